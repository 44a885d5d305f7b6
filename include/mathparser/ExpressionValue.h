#ifndef MATHPARSER_EXPRESSIONVALUE_H
#define MATHPARSER_EXPRESSIONVALUE_H

#include <cstdint>

namespace MathParser {

// Whether a computed number is valid. Every test of a code is a test against
// zero, and combined codes take the lower one, so the error ranks lowest.
enum ExpressionResult : std::int32_t {
    ExpressionError = 0,
    ExpressionOk = 1
};

// A number with its result code; copied and assigned as a whole, never modified.
class ExpressionValue {
public:
    // A valid zero (0.0 with ExpressionOk), not a failure.
    constexpr ExpressionValue() noexcept : mVal(0.0), mRes(ExpressionOk) {}
    constexpr explicit ExpressionValue(double val) noexcept : mVal(val), mRes(ExpressionOk) {}
    constexpr ExpressionValue(double val, ExpressionResult res) noexcept : mVal(val), mRes(res) {}

    constexpr double val() const noexcept { return mVal; }
    constexpr ExpressionResult res() const noexcept { return mRes; }

private:
    double mVal;
    ExpressionResult mRes;
};

// Whether a build computes the functions the rule below chooses with the
// engine's correctly rounded ones by default: in Windows builds, whose C
// library's are plainly wrong on some inputs; elsewhere with the platform's C
// library.
#if defined(_WIN32)
inline constexpr bool CorrectlyRoundedByDefault = true;
#else
inline constexpr bool CorrectlyRoundedByDefault = false;
#endif

// The rules a formula is computed by, chosen when it is compiled (or walked);
// the default is the library's own contract, with the build's functions,
// which the facade always keeps.
struct Rules {
    // Zero bases by choice: where true, a zero base (0.0 or -0.0) raised to an
    // exponent greater than zero gives std::pow's value (0.0, or -0.0 for
    // (-0)^3) instead of failing. A zero base with an exponent <= 0 or NaN
    // still fails, and so does a zero divisor.
    bool zeroBase = false;
    // Where true, the operators the catalogue marks rounded
    // (OperatorInfo::rounded; roundedOperatorList() and `mathparser
    // --version` name them) compute with the engine's own functions,
    // correctly rounded to nearest for every input, so that every operator
    // and function is correctly rounded and a formula gives the same bits on
    // every platform, CPU and lane width. Where false, they are the C
    // library's, whose results may differ between machines (by one unit in
    // the last place, mostly). Special cases are C's either way.
    bool correctlyRounded = CorrectlyRoundedByDefault;
};

} // namespace MathParser

#endif
