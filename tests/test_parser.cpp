/*
 * Checks the parser from outside: a text is parsed into a tree, the tree is printed with its
 * grouping in brackets, and the print is compared with the expected one. A text that is no formula
 * gives a null tree, which prints as "null", so one table covers both outcomes. The error
 * functions are checked for the offset and token at which reading stopped. Refused and accepted
 * texts are also parsed in turn, so that state left over from one would show in the next.
 */
#include "TreeBuilder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace MathParser;
using TreeBuilder::Printer;

namespace {

// The caller owns the tree that parse returns, so the unique_ptr frees it once the text has been
// made.
std::string parsed(const std::string& text) {
    std::unique_ptr<MathParserNode> tree(MathParserNode::parse(text.c_str()));
    return Printer::print(tree.get());
}

std::string nested(int pairs, const std::string& inner = "1") {
    return std::string(pairs, '(') + inner + std::string(pairs, ')');
}

TEST(Parser, TreesAndRefusals) {
    struct Row { std::string text, expected; };
    // Unary minus binds tighter than ^: -2^2 prints as (-(2)^2), a power whose base is -(2). A
    // function without brackets takes a single number or name, so sqrt 4^2 is (sqrt(4)^2). ^
    // groups from the left, like the other operators.
    const Row rows[] = {
        {"1+2*3", "(1+(2*3))"},
        {"1-2-3", "((1-2)-3)"},
        {"2*3/4*5", "(((2*3)/4)*5)"},
        {"2^3^2", "((2^3)^2)"},
        {"2^3*4", "((2^3)*4)"},
        {"4*2^3", "(4*(2^3))"},
        {"-2^2", "(-(2)^2)"},
        {"-X*Y", "(-(X)*Y)"},
        {"2^-1", "(2^-(1))"},
        {"2--3", "(2--(3))"},
        {"1*-2", "(1*-(2))"},
        {"sqrt X+1", "(sqrt(X)+1)"},
        {"sqrt 4^2", "(sqrt(4)^2)"},
        {"sin X^cos Y", "(sin(X)^cos(Y))"},
        {"sqrt(X+1)", "sqrt((X+1))"},
        {"sqrtX", "sqrt(X)"},
        {"ln(X)*tan Y/cos(1)", "((ln(X)*tan(Y))/cos(1))"},
        {"1-2*3^4/5+6", "((1-((2*(3^4))/5))+6)"},
        {"((X))", "X"},
        {"-(-2)", "-(-(2))"},
        {"-(sqrt X)", "-(sqrt(X))"},
        {"sqrt(-X)", "sqrt(-(X))"},
        {"sqrt(sin X)", "sqrt(sin(X))"},
        {" \t1\r\n+\n2 ", "(1+2)"},
        // No formula:
        {"", "null"}, {"   ", "null"},
        {"--2", "null"}, {"-sqrt X", "null"}, {"sqrt -X", "null"}, {"sqrt sin X", "null"}, {"sqrt", "null"},
        {"+1", "null"}, {"*1", "null"}, {"1+", "null"}, {"1*/2", "null"}, {"1^^2", "null"},
        {"2 3", "null"}, {"X Y", "null"}, {"(X+1)(X-1)", "null"}, {"2(3)", "null"},
        {"1+2,", "null"}, {"X#", "null"}, {"x", "null"}, {"1+2$", "null"},
        {"(", "null"}, {"(1", "null"}, {"1)", "null"}, {"()", "null"}, {")(", "null"}, {"((1)", "null"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(parsed(r.text), r.expected) << '"' << r.text << '"';
}

TEST(Parser, NullIsNoText) {
    EXPECT_EQ(MathParserNode::parse(nullptr), nullptr);
    EXPECT_EQ(findSyntaxError(nullptr), 0);
}

TEST(Parser, LongNamesAreCutTo75) {
    const std::string name80(80, 'N');
    EXPECT_EQ(parsed(name80), std::string(75, 'N'));
    // Names that differ only after their 75th character become the same name: here the ABC is
    // dropped.
    EXPECT_EQ(parsed(name80 + "-" + std::string(75, 'N') + "ABC"),
              "(" + std::string(75, 'N') + "-" + std::string(75, 'N') + ")");
}

TEST(Parser, StackGrowsToItsLimit) {
    EXPECT_EQ(parsed(nested(250)), "1");
    EXPECT_EQ(parsed(nested(250, "-X")), "-(X)");
    // 9996 pairs around one digit are still accepted; one pair more must give a null tree and not
    // a crash.
    EXPECT_EQ(parsed(nested(9996)), "1");
    EXPECT_EQ(parsed(nested(9997)), "null");
}

TEST(Parser, ParsesAreIndependent) {
    EXPECT_EQ(parsed("(1+"), "null");
    EXPECT_EQ(parsed("2*X"), "(2*X)");
    EXPECT_EQ(parsed(nested(9997)), "null");
    EXPECT_EQ(parsed("A"), "A");
    EXPECT_EQ(parsed("1 2"), "null");
    EXPECT_EQ(parsed("3"), "3");
}

TEST(Parser, FindsWhereATextStopsBeingAFormula) {
    struct Row { std::string text; std::ptrdiff_t offset; };
    // -1 stands for a whole formula. Otherwise the offset is that of the token that could not
    // follow, after any blanks: "1+ " gives 3, the length of the text.
    const Row rows[] = {
        {"A+B", -1}, {"", 0}, {"  ", 2}, {"1+", 2}, {"1+ ", 3}, {"1+*2", 2}, {"2 3", 2},
        {"(X+1)(X-1)", 5}, {"1+2 ,", 4}, {"--2", 1}, {"sqrt x", 5},
    };
    for (const Row& r : rows)
        EXPECT_EQ(findSyntaxError(r.text.c_str()), r.offset) << '"' << r.text << '"';
    EXPECT_GE(findSyntaxError(nested(9997).c_str()), 0);
    EXPECT_EQ(parsed("1+*2"), "null");
    EXPECT_EQ(parsed("1+2"), "(1+2)");
}

// The token found where reading stopped, from the same parse.
TEST(Parser, TellsTheTokenWhereATextStopsBeingAFormula) {
    struct Row { std::string text; std::ptrdiff_t offset; int token; std::string tokenText; };
    const Row rows[] = {
        {"A+B", -1, 0, ""}, {"1+*2", 2, '*', "*"}, {"2 3", 2, NUMBER, "3"}, {"(1", 2, 0, ""},
        {"x+1", 0, INVALID, "x"}, {"X Y", 2, SLOT, "Y"}, {"1)", 1, ')', ")"}, {"1 sqrt 2", 2, SQRT, "sqrt"},
    };
    for (const Row& r : rows) {
        const SyntaxError e = describeSyntaxError(r.text.c_str());
        EXPECT_EQ(e.offset, r.offset) << r.text;
        // A formula has no stopping token, so the 0 and the empty text in the A+B row are not
        // compared.
        if (r.offset >= 0) {
            EXPECT_EQ(e.token, r.token) << r.text;
            EXPECT_EQ(e.text, r.tokenText) << r.text;
        }
    }
}

} // namespace
