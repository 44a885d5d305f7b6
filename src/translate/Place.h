#ifndef MATHPARSER_TRANSLATE_PLACE_H
#define MATHPARSER_TRANSLATE_PLACE_H

#include <cstdint>

namespace MathParser::detail {

// Where a value is: a register, one of the numbers (by its byte offset, in the
// row for single evaluations, among the column pointers for batches), a pushed
// value in the frame (disp as the instruction set chooses) or a constant.
struct Place {
    enum Kind { Register, Number, Stacked, Constant } kind;
    int reg = 0;           // Register
    std::int32_t disp = 0; // Number, Stacked
    double constant = 0.0; // Constant
};

inline Place inRegister(int r) { return {Place::Register, r, 0, 0.0}; }

} // namespace MathParser::detail

#endif
