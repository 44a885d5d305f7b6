#ifndef MATHPARSER_TESTS_MPFRREFERENCE_H
#define MATHPARSER_TESTS_MPFRREFERENCE_H

// The correctly rounded reference: MPFR computes each function at the double's
// precision and exponent range, rounding to nearest, subnormals included.

#include <mpfr.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace MpfrReference {

namespace detail {
// One double-sized MPFR context per thread: 53 bits, the double's exponents.
struct Scope {
    mpfr_t x, y, r;
    mpfr_exp_t oldMin, oldMax;
    Scope() : oldMin(mpfr_get_emin()), oldMax(mpfr_get_emax()) {
        mpfr_set_emin(-1073);
        mpfr_set_emax(1024);
        mpfr_inits2(53, x, y, r, static_cast<mpfr_ptr>(nullptr));
    }
    ~Scope() {
        mpfr_clears(x, y, r, static_cast<mpfr_ptr>(nullptr));
        mpfr_set_emin(oldMin);
        mpfr_set_emax(oldMax);
    }
    double finish(int inexact) {
        inexact = mpfr_subnormalize(r, inexact, MPFR_RNDN);
        (void)inexact;
        return mpfr_get_d(r, MPFR_RNDN);
    }
};

template <class F> double unary(F f, double a) {
    Scope s;
    mpfr_set_d(s.x, a, MPFR_RNDN);
    return s.finish(f(s.r, s.x, MPFR_RNDN));
}
} // namespace detail

inline double log(double x) { return detail::unary(mpfr_log, x); }
inline double sin(double x) { return detail::unary(mpfr_sin, x); }
inline double cos(double x) { return detail::unary(mpfr_cos, x); }
inline double tan(double x) { return detail::unary(mpfr_tan, x); }
inline double pow(double x, double y) {
    detail::Scope s;
    mpfr_set_d(s.x, x, MPFR_RNDN);
    mpfr_set_d(s.y, y, MPFR_RNDN);
    return s.finish(mpfr_pow(s.r, s.x, s.y, MPFR_RNDN));
}

// The distance in units in the last place between two doubles of one sign
// (0 for the same bits); a large number when one is NaN and the other not.
inline std::uint64_t ulpsApart(double a, double b) {
    if (a != a || b != b)
        return (a != a && b != b) ? 0 : UINT64_MAX;
    std::int64_t i, j;
    std::memcpy(&i, &a, sizeof i);
    std::memcpy(&j, &b, sizeof j);
    if (i < 0) i = INT64_MIN - i;
    if (j < 0) j = INT64_MIN - j;
    return i > j ? static_cast<std::uint64_t>(i) - static_cast<std::uint64_t>(j)
                 : static_cast<std::uint64_t>(j) - static_cast<std::uint64_t>(i);
}

// The double whose bits these are, and a double's exact text ("%a"), for
// sweeps and failure messages.
inline double fromBits(std::uint64_t bits) {
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}
inline std::string hex(double x) {
    char text[40];
    std::snprintf(text, sizeof text, "%a", x);
    return text;
}

} // namespace MpfrReference

#endif
