#include <mathparser/MathParserEvaluator.h>
#include <mathparser/MathParserNode.h>
#include "compile/EvaluationRules.h"
#include "compile/FloatGuard.h"

#include <algorithm>
#include <string_view>
#include <typeinfo>

#if defined(__GXX_RTTI) || defined(_CPPRTTI)
#define MATHPARSER_HAS_RTTI 1
#else
#define MATHPARSER_HAS_RTTI 0
#endif

// The recursion is one function, walk, with every operator's step inlined into
// it: a call per node, not two.
#if defined(__GNUC__)
#define MATHPARSER_NOINLINE __attribute__((noinline))
#define MATHPARSER_INLINE inline __attribute__((always_inline))
#else
#define MATHPARSER_NOINLINE
#define MATHPARSER_INLINE inline
#endif

namespace MathParser {

using detail::Operation;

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

// An operator's operands in the order they are computed: the one place that
// says which comes first.
template <Operation O, class Node>
MathParserNode* operandOf(const Node* node, bool second) noexcept {
    if constexpr (detail::isBinary(O))
        return detail::rightFirst(O) != second ? node->getRightNode() : node->getLeftNode();
    else
        return (void)second, node->getSubNode();
}

MathParserNode* operandOf(MathParserNode* node, Operation o, bool second) noexcept {
    switch (o) {
#define MATHPARSER_CASE(Name, Node, ...) \
    case Operation::Name: return operandOf<Operation::Name>(static_cast<const Node*>(node), second);
        MATHPARSER_BINARY_OPERATORS(MATHPARSER_CASE)
        MATHPARSER_UNARY_OPERATORS(MATHPARSER_CASE)
#undef MATHPARSER_CASE
    }
    return nullptr;
}

} // namespace

MathParserEvaluator::MathParserEvaluator(const SlotMap& slots, Rules rules) : mSlots(slots), mRules(rules) {
    if (mSlots.size() <= TagLimit) {
        for (const auto& entry : mSlots)
            mTags[mTagCount++] = tagOf(entry.first);
    }
}
MathParserEvaluator::~MathParserEvaluator() = default;

ExpressionValue MathParserEvaluator::evaluate(MathParserNode* root) {
    const detail::FloatGuard guard;
#if MATHPARSER_HAS_RTTI
    // A walker derived from this one may have operations of its own, which
    // only visits reach.
    if (!mRunning && mDepth == 0)
        mDirect = &typeid(*this) == &typeid(MathParserEvaluator);
#endif
    mCurrent = mDirect ? value<true>(root, mDepth) : value<false>(root, mDepth);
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

// One operator node, its operands computed by recursion.
template <Operation O, bool Direct, class Node>
MATHPARSER_INLINE ExpressionValue MathParserEvaluator::step(Node* node, unsigned depth) {
    const ExpressionValue first = value<Direct>(operandOf<O>(node, false), depth + 1);
    if constexpr (!detail::isBinary(O)) {
        return detail::apply<O>(first, mRules);
    } else {
        if (const auto stop = detail::afterFirst(O, first))
            return *stop;
        return detail::afterSecond<O>(first, value<Direct>(operandOf<O>(node, true), depth + 1), mRules);
    }
}

// The walk, at a node of the given depth: recursive while shallow, its own
// stack of frames below. Where it may, it tells node kinds apart by their
// exact types (all node classes are final) and returns values in registers,
// which halves the cost per node; otherwise, and for a type it does not know
// (as when the type information of one class exists twice in a process), it
// visits the node, which gives the same value.
//
// Leaves, half of all nodes, are taken inline, without a call of their own.
template <bool Direct>
inline ExpressionValue MathParserEvaluator::value(MathParserNode* node, unsigned depth) {
#if MATHPARSER_HAS_RTTI
    if constexpr (Direct) {
        const std::type_info* const type = &typeid(*node);
        if (type == &typeid(MathParser_Const))
            return ExpressionValue(static_cast<const MathParser_Const*>(node)->getValue());
        if (type == &typeid(MathParser_Slot))
            return slotValue(static_cast<const MathParser_Slot*>(node));
        return walk(node, type, depth);
    }
#endif
    return visitAt(node, depth);
}

// An operator node, or one of a type that the walk does not know.
MATHPARSER_NOINLINE ExpressionValue MathParserEvaluator::walk(MathParserNode* node, const std::type_info* type, unsigned depth) {
    if (depth < RecursionLimit) {
#define MATHPARSER_BY_TYPE(Name, Node, ...) \
    if (type == &typeid(Node))              \
        return step<Operation::Name, true>(static_cast<Node*>(node), depth);
        MATHPARSER_BINARY_OPERATORS(MATHPARSER_BY_TYPE)
        MATHPARSER_UNARY_OPERATORS(MATHPARSER_BY_TYPE)
#undef MATHPARSER_BY_TYPE
    }
    return visitAt(node, depth);
}

MATHPARSER_NOINLINE ExpressionValue MathParserEvaluator::visitAt(MathParserNode* node, unsigned depth) {
    struct Restore {
        unsigned& depth;
        unsigned saved;
        ~Restore() { depth = saved; }
    } restore{mDepth, mDepth};
    mDepth = depth;
    node->visit(this);
    return mCurrent;
}

// A visit of an operator node: a step of the recursion while shallow, else a
// frame of the loop.
template <Operation O, class Node>
void MathParserEvaluator::visitOperator(Node* node) {
    if (mRunning || mDepth >= RecursionLimit)
        return begin(node, O, operandOf<O>(node, false));
    mCurrent = step<O, false>(node, mDepth);
}

// The walk as a loop: an operator node pushes a frame and names the operand to
// compute next; when an operand's value is in mCurrent, the top frame resumes.
// The frames keep the order and the early stops of the steps.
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
            if (!stepByType(node))
                node->visit(this);
        } else if (!mFrames.empty()) {
            resume(mFrames.back());
        } else {
            return;
        }
    }
}

// The loop's step at a node whose kind its type tells: false where the node
// must be visited instead.
bool MathParserEvaluator::stepByType(MathParserNode* node) {
#if MATHPARSER_HAS_RTTI
    if (!mDirect)
        return false;
    const std::type_info* const type = &typeid(*node);
    if (type == &typeid(MathParser_Const) || type == &typeid(MathParser_Slot)) {
        mCurrent = value<true>(node, 0);
        return true;
    }
#define MATHPARSER_BY_TYPE(Name, Node, ...)                                                          \
    if (type == &typeid(Node)) {                                                                     \
        begin(node, Operation::Name, operandOf<Operation::Name>(static_cast<const Node*>(node), false)); \
        return true;                                                                                 \
    }
    MATHPARSER_BINARY_OPERATORS(MATHPARSER_BY_TYPE)
    MATHPARSER_UNARY_OPERATORS(MATHPARSER_BY_TYPE)
#undef MATHPARSER_BY_TYPE
#else
    (void)node;
#endif
    return false;
}

void MathParserEvaluator::begin(MathParserNode* node, Operation operation, MathParserNode* firstOperand) {
    mFrames.push_back({node, operation, false, ExpressionValue()});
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
    const Operation o = frame.operation;
    if (!detail::isBinary(o))
        return finish(detail::apply(o, operand, mRules));
    if (frame.second)
        return finish(detail::afterSecond(o, frame.first, operand, mRules));
    if (const auto stop = detail::afterFirst(o, operand))
        return finish(*stop);
    frame.first = operand;
    frame.second = true;
    mNext = operandOf(frame.node, o, true);
}

void MathParserEvaluator::visitConst(MathParser_Const* node) { mCurrent = ExpressionValue(node->getValue()); }

void MathParserEvaluator::visitSlot(MathParser_Slot* node) { mCurrent = slotValue(node); }

#define MATHPARSER_VISIT(Name, Node, ...) \
    void MathParserEvaluator::visit##Name##Oper(Node* node) { visitOperator<Operation::Name>(node); }
MATHPARSER_BINARY_OPERATORS(MATHPARSER_VISIT)
MATHPARSER_UNARY_OPERATORS(MATHPARSER_VISIT)
#undef MATHPARSER_VISIT

} // namespace MathParser
