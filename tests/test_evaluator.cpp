/*
 * Evaluates hand-built trees against a table of named values and checks both halves of each
 * result, the number and the ok-or-error flag. Most tests compare the evaluator's direct walk with
 * the visitors' walk that a derived class takes, and the two must agree on values, failures and
 * order of evaluation. Trees come from the builder functions rather than the parser, so cases such
 * as a stored -0 or NaN can be set up directly. The later tests cover what an evaluator holds on
 * to: its own copy of the name table, and no trace of an earlier failure.
 */
#include "TestUtil.h"
#include "TreeBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace MathParser;
using namespace TreeBuilder;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
// NaN is not equal even to itself, so rows that expect it are compared with sameDouble; EXPECT_EQ
// would fail them.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

using TestUtil::sameDouble;

// Names arrive as C strings and so end at their first zero byte. The test with a zero byte inside
// a name fills its table by hand for that reason.
SlotMap table(std::initializer_list<std::pair<const char*, double>> entries) {
    SlotMap t;
    for (const auto& [name, value] : entries)
        t.insert(name, ExpressionValue(value));
    return t;
}

// A derived walker with no operations of its own: it takes the visitors' walk,
// which must give what the evaluator's own direct walk gives.
class Derived final : public MathParserEvaluator {
public:
    using MathParserEvaluator::MathParserEvaluator;
};

// val is checked on failing rows too: it is the number left beside the error flag, and it tells
// which operand the evaluation stopped at.
struct Row {
    std::string label;
    Tree tree;
    double val;
    ExpressionResult res;
};

// The failing rows mark their operands by value. Div(1,0) fails with 0, and a function around it
// still computes on that 0 and keeps the error, so Ln leaves -inf, Cos 1 and Neg -0. In "divisor
// evaluated first" the dividend would leave 0 and the divisor -inf; the expected -inf proves the
// order. A binary operator hands on a failed operand's value unchanged, so 2*Cos(Div(1,0)) gives
// 1, not 2.
TEST(Evaluator, Table) {
    // W, x and MISSING are left out on purpose: a missing name reads 0 without an error, so it
    // fails only where that 0 is a divisor.
    const SlotMap slots = table({{"X", 2.0}, {"Y", nan}, {"Z", 0.0}});
    Row rows[] = {
        {"1+2", Sum(C(1), C(2)), 3.0, ExpressionOk},
        {"5-7", Sub(C(5), C(7)), -2.0, ExpressionOk},
        {"3*X", Mul(C(3), S("X")), 6.0, ExpressionOk},
        {"7/2", Div(C(7), C(2)), 3.5, ExpressionOk},
        {"Div(1,0)", Div(C(1), C(0)), 0.0, ExpressionError},
        {"zero divisor found before the dividend", Div(Ln(Div(C(1), C(0))), C(0)), 0.0, ExpressionError},
        {"Div(0,0)", Div(C(0), C(0)), 0.0, ExpressionError},
        {"Div(0,5)", Div(C(0), C(5)), 0.0, ExpressionOk},
        {"Div(1,Neg(0))", Div(C(1), Neg(C(0))), 0.0, ExpressionError},
        {"missing name divides by zero", Div(C(1), S("W")), 0.0, ExpressionError},
        {"Div(X,Y) with Y NaN", Div(S("X"), S("Y")), nan, ExpressionOk},
        {"Power(0,2)", Power(C(0), C(2)), 0.0, ExpressionError},
        {"Power(0,0)", Power(C(0), C(0)), 0.0, ExpressionError},
        {"Power(0,-1)", Power(C(0), C(-1)), 0.0, ExpressionError},
        {"Power(Neg(0),2)", Power(Neg(C(0)), C(2)), 0.0, ExpressionError},
        {"Power(Z,X)", Power(S("Z"), S("X")), 0.0, ExpressionError},
        {"Power(2,0)", Power(C(2), C(0)), 1.0, ExpressionOk},
        {"Power(-2,3)", Power(C(-2), C(3)), -8.0, ExpressionOk},
        {"Power(-8,1/3)", Power(C(-8), Div(C(1), C(3))), nan, ExpressionOk},
        {"Power(NaN,0)", Power(S("Y"), C(0)), 1.0, ExpressionOk},
        {"Sqrt(-1)", Sqrt(C(-1)), nan, ExpressionOk},
        {"Ln(0)", Ln(C(0)), -inf, ExpressionOk},
        {"Ln(-1)", Ln(C(-1)), nan, ExpressionOk},
        {"Sin(0)", Sin(C(0)), 0.0, ExpressionOk},
        {"Cos(0)", Cos(C(0)), 1.0, ExpressionOk},
        {"Tan(0)", Tan(C(0)), 0.0, ExpressionOk},
        {"Neg(0)", Neg(C(0)), -0.0, ExpressionOk},
        {"Sqrt(Div(1,0))", Sqrt(Div(C(1), C(0))), 0.0, ExpressionError},
        {"Ln(Div(1,0))", Ln(Div(C(1), C(0))), -inf, ExpressionError},
        {"Cos(Div(1,0))", Cos(Div(C(1), C(0))), 1.0, ExpressionError},
        {"Neg(Div(1,0))", Neg(Div(C(1), C(0))), -0.0, ExpressionError},
        {"left failure stops the sum", Sum(Div(C(1), C(0)), Ln(Div(C(1), C(0)))), 0.0, ExpressionError},
        {"right failure passed on by the sum", Sum(C(1), Ln(Div(C(1), C(0)))), -inf, ExpressionError},
        {"right failure passed on by the product", Mul(C(2), Cos(Div(C(1), C(0)))), 1.0, ExpressionError},
        {"divisor evaluated first", Div(Div(C(1), C(0)), Ln(Div(C(1), C(0)))), -inf, ExpressionError},
        {"dividend failure", Div(Neg(Div(C(1), C(0))), C(2)), -0.0, ExpressionError},
        {"exponent evaluated first", Power(Div(C(1), C(0)), Cos(Div(C(1), C(0)))), 1.0, ExpressionError},
        {"base failure", Power(Neg(Div(C(1), C(0))), C(2)), -0.0, ExpressionError},
        {"overflow is no failure", Mul(C(1e308), C(10)), inf, ExpressionOk},
        {"inf-inf", Sub(Mul(C(1e308), C(10)), Mul(C(1e308), C(10))), nan, ExpressionOk},
        {"names are case-sensitive", Sum(S("x"), C(1)), 1.0, ExpressionOk},
        {"a missing name reads 0", S("MISSING"), 0.0, ExpressionOk},
    };
    for (Row& r : rows) {
        MathParserEvaluator evaluator(slots);
        Derived derived(slots);
        // Both walkers go through the base pointer, and each keeps its evaluator from its own
        // construction, so a row that passes on one walk and fails on the other points at that
        // walk.
        for (MathParserEvaluator* e : {&evaluator, static_cast<MathParserEvaluator*>(&derived)}) {
            const ExpressionValue v = e->evaluate(r.tree.get());
            const char* walk = e == &evaluator ? "" : " (visitors' walk)";
            EXPECT_TRUE(sameDouble(v.val(), r.val)) << r.label << walk << ": got " << v.val() << ", expected " << r.val;
            EXPECT_EQ(v.res(), r.res) << r.label << walk;
        }
    }
}

// Zero bases by choice: a zero base with an exponent greater than zero gives
// pow's own bits (-0 for (-0)^3); with any other exponent it still fails, and
// so does a zero divisor. Without the choice every zero base fails.
TEST(Evaluator, ZeroBasesByChoiceTable) {
    using TestUtil::Outcome;
    Rules zeroBase;
    zeroBase.zeroBase = true;
    // The test for the exponent is "greater than zero", which is false for NaN and for both zeros.
    // So 0^0 and 0^NaN fail here, although pow itself gives 1 and NaN for them.
    const struct {
        const char* label;
        double base, exponent;
        Outcome expected;
    } rows[] = {
        {"0^-1", 0.0, -1.0, Outcome::failed()},      {"0^-0", 0.0, -0.0, Outcome::failed()},
        {"0^0", 0.0, 0.0, Outcome::failed()},        {"0^0.5", 0.0, 0.5, Outcome::number(0.0)},
        {"0^2", 0.0, 2.0, Outcome::number(0.0)},     {"0^3", 0.0, 3.0, Outcome::number(0.0)},
        {"0^NaN", 0.0, nan, Outcome::failed()},      {"0^inf", 0.0, inf, Outcome::number(0.0)},
        {"0^-inf", 0.0, -inf, Outcome::failed()},    {"(-0)^-1", -0.0, -1.0, Outcome::failed()},
        {"(-0)^-0", -0.0, -0.0, Outcome::failed()},  {"(-0)^0", -0.0, 0.0, Outcome::failed()},
        {"(-0)^0.5", -0.0, 0.5, Outcome::number(0.0)}, {"(-0)^2", -0.0, 2.0, Outcome::number(0.0)},
        {"(-0)^3", -0.0, 3.0, Outcome::number(-0.0)}, {"(-0)^NaN", -0.0, nan, Outcome::failed()},
        {"(-0)^inf", -0.0, inf, Outcome::number(0.0)}, {"(-0)^-inf", -0.0, -inf, Outcome::failed()},
    };
    // One tree serves all the rows. Base and exponent come in through the slots, so signed zeros,
    // NaN and infinities reach the power as they are.
    const Tree power = Power(S("B"), S("E"));
    for (const auto& r : rows) {
        const SlotMap slots = table({{"B", r.base}, {"E", r.exponent}});
        MathParserEvaluator evaluator(slots, zeroBase);
        Derived derived(slots, zeroBase);
        for (MathParserEvaluator* e : {&evaluator, static_cast<MathParserEvaluator*>(&derived)})
            EXPECT_EQ(Outcome::of(e->evaluate(power.get())), r.expected) << r.label;
        // Checks the table's own expectation against pow. Failing rows are left out, because pow
        // returns some number or NaN for them and has no notion of failure.
        if (r.expected.kind == Outcome::Kind::Number) {
            EXPECT_EQ(r.expected, Outcome::number(std::pow(r.base, r.exponent))) << r.label << " is pow's";
        }
        // The same tree under the default rules: even 0^2 must fail when the choice has not been
        // made.
        EXPECT_EQ(Outcome::of(MathParserEvaluator(slots).evaluate(power.get())), Outcome::failed()) << r.label;
    }
    // With A = 0 and B = 3 the root is sqrt(0 + 9) = 3, which would be an error without the
    // choice. A^2/A still fails, as the choice covers bases and not divisors.
    const SlotMap slots = table({{"A", 0.0}, {"B", 3.0}});
    const Tree hypot = Sqrt(Sum(Power(S("A"), C(2)), Power(S("B"), C(2))));
    EXPECT_EQ(Outcome::of(MathParserEvaluator(slots, zeroBase).evaluate(hypot.get())), Outcome::number(3.0));
    const Tree quotient = Div(Power(S("A"), C(2)), S("A"));
    EXPECT_EQ(Outcome::of(MathParserEvaluator(slots, zeroBase).evaluate(quotient.get())), Outcome::failed());
}

// Small and large tables, names sharing their first bytes or their length.
TEST(Evaluator, FindsNamesInTablesOfEverySize) {
    // The names are near misses of each other: a shared start with a different last character, one
    // a prefix of another, the empty name, and one with a zero byte inside. That last one needs
    // its length given, or it would end up as a second "A".
    const std::string names[] = {"LONGNAME1", "LONGNAME2", "LONGNAM", "LONGNAMEX",
                                 "L",         "",          std::string("A\0B", 3), "A"};
    // With the eight names above, the tables hold 8, 16, 17 and 48 entries.
    for (const std::size_t extra : {0, 8, 9, 40}) {
        SlotMap slots;
        // Values start at 1, since 0 is what a missing name reads; a lookup that finds nothing
        // cannot pass for a hit.
        for (std::size_t i = 0; i < std::size(names); ++i)
            slots.insert(names[i], ExpressionValue(double(i + 1)));
        // The fillers start at 100, away from the 1 to 8 of the tested names, so picking the wrong
        // entry shows up as a wrong value.
        for (std::size_t i = 0; i < extra; ++i)
            slots.insert("N" + std::to_string(i), ExpressionValue(100.0 + double(i)));
        MathParserEvaluator evaluator(slots);
        Derived derived(slots);
        for (std::size_t i = 0; i < std::size(names); ++i) {
            const Tree t = S(names[i]);
            EXPECT_EQ(evaluator.evaluate(t.get()).val(), double(i + 1)) << i << " with " << extra << " more names";
            EXPECT_EQ(derived.evaluate(t.get()).val(), double(i + 1)) << i << " with " << extra << " more names";
        }
        // Each absent name is close to a stored one: LONGNAME is a prefix of three of them,
        // LONGNAME10 extends LONGNAME1, and "A" with a zero byte lies between "A" and the
        // three-byte name. A comparison that ignores length or stops at a zero byte would find
        // something here.
        for (const std::string& absent : {std::string("LONGNAME3"), std::string("LONGNAME"), std::string("LONGNAME10"),
                                          std::string("B"), std::string("A\0", 2)}) {
            const Tree t = S(absent);
            EXPECT_EQ(evaluator.evaluate(t.get()).val(), 0.0) << absent << " with " << extra << " more names";
        }
    }
}

// A table entry may carry an error of its own. The sum must stop at its left operand and hand back
// that entry's 4; had it gone on to the right one, the value would be -inf.
TEST(Evaluator, StoredErrorRecordFailsAtItsSlot) {
    SlotMap slots;
    slots.insert("E", ExpressionValue(4.0, ExpressionError));
    MathParserEvaluator evaluator(slots);
    Tree t = Sum(S("E"), Ln(Div(C(1), C(0))));
    const ExpressionValue v = evaluator.evaluate(t.get());
    EXPECT_EQ(v.val(), 4.0);
    EXPECT_EQ(v.res(), ExpressionError);
}

TEST(Evaluator, OneEvaluatorManyTrees) {
    // The table is a temporary that is gone after this line, so the evaluator has to hold its own
    // copy of it.
    MathParserEvaluator evaluator(table({{"X", 3.0}}));
    Tree a = Mul(S("X"), S("X")), b = Div(C(1), C(0)), c = Sum(S("X"), C(1));
    EXPECT_EQ(evaluator.evaluate(a.get()).val(), 9.0);
    // The failure sits between two good trees on purpose: c must come out as ok afterwards, and
    // the same on a second run.
    EXPECT_EQ(evaluator.evaluate(b.get()).res(), ExpressionError);
    EXPECT_EQ(evaluator.evaluate(c.get()).val(), 4.0);
    EXPECT_EQ(evaluator.evaluate(c.get()).res(), ExpressionOk);
    EXPECT_EQ(evaluator.evaluate(c.get()).val(), 4.0);
}

TEST(Evaluator, KeepsItsOwnCopyOfTheTable) {
    SlotMap slots = table({{"X", 3.0}});
    MathParserEvaluator evaluator(slots);
    // Both changes come after the evaluator was built: a new value for X and a new name Y. The sum
    // stays 3 + 0 = 3; an evaluator that shared the table would give 105.
    slots["X"] = ExpressionValue(100.0);
    slots["Y"] = ExpressionValue(5.0);
    Tree t = Sum(S("X"), S("Y"));
    EXPECT_EQ(evaluator.evaluate(t.get()).val(), 3.0);
}

TEST(Evaluator, DeepTreesEvaluate) {
    constexpr int depth = 5000;
    Tree chain = S("X");
    // Even steps negate and odd steps add 1, and each step moves the chain into its new root. From
    // X = 1 the first pair gives -1 and then 0, the second 0 and then 1. The 5000 steps make 2500
    // pairs, an even number, so the value is back at 1; another depth may need another expected
    // value.
    for (int i = 0; i < depth; ++i)
        chain = i % 2 ? Sum(std::move(chain), C(1)) : Neg(std::move(chain));
    MathParserEvaluator evaluator(table({{"X", 1.0}}));
    // Each Neg-then-Sum pair maps v to 1 - v, so the pairs alternate 0 and 1.
    EXPECT_EQ(evaluator.evaluate(chain.get()).val(), 1.0);
}

} // namespace
