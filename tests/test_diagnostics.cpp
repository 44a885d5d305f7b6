// The operator catalogue, the tree printer and the diagnostics built on them.
#include "TestUtil.h"
#include "TreeBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace MathParser;
using namespace TreeBuilder;

namespace {

// A parse failure is recorded with EXPECT, since ASSERT cannot be used in a function that returns
// a value. The null tree still goes back to the caller, so a text given here has to be one the
// parser accepts.
Tree parsed(const std::string& text) {
    Tree tree(MathParserNode::parse(text.c_str()));
    EXPECT_TRUE(tree) << text;
    return tree;
}

// Each row pins one catalogue entry. zero names the operand whose being zero makes the operator
// fail, and first the operand evaluated first: Div has Right for both, while Power checks its left
// operand but computes its right one first. Unary rows hold None in both columns.
TEST(Catalogue, TheOperatorsTable) {
    const struct {
        const char* name;
        const char* spelling;
        int token;
        bool word;
        int arity;
        Operand zero, first;
        bool softened; // by zero bases by choice
    } rows[] = {
        {"Sum", "+", '+', false, 2, Operand::None, Operand::Left, false},
        {"Sub", "-", '-', false, 2, Operand::None, Operand::Left, false},
        {"Mul", "*", '*', false, 2, Operand::None, Operand::Left, false},
        {"Div", "/", '/', false, 2, Operand::Right, Operand::Right, false},
        {"Power", "^", '^', false, 2, Operand::Left, Operand::Right, true},
        {"Neg", "-", '-', false, 1, Operand::None, Operand::None, false},
        {"Sqrt", "sqrt", SQRT, true, 1, Operand::None, Operand::None, false},
        {"Ln", "ln", LN, true, 1, Operand::None, Operand::None, false},
        {"Tan", "tan", TAN, true, 1, Operand::None, Operand::None, false},
        {"Cos", "cos", COS, true, 1, Operand::None, Operand::None, false},
        {"Sin", "sin", SIN, true, 1, Operand::None, Operand::None, false},
    };
    for (const auto& r : rows) {
        // The spelling alone does not identify an operator: "-" with arity 2 must give Sub and
        // with arity 1 Neg, so both go into the lookup.
        const OperatorInfo* op = findOperator(r.spelling, r.arity);
        ASSERT_NE(op, nullptr) << r.name;
        EXPECT_STREQ(op->name, r.name);
        EXPECT_EQ(op->token, r.token) << r.name;
        EXPECT_EQ(op->word, r.word) << r.name;
        EXPECT_EQ(op->zero, r.zero) << r.name;
        EXPECT_EQ(op->first, r.first) << r.name;
        EXPECT_EQ(op->softened, r.softened) << r.name;
    }
    // A lookup that matches nothing gives null, whether the spelling is unknown or, as with sqrt
    // and two operands, known with another arity.
    EXPECT_EQ(findOperator("%", 2), nullptr);
    EXPECT_EQ(findOperator("sqrt", 2), nullptr);
    EXPECT_EQ(operatorOfToken(NUMBER), nullptr);
    EXPECT_EQ(operatorOfToken(SQRT)->arity, 1);
    // The list keeps the order of the function rows above, and the syntax hint for an unknown
    // function quotes it word for word, so reordering the functions changes that message too.
    EXPECT_EQ(functionList(), "sqrt ln tan cos sin");
}

// Every operator builds its node and reads back from it, operands in place.
TEST(Catalogue, EveryOperatorBuildsAndReadsItsNode) {
    // The loop takes its entries from the catalogue itself, so an operator added there is covered
    // here without a new row. It then has to survive printing and parsing too.
    for (const OperatorInfo& op : operators()) {
        MathParserNode* left = new MathParser_Const(1);
        MathParserNode* right = new MathParser_Slot("R");
        // The node takes over the operands passed to it, and the Tree releases them with it. For a
        // unary operator the right operand is not passed on, so it still belongs to the test and
        // is deleted below.
        const Tree node(makeNode(op, left, op.arity == 2 ? right : nullptr));
        if (op.arity == 1)
            delete right;
        const NodeParts parts = partsOf(node.get());
        // Addresses are compared, not contents: partsOf must return the very entry of the
        // catalogue and the very operand nodes that went in, with null in the second place for a
        // unary operator.
        EXPECT_EQ(parts.op, &op) << op.name;
        EXPECT_EQ(parts.operands[0], left) << op.name;
        EXPECT_EQ(parts.operands[1], op.arity == 2 ? right : nullptr) << op.name;
        // Written and read again, it is the same node.
        const Tree again = parsed(Printer::print(node.get()));
        EXPECT_EQ(partsOf(again.get()).op, &op) << op.name;
    }
    // Leaves have no operator; a constant is reached through number and a slot through name.
    EXPECT_EQ(partsOf(C(2).get()).number->getValue(), 2.0);
    EXPECT_EQ(partsOf(S("X").get()).name->slotName(), "X");
}

// The same few formulas under different options. By default nested binary operators get
// parentheses and the outermost does not, so 1+2*3 prints as 1+(2*3), while parenthesiseAll wraps
// the outermost as well. The -X^2 rows show that the minus belongs to the base: the tree is
// (-X)^2, and the C++ and NumPy texts must keep that grouping, as both languages would otherwise
// group it their own way.
TEST(Printer, DialectsTable) {
    PrintOptions engine, all, spaced, cpp, mapped, numpy, cut;
    all.parenthesiseAll = true;
    spaced.parenthesiseAll = spaced.spaced = true;
    spaced.infinity = "1e999";
    cpp.dialect = mapped.dialect = Dialect::Cpp;
    // X becomes v[0] and any other name v[1], which is enough for rows that use at most X and Y.
    mapped.name = [](const std::string& name) { return name == "X" ? "v[0]" : "v[1]"; };
    numpy.dialect = Dialect::NumPy;
    // The limit counts the characters kept, without the dots: ABCDEFGH+1 is cut to ABCDE and the
    // dots follow, while ABCDE, exactly at the limit, stays whole.
    cut.limit = 5;
    const struct {
        const char* text;
        const PrintOptions* options;
        const char* expected;
    } rows[] = {
        {"1+2*3", &engine, "1+(2*3)"},
        {"(1+2)*3", &engine, "(1+2)*3"},
        {"-X+sqrt X", &engine, "-X+sqrt(X)"},
        {"-(X+1)", &engine, "-(X+1)"},
        {"0.1+1e300+1e999", &engine, "(0.1+1e+300)+inf"},
        {"1+2*3", &all, "(1+(2*3))"},
        {"-X^ln 2", &all, "(-(X)^ln(2))"},
        {"1E-X+1e999", &spaced, "((1E - X) + 1e999)"},
        {"-X^2/ln(Y)+1", &mapped, "((std::pow((-(v[0])),2.0)/std::log(v[1]))+1.0)"},
        {"1e999*2", &cpp, "(HUGE_VAL*2.0)"},
        {"-X^2/ln(Y)", &numpy, "(((-(X))**2)/log(Y))"},
        {"ABCDEFGH+1", &cut, "ABCDE..."},
        {"ABCDE", &cut, "ABCDE"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(printTree(parsed(r.text).get(), *r.options), r.expected) << r.text;
    // Numbers no text reads, as messages show them.
    EXPECT_EQ(printTree(Sum(C(-0.0), C(std::nan(""))).get()), "-0+nan");
}

// Any depth: a chain of a million operators is written without recursion.
TEST(Printer, AnyDepth) {
    MATHPARSER_SKIP_UNDER_MEMCHECK();
    constexpr int n = 1000000;
    std::string text = "1";
    for (int i = 0; i < n; ++i)
        text += "+1";
    const Tree tree(MathParserNode::parse(text.c_str()));
    ASSERT_TRUE(tree);
    // The length can be worked out: the n-1 sums that are operands of another each add two
    // characters. With n = 3, 1+1+1+1 has 7 characters and prints as ((1+1)+1)+1, which has 7 + 2
    // * 2 = 11.
    const std::string printed = printTree(tree.get());
    // Each sum but the innermost is the left operand of the next, in parentheses.
    EXPECT_EQ(printed.size(), text.size() + 2 * (n - 1));
    EXPECT_EQ(printed.compare(0, 6, "((((((" ), 0);
}

// Numbers by name, as a host gives them (greatest first, as the validator orders).
TEST(Diagnostics, TheFailingPartTable) {
    using Failure = FailingPart::Failure;
    // numbers[i] is the value of names[i]. used lists the names that occur in the failing part,
    // each once and not in the order of names: in A+B/(X-X) the part is B/(X-X), so A is left out
    // and X, written twice, is listed once.
    const struct {
        const char* text;
        std::vector<std::string> names;
        std::vector<double> numbers;
        Failure failure;
        const char* part;
        std::vector<std::pair<std::string, double>> used;
    } rows[] = {
        {"1/(X-1)", {"X"}, {1}, Failure::ZeroDivisor, "1/(X-1)", {{"X", 1}}},
        {"A+B/(X-X)", {"X", "B", "A"}, {2, 1, 3}, Failure::ZeroDivisor, "B/(X-X)", {{"B", 1}, {"X", 2}}},
        {"ln(A^X)*sqrt(B)", {"X", "B", "A"}, {2, -1, 0}, Failure::ZeroBase, "A^X", {{"A", 0}, {"X", 2}}},
        {"0^2", {}, {}, Failure::ZeroBase, "0^2", {}},
        {"X/-0", {"X"}, {1}, Failure::ZeroDivisor, "X/-0", {{"X", 1}}},
        // The divisor is computed before the dividend, the exponent before the base.
        {"(1/0)/0", {}, {}, Failure::ZeroDivisor, "(1/0)/0", {}},
        {"(0^X)^(1/Y)", {"Y", "X"}, {0, 1}, Failure::ZeroDivisor, "1/Y", {{"Y", 0}}},
        // A name the host does not give reads 0.
        {"1/MISSING", {"X"}, {1}, Failure::ZeroDivisor, "1/MISSING", {{"MISSING", 0}}},
        // NaN is no zero; nothing fails.
        {"1/X+0^0.5*0", {"X"}, {std::nan("")}, Failure::ZeroBase, "0^0.5", {}},
        {"1/X", {"X"}, {std::nan("")}, Failure::None, "", {}},
        {"sqrt(-1)", {}, {}, Failure::None, "", {}},
    };
    for (const auto& r : rows) {
        const Tree tree = parsed(r.text);
        // Rows without names pass the data() of an empty vector, which may be null; with no names
        // there is no value to read from it.
        const FailingPart part = findFailingPart(tree.get(), r.names, r.numbers.data());
        EXPECT_EQ(part.failure, r.failure) << r.text;
        EXPECT_EQ(part.text, r.part) << r.text;
        EXPECT_EQ(part.numbers, r.used) << r.text;
        // The operator is set exactly when there is a failure, so a caller has to look at failure,
        // or at op for null, before using it.
        EXPECT_EQ(part.op != nullptr, r.failure != Failure::None) << r.text;
        // The engine agrees that it fails.
        const CompiledFormula compiled(tree.get(), r.names, CompiledFormula::Backend::Interpreter);
        EXPECT_EQ(compiled.evaluate(r.numbers.data()).res() == ExpressionError, r.failure != Failure::None) << r.text;
    }
}

// Compiled with zero bases chosen, a zero base with a positive exponent is no
// failing part; the others still are.
TEST(Diagnostics, TheFailingPartWithZeroBasesTable) {
    using Failure = FailingPart::Failure;
    // The same rules must reach both findFailingPart and the compiled formula below. With the
    // choice given to one of them alone, 0^2 would be a failure for one and a plain 0 for the
    // other.
    Rules zeroBase;
    zeroBase.zeroBase = true;
    // A zero base passes only if its exponent is greater than zero, so an exponent of 0 or NaN
    // still fails. In X^2/X the power gives 0 without failing, and the zero divisor X is then what
    // fails.
    const struct {
        const char* text;
        std::vector<std::string> names;
        std::vector<double> numbers;
        Failure failure;
        const char* part;
    } rows[] = {
        {"0^2", {}, {}, Failure::None, ""},
        {"sqrt(A^2+B^2)", {"B", "A"}, {3, 0}, Failure::None, ""},
        {"(-0)^3+X^-1", {"X"}, {0}, Failure::ZeroBase, "X^-1"},
        {"X^Y", {"Y", "X"}, {std::nan(""), 0}, Failure::ZeroBase, "X^Y"},
        {"X^0", {"X"}, {-0.0}, Failure::ZeroBase, "X^0"},
        {"X^2/X", {"X"}, {0}, Failure::ZeroDivisor, "(X^2)/X"},
    };
    for (const auto& r : rows) {
        const Tree tree = parsed(r.text);
        // The 200 is the limit on the length of the part's text; it has to be spelled out here
        // because the rules come after it.
        const FailingPart part = findFailingPart(tree.get(), r.names, r.numbers.data(), 200, zeroBase);
        EXPECT_EQ(part.failure, r.failure) << r.text;
        EXPECT_EQ(part.text, r.part) << r.text;
        const CompiledFormula compiled(tree.get(), r.names, CompiledFormula::Backend::Interpreter, zeroBase);
        EXPECT_EQ(compiled.evaluate(r.numbers.data()).res() == ExpressionError, r.failure != Failure::None) << r.text;
    }
}

// At any depth, and the text cut to the limit asked for.
// The sentence hosts show, and the numbers in it.
TEST(Diagnostics, FailingPartSentencesTable) {
    // Values must read as the engine saw them: -0 keeps its sign, and nan and infinities are
    // written out. In A/(B*X) the divisor is -0 * 0.1 = -0, which counts as zero. A part without
    // names drops the "with" clause, and no failure gives an empty sentence.
    const struct {
        const char* text;
        std::vector<std::string> names;
        std::vector<double> numbers;
        const char* sentence;
    } rows[] = {
        {"1/(X-1)", {"X"}, {1}, "division by zero in 1/(X-1) with X=1"},
        {"ln(A^X)*sqrt(B)", {"X", "B", "A"}, {2, -1, 0}, "zero base in A^X with A=0, X=2"},
        {"A/(B*X)", {"X", "B", "A"}, {0.1, -0.0, 1e300}, "division by zero in A/(B*X) with A=1e+300, B=-0, X=0.1"},
        {"X/Y", {"X", "Y"}, {std::nan(""), 0}, "division by zero in X/Y with X=nan, Y=0"},
        {"X/Y", {"X", "Y"}, {-HUGE_VAL, 0}, "division by zero in X/Y with X=-inf, Y=0"},
        {"0^2", {}, {}, "zero base in 0^2"},
        {"1/X", {"X"}, {1}, ""},
    };
    for (const auto& r : rows) {
        const Tree tree = parsed(r.text);
        EXPECT_EQ(describeFailingPart(findFailingPart(tree.get(), r.names, r.numbers.data())), r.sentence) << r.text;
    }
}

// The divisor is a chain of 200000 sums nested to the left, so its text opens with that many
// parentheses. A limit of 10 keeps "1/" and eight of them before the dots. X is still reported,
// although the cut text no longer reaches it, and once rather than 200000 times.
TEST(Diagnostics, TheFailingPartOfADeepChain) {
    std::string text = "1/(";
    for (int i = 0; i < 200000; ++i)
        text += "X+";
    text += "0)";
    const Tree tree = parsed(text);
    const std::vector<std::string> names{"X"};
    // A single double serves as the array of values, because names has one entry.
    const double zero = 0.0;
    const FailingPart part = findFailingPart(tree.get(), names, &zero, 10);
    EXPECT_EQ(part.failure, FailingPart::Failure::ZeroDivisor);
    EXPECT_EQ(part.text, "1/((((((((...");
    EXPECT_EQ(part.numbers, (std::vector<std::pair<std::string, double>>{{"X", 0.0}}));
}

// The hint is made in two steps: describeSyntaxError finds the error, and explainSyntaxError words
// it with the help of the same text. Only an exact function name in capitals gets the lower-case
// hint: SINE is an ordinary name, so its complaint is about the '(' after it. A multi-byte
// character is quoted whole, a lone lead byte as it stands, and a correct text gives an empty
// hint.
TEST(Diagnostics, SyntaxHintsTable) {
    const struct {
        const char* text;
        const char* hint;
    } rows[] = {
        {"", "there is no formula, only an empty text"},
        {"  ", "there is no formula, only blanks"},
        {"2*(A+", "missing operand after '+'"},
        {"(A+1", "'(' is never closed"},
        {"sqrt", "missing operand after 'sqrt'"},
        {"()", "unexpected ')': nothing between '(' and ')'"},
        {"1)", "unexpected ')': no '(' is open"},
        {"A*/B", "missing operand after '*'"},
        {"*2", "missing operand before '*'"},
        {"2**3", "'**' is no operator: use ^ for powers"},
        {"1,5", "unknown character ',': the decimal point is '.'"},
        {"log(X)", "unknown name 'log': the natural logarithm is ln"},
        {"2*pi", "unknown name 'pi': PI is a name; give it a value"},
        {"exp(X)", "'exp' is no function: the functions are sqrt ln tan cos sin"},
        {"x+1", "'x': names are upper-case letters and digits, as X"},
        {"1 2", "two operands side by side: the number 2 follows an operand with no operator between"},
        {"X sin 2", "two operands side by side: the function sin follows an operand with no operator between"},
        {"1%2", "unknown character '%'"},
        {"SIN(X)", "'SIN' is a name: the functions are lower-case, as sin"},
        {"2*SQRT X", "'SQRT' is a name: the functions are lower-case, as sqrt"},
        {"SINE(X)", "two operands side by side: '(' follows an operand with no operator between"},
        {"1+\xc3\xa9", "unknown character '\xc3\xa9'"},
        {"1+\xe2\x82\xac+2", "unknown character '\xe2\x82\xac'"},
        {"1+\xc3", "unknown character '\xc3'"},
        {"1+2", ""},
    };
    for (const auto& r : rows)
        EXPECT_EQ(explainSyntaxError(r.text, describeSyntaxError(r.text)), r.hint) << r.text;
}

// Offsets count bytes of the raw text, columns count from 0 in the text as visibleText shows it,
// so the two drift apart. For the tab row the four characters of \x09 plus one each for the 1 and
// the blank put the caret at column 6.
TEST(Diagnostics, CaretColumnsTable) {
    const struct {
        std::string text;
        std::size_t offset, column;
    } rows[] = {
        {"1 2", 2, 2},
        {"\t1 2", 3, 6},              // a tab is shown as \x09
        {std::string("\x7f") + "x", 1, 4},
        {"\xc3\xa9 2", 3, 2},         // one column for a two-byte character
        {"12", 9, 2},                 // beyond the end: the end
    };
    for (const auto& r : rows)
        EXPECT_EQ(caretColumn(r.text, r.offset), r.column) << visibleText(r.text);
    // The caret is right only under this same rendering: a control character becomes a backslash,
    // an x and two lower-case hex digits.
    EXPECT_EQ(visibleText("a\tb\x1b"), "a\\x09b\\x1b");
}

} // namespace
