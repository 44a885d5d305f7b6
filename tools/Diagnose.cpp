#include "Diagnose.h"
#include "Numbers.h"

namespace Tool {

std::string describeFailure(const MathParser::FailingPart& part, const MathParser::Rules& rules) {
    using Failure = MathParser::FailingPart::Failure;
    if (part.failure == Failure::None)
        return {};
    std::string message = part.failure == Failure::ZeroDivisor ? "division by zero in " : "zero base in ";
    message += part.text;
    for (std::size_t i = 0; i < part.numbers.size(); ++i)
        message += (i == 0 ? " with " : ", ") + part.numbers[i].first + "=" + formatNumber(part.numbers[i].second);
    if (part.failure == Failure::ZeroBase)
        message += rules.zeroBase ? " (an exponent not above 0 fails with --zero-base too)"
                                  : " (--zero-base computes 0^y for y > 0)";
    return message;
}

} // namespace Tool
