#include <mathparser/MathParserEvaluator.h>
#include <mathparser/MathParserNode.h>

#include <algorithm>
#include <cmath>

namespace MathParser {

namespace {
ExpressionResult lower(ExpressionResult a, ExpressionResult b) noexcept { return std::min(a, b); }
} // namespace

MathParserEvaluator::MathParserEvaluator(const SlotMap& slots) : mSlots(slots) {}
MathParserEvaluator::~MathParserEvaluator() = default;

ExpressionValue MathParserEvaluator::evaluate(MathParserNode* root) {
    root->visit(this);
    return mCurrent;
}

void MathParserEvaluator::visitConst(MathParser_Const* node) { mCurrent = ExpressionValue(node->getValue()); }

void MathParserEvaluator::visitSlot(MathParser_Slot* node) {
    const auto it = mSlots.find(node->slotName());
    mCurrent = it != mSlots.end() ? it->second : ExpressionValue();
}

// Sum, difference and product: left first; a failed operand stops the walk and
// is passed on unchanged.
template <class Combine>
void MathParserEvaluator::leftThenRight(MathParser_A2Oper* node, Combine combine) {
    node->getLeftNode()->visit(this);
    const ExpressionValue left = mCurrent;
    if (left.res() == ExpressionError)
        return;
    node->getRightNode()->visit(this);
    const ExpressionValue right = mCurrent;
    if (right.res() == ExpressionError)
        return;
    mCurrent = ExpressionValue(combine(left.val(), right.val()), lower(left.res(), right.res()));
}

void MathParserEvaluator::visitSumOper(MathParser_SumOper* node) {
    leftThenRight(node, [](double l, double r) { return l + r; });
}
void MathParserEvaluator::visitSubOper(MathParser_SubOper* node) {
    leftThenRight(node, [](double l, double r) { return l - r; });
}
void MathParserEvaluator::visitMulOper(MathParser_MulOper* node) {
    leftThenRight(node, [](double l, double r) { return l * r; });
}

// The divisor goes first, so that a zero divisor is found before the dividend,
// which might fail in its own way, is computed.
void MathParserEvaluator::visitDivOper(MathParser_DivOper* node) {
    node->getRightNode()->visit(this);
    const ExpressionValue right = mCurrent;
    if (right.res() == ExpressionError)
        return;
    if (right.val() == 0.0) { // -0.0 too, NaN not
        mCurrent = ExpressionValue(0.0, ExpressionError);
        return;
    }
    node->getLeftNode()->visit(this);
    const ExpressionValue left = mCurrent;
    if (left.res() == ExpressionError)
        return;
    mCurrent = ExpressionValue(left.val() / right.val(), lower(left.res(), right.res()));
}

// The exponent goes first; a zero base fails whatever the exponent.
void MathParserEvaluator::visitPowerOper(MathParser_PowerOper* node) {
    node->getRightNode()->visit(this);
    const ExpressionValue right = mCurrent;
    if (right.res() == ExpressionError)
        return;
    node->getLeftNode()->visit(this);
    const ExpressionValue left = mCurrent;
    if (left.res() == ExpressionError)
        return;
    if (left.val() == 0.0) {
        mCurrent = ExpressionValue(0.0, ExpressionError);
        return;
    }
    mCurrent = ExpressionValue(std::pow(left.val(), right.val()), lower(left.res(), right.res()));
}

// One-operand nodes keep the operand's code, failed or not, and apply
// themselves to its number without any domain test.
template <class Apply>
void MathParserEvaluator::sub(MathParserNode* operand, Apply apply) {
    operand->visit(this);
    mCurrent = ExpressionValue(apply(mCurrent.val()), mCurrent.res());
}

void MathParserEvaluator::visitNegOper(MathParser_NegOper* node) {
    sub(node->getSubNode(), [](double v) { return -v; });
}
void MathParserEvaluator::visitSqrtOper(MathParser_SqrtOper* node) {
    sub(node->getSubNode(), [](double v) { return std::sqrt(v); });
}
void MathParserEvaluator::visitLnOper(MathParser_LnOper* node) {
    sub(node->getSubNode(), [](double v) { return std::log(v); });
}
void MathParserEvaluator::visitTanOper(MathParser_TanOper* node) {
    sub(node->getSubNode(), [](double v) { return std::tan(v); });
}
void MathParserEvaluator::visitSinOper(MathParser_SinOper* node) {
    sub(node->getSubNode(), [](double v) { return std::sin(v); });
}
void MathParserEvaluator::visitCosOper(MathParser_CosOper* node) {
    sub(node->getSubNode(), [](double v) { return std::cos(v); });
}

} // namespace MathParser
