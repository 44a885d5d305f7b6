// Bytes to the reader, then the walkers over a few tables. Properties: nothing
// crashes or leaks; a tree written out reads back as the same tree; evaluation
// is repeatable, on the tree read back as on the first.

#include "FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

using namespace MathParser;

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

    const SlotMap names = MathParserValidator(SlotMap()).GetSlots(tree.get());
    for (const double number : Fuzz::interesting) {
        SlotMap slots;
        for (const auto& entry : names)
            slots.insert(entry.first, ExpressionValue(number));
        MathParserEvaluator evaluator(slots);
        const ExpressionValue first = evaluator.evaluate(tree.get());
        const ExpressionValue second = evaluator.evaluate(again.get());
        Fuzz::require(Fuzz::sameBits(first.val(), second.val()) && first.res() == second.res(),
                      "the same tree evaluates the same");
    }
    return 0;
}
