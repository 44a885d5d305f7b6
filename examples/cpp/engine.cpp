/*
 * Parses a formula, walks its tree with X = 3 and prints the number, or exits with 1 if either
 * step fails.
 */
#include <mathparser/MathParser.h>

#include <cstdio>
#include <memory>

int main() {
    std::unique_ptr<MathParser::MathParserNode> tree(MathParser::MathParserNode::parse("1+2*X"));
    if (!tree)
        return 1;                          // no formula
    MathParser::SlotMap slots;
    slots.insert("X", MathParser::ExpressionValue(3.0));
    MathParser::ExpressionValue v = MathParser::MathParserEvaluator(slots).evaluate(tree.get());
    // A failed result still carries a number, so the code is tested before val() is used.
    if (v.res() != MathParser::ExpressionOk)
        return 1;                          // a zero divisor or a zero base
    std::printf("%g\n", v.val());          // 7
}
