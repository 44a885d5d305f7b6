#ifndef MATHPARSER_TESTS_TREEBUILDER_H
#define MATHPARSER_TESTS_TREEBUILDER_H

// Small helpers for tests: build trees in code, from the catalogue too, and
// print them fully parenthesised.

#include <mathparser/MathParser.h>

#include <memory>
#include <string>
#include <vector>

namespace TreeBuilder {

using namespace MathParser;
using Tree = std::unique_ptr<MathParserNode>;

inline Tree C(double v) { return Tree(new MathParser_Const(v)); }
inline Tree S(const std::string& name) { return Tree(new MathParser_Slot(name)); }
template <class Node>
Tree un(Tree sub) { return Tree(new Node(sub.release())); }
template <class Node>
Tree bin(Tree l, Tree r) {
    MathParserNode* left = l.release();
    return Tree(new Node(left, r.release()));
}
inline Tree Neg(Tree a) { return un<MathParser_NegOper>(std::move(a)); }
inline Tree Sqrt(Tree a) { return un<MathParser_SqrtOper>(std::move(a)); }
inline Tree Ln(Tree a) { return un<MathParser_LnOper>(std::move(a)); }
inline Tree Tan(Tree a) { return un<MathParser_TanOper>(std::move(a)); }
inline Tree Sin(Tree a) { return un<MathParser_SinOper>(std::move(a)); }
inline Tree Cos(Tree a) { return un<MathParser_CosOper>(std::move(a)); }
inline Tree Sum(Tree a, Tree b) { return bin<MathParser_SumOper>(std::move(a), std::move(b)); }
inline Tree Sub(Tree a, Tree b) { return bin<MathParser_SubOper>(std::move(a), std::move(b)); }
inline Tree Mul(Tree a, Tree b) { return bin<MathParser_MulOper>(std::move(a), std::move(b)); }
inline Tree Div(Tree a, Tree b) { return bin<MathParser_DivOper>(std::move(a), std::move(b)); }
inline Tree Power(Tree a, Tree b) { return bin<MathParser_PowerOper>(std::move(a), std::move(b)); }

// Any operator of the catalogue over its operands (b only for two), so that
// lists of operators come from the engine's table.
inline Tree make(const OperatorInfo& op, Tree a, Tree b = nullptr) {
    MathParserNode* first = a.release();
    return Tree(makeNode(op, first, op.arity == 2 ? b.release() : nullptr));
}
// A copy of the tree under root, node for node (recursive: for the tests'
// small trees).
inline Tree copyOf(MathParserNode* root) {
    const NodeParts parts = partsOf(root);
    if (parts.number)
        return C(parts.number->getValue());
    if (parts.name)
        return S(parts.name->slotName());
    Tree first = copyOf(parts.operands[0]);
    return make(*parts.op, std::move(first), parts.op->arity == 2 ? copyOf(parts.operands[1]) : nullptr);
}
// The catalogue's operators of arity operands, in its order.
inline std::vector<const OperatorInfo*> operatorsOf(int arity) {
    std::vector<const OperatorInfo*> out;
    for (const OperatorInfo& op : operators())
        if (op.arity == arity)
            out.push_back(&op);
    return out;
}

// Writes a tree with every operator node in parentheses: (1+(2*3)), -(X), sqrt(X).
struct Printer {
    static std::string print(MathParserNode* root) {
        PrintOptions options;
        options.parenthesiseAll = true;
        return root ? printTree(root, options) : "null";
    }
};

} // namespace TreeBuilder

#endif
