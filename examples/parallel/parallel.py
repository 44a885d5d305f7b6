import numpy as np
import pandas as pd

import mathparser

f = mathparser.Formula("A*X^2+B")
x = np.linspace(0.0, 1.0, 1_000_001)  # X = 0 in row 0: a zero base, which fails
values = f.evaluate({"A": 2.0, "X": x, "B": 1.0}, errors="nan", threads=4)
print(values[0], values[500_000])  # nan 1.5

# A dict of Series whose indexes agree gives a Series with their index.
prices = pd.Series([10.0, 20.0, 40.0], index=["a", "b", "c"])
print(mathparser.Formula("P*1.25").evaluate({"P": prices}).to_dict())  # {'a': 12.5, 'b': 25.0, 'c': 50.0}
