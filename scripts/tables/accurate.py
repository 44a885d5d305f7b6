#!/usr/bin/python3
"""Computes the constants of the correctly rounded functions' accurate path
(src/correct/Accurate.cpp) with mpmath and writes them as a C++ header:
ln 2, pi/2, ln(256/c) for c = 181..362 (the logarithm's reduction table) and
the first bits of 2/pi (the circular functions' argument reduction).

Each constant is truncated (rounded toward zero) to LIMBS 32-bit limbs, most
significant first, normalized so that the first limb's top bit is set; its
value is sign * 0.limbs * 2^exponent.  Usage: accurate.py <header>
"""
import mpmath

from common import two_over_pi_words, write_header

LIMBS = 36            # Multiprecision::MaxLimbs
TWO_OVER_PI_WORDS = 128

mpmath.mp.prec = 32 * LIMBS + 256


def constant(value):
    """(negative, exponent, limbs) of value truncated to LIMBS limbs."""
    if value == 0:
        return (False, 0, [0] * LIMBS)
    negative = value < 0
    magnitude = abs(value)
    mantissa, exponent = mpmath.frexp(magnitude)   # mantissa in [1/2, 1)
    bits = int(mpmath.floor(mpmath.ldexp(mantissa, 32 * LIMBS)))
    assert bits >> (32 * LIMBS - 1) == 1
    limbs = [(bits >> (32 * (LIMBS - 1 - i))) & 0xFFFFFFFF for i in range(LIMBS)]
    return (negative, int(exponent), limbs)


def constant_text(value):
    negative, exponent, limbs = constant(value)
    words = ", ".join("0x%08xu" % w for w in limbs)
    return "{%s, %d, {%s}}" % ("true" if negative else "false", exponent, words)


def main():
    out = []
    out.append("// Computed by scripts/tables/accurate.py with mpmath; do not edit.")
    out.append("#ifndef MATHPARSER_GENERATED_ACCURATETABLES_H")
    out.append("#define MATHPARSER_GENERATED_ACCURATETABLES_H")
    out.append('#include "correct/Multiprecision.h"')
    out.append("namespace MathParser::CorrectlyRounded::AccurateTables {")
    out.append("static_assert(Multiprecision::MaxLimbs == %d, \"rerun scripts/tables/accurate.py\");" % LIMBS)
    out.append("using Multiprecision::Constant;")
    out.append("inline constexpr Constant Ln2 = %s;" % constant_text(mpmath.log(2)))
    out.append("inline constexpr Constant HalfPi = %s;" % constant_text(mpmath.pi / 2))
    out.append("inline constexpr int LogTableFirst = 181;")
    out.append("inline constexpr int LogTableLast = 362;")
    out.append("// ln(256/c) for c = LogTableFirst..LogTableLast.")
    out.append("inline constexpr Constant LogTable[] = {")
    for c in range(181, 363):
        out.append("    %s," % constant_text(mpmath.log(mpmath.mpf(256) / c)))
    out.append("};")
    # 2/pi = sum of b_i 2^-i, i >= 1; word w holds b_{32w+1}..b_{32w+32}, first bit highest.
    words = two_over_pi_words(TWO_OVER_PI_WORDS, 32)
    out.append("inline constexpr int TwoOverPiWords = %d;" % TWO_OVER_PI_WORDS)
    out.append("// The bits of 2/pi after the binary point, 32 to a word, the first bit highest.")
    out.append("inline constexpr std::uint32_t TwoOverPi[TwoOverPiWords] = {")
    for i in range(0, TWO_OVER_PI_WORDS, 8):
        out.append("    " + ", ".join("0x%08xu" % w for w in words[i:i + 8]) + ",")
    out.append("};")
    out.append("} // namespace MathParser::CorrectlyRounded::AccurateTables")
    out.append("#endif")
    write_header(out)


if __name__ == "__main__":
    main()
