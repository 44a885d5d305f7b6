mathparser '2*(X+1))' 2>&1
