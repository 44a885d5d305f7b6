# A header given twice is refused when the formula uses it: which column
# the name takes would be a guess.
printf 'A,B,A\n1,10,100\n' | mathparser --csv - 'A+B' 2>&1
echo "exit $?"
printf 'A,B,A\n1,10,100\n' | mathparser --csv - 'B*2'
