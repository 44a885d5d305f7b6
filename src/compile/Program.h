#ifndef MATHPARSER_COMPILE_PROGRAM_H
#define MATHPARSER_COMPILE_PROGRAM_H

// The compiled program: a flat list of instructions over an accumulator (the
// value computed last), a stack, and remembered values (a part of the formula
// that occurs more than once is computed once, remembered, and recalled where
// it occurs again), generated from the operator table.

#include "compile/Operators.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace MathParser::detail {

// Where a binary instruction's operand comes from: the accumulator, the value
// pushed last, a number (by its first or second index), or the constant.
enum class Source : unsigned char { Acc, Pop, Var, Var2, Const };

// The forms of a binary instruction: X(Form, Left, Right), the result in Acc.
// Each operand that is a leaf is taken in place, so that most operators cost
// one instruction.
#define MATHPARSER_OPERAND_FORMS(X, ...) \
    X(__VA_ARGS__, AccVar, Acc, Var)     \
    X(__VA_ARGS__, AccConst, Acc, Const) \
    X(__VA_ARGS__, VarAcc, Var, Acc)     \
    X(__VA_ARGS__, ConstAcc, Const, Acc) \
    X(__VA_ARGS__, PopAcc, Pop, Acc)     \
    X(__VA_ARGS__, VarVar, Var, Var2)    \
    X(__VA_ARGS__, VarConst, Var, Const) \
    X(__VA_ARGS__, ConstVar, Const, Var)

enum class Form : unsigned char {
#define MATHPARSER_NAME(Unused, F, L, R) F,
    MATHPARSER_OPERAND_FORMS(MATHPARSER_NAME, )
#undef MATHPARSER_NAME
};
#define MATHPARSER_COUNT(...) +1
constexpr int FormCount = 0 MATHPARSER_OPERAND_FORMS(MATHPARSER_COUNT, );
#undef MATHPARSER_COUNT

struct FormOperands {
    Source left, right;
};
inline constexpr FormOperands FormTable[] = {
#define MATHPARSER_ROW(Unused, F, L, R) {Source::L, Source::R},
    MATHPARSER_OPERAND_FORMS(MATHPARSER_ROW, )
#undef MATHPARSER_ROW
};
constexpr Source leftOf(Form f) noexcept { return FormTable[static_cast<int>(f)].left; }
constexpr Source rightOf(Form f) noexcept { return FormTable[static_cast<int>(f)].right; }
constexpr bool reads(Source s) noexcept { return s == Source::Var || s == Source::Var2; }

// An instruction's code: the loads, remembering the accumulator as value
// index (Remember) and loading it again (Recall), the push, each binary
// operator in each form (SumAccVar, ...), each one-operand operator, and the end.
enum class Op : std::uint8_t {
    LoadVar,
    LoadConst,
    Recall,
    Remember,
    Push,
#define MATHPARSER_FORM_NAME(Name, F, L, R) Name##F,
#define MATHPARSER_BINARY_NAMES(Name, ...) MATHPARSER_OPERAND_FORMS(MATHPARSER_FORM_NAME, Name)
#define MATHPARSER_UNARY_NAME(Name, ...) Name,
    MATHPARSER_BINARY_OPERATORS(MATHPARSER_BINARY_NAMES) MATHPARSER_UNARY_OPERATORS(MATHPARSER_UNARY_NAME)
#undef MATHPARSER_FORM_NAME
#undef MATHPARSER_BINARY_NAMES
#undef MATHPARSER_UNARY_NAME
    End,
    FirstOperator = Push + 1
};
static_assert(static_cast<int>(Op::End) == static_cast<int>(Op::FirstOperator) + BinaryCount * FormCount + UnaryCount);
constexpr Op binaryOp(Operation o, Form f) noexcept {
    return static_cast<Op>(static_cast<int>(Op::FirstOperator) + static_cast<int>(o) * FormCount + static_cast<int>(f));
}
constexpr Op unaryOp(Operation o) noexcept {
    return static_cast<Op>(static_cast<int>(Op::FirstOperator) + BinaryCount * FormCount +
                           (static_cast<int>(o) - BinaryCount));
}
constexpr bool isBinary(Op op) noexcept {
    return op >= Op::FirstOperator && static_cast<int>(op) < static_cast<int>(unaryOp(Operation(BinaryCount)));
}
constexpr bool isUnary(Op op) noexcept {
    return static_cast<int>(op) >= static_cast<int>(unaryOp(Operation(BinaryCount))) && op < Op::End;
}
// The operator of a binary or a one-operand instruction.
constexpr Operation operationOf(Op op) noexcept {
    const int k = static_cast<int>(op) - static_cast<int>(Op::FirstOperator);
    return static_cast<Operation>(k < BinaryCount * FormCount ? k / FormCount : k - BinaryCount * FormCount + BinaryCount);
}
constexpr Form formOf(Op op) noexcept {
    return static_cast<Form>((static_cast<int>(op) - static_cast<int>(Op::FirstOperator)) % FormCount);
}
static_assert(binaryOp(Operation::Sum, Form::AccVar) == Op::SumAccVar && binaryOp(Operation::Power, Form::ConstVar) == Op::PowerConstVar);
static_assert(unaryOp(Operation::Neg) == Op::Neg && operationOf(Op::PowerConstVar) == Operation::Power);
static_assert(operationOf(unaryOp(Operation::Cos)) == Operation::Cos && isUnary(unaryOp(Operation::Neg)));

struct Instruction {
    Op op;
    std::uint32_t index;  // of a name: the first var operand
    std::uint32_t index2; // of a name: the second var operand
    double constant;      // the const operand
};

// Whether i reads the numbers, itself or through a remembered value.
inline bool readsNumbers(const Instruction& i) noexcept {
    return i.op == Op::LoadVar || i.op == Op::Recall ||
           (isBinary(i.op) && (reads(leftOf(formOf(i.op))) || reads(rightOf(formOf(i.op)))));
}

// Whether i is x^0 or 1^y: 1 whatever the other operand, NaN included (C's
// pow, and the engine's), so every path gives 1 without calling pow; x^0's
// zero base still fails.
inline bool powerOfOne(const Instruction& i) noexcept {
    if (!isBinary(i.op) || operationOf(i.op) != Operation::Power)
        return false;
    const Form f = formOf(i.op);
    return (rightOf(f) == Source::Const && i.constant == 0.0) || (leftOf(f) == Source::Const && i.constant == 1.0);
}

struct Program {
    std::vector<Instruction> code; // ends with End
    std::size_t depth = 0;         // values pushed at most
    std::size_t remembered = 0;    // values remembered at most at once: indexes below it
    Rules rules;                   // chosen when compiled: every path computes by them
};

// Whether a row of the program may meet a zero test: where none can, a batch
// writes no masks and none is read.
inline bool testsZero(const Program& program) noexcept {
    for (const Instruction& i : program.code)
        if ((isBinary(i.op) || isUnary(i.op)) && traitsOf(operationOf(i.op)).zero != Side::None)
            return true;
    return false;
}

// The values a run holds besides the accumulator: the pushed ones, then the remembered ones.
inline std::size_t frameValues(const Program& program) noexcept { return program.depth + program.remembered; }

} // namespace MathParser::detail

#endif
