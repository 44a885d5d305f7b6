#ifndef MATHPARSER_EVALUATIONRULES_H
#define MATHPARSER_EVALUATIONRULES_H

// What each operator makes of its operands' records, shared by the tree walker
// and the compiled formulas; not installed.

#include <mathparser/ExpressionValue.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace MathParser::detail {

// ORDER NODE KINDS (operators)
enum class Operation : unsigned char { Neg, Sum, Sub, Mul, Div, Power, Sqrt, Ln, Tan, Sin, Cos };

inline bool failed(const ExpressionValue& v) noexcept { return v.res() == ExpressionError; }

// Sum, difference and product take the left operand first; quotient and power
// the right one, so that a zero divisor is found before the dividend, which
// might fail in its own way, is computed.
inline bool rightFirst(Operation op) noexcept { return op == Operation::Div || op == Operation::Power; }

// The result when the walk stops after the first operand: a failed operand is
// passed on unchanged, and a zero divisor (-0.0 too, NaN not) fails.
inline std::optional<ExpressionValue> afterFirst(Operation op, const ExpressionValue& first) noexcept {
    if (failed(first))
        return first;
    if (op == Operation::Div && first.val() == 0.0)
        return ExpressionValue(0.0, ExpressionError);
    return std::nullopt;
}

// The result once both operands are known; a zero base fails whatever the exponent.
inline ExpressionValue afterSecond(Operation op, const ExpressionValue& first, const ExpressionValue& second) noexcept {
    if (failed(second))
        return second;
    const ExpressionValue& l = rightFirst(op) ? second : first;
    const ExpressionValue& r = rightFirst(op) ? first : second;
    const ExpressionResult res = std::min(l.res(), r.res());
    switch (op) {
    case Operation::Sum: return ExpressionValue(l.val() + r.val(), res);
    case Operation::Sub: return ExpressionValue(l.val() - r.val(), res);
    case Operation::Mul: return ExpressionValue(l.val() * r.val(), res);
    case Operation::Div: return ExpressionValue(l.val() / r.val(), res);
    default:
        if (l.val() == 0.0)
            return ExpressionValue(0.0, ExpressionError);
        return ExpressionValue(std::pow(l.val(), r.val()), res);
    }
}

// A binary operator's result from both operands' records. Operands are pure, so
// having computed one that the walk would skip changes nothing.
inline ExpressionValue combine(Operation op, const ExpressionValue& l, const ExpressionValue& r) noexcept {
    const ExpressionValue& first = rightFirst(op) ? r : l;
    if (const auto stop = afterFirst(op, first))
        return *stop;
    return afterSecond(op, first, rightFirst(op) ? l : r);
}

// One-operand nodes keep the operand's code, failed or not, and apply
// themselves to its number without any domain test.
inline ExpressionValue apply(Operation op, const ExpressionValue& v) noexcept {
    switch (op) {
    case Operation::Neg: return ExpressionValue(-v.val(), v.res());
    case Operation::Sqrt: return ExpressionValue(std::sqrt(v.val()), v.res());
    case Operation::Ln: return ExpressionValue(std::log(v.val()), v.res());
    case Operation::Tan: return ExpressionValue(std::tan(v.val()), v.res());
    case Operation::Sin: return ExpressionValue(std::sin(v.val()), v.res());
    default: return ExpressionValue(std::cos(v.val()), v.res());
    }
}

} // namespace MathParser::detail

#endif
