#ifndef MATHPARSER_TOOLS_NUMBERS_H
#define MATHPARSER_TOOLS_NUMBERS_H

#include <optional>
#include <string>
#include <string_view>

namespace Tool {

// The shortest decimal text that reads back as the same double; "nan" for
// every NaN, "inf", "-inf", "-0".
std::string formatNumber(double value);

// The text read whole as strtod reads it in the C locale, whatever the process
// locale; nothing when any of it is left over or it is empty.
std::optional<double> parseNumber(std::string_view text);

} // namespace Tool

#endif
