#ifndef MATHPARSER_CORRECT_LOGPOW_H
#define MATHPARSER_CORRECT_LOGPOW_H

// The fast paths of the correctly rounded log and pow, apart from their
// accurate fallback, for the tests that check them on their own.

#include <optional>

namespace MathParser::CorrectlyRounded::Fast {

// The correctly rounded log(x), or nothing where the fast path's error bound
// cannot decide the rounding (the accurate path then does).
std::optional<double> log(double x) noexcept;

// The same for pow(x, y); special cases are always decided.
std::optional<double> pow(double x, double y) noexcept;

// The same, forming exact products by Dekker's method, as CPUs without a fused
// multiply-add do, whatever this one has: the results are the same bits.
std::optional<double> logDekker(double x) noexcept;
std::optional<double> powDekker(double x, double y) noexcept;

} // namespace MathParser::CorrectlyRounded::Fast

#endif
