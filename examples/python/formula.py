import numpy as np
import pandas as pd

import mathparser

f = mathparser.Formula("A*X^2+B")          # NotAFormula (a ValueError, with .offset, .hint) if none
print(f.names)                             # ('X', 'B', 'A')
print(f(A=2, X=3, B=1))                    # 19.0
print(f.evaluate({"A": 2, "X": np.arange(1.0, 5.0), "B": np.ones(4)}))   # [ 3.  9. 19. 33.]

g = mathparser.Formula("(P-C)/C")
frame = pd.DataFrame({"price": [1.0, 2.0], "unit cost": [0.5, 0.0]})
print(g.evaluate(frame, bind={"P": "price", "C": "unit cost"}, errors="nan").tolist())   # [1.0, nan]

h = mathparser.Formula("sqrt(A^2+B^2)", zero_base=True)   # zero bases by choice
print(h(A=0, B=3))                         # 3.0; without zero_base an EvaluationError
