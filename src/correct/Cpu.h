#ifndef MATHPARSER_CORRECT_CPU_H
#define MATHPARSER_CORRECT_CPU_H

// What this processor offers, for the code that chooses at run time: the
// correctly rounded functions (FmaDispatch.h) and the translator.

namespace MathParser::detail::x86 {

// Whether this processor (and, for AVX-512, its OS) runs FMA3, AVX2, and
// AVX-512 F and DQ; false on every other architecture. Each is asked once.
bool hasFma() noexcept;
bool hasAvx2() noexcept;
bool hasAvx512() noexcept;

} // namespace MathParser::detail::x86

#endif
