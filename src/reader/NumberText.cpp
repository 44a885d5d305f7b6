#include "reader/DecimalText.h"
#include "reader/ReaderInternal.h"

namespace MathParser::detail {

double readNumber(const char* text, std::size_t length) noexcept {
    // The scanner hands over only digits, a point and an exponent: always a number.
    double value = 0.0;
    readDecimal(text, text + length, value);
    return value;
}

} // namespace MathParser::detail
