/*
 * Checks the node classes of the expression tree: visit must reach the visitor method of the
 * node's own class, accessors must hand out the operands, and destroying a root must release
 * everything below it. Recorder lists the calls a visit makes and Counted leaves tally live
 * objects, so both behaviours are seen from outside. The trees come from the TreeBuilder helpers
 * and are owned by Tree handles.
 */
#include "TestUtil.h"
#include "TreeBuilder.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

using namespace MathParser;
using namespace TreeBuilder;

namespace {

static_assert(std::is_abstract_v<MathParserNode>);
static_assert(std::is_abstract_v<MathParser_A2Oper>);
static_assert(std::is_abstract_v<MathParserVisitor>);
// A Tree holding a Counted deletes it through the base class, which is undefined without a virtual
// destructor.
static_assert(std::has_virtual_destructor_v<MathParserNode>);

// Records which operation each visit reached, and never descends.
class Recorder final : public MathParserVisitor {
public:
    std::vector<std::string> calls;
    void visitConst(MathParser_Const*) override { calls.push_back("Const"); }
    void visitSlot(MathParser_Slot*) override { calls.push_back("Slot"); }
#define MATHPARSER_RECORD(Name) \
    void visit##Name##Oper(MathParser_##Name##Oper*) override { calls.push_back(#Name "Oper"); }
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
        // Comparing the whole list also fails a node that dispatches twice or passes the visitor
        // on to its operands.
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
    // The static_casts are unchecked and hold only for the tree built above, so change them
    // together with it.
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
    // There is no MathParser_Const to hand over, so do not run a visitor that reads its argument
    // over Counted leaves.
    void visit(MathParserVisitor* v) override { v->visitConst(nullptr); }
};

TEST(Tree, DestroyingTheRootReleasesEveryNodeOnce) {
    alive = 0;
    {
        auto leaf = [] { return Tree(new Counted); };
        Tree t = Sum(Sub(Mul(leaf(), Div(leaf(), leaf())), Power(Neg(leaf()), Sqrt(leaf()))),
                     Ln(Tan(Sin(Cos(Sum(leaf(), leaf()))))));
        // Three leaves under Mul, two under Power and two in the innermost Sum make 7. Afterwards
        // a count above 0 means a leak, one below 0 a double release.
        EXPECT_EQ(alive, 7);
    }
    EXPECT_EQ(alive, 0);
}

TEST(Tree, NullOperandsAreSkipped) {
    // Nothing is asserted: the test passes when the destructors get through with both, the right,
    // the left or the only operand null.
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
    // The chains grow through the left, the right and the single operand. zigzag changes sides: i
    // = 0 puts the old tree under Sqrt as a divisor, i = 1 makes the result the left operand of
    // Mul.
    for (int i = 0; i < depth; ++i) {
        left = Sum(std::move(left), C(1));
        right = Power(C(2), std::move(right));
        unary = Neg(std::move(unary));
        zigzag = i % 2 ? Mul(std::move(zigzag), S("X")) : Div(S("X"), Sqrt(std::move(zigzag)));
    }
    left.reset();
    right.reset();
    unary.reset();
    zigzag.reset();
}

} // namespace
