"""Formulas such as ``A*X^2+B`` over numbers, NumPy arrays and pandas columns.

Values are those of the C++ engine's tree walker, bit for bit: a zero divisor
or a zero base is an error, everything else follows IEEE arithmetic.
``Formula(text, zero_base=True)`` computes a zero base raised to an exponent
greater than 0 as ``pow`` does (``sqrt(A^2+B^2)`` at ``A=0``); with an
exponent <= 0 or NaN it still fails. ``Formula(text, correctly_rounded=True)``
computes every function correctly rounded, with the same results on every
platform; by default those it changes (``help(Formula)`` names them, as
``mathparser --version`` does) are the C library's (as Python's ``math``
computes), but in Windows builds.
"""

from ._mathparser import EvaluationError, Formula, NotAFormula
from ._version import __version__

__all__ = ["Formula", "NotAFormula", "EvaluationError", "__version__"]
