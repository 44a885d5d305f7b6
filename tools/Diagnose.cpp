#include "Diagnose.h"
#include "Numbers.h"

namespace Tool {

std::string describeFailure(const MathParser::FailingPart& part) {
    using Failure = MathParser::FailingPart::Failure;
    if (part.failure == Failure::None)
        return {};
    std::string message = part.failure == Failure::ZeroDivisor ? "division by zero in " : "zero base in ";
    message += part.text;
    for (std::size_t i = 0; i < part.numbers.size(); ++i)
        message += (i == 0 ? " with " : ", ") + part.numbers[i].first + "=" + formatNumber(part.numbers[i].second);
    return message;
}

} // namespace Tool
