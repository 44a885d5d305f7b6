#ifndef MATHPARSER_CORRECT_DOUBLEDOUBLE_H
#define MATHPARSER_CORRECT_DOUBLEDOUBLE_H

// Error-free transformations of doubles, the building blocks of the
// correctly rounded functions' fast paths. Each gives the rounded result and
// its exact error, so that hi + lo is the exact sum or product; they assume
// round to nearest and no overflow (and, for products, no underflow of the
// error term), which their callers make sure of.

#include <cmath>
#include <cstdint>
#include <cstring>

// Forces inlining, so that a caller compiled for a wider instruction set
// (a fused multiply-add) compiles these for it too.
#if defined(__GNUC__)
#define MATHPARSER_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define MATHPARSER_ALWAYS_INLINE inline
#endif

namespace MathParser::CorrectlyRounded::DoubleDouble {

struct Pair {
    double hi, lo;
};

MATHPARSER_ALWAYS_INLINE std::uint64_t bitsOf(double x) noexcept {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

MATHPARSER_ALWAYS_INLINE double fromBits(std::uint64_t b) noexcept {
    double x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

// a + b exactly, given |a| >= |b| or a = 0 (Dekker).
MATHPARSER_ALWAYS_INLINE Pair fastTwoSum(double a, double b) noexcept {
    const double s = a + b;
    return {s, b - (s - a)};
}

// a + b exactly, whatever their sizes (Knuth).
MATHPARSER_ALWAYS_INLINE Pair twoSum(double a, double b) noexcept {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// The head of a's Veltkamp split: a rounded to 26 bits, a - head exact
// (|a| below 2^995).
MATHPARSER_ALWAYS_INLINE double head26(double a) noexcept {
    constexpr double Splitter = 134217729.0; // 2^27 + 1
    const double c = Splitter * a;
    return c - (c - a);
}

// Whether the compiler's target has a fused multiply-add in hardware.
#if defined(__FMA__) || defined(__aarch64__) || defined(__ARM_FEATURE_FMA)
constexpr bool HardwareFma = true;
#else
constexpr bool HardwareFma = false;
#endif

// a * b exactly. The error term of a product is one number, so the fused
// multiply-add (Fused, where the hardware has one) and Dekker's product give
// the same bits; a software fma (MinGW, x86-64 without FMA) would be slow.
template <bool Fused = HardwareFma>
MATHPARSER_ALWAYS_INLINE Pair twoProduct(double a, double b) noexcept {
    const double p = a * b;
    if constexpr (Fused) {
        return {p, std::fma(a, b, -p)};
    } else {
        // Veltkamp's split: each half has at most 26 bits, so the partial
        // products are exact (|a|, |b| below 2^995).
        const double ah = head26(a), al = a - ah;
        const double bh = head26(b), bl = b - bh;
        return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
    }
}

} // namespace MathParser::CorrectlyRounded::DoubleDouble

#endif
