// The fast paths of the correctly rounded log and pow.
//
// Both evaluate the function with a few more than 53 bits and a bound on the
// error, proven below step by step; where the bound leaves the rounding to
// nearest undecided (the approximation lies too close to a midpoint of two
// doubles, or is one: pow's exact cases), the accurate path computes the result.
//
// u = 2^-53 is the unit roundoff; fl(a op b) = (a op b)(1 + d) with |d| <= u.
// The tables and coefficients come from scripts/tables/logpow.py, which checks
// the properties of them relied on here (exact products and sums, sizes).
#include "correct/CorrectlyRounded.h"
#include "correct/DoubleDouble.h"
#include "correct/FmaDispatch.h"
#include "correct/LogPow.h"

#include "LogPowTables.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace MathParser::CorrectlyRounded {

namespace {

using namespace LogPowTables;
using DoubleDouble::bitsOf;
using DoubleDouble::fastTwoSum;
using DoubleDouble::fromBits;
using DoubleDouble::Pair;
using DoubleDouble::twoProduct;
using DoubleDouble::twoSum;

constexpr double U = 0x1p-53; // u, the unit roundoff
constexpr double Infinity = std::numeric_limits<double>::infinity();

// log x for a finite x > 0 as hi + lo, with |hi + lo - log x| <= err =
// 12u |q| + Floor |hi|; q is the polynomial's part of lo.
struct LogApproximation {
    double hi, lo, err, q;
};

// x = 2^e m, m in [0.6875, 1.375); m lies in interval i of the table, whose
// r = r_i has 9 bits and makes z = m r - 1 small (|z| <= LogZMax = 2^-8):
//   log x = e log 2 - log r + log1p(z),
//   log1p(z) = z - z^2/2 + z^3 Q(z).
// The two intervals beside 1 have r = 1: there e = 0 gives log x = log1p(z)
// alone, accurate relative to z however close x is to 1. Q has degree 6 for
// pow (Long), 5 for log.
template <bool Fused, bool Long>
MATHPARSER_ALWAYS_INLINE LogApproximation logApproximation(double x) noexcept {
    std::uint64_t ix = bitsOf(x);
    int e = 0;
    if (ix < 0x0010000000000000u) { // subnormal: scaling by 2^52 is exact
        ix = bitsOf(x * 0x1p52);
        e = -52;
    }
    const std::uint64_t t = ix - LogOffset;
    const std::int64_t exponent = static_cast<std::int64_t>(t) >> 52;
    e += static_cast<int>(exponent);
    const LogEntry& entry = LogTable[(t >> (52 - LogBits)) & ((1u << LogBits) - 1)];
    const double m = fromBits(ix - (static_cast<std::uint64_t>(exponent) << 52));

    // z exactly: mh (m's top 26 bits) times r has at most 35 bits and lies in
    // [0.5, 2], so mh r and mh r - 1 are exact (Sterbenz); ml r has at most 36
    // bits, exact; and m r - 1 fits in 53 bits (the script checks it for every
    // interval), so the last sum is exact too.
    const double mh = fromBits(bitsOf(m) & ~((std::uint64_t(1) << 27) - 1));
    const double ml = m - mh;
    const double z = (mh * entry.r - 1.0) + ml * entry.r;

    // e log2_hi and t_hi are multiples of 2^-42 below 2^11: a is exact, and
    // is 0 or at least |z| (checked by the script), so the fast sums are exact.
    const double ed = e;
    const double a = ed * Ln2High + entry.tHi;
    const Pair s1 = fastTwoSum(a, z);
    const Pair zz = twoProduct<Fused>(z, z);
    const Pair s2 = fastTwoSum(s1.hi, -0.5 * zz.hi);

    // q = z^3 Q(z), Q evaluated by Estrin's scheme on the rounded z^2. With
    // |z| <= 2^-8, Q = c0 + c1 z + ... is 1/3 within 1%: the rounding of
    // c0 + c1 z costs 1.01u of Q, the last sum u, the higher terms (below
    // 2^-16 of Q) less than 2^-14 u; c0's own rounding adds u at most.
    // Then fl(z^2), fl(z^2 z) and the last product: at most 6.1u of q.
    const double z2 = zz.hi;
    double q;
    if constexpr (Long)
        q = (z2 * z) * ((LogQ[0] + LogQ[1] * z) +
                        z2 * ((LogQ[2] + LogQ[3] * z) + z2 * ((LogQ[4] + LogQ[5] * z) + z2 * LogQ[6])));
    else
        q = (z2 * z) * ((LogShortQ[0] + LogShortQ[1] * z) +
                        z2 * ((LogShortQ[2] + LogShortQ[3] * z) + z2 * (LogShortQ[4] + LogShortQ[5] * z)));

    // The low parts: six terms summed with five roundings, at most 5u times
    // the sum of their magnitudes (plus u^2 terms), which is |q| plus
    // |e| 2^-44 + 2^-43 (from log2_lo and t_lo) plus 2^-52 |hi| (s1.lo, s2.lo, z^2's error).
    const double lo = ((ed * Ln2Low + entry.tLo) + (s1.lo + s2.lo)) + (q - 0.5 * zz.lo);
    // The error, against log x:
    //   q's roundings, 6.1u |q|, and the sum's, 5u |q|: 12u |q|;
    //   Q's approximation: LogPolyRel |z| <= 2^-79.3 |z| (LogShortPolyRel |z|,
    //   2^-72.0 |z|, for log);
    //   log2_lo and t_lo against log 2 and -log r (2^-96 each, e times the
    //   first), e log2_lo's rounding (|e| 2^-97), and the sum's 5u (|e| 2^-44
    //   + 2^-43): at most (|e| + 1) 2^-92, and 0 when e = 0 and r = 1;
    //   the sum's 5u 2^-52 |hi|: 2^-98 |hi|.
    // Relative to the result: with e != 0, |log x| >= 0.318 |e|; with e = 0 and
    // r != 1, x lies 2^-9 or more away from 1, |log x| >= 2^-9.1 and
    // |log x| >= |z|/2 (checked by the script for every interval);
    // with e = 0 and r = 1, |log x| >= 0.99 |z|. So (|e| + 1) 2^-92 <= 2^-82 |hi|
    // where it is not 0, LogPolyRel |z| <= 2 LogPolyRel |hi|, and in all
    //   err <= 12u |q| + Floor |hi|, Floor = 2 LogPolyRel + 2^-81
    // (|hi| against |hi + lo|: a factor 1 + 2^-16; Floor is below 2^-78 for
    // pow, 2^-70.9 for log). hi + lo is left unnormalised (|lo| <= 2^-16 |hi|).
    constexpr double Floor = 2 * (Long ? LogPolyRel : LogShortPolyRel) + 0x1p-81;
    return {s2.hi, lo, 12 * U * std::fabs(q) + Floor * std::fabs(s2.hi), q};
}

// The double nearest hi + lo if hi + lo +- e round to the same one, e being
// the error bound err widened to cover the roundings of lo -+ e: then the ends
// computed lie outside [hi + lo - err, hi + lo + err], which holds the exact
// value, and decide its rounding. fl(lo -+ e) moves an end by u (|lo| + e) at
// most, so e >= err (1 + 2^-51) + 2^-52 |lo| will do. When the exact value
// is a double or a midpoint, err > 0 keeps a midpoint out of a decided
// interval; err = 0 comes only with hi + lo exact.
MATHPARSER_ALWAYS_INLINE bool roundingDecided(double hi, double lo, double e, double& out) noexcept {
    const double below = hi + (lo - e), above = hi + (lo + e);
    out = below;
    return below == above;
}

template <bool Fused>
MATHPARSER_ALWAYS_INLINE bool fastLog(double x, double& out) noexcept {
    const std::uint64_t ix = bitsOf(x);
    if (ix - 1 >= 0x7fefffffffffffffu) { // x <= 0, +inf or NaN (+0: ix - 1 wraps)
        if (x != x || x == Infinity)
            out = x + x;
        else if (x == 0)
            out = -Infinity;
        else
            out = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    const LogApproximation l = logApproximation<Fused, false>(x);
    // roundingDecided's widening of err, with |lo| <= |q| + 2^-33 |hi| (t_lo is
    // below 2^-43 and then |hi| >= 2^-9.1; e log2_lo is below 2^-42 |hi|):
    // e <= err (1 + 2^-51) + 2^-52 |lo| <= (12u + 2^-51) |q| + (Floor + 2^-84) |hi|.
    constexpr double Floor = 2 * LogShortPolyRel + 0x1p-81;
    const double e = (12 * U + 0x1p-51) * std::fabs(l.q) + (Floor + 0x1p-84) * std::fabs(l.hi);
    return roundingDecided(l.hi, l.lo, e, out);
}

// y an integer (finite y), and an odd one.
inline bool isInteger(double y) noexcept {
    return std::fabs(y) >= 0x1p52 || y == static_cast<double>(static_cast<std::int64_t>(y));
}
inline bool isOddInteger(double y) noexcept {
    return std::fabs(y) < 0x1p53 && isInteger(y) && (static_cast<std::int64_t>(y) & 1) != 0;
}

// pow where x is ±0 or ±inf, or y is ±inf (neither is NaN, y != 0, x != 1).
double powSpecial(double x, double y) noexcept {
    const bool odd = std::isfinite(y) && isOddInteger(y);
    if (x == 0)
        return y < 0 ? (odd ? std::copysign(Infinity, x) : Infinity) : (odd ? x : 0.0);
    if (std::isinf(y)) {
        const double ax = std::fabs(x);
        if (ax == 1)
            return 1.0;
        return (ax < 1) == (y < 0) ? Infinity : 0.0;
    }
    // x = ±inf, y finite.
    if (x > 0)
        return y < 0 ? 0.0 : Infinity;
    if (y < 0)
        return odd ? -0.0 : 0.0;
    return odd ? -Infinity : Infinity;
}

// exp(th + tl) = 2^exponent (hi + lo), hi + lo in [0.998, 2) within 2^-70 of
// itself, for |th| <= 745.2, |tl| <= 2^-42; hi + lo is left unnormalised,
// |lo| <= 2^-18 |hi|.
struct ExpApproximation {
    double hi, lo;
    int exponent;
};

// t = k ln2/256 + r, k = 256 E + j: exp(t) = 2^E 2^(j/256) exp(r), |r| <= 2^-9.5.
template <bool Fused>
MATHPARSER_ALWAYS_INLINE ExpApproximation expApproximation(double th, double tl) noexcept {
    // k the integer nearest fl(th 256/ln2), by the 1.5 2^52 shift (|k| < 2^19):
    // shifted lies in [2^52, 2^53), where the bits count the integers.
    constexpr double Shift = 0x1.8p52;
    const double shifted = th * ExpInvC + Shift;
    const double kd = shifted - Shift;
    const std::int64_t k = static_cast<std::int64_t>(bitsOf(shifted) - bitsOf(Shift));
    // kd C1 and kd C2 are exact (34-bit constants, |kd| < 2^19); th and kd C1
    // lie within a factor 2 of each other (or kd = 0), so th - kd C1 is exact.
    // a - kd C2 by the fast sum: exact where |a| >= |kd C2|; elsewhere |a| <
    // |kd C2| < 2^-25, and its error term is within u (|kd C2| + u |rh|) < 2^-77.9
    // of the exact one. r = rh + rl within that, 2u 2^-41, |kd C3| u and ExpCErr:
    // 2^-77.8 of th + tl - k ln2/256.
    const double a = th - kd * ExpC1;
    const Pair r0 = fastTwoSum(a, -(kd * ExpC2));
    const double rh = r0.hi, rl = (r0.lo + tl) - kd * ExpC3;

    // exp(rh) = 1 + rh + rh^2/2 + c, c = rh^3 P(rh) <= 2^-31.2:
    //   P's truncation and coefficients: ExpPolyAbs <= 2^-78.9 (of v too);
    //   c's roundings: fl(rh^2), fl(rh rh^2), P's (Estrin's scheme: the sum
    //   with 1/6 u, the rest below 2^-10 u) and the last product: 4.1u c <= 2^-82.
    const double rr = rh * rh;
    const double c = (rh * rr) * ((ExpP[0] + rh * ExpP[1]) + rr * (ExpP[2] + rh * ExpP[3]));

    // v = T (1 + rh + rr/2 + c)(1 + rl), T = 2^(j/256) = tHi + tLo (2^-105 of it),
    // as T + tHi rh + tLo (1 + rh) + tHi (rr/2 + c) + (T + tHi rh + tHi rr/2) rl:
    //   tHi + tHi rh exactly (p, and the sum's error, both exact);
    //   rr = fl(rh^2) within u rh^2 (tHi rr/2: 2^-73.1 of v), tHi rr/2 and tHi c rounded
    //   (2^-73.1, 2^-84), their sum (u 2^-20 of v: 2^-73.1), and the last sum
    //   (u |vl|: 2^-73);
    //   the sums before, of terms below 2^-40: 2^-92; rl^2 and rl c left out:
    //   2^-84 and 2^-73 (|rl| <= 2^-42); tLo (rr/2 + c) left out (|tLo| <= 2^-53 T):
    //   2^-73.1; tLo (1 + rh) rounded: 2^-104.
    // With r's 2^-77.8: below 2^-70.4 of v in all; 2^-70 said.
    const ExpEntry& entry = ExpTable[k & ((1 << ExpBits) - 1)];
    const Pair p = twoProduct<Fused>(entry.hi, rh);
    const Pair s = fastTwoSum(entry.hi, p.hi);
    const double half = entry.hi * (0.5 * rr);
    const double vl = (((s.lo + p.lo) + entry.lo * (1.0 + rh)) + (s.hi + half) * rl) +
                      (half + entry.hi * c);
    return {s.hi, vl, static_cast<int>(k >> ExpBits)};
}

MATHPARSER_ALWAYS_INLINE double powerOfTwo(int e) noexcept { // 2^e for -1022 <= e <= 1023
    return fromBits(static_cast<std::uint64_t>(e + 1023) << 52);
}

// 2^exponent (hi + lo), rounded to nearest, if hi + lo +- e decide it (e
// widened as roundingDecided needs, |lo| <= 2^-18 |hi|).
MATHPARSER_ALWAYS_INLINE bool scaledRoundingDecided(double hi, double lo, double e, int exponent, double& out) noexcept {
    if (exponent >= -1021) { // v >= 0.998: a normal result, or an overflow
        double r;
        if (!roundingDecided(hi, lo, e, r))
            return false;
        // r 2^exponent is exact when below 2^1024, and rounds to inf otherwise,
        // as the exact value then does.
        out = exponent <= 1023 ? r * powerOfTwo(exponent) : r * 0x1p1023 * 2.0;
        return true;
    }
    // A subnormal result (exponent in [-1076, -1022]): the multiples of
    // 2^-1074 are the integers N of w = 2^(exponent + 1074) (hi + lo), with
    // w < 2^53. N0 = floor(wh) and f = wh - N0 in [0, 1) are exact, d = f + wl
    // is within u of itself; N is N0 or N0 + 1 where d -+ ew keeps clear of 1/2.
    const double s = powerOfTwo(exponent + 1074);
    const Pair v = fastTwoSum(hi, lo);
    const double wh = v.hi * s, wl = v.lo * s;
    const double n0 = static_cast<double>(static_cast<std::int64_t>(wh));
    const double d = (wh - n0) + wl;
    const double ew = e * s + 0x1p-51; // and d's rounding (those of d -+ ew are harmless:
                                      // the bounds compared with are doubles)
    double n;
    if (d - ew > -0.5 && d + ew < 0.5)
        n = n0;
    else if (d - ew > 0.5 && d + ew < 1.5)
        n = n0 + 1;
    else
        return false;
    out = n * 0x1p-1074; // exact: an integer below 2^54 times 2^-1074
    return true;
}

// pow where the main path does not apply: x <= 0, x = 1, x or y not finite,
// |y| < 2^-65 or |y| > 2^900. Sets out and returns true, or returns false
// for a negative x and an integer y in the main path's range, which the main
// path takes with -x.
bool powOutsideTheMainPath(double x, double y, double& out) noexcept {
    if (y == 0 || x == 1) {
        out = 1.0;
        return true;
    }
    if (x != x || y != y) {
        out = x + y;
        return true;
    }
    if (!std::isfinite(x) || !std::isfinite(y) || x == 0) {
        out = powSpecial(x, y);
        return true;
    }
    const double ax = std::fabs(x), ay = std::fabs(y);
    if (x < 0) {
        if (!isInteger(y)) {
            out = std::numeric_limits<double>::quiet_NaN();
            return true;
        }
        if (ax == 1) {
            out = isOddInteger(y) ? -1.0 : 1.0;
            return true;
        }
    }
    if (ay < 0x1p-65) {
        // |y log x| < 745.2 2^-65 < 2^-55 and not 0: exp of it rounds to 1.
        out = 1.0;
        return true;
    }
    if (ay > 0x1p900) {
        // |log x| >= 2^-54 for x != 1: |y log x| > 2^846, far beyond the range
        // (and y is even).
        out = (ax > 1) == (y > 0) ? Infinity : 0.0;
        return true;
    }
    return false;
}

template <bool Fused>
MATHPARSER_ALWAYS_INLINE bool fastPow(double x, double y, double& out) noexcept {
    // The main path: 0 < x < inf, x != 1, 2^-65 <= |y| < 2^901, by the bits.
    const std::uint64_t ix = bitsOf(x), yExponent = (bitsOf(y) >> 52) & 0x7ff;
    bool negate = false;
    if (ix - 1 >= 0x7fefffffffffffffu || ix == 0x3ff0000000000000u || yExponent - (1023 - 65) > 65 + 900) {
        if (powOutsideTheMainPath(x, y, out))
            return true;
        negate = isOddInteger(y);
        x = -x;
    }
    const double ay = std::fabs(y);
    // t = y log x = th + tl: y hi exactly, y lo and the sum within
    // 2u 2^-52 |t|; with |y| times log's error: |dt| <= errT = |y| err + 2^-103 |th|.
    // |tl| <= 2^-52 |th| (1 + 2^-50) <= 2^-42.
    const LogApproximation l = logApproximation<Fused, true>(x);
    const Pair logx = fastTwoSum(l.hi, l.lo);
    const Pair yh = twoProduct<Fused>(y, logx.hi);
    const Pair t{yh.hi, yh.lo + y * logx.lo};

    // Beyond these the result overflows (log of the largest double is
    // 709.783) or rounds to 0 (log 2^-1075 is -745.133) whatever the error.
    if (t.hi > 709.8 || t.hi < -745.2) {
        out = t.hi > 0 ? Infinity : 0.0;
        if (negate)
            out = -out;
        return true;
    }
    const ExpApproximation v = expApproximation<Fused>(t.hi, t.lo);
    // exp(t_exact) = exp(th + tl) exp(dt), |dt| <= errT <= 2^-50: the relative
    // error of v is at most 2^-70 + errT (1 + 2^-49), times exp(t) <= (1 +
    // 2^-17.9) hi. With 2^-103 |th| <= 2^-93.4 and the widening (2^-51 of it, and
    // 2^-52 |lo|):
    //   e = (2^-70 (1 + 2^-16) + |y| err (1 + 2^-16)) hi + 2^-52 |lo|.
    const double e = (0x1.0001p-70 + ay * l.err * (1 + 0x1p-16)) * v.hi + 0x1p-52 * std::fabs(v.lo);
    if (!scaledRoundingDecided(v.hi, v.lo, e, v.exponent, out))
        return false;
    if (negate)
        out = -out;
    return true;
}

// The entry points, each built with and without fused products (FmaDispatch.h).
struct Log {
    template <bool Fused>
    static MATHPARSER_ALWAYS_INLINE double run(double x) noexcept {
        double out;
        return fastLog<Fused>(x, out) ? out : Accurate::log(x);
    }
};

struct Pow {
    template <bool Fused>
    static MATHPARSER_ALWAYS_INLINE double run(double x, double y) noexcept {
        double out;
        return fastPow<Fused>(x, y, out) ? out : Accurate::pow(x, y);
    }
};

struct FastLog {
    template <bool Fused>
    static MATHPARSER_ALWAYS_INLINE std::optional<double> run(double x) noexcept {
        double out;
        return fastLog<Fused>(x, out) ? std::optional<double>(out) : std::nullopt;
    }
};

struct FastPow {
    template <bool Fused>
    static MATHPARSER_ALWAYS_INLINE std::optional<double> run(double x, double y) noexcept {
        double out;
        return fastPow<Fused>(x, y, out) ? std::optional<double>(out) : std::nullopt;
    }
};

} // namespace

namespace Fast {
std::optional<double> log(double x) noexcept { return withFma<FastLog>(x); }
std::optional<double> pow(double x, double y) noexcept { return withFma<FastPow>(x, y); }
std::optional<double> logDekker(double x) noexcept { return FastLog::run<false>(x); }
std::optional<double> powDekker(double x, double y) noexcept { return FastPow::run<false>(x, y); }
} // namespace Fast

double log(double x) noexcept { return withFma<Log>(x); }
double pow(double x, double y) noexcept { return withFma<Pow>(x, y); }

} // namespace MathParser::CorrectlyRounded
