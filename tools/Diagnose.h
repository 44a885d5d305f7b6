#ifndef MATHPARSER_TOOLS_DIAGNOSE_H
#define MATHPARSER_TOOLS_DIAGNOSE_H

#include <mathparser/Diagnostics.h>

#include <string>

namespace Tool {

// The longest subexpression a message shows, in bytes.
constexpr std::size_t FailingTextLimit = 200;

// Says why a formula computed by rules failed: "division by zero in 1/(X-1)
// with X=1", "zero base in 0^2" and what --zero-base would change. Empty when
// nothing failed.
std::string describeFailure(const MathParser::FailingPart& part, const MathParser::Rules& rules);

} // namespace Tool

#endif
