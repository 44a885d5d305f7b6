"""What the table scripts (accurate.py, logpow.py, trig.py) share: rounding
mpmath numbers to doubles, their C++ literals, the bits of 2/pi, and writing
the header.  Each script sets mpmath's working precision for its own numbers;
the bits of 2/pi take theirs here.
"""
import sys

import mpmath
from mpmath import mpf


def rounded(v, bits=53):
    """v (mpf) rounded to nearest, ties to even, to `bits` significant bits, as an mpf."""
    if v == 0:
        return mpf(0)
    m, e = mpmath.frexp(v)                # v = m 2^e, 1/2 <= |m| < 1
    scaled = mpmath.ldexp(m, bits)
    n = mpmath.floor(scaled)
    rest = scaled - n
    if rest > 0.5 or (rest == 0.5 and int(n) % 2 == 1):
        n += 1
    return mpmath.ldexp(n, e - bits)


def double(v, bits=53):
    """v (mpf) rounded as rounded() does, as a double (which holds it exactly)."""
    r = rounded(v, bits)
    d = float(r)
    assert mpf(d) == r
    return d


def split(v):
    """v (mpf) as hi + lo, hi the double nearest v and lo the double nearest v - hi."""
    hi = double(v)
    return hi, double(v - mpf(hi))


def literal(d):
    """A double as a C++ hexadecimal floating literal, exact."""
    return float(d).hex() if d != 0 else "0x0p+0"


def two_over_pi_words(count, width):
    """The bits of 2/pi after the binary point, count words of `width` bits,
    the first word and in each word the first bit highest."""
    total = count * width
    with mpmath.workprec(total + 256):
        bits = int(mpmath.floor(mpmath.ldexp(2 / mpmath.pi, total)))
    mask = (1 << width) - 1
    return [(bits >> (width * (count - 1 - i))) & mask for i in range(count)]


def write_header(lines):
    """Writes the lines to the file the script was given (its one argument)."""
    with open(sys.argv[1], "w") as f:
        f.write("\n".join(lines) + "\n")
