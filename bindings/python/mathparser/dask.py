"""Formulas over Dask data frames: one ``map_partitions``, on any scheduler."""

import pandas

from ._mathparser import Formula


def _partition(frame, formula, options):
    return formula.evaluate(frame, **options)


def evaluate(ddf, formula, **options):
    """A Dask Series of the formula over each row of ``ddf``.

    ``formula`` is a Formula or its text; the options are those of
    ``Formula.evaluate`` (``errors="mask"`` is not taken: a Series has one column).
    """
    if options.get("errors") == "mask":
        raise ValueError('errors="mask" gives two results; use "raise" or "nan" with Dask')
    if not isinstance(formula, Formula):
        formula = Formula(formula)
    meta = pandas.Series([], dtype="float64")
    return ddf.map_partitions(_partition, formula, options, meta=meta)
