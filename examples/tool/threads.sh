# Any number of threads writes the same table and the same messages.
printf 'X\n' > many.csv
seq 1 200000 >> many.csv
mathparser --csv many.csv '1/(X-7)' --threads 1 > one.csv 2> one.err
mathparser --csv many.csv '1/(X-7)' --threads 4 > four.csv 2> four.err
cmp one.csv four.csv && cmp one.err four.err && cat four.err
