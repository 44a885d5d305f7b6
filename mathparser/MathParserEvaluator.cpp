#include <mathparser/MathParserEvaluator.h>
#include <mathparser/MathParserNode.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace MathParser {

namespace {

ExpressionResult lower(ExpressionResult a, ExpressionResult b) noexcept { return std::min(a, b); }
bool failed(const ExpressionValue& v) noexcept { return v.res() == ExpressionError; }

} // namespace

// The rules of each operator, shared by the recursive walk and the loop.
// Sum, difference and product take the left operand first; quotient and power
// the right one, so that a zero divisor is found before the dividend, which
// might fail in its own way, is computed. A failed operand stops the walk and
// is passed on unchanged; a zero base fails whatever the exponent.
struct MathParserEvaluatorRules {
    using Step = MathParserEvaluator::Step;

    static bool rightFirst(Step s) { return s == Step::Div || s == Step::Power; }

    // The result when the walk stops after the first operand, if it does.
    static std::optional<ExpressionValue> afterFirst(Step s, const ExpressionValue& first) {
        if (failed(first))
            return first;
        if (s == Step::Div && first.val() == 0.0) // -0.0 too, NaN not
            return ExpressionValue(0.0, ExpressionError);
        return std::nullopt;
    }

    static ExpressionValue afterSecond(Step s, const ExpressionValue& first, const ExpressionValue& second) {
        if (failed(second))
            return second;
        const ExpressionValue& l = rightFirst(s) ? second : first;
        const ExpressionValue& r = rightFirst(s) ? first : second;
        const ExpressionResult res = lower(l.res(), r.res());
        switch (s) {
        case Step::Sum: return ExpressionValue(l.val() + r.val(), res);
        case Step::Sub: return ExpressionValue(l.val() - r.val(), res);
        case Step::Mul: return ExpressionValue(l.val() * r.val(), res);
        case Step::Div: return ExpressionValue(l.val() / r.val(), res);
        default:
            if (l.val() == 0.0)
                return ExpressionValue(0.0, ExpressionError);
            return ExpressionValue(std::pow(l.val(), r.val()), res);
        }
    }

    // One-operand nodes keep the operand's code, failed or not, and apply
    // themselves to its number without any domain test.
    static ExpressionValue apply(Step s, const ExpressionValue& v) {
        switch (s) {
        case Step::Neg: return ExpressionValue(-v.val(), v.res());
        case Step::Sqrt: return ExpressionValue(std::sqrt(v.val()), v.res());
        case Step::Ln: return ExpressionValue(std::log(v.val()), v.res());
        case Step::Tan: return ExpressionValue(std::tan(v.val()), v.res());
        case Step::Sin: return ExpressionValue(std::sin(v.val()), v.res());
        default: return ExpressionValue(std::cos(v.val()), v.res());
        }
    }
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
    MathParserNode* first = Rules::rightFirst(step) ? node->getRightNode() : node->getLeftNode();
    if (mRunning || mDepth >= RecursionLimit)
        return begin(node, step, first);
    const Level level(mDepth);
    first->visit(this);
    const ExpressionValue value = mCurrent;
    if (const auto stop = Rules::afterFirst(step, value)) {
        mCurrent = *stop;
        return;
    }
    (Rules::rightFirst(step) ? node->getLeftNode() : node->getRightNode())->visit(this);
    mCurrent = Rules::afterSecond(step, value, mCurrent);
}

void MathParserEvaluator::unary(MathParserNode* node, MathParserNode* operand, Step step) {
    if (mRunning || mDepth >= RecursionLimit)
        return begin(node, step, operand);
    const Level level(mDepth);
    operand->visit(this);
    mCurrent = Rules::apply(step, mCurrent);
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
        return finish(Rules::apply(frame.step, operand));
    default:
        break;
    }
    if (frame.second)
        return finish(Rules::afterSecond(frame.step, frame.first, operand));
    if (const auto stop = Rules::afterFirst(frame.step, operand))
        return finish(*stop);
    // Only binary nodes have a second operand to wait for.
    auto* node = static_cast<MathParser_A2Oper*>(frame.node);
    frame.first = operand;
    frame.second = true;
    mNext = Rules::rightFirst(frame.step) ? node->getLeftNode() : node->getRightNode();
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
