#ifndef MATHPARSER_MATHPARSEREVALUATOR_H
#define MATHPARSER_MATHPARSEREVALUATOR_H

#include <mathparser/Export.h>
#include <mathparser/ExpressionValue.h>
#include <mathparser/MathParserVisitor.h>
#include <mathparser/SlotMap.h>

#include <cstddef>
#include <cstdint>
#include <typeinfo>
#include <vector>

namespace MathParser {

class MathParserNode;
namespace detail {
enum class Operation : unsigned char;
}

// Computes a tree in double precision against its own copy of a slot table.
// A zero divisor or a zero base yields 0.0 with ExpressionError, which travels
// to the root; nothing is raised. Under Rules::zeroBase a zero base with an
// exponent greater than zero gives pow's value instead; Rules::correctlyRounded
// chooses the engine's correctly rounded functions over the C library's for
// the operators the catalogue marks rounded (the default rules choose as the
// build does). Names missing from the table read as 0.0. Trees of any depth
// are walked in constant stack space.
class MATHPARSER_API MathParserEvaluator : public MathParserVisitor {
public:
    explicit MathParserEvaluator(const SlotMap& slots, Rules rules = {});
    ~MathParserEvaluator() override;

    // The value of the tree under root, which must not be null.
    ExpressionValue evaluate(MathParserNode* root);

    MATHPARSER_VISITOR_OVERRIDES

private:
    // An operator waiting for an operand's value; first is the operand it already has.
    struct Frame {
        MathParserNode* node;
        detail::Operation operation;
        bool second;
        ExpressionValue first;
    };

    template <bool Direct>
    ExpressionValue value(MathParserNode* node, unsigned depth);
    ExpressionValue walk(MathParserNode* node, const std::type_info* type, unsigned depth);
    ExpressionValue visitAt(MathParserNode* node, unsigned depth);
    template <detail::Operation O, bool Direct, class Node>
    ExpressionValue step(Node* node, unsigned depth);
    template <detail::Operation O, class Node>
    void visitOperator(Node* node);
    ExpressionValue slotValue(const MathParser_Slot* node) const noexcept;

    bool stepByType(MathParserNode* node);
    void begin(MathParserNode* node, detail::Operation operation, MathParserNode* firstOperand);
    void resume(Frame& frame);
    void run();

    SlotMap mSlots;
    Rules mRules;
    // The names of a small table, each packed into a word (length and first
    // bytes), so that a lookup compares words; mTagCount is 0 for other tables.
    static constexpr std::size_t TagLimit = 16;
    std::uint64_t mTags[TagLimit];
    std::size_t mTagCount = 0;
    ExpressionValue mCurrent;
    // Shallow trees are walked by recursion, which is fastest; below this depth
    // the walk keeps its own stack, so that deep trees cannot exhaust the thread's.
    static constexpr unsigned RecursionLimit = 100;
    unsigned mDepth = 0;
    // Whether node kinds are told by their exact types, which only this class,
    // not one derived from it, may do.
    bool mDirect = false;
    std::vector<Frame> mFrames;
    MathParserNode* mNext = nullptr;
    bool mRunning = false;
};

} // namespace MathParser

#endif
