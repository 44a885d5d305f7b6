// Until the groups' cases land.
