#ifndef MATHPARSER_FUZZ_FUZZSUPPORT_H
#define MATHPARSER_FUZZ_FUZZSUPPORT_H

#include <mathparser/MathParser.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace Fuzz {

// Stops the run on a broken property, so that libFuzzer keeps the input.
inline void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "property violated: %s\n", what);
        std::abort();
    }
}

// Writes a tree as a formula that reads back as the same tree: every operator
// in parentheses and between blanks (so that the name 1E and "-1" cannot merge
// into the number 1E-1), numbers with 17 significant digits.
// A name cut to 75 characters may no longer read as a name (75 digits read
// as a number); such trees are not faithful.
class Writer final : public MathParser::MathParserVisitor {
public:
    static std::string write(MathParser::MathParserNode* root, bool* faithful = nullptr) {
        Writer w;
        root->visit(&w);
        if (faithful)
            *faithful = w.faithful;
        return w.out;
    }

private:
    std::string out;
    bool faithful = true;
    void binary(MathParser::MathParser_A2Oper* n, char op) {
        out += '(';
        n->getLeftNode()->visit(this);
        out += ' ';
        out += op;
        out += ' ';
        n->getRightNode()->visit(this);
        out += ')';
    }
    void unary(MathParser::MathParserNode* sub, const char* name) {
        out += name;
        out += '(';
        sub->visit(this);
        out += ')';
    }
    // ORDER VISITOR OPERATIONS
    void visitConst(MathParser::MathParser_Const* n) override {
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "%.17g", n->getValue());
        out += std::isinf(n->getValue()) ? "1e999" : buffer;
    }
    void visitSlot(MathParser::MathParser_Slot* n) override {
        const std::string name = n->getSlotName();
        std::unique_ptr<MathParser::MathParserNode> alone(MathParser::MathParserNode::parse(name.c_str()));
        const auto* slot = dynamic_cast<MathParser::MathParser_Slot*>(alone.get());
        faithful = faithful && slot && slot->getSlotName() == name;
        out += name;
    }
    void visitNegOper(MathParser::MathParser_NegOper* n) override { unary(n->getSubNode(), "-"); }
    void visitSumOper(MathParser::MathParser_SumOper* n) override { binary(n, '+'); }
    void visitSubOper(MathParser::MathParser_SubOper* n) override { binary(n, '-'); }
    void visitMulOper(MathParser::MathParser_MulOper* n) override { binary(n, '*'); }
    void visitDivOper(MathParser::MathParser_DivOper* n) override { binary(n, '/'); }
    void visitPowerOper(MathParser::MathParser_PowerOper* n) override { binary(n, '^'); }
    void visitSqrtOper(MathParser::MathParser_SqrtOper* n) override { unary(n->getSubNode(), "sqrt"); }
    void visitLnOper(MathParser::MathParser_LnOper* n) override { unary(n->getSubNode(), "ln"); }
    void visitTanOper(MathParser::MathParser_TanOper* n) override { unary(n->getSubNode(), "tan"); }
    void visitSinOper(MathParser::MathParser_SinOper* n) override { unary(n->getSubNode(), "sin"); }
    void visitCosOper(MathParser::MathParser_CosOper* n) override { unary(n->getSubNode(), "cos"); }
};

// Numbers that make the evaluator's special cases happen.
constexpr double interesting[] = {0.0, -0.0, 1.0, -1.0, 0.5, 2.0, 1e308, 1e-308, NAN, INFINITY, -INFINITY, 3.0};

// Which NaN comes out where two meet is the machine's choice: a NaN is a NaN.
inline bool sameBits(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
}

} // namespace Fuzz

#endif
