#ifndef MATHPARSER_CORRECT_TRIGFAST_H
#define MATHPARSER_CORRECT_TRIGFAST_H

// The fast paths of the correctly rounded sin, cos and tan (correct/Trig.cpp),
// apart so that the tests can check each piece on its own (exported for them).

#include <mathparser/Export.h>

#include <optional>

namespace MathParser::CorrectlyRounded {

// A double-double approximation hi + lo of f(x) with |f(x) - (hi + lo)| <= bound
// (proven in Trig.cpp), |lo| <= ulp(hi)/2. Special inputs (±0, tiny, ±inf, NaN)
// have none: their results are decided without one.
struct TrigApproximation {
    double hi, lo, bound;
};
MATHPARSER_API std::optional<TrigApproximation> approximateSin(double x) noexcept;
MATHPARSER_API std::optional<TrigApproximation> approximateCos(double x) noexcept;
MATHPARSER_API std::optional<TrigApproximation> approximateTan(double x) noexcept;

// The correctly rounded f(x) when the fast path's bound decides its rounding,
// nothing otherwise (then the accurate path decides); beside Fast::log and
// Fast::pow (LogPow.h).
namespace Fast {
MATHPARSER_API std::optional<double> sin(double x) noexcept;
MATHPARSER_API std::optional<double> cos(double x) noexcept;
MATHPARSER_API std::optional<double> tan(double x) noexcept;
} // namespace Fast

} // namespace MathParser::CorrectlyRounded

#endif
