# The last lines of the traceback each error prints, as Python shows them.
import traceback

import numpy as np
import pandas as pd

import mathparser

attempts = [
    lambda: mathparser.Formula("1/(X-1)").evaluate(pd.DataFrame({"X": [2.0, 1.0]}, index=[10, 999])),
    lambda: mathparser.Formula("1/X").evaluate(pd.DataFrame({"X": pd.array([2, None], dtype="Int64")})),
    lambda: mathparser.Formula("x*2"),
    lambda: mathparser.Formula("X+1").evaluate({"X": np.array(["1.5"])}),
    lambda: mathparser.Formula("X+1").evaluate(pd.DataFrame({"x": [1.0]})),
    lambda: mathparser.Formula("X+1").evaluate({"X": [1.0]}, threads=0),
    lambda: mathparser.Formula("X+1")(X=np.array([1.0, 2.0])),
]
for attempt in attempts:
    try:
        attempt()
    except Exception as error:
        print("".join(traceback.format_exception_only(type(error), error)), end="")
