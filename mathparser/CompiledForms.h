#ifndef MATHPARSER_COMPILEDFORMS_H
#define MATHPARSER_COMPILEDFORMS_H

// How the compiled program's binary operations are laid out, shared by the
// interpreter and the machine-code translator; not installed.

#include <mathparser/CompiledFormula.h>

namespace MathParser::detail {

// Binary operations are laid out by operator, eight forms each, in the order
// of CompiledFormula::Op.
// ORDER COMPILED OPERATIONS
enum class Form { AccVar, AccConst, VarAcc, ConstAcc, PopAcc, VarVar, VarConst, ConstVar };
enum class Arith { Add, Sub, Mul, Div, Pow };
constexpr int FormCount = 8;
constexpr int FirstBinary = static_cast<int>(CompiledFormula::Op::AddAccVar);
constexpr int LastBinary = static_cast<int>(CompiledFormula::Op::PowConstVar);

inline bool isBinary(CompiledFormula::Op op) {
    return static_cast<int>(op) >= FirstBinary && static_cast<int>(op) <= LastBinary;
}
inline Arith arithOf(CompiledFormula::Op op) {
    return static_cast<Arith>((static_cast<int>(op) - FirstBinary) / FormCount);
}
inline Form formOf(CompiledFormula::Op op) {
    return static_cast<Form>((static_cast<int>(op) - FirstBinary) % FormCount);
}
inline CompiledFormula::Op binaryOp(Arith a, Form f) {
    return static_cast<CompiledFormula::Op>(FirstBinary + static_cast<int>(a) * FormCount + static_cast<int>(f));
}

} // namespace MathParser::detail

#endif
