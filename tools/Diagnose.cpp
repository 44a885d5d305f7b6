/*
 * Words a failed evaluation for the user, adding to the library's description of a zero base what
 * --zero-base does or would change.
 */
#include "Diagnose.h"

namespace Tool {

std::string describeFailure(const MathParser::FailingPart& part, const MathParser::Rules& rules) {
    std::string message = MathParser::describeFailingPart(part);
    if (part.failure == MathParser::FailingPart::Failure::ZeroBase)
        message += rules.zeroBase ? " (an exponent not above 0 fails with --zero-base too)"
                                  : " (--zero-base computes 0^y for y > 0)";
    return message;
}

} // namespace Tool
