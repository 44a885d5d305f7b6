/*
 * Checks how the validator gathers the slot names of a tree into a table, and that it calls a tree
 * valid whatever its values. The expected lists come from entries(), which flattens a table in its
 * iteration order, so they test order as well as content.
 */
#include "TreeBuilder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace MathParser;
using namespace TreeBuilder;

namespace {

// An error code adds a trailing !, so 7 with ExpressionError reads X=7.000000!.
std::vector<std::string> entries(const SlotMap& table) {
    std::vector<std::string> out;
    for (const auto& e : table)
        out.push_back(e.first + "=" + std::to_string(e.second.val()) + (e.second.res() ? "" : "!"));
    return out;
}

TEST(Validator, CollectsEveryNameOnceInDescendingOrder) {
    struct Row { const char* label; Tree tree; std::vector<std::string> expected; };
    Row rows[] = {
        {"no names", Sum(Sqrt(C(4)), Ln(C(2))), {}},
        {"B, A, C", Sum(Mul(S("B"), S("A")), S("C")), {"C=0.000000", "B=0.000000", "A=0.000000"}},
        {"repeated", Sum(S("A"), Mul(S("A"), S("A"))), {"A=0.000000"}},
        {"everywhere", Div(Power(Neg(S("N")), S("E")), Sin(Cos(Tan(Sqrt(Ln(S("F"))))))),
         {"N=0.000000", "F=0.000000", "E=0.000000"}},
        {"divisor and difference", Sub(S("L"), Div(C(1), S("D"))), {"L=0.000000", "D=0.000000"}},
    };
    for (Row& r : rows) {
        // A validator keeps its names between calls, so each row needs a new one.
        MathParserValidator v{SlotMap()};
        EXPECT_EQ(entries(v.GetSlots(r.tree.get())), r.expected) << r.label;
    }
}

TEST(Validator, StartsFromItsTableAndNeverEmptiesIt) {
    SlotMap start;
    start["X"] = ExpressionValue(7.0, ExpressionError);
    Tree xy = Sum(S("X"), S("Y")), y = S("Y");
    // Meeting X in the tree replaces the starting 7 and its error by a valid 0; the tree with Y
    // alone leaves X as it was.
    EXPECT_EQ(entries(MathParserValidator(start).GetSlots(xy.get())),
              (std::vector<std::string>{"Y=0.000000", "X=0.000000"}));
    EXPECT_EQ(entries(MathParserValidator(start).GetSlots(y.get())),
              (std::vector<std::string>{"Y=0.000000", "X=7.000000!"}));
    EXPECT_EQ(start.find("Y"), start.end());

    MathParserValidator twice{SlotMap()};
    Tree a = S("A"), b = S("B");
    twice.GetSlots(a.get());
    EXPECT_EQ(entries(twice.GetSlots(b.get())), (std::vector<std::string>{"B=0.000000", "A=0.000000"}));
}

TEST(Validator, EveryTreeIsValid) {
    // Dividing by zero fails only when computed. The second call checks that asking once changes
    // nothing.
    Tree t = Div(C(1), C(0));
    MathParserValidator v{SlotMap()};
    EXPECT_TRUE(v.isValid(t.get()));
    EXPECT_TRUE(v.isValid(t.get()));
}

} // namespace
