// Bytes to the reader, then the walkers over a few tables. Properties: nothing
// crashes or leaks; a tree written out reads back as the same tree; evaluation
// is repeatable, on the tree read back as on the first; the visitors' walk
// gives the evaluator's own; the compiled formula, one row at a time and in a
// batch, in machine code and interpreted, gives the tree walker's results.

#include "FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace MathParser;

namespace {

// A derived evaluator takes the visitors' walk instead of the direct one.
class VisitorsWalk final : public MathParserEvaluator {
public:
    using MathParserEvaluator::MathParserEvaluator;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size); // the reader stops at a zero byte
    std::unique_ptr<MathParserNode> tree(MathParserNode::parse(text.c_str()));
    if (!tree)
        return 0;

    bool faithful = false;
    const std::string written = Fuzz::Writer::write(tree.get(), &faithful);
    std::unique_ptr<MathParserNode> again(MathParserNode::parse(written.c_str()));
    if (!faithful)
        again.reset(MathParserNode::parse(text.c_str()));
    Fuzz::require(again != nullptr, "a written tree reads back");
    Fuzz::require(!faithful || Fuzz::Writer::write(again.get()) == written, "a written tree reads back unchanged");

    const std::vector<std::string> order = CompiledFormula::namesOf(tree.get());
    const CompiledFormula compiled(tree.get(), order);
    const CompiledFormula interpreted(tree.get(), order, CompiledFormula::Backend::Interpreter);
    // The rules other than the default: zero bases, and the other functions.
    Rules other;
    other.zeroBase = true;
    other.correctlyRounded = !Rules{}.correctlyRounded;
    const CompiledFormula chosen(tree.get(), order, other);
    const CompiledFormula chosenInterpreted(tree.get(), order, CompiledFormula::Backend::Interpreter, other);
    constexpr std::size_t count = sizeof Fuzz::interesting / sizeof(double);
    std::vector<std::vector<double>> columns(order.size(), std::vector<double>(count));
    for (std::size_t row = 0; row < count; ++row) {
        SlotMap slots;
        std::vector<double> numbers;
        for (std::size_t i = 0; i < order.size(); ++i) {
            const double number = Fuzz::interesting[(row + i) % count];
            slots.insert(order[i], ExpressionValue(number));
            numbers.push_back(number);
            columns[i][row] = number;
        }
        MathParserEvaluator evaluator(slots);
        const ExpressionValue first = evaluator.evaluate(tree.get());
        const ExpressionValue second = evaluator.evaluate(again.get());
        Fuzz::require(Fuzz::sameBits(first.val(), second.val()) && first.res() == second.res(),
                      "the same tree evaluates the same");
        const ExpressionValue visited = VisitorsWalk(slots).evaluate(tree.get());
        Fuzz::require(Fuzz::sameBits(first.val(), visited.val()) && first.res() == visited.res(),
                      "the visitors' walk evaluates as the direct walk");
        for (const CompiledFormula* c : {&compiled, &interpreted}) {
            const ExpressionValue fast = c->evaluate(numbers.data());
            Fuzz::require(Fuzz::sameBits(first.val(), fast.val()) && first.res() == fast.res(),
                          "the compiled formula evaluates as the tree walker");
        }
        const ExpressionValue walkedByChoice = MathParserEvaluator(slots, other).evaluate(tree.get());
        for (const CompiledFormula* c : {&chosen, &chosenInterpreted}) {
            const ExpressionValue fast = c->evaluate(numbers.data());
            Fuzz::require(Fuzz::sameBits(walkedByChoice.val(), fast.val()) && walkedByChoice.res() == fast.res(),
                          "with the other rules chosen, the compiled formula evaluates as the tree walker");
        }
    }
    std::vector<const double*> pointers;
    for (const auto& column : columns)
        pointers.push_back(column.data());
    double values[count];
    ExpressionResult codes[count];
    compiled.evaluate(pointers.data(), count, values, codes);
    for (std::size_t row = 0; row < count; ++row) {
        std::vector<double> numbers;
        for (const auto& column : columns)
            numbers.push_back(column[row]);
        const ExpressionValue fast = compiled.evaluate(numbers.data());
        Fuzz::require(Fuzz::sameBits(values[row], fast.val()) && codes[row] == fast.res(),
                      "a batch evaluates as single rows");
    }
    return 0;
}
