cat prices.csv
mathparser --csv prices.csv 'PRICE*QTY*(1+TAX)' TAX=0.2 >priced.csv 2>messages.txt
cat priced.csv messages.txt
