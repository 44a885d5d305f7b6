/*
 * Builds a catalogue of the operators once, in the order of the operator table, and answers
 * lookups in it by spelling and arity or by token. An entry's index doubles as its
 * detail::Operation value, so the code passes between the two by a cast or a pointer subtraction.
 * Taking a node apart yields a pointer to its entry, and making a node picks the class from the
 * entry's position.
 */
#include <mathparser/Catalogue.h>
#include <mathparser/MathParserNode.h>
#include "compile/Operators.h"

#include <memory>
#include <type_traits>

namespace MathParser {

// The node list and the operator table name the same operators: each of the
// list's has its row, of its arity, and the table has no other; each row's
// node class is the one the list declares for it.
#define MATHPARSER_COUNT(Name) +1
// Each listed operator expands to +1, so three of them would read 0 +1 +1 +1; an operator added on
// one side alone stops the build.
static_assert(0 MATHPARSER_VISITOR_OPERATORS(MATHPARSER_COUNT) == detail::OperationCount,
              "every operator of the table has its node and visitor entry, and no other has one");
#undef MATHPARSER_COUNT
#define MATHPARSER_UNARY_ROW(Name) static_assert(!detail::isBinary(detail::Operation::Name), #Name " takes one operand");
#define MATHPARSER_BINARY_ROW(Name) static_assert(detail::isBinary(detail::Operation::Name), #Name " takes two operands");
MATHPARSER_OPERATOR_NODES(MATHPARSER_UNARY_ROW, MATHPARSER_BINARY_ROW)
#undef MATHPARSER_UNARY_ROW
#undef MATHPARSER_BINARY_ROW
#define MATHPARSER_NODE_CLASS(Name, Node, ...) \
    static_assert(std::is_same_v<Node, MathParser_##Name##Oper>, "the node class of " #Name);
MATHPARSER_BINARY_OPERATORS(MATHPARSER_NODE_CLASS)
MATHPARSER_UNARY_OPERATORS(MATHPARSER_NODE_CLASS)
#undef MATHPARSER_NODE_CLASS

namespace {

Operand operandOf(detail::Side side) noexcept {
    return side == detail::Side::Left ? Operand::Left : side == detail::Side::Right ? Operand::Right : Operand::None;
}

std::vector<OperatorInfo> makeCatalogue() {
    std::vector<OperatorInfo> out;
    const char* const names[] = {
#define MATHPARSER_NAME(Name, ...) #Name,
        MATHPARSER_BINARY_OPERATORS(MATHPARSER_NAME) MATHPARSER_UNARY_OPERATORS(MATHPARSER_NAME)
#undef MATHPARSER_NAME
    };
    // One index reads both names and Traits, so the binary list followed by the unary list must
    // run in the table's order, or an entry would pair one operator's name with another's traits.
    for (int i = 0; i < detail::OperationCount; ++i) {
        const detail::OperatorTraits& t = detail::Traits[i];
        const bool word = t.spelling[0] >= 'a' && t.spelling[0] <= 'z';
        out.push_back({names[i], t.spelling, t.token, word, t.binary ? 2 : 1, operandOf(t.zero), operandOf(t.first),
                       t.chosen == detail::Chosen::UnlessPositive, t.chosenFunction});
    }
    return out;
}

// Reads a node's parts with one visit.
class Parts final : public MathParserVisitor {
public:
    // The visit runs in the constructor's body, when parts is already initialised, and reaches the
    // overrides below because the class is final.
    explicit Parts(MathParserNode* node) { node->visit(this); }
    NodeParts parts;

private:
    void set(detail::Operation op, MathParserNode* first, MathParserNode* second) {
        parts.op = &operators()[static_cast<std::size_t>(op)];
        parts.operands[0] = first;
        parts.operands[1] = second;
    }
    void visitConst(MathParser_Const* n) override { parts.number = n; }
    void visitSlot(MathParser_Slot* n) override { parts.name = n; }
#define MATHPARSER_VISIT_BINARY(Name, Node, ...) \
    void visit##Name##Oper(Node* n) override { set(detail::Operation::Name, n->getLeftNode(), n->getRightNode()); }
#define MATHPARSER_VISIT_UNARY(Name, Node, ...) \
    void visit##Name##Oper(Node* n) override { set(detail::Operation::Name, n->getSubNode(), nullptr); }
    MATHPARSER_BINARY_OPERATORS(MATHPARSER_VISIT_BINARY)
    MATHPARSER_UNARY_OPERATORS(MATHPARSER_VISIT_UNARY)
#undef MATHPARSER_VISIT_BINARY
#undef MATHPARSER_VISIT_UNARY
};

} // namespace

const std::vector<OperatorInfo>& operators() noexcept {
    // The vector is never changed after it is built, so pointers to its entries stay valid and can
    // be subtracted to get an index.
    static const std::vector<OperatorInfo> catalogue = makeCatalogue();
    return catalogue;
}

// The arity is part of the key because one sign may stand for both a unary and a binary operator;
// null means no match.
const OperatorInfo* findOperator(std::string_view spelling, int arity) noexcept {
    for (const OperatorInfo& op : operators())
        if (op.arity == arity && spelling == op.spelling)
            return &op;
    return nullptr;
}

const OperatorInfo* operatorOfToken(int token) noexcept {
    for (const OperatorInfo& op : operators())
        if (op.token == token)
            return &op;
    return nullptr;
}

NodeParts partsOf(MathParserNode* node) { return Parts(node).parts; }

// op must be an element of operators() itself, not a copy, since its address gives the case. The
// operands are owned here from the start; with a unary operator, second is not taken over and
// stays with the caller.
MathParserNode* makeNode(const OperatorInfo& op, MathParserNode* first, MathParserNode* second) {
    std::unique_ptr<MathParserNode> a(first), b(op.arity == 2 ? second : nullptr);
    MathParserNode* made = nullptr;
    switch (static_cast<detail::Operation>(&op - operators().data())) {
#define MATHPARSER_MAKE_BINARY(Name, Node, ...) \
    case detail::Operation::Name: made = new Node(a.get(), b.get()); break;
#define MATHPARSER_MAKE_UNARY(Name, Node, ...) \
    case detail::Operation::Name: made = new Node(a.get()); break;
        MATHPARSER_BINARY_OPERATORS(MATHPARSER_MAKE_BINARY)
        MATHPARSER_UNARY_OPERATORS(MATHPARSER_MAKE_UNARY)
#undef MATHPARSER_MAKE_BINARY
#undef MATHPARSER_MAKE_UNARY
    }
    // The operands are let go only once a node exists; if new throws or no case matches, the
    // unique_ptrs delete them.
    if (made) {
        a.release();
        b.release();
    }
    return made;
}

} // namespace MathParser
