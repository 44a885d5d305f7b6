#include "mathparser/internal/ReaderInternal.h"

#include <charconv>
#include <limits>
#include <system_error>

namespace MathParser::detail {

namespace {

bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// For a text out of the double range, tells overflow from underflow: a value of
// at least 1 can only overflow, a smaller one only underflow.
bool atLeastOne(const char* p, const char* end) noexcept {
    long long magnitude = 0; // decimal exponent of the first significant digit
    bool found = false;
    for (; p != end && isDigit(*p); ++p) {
        if (found)
            ++magnitude;
        else if (*p != '0')
            found = true;
    }
    if (p != end && *p == '.') {
        ++p;
        for (long long place = -1; p != end && isDigit(*p); ++p, --place) {
            if (!found && *p != '0') {
                found = true;
                magnitude = place;
            }
        }
    }
    if (!found)
        return false;
    long long exponent = 0;
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        const bool negative = p != end && *p == '-';
        if (p != end && (*p == '-' || *p == '+'))
            ++p;
        // Saturates long before overflow; beyond a billion the answer is the same.
        for (; p != end && isDigit(*p); ++p)
            if (exponent < 1000000000)
                exponent = exponent * 10 + (*p - '0');
        if (negative)
            exponent = -exponent;
    }
    return magnitude + exponent >= 0;
}

} // namespace

double readNumber(const char* text, std::size_t length) noexcept {
    const char* const end = text + length;
    double value = 0.0;
    const auto result = std::from_chars(text, end, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range)
        return atLeastOne(text, end) ? std::numeric_limits<double>::infinity() : 0.0;
    return value;
}

} // namespace MathParser::detail
