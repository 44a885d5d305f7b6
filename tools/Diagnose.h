#ifndef MATHPARSER_TOOLS_DIAGNOSE_H
#define MATHPARSER_TOOLS_DIAGNOSE_H

#include <mathparser/Reader.h>

#include <functional>
#include <string>

namespace Tool {

// Says why a formula failed for these numbers: "division by zero in 1/(X-1)
// with X=1", "zero base in 0^2". Walks the tree again, computing as the engine
// does, to the first operator whose own zero test fires. Empty when the text is
// no formula, the tree is too deep to walk here, or nothing fails.
std::string explainFailure(const std::string& text, const std::function<double(const std::string&)>& number);

// Says what is wrong where a text stops being a formula, from the parse that
// decided it: the unexpected token by name, an unclosed '(', a missing operand,
// two operands side by side, an unknown character, and hints for the usual
// slips (lower-case names, **, a decimal comma, log, pi and e, other functions).
std::string explainSyntaxError(const std::string& text, const MathParser::SyntaxError& error);

} // namespace Tool

#endif
