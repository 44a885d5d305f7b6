#ifndef MATHPARSER_TRANSLATE_X86_64_X86TRANSLATORS_H
#define MATHPARSER_TRANSLATE_X86_64_X86TRANSLATORS_H

// The x86-64 instruction sets of the translation: scalar SSE2 for single
// rows, packed SSE2, AVX and AVX-512 for batches.

#include "compile/Program.h"

#include <cstdint>
#include <vector>

namespace MathParser::detail::x86 {

// The program as a function of one row (the FastFunction form); fma says
// whether the code may use FMA3 (for powers computed inline), avx whether
// AVX's three-operand arithmetic.
std::vector<std::uint8_t> translateScalar(const Program& program, bool fma, bool avx);
// The program over groups of lanes rows (the MachineCode::BatchFunction form):
// 2 in packed SSE2, 4 in AVX, 8 in AVX-512; fma as above.
std::vector<std::uint8_t> translatePacked(const Program& program, int lanes, bool fma);
} // namespace MathParser::detail::x86

#endif
