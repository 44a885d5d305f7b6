// The accurate path of the correctly rounded functions: Ziv's strategy. Each
// function is evaluated with p = 32n bits (n limbs of Multiprecision) and an
// error bound proven below; if every value within that bound rounds to the
// same double, that double is the correctly rounded result, else the
// evaluation is repeated with more limbs. The results that are doubles or
// midpoints between doubles (where no precision decides) are found before:
// log(1) = 0 and sin, cos, tan at 0 are the only ones of those four
// (Lindemann: their values at other rationals are transcendental); pow's are
// decided with integers (exactPower).
//
// Notation: eta = 2^(2-p), the bound of every operation's relative error
// (Multiprecision.h). Every evaluation's result v is within 2^(30-p) * |f|
// of the exact value f (each bound is derived beside its code; all are far
// smaller), hence within 2^(31-p) |v| < 2^31 units of v's last bit, the
// ErrorBits passed to the rounding test.
#include "correct/CorrectlyRounded.h"
#include "correct/Multiprecision.h"

#include "AccurateTables.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace MathParser::CorrectlyRounded::Accurate {

namespace {

using namespace Multiprecision;

constexpr int ErrorBits = 32;
// The precisions tried, in limbs. A result within 2^-k units in the last
// place of a midpoint needs about 53 + k + 32 bits: k up to about 75 decides
// at the first level, up to about 170 at the second, and so on. The last,
// 1152 bits, caps the loop: beyond k of about 1060 (far beyond any worst case
// expected of doubles; pow's are not known) the nearest double of the last
// evaluation is returned.
constexpr int Levels[] = {5, 8, 12, 20, MaxLimbs};

template <class Evaluate> double ziv(Evaluate evaluate) {
    Number v;
    for (int limbs : Levels) {
        evaluate(v, limbs);
        double out;
        if (roundIfDecided(v, ErrorBits, out))
            return out;
    }
    return roundExact(v);
}

int precisionOf(int limbs) { return 32 * limbs; }

// --- log ------------------------------------------------------------------
//
// x = m 2^e with m in [sqrt(1/2), sqrt(2)); c = round(256/m) in [181, 362];
// t = m c / 256 = 1 + u exactly, |u| <= 0.5 * m / 256 < 2^-8.5; then
// log x = e ln2 + ln(256/c) + log1p(u), the middle term from the table.
//
// log1p(u) = sum (-1)^(k+1) u^k / k, summed until |u^k| < 2^-(p+3) |u|: the
// omitted tail is below 2^-(p+3.9)|u|. The powers carry (k-1) eta, the terms
// one more: together under 0.003 eta |u|; each of the K-1 additions errs by
// at most eta (|sum| + |term|) <= 1.006 eta |u|. With |log1p u| >= 0.998|u|
// and K <= p/8.5 + 2 <= 138 terms, S is within 1.01 K eta <= 140 eta of it.
// Then:
// - e = 0, c = 256: the result is S, within 140 eta;
// - e = 0, c != 256: |256/m - 256| >= 1/2, so |ln m| >= ln(256.5/256) >=
//   2^-9.01 while the errors (table entry eta/2 * 0.347, S 140 eta * 0.0028,
//   the addition eta * 0.35) sum to 0.92 eta: relative 472 eta;
// - e != 0: e ln2 is within 1.51 eta of |e| ln 2 =: A (constant, then the
//   small multiplication), the two additions add eta (A + 0.35) and
//   eta (A + 0.35 + 0.003), the table entry 0.18 eta: under eta (3.52 A + 1.3)
//   against a result of at least A - 0.347 >= A/2: relative 10.8 eta.
// So log is within 472 eta = 2^(10.9 - p + 2) < 2^(30 - p).
void logOf(Number& r, double x, int limbs) {
    const int p = precisionOf(limbs);
    int e = 0;
    double m = std::frexp(x, &e); // exact, subnormals included: m in [1/2, 1)
    if (m < 0.70710678118654752) {
        m *= 2;
        --e;
    }
    const int c = static_cast<int>(std::lround(256.0 / m));
    // m has at most 53 bits below 2^0 and 2^-53: m 2^53 is an integer < 2^54,
    // and m c - 256 = (mi c - 2^61) 2^-53 exactly in 64 bits.
    const std::int64_t mi = static_cast<std::int64_t>(std::ldexp(m, 53));
    const std::int64_t numerator = mi * c - (std::int64_t{1} << 61);

    Number s;
    fromInteger(s, numerator, limbs);
    scale(s, -61);
    if (!s.isZero()) {
        const Number u = s;
        Number power = u, term;
        for (std::uint32_t k = 2;; ++k) {
            multiply(power, power, u);
            if (power.isZero() || power.exponent < u.exponent - (p + 3))
                break;
            divideSmall(term, power, k);
            if (k % 2 == 0)
                negate(term);
            add(s, s, term);
        }
    }
    Number sum;
    fromConstant(sum, AccurateTables::LogTable[c - AccurateTables::LogTableFirst], limbs);
    if (e != 0) {
        Number multiple;
        fromConstant(multiple, AccurateTables::Ln2, limbs);
        multiplySmall(multiple, multiple, static_cast<std::uint32_t>(e < 0 ? -e : e));
        multiple.negative = e < 0;
        add(sum, multiple, sum);
    }
    add(r, sum, s);
}

// --- sin, cos, tan ----------------------------------------------------------
//
// Reduction: |x| = 4N + q + f (in units of pi/2), q in 0..3, |f| <= 1/2 and
// r = f pi/2, |r| <= pi/4 + tiny. Below 0.78, r = |x| exactly.
//
// Above, Payne–Hanek: |x| = M 2^E (M < 2^53 an integer), 2/pi = sum b_i 2^-i.
// The bits with E - i >= 2 give multiples of 4 and are skipped: the product
// P of M with the table's words from the one holding bit max(1, E-1) on,
// K words in all, is |x| 2/pi mod 4 as P 2^-F, F = 32 (first word + K) - E,
// short by less than M 2^(E - 32 (first word + K)) < 2^(53 - F) for the bits
// beyond. The fraction's low F bits, centered, are f; with B its bit length
// |f| >= 2^(B - 1 - F) and f's relative error is below 2^(54 - B). K is made
// to give B >= p + 54 (relative 2^-p = eta/4), growing if |x| is close to a
// multiple of pi/2 (for doubles |f| is never much below 2^-62, so the first
// K, p + 151 bits, suffices). Truncating f to p bits, pi/2 and the product
// add eta/2 each: r is within 1.75 eta of exact.
void reduce(Number& r, unsigned& q, double ax, int limbs) {
    const int p = precisionOf(limbs);
    if (ax < 0.78) {
        fromDouble(r, ax, limbs);
        q = 0;
        return;
    }
    std::uint64_t bits;
    std::memcpy(&bits, &ax, sizeof bits);
    const std::uint64_t mantissa = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
    const int e = static_cast<int>(bits >> 52) - 1075; // ax >= 0.78 is normal
    const int firstBit = e - 1 > 1 ? e - 1 : 1;
    const int firstWord = (firstBit - 1) / 32;
    int words = (p + 151 + 31) / 32;
    constexpr int MaxWords = AccurateTables::TwoOverPiWords;
    std::uint32_t product[MaxWords + 2];
    std::uint32_t fraction[MaxWords + 2];
    for (;;) {
        if (firstWord + words > MaxWords)
            words = MaxWords - firstWord;
        // product = mantissa * (the words, little-endian)
        for (int j = 0; j < words + 2; ++j)
            product[j] = 0;
        for (int i = 0; i < 2; ++i) {
            const std::uint64_t m = static_cast<std::uint32_t>(mantissa >> (32 * i));
            std::uint64_t carry = 0;
            for (int j = 0; j < words; ++j) {
                const std::uint64_t t = m * AccurateTables::TwoOverPi[firstWord + words - 1 - j] + product[i + j] + carry;
                product[i + j] = static_cast<std::uint32_t>(t);
                carry = t >> 32;
            }
            product[i + words] = static_cast<std::uint32_t>(carry);
        }
        const int fbits = 32 * (firstWord + words) - e; // F above; F < 32 words + 64
        auto bit = [&](int i) { return (product[i / 32] >> (i % 32)) & 1u; };
        q = bit(fbits) | (bit(fbits + 1) << 1);
        const int length = (fbits + 31) / 32;
        for (int j = 0; j < length; ++j)
            fraction[j] = product[j];
        if (fbits % 32 != 0)
            fraction[length - 1] &= (std::uint32_t{1} << (fbits % 32)) - 1;
        bool negative = false;
        if (bit(fbits - 1)) { // f >= 1/2: take f - 1, and q + 1
            negative = true;
            q = (q + 1) & 3;
            std::uint64_t borrow = 0; // fraction = 2^F - fraction
            for (int j = 0; j < length; ++j) {
                const std::uint64_t t = 0 - static_cast<std::uint64_t>(fraction[j]) - borrow;
                fraction[j] = static_cast<std::uint32_t>(t);
                borrow = (t >> 32) & 1;
            }
            if (fbits % 32 != 0)
                fraction[length - 1] &= (std::uint32_t{1} << (fbits % 32)) - 1;
        }
        int top = length - 1;
        while (top >= 0 && fraction[top] == 0)
            --top;
        int b = 0;
        if (top >= 0) {
            b = 32 * top + 1;
            for (std::uint32_t w = fraction[top] >> 1; w != 0; w >>= 1)
                ++b;
        }
        if (b >= p + 54 || firstWord + words >= MaxWords) {
            fromBits(r, fraction, length, 32 * static_cast<std::int64_t>(length) - fbits, negative, limbs);
            break;
        }
        words += 4;
    }
    Number halfPi;
    fromConstant(halfPi, AccurateTables::HalfPi, limbs);
    multiply(r, r, halfPi);
}

// sin r = r sum (-1)^j r^2j/(2j+1)!, cos r = sum (-1)^j r^2j/(2j)!, |r| <=
// 0.786, summed until a term is below 2^-(p+4) (the alternating tails are
// smaller than that). r^2 is within 2 * 1.75 eta + eta = 4.5 eta of exact;
// the j-th term, one multiplication and one small division from the last,
// within 6.5 j eta, summed over all terms under 0.72 eta (sin) and 2.3 eta
// (cos); each of the K <= 110 additions (p <= 1152) errs by at most
// eta (1 + 0.103) (sin) and eta (1 + 0.309) (cos). Against sums of at least
// 0.897 and 0.706, and with r's own 1.75 eta and the product by r:
// sin within 140 eta, cos within 208 eta, tan = sin/cos within 355 eta
// (division: 7 eta): all below 2^(10.5 - p).
enum class Series { Sine, Cosine };
void seriesOf(Number& out, const Number& r, Series which) {
    const int limbs = r.limbs;
    const int p = precisionOf(limbs);
    Number r2, term, sum;
    multiply(r2, r, r);
    fromInteger(sum, 1, limbs);
    term = sum;
    const std::uint32_t first = which == Series::Sine ? 2 : 1;
    for (std::uint32_t j = 1;; ++j) {
        multiply(term, term, r2);
        divideSmall(term, term, (2 * j + first - 2) * (2 * j + first - 1));
        if (term.isZero() || term.exponent < -(p + 4))
            break;
        if (j % 2 == 1)
            subtract(sum, sum, term);
        else
            add(sum, sum, term);
    }
    if (which == Series::Sine)
        multiply(out, sum, r);
    else
        out = sum;
}

enum class Circular { Sin, Cos, Tan };
void circularOf(Number& v, double x, Circular which, int limbs) {
    Number r;
    unsigned q = 0;
    reduce(r, q, std::fabs(x), limbs);
    // sin and tan are odd, cos even: the sign of x is applied last.
    const bool odd = which != Circular::Cos && x < 0;
    if (which == Circular::Tan) {
        Number s, c;
        seriesOf(s, r, Series::Sine);
        seriesOf(c, r, Series::Cosine);
        if (q % 2 == 0) {
            divide(v, s, c); // tan r
        } else {
            divide(v, c, s); // tan(r + pi/2) = -cot r
            negate(v);
        }
    } else {
        // sin(r + q pi/2) cycles sin, cos, -sin, -cos; cos(r + q pi/2) = sin(r + (q+1) pi/2).
        const unsigned shift = (q + (which == Circular::Cos ? 1 : 0)) & 3;
        seriesOf(v, r, shift % 2 == 0 ? Series::Sine : Series::Cosine);
        if (shift >= 2)
            negate(v);
    }
    if (odd)
        negate(v);
}

// --- pow ------------------------------------------------------------------
//
// exp(z) for |z| <= 833: k = round(z / ln2), r = (z - k ln2) 2^-12 with
// |r| <= 2^-13.5, exp(r) by its series (until a term is below 2^-(p+4)),
// squared 12 times, times 2^k. k ln2 is within 1.5 eta of exact, the
// subtraction errs by eta (|z| + |k ln2|): r is off by at most
// eta (3.5 |z| + 1) <= 2^11.51 eta (absolute, and so relative in exp(r)).
// The series sum, near 1, has at most 88 terms (p <= 1152) each added with
// an error below 2.01 eta, the terms' own errors under 2^-12 eta: within
// 179 eta; every squaring doubles the relative error and adds eta: after 12,
// within 2^12 * 181 eta = 2^19.5 eta. With z off by dz (absolute), exp(z)
// is within 2^19.51 eta + 1.01 |dz| of exact.
void expOf(Number& r, const Number& z) {
    const int limbs = z.limbs;
    const int p = precisionOf(limbs);
    constexpr int Halvings = 12;
    const double k = std::floor(approximate(z) / 0.69314718055994531 + 0.5);
    Number t;
    fromConstant(t, AccurateTables::Ln2, limbs);
    multiplySmall(t, t, static_cast<std::uint32_t>(std::fabs(k)));
    t.negative = k < 0;
    Number reduced;
    subtract(reduced, z, t);
    scale(reduced, -Halvings);
    Number sum, term;
    fromInteger(sum, 1, limbs);
    term = sum;
    for (std::uint32_t j = 1;; ++j) {
        multiply(term, term, reduced);
        divideSmall(term, term, j);
        if (term.isZero() || term.exponent < -(p + 4))
            break;
        add(sum, sum, term);
    }
    for (int i = 0; i < Halvings; ++i)
        multiply(sum, sum, sum);
    scale(sum, static_cast<std::int64_t>(k));
    r = sum;
}

// |x|^y = exp(y ln|x|) for |x| != 1 and y log2|x| (log2 of the result) in
// [-1200, 1100], hence |z| <= 833. ln|x| is within 472 eta (log
// above), y ln|x| within 474 eta of z, |dz| <= 833 * 474 eta <= 2^18.6 eta;
// exp adds 2^19.51 eta: the result is within 2^20.1 eta = 2^(22.1 - p).
void powOf(Number& v, double ax, double y, int limbs) {
    Number l, factor;
    logOf(l, ax, limbs);
    fromDouble(factor, y, limbs);
    multiply(l, l, factor);
    expOf(v, l);
}

struct Split {
    std::int64_t odd;  // an odd integer (0 only for a zero)
    int exponent;      // value = odd * 2^exponent
};
Split split(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    std::uint64_t m = bits & ((std::uint64_t{1} << 52) - 1);
    int e = -1074;
    if (biased != 0) {
        m |= std::uint64_t{1} << 52;
        e = biased - 1075;
    }
    while (m != 0 && (m & 1) == 0) {
        m >>= 1;
        ++e;
    }
    const std::int64_t odd = static_cast<std::int64_t>(m);
    return {(bits >> 63) ? -odd : odd, e};
}

// base^exponent if it has at most 54 bits (base odd > 1), else 0.
std::uint64_t smallPower(std::uint64_t base, std::int64_t exponent) {
    constexpr std::uint64_t Limit = std::uint64_t{1} << 54;
    std::uint64_t power = 1;
    for (std::int64_t i = 0; i < exponent; ++i) {
        if (power > Limit / base)
            return 0;
        power *= base;
    }
    return power < Limit ? power : 0;
}

// The double nearest to odd * 2^exponent (odd < 2^54), exactly.
double exactValue(std::uint64_t odd, std::int64_t exponent) {
    Number v;
    fromInteger(v, static_cast<std::int64_t>(odd), 2);
    scale(v, exponent);
    return roundExact(v);
}

// The cases where ax^y (ax > 0 finite, != 1; y finite, != 0) is a double or
// a midpoint between two, whose rounding no precision decides: those where
// ax^y is a dyadic rational with an odd part of at most 54 bits (a rational
// with more is neither, and so is an irrational). With ax = m 2^e, m odd,
// and y = c 2^j, c odd:
// - m = 1: ax^y = 2^(e y), rational iff e y is an integer (else 2^(e y) is
//   irrational);
// - y a positive integer: m^y 2^(e y), exact iff m^y has at most 54 bits;
//   a negative integer gives 1/m^|y|, not dyadic;
// - j = -k < 0: ax^y rational forces w = ax^(1/2^k) rational (from s c +
//   t 2^k = 1, w = (ax^y)^s ax^t), so dyadic: m = mw^(2^k), e = ew 2^k, and
//   ax^y = mw^c 2^(ew c) needs c > 0. mw >= 3 and m < 2^53 leave k <= 5.
// On such a case `out` is the correctly rounded result and the result true.
bool exactPower(double ax, double y, double& out) {
    const Split a = split(ax);
    const Split b = split(y);
    const std::uint64_t m = static_cast<std::uint64_t>(a.odd);
    if (m == 1) {
        // e y = e c 2^j; for j < 0 an integer iff 2^-j divides e (|e| < 2^11).
        const double estimate = a.exponent * y;
        if (std::fabs(estimate) > 4000) { // far out of range, integer or not
            out = estimate > 0 ? HUGE_VAL : 0.0;
            return true;
        }
        std::int64_t n;
        if (b.exponent < 0) {
            if (b.exponent < -11 || a.exponent % (1 << -b.exponent) != 0)
                return false;
            n = (a.exponent / (1 << -b.exponent)) * b.odd;
        } else {
            n = a.exponent * b.odd * (std::int64_t{1} << b.exponent);
        }
        out = exactValue(1, n);
        return true;
    }
    if (b.exponent >= 0) {
        if (y < 0 || y > 34)
            return false;
        const std::int64_t n = static_cast<std::int64_t>(y);
        const std::uint64_t power = smallPower(m, n);
        if (power == 0)
            return false;
        out = exactValue(power, static_cast<std::int64_t>(a.exponent) * n);
        return true;
    }
    const int k = -b.exponent;
    if (k > 5 || b.odd < 0 || b.odd > 34 || a.exponent % (1 << k) != 0)
        return false;
    std::uint64_t root = m;
    for (int i = 0; i < k; ++i) {
        std::uint64_t s = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(root)));
        while (s * s > root)
            --s;
        while ((s + 1) * (s + 1) <= root)
            ++s;
        if (s * s != root)
            return false;
        root = s;
    }
    const std::uint64_t power = smallPower(root, b.odd);
    if (power == 0)
        return false;
    out = exactValue(power, static_cast<std::int64_t>(a.exponent / (1 << k)) * b.odd);
    return true;
}

bool isInteger(double y) { return std::floor(y) == y; } // y finite
bool isOddInteger(double y) {
    return std::fabs(y) < 0x1p53 && isInteger(y) && (static_cast<std::int64_t>(y) & 1) != 0;
}

constexpr double Infinity = std::numeric_limits<double>::infinity();
constexpr double NotANumber = std::numeric_limits<double>::quiet_NaN();

} // namespace

double log(double x) noexcept {
    if (x != x)
        return x + x;
    if (x < 0)
        return NotANumber;
    if (x == 0)
        return -Infinity;
    if (x == Infinity)
        return x;
    if (x == 1)
        return 0.0;
    return ziv([x](Number& v, int limbs) { logOf(v, x, limbs); });
}

double sin(double x) noexcept {
    if (x != x || x == Infinity || x == -Infinity)
        return x != x ? x + x : NotANumber;
    if (x == 0)
        return x;
    return ziv([x](Number& v, int limbs) { circularOf(v, x, Circular::Sin, limbs); });
}

double cos(double x) noexcept {
    if (x != x || x == Infinity || x == -Infinity)
        return x != x ? x + x : NotANumber;
    if (x == 0)
        return 1.0;
    return ziv([x](Number& v, int limbs) { circularOf(v, x, Circular::Cos, limbs); });
}

double tan(double x) noexcept {
    if (x != x || x == Infinity || x == -Infinity)
        return x != x ? x + x : NotANumber;
    if (x == 0)
        return x;
    return ziv([x](Number& v, int limbs) { circularOf(v, x, Circular::Tan, limbs); });
}

// C99's table (Annex F.9.4.4), then the exact cases, then Ziv.
double pow(double x, double y) noexcept {
    if (y == 0 || x == 1)
        return 1.0;
    if (x != x || y != y)
        return x + y;
    const bool yInfinite = y == Infinity || y == -Infinity;
    const bool yOdd = !yInfinite && isOddInteger(y);
    if (x == 0) {
        if (y < 0)
            return yOdd ? std::copysign(Infinity, x) : Infinity;
        return yOdd ? x : 0.0;
    }
    const double ax = std::fabs(x);
    if (yInfinite) {
        if (ax == 1)
            return 1.0;
        return (ax < 1) == (y < 0) ? Infinity : 0.0;
    }
    if (ax == Infinity) {
        if (x < 0)
            return y < 0 ? (yOdd ? -0.0 : 0.0) : (yOdd ? -Infinity : Infinity);
        return y < 0 ? 0.0 : Infinity;
    }
    if (x < 0 && !isInteger(y))
        return NotANumber;
    const bool negative = x < 0 && yOdd;
    double r;
    if (ax == 1) {
        r = 1.0;
    } else if (!exactPower(ax, y, r)) {
        // log2 of the result, good to far better than the margins: beyond
        // them the result overflows, or is below 2^-1200 and rounds to 0.
        const double estimate = y * std::log2(ax);
        if (estimate > 1100)
            r = Infinity;
        else if (estimate < -1200)
            r = 0.0;
        else
            r = ziv([ax, y](Number& v, int limbs) { powOf(v, ax, y, limbs); });
    }
    return negative ? -r : r;
}

} // namespace MathParser::CorrectlyRounded::Accurate
