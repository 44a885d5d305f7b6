#ifndef MATHPARSER_CORRECT_CORRECTLYROUNDED_H
#define MATHPARSER_CORRECT_CORRECTLYROUNDED_H

// The engine's own ln, sin, cos, tan and pow: correctly rounded to nearest
// (ties to even) for every double input, so that a formula compiled with them
// gives the same bits on every platform, CPU and lane width. Special cases
// (±0, ±inf, NaN, subnormals, pow's exact cases, overflow and underflow) are
// those C's functions define. None of them reads or changes the rounding
// mode or errno; all are thread-safe and allocate nothing. Exported for the
// tests, which a shared build links against the library too.

#include <mathparser/Export.h>

#include <mathparser/Export.h>

namespace MathParser::CorrectlyRounded {

MATHPARSER_API double log(double x) noexcept;
MATHPARSER_API double sin(double x) noexcept;
MATHPARSER_API double cos(double x) noexcept;
MATHPARSER_API double tan(double x) noexcept;
MATHPARSER_API double pow(double x, double y) noexcept;

// The accurate path: the same contract, much slower. The functions above call
// it for the rare inputs whose rounding their fast path cannot decide; it is
// correct on its own for every input, which is how the tests use it.
// (Exported from a shared build for the tests.)
namespace Accurate {
MATHPARSER_API double log(double x) noexcept;
MATHPARSER_API double sin(double x) noexcept;
MATHPARSER_API double cos(double x) noexcept;
MATHPARSER_API double tan(double x) noexcept;
MATHPARSER_API double pow(double x, double y) noexcept;
} // namespace Accurate

} // namespace MathParser::CorrectlyRounded

#endif
