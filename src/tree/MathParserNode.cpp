#include <mathparser/MathParserNode.h>
#include "compile/Operators.h"

namespace MathParser {

MathParserVisitor::~MathParserVisitor() = default;
MathParserNode::~MathParserNode() = default;

namespace detail {

// Finds the operand fields of a node, so that trees are released with a loop
// instead of recursion: a chain of a million sums must not exhaust the stack.
class OperandSlots final : public MathParserVisitor {
public:
    explicit OperandSlots(MathParserNode* node) noexcept { node->visit(this); }

    // Detaches the first operand still attached, or returns null when none is.
    MathParserNode* take() noexcept {
        for (MathParserNode** slot : {first, second}) {
            if (slot && *slot) {
                MathParserNode* operand = *slot;
                *slot = nullptr;
                return operand;
            }
        }
        return nullptr;
    }

    MathParserNode** first = nullptr;
    MathParserNode** second = nullptr;

private:
    void one(MathParserNode*& sub) noexcept { first = &sub; }
    void two(MathParser_A2Oper* node) noexcept { first = &node->mLeftNode; second = &node->mRightNode; }

    void visitConst(MathParser_Const*) override {}
    void visitSlot(MathParser_Slot*) override {}
#define MATHPARSER_VISIT_BINARY(Name, Node, ...) \
    void visit##Name##Oper(Node* n) override { two(n); }
#define MATHPARSER_VISIT_UNARY(Name, Node, ...) \
    void visit##Name##Oper(Node* n) override { one(n->mSubNode); }
    MATHPARSER_BINARY_OPERATORS(MATHPARSER_VISIT_BINARY)
    MATHPARSER_UNARY_OPERATORS(MATHPARSER_VISIT_UNARY)
#undef MATHPARSER_VISIT_BINARY
#undef MATHPARSER_VISIT_UNARY
};

} // namespace detail

namespace {

// Deletes a subtree in constant stack space and without allocating. Nodes whose
// operands are still being released wait on a list threaded through their
// first operand field, which is free by then: operands are detached first-field
// first. Left subtrees go before right ones, and each node after its operands.
void releaseTree(MathParserNode* node) noexcept {
    MathParserNode* waiting = nullptr;
    while (node) {
        detail::OperandSlots slots(node);
        if (MathParserNode* operand = slots.take()) {
            *slots.first = waiting;
            waiting = node;
            node = operand;
            continue;
        }
        delete node; // all its operand fields are null now
        node = waiting;
        if (node) {
            detail::OperandSlots parent(node);
            waiting = *parent.first;
            *parent.first = nullptr;
        }
    }
}

} // namespace

MathParser_A2Oper::~MathParser_A2Oper() {
    releaseTree(mLeftNode);
    releaseTree(mRightNode);
}

void MathParser_Const::visit(MathParserVisitor* v) { v->visitConst(this); }
void MathParser_Slot::visit(MathParserVisitor* v) { v->visitSlot(this); }

#define MATHPARSER_BINARY_BODY(Name, Node, ...) \
    void Node::visit(MathParserVisitor* v) { v->visit##Name##Oper(this); }
#define MATHPARSER_UNARY_BODY(Name, Node, ...) \
    Node::~Node() { releaseTree(mSubNode); }   \
    void Node::visit(MathParserVisitor* v) { v->visit##Name##Oper(this); }
MATHPARSER_BINARY_OPERATORS(MATHPARSER_BINARY_BODY)
MATHPARSER_UNARY_OPERATORS(MATHPARSER_UNARY_BODY)
#undef MATHPARSER_BINARY_BODY
#undef MATHPARSER_UNARY_BODY

} // namespace MathParser
