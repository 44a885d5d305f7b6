#ifndef MATHPARSER_CORRECT_VECTORMATH_H
#define MATHPARSER_CORRECT_VECTORMATH_H

// The vector fast paths of the correctly rounded log, sin, cos, tan and pow,
// written once over a lane type (Lanes.h) and instantiated per instruction
// set by VectorSse2.cpp, VectorAvx2.cpp, VectorAvx512.cpp, VectorNeon.cpp and
// VectorPortable.cpp.
//
// The error analysis. On each lane it keeps, a vector fast path performs the
// scalar fast path's operations (LogPow.cpp's fastLog, fastPow with
// logApproximation and expApproximation; Trig.cpp's fast with codyWaite,
// split, part, sinOf and tanOf) in the same order on the same operands:
// - each addition, subtraction, product and quotient is the IEEE operation,
//   rounded to nearest in double, lane by lane; nothing is fused but the
//   exact product's error term, by the fused multiply-add where the
//   instruction set has one and by Dekker's method where not, which give the
//   same bits (DoubleDouble.h);
// - table values are read by the scalar code's index (exactly), from copies
//   of the same generated tables;
// - where the scalar code converts between integers and doubles (exponents,
//   the quadrant, the table index) or multiplies by ±1, the vector code does
//   it on bits, exactly; each place says why the results are equal;
// - a choice the scalar code makes by a branch (|x| below π/4, i = 0) is a
//   selection between both computed values.
// So each kept lane's approximation, its bound and its rounding test are the
// scalar path's, bit for bit: the bounds proven beside the scalar code hold
// as proven (not re-derived, and nothing empirical), and a lane the test
// decides holds the correctly rounded value. The lanes it leaves are those
// the scalar test leaves, plus the inputs kept apart below (special values,
// subnormals, reductions by Payne-Hanek, pow's negative bases and results
// near overflow or underflow), whose domain a comparison decides; the block
// entries give each of them to the scalar function. Vector and scalar give
// the same bits for every input, on every width; the tests check that every
// lane decided here is decided by the scalar fast path, with the same value.

#include "correct/CorrectlyRounded.h"
#include "correct/DoubleDouble.h"
#include "correct/Lanes.h"

#include "LogPowTables.h"
#include "TrigTables.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace MathParser::CorrectlyRounded::VectorMath {

using namespace Lanes;

// The tables as flat rows of four doubles (padded with zeros), so that a lane
// reads its entry by one index, as a row (columns4).
struct LogRows {
    double v[4 << LogPowTables::LogBits];
};
constexpr LogRows makeLogRows() {
    LogRows c{};
    for (int i = 0; i < (1 << LogPowTables::LogBits); ++i) {
        c.v[4 * i] = LogPowTables::LogTable[i].r;
        c.v[4 * i + 1] = LogPowTables::LogTable[i].tHi;
        c.v[4 * i + 2] = LogPowTables::LogTable[i].tLo;
    }
    return c;
}
alignas(64) constexpr LogRows LogFlat = makeLogRows();

struct SinCosFlat {
    double v[TrigTables::TableSize * 8];
};
constexpr SinCosFlat makeSinCosFlat() {
    SinCosFlat c{};
    for (int i = 0; i < TrigTables::TableSize; ++i)
        for (int j = 0; j < 8; ++j)
            c.v[8 * i + j] = TrigTables::SinCos[i][j];
    return c;
}
alignas(64) constexpr SinCosFlat TrigFlat = makeSinCosFlat();

template <class Isa> struct Pair {
    D<Isa> hi, lo;
};

template <class Isa> MATHPARSER_ALWAYS_INLINE Pair<Isa> fastTwoSum(D<Isa> a, D<Isa> b) noexcept {
    const D<Isa> s = a + b;
    return {s, b - (s - a)};
}

template <class Isa> MATHPARSER_ALWAYS_INLINE Pair<Isa> twoSum(D<Isa> a, D<Isa> b) noexcept {
    const D<Isa> s = a + b;
    const D<Isa> bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

template <class Isa> MATHPARSER_ALWAYS_INLINE D<Isa> head26(D<Isa> a) noexcept {
    const D<Isa> c = 134217729.0 * a;
    return c - (c - a);
}

template <class Isa> MATHPARSER_ALWAYS_INLINE Pair<Isa> twoProduct(D<Isa> a, D<Isa> b) noexcept {
    const D<Isa> p = a * b;
    if constexpr (Isa::Fused) {
        return {p, fma(a, b, -p)};
    } else {
        const D<Isa> ah = head26(a), al = a - ah;
        const D<Isa> bh = head26(b), bl = b - bh;
        return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
    }
}

// The integer n (|n| < 2^51) that a + 1.5 2^52 rounded to, from its bits: in
// [2^52, 2^53) the low bits count the integers, offset by 2^51.
template <class Isa> MATHPARSER_ALWAYS_INLINE I<Isa> lowBits(D<Isa> shifted) noexcept {
    return bitsOf(shifted) - DoubleDouble::bitsOf(0x1.8p52);
}

template <class Isa> MATHPARSER_ALWAYS_INLINE I<Isa> selectBits(M<Isa> m, I<Isa> a, I<Isa> b) noexcept {
    return bitsOf(select(m, fromBits(a), fromBits(b)));
}

// ---------------------------------------------------------------------------
// log. The lanes kept are the normal positive finite x (2^-1022 <= x <= the
// largest double); zeros, negatives, subnormals, inf and NaN are left.

// LogPow.cpp's logApproximation for a normal x (where its e starts at 0):
// hi + lo within err of log x, q the polynomial's part; Long for pow.
template <class Isa> struct LogApproximation {
    D<Isa> hi, lo, err, q;
};

template <class Isa, bool Long> MATHPARSER_ALWAYS_INLINE LogApproximation<Isa> logApproximation(D<Isa> x) noexcept {
    using namespace LogPowTables;
    using V = D<Isa>;
    using B = I<Isa>;
    constexpr double U = 0x1p-53;
    const B ix = bitsOf(x);
    // t = ix - LogOffset; the scalar exponent is t >> 52 (arithmetic), and
    // exponent << 52 is t's top 12 bits. e + 2048 is (t + 2^63) >> 52 (logical:
    // e lies in [-1023, 1025]), and 2^52 + (e + 2048) - (2^52 + 2048) is e
    // exactly (each term and the difference exact doubles). The index is
    // masked, so every lane's stays in the table.
    const B t = ix - LogOffset;
    const V ed = fromBits((t + (std::uint64_t(1) << 63)).template shiftRight<52>() | 0x4330000000000000u) -
                 (0x1p52 + 2048.0);
    const B index = t.template shiftRight<52 - LogBits>() & ((1u << LogBits) - 1);
    V row[4];
    columns4(LogFlat.v, index.template shiftLeft<2>(), row);
    const V r = row[0], tHi = row[1], tLo = row[2];
    const V m = fromBits(ix - (t & 0xfff0000000000000u));

    const V mh = fromBits(bitsOf(m) & ~((std::uint64_t(1) << 27) - 1));
    const V ml = m - mh;
    const V z = (mh * r - 1.0) + ml * r;
    const V a = ed * Ln2High + tHi;
    const Pair<Isa> s1 = fastTwoSum(a, z);
    const Pair<Isa> zz = twoProduct(z, z);
    const Pair<Isa> s2 = fastTwoSum(s1.hi, -0.5 * zz.hi);
    const V z2 = zz.hi;
    V q;
    if constexpr (Long)
        q = (z2 * z) * ((LogQ[0] + LogQ[1] * z) +
                        z2 * ((LogQ[2] + LogQ[3] * z) + z2 * ((LogQ[4] + LogQ[5] * z) + z2 * LogQ[6])));
    else
        q = (z2 * z) * ((LogShortQ[0] + LogShortQ[1] * z) +
                        z2 * ((LogShortQ[2] + LogShortQ[3] * z) + z2 * (LogShortQ[4] + LogShortQ[5] * z)));
    const V lo = ((ed * Ln2Low + tLo) + (s1.lo + s2.lo)) + (q - 0.5 * zz.lo);
    constexpr double Floor = 2 * (Long ? LogPolyRel : LogShortPolyRel) + 0x1p-81;
    return {s2.hi, lo, 12 * U * fabs(q) + Floor * fabs(s2.hi), q};
}

template <class Isa> MATHPARSER_ALWAYS_INLINE unsigned log(const double* in, double* out) noexcept {
    using namespace LogPowTables;
    using V = D<Isa>;
    constexpr double U = 0x1p-53;
    const V x = V::load(in);
    const M<Isa> kept = (0x1p-1022 <= x) & (x <= 0x1.fffffffffffffp1023);
    const LogApproximation<Isa> l = logApproximation<Isa, false>(x);
    constexpr double Floor = 2 * LogShortPolyRel + 0x1p-81;
    const V e = (12 * U + 0x1p-51) * fabs(l.q) + (Floor + 0x1p-84) * fabs(l.hi);
    const V below = l.hi + (l.lo - e), above = l.hi + (l.lo + e);
    below.store(out);
    return (~(below == above) | ~kept).bits();
}

// ---------------------------------------------------------------------------
// pow. The lanes kept are those of fastPow's main path (0 < x < inf, x != 1,
// 2^-65 <= |y| < 2^901) with x normal and t = y log x in [-707, 709], whose
// result is normal: exp's exponent lies in [-1020, 1022] (k = round(t 256/ln 2)
// is within [-261118, 261856]). Negative x, subnormal x, the special cases and
// the results near overflow or underflow are left.

struct ExpRows {
    double v[4 << LogPowTables::ExpBits];
};
constexpr ExpRows makeExpRows() {
    ExpRows c{};
    for (int i = 0; i < (1 << LogPowTables::ExpBits); ++i) {
        c.v[4 * i] = LogPowTables::ExpTable[i].hi;
        c.v[4 * i + 1] = LogPowTables::ExpTable[i].lo;
    }
    return c;
}
alignas(64) constexpr ExpRows ExpFlat = makeExpRows();

template <class Isa> MATHPARSER_ALWAYS_INLINE unsigned pow(const double* inX, const double* inY, double* out) noexcept {
    using namespace LogPowTables;
    using V = D<Isa>;
    using B = I<Isa>;
    const V x = V::load(inX), y = V::load(inY);
    const V ay = fabs(y);
    M<Isa> kept = (0x1p-1022 <= x) & (x <= 0x1.fffffffffffffp1023) & ~(x == V::all(1.0)) & (0x1p-65 <= ay) &
                  (ay < 0x1p901);
    const LogApproximation<Isa> l = logApproximation<Isa, true>(x);
    const Pair<Isa> logx = fastTwoSum(l.hi, l.lo);
    const Pair<Isa> yh = twoProduct(y, logx.hi);
    const Pair<Isa> t{yh.hi, yh.lo + y * logx.lo};
    kept = kept & (-707.0 <= t.hi) & (t.hi <= 709.0);

    // LogPow.cpp's expApproximation. k + 2^51 is the shifted sum's low 52
    // bits; the table index k mod 256 its low 8 (2^51 is a multiple of 256),
    // and (k + 2^51) >> 8 is floor(k/256) + 2^43: the exponent, biased.
    constexpr double Shift = 0x1.8p52;
    const V shifted = t.hi * ExpInvC + Shift;
    const V kd = shifted - Shift;
    const B kb = bitsOf(shifted) & ((std::uint64_t(1) << 52) - 1);
    const V a = t.hi - kd * ExpC1;
    const Pair<Isa> r0 = fastTwoSum(a, -(kd * ExpC2));
    const V rh = r0.hi, rl = (r0.lo + t.lo) - kd * ExpC3;
    const V rr = rh * rh;
    const V c = (rh * rr) * ((ExpP[0] + rh * ExpP[1]) + rr * (ExpP[2] + rh * ExpP[3]));
    const B index = kb & ((1u << ExpBits) - 1);
    V row[4];
    columns4(ExpFlat.v, index.template shiftLeft<2>(), row);
    const V tableHi = row[0], tableLo = row[1];
    const Pair<Isa> p = twoProduct(tableHi, rh);
    const Pair<Isa> s = fastTwoSum(tableHi, p.hi);
    const V half = tableHi * (0.5 * rr);
    const V vl = (((s.lo + p.lo) + tableLo * (1.0 + rh)) + (s.hi + half) * rl) + (half + tableHi * c);
    const V vh = s.hi;

    // fastPow's bound and scaledRoundingDecided's normal case: the rounded
    // r times 2^exponent, exact.
    const V e = (0x1.0001p-70 + ay * l.err * (1 + 0x1p-16)) * vh + 0x1p-52 * fabs(vl);
    const V below = vh + (vl - e), above = vh + (vl + e);
    const B biased = kb.template shiftRight<ExpBits>() - ((std::uint64_t(1) << 43) - 1023);
    (below * fromBits(biased.template shiftLeft<52>())).store(out);
    return (~(below == above) | ~kept).bits();
}

// ---------------------------------------------------------------------------
// sin, cos, tan. The lanes kept are those whose scalar path reduces by
// Cody-Waite or not at all: tinyBelow <= |x| < 2^20 and, for |x| >= π/4, |r|
// >= 2^-20. Tiny x, inf, NaN, the large x (Payne-Hanek) and the rare r near 0
// are left.

enum class Trig { Sin, Cos, Tan };

template <class Isa> struct Reduced {
    I<Isa> quadrant; // k mod 4 in the low bits (the others arbitrary)
    Pair<Isa> r;
    D<Isa> error;
    M<Isa> kept;
};

template <class Isa, Trig F> MATHPARSER_ALWAYS_INLINE Reduced<Isa> reduce(D<Isa> input) noexcept {
    using namespace TrigTables;
    using V = D<Isa>;
    constexpr double QuarterPi = 0x1.921fb54442d18p-1;
    constexpr double TinyBelow = F == Trig::Sin ? 0x1p-26 : 0x1p-27;
    // The lanes left compute on 0.5, so that their table indices stay in range.
    const M<Isa> inRange = (TinyBelow <= fabs(input)) & (fabs(input) < 0x1p20);
    const V x = select(inRange, input, V::all(0.5));
    const V ax = fabs(x);
    const M<Isa> small = ax < QuarterPi;
    // Cody-Waite, as codyWaite computes it; k's low bits from the shifter's sum.
    constexpr double Shifter = 0x1.8p52;
    const V shifted = x * TwoOverPi + Shifter;
    const V k = shifted - Shifter;
    const V t1 = x - k * HalfPi1;
    const Pair<Isa> a = twoSum(t1, -(k * HalfPi2));
    const V lo = (a.lo - k * HalfPi3) - k * HalfPi4;
    const M<Isa> kept = inRange & (small | (0x1p-20 <= fabs(a.hi)));
    // Below π/4 the scalar path takes r = x, error 0, quadrant 0.
    return {selectBits(small, I<Isa>::all(0), lowBits(shifted)),
            {select(small, x, a.hi), select(small, V::all(0.0), lo)},
            select(small, V::all(0.0), V::all(0x1p-99)),
            kept};
}

template <class Isa> struct Split {
    I<Isa> row; // 8 i: the table row's first index
    D<Isa> th, tl, t1, t2, pc, ps;
    I<Isa> negative; // 1 where r < 0
};

// Trig.cpp's split: ah, al, i, t, t1, pc, ps as it computes them.
template <class Isa> MATHPARSER_ALWAYS_INLINE Split<Isa> split(Pair<Isa> r) noexcept {
    using namespace TrigTables;
    using V = D<Isa>;
    const I<Isa> sign = bitsOf(r.hi) & (std::uint64_t(1) << 63);
    const V ah = fabs(r.hi);
    // r.lo copysign(1, r.hi): a product by ±1, which flips r.lo's sign bit
    // where r.hi's is set.
    const V al = fromBits(bitsOf(r.lo) ^ sign);
    constexpr double Shifter = 0x1.8p52;
    const V shifted = ah * 128 + Shifter;
    const V nearest = shifted - Shifter;
    const I<Isa> i = lowBits(shifted); // i in [0, 101]
    const Pair<Isa> t = twoSum(ah - nearest * 0x1p-7, al);
    const V toGrid = select(nearest == V::all(0.0), V::all(0.0), V::all(0x1.8p19));
    const V t1 = (t.hi + toGrid) - toGrid;
    const V z = t.hi * t.hi;
    const V pc = z * (C2 + z * (C4 + z * C6));
    const V ps = z * (S3 + z * (S5 + z * S7));
    return {i.template shiftLeft<3>(), t.hi, t.lo, t1, t.hi - t1, pc, ps, sign.template shiftRight<63>()};
}

template <class Isa> struct Value {
    Pair<Isa> v;
    D<Isa> bound;
};

// Trig.cpp's part, its row's half chosen per lane: cosine is 0 or 4.
template <class Isa> MATHPARSER_ALWAYS_INLINE Value<Isa> part(const Split<Isa>& s, I<Isa> cosine) noexcept {
    using V = D<Isa>;
    const I<Isa> at = s.row + cosine;
    const double* table = TrigFlat.v;
    V f[4];
    columns4(table, at, f);
    const V f0 = f[0], f1 = f[1], f2 = f[2], f3 = f[3];
    const V p = f2 * s.t1;
    const Pair<Isa> u = fastTwoSum(f0, p);
    const V gh = f2 + f3;
    const V m = (f2 * s.t2 + f3 * s.th) + gh * s.tl;
    const V lo = u.lo + (m + (f1 + (f0 * s.pc + gh * (s.th * s.ps))));
    return {fastTwoSum(u.hi, lo), 0x1p-65 * f0 + 0x1p-67 * fabs(s.th)};
}

template <class Isa> struct Magnitude {
    D<Isa> hi, lo, bound;
    I<Isa> sign; // the sign bit to put on the rounded magnitude
};

template <class Isa> MATHPARSER_ALWAYS_INLINE Magnitude<Isa> sinOf(const Reduced<Isa>& red, unsigned shift) noexcept {
    const Split<Isa> s = split(red.r);
    const I<Isa> q = (red.quadrant + shift) & 3u;
    // negate = ((q >> 1) ^ (negative & ~q)) & 1, with negative 0 or 1.
    const I<Isa> negate = (q.template shiftRight<1>() ^ (s.negative & (q ^ I<Isa>::all(1)))) & 1u;
    const Value<Isa> v = part(s, (q & 1u).template shiftLeft<2>());
    return {v.v.hi, v.v.lo, v.bound + red.error, negate.template shiftLeft<63>()};
}

template <class Isa> MATHPARSER_ALWAYS_INLINE Magnitude<Isa> tanOf(const Reduced<Isa>& red) noexcept {
    using V = D<Isa>;
    const Split<Isa> s = split(red.r);
    const I<Isa> odd = red.quadrant & 1u;
    const Value<Isa> n = part(s, odd.template shiftLeft<2>()), d = part(s, (odd ^ I<Isa>::all(1)).template shiftLeft<2>());
    const V inv = 1.0 / d.v.hi;
    const V qs = head26(n.v.hi * inv);
    const V ds = head26(d.v.hi), dr = d.v.hi - ds;
    const V rem = ((n.v.hi - qs * ds) - qs * dr) + (n.v.lo - qs * d.v.lo);
    const Pair<Isa> q = fastTwoSum(qs, rem * inv);
    const V bn = n.bound + red.error, bd = d.bound + red.error;
    const V bound = (bn + q.hi * bd) * inv * (1 + 0x1p-20) + 0x1p-74 * q.hi;
    return {q.hi, q.lo, bound, (s.negative ^ odd).template shiftLeft<63>()};
}

template <class Isa, Trig F> MATHPARSER_ALWAYS_INLINE unsigned trig(const double* in, double* out) noexcept {
    using V = D<Isa>;
    const V x = V::load(in);
    const Reduced<Isa> red = reduce<Isa, F>(x);
    Magnitude<Isa> m;
    if constexpr (F == Trig::Tan)
        m = tanOf(red);
    else
        m = sinOf(red, F == Trig::Cos ? 1u : 0u);
    const V up = m.hi + (m.lo + m.bound);
    const V down = m.hi + (m.lo - m.bound);
    fromBits(bitsOf(up) ^ m.sign).store(out);
    return (~(up == down) | ~red.kept).bits();
}

// ---------------------------------------------------------------------------
// The block entry: n values in, n out (out may be in), the left lanes by the
// scalar function.

MATHPARSER_ALWAYS_INLINE int lowestLane(unsigned bits) noexcept {
#if defined(__GNUC__)
    return __builtin_ctz(bits);
#else
    int lane = 0;
    while (!(bits & 1u)) {
        bits >>= 1;
        ++lane;
    }
    return lane;
#endif
}

template <class Isa, unsigned (*Lanes)(const double*, double*), double (*Scalar)(double)>
void block(const double* x, double* y, std::size_t n) noexcept {
    constexpr int N = Isa::N;
    double in[N];
    std::size_t i = 0;
    for (; i + N <= n; i += N) {
        std::memcpy(in, x + i, sizeof in);
        for (unsigned open = Lanes(in, y + i); open != 0; open &= open - 1) {
            const int lane = lowestLane(open);
            y[i + lane] = Scalar(in[lane]);
        }
    }
    if (i < n) {
        // The tail in a full group, padded with 1 (any value would do).
        const std::size_t rest = n - i;
        double result[N];
        for (int k = 0; k < N; ++k)
            in[k] = static_cast<std::size_t>(k) < rest ? x[i + k] : 1.0;
        const unsigned open = Lanes(in, result);
        for (std::size_t k = 0; k < rest; ++k)
            y[i + k] = (open >> k & 1u) ? Scalar(in[k]) : result[k];
    }
}

template <class Isa, unsigned (*Lanes)(const double*, const double*, double*), double (*Scalar)(double, double)>
void block2(const double* x, const double* z, double* y, std::size_t n) noexcept {
    constexpr int N = Isa::N;
    double in[N], in2[N];
    std::size_t i = 0;
    for (; i + N <= n; i += N) {
        std::memcpy(in, x + i, sizeof in);
        std::memcpy(in2, z + i, sizeof in2);
        for (unsigned open = Lanes(in, in2, y + i); open != 0; open &= open - 1) {
            const int lane = lowestLane(open);
            y[i + lane] = Scalar(in[lane], in2[lane]);
        }
    }
    if (i < n) {
        const std::size_t rest = n - i;
        double result[N];
        for (int k = 0; k < N; ++k) {
            in[k] = static_cast<std::size_t>(k) < rest ? x[i + k] : 2.0;
            in2[k] = static_cast<std::size_t>(k) < rest ? z[i + k] : 0.5;
        }
        const unsigned open = Lanes(in, in2, result);
        for (std::size_t k = 0; k < rest; ++k)
            y[i + k] = (open >> k & 1u) ? Scalar(in[k], in2[k]) : result[k];
    }
}

} // namespace MathParser::CorrectlyRounded::VectorMath

#endif
