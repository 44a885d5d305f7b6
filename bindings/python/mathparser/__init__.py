"""Formulas such as ``A*X^2+B`` over numbers, NumPy arrays and pandas columns.

Values are those of the C++ engine's tree walker, bit for bit: a zero divisor
or a zero base is an error, everything else follows IEEE arithmetic.
"""

from ._mathparser import EvaluationError, Formula, NotAFormula

__all__ = ["Formula", "NotAFormula", "EvaluationError"]
