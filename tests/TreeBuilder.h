#ifndef MATHPARSER_TESTS_TREEBUILDER_H
#define MATHPARSER_TESTS_TREEBUILDER_H

// Small helpers for tests: build trees in code, print them fully parenthesised.

#include <mathparser/MathParser.h>

#include <memory>
#include <string>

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

// Writes a tree with every operator node in parentheses: (1+(2*3)), (-X), sqrt(X).
class Printer final : public MathParserVisitor {
public:
    static std::string print(MathParserNode* root) {
        if (!root)
            return "null";
        Printer p;
        root->visit(&p);
        return p.out;
    }

private:
    std::string out;
    void number(double v) {
        std::string s = std::to_string(v);
        s.erase(s.find_last_not_of('0') + 1);
        if (s.back() == '.')
            s.pop_back();
        out += s;
    }
    void binary(MathParser_A2Oper* n, char op) {
        out += '(';
        n->getLeftNode()->visit(this);
        out += op;
        n->getRightNode()->visit(this);
        out += ')';
    }
    void unary(MathParserNode* sub, const char* name) {
        out += name;
        out += '(';
        sub->visit(this);
        out += ')';
    }
    // ORDER VISITOR OPERATIONS
    void visitConst(MathParser_Const* n) override { number(n->getValue()); }
    void visitSlot(MathParser_Slot* n) override { out += n->getSlotName(); }
    void visitNegOper(MathParser_NegOper* n) override { unary(n->getSubNode(), "-"); }
    void visitSumOper(MathParser_SumOper* n) override { binary(n, '+'); }
    void visitSubOper(MathParser_SubOper* n) override { binary(n, '-'); }
    void visitMulOper(MathParser_MulOper* n) override { binary(n, '*'); }
    void visitDivOper(MathParser_DivOper* n) override { binary(n, '/'); }
    void visitPowerOper(MathParser_PowerOper* n) override { binary(n, '^'); }
    void visitSqrtOper(MathParser_SqrtOper* n) override { unary(n->getSubNode(), "sqrt"); }
    void visitLnOper(MathParser_LnOper* n) override { unary(n->getSubNode(), "ln"); }
    void visitTanOper(MathParser_TanOper* n) override { unary(n->getSubNode(), "tan"); }
    void visitSinOper(MathParser_SinOper* n) override { unary(n->getSubNode(), "sin"); }
    void visitCosOper(MathParser_CosOper* n) override { unary(n->getSubNode(), "cos"); }
};

} // namespace TreeBuilder

#endif
