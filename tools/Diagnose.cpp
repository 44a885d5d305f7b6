#include "Diagnose.h"
#include "Numbers.h"

#include <mathparser/MathParser.h>

#include <cmath>
#include <algorithm>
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

namespace {

bool isOperator(char c) { return c == '+' || c == '-' || c == '*' || c == '/' || c == '^'; }
bool endsOperand(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '$' || c == ')' || c == '.';
}
bool isLower(char c) { return c >= 'a' && c <= 'z'; }

std::string quoted(char c) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
        static const char digits[] = "0123456789abcdef";
        return std::string("'\\x") + digits[static_cast<unsigned char>(c) >> 4] + digits[c & 15] + "'";
    }
    return std::string("'") + c + "'";
}

// The token's name in a message.
std::string tokenName(const MathParser::SyntaxError& e) {
    switch (e.token) {
    case MathParser::NUMBER: return "the number " + e.text;
    case MathParser::SLOT: return "the name " + e.text;
    case MathParser::SQRT: case MathParser::LN: case MathParser::TAN: case MathParser::COS: case MathParser::SIN:
        return "the function " + e.text;
    default: return e.text.size() == 1 ? quoted(e.text[0]) : "'" + e.text + "'";
    }
}

} // namespace

std::string explainSyntaxError(const std::string& text, const MathParser::SyntaxError& error) {
    const std::size_t at = static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, std::min<std::ptrdiff_t>(
        error.offset, static_cast<std::ptrdiff_t>(text.size()))));
    // What stands before the token: the last character that is not a blank, the
    // function word it may end, and how many '(' are open.
    std::size_t before = at;
    while (before > 0 && (text[before - 1] == ' ' || text[before - 1] == '\t' || text[before - 1] == '\r' ||
                          text[before - 1] == '\n'))
        --before;
    const char previous = before > 0 ? text[before - 1] : '\0';
    int open = 0;
    for (std::size_t i = 0; i < at; ++i)
        open += text[i] == '(' ? 1 : text[i] == ')' ? -1 : 0;
    std::size_t wordStart = before;
    while (wordStart > 0 && isLower(text[wordStart - 1]))
        --wordStart;
    const std::string word = text.substr(wordStart, before - wordStart);
    const bool afterFunction = word == "sqrt" || word == "ln" || word == "tan" || word == "cos" || word == "sin";
    const std::string missingAfter =
        afterFunction ? "missing operand after '" + word + "'" : "missing operand after " + quoted(previous);

    switch (error.token) {
    case 0:
        if (before == 0)
            return "there is no formula, only " + std::string(at == 0 ? "an empty text" : "blanks");
        if (isOperator(previous) || afterFunction)
            return missingAfter;
        if (open > 0)
            return "'(' is never closed";
        return "unexpected end";
    case ')':
        if (previous == '(')
            return "unexpected ')': nothing between '(' and ')'";
        if (isOperator(previous) || afterFunction)
            return missingAfter;
        return open > 0 ? "unexpected ')'" : "unexpected ')': no '(' is open";
    case '+': case '*': case '/': case '^':
        if (error.token == '*' && previous == '*')
            return "'**' is no operator: use ^ for powers";
        if (isOperator(previous) || afterFunction)
            return missingAfter;
        if (before == 0 || previous == '(')
            return "missing operand before " + quoted(static_cast<char>(error.token));
        return "unexpected " + quoted(static_cast<char>(error.token));
    case MathParser::INVALID: {
        const char c = error.text.empty() ? '\0' : error.text[0];
        if (c == ',' && at > 0 && at + 1 < text.size() && text[at - 1] >= '0' && text[at - 1] <= '9' &&
            text[at + 1] >= '0' && text[at + 1] <= '9')
            return "unknown character ',': the decimal point is '.'";
        if (isLower(c)) {
            std::size_t end = at;
            while (end < text.size() && (isLower(text[end]) || (text[end] >= '0' && text[end] <= '9')))
                ++end;
            const std::string w = text.substr(at, end - at);
            std::size_t next = end;
            while (next < text.size() && text[next] == ' ')
                ++next;
            if (w == "log")
                return "unknown name 'log': the natural logarithm is ln";
            if (w == "pi" || w == "e")
                return "unknown name '" + w + "': " + (w == "pi" ? "PI" : "E") + " is a name; give it a value";
            if (next < text.size() && text[next] == '(')
                return "'" + w + "' is no function: the functions are sqrt ln tan cos sin";
            std::string upper = w;
            for (char& ch : upper)
                ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
            return "'" + w + "': names are upper-case letters and digits, as " + upper;
        }
        return "unknown character " + quoted(c);
    }
    default:
        // An operand, a '(' or a function where an operator was due.
        if (endsOperand(previous))
            return "two operands side by side: " + tokenName(error) + " follows an operand with no operator between";
        return "unexpected " + tokenName(error);
    }
}

} // namespace Tool
