#ifndef MATHPARSER_CORRECT_MULTIPRECISION_H
#define MATHPARSER_CORRECT_MULTIPRECISION_H

// A small binary floating-point number of 64 to 32*MaxLimbs bits, for the
// accurate path of the correctly rounded functions. Portable integer
// arithmetic only (32-bit limbs, 64-bit products); no allocation.
//
// A Number of n limbs holds sign * M / 2^(32n) * 2^exponent, M an integer of
// 32n bits whose top bit is set unless the number is zero: its magnitude is
// in [2^(exponent-1), 2^exponent). The exponent is 64-bit, so no result of
// the functions below overflows or underflows.
//
// Error bounds. Let p = 32n and eta = 2^(2-p). Every operation truncates
// (rounds toward zero) and so errs by less than:
//   multiply, multiplySmall, divideSmall, fromConstant: eta * |exact result|
//   add, subtract: eta * (|a| + |b|) (absolute: cancellation is the caller's)
//   divide: 7 eta * |exact result| (see its analysis)
// fromDouble, fromInteger, negate and scale are exact. (The functions marked
// MATHPARSER_API are exported from a shared build for the tests.)

#include <mathparser/Export.h>

#include <cstdint>

namespace MathParser::CorrectlyRounded::Multiprecision {

inline constexpr int MaxLimbs = 36;

// A constant computed at build time (scripts/tables/accurate.py): its sign,
// exponent and first MaxLimbs limbs, the most significant first.
struct Constant {
    bool negative;
    std::int32_t exponent;
    std::uint32_t limbs[MaxLimbs];
};

struct Number {
    int limbs = 0;          // the precision: 32 * limbs bits
    bool negative = false;
    std::int64_t exponent = 0;
    std::uint32_t mantissa[MaxLimbs] = {}; // little-endian

    bool isZero() const { return mantissa[limbs - 1] == 0; }
};

// The number sign * buf / 2^(32 len) * 2^top (buf little-endian, len limbs),
// truncated to `limbs` limbs.
MATHPARSER_API void fromBits(Number& r, const std::uint32_t* buf, int len, std::int64_t top, bool negative, int limbs);
void fromDouble(Number& r, double x, int limbs);       // x finite; limbs >= 2
MATHPARSER_API void fromInteger(Number& r, std::int64_t v, int limbs); // limbs >= 2
void fromConstant(Number& r, const Constant& c, int limbs);

void add(Number& r, const Number& a, const Number& b);
void subtract(Number& r, const Number& a, const Number& b);
void multiply(Number& r, const Number& a, const Number& b);
void multiplySmall(Number& r, const Number& a, std::uint32_t c);
void divideSmall(Number& r, const Number& a, std::uint32_t c); // c > 0
void divide(Number& r, const Number& a, const Number& b);      // b != 0
inline void scale(Number& r, std::int64_t k) { r.exponent += k; } // r * 2^k
inline void negate(Number& r) { r.negative = !r.negative; }

// A double near a (relative error below 2^-52 within the double's range), for estimates.
double approximate(const Number& a);

// The double nearest to f, when f is known to lie within 2^errorBits units of
// v's last bit from v and every value of that interval rounds (to nearest,
// subnormals, overflow to infinity included) to the same double: then
// `out` is that double and the result true. False when the interval holds a
// rounding boundary (or v is zero), so that v decides nothing.
MATHPARSER_API bool roundIfDecided(const Number& v, int errorBits, double& out);
// v rounded to the nearest double, ties to even (v taken as exact).
MATHPARSER_API double roundExact(const Number& v);

} // namespace MathParser::CorrectlyRounded::Multiprecision

#endif
