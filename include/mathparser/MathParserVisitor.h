#ifndef MATHPARSER_MATHPARSERVISITOR_H
#define MATHPARSER_MATHPARSERVISITOR_H

#include <mathparser/Export.h>

namespace MathParser {

// The operators' node classes, a row each by arity: Unary(Name) takes one
// operand, Binary(Name) two; the class is MathParser_<Name>Oper
// (MathParserNode.h declares them all from here), and the operator table has
// a row of the same name and arity for it. ORDER VISITOR OPERATIONS (sine
// before cosine): the visitor's operations are declared in this order.
#define MATHPARSER_OPERATOR_NODES(Unary, Binary)                                          \
    Unary(Neg) Binary(Sum) Binary(Sub) Binary(Mul) Binary(Div) Binary(Power) Unary(Sqrt) \
    Unary(Ln) Unary(Tan) Unary(Sin) Unary(Cos)

// The operators' visitor entries, a row each: X(Name) is the operation
// visit<Name>Oper(MathParser_<Name>Oper*), so that a walker can have one for
// every operator without naming them.
#define MATHPARSER_VISITOR_OPERATORS(X) MATHPARSER_OPERATOR_NODES(X, X)

// Declares every operation of the visitor, as overrides, in a walker's class.
#define MATHPARSER_VISITOR_OVERRIDES                               \
    void visitConst(MathParser_Const* node) override;              \
    void visitSlot(MathParser_Slot* node) override;                \
    MATHPARSER_VISITOR_OPERATORS(MATHPARSER_VISITOR_OVERRIDE)
#define MATHPARSER_VISITOR_OVERRIDE(Name) void visit##Name##Oper(MathParser_##Name##Oper* node) override;

class MathParser_A2Oper;
class MathParser_Const;
class MathParser_Slot;
#define MATHPARSER_DECLARE(Name) class MathParser_##Name##Oper;
MATHPARSER_VISITOR_OPERATORS(MATHPARSER_DECLARE)
#undef MATHPARSER_DECLARE

// A walker over expression trees. Each node's visit() calls the one operation
// of its kind; the operation decides whether and in which order to visit the
// operands.
class MATHPARSER_API MathParserVisitor {
public:
    virtual ~MathParserVisitor();

    virtual void visitConst(MathParser_Const* node) = 0;
    virtual void visitSlot(MathParser_Slot* node) = 0;
#define MATHPARSER_VISIT(Name) virtual void visit##Name##Oper(MathParser_##Name##Oper* node) = 0;
    MATHPARSER_VISITOR_OPERATORS(MATHPARSER_VISIT)
#undef MATHPARSER_VISIT

protected:
    MathParserVisitor() = default;
    MathParserVisitor(const MathParserVisitor&) = default;
    MathParserVisitor& operator=(const MathParserVisitor&) = default;
};

} // namespace MathParser

#endif
