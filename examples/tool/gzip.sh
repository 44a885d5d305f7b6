# A compressed table, from a pipe: told by its first bytes, not its name.
printf 'P,Q\n2,3\n4,5\n' | gzip > prices.csv.gz
mathparser --csv - 'P*Q' --keep Q < prices.csv.gz
