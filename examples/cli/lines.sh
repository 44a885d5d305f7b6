printf '1/3\n1/0\n2 3\n' | mathparser -
