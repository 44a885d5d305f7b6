"""Formulas over Dask data frames: one ``map_partitions``, on any scheduler."""

import pandas

from ._mathparser import Formula


def _partition(frame, formula, options):
    return formula.evaluate(frame, **options)


def evaluate(ddf, formula, *, zero_base=None, correctly_rounded=None, **options):
    """A Dask Series of the formula over each row of ``ddf``.

    ``formula`` is a Formula or its text; ``zero_base`` and
    ``correctly_rounded`` are those of ``Formula`` (by default the Formula's
    own, ``Formula``'s defaults for a text; a Formula read with the other
    choice raises ValueError); the other options are those of
    ``Formula.evaluate`` (``errors="mask"`` is not taken: a Series has one column).
    """
    if options.get("errors") == "mask":
        raise ValueError('errors="mask" gives two results; use "raise" or "nan" with Dask')
    rules = {"zero_base": zero_base, "correctly_rounded": correctly_rounded}
    if not isinstance(formula, Formula):
        formula = Formula(formula, **{k: bool(v) for k, v in rules.items() if v is not None})
    else:
        for name, value in rules.items():
            if value is not None and bool(value) != getattr(formula, name):
                raise ValueError("%s=%r, but the Formula was read with %s=%r" % (name, value, name, getattr(formula, name)))
    meta = pandas.Series([], dtype="float64")
    return ddf.map_partitions(_partition, formula, options, meta=meta)
