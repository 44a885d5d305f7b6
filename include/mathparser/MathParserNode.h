#ifndef MATHPARSER_MATHPARSERNODE_H
#define MATHPARSER_MATHPARSERNODE_H

#include <mathparser/Export.h>
#include <mathparser/MathParserVisitor.h>
#include <mathparser/Tokens.h>

#include <string>

namespace MathParser {

namespace detail {
class OperandSlots;
}

// Base of all expression tree nodes. A node owns its operands; deleting a node
// deletes its whole subtree, at any depth, without deep recursion. Nodes are
// immutable once built.
class MATHPARSER_API MathParserNode {
public:
    virtual ~MathParserNode();

    // Calls the one operation of v that belongs to this node's kind, and nothing else.
    virtual void visit(MathParserVisitor* v) = 0;

    // Reads a formula: returns the root of a new tree that the caller owns and
    // deletes, or null when the text is no formula (a null pointer included).
    // Raises std::length_error for a text longer than MaxTextLength bytes, and
    // std::bad_alloc when memory runs out, after everything built so far is
    // released; it never ends the process or writes anywhere.
    // The reader is process-wide and not re-entrant: one call at a time in the
    // whole process; threads must serialise their calls.
    static MathParserNode* parse(const char* exprStr);

    MathParserNode(const MathParserNode&) = delete;
    MathParserNode& operator=(const MathParserNode&) = delete;

protected:
    MathParserNode() = default;
};

// The node classes. Each operator has one, named in its row of the operator table.
class MATHPARSER_API MathParser_Const final : public MathParserNode {
public:
    explicit MathParser_Const(double value) noexcept : mValue(value) {}
    void visit(MathParserVisitor* v) override;
    double getValue() const noexcept { return mValue; }

private:
    double mValue;
};

class MATHPARSER_API MathParser_Slot final : public MathParserNode {
public:
    explicit MathParser_Slot(std::string name) noexcept : mSlotName(std::move(name)) {}
    void visit(MathParserVisitor* v) override;
    // A copy of the name; changing it leaves the node alone.
    std::string getSlotName() const { return mSlotName; }
    // The name without a copy, for walkers on hot paths.
    const std::string& slotName() const noexcept { return mSlotName; }

private:
    std::string mSlotName;
};

// Base of the binary operators: the left operand is the one written first.
class MATHPARSER_API MathParser_A2Oper : public MathParserNode {
public:
    MathParser_A2Oper(MathParserNode* leftNode, MathParserNode* rightNode) noexcept
        : mLeftNode(leftNode), mRightNode(rightNode) {}
    // Deletes the left operand, then the right one.
    ~MathParser_A2Oper() override;
    void visit(MathParserVisitor* v) override = 0;
    MathParserNode* getLeftNode() const noexcept { return mLeftNode; }
    MathParserNode* getRightNode() const noexcept { return mRightNode; }

private:
    friend class detail::OperandSlots;
    MathParserNode* mLeftNode;
    MathParserNode* mRightNode;
};

// The operators' nodes, from the node list (MathParserVisitor.h). The
// one-operand nodes have no common base: each holds its own operand.
#define MATHPARSER_UNARY_NODE(Name)                                                                \
    class MATHPARSER_API MathParser_##Name##Oper final : public MathParserNode {                   \
    public:                                                                                        \
        explicit MathParser_##Name##Oper(MathParserNode* subNode) noexcept : mSubNode(subNode) {} \
        ~MathParser_##Name##Oper() override;                                                       \
        void visit(MathParserVisitor* v) override;                                                 \
        MathParserNode* getSubNode() const noexcept { return mSubNode; }                           \
                                                                                                   \
    private:                                                                                       \
        friend class detail::OperandSlots;                                                         \
        MathParserNode* mSubNode;                                                                  \
    };
#define MATHPARSER_BINARY_NODE(Name)                                                  \
    class MATHPARSER_API MathParser_##Name##Oper final : public MathParser_A2Oper {   \
    public:                                                                           \
        using MathParser_A2Oper::MathParser_A2Oper;                                   \
        void visit(MathParserVisitor* v) override;                                    \
    };
MATHPARSER_OPERATOR_NODES(MATHPARSER_UNARY_NODE, MATHPARSER_BINARY_NODE)
#undef MATHPARSER_UNARY_NODE
#undef MATHPARSER_BINARY_NODE

} // namespace MathParser

#endif
