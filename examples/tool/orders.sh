# A table as a spreadsheet exports it: headers in lower case with spaces,
# an empty cell, a column not wanted in the output.
printf 'id,unit cost,qty,note\n1,2.5,4,gift\n2,,3,\n3,1.25,8,"rush, please"\n' > orders.csv
mathparser --csv orders.csv 'UNITCOST*QTY' --upper --as total --drop note --empty skip 2>&1
