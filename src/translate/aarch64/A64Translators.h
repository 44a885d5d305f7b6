#ifndef MATHPARSER_TRANSLATE_AARCH64_A64TRANSLATORS_H
#define MATHPARSER_TRANSLATE_AARCH64_A64TRANSLATORS_H

// The AArch64 instruction sets of the translation, under the AAPCS64: scalar
// doubles in the d registers for single rows, NEON two-double vectors for
// batches of two or four rows.

#include "compile/Program.h"

#include <cstdint>
#include <vector>

namespace MathParser::detail::a64 {

// The program as a function of one row (the FastFunction form); empty when it
// is beyond what the code can reach.
std::vector<std::uint8_t> translateScalar(const Program& program);
// The program over groups of lanes rows, 2 or 4 (the MachineCode::BatchFunction
// form).
std::vector<std::uint8_t> translatePacked(const Program& program, int lanes);
// A function of no arguments returning value (an int), for telling what the
// system makes of code rewritten in place.
std::vector<std::uint8_t> returning(std::uint16_t value);

} // namespace MathParser::detail::a64

#endif
