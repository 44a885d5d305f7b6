#!/usr/bin/env python3
"""Tables and coefficients of the fast paths of log and pow (src/correct/LogPow.cpp).

    logpow.py OUTPUT.h

Everything here is checked as it is computed (an AssertionError stops the
build): the exactness conditions the C++ code relies on, and the error bounds
it quotes, which are written into the header beside the numbers.
"""
import sys
from fractions import Fraction

import mpmath
from mpmath import mp, mpf

from common import double, literal as lit, split, write_header

mp.prec = 300

# --- the log reduction -------------------------------------------------------
# x = 2^e * m with m in [OFF, 2*OFF), OFF = 0.6875 (the bits of x minus those of
# OFF give e and the index). Index i: the top LOG_BITS bits of the mantissa
# field of (bits(x) - bits(OFF)); each interval holds 2^(52-LOG_BITS)
# consecutive doubles, 2^-9 wide below 1 and 2^-8 wide above.
LOG_BITS = 8
OFF_BITS = 0x3FE6000000000000
R_BITS = 9  # significant bits of each r_i


def bits_to_fraction(b):
    e = (b >> 52) & 0x7FF
    m = (b & ((1 << 52) - 1)) | (1 << 52)
    return Fraction(m) * Fraction(2) ** (e - 1075)


def ulp_of(f):
    """ulp of the double f > 0 (normal)."""
    e = 0
    while f >= 2:
        f /= 2
        e += 1
    while f < 1:
        f *= 2
        e -= 1
    return Fraction(2) ** (e - 52)


def round_to_bits(f, n):
    """f > 0 rounded to n significant bits (nearest)."""
    e = 0
    g = Fraction(f)
    while g >= 2:
        g /= 2
        e += 1
    while g < 1:
        g *= 2
        e -= 1
    scaled = g * 2 ** (n - 1)
    k = round(scaled)
    return Fraction(k, 2 ** (n - 1)) * Fraction(2) ** e


def to_double(f):
    """The double nearest the rational or mpf f (no overflow or underflow here)."""
    return float(mpmath.mpf(f.numerator) / f.denominator) if isinstance(f, Fraction) else float(f)


def round_to_grid(v, grid_exp):
    """v (mpf) rounded to a multiple of 2^grid_exp, as an exact double."""
    k = int(mpmath.nint(v * mpf(2) ** (-grid_exp)))
    out = float(mpf(k) * mpf(2) ** grid_exp)
    assert mpf(out) == mpf(k) * mpf(2) ** grid_exp
    return out


n_log = 1 << LOG_BITS
width_bits = 52 - LOG_BITS
log_r, log_thi, log_tlo = [], [], []
zmax_all = Fraction(0)
one_bits = 0x3FF0000000000000
LH_GRID = -42  # e * L_hi and T_hi are multiples of 2^-42: their sums are exact
for i in range(n_log):
    lo_b = OFF_BITS + (i << width_bits)
    hi_b = lo_b + (1 << width_bits) - 1
    a, b = bits_to_fraction(lo_b), bits_to_fraction(hi_b)
    ulp_m = ulp_of(a)
    assert ulp_of(b) == ulp_m, "an interval crosses a binade"
    # The two intervals beside 1 take r = 1: z = m - 1 exactly and log x is
    # log1p(z) alone, with relative accuracy.
    near_one = lo_b == one_bits or hi_b == one_bits - 1
    if near_one:
        r = Fraction(1)
    else:
        centre = (a + b) / 2
        best = None
        base = round_to_bits(1 / centre, R_BITS)
        step = ulp_of(base) * 2 ** (53 - R_BITS)
        for cand in (base - step, base, base + step):
            zm = max(abs(a * cand - 1), abs(b * cand - 1))
            if best is None or zm < best[0]:
                best = (zm, cand)
        r = best[1]
    zm = max(abs(a * r - 1), abs(b * r - 1))
    # m * r is a multiple of ulp(m) * ulp_r(r), ulp_r being r's last place at
    # R_BITS bits; z = m*r - 1 is exact when it has 53 bits or fewer.
    grid = ulp_m * ulp_of(r) * 2 ** (53 - R_BITS)
    assert round_to_bits(r, R_BITS) == r
    assert zm < grid * 2 ** 53, f"z not exact at {i}"
    # m = mh + ml, mh its top 26 bits: mh*r and ml*r are exact (<= 26+9 and
    # 27+9 bits) and mh*r lies in [0.5, 2], so mh*r - 1 is exact (Sterbenz).
    zmax_all = max(zmax_all, zm)
    t = -mpmath.log(mpf(r.numerator) / r.denominator)
    thi = round_to_grid(t, LH_GRID)
    tlo = float(t - mpf(thi))
    if not near_one:
        # fast_two_sum(e*L_hi + T_hi, z) needs |T_hi| >= |z| when e = 0, and
        # fast_two_sum(that sum, -z^2/2) needs the sum above z^2/2.
        assert abs(thi) >= float(zm) and abs(thi) - float(zm) >= float(zm) ** 2, f"table entry {i} too small"
        # With e = 0, |log x| on the interval is at least half its largest |z|.
        nearest = a if abs(a - 1) < abs(b - 1) else b
        smallest_log = abs(mpmath.log(mpf(nearest.numerator) / nearest.denominator))
        assert mpf(zm.numerator) / zm.denominator <= 2 * smallest_log, f"z too large at {i}"
    log_r.append(to_double(r))
    log_thi.append(thi)
    log_tlo.append(tlo)

ZMAX = float(zmax_all) * (1 + 2 ** -40)
L = mpmath.log(2)
L_HI = round_to_grid(L, LH_GRID)
L_LO = float(L - mpf(L_HI))
# Errors the code quotes: |L - L_HI - L_LO| and |T - T_HI - T_LO|.
err_llo = abs(L - mpf(L_HI) - mpf(L_LO))
err_tlo = max(abs(-mpmath.log(mpf(r)) - mpf(h) - mpf(l)) for r, h, l in zip(log_r, log_thi, log_tlo))
assert err_llo < mpf(2) ** -96 and err_tlo < mpf(2) ** -96

# log1p(z) = z - z^2/2 + z^3 Q(z), Q(z) = sum (-1)^j z^j/(j+3). Q is replaced
# by a polynomial P fitted on [-ZMAX, ZMAX] (Chebyshev), its coefficients
# rounded to doubles: of degree 6 for pow, which needs log x to more bits, and
# of degree 5 for log. The bound on |Q - P| is rigorous: Q - P is the
# polynomial D = sum_{j<40} (q_j - p_j) z^j (p_j = 0 beyond deg) plus Q's
# tail, at most sum_{j>=40} ZMAX^j/(j+3); |D| is taken on a grid of points and
# widened by D's Lipschitz bound times half the grid's step.
zm = mpf(ZMAX)


def q_exact(z):
    return mpmath.fsum(mpf((-1) ** j) * z ** j / (j + 3) for j in range(80))


def fit_q(degree):
    """Q's coefficients (lowest degree first) and the bound on |z^3 (Q - P)| / |z|."""
    fit, _ = mpmath.chebyfit(q_exact, [-zm, zm], degree + 1, error=True)
    coeffs = [float(c) for c in reversed(fit)]
    # The rounding of the constant term (|c - fl(c)| <= 2^-55, below 2^-53 of
    # Q >= 0.33) is counted by the code with q's other roundings; D keeps the rest.
    fit0 = fit[-1]
    assert abs(fit0 - mpf(coeffs[0])) <= mpf(2) ** -55 and zm < mpf("0.01")
    terms = 40
    diff = [mpf((-1) ** j) / (j + 3) - (fit0 if j == 0 else (mpf(coeffs[j]) if j < len(coeffs) else 0))
            for j in range(terms)]
    tail = mpmath.fsum(zm ** j / (j + 3) for j in range(terms, 200))
    points = 4000
    step = 2 * zm / points
    lipschitz = mpmath.fsum(abs(d) * j * zm ** (j - 1) for j, d in enumerate(diff) if j > 0)
    sampled = max(abs(mpmath.polyval(list(reversed(diff)), -zm + step * n)) for n in range(points + 1))
    q_err = (sampled + lipschitz * step / 2 + tail) * (1 + mpf(2) ** -20)
    # Relative to |z|: |z^3 (Q - P)| <= ZMAX^2 q_err |z|.
    return coeffs, float(q_err * zm ** 2)


q_coeffs, LOG_POLY_REL = fit_q(6)
assert LOG_POLY_REL < 2.0 ** -79
q_short, LOG_SHORT_POLY_REL = fit_q(5)
assert LOG_SHORT_POLY_REL < 2.0 ** -71

# --- the exp of pow ----------------------------------------------------------
# t = k * ln2/N + r, k = E*N + j; exp(t) = 2^E * 2^(j/N) * exp(r).
EXP_BITS = 8
N = 1 << EXP_BITS
C = L / N
# k is at most 745.2 * N / ln2 < 2^18.1 in magnitude: C1 and C2 have 34
# significant bits so that k*C1 and k*C2 are exact.
KMAX = int(mpmath.ceil(mpf("745.2") * N / L)) + 1
assert KMAX < 2 ** 19
C1 = double(C, 34)
C2 = double(C - mpf(C1), 34)
C3 = float(C - mpf(C1) - mpf(C2))
assert abs(mpf(C1) - C) < mpf(2) ** -42 and abs(mpf(C2)) < mpf(2) ** -43
err_c3 = abs(C - mpf(C1) - mpf(C2) - mpf(C3))
EXP_C_ERR = float(err_c3 * KMAX)  # absolute error of k*(C1+C2+C3)
INV_C = float(N / L)
exp_hi, exp_lo = [], []
for j in range(N):
    hi, lo = split(mpf(2) ** (mpf(j) / N))
    exp_hi.append(hi)
    exp_lo.append(lo)
err_exp_table = max(abs(mpf(2) ** (mpf(j) / N) - mpf(h) - mpf(l)) for j, (h, l) in enumerate(zip(exp_hi, exp_lo)))
assert err_exp_table < mpf(2) ** -105

# |r| <= C/2 (1 + 2^-30) + 2^-43: k is the nearest integer to the rounded
# t*N/ln2, and r carries t's low part.
RMAX = float(C / 2 * (1 + mpf(2) ** -30) + mpf(2) ** -43)
rm = mpf(RMAX)
# exp(r) = 1 + r + r^2/2 + r^3 P(r), P's Taylor coefficients 1/(k+3)!;
# remainder (positive series, ratio below r): at most 1.01 * first omitted term.
p_coeffs = []
k = 0
while True:
    p_coeffs.append(float(1 / mpmath.factorial(k + 3)))
    k += 1
    remainder = mpf("1.01") * rm ** (k + 3) / mpmath.factorial(k + 3)
    if remainder < mpf(2) ** -78:
        break
P_COEFF = sum(abs(1 / mpmath.factorial(j + 3) - mpf(c)) * rm ** (j + 3) for j, c in enumerate(p_coeffs))
EXP_POLY_ABS = float((remainder + P_COEFF) * (1 + mpf(2) ** -20))


out = []
w = out.append
w("// Computed by scripts/tables/logpow.py; do not edit.")
w("#ifndef MATHPARSER_GENERATED_LOGPOWTABLES_H")
w("#define MATHPARSER_GENERATED_LOGPOWTABLES_H")
w("")
w("#include <cstdint>")
w("")
w("namespace MathParser::CorrectlyRounded::LogPowTables {")
w("")
w(f"constexpr int LogBits = {LOG_BITS};")
w(f"constexpr std::uint64_t LogOffset = 0x{OFF_BITS:016x}u;")
w(f"// |z| = |m*r - 1| never exceeds this (about 2^{float(mpmath.log(zm, 2)):.2f}).")
w(f"constexpr double LogZMax = {lit(ZMAX)};")
w("// log 2 = Ln2High + Ln2Low; Ln2High is a multiple of 2^-42.")
w(f"constexpr double Ln2High = {lit(L_HI)};")
w(f"constexpr double Ln2Low = {lit(L_LO)};")
w(f"// Q(z) ~ (log1p(z) - z + z^2/2)/z^3 (fitted); z^3 times its error, but for the")
w(f"// rounding of LogQ[0] (below 2^-53 |Q|), is at most LogPolyRel * |z| for")
w(f"// |z| <= LogZMax.")
w(f"constexpr double LogPolyRel = {lit(LOG_POLY_REL)};")
w(f"constexpr double LogQ[{len(q_coeffs)}] = {{{', '.join(lit(c) for c in q_coeffs)}}};")
w(f"// The same, of degree 5, for log alone.")
w(f"constexpr double LogShortPolyRel = {lit(LOG_SHORT_POLY_REL)};")
w(f"constexpr double LogShortQ[{len(q_short)}] = {{{', '.join(lit(c) for c in q_short)}}};")
w(f"// r_i (9 bits), -log r_i = t_hi + t_lo, t_hi a multiple of 2^-42, error below 2^-96.")
w("struct LogEntry { double r, tHi, tLo; };")
w(f"constexpr LogEntry LogTable[{n_log}] = {{")
for r, h, l in zip(log_r, log_thi, log_tlo):
    w(f"    {{{lit(r)}, {lit(h)}, {lit(l)}}},")
w("};")
w("")
w(f"constexpr int ExpBits = {EXP_BITS};")
w(f"constexpr double ExpInvC = {lit(INV_C)}; // 2^{EXP_BITS}/ln 2")
w("// ln2/2^ExpBits = ExpC1 + ExpC2 + ExpC3; ExpC1 and ExpC2 have 34 bits.")
w(f"constexpr double ExpC1 = {lit(C1)};")
w(f"constexpr double ExpC2 = {lit(C2)};")
w(f"constexpr double ExpC3 = {lit(C3)};")
w(f"// |k * (ExpC1 + ExpC2 + ExpC3) - k ln2/2^ExpBits| for every k in reach.")
w(f"constexpr double ExpCErr = {lit(EXP_C_ERR)};")
w(f"constexpr double ExpRMax = {lit(RMAX)};")
w(f"// P(r) = (exp(r) - 1 - r - r^2/2)/r^3, Taylor; truncation and coefficient")
w(f"// rounding cost at most ExpPolyAbs for |r| <= ExpRMax.")
w(f"constexpr double ExpPolyAbs = {lit(EXP_POLY_ABS)};")
w(f"constexpr double ExpP[{len(p_coeffs)}] = {{{', '.join(lit(c) for c in p_coeffs)}}};")
w(f"// 2^(j/2^ExpBits) = hi + lo, error below 2^-105.")
w("struct ExpEntry { double hi, lo; };")
w(f"constexpr ExpEntry ExpTable[{N}] = {{")
for h, l in zip(exp_hi, exp_lo):
    w(f"    {{{lit(h)}, {lit(l)}}},")
w("};")
w("")
w("} // namespace MathParser::CorrectlyRounded::LogPowTables")
w("")
w("#endif")

write_header(out)
sys.stderr.write(
    f"logpow: zmax 2^{float(mpmath.log(zm, 2)):.2f}, Q for pow 2^{float(mpmath.log(LOG_POLY_REL, 2)):.1f}, for log 2^{float(mpmath.log(LOG_SHORT_POLY_REL, 2)):.1f}, "
    f"{len(p_coeffs)} P coefficients (poly 2^{float(mpmath.log(EXP_POLY_ABS, 2)):.1f}), C err 2^{float(mpmath.log(EXP_C_ERR, 2)):.1f}\n")
