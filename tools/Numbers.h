#ifndef MATHPARSER_TOOLS_NUMBERS_H
#define MATHPARSER_TOOLS_NUMBERS_H

#include <optional>
#include <string>
#include <string_view>

namespace Tool {

// The shortest decimal text that reads back as the same double; "nan" for
// every NaN, "inf", "-inf", "-0".
std::string formatNumber(double value);

// A number: optional blanks, an optional sign, then decimal digits with an
// optional point and exponent, or inf, infinity or nan in any case, then
// optional blanks; whatever the process locale. Nothing for anything else
// (hexadecimal, a decimal comma, a zero byte, an empty text).
std::optional<double> parseNumber(std::string_view text);

} // namespace Tool

#endif
