#include <mathparser/MathParserNode.h>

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

    // ORDER VISITOR OPERATIONS
    void visitConst(MathParser_Const*) override {}
    void visitSlot(MathParser_Slot*) override {}
    void visitNegOper(MathParser_NegOper* n) override { one(n->mSubNode); }
    void visitSumOper(MathParser_SumOper* n) override { two(n); }
    void visitSubOper(MathParser_SubOper* n) override { two(n); }
    void visitMulOper(MathParser_MulOper* n) override { two(n); }
    void visitDivOper(MathParser_DivOper* n) override { two(n); }
    void visitPowerOper(MathParser_PowerOper* n) override { two(n); }
    void visitSqrtOper(MathParser_SqrtOper* n) override { one(n->mSubNode); }
    void visitLnOper(MathParser_LnOper* n) override { one(n->mSubNode); }
    void visitTanOper(MathParser_TanOper* n) override { one(n->mSubNode); }
    void visitSinOper(MathParser_SinOper* n) override { one(n->mSubNode); }
    void visitCosOper(MathParser_CosOper* n) override { one(n->mSubNode); }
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

// ORDER NODE KINDS
void MathParser_Const::visit(MathParserVisitor* v) { v->visitConst(this); }
void MathParser_Slot::visit(MathParserVisitor* v) { v->visitSlot(this); }

#define MATHPARSER_UNARY_NODE_BODY(Name, Operation)     \
    Name::~Name() { releaseTree(mSubNode); }            \
    void Name::visit(MathParserVisitor* v) { v->Operation(this); }

MATHPARSER_UNARY_NODE_BODY(MathParser_NegOper, visitNegOper)
MATHPARSER_UNARY_NODE_BODY(MathParser_SqrtOper, visitSqrtOper)
MATHPARSER_UNARY_NODE_BODY(MathParser_LnOper, visitLnOper)
MATHPARSER_UNARY_NODE_BODY(MathParser_TanOper, visitTanOper)
MATHPARSER_UNARY_NODE_BODY(MathParser_CosOper, visitCosOper)
MATHPARSER_UNARY_NODE_BODY(MathParser_SinOper, visitSinOper)
#undef MATHPARSER_UNARY_NODE_BODY

void MathParser_SumOper::visit(MathParserVisitor* v) { v->visitSumOper(this); }
void MathParser_SubOper::visit(MathParserVisitor* v) { v->visitSubOper(this); }
void MathParser_MulOper::visit(MathParserVisitor* v) { v->visitMulOper(this); }
void MathParser_DivOper::visit(MathParserVisitor* v) { v->visitDivOper(this); }
void MathParser_PowerOper::visit(MathParserVisitor* v) { v->visitPowerOper(this); }

} // namespace MathParser
