/*
 * Parses a formula into a tree, binds its names to numbers in a slot map and prints the walked
 * value: 2*3^2+1 = 19.
 */
#include <mathparser/MathParser.h>

#include <cstdio>
#include <memory>

int main() {
    std::unique_ptr<MathParser::MathParserNode> tree(MathParser::MathParserNode::parse("A*X^2+B"));
    MathParser::SlotMap slots;
    slots.insert("A", MathParser::ExpressionValue(2.0));
    slots.insert("X", MathParser::ExpressionValue(3.0));
    slots.insert("B", MathParser::ExpressionValue(1.0));
    std::printf("%g\n", MathParser::MathParserEvaluator(slots).evaluate(tree.get()).val());
}
