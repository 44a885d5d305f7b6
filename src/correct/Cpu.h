#ifndef MATHPARSER_CORRECT_CPU_H
#define MATHPARSER_CORRECT_CPU_H

// What this processor offers, for the code that chooses at run time: the
// correctly rounded functions (FmaDispatch.h) and the translator.

namespace MathParser::detail::x86 {

// Whether this processor has FMA3 (false on every other architecture).
bool hasFma() noexcept;

} // namespace MathParser::detail::x86

#endif
