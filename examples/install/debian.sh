apt-get install ./mathparser_*.deb                 # as root
mathparser 'A*X^2+B' A=2 X=3 B=1
