import dask.dataframe as dd
import pandas as pd

import mathparser.dask

frame = pd.DataFrame({"price": [1.0, 2.0, 3.0, 4.0], "cost": [0.5, 0.0, 1.0, 2.0]})
ddf = dd.from_pandas(frame, npartitions=2)

# One map_partitions: each partition is computed by the engine, on any scheduler.
margin = mathparser.dask.evaluate(ddf, "(P-C)/C", bind={"P": "price", "C": "cost"}, errors="nan")
print(margin.compute(scheduler="threads").tolist())   # [1.0, nan, 2.0, 1.0]
