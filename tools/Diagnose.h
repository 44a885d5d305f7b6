#ifndef MATHPARSER_TOOLS_DIAGNOSE_H
#define MATHPARSER_TOOLS_DIAGNOSE_H

#include <functional>
#include <string>

namespace Tool {

// Says why a formula failed for these numbers: "division by zero in 1/(X-1)
// with X=1", "zero base in 0^2". Walks the tree again, computing as the engine
// does, to the first operator whose own zero test fires. Empty when the text is
// no formula, the tree is too deep to walk here, or nothing fails.
std::string explainFailure(const std::string& text, const std::function<double(const std::string&)>& number);

} // namespace Tool

#endif
