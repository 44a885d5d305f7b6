scripts/run 'A*X^2+B' A=2 X=3 B=1
scripts/test
