#ifndef MATHPARSER_COMPILE_EVALUATIONRULES_H
#define MATHPARSER_COMPILE_EVALUATIONRULES_H

// What each operator makes of its operands' records, shared by the tree walker
// and the compiled formulas' exact path and folding.

#include <mathparser/ExpressionValue.h>
#include "compile/Operators.h"

#include <algorithm>
#include <optional>

// Every operation rounds once, to double: x87 arithmetic keeps extra precision
// in registers, so results would depend on where the compiler spills them.
#if defined(__i386__) && !defined(__SSE2_MATH__)
#error "On 32-bit x86 the library needs SSE2 arithmetic: build with -msse2 -mfpmath=sse"
#endif

namespace MathParser::detail {

inline bool failed(const ExpressionValue& v) noexcept { return v.res() == ExpressionError; }

// The result when the walk stops after the first operand: a failed operand is
// passed on unchanged, and so is the failure of a zero test on that operand
// (no rule softens a test of the operand computed first).
inline std::optional<ExpressionValue> afterFirst(Operation op, const ExpressionValue& first) noexcept {
    if (failed(first))
        return first;
    if (traitsOf(op).zero == traitsOf(op).first && first.val() == 0.0)
        return ExpressionValue(0.0, ExpressionError);
    return std::nullopt;
}

// The result once both operands are known, under rules.
template <Operation Op>
ExpressionValue afterSecond(const ExpressionValue& first, const ExpressionValue& second, const Rules& rules) noexcept {
    if (failed(second))
        return second;
    const ExpressionValue& l = rightFirst(Op) ? second : first;
    const ExpressionValue& r = rightFirst(Op) ? first : second;
    // The first operand's zero test is done; only the second's is left.
    if (traitsOf(Op).zero != traitsOf(Op).first && zeroFails<Op>(l.val(), r.val(), rules))
        return ExpressionValue(0.0, ExpressionError);
    return ExpressionValue(number<Op>(l.val(), r.val(), rules), std::min(l.res(), r.res()));
}

inline ExpressionValue afterSecond(Operation op, const ExpressionValue& first, const ExpressionValue& second,
                                   const Rules& rules) noexcept {
    switch (op) {
#define MATHPARSER_CASE(Name, ...) \
    case Operation::Name: return afterSecond<Operation::Name>(first, second, rules);
        MATHPARSER_BINARY_OPERATORS(MATHPARSER_CASE)
#undef MATHPARSER_CASE
    default: return second;
    }
}

// A binary operator's result from both operands' records. Operands are pure, so
// having computed one that the walk would skip changes nothing.
template <Operation Op>
ExpressionValue combine(const ExpressionValue& l, const ExpressionValue& r, const Rules& rules) noexcept {
    const ExpressionValue& first = rightFirst(Op) ? r : l;
    if (const auto stop = afterFirst(Op, first))
        return *stop;
    return afterSecond<Op>(first, rightFirst(Op) ? l : r, rules);
}

// A one-operand node keeps its operand's code; its number is computed by rules.
template <Operation Op>
ExpressionValue apply(const ExpressionValue& v, const Rules& rules) noexcept {
    return ExpressionValue(number<Op>(v.val(), rules), v.res());
}

inline ExpressionValue apply(Operation op, const ExpressionValue& v, const Rules& rules) noexcept {
    switch (op) {
#define MATHPARSER_CASE(Name, ...) \
    case Operation::Name: return apply<Operation::Name>(v, rules);
        MATHPARSER_UNARY_OPERATORS(MATHPARSER_CASE)
#undef MATHPARSER_CASE
    default: return v;
    }
}

} // namespace MathParser::detail

#endif
