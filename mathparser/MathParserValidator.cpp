#include <mathparser/MathParserNode.h>
#include <mathparser/MathParserValidator.h>

namespace MathParser {

MathParserValidator::MathParserValidator(const SlotMap& slots) : mSlots(slots) {}
MathParserValidator::~MathParserValidator() = default;

void MathParserValidator::walk(MathParserNode* root) {
    mValid = true;
    root->visit(this);
}

SlotMap MathParserValidator::GetSlots(MathParserNode* root) {
    walk(root);
    return mSlots;
}

bool MathParserValidator::isValid(MathParserNode* root) {
    walk(root);
    return mValid;
}

void MathParserValidator::both(MathParser_A2Oper* node) {
    node->getLeftNode()->visit(this);
    node->getRightNode()->visit(this);
}

void MathParserValidator::visitConst(MathParser_Const*) {}
void MathParserValidator::visitSlot(MathParser_Slot* node) { mSlots[node->slotName()] = ExpressionValue(0.0); }
void MathParserValidator::visitNegOper(MathParser_NegOper* node) { node->getSubNode()->visit(this); }
void MathParserValidator::visitSumOper(MathParser_SumOper* node) { both(node); }
void MathParserValidator::visitSubOper(MathParser_SubOper* node) { both(node); }
void MathParserValidator::visitMulOper(MathParser_MulOper* node) { both(node); }
void MathParserValidator::visitDivOper(MathParser_DivOper* node) { both(node); }
void MathParserValidator::visitPowerOper(MathParser_PowerOper* node) { both(node); }
void MathParserValidator::visitSqrtOper(MathParser_SqrtOper* node) { node->getSubNode()->visit(this); }
void MathParserValidator::visitLnOper(MathParser_LnOper* node) { node->getSubNode()->visit(this); }
void MathParserValidator::visitTanOper(MathParser_TanOper* node) { node->getSubNode()->visit(this); }
void MathParserValidator::visitSinOper(MathParser_SinOper* node) { node->getSubNode()->visit(this); }
void MathParserValidator::visitCosOper(MathParser_CosOper* node) { node->getSubNode()->visit(this); }

} // namespace MathParser
