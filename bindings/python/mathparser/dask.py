"""Formulas over Dask data frames: one ``map_partitions``, on any scheduler."""

import pandas

from ._mathparser import Formula


def _partition(frame, formula, options):
    return formula.evaluate(frame, **options)


def evaluate(ddf, formula, *, zero_base=None, **options):
    """A Dask Series of the formula over each row of ``ddf``.

    ``formula`` is a Formula or its text; ``zero_base`` is that of ``Formula``
    (by default the Formula's own, False for a text; a Formula read with the
    other choice raises ValueError); the other options are those of
    ``Formula.evaluate`` (``errors="mask"`` is not taken: a Series has one column).
    """
    if options.get("errors") == "mask":
        raise ValueError('errors="mask" gives two results; use "raise" or "nan" with Dask')
    if not isinstance(formula, Formula):
        formula = Formula(formula, zero_base=bool(zero_base))
    elif zero_base is not None and bool(zero_base) != formula.zero_base:
        raise ValueError("zero_base=%r, but the Formula was read with zero_base=%r" % (zero_base, formula.zero_base))
    meta = pandas.Series([], dtype="float64")
    return ddf.map_partitions(_partition, formula, options, meta=meta)
