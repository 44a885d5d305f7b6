// The accurate path's multiprecision numbers: see Multiprecision.h for the
// representation and the error of each operation.
#include "correct/Multiprecision.h"

#include <cmath>
#include <cstring>

namespace MathParser::CorrectlyRounded::Multiprecision {

namespace {

// Bits lo..lo+31 of the little-endian integer buf[0..len), zero outside it.
std::uint32_t bits32(const std::uint32_t* buf, int len, std::int64_t lo) {
    if (lo <= -32 || lo >= 32 * static_cast<std::int64_t>(len))
        return 0;
    if (lo < 0)
        return buf[0] << static_cast<int>(-lo);
    const std::int64_t word = lo / 32;
    const int shift = static_cast<int>(lo % 32);
    std::uint32_t v = buf[word] >> shift;
    if (shift != 0 && word + 1 < len)
        v |= buf[word + 1] << (32 - shift);
    return v;
}

bool bitAt(const Number& v, std::int64_t i) {
    if (i < 0 || i >= 32 * static_cast<std::int64_t>(v.limbs))
        return false;
    return (v.mantissa[i / 32] >> (i % 32)) & 1u;
}

int topBit(std::uint32_t w) { // w != 0
    int t = 31;
    while (!(w >> t))
        --t;
    return t;
}

void setZero(Number& r, int limbs) {
    r.limbs = limbs;
    r.negative = false;
    r.exponent = 0;
    std::memset(r.mantissa, 0, sizeof r.mantissa);
}

// |a| versus |b|: negative, zero or positive.
int compareMagnitudes(const Number& a, const Number& b) {
    if (a.isZero() || b.isZero())
        return a.isZero() ? (b.isZero() ? 0 : -1) : 1;
    if (a.exponent != b.exponent)
        return a.exponent < b.exponent ? -1 : 1;
    for (int i = a.limbs - 1; i >= 0; --i)
        if (a.mantissa[i] != b.mantissa[i])
            return a.mantissa[i] < b.mantissa[i] ? -1 : 1;
    return 0;
}

// The double sign * n * 2^ulpExponent, for n <= 2^53 and either n >= 2^52 or
// ulpExponent == -1074 (a subnormal or zero); infinity beyond the range.
double compose(std::uint64_t n, std::int64_t ulpExponent, bool negative) {
    if (n == (std::uint64_t{1} << 53)) {
        n >>= 1;
        ++ulpExponent;
    }
    std::uint64_t bits;
    if (n < (std::uint64_t{1} << 52)) {
        bits = n; // subnormal (or zero): ulpExponent is -1074
    } else if (ulpExponent + 52 > 1023) {
        bits = std::uint64_t{0x7FF} << 52;
    } else {
        bits = (static_cast<std::uint64_t>(ulpExponent + 52 + 1023) << 52) | (n - (std::uint64_t{1} << 52));
    }
    if (negative)
        bits |= std::uint64_t{1} << 63;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// Where v's double rounding happens: the last place's exponent of the double
// range v falls into, and how many bits of v's mantissa lie below it.
struct Place {
    std::int64_t ulpExponent;
    std::int64_t below;
};
Place placeOf(const Number& v) {
    const std::int64_t length = 32 * static_cast<std::int64_t>(v.limbs);
    std::int64_t ulp = v.exponent - 53;
    if (ulp < -1074)
        ulp = -1074;
    return {ulp, ulp - (v.exponent - length)};
}

std::uint64_t bitsAbove(const Number& v, std::int64_t below) {
    return bits32(v.mantissa, v.limbs, below) |
           (static_cast<std::uint64_t>(bits32(v.mantissa, v.limbs, below + 32)) << 32);
}

} // namespace

void fromBits(Number& r, const std::uint32_t* buf, int len, std::int64_t top, bool negative, int limbs) {
    int h = len - 1;
    while (h >= 0 && buf[h] == 0)
        --h;
    if (h < 0) {
        setZero(r, limbs);
        return;
    }
    const std::int64_t t = 32 * static_cast<std::int64_t>(h) + topBit(buf[h]);
    r.limbs = limbs;
    r.negative = negative;
    for (int k = 0; k < limbs; ++k)
        r.mantissa[k] = bits32(buf, len, t - 31 - 32 * static_cast<std::int64_t>(limbs - 1 - k));
    for (int k = limbs; k < MaxLimbs; ++k)
        r.mantissa[k] = 0;
    r.exponent = t + 1 + top - 32 * static_cast<std::int64_t>(len);
}

void fromDouble(Number& r, double x, int limbs) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const bool negative = bits >> 63;
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    std::uint64_t m = bits & ((std::uint64_t{1} << 52) - 1);
    std::int64_t e = -1074;
    if (biased != 0) {
        m |= std::uint64_t{1} << 52;
        e = biased - 1075;
    }
    const std::uint32_t buf[2] = {static_cast<std::uint32_t>(m), static_cast<std::uint32_t>(m >> 32)};
    fromBits(r, buf, 2, e + 64, negative, limbs);
}

void fromInteger(Number& r, std::int64_t v, int limbs) {
    const std::uint64_t m = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    const std::uint32_t buf[2] = {static_cast<std::uint32_t>(m), static_cast<std::uint32_t>(m >> 32)};
    fromBits(r, buf, 2, 64, v < 0, limbs);
}

void fromConstant(Number& r, const Constant& c, int limbs) {
    setZero(r, limbs);
    if (c.limbs[0] == 0)
        return;
    r.negative = c.negative;
    r.exponent = c.exponent;
    for (int k = 0; k < limbs; ++k)
        r.mantissa[limbs - 1 - k] = c.limbs[k];
}

// Aligns the smaller operand to the larger one's exponent in a frame of n+2
// limbs (one limb for a carry, one below the mantissa as a guard), adds or
// subtracts exactly there, and truncates to n limbs. The aligned operand
// loses less than 2^(32n+32) of the larger's units, the final truncation
// less than one unit of the result's last place: together below
// eta * (|a| + |b|).
void add(Number& r, const Number& a, const Number& b) {
    if (b.isZero()) {
        r = a;
        return;
    }
    if (a.isZero()) {
        r = b;
        return;
    }
    const int n = a.limbs;
    const bool aLarger = compareMagnitudes(a, b) >= 0;
    const Number& big = aLarger ? a : b;
    const Number& small = aLarger ? b : a;
    std::int64_t d = big.exponent - small.exponent;
    if (d > 32 * static_cast<std::int64_t>(n + 3))
        d = 32 * static_cast<std::int64_t>(n + 3);
    std::uint32_t frame[MaxLimbs + 2] = {};
    std::uint32_t aligned[MaxLimbs + 2] = {};
    for (int k = 0; k < n; ++k)
        frame[k + 1] = big.mantissa[k];
    for (int k = 0; k <= n; ++k)
        aligned[k] = bits32(small.mantissa, n, 32 * static_cast<std::int64_t>(k) - 32 + d);
    if (big.negative == small.negative) {
        std::uint64_t carry = 0;
        for (int k = 0; k < n + 2; ++k) {
            const std::uint64_t s = static_cast<std::uint64_t>(frame[k]) + aligned[k] + carry;
            frame[k] = static_cast<std::uint32_t>(s);
            carry = s >> 32;
        }
    } else {
        std::int64_t borrow = 0;
        for (int k = 0; k < n + 2; ++k) {
            const std::int64_t s = static_cast<std::int64_t>(frame[k]) - aligned[k] - borrow;
            borrow = s < 0;
            frame[k] = static_cast<std::uint32_t>(s + (borrow << 32));
        }
    }
    fromBits(r, frame, n + 2, big.exponent + 32, big.negative, n);
}

void subtract(Number& r, const Number& a, const Number& b) {
    Number nb = b;
    negate(nb);
    add(r, a, nb);
}

// The full 2n-limb product, then one truncation: below one unit of the
// result's last place, that is below eta/2 * |a*b|.
void multiply(Number& r, const Number& a, const Number& b) {
    const int n = a.limbs;
    const bool negative = a.negative != b.negative;
    if (a.isZero() || b.isZero()) {
        setZero(r, n);
        return;
    }
    std::uint32_t product[2 * MaxLimbs] = {};
    for (int i = 0; i < n; ++i) {
        std::uint64_t carry = 0;
        const std::uint64_t ai = a.mantissa[i];
        for (int j = 0; j < n; ++j) {
            const std::uint64_t t = ai * b.mantissa[j] + product[i + j] + carry;
            product[i + j] = static_cast<std::uint32_t>(t);
            carry = t >> 32;
        }
        product[i + n] = static_cast<std::uint32_t>(carry);
    }
    fromBits(r, product, 2 * n, a.exponent + b.exponent, negative, n);
}

void multiplySmall(Number& r, const Number& a, std::uint32_t c) {
    const int n = a.limbs;
    std::uint32_t buf[MaxLimbs + 1] = {};
    std::uint64_t carry = 0;
    for (int k = 0; k < n; ++k) {
        const std::uint64_t t = static_cast<std::uint64_t>(a.mantissa[k]) * c + carry;
        buf[k] = static_cast<std::uint32_t>(t);
        carry = t >> 32;
    }
    buf[n] = static_cast<std::uint32_t>(carry);
    fromBits(r, buf, n + 1, a.exponent + 32, a.negative, n);
}

// The quotient of M*2^32 by c, truncated (less than 2^-32n of |a|/c's
// magnitude since c < 2^32), then truncated to n limbs: below eta * |a/c|.
void divideSmall(Number& r, const Number& a, std::uint32_t c) {
    const int n = a.limbs;
    std::uint32_t buf[MaxLimbs + 1] = {};
    std::uint64_t rest = 0;
    for (int k = n; k >= 0; --k) {
        const std::uint64_t current = (rest << 32) | (k > 0 ? a.mantissa[k - 1] : 0u);
        buf[k] = static_cast<std::uint32_t>(current / c);
        rest = current % c;
    }
    fromBits(r, buf, n + 1, a.exponent, a.negative, n);
}

// a/b = a * y with y ~ 1/b by Newton's iteration y' = y + y(1 - d y) on
// d = |b| scaled into [1/2, 1). With y = (1 + delta)/d, the computed
// t = d y (1 + th1), e = 1 - t + al with |th1| <= eta, |al| <= eta (1 + |t|),
// so e = -delta + be, |be| <= 3.02 eta; then y' = y + y e (1 + th2) + ga with
// |ga| <= eta (|y| + |y e|): y' = (1 - delta^2 + be (1 + delta) + ep)/d with
// |ep| <= 1.02 eta, that is delta' <= delta^2 + 4.1 eta. The start (a double
// reciprocal of d's first 64 bits) has delta <= 2^-51; each step doubles the
// good bits until delta^2 <= 2^-p = eta/4, leaving delta <= 4.4 eta; the
// final product adds eta: below 7 eta * |a/b| in all.
void divide(Number& r, const Number& a, const Number& b) {
    const int n = a.limbs;
    const int precision = 32 * n;
    Number d = b;
    d.negative = false;
    d.exponent = 0;
    Number y, one, t;
    fromDouble(y, 1.0 / approximate(d), n);
    fromInteger(one, 1, n);
    for (int good = 51;; good *= 2) {
        multiply(t, d, y);
        subtract(t, one, t);
        multiply(t, y, t);
        add(y, y, t);
        if (2 * good >= precision)
            break;
    }
    y.exponent -= b.exponent;
    y.negative = b.negative;
    multiply(r, a, y);
}

double approximate(const Number& a) {
    if (a.isZero())
        return 0.0;
    const int n = a.limbs;
    const double hi = static_cast<double>(a.mantissa[n - 1]) * 0x1p-32;
    const double lo = static_cast<double>(a.mantissa[n - 2]) * 0x1p-64;
    std::int64_t e = a.exponent;
    if (e > 2000)
        e = 2000;
    if (e < -2000)
        e = -2000;
    const double m = std::ldexp(hi + lo, static_cast<int>(e));
    return a.negative ? -m : m;
}

// Let M be v's mantissa as an integer of L = 32n bits and T the `below` bits
// of M under the double's last place (the rounding position), H = 2^(below-1)
// the midpoint. f lies within 2^errorBits units of M's last bit from v. The
// only rounding boundaries near v are midpoints between doubles (a double
// itself rounds to itself from both sides; next to a power of two the
// nearest other midpoint is a quarter of the last place away, far beyond the
// error), so the rounding is decided unless |T - H| <= 2^errorBits. With
// U = T >> errorBits and H' = 2^(below - errorBits - 1), that needs U to be
// H'-1, H' or H'+1: bit below-1 clear and all bits below-2..errorBits set, or
// bit below-1 set and bits below-2..errorBits+1 clear. Anything else is
// decided: round up iff bit below-1 is set.
bool roundIfDecided(const Number& v, int errorBits, double& out) {
    if (v.isZero())
        return false;
    if (v.exponent > 1024) {
        out = v.negative ? -HUGE_VAL : HUGE_VAL;
        return true;
    }
    const Place place = placeOf(v);
    if (place.below <= errorBits + 1)
        return false;
    const bool up = bitAt(v, place.below - 1);
    const std::int64_t lowest = up ? errorBits + 1 : errorBits;
    bool decided = false;
    for (std::int64_t i = place.below - 2; i >= lowest; --i)
        if (bitAt(v, i) == up) {
            decided = true;
            break;
        }
    if (!decided)
        return false;
    out = compose(bitsAbove(v, place.below) + (up ? 1 : 0), place.ulpExponent, v.negative);
    return true;
}

double roundExact(const Number& v) {
    if (v.isZero())
        return v.negative ? -0.0 : 0.0;
    if (v.exponent > 1024)
        return v.negative ? -HUGE_VAL : HUGE_VAL;
    const Place place = placeOf(v);
    std::uint64_t n = bitsAbove(v, place.below);
    if (bitAt(v, place.below - 1)) {
        bool sticky = false;
        const std::int64_t length = 32 * static_cast<std::int64_t>(v.limbs);
        for (std::int64_t i = place.below - 2 < length ? place.below - 2 : length - 1; i >= 0 && !sticky; --i)
            sticky = bitAt(v, i);
        if (sticky || (n & 1))
            ++n;
    }
    return compose(n, place.ulpExponent, v.negative);
}

} // namespace MathParser::CorrectlyRounded::Multiprecision
