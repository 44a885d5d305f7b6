#include "Diagnose.h"
#include "Numbers.h"

#include <mathparser/MathParser.h>

#include <cmath>
#include <memory>
#include <set>

namespace Tool {

namespace {

using namespace MathParser;

// What a node is, found by one visit.
struct Shape final : MathParserVisitor {
    explicit Shape(MathParserNode* node) { node->visit(this); }
    enum Kind { Number, Name, Unary, Binary } kind = Number;
    const char* op = ""; // "+", "sqrt", ...
    MathParserNode* left = nullptr;
    MathParserNode* right = nullptr;
    double value = 0;
    std::string name;

    void visitConst(MathParser_Const* n) override { value = n->getValue(); }
    void visitSlot(MathParser_Slot* n) override {
        kind = Name;
        name = n->slotName();
    }
    void one(const char* o, MathParserNode* sub) {
        kind = Unary;
        op = o;
        left = sub;
    }
    void two(const char* o, MathParser_A2Oper* n) {
        kind = Binary;
        op = o;
        left = n->getLeftNode();
        right = n->getRightNode();
    }
    void visitNegOper(MathParser_NegOper* n) override { one("-", n->getSubNode()); }
    void visitSumOper(MathParser_SumOper* n) override { two("+", n); }
    void visitSubOper(MathParser_SubOper* n) override { two("-", n); }
    void visitMulOper(MathParser_MulOper* n) override { two("*", n); }
    void visitDivOper(MathParser_DivOper* n) override { two("/", n); }
    void visitPowerOper(MathParser_PowerOper* n) override { two("^", n); }
    void visitSqrtOper(MathParser_SqrtOper* n) override { one("sqrt", n->getSubNode()); }
    void visitLnOper(MathParser_LnOper* n) override { one("ln", n->getSubNode()); }
    void visitTanOper(MathParser_TanOper* n) override { one("tan", n->getSubNode()); }
    void visitSinOper(MathParser_SinOper* n) override { one("sin", n->getSubNode()); }
    void visitCosOper(MathParser_CosOper* n) override { one("cos", n->getSubNode()); }
};

constexpr int DepthLimit = 2000; // the recursion here is the tool's own

class Explainer {
public:
    explicit Explainer(const std::function<double(const std::string&)>& number) : mNumber(number) {}

    // The node's value; nullopt once a failure is found (or the walk gives up).
    bool value(MathParserNode* node, int depth, double& out) {
        if (depth > DepthLimit)
            return mGaveUp = true, false;
        const Shape s(node);
        switch (s.kind) {
        case Shape::Number: out = s.value; return true;
        case Shape::Name: out = mNumber(s.name); return true;
        case Shape::Unary: {
            double v;
            if (!value(s.left, depth + 1, v))
                return false;
            const std::string f = s.op;
            out = f == "-" ? -v : f == "sqrt" ? std::sqrt(v) : f == "ln" ? std::log(v) : f == "tan" ? std::tan(v)
                : f == "sin" ? std::sin(v) : std::cos(v);
            return true;
        }
        case Shape::Binary: break;
        }
        const std::string o = s.op;
        double l = 0, r = 0;
        // The order of the engine: a quotient and a power take the right operand first.
        if (o == "/" || o == "^") {
            if (!value(s.right, depth + 1, r))
                return false;
            if (o == "/" && r == 0.0)
                return fail("division by zero", node);
            if (!value(s.left, depth + 1, l))
                return false;
            if (o == "^" && l == 0.0)
                return fail("zero base", node);
            out = o == "/" ? l / r : std::pow(l, r);
            return true;
        }
        if (!value(s.left, depth + 1, l) || !value(s.right, depth + 1, r))
            return false;
        out = o == "+" ? l + r : o == "-" ? l - r : l * r;
        return true;
    }

    std::string message;
    bool mGaveUp = false;

private:
    bool fail(const char* what, MathParserNode* node) {
        std::set<std::string> names;
        message = std::string(what) + " in " + print(node, 0, names);
        std::string with;
        for (const std::string& n : names)
            with += (with.empty() ? " with " : ", ") + n + "=" + formatNumber(mNumber(n));
        message += with;
        return false;
    }

    // Fully parenthesised where an operand is itself an operator.
    std::string print(MathParserNode* node, int depth, std::set<std::string>& names) {
        const Shape s(node);
        switch (s.kind) {
        case Shape::Number: return formatNumber(s.value);
        case Shape::Name: names.insert(s.name); return s.name;
        case Shape::Unary: {
            const std::string inner = print(s.left, depth + 1, names);
            const bool leaf = Shape(s.left).kind <= Shape::Name;
            return std::string(s.op) + (leaf && std::string(s.op) == "-" ? inner : "(" + inner + ")");
        }
        case Shape::Binary: break;
        }
        const auto operand = [&](MathParserNode* n) {
            const std::string text = print(n, depth + 1, names);
            return Shape(n).kind == Shape::Binary ? "(" + text + ")" : text;
        };
        return operand(s.left) + s.op + operand(s.right);
    }

    const std::function<double(const std::string&)>& mNumber;
};

} // namespace

std::string explainFailure(const std::string& text, const std::function<double(const std::string&)>& number) {
    const std::unique_ptr<MathParserNode> tree(MathParserNode::parse(text.c_str()));
    if (!tree)
        return {};
    Explainer explainer(number);
    double value;
    explainer.value(tree.get(), 0, value);
    return explainer.mGaveUp ? std::string() : explainer.message;
}

} // namespace Tool
