#ifndef MATHPARSER_MATHPARSERVISITOR_H
#define MATHPARSER_MATHPARSERVISITOR_H

#include <mathparser/Export.h>

namespace MathParser {

class MathParser_A2Oper;
class MathParser_Const;
class MathParser_Slot;
class MathParser_NegOper;
class MathParser_SumOper;
class MathParser_SubOper;
class MathParser_MulOper;
class MathParser_DivOper;
class MathParser_PowerOper;
class MathParser_SqrtOper;
class MathParser_LnOper;
class MathParser_TanOper;
class MathParser_SinOper;
class MathParser_CosOper;

// A walker over expression trees. Each node's visit() calls the one operation
// of its kind; the operation decides whether and in which order to visit the
// operands.
class MATHPARSER_API MathParserVisitor {
public:
    virtual ~MathParserVisitor();

    // ORDER VISITOR OPERATIONS (sine before cosine)
    virtual void visitConst(MathParser_Const* node) = 0;
    virtual void visitSlot(MathParser_Slot* node) = 0;
    virtual void visitNegOper(MathParser_NegOper* node) = 0;
    virtual void visitSumOper(MathParser_SumOper* node) = 0;
    virtual void visitSubOper(MathParser_SubOper* node) = 0;
    virtual void visitMulOper(MathParser_MulOper* node) = 0;
    virtual void visitDivOper(MathParser_DivOper* node) = 0;
    virtual void visitPowerOper(MathParser_PowerOper* node) = 0;
    virtual void visitSqrtOper(MathParser_SqrtOper* node) = 0;
    virtual void visitLnOper(MathParser_LnOper* node) = 0;
    virtual void visitTanOper(MathParser_TanOper* node) = 0;
    virtual void visitSinOper(MathParser_SinOper* node) = 0;
    virtual void visitCosOper(MathParser_CosOper* node) = 0;

protected:
    MathParserVisitor() = default;
    MathParserVisitor(const MathParserVisitor&) = default;
    MathParserVisitor& operator=(const MathParserVisitor&) = default;
};

} // namespace MathParser

#endif
