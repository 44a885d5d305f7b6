#ifndef MATHPARSER_MATHPARSERVISITOR_H
#define MATHPARSER_MATHPARSERVISITOR_H

#include <mathparser/Export.h>

namespace MathParser {

// The operators' visitor entries, a row each: X(Name) is the operation
// visit<Name>Oper(MathParser_<Name>Oper*), so that a walker can have one for
// every operator without naming them. ORDER VISITOR OPERATIONS (sine before cosine)
#define MATHPARSER_VISITOR_OPERATORS(X) \
    X(Neg) X(Sum) X(Sub) X(Mul) X(Div) X(Power) X(Sqrt) X(Ln) X(Tan) X(Sin) X(Cos)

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
