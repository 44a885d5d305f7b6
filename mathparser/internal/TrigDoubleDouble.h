#ifndef MATHPARSER_INTERNAL_TRIGDOUBLEDOUBLE_H
#define MATHPARSER_INTERNAL_TRIGDOUBLEDOUBLE_H

// Double-double arithmetic for the circular functions: a value is hi + lo
// with |lo| <= ulp(hi)/2. Every helper is exact (error-free transformations)
// under round-to-nearest, with or without a fused multiply-add, so that the
// results are the same bits on every target.

#include <cmath>

namespace MathParser::CorrectlyRounded::TrigDD {

struct DD {
    double hi, lo;
};

// a + b exactly, given a == 0 or exponent(a) >= exponent(b) (|a| >= |b| suffices).
inline DD fastTwoSum(double a, double b) {
    const double s = a + b;
    const double z = s - a;
    return {s, b - z};
}

// a + b exactly, for any a and b (Knuth).
inline DD twoSum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    const double aa = s - bb;
    return {s, (a - aa) + (b - bb)};
}

// The head of a's Veltkamp split: a rounded to 26 bits, a - head exact
// (|a| < 2^995).
inline double head26(double a) {
    const double c = 134217729.0 * a; // (2^27 + 1) a
    return c - (c - a);
}

// a * b exactly, for |a|, |b| < 2^995 and a product far from underflow. The
// error term is unique, so the fused multiply-add where the target has one in
// hardware and Dekker's product elsewhere give the same bits.
inline DD twoProd(double a, double b) {
    const double p = a * b;
#if defined(__FMA__) || defined(__aarch64__)
    return {p, std::fma(a, b, -p)};
#else
    // Veltkamp's split into 26-bit heads and the rests, then Dekker's product.
    const double ah = head26(a), al = a - ah;
    const double bh = head26(b), bl = b - bh;
    return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
#endif
}

} // namespace MathParser::CorrectlyRounded::TrigDD

#endif
