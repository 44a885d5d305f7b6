mathparser 'sqrt(X^2+Y^2)' X=3 Y=4
mathparser --names 'A*X^2+B'
mathparser --zero-base 'sqrt(A^2+B^2)' A=0 B=3
