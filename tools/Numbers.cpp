#include "Numbers.h"

#include <charconv>
#include <cctype>
#include <cmath>
#include <limits>
#include <string>
#include <cstdlib>
#include <locale.h>

namespace Tool {

std::string formatNumber(double value) {
    if (std::isnan(value))
        return "nan";
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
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
    // One sign at most: from_chars would take a second '-' itself.
    if (text.empty() || text.front() == '+' || text.front() == '-')
        return std::nullopt;
    double value = 0.0;
    if (std::isalpha(static_cast<unsigned char>(text.front()))) {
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
        // Decimal only: from_chars takes neither a sign nor hexadecimal here,
        // and a zero byte ends nothing, it is refused with the rest.
        const char* const last = text.data() + text.size();
        const auto [end, error] = std::from_chars(text.data(), last, value, std::chars_format::general);
        if (end != last || (error != std::errc() && error != std::errc::result_out_of_range))
            return std::nullopt;
        if (error == std::errc::result_out_of_range) {
            // Beyond the range of doubles: infinity or zero, as strtod gives.
            static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
            value = strtod_l(std::string(text).c_str(), nullptr, cLocale);
        }
    }
    return negative ? -value : value;
}

} // namespace Tool
