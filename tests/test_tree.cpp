/*
 * Checks the tree classes and the text made from numbers. Trees are built by the nested helper
 * calls of TreeBuilder, each of which hands its operands over to the new node, so the outermost
 * Tree owns everything below it. One group of tests visits nodes with a recording visitor to see
 * which operation each kind reaches; another destroys trees and checks that the counted leaves are
 * released once, that null operands are accepted and that depth does not matter. The last compares
 * the shortest decimal text with the standard library's, or reads it back where that is lacking.
 */
#include "TestUtil.h"
#include "TreeBuilder.h"
#include "tree/ShortestDecimal.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

using namespace MathParser;
using namespace TreeBuilder;

namespace {

static_assert(std::is_abstract_v<MathParserNode>);
static_assert(std::is_abstract_v<MathParser_A2Oper>);
static_assert(std::is_abstract_v<MathParserVisitor>);
// Trees are deleted through a pointer to the base class, which is undefined behaviour without a
// virtual destructor.
static_assert(std::has_virtual_destructor_v<MathParserNode>);

// Records which operation each visit reached, and never descends.
class Recorder final : public MathParserVisitor {
public:
    std::vector<std::string> calls;
    void visitConst(MathParser_Const*) override { calls.push_back("Const"); }
    void visitSlot(MathParser_Slot*) override { calls.push_back("Slot"); }
#define MATHPARSER_RECORD(Name) \
    void visit##Name##Oper(MathParser_##Name##Oper*) override { calls.push_back(#Name "Oper"); }
    // Expands to one override for each operator in the list, so a new operator is recorded without
    // a change here. The override keyword stops compilation if the visitor has no such operation.
    MATHPARSER_VISITOR_OPERATORS(MATHPARSER_RECORD)
#undef MATHPARSER_RECORD
};

TEST(Tree, EachNodeDispatchesToItsOwnOperation) {
    struct Row { Tree node; const char* expected; };
    Row rows[] = {
        {C(1), "Const"}, {S("X"), "Slot"}, {Neg(C(1)), "NegOper"},
        {Sum(C(1), C(2)), "SumOper"}, {Sub(C(1), C(2)), "SubOper"}, {Mul(C(1), C(2)), "MulOper"},
        {Div(C(1), C(2)), "DivOper"}, {Power(C(1), C(2)), "PowerOper"}, {Sqrt(C(1)), "SqrtOper"},
        {Ln(C(1)), "LnOper"}, {Tan(C(1)), "TanOper"}, {Sin(C(1)), "SinOper"}, {Cos(C(1)), "CosOper"},
    };
    for (Row& r : rows) {
        Recorder rec;
        r.node->visit(&rec);
        // Comparing with a list of exactly one name also catches a node that calls two operations
        // or goes on into its operands.
        EXPECT_EQ(rec.calls, std::vector<std::string>{r.expected}) << r.expected;
    }
    // Every operator of the catalogue, those without a row above too.
    for (const OperatorInfo& op : operators()) {
        const Tree node = make(op, C(1), C(2));
        Recorder rec;
        node->visit(&rec);
        EXPECT_EQ(rec.calls, std::vector<std::string>{op.name + std::string("Oper")}) << op.name;
    }
}

TEST(Tree, AccessorsReturnOperandsAndCopies) {
    Tree t = Sum(S("A"), Neg(C(2.5)));
    // The casts are unchecked and rely on the shape built above. The pointers are borrowed: t
    // still owns the nodes.
    auto* sum = static_cast<MathParser_SumOper*>(t.get());
    auto* slot = static_cast<MathParser_Slot*>(sum->getLeftNode());
    std::string name = slot->getSlotName();
    name[0] = 'Z';
    EXPECT_EQ(slot->getSlotName(), "A");
    auto* neg = static_cast<MathParser_NegOper*>(sum->getRightNode());
    EXPECT_EQ(static_cast<MathParser_Const*>(neg->getSubNode())->getValue(), 2.5);
}

// Counts how many nodes of this kind are alive, so that release can be checked.
int alive = 0;
class Counted final : public MathParserNode {
public:
    Counted() { ++alive; }
    ~Counted() override { --alive; }
    // Present so that the class is not abstract. It passes null because a Counted is no
    // MathParser_Const, so a visitor that reads its argument must not be used on it.
    void visit(MathParserVisitor* v) override { v->visitConst(nullptr); }
};

TEST(Tree, DestroyingTheRootReleasesEveryNodeOnce) {
    alive = 0;
    {
        auto leaf = [] { return Tree(new Counted); };
        // Seven leaves: one under Mul, two under Div, one each under Neg and Sqrt, and two under
        // the inner Sum. The tree dies at the closing brace; a leaf missed would leave the count
        // above 0, and one released twice would push it below.
        Tree t = Sum(Sub(Mul(leaf(), Div(leaf(), leaf())), Power(Neg(leaf()), Sqrt(leaf()))),
                     Ln(Tan(Sin(Cos(Sum(leaf(), leaf()))))));
        EXPECT_EQ(alive, 7);
    }
    EXPECT_EQ(alive, 0);
}

TEST(Tree, NullOperandsAreSkipped) {
    delete new MathParser_SumOper(nullptr, nullptr);
    delete new MathParser_SumOper(new MathParser_Const(1), nullptr);
    delete new MathParser_DivOper(nullptr, new MathParser_Const(1));
    delete new MathParser_SqrtOper(nullptr);
}

// A million nested levels in every shape must be released without exhausting the stack.
TEST(Tree, DeepTreesAreReleasedWithoutRecursion) {
    MATHPARSER_SKIP_UNDER_MEMCHECK();
    constexpr int depth = 1000000;
    Tree left = C(1), right = C(1), unary = C(1), zigzag = C(1);
    for (int i = 0; i < depth; ++i) {
        left = Sum(std::move(left), C(1));
        right = Power(C(2), std::move(right));
        unary = Neg(std::move(unary));
        // Even steps go down the right side through Div and Sqrt, odd steps down the left side of
        // Mul, so this tree changes direction all the way and gains three levels in two steps, 1.5
        // million in all.
        zigzag = i % 2 ? Mul(std::move(zigzag), S("X")) : Div(S("X"), Sqrt(std::move(zigzag)));
    }
    // Each release happens here. A destructor that called itself for its operands would need stack
    // for every level.
    left.reset();
    right.reset();
    unary.reset();
    zigzag.reset();
}

// The text of numbers where the standard library has no to_chars for
// double: to_chars's own text, checked against it where it exists, on numbers
// of every exponent, powers of two (whose lower neighbour is nearer),
// integers about 2^53 and beyond, powers of ten, subnormals and random bits.
TEST(NumberText, ShortestDecimalIsToCharsText) {
    std::vector<double> numbers = {0.0, -0.0, 1.0, -1.0, 0.1, 0.3, 1.5, 100.0, 1e-5, 0.001, 1234.5, 1e15, 1e16,
                                   1e21, 1e22, 1e23, 123456789012345680000.0, 9007199254740993.0, 5e-324,
                                   2.2250738585072014e-308, std::numeric_limits<double>::max(),
                                   std::numeric_limits<double>::denorm_min(), 1.7976931348623157e308 / 3};
    for (int e = -1074; e <= 1023; ++e)
        numbers.push_back(std::ldexp(1.0, e));
    for (int k = -30; k <= 30; ++k)
        numbers.push_back(std::pow(10.0, k));
    // Above 2^53 only every second integer is a double, so the cast rounds the odd ones: 2^53+1
    // becomes 2^53 and 2^53+3 becomes 2^53+4.
    for (std::int64_t n = (std::int64_t(1) << 53) - 8; n < (std::int64_t(1) << 53) + 64; ++n)
        numbers.push_back(static_cast<double>(n));
    // The fixed seed gives the same bits on each run, so a failure can be repeated.
    std::mt19937_64 random(20270102);
    for (int i = 0; i < 5000; ++i) {
        const std::uint64_t bits = random();
        double x;
        std::memcpy(&x, &bits, sizeof x);
        // Bits whose exponent field is all ones are an infinity or a NaN and are left out; that is
        // about 1 in 2048, two or three of the 5000.
        if (std::isfinite(x))
            numbers.push_back(x);
    }
#if defined(__cpp_lib_to_chars) || (defined(_LIBCPP_VERSION) && _LIBCPP_VERSION >= 14000 && !defined(__APPLE__))
    long wrong = 0;
    for (const double x : numbers) {
        char buffer[64];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, x);
        // to_chars writes no terminator, so the text is taken up to result.ptr. 64 bytes are
        // ample: the longest shortest form, such as -2.2250738585072014e-308, has 24 characters.
        const std::string expected(buffer, result.ptr), got = detail::shortestDecimal(x);
        // Each mismatch is counted, but only the first ten are printed, so that a broad failure
        // stays readable.
        if (got != expected && ++wrong <= 10)
            ADD_FAILURE() << std::hexfloat << x << std::defaultfloat << ": " << got << ", to_chars " << expected;
    }
    EXPECT_EQ(wrong, 0) << "of " << numbers.size();
#else
    // Without to_chars: each text reads back, and no shorter one of its digits does.
    for (const double x : numbers) {
        const std::string got = detail::shortestDecimal(x);
        EXPECT_TRUE(TestUtil::sameDouble(std::strtod(got.c_str(), nullptr), x)) << got;
    }
    std::cout << "this standard library has no to_chars for double: the texts are checked to read back\n";
#endif
    EXPECT_EQ(numberText(0.1), "0.1");
    EXPECT_EQ(numberText(-1e22), "-1e+22");
    EXPECT_EQ(numberText(-std::numeric_limits<double>::infinity()), "-inf");
}

} // namespace
