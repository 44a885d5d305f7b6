#ifndef MATHPARSER_INTERNAL_CORRECTLYROUNDED_H
#define MATHPARSER_INTERNAL_CORRECTLYROUNDED_H

// The engine's own ln, sin, cos, tan and pow: correctly rounded to nearest
// (ties to even) for every double input, so that a formula compiled with them
// gives the same bits on every platform, CPU and lane width. Special cases
// (±0, ±inf, NaN, subnormals, pow's exact cases, overflow and underflow) are
// those C's functions define. None of them reads or changes the rounding
// mode or errno; all are thread-safe and allocate nothing.

namespace MathParser::CorrectlyRounded {

double log(double x) noexcept;
double sin(double x) noexcept;
double cos(double x) noexcept;
double tan(double x) noexcept;
double pow(double x, double y) noexcept;

// Whether the functions above are the C library's, standing in until the
// engine's own land (mathparser/correct/StandIn.cpp): machine code then takes
// ^ for the C library's pow, whose bits these give, and computes inline only
// the powers whose bits that pow's error bound proves (internal/InlinePowers.h).
bool standingIn() noexcept;

// The accurate path: the same contract, much slower. The functions above call
// it for the rare inputs whose rounding their fast path cannot decide; it is
// correct on its own for every input, which is how the tests use it.
namespace Accurate {
double log(double x) noexcept;
double sin(double x) noexcept;
double cos(double x) noexcept;
double tan(double x) noexcept;
double pow(double x, double y) noexcept;
} // namespace Accurate

} // namespace MathParser::CorrectlyRounded

#endif
