#include "Numbers.h"

#include <mathparser/Printer.h>

#include "reader/DecimalText.h"

#include <cctype>
#include <cmath>
#include <limits>
#include <string>

namespace Tool {

std::string formatNumber(double value) {
    return MathParser::numberText(value);
}

std::optional<double> parseNumber(std::string_view text) {
    // Blanks before and after count for nothing, alike.
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // One sign at most: the decimal reader would take a second '-' itself.
    if (text.empty() || text.front() == '+' || text.front() == '-')
        return std::nullopt;
    double value = 0.0;
    const char lead = text.front();
    if ((lead >= 'a' && lead <= 'z') || (lead >= 'A' && lead <= 'Z')) {
        std::string lower;
        for (const char c : text)
            lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == "inf" || lower == "infinity")
            value = HUGE_VAL;
        else if (lower == "nan")
            value = std::numeric_limits<double>::quiet_NaN();
        else
            return std::nullopt;
    } else {
        // Decimal only: the sign is taken above, hexadecimal is no number, and
        // a zero byte ends nothing, it is refused with the rest. Beyond the
        // range of doubles: infinity or zero, as strtod gives.
        const char* const last = text.data() + text.size();
        if (MathParser::detail::readDecimal(text.data(), last, value) != last)
            return std::nullopt;
    }
    return negative ? -value : value;
}

} // namespace Tool
