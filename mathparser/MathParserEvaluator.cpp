#include <mathparser/MathParserEvaluator.h>
#include <mathparser/MathParserNode.h>
#include "mathparser/EvaluationRules.h"

namespace MathParser {

// The shared rules, reached with the operator of a step.
struct MathParserEvaluatorRules {
    using Step = MathParserEvaluator::Step;
    using Operation = detail::Operation;
    // ORDER NODE KINDS (operators): the two lists agree.
    static_assert(int(Step::Neg) == int(Operation::Neg) && int(Step::Sum) == int(Operation::Sum) &&
                  int(Step::Sub) == int(Operation::Sub) && int(Step::Mul) == int(Operation::Mul) &&
                  int(Step::Div) == int(Operation::Div) && int(Step::Power) == int(Operation::Power) &&
                  int(Step::Sqrt) == int(Operation::Sqrt) && int(Step::Ln) == int(Operation::Ln) &&
                  int(Step::Tan) == int(Operation::Tan) && int(Step::Sin) == int(Operation::Sin) &&
                  int(Step::Cos) == int(Operation::Cos));
    static Operation op(Step s) noexcept { return static_cast<Operation>(s); }
};

using Rules = MathParserEvaluatorRules;

MathParserEvaluator::MathParserEvaluator(const SlotMap& slots) : mSlots(slots) {}
MathParserEvaluator::~MathParserEvaluator() = default;

ExpressionValue MathParserEvaluator::evaluate(MathParserNode* root) {
    root->visit(this);
    return mCurrent;
}

namespace {

// Counts the levels of recursion for as long as a visit lasts.
struct Level {
    explicit Level(unsigned& depth) : depth(depth) { ++depth; }
    ~Level() { --depth; }
    unsigned& depth;
};

} // namespace

void MathParserEvaluator::binary(MathParser_A2Oper* node, Step step) {
    MathParserNode* first = detail::rightFirst(Rules::op(step)) ? node->getRightNode() : node->getLeftNode();
    if (mRunning || mDepth >= RecursionLimit)
        return begin(node, step, first);
    const Level level(mDepth);
    first->visit(this);
    const ExpressionValue value = mCurrent;
    if (const auto stop = detail::afterFirst(Rules::op(step), value)) {
        mCurrent = *stop;
        return;
    }
    (detail::rightFirst(Rules::op(step)) ? node->getLeftNode() : node->getRightNode())->visit(this);
    mCurrent = detail::afterSecond(Rules::op(step), value, mCurrent);
}

void MathParserEvaluator::unary(MathParserNode* node, MathParserNode* operand, Step step) {
    if (mRunning || mDepth >= RecursionLimit)
        return begin(node, step, operand);
    const Level level(mDepth);
    operand->visit(this);
    mCurrent = detail::apply(Rules::op(step), mCurrent);
}

// The walk as a loop: an operator node pushes a frame and names the operand to
// compute next; when an operand's value is in mCurrent, the top frame resumes.
// This keeps exactly the order and the early stops of the recursive walk.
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
    const auto finish = [this](const ExpressionValue& value) {
        mCurrent = value;
        mFrames.pop_back();
    };
    switch (frame.step) {
    case Step::Neg: case Step::Sqrt: case Step::Ln: case Step::Tan: case Step::Sin: case Step::Cos:
        return finish(detail::apply(Rules::op(frame.step), operand));
    default:
        break;
    }
    if (frame.second)
        return finish(detail::afterSecond(Rules::op(frame.step), frame.first, operand));
    if (const auto stop = detail::afterFirst(Rules::op(frame.step), operand))
        return finish(*stop);
    // Only binary nodes have a second operand to wait for.
    auto* node = static_cast<MathParser_A2Oper*>(frame.node);
    frame.first = operand;
    frame.second = true;
    mNext = detail::rightFirst(Rules::op(frame.step)) ? node->getLeftNode() : node->getRightNode();
}

void MathParserEvaluator::visitConst(MathParser_Const* node) { mCurrent = ExpressionValue(node->getValue()); }

void MathParserEvaluator::visitSlot(MathParser_Slot* node) {
    const auto it = mSlots.find(node->slotName());
    mCurrent = it != mSlots.end() ? it->second : ExpressionValue();
}

// ORDER VISITOR OPERATIONS
void MathParserEvaluator::visitNegOper(MathParser_NegOper* node) { unary(node, node->getSubNode(), Step::Neg); }
void MathParserEvaluator::visitSumOper(MathParser_SumOper* node) { binary(node, Step::Sum); }
void MathParserEvaluator::visitSubOper(MathParser_SubOper* node) { binary(node, Step::Sub); }
void MathParserEvaluator::visitMulOper(MathParser_MulOper* node) { binary(node, Step::Mul); }
void MathParserEvaluator::visitDivOper(MathParser_DivOper* node) { binary(node, Step::Div); }
void MathParserEvaluator::visitPowerOper(MathParser_PowerOper* node) { binary(node, Step::Power); }
void MathParserEvaluator::visitSqrtOper(MathParser_SqrtOper* node) { unary(node, node->getSubNode(), Step::Sqrt); }
void MathParserEvaluator::visitLnOper(MathParser_LnOper* node) { unary(node, node->getSubNode(), Step::Ln); }
void MathParserEvaluator::visitTanOper(MathParser_TanOper* node) { unary(node, node->getSubNode(), Step::Tan); }
void MathParserEvaluator::visitSinOper(MathParser_SinOper* node) { unary(node, node->getSubNode(), Step::Sin); }
void MathParserEvaluator::visitCosOper(MathParser_CosOper* node) { unary(node, node->getSubNode(), Step::Cos); }

} // namespace MathParser
