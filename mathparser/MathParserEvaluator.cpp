#include <mathparser/MathParserEvaluator.h>
#include <mathparser/MathParserNode.h>
#include "mathparser/EvaluationRules.h"

#include <algorithm>
#include <string_view>
#include <typeinfo>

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
    static constexpr Operation op(Step s) noexcept { return static_cast<Operation>(s); }
};

using Rules = MathParserEvaluatorRules;

namespace {

// A name's length in the top byte and its first seven bytes below: equal words
// mean equal names for names of up to seven bytes, and equal beginnings else.
std::uint64_t tagOf(std::string_view name) noexcept {
    const std::size_t n = std::min<std::size_t>(name.size(), 7);
    std::uint64_t tag = std::uint64_t(std::min<std::size_t>(name.size(), 255)) << 56;
    for (std::size_t i = 0; i < n; ++i)
        tag |= std::uint64_t(static_cast<unsigned char>(name[i])) << (8 * i);
    return tag;
}

} // namespace

MathParserEvaluator::MathParserEvaluator(const SlotMap& slots) : mSlots(slots) {
    if (mSlots.size() <= TagLimit) {
        for (const auto& entry : mSlots)
            mTags[mTagCount++] = tagOf(entry.first);
    }
}
MathParserEvaluator::~MathParserEvaluator() = default;

ExpressionValue MathParserEvaluator::evaluate(MathParserNode* root) {
#if defined(__GXX_RTTI) || defined(_CPPRTTI)
    // A walker derived from this one may have operations of its own: only
    // this exact class takes the direct walk.
    if (&typeid(*this) == &typeid(MathParserEvaluator) && !mRunning && mDepth == 0) {
        mCurrent = operand(root, 0);
        return mCurrent;
    }
#endif
    root->visit(this);
    return mCurrent;
}

inline ExpressionValue MathParserEvaluator::slotValue(const MathParser_Slot* node) const noexcept {
    const std::string& name = node->slotName();
    if (mTagCount) {
        const std::uint64_t tag = tagOf(name);
        for (std::size_t i = 0; i < mTagCount; ++i) {
            const SlotMap::Entry& entry = mSlots.begin()[static_cast<std::ptrdiff_t>(i)];
            if (mTags[i] == tag && (name.size() <= 7 || entry.first == name))
                return entry.second;
        }
        return ExpressionValue();
    }
    const auto it = mSlots.find(name);
    return it != mSlots.end() ? it->second : ExpressionValue();
}

// The direct walk: the same operations in the same order as the visits, but
// node kinds are told apart by their exact types (all node classes are final),
// and values come back in registers instead of through mCurrent; that halves
// the cost per node. Should a type not match, as when the type information
// of one class exists twice in a process, the node is visited instead, which
// gives the same value.
//
// Leaves, half of all nodes, are taken inline, without a call of their own.
inline ExpressionValue MathParserEvaluator::operand(MathParserNode* node, unsigned depth) {
#if defined(__GXX_RTTI) || defined(_CPPRTTI)
    const std::type_info* const type = &typeid(*node);
    if (type == &typeid(MathParser_Const))
        return ExpressionValue(static_cast<const MathParser_Const*>(node)->getValue());
    if (type == &typeid(MathParser_Slot))
        return slotValue(static_cast<const MathParser_Slot*>(node));
    return walk(node, type, depth);
#else
    return visited(node, depth);
#endif
}

// An operator node, or one of a type that the walk does not know.
ExpressionValue MathParserEvaluator::walk(MathParserNode* node, const std::type_info* type, unsigned depth) {
#if defined(__GXX_RTTI) || defined(_CPPRTTI)
    if (depth < RecursionLimit) {
        // ORDER NODE KINDS (operators), the common ones first
        if (type == &typeid(MathParser_SumOper)) return walkBinary<MathParser_SumOper, Step::Sum>(node, depth);
        if (type == &typeid(MathParser_MulOper)) return walkBinary<MathParser_MulOper, Step::Mul>(node, depth);
        if (type == &typeid(MathParser_SubOper)) return walkBinary<MathParser_SubOper, Step::Sub>(node, depth);
        if (type == &typeid(MathParser_DivOper)) return walkBinary<MathParser_DivOper, Step::Div>(node, depth);
        if (type == &typeid(MathParser_PowerOper)) return walkBinary<MathParser_PowerOper, Step::Power>(node, depth);
        if (type == &typeid(MathParser_NegOper)) return walkUnary<MathParser_NegOper, Step::Neg>(node, depth);
        if (type == &typeid(MathParser_SinOper)) return walkUnary<MathParser_SinOper, Step::Sin>(node, depth);
        if (type == &typeid(MathParser_CosOper)) return walkUnary<MathParser_CosOper, Step::Cos>(node, depth);
        if (type == &typeid(MathParser_TanOper)) return walkUnary<MathParser_TanOper, Step::Tan>(node, depth);
        if (type == &typeid(MathParser_SqrtOper)) return walkUnary<MathParser_SqrtOper, Step::Sqrt>(node, depth);
        if (type == &typeid(MathParser_LnOper)) return walkUnary<MathParser_LnOper, Step::Ln>(node, depth);
    }
#else
    (void)type;
#endif
    return visited(node, depth);
}

template <class Node, MathParserEvaluator::Step S>
ExpressionValue MathParserEvaluator::walkBinary(MathParserNode* node, unsigned depth) {
    constexpr detail::Operation op = Rules::op(S);
    const auto* n = static_cast<const Node*>(node);
    const bool rightFirst = detail::rightFirst(op);
    const ExpressionValue first = operand(rightFirst ? n->getRightNode() : n->getLeftNode(), depth + 1);
    if (const auto stop = detail::afterFirst(op, first))
        return *stop;
    return detail::afterSecond(op, first, operand(rightFirst ? n->getLeftNode() : n->getRightNode(), depth + 1));
}

template <class Node, MathParserEvaluator::Step S>
ExpressionValue MathParserEvaluator::walkUnary(MathParserNode* node, unsigned depth) {
    return detail::apply(Rules::op(S), operand(static_cast<const Node*>(node)->getSubNode(), depth + 1));
}

// The visitors' walk from a node at the given depth: recursive while shallow,
// with its own stack below.
ExpressionValue MathParserEvaluator::visited(MathParserNode* node, unsigned depth) {
    struct Restore {
        unsigned& depth;
        unsigned saved;
        ~Restore() { depth = saved; }
    } restore{mDepth, mDepth};
    mDepth = depth;
    node->visit(this);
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

void MathParserEvaluator::visitSlot(MathParser_Slot* node) { mCurrent = slotValue(node); }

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
