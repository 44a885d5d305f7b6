#ifndef MATHPARSER_COMPILE_OPERATORS_H
#define MATHPARSER_COMPILE_OPERATORS_H

// The operator table: the one place that says what each operator is. The
// walker's dispatch, the compiler's mapping, the interpreters, the translator,
// the public catalogue (and through it the diagnostics, the printer and the
// tests' lists of operators) are all generated from these two lists. Adding an
// operator is a row here, its row in the node list (MathParserVisitor.h: its
// node class and visitor entry), and for the reader a token (Tokens.h and the
// grammar's declaration), a scanner rule and a grammar rule.

#include <mathparser/ExpressionValue.h>
#include <mathparser/Tokens.h>
#include "correct/CorrectlyRounded.h"

#include <cmath>
#include <math.h> // the C library's functions by address (::log, not an overloaded std::log)
#include <cstdint>

namespace MathParser::detail {

// The number functions. Every path (tree walker, folding, interpreters,
// machine code) computes with these, so that all give the same bits; the
// translator calls those it has no instruction for by address. Each operator
// has two in the table below: the C library's, and the engine's correctly
// rounded one (Rules::correctlyRounded). The arithmetic operations and the
// square root are correctly rounded already, and serve both.
inline double numberSum(double l, double r) noexcept { return l + r; }
inline double numberSub(double l, double r) noexcept { return l - r; }
inline double numberMul(double l, double r) noexcept { return l * r; }
inline double numberDiv(double l, double r) noexcept { return l / r; }
inline double numberNeg(double v) noexcept { return -v; }
inline double numberSqrt(double v) noexcept { return std::sqrt(v); }
// The C library's functions themselves, not wrappers: a call from machine
// code goes straight to the function, a jump shorter on every row.
inline constexpr double (*numberPow)(double, double) = ::pow;
inline constexpr double (*numberLn)(double) = ::log;
inline constexpr double (*numberTan)(double) = ::tan;
inline constexpr double (*numberSin)(double) = ::sin;
inline constexpr double (*numberCos)(double) = ::cos;

// Binary operators: X(Name, Node, Spelling, First, Zero, Chosen, Commutes, Number, Rounded, Machine, Cpp, NumPy)
//   Name      the operator; its visitor entry is visit<Name>Oper
//   Node      its node class
//   Spelling  how a formula writes it: one character, which is its token too
//   First     the operand computed first. A quotient and a power take the
//             right one first, so that a zero divisor is found before the
//             dividend, which might fail in its own way, is computed.
//   Zero      the operand whose zero (-0.0 too, NaN not) fails the operator:
//             the divisor, the base (whatever the exponent), or none
//   Chosen    what that zero does where a formula chooses zero bases
//             (Rules::zeroBase): Fails as ever, or UnlessPositive: it fails
//             only where the other operand is not greater than zero (NaN
//             included), and gives the number function's value otherwise
//   Commutes  whether l op r and r op l are the same number
//   Number    its number function: the C library's, by default
//   Rounded   its correctly rounded number function, where a formula chooses
//             Rules::correctlyRounded
//   Machine   how machine code computes it: an operation every instruction set
//             has as an instruction (the same number under either rule), or a
//             call of Number or Rounded
//   Cpp       how C++ writes it: a sign between the operands, or a function
//             called with both (a spelling that starts with a letter)
//   NumPy     how NumPy and numexpr write it, likewise
#define MATHPARSER_BINARY_OPERATORS(X)                                                                                                      \
    X(Sum,   MathParser_SumOper,   "+", Left,  None,  Fails,          true,  numberSum, numberSum,             Add,      "+",        "+")   \
    X(Sub,   MathParser_SubOper,   "-", Left,  None,  Fails,          false, numberSub, numberSub,             Subtract, "-",        "-")   \
    X(Mul,   MathParser_MulOper,   "*", Left,  None,  Fails,          true,  numberMul, numberMul,             Multiply, "*",        "*")   \
    X(Div,   MathParser_DivOper,   "/", Right, Right, Fails,          false, numberDiv, numberDiv,             Divide,   "/",        "/")   \
    X(Power, MathParser_PowerOper, "^", Right, Left,  UnlessPositive, false, numberPow, CorrectlyRounded::pow, Pow,      "std::pow", "**")

// One-operand operators: X(Name, Node, Spelling, Token, Number, Rounded, Machine, Cpp, NumPy),
// in the order the language's description lists them.
// Token is the scanner's code for Spelling: the character itself for a sign
// written before its operand, a TokenCode for a function word. They keep
// their operand's code, failed or not, and apply their number function without
// any domain test.
#define MATHPARSER_UNARY_OPERATORS(X)                                                                               \
    X(Neg,  MathParser_NegOper,  "-",    '-',  numberNeg,  numberNeg,             Negate,     "-",         "-")     \
    X(Sqrt, MathParser_SqrtOper, "sqrt", SQRT, numberSqrt, numberSqrt,            SquareRoot, "std::sqrt", "sqrt")  \
    X(Ln,   MathParser_LnOper,   "ln",   LN,   numberLn,   CorrectlyRounded::log, Call,       "std::log",  "log")   \
    X(Tan,  MathParser_TanOper,  "tan",  TAN,  numberTan,  CorrectlyRounded::tan, Call,       "std::tan",  "tan")   \
    X(Cos,  MathParser_CosOper,  "cos",  COS,  numberCos,  CorrectlyRounded::cos, Call,       "std::cos",  "cos")   \
    X(Sin,  MathParser_SinOper,  "sin",  SIN,  numberSin,  CorrectlyRounded::sin, Call,       "std::sin",  "sin")

enum class Side : unsigned char { None, Left, Right };
enum class Chosen : unsigned char { Fails, UnlessPositive };
// The arithmetic operations are the correctly rounded ones of IEEE 754 (as
// std::sqrt is); Negate flips the sign bit. Pow is a call too, but where the
// exponent is the constant 2 under Rules::correctlyRounded machine code
// multiplies (x*x is then pow's result), where it is another integer, 0 <
// |n| <= 1024, it computes inline the rows whose power is provably the chosen
// pow's own result (translate/InlinePowers.h; the interpreter too where plain
// arithmetic has fused multiply-adds), and x^0 and 1^y are 1 with no call
// (powerOfOne in compile/Program.h).
enum class Machine : unsigned char { Add, Subtract, Multiply, Divide, SquareRoot, Negate, Call, Pow };
constexpr bool calls(Machine m) noexcept { return m == Machine::Call || m == Machine::Pow; }

// The binary operators first, then the one-operand ones, in table order.
enum class Operation : unsigned char {
#define MATHPARSER_NAME(Name, ...) Name,
    MATHPARSER_BINARY_OPERATORS(MATHPARSER_NAME) MATHPARSER_UNARY_OPERATORS(MATHPARSER_NAME)
#undef MATHPARSER_NAME
};

#define MATHPARSER_COUNT(...) +1
constexpr int BinaryCount = 0 MATHPARSER_BINARY_OPERATORS(MATHPARSER_COUNT);
constexpr int UnaryCount = 0 MATHPARSER_UNARY_OPERATORS(MATHPARSER_COUNT);
#undef MATHPARSER_COUNT
constexpr int OperationCount = BinaryCount + UnaryCount;

struct OperatorTraits {
    bool binary;
    Side first;
    Side zero;
    Chosen chosen;
    bool commutes;
    bool chosenFunction; // whether Rules::correctlyRounded changes its number function
    Machine machine;
    const char* spelling;
    int token;
    const char* cpp;
    const char* numpy;
};

// Whether two spellings of the table are one (a function named twice).
constexpr bool sameSpelling(const char* a, const char* b) noexcept {
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

inline constexpr OperatorTraits Traits[] = {
#define MATHPARSER_BINARY_TRAITS(Name, Node, Spelling, First, Zero, Choice, Commutes, Number, Rounded, Mach, Cpp, NumPy) \
    {true, Side::First, Side::Zero, Chosen::Choice, Commutes, !sameSpelling(#Number, #Rounded),         \
     Machine::Mach, Spelling, Spelling[0], Cpp, NumPy},
#define MATHPARSER_UNARY_TRAITS(Name, Node, Spelling, Token, Number, Rounded, Mach, Cpp, NumPy) \
    {false, Side::None, Side::None, Chosen::Fails, false, !sameSpelling(#Number, #Rounded),                \
     Machine::Mach, Spelling, Token, Cpp, NumPy},
    MATHPARSER_BINARY_OPERATORS(MATHPARSER_BINARY_TRAITS) MATHPARSER_UNARY_OPERATORS(MATHPARSER_UNARY_TRAITS)
#undef MATHPARSER_BINARY_TRAITS
#undef MATHPARSER_UNARY_TRAITS
};
static_assert(sizeof Traits / sizeof Traits[0] == OperationCount);

// An operator that machine code computes by an instruction has one number
// function under both rules: the instruction gives either.
static_assert([] {
    for (const OperatorTraits& t : Traits)
        if (t.chosenFunction && !calls(t.machine))
            return false;
    return true;
}());

constexpr const OperatorTraits& traitsOf(Operation op) noexcept { return Traits[static_cast<int>(op)]; }
constexpr bool isBinary(Operation op) noexcept { return traitsOf(op).binary; }
constexpr bool rightFirst(Operation op) noexcept { return traitsOf(op).first == Side::Right; }
// Whether rules soften op's zero test, which then needs both operands.
constexpr bool softened(Operation op, const Rules& rules) noexcept {
    return rules.zeroBase && traitsOf(op).chosen == Chosen::UnlessPositive;
}
// The walk tests the operand computed first before computing the other, so a
// test that needs both must look at the operand computed second.
static_assert([] {
    for (const OperatorTraits& t : Traits)
        if (t.chosen == Chosen::UnlessPositive && t.zero == t.first)
            return false;
    return true;
}());

// The failure test: whether these operands fail op for a zero under rules.
template <Operation Op>
constexpr bool zeroFails(double l, double r, const Rules& rules) noexcept {
    constexpr Side side = traitsOf(Op).zero;
    if constexpr (side == Side::None) {
        return (void)l, (void)r, (void)rules, false;
    } else {
        const double zero = side == Side::Left ? l : r;
        const double other = side == Side::Left ? r : l;
        if (softened(Op, rules))
            return zero == 0.0 && !(other > 0.0);
        return zero == 0.0;
    }
}
inline bool zeroFails(Operation op, double l, double r, const Rules& rules) noexcept {
    switch (op) {
#define MATHPARSER_CASE(Name, ...) \
    case Operation::Name: return zeroFails<Operation::Name>(l, r, rules);
        MATHPARSER_BINARY_OPERATORS(MATHPARSER_CASE)
#undef MATHPARSER_CASE
    default: return false;
    }
}

// The number functions by operator under rules, for code that knows the
// operator when compiled. Where both rules name one function the choice
// folds away.
template <Operation Op>
double number(double l, double r, const Rules& rules) noexcept;
template <Operation Op>
double number(double v, const Rules& rules) noexcept;
#define MATHPARSER_BINARY_NUMBER(Name, Node, Spelling, First, Zero, Chosen, Commutes, Number, Rounded, ...) \
    template <>                                                                                    \
    inline double number<Operation::Name>(double l, double r, const Rules& rules) noexcept {       \
        return rules.correctlyRounded ? Rounded(l, r) : Number(l, r);                              \
    }
#define MATHPARSER_UNARY_NUMBER(Name, Node, Spelling, Token, Number, Rounded, ...)     \
    template <>                                                                \
    inline double number<Operation::Name>(double v, const Rules& rules) noexcept { \
        return rules.correctlyRounded ? Rounded(v) : Number(v);               \
    }
MATHPARSER_BINARY_OPERATORS(MATHPARSER_BINARY_NUMBER)
MATHPARSER_UNARY_OPERATORS(MATHPARSER_UNARY_NUMBER)
#undef MATHPARSER_BINARY_NUMBER
#undef MATHPARSER_UNARY_NUMBER

// The number functions by address under rules, for the translator's calls.
using BinaryFunction = double (*)(double, double);
using UnaryFunction = double (*)(double);
inline BinaryFunction binaryFunction(Operation op, const Rules& rules) noexcept {
    switch (op) {
#define MATHPARSER_CASE(Name, Node, Spelling, First, Zero, Chosen, Commutes, Number, Rounded, ...) \
    case Operation::Name: return rules.correctlyRounded ? Rounded : Number;
        MATHPARSER_BINARY_OPERATORS(MATHPARSER_CASE)
#undef MATHPARSER_CASE
    default: return nullptr;
    }
}
inline UnaryFunction unaryFunction(Operation op, const Rules& rules) noexcept {
    switch (op) {
#define MATHPARSER_CASE(Name, Node, Spelling, Token, Number, Rounded, ...) \
    case Operation::Name: return rules.correctlyRounded ? Rounded : Number;
        MATHPARSER_UNARY_OPERATORS(MATHPARSER_CASE)
#undef MATHPARSER_CASE
    default: return nullptr;
    }
}

} // namespace MathParser::detail

#endif
