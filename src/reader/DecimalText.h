#ifndef MATHPARSER_READER_DECIMALTEXT_H
#define MATHPARSER_READER_DECIMALTEXT_H

// Decimal texts to doubles by one rule on every target: correctly rounded,
// whatever the locale, without allocating. fast_float (header-only, the
// algorithm behind libstdc++'s own from_chars) reads them, since libc++ has no
// std::from_chars for double; used everywhere, every standard library gives
// the same numbers.

#include <fast_float/fast_float.h>

#include <system_error>

namespace MathParser::detail {

// Reads the decimal number that starts at first (digits with an optional point
// and an optional exponent; also a leading '-', "inf", "infinity" and "nan",
// which callers that take neither check for themselves) into value, rounded to
// nearest. Beyond the double range the value is infinity or zero, without an
// error. Returns the end of the number, or null when none starts at first
// (value then unchanged).
inline const char* readDecimal(const char* first, const char* last, double& value) noexcept {
    const fast_float::from_chars_result result =
        fast_float::from_chars(first, last, value, fast_float::chars_format::general);
    // Newer versions report out-of-range texts; their value is the same infinity or zero.
    if (result.ec != std::errc() && result.ec != std::errc::result_out_of_range)
        return nullptr;
    return result.ptr;
}

} // namespace MathParser::detail

#endif
