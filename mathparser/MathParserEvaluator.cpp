#include <mathparser/MathParserEvaluator.h>
#include <mathparser/MathParserNode.h>

#include <algorithm>
#include <cmath>

namespace MathParser {

namespace {
ExpressionResult lower(ExpressionResult a, ExpressionResult b) noexcept { return std::min(a, b); }
bool failed(const ExpressionValue& v) noexcept { return v.res() == ExpressionError; }
} // namespace

MathParserEvaluator::MathParserEvaluator(const SlotMap& slots) : mSlots(slots) {}
MathParserEvaluator::~MathParserEvaluator() = default;

ExpressionValue MathParserEvaluator::evaluate(MathParserNode* root) {
    root->visit(this);
    return mCurrent;
}

// The walk as a loop: an operator node pushes a frame and names the operand to
// compute next; when an operand's value is in mCurrent, the top frame resumes.
// This keeps exactly the order and the early stops of a recursive walk.
void MathParserEvaluator::run() {
    mRunning = true;
    // However the walk ends (an allocation may fail), the next starts afresh.
    struct Stop {
        MathParserEvaluator& e;
        ~Stop() {
            e.mRunning = false;
            e.mFrames.clear();
            e.mNext = nullptr;
        }
    } stop{*this};
    for (;;) {
        if (MathParserNode* node = mNext) {
            mNext = nullptr;
            node->visit(this);
        } else if (!mFrames.empty()) {
            resume(mFrames.back());
        } else {
            return;
        }
    }
}

void MathParserEvaluator::begin(MathParserNode* node, Step step, MathParserNode* firstOperand) {
    mFrames.push_back({node, step, false, ExpressionValue()});
    mNext = firstOperand;
    if (!mRunning)
        run();
}

void MathParserEvaluator::resume(Frame& frame) {
    const ExpressionValue operand = mCurrent;
    // Only the binary steps may look at the node as a binary operator.
    auto binary = [&frame] { return static_cast<MathParser_A2Oper*>(frame.node); };
    auto finish = [this](const ExpressionValue& value) {
        mCurrent = value;
        mFrames.pop_back();
    };
    auto waitFor = [&frame, this, &operand](MathParserNode* next) {
        frame.first = operand;
        frame.second = true;
        mNext = next;
    };

    switch (frame.step) {
    // Sum, difference and product: left first; a failed operand stops the walk
    // and is passed on unchanged.
    case Step::Sum:
    case Step::Sub:
    case Step::Mul: {
        if (failed(operand))
            return finish(operand);
        if (!frame.second)
            return waitFor(binary()->getRightNode());
        const double l = frame.first.val(), r = operand.val();
        const double v = frame.step == Step::Sum ? l + r : frame.step == Step::Sub ? l - r : l * r;
        return finish(ExpressionValue(v, lower(frame.first.res(), operand.res())));
    }
    // The divisor goes first, so that a zero divisor is found before the
    // dividend, which might fail in its own way, is computed.
    case Step::Div:
        if (failed(operand))
            return finish(operand);
        if (!frame.second) {
            if (operand.val() == 0.0) // -0.0 too, NaN not
                return finish(ExpressionValue(0.0, ExpressionError));
            return waitFor(binary()->getLeftNode());
        }
        return finish(ExpressionValue(operand.val() / frame.first.val(), lower(operand.res(), frame.first.res())));
    // The exponent goes first; a zero base fails whatever the exponent.
    case Step::Power:
        if (failed(operand))
            return finish(operand);
        if (!frame.second)
            return waitFor(binary()->getLeftNode());
        if (operand.val() == 0.0)
            return finish(ExpressionValue(0.0, ExpressionError));
        return finish(ExpressionValue(std::pow(operand.val(), frame.first.val()), lower(operand.res(), frame.first.res())));
    // One-operand nodes keep the operand's code, failed or not, and apply
    // themselves to its number without any domain test.
    case Step::Neg: return finish(ExpressionValue(-operand.val(), operand.res()));
    case Step::Sqrt: return finish(ExpressionValue(std::sqrt(operand.val()), operand.res()));
    case Step::Ln: return finish(ExpressionValue(std::log(operand.val()), operand.res()));
    case Step::Tan: return finish(ExpressionValue(std::tan(operand.val()), operand.res()));
    case Step::Sin: return finish(ExpressionValue(std::sin(operand.val()), operand.res()));
    case Step::Cos: return finish(ExpressionValue(std::cos(operand.val()), operand.res()));
    }
}

void MathParserEvaluator::visitConst(MathParser_Const* node) { mCurrent = ExpressionValue(node->getValue()); }

void MathParserEvaluator::visitSlot(MathParser_Slot* node) {
    const auto it = mSlots.find(node->slotName());
    mCurrent = it != mSlots.end() ? it->second : ExpressionValue();
}

// ORDER VISITOR OPERATIONS
void MathParserEvaluator::visitNegOper(MathParser_NegOper* node) { begin(node, Step::Neg, node->getSubNode()); }
void MathParserEvaluator::visitSumOper(MathParser_SumOper* node) { begin(node, Step::Sum, node->getLeftNode()); }
void MathParserEvaluator::visitSubOper(MathParser_SubOper* node) { begin(node, Step::Sub, node->getLeftNode()); }
void MathParserEvaluator::visitMulOper(MathParser_MulOper* node) { begin(node, Step::Mul, node->getLeftNode()); }
void MathParserEvaluator::visitDivOper(MathParser_DivOper* node) { begin(node, Step::Div, node->getRightNode()); }
void MathParserEvaluator::visitPowerOper(MathParser_PowerOper* node) { begin(node, Step::Power, node->getRightNode()); }
void MathParserEvaluator::visitSqrtOper(MathParser_SqrtOper* node) { begin(node, Step::Sqrt, node->getSubNode()); }
void MathParserEvaluator::visitLnOper(MathParser_LnOper* node) { begin(node, Step::Ln, node->getSubNode()); }
void MathParserEvaluator::visitTanOper(MathParser_TanOper* node) { begin(node, Step::Tan, node->getSubNode()); }
void MathParserEvaluator::visitSinOper(MathParser_SinOper* node) { begin(node, Step::Sin, node->getSubNode()); }
void MathParserEvaluator::visitCosOper(MathParser_CosOper* node) { begin(node, Step::Cos, node->getSubNode()); }

} // namespace MathParser
