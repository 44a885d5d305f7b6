// Bytes as 16-bit text through the facade, with numbers drawn from the input.
// Properties: nothing crashes or leaks; the names are the validator's; the
// facade's value is the tree walker's, walked and compiled.

#include "FuzzSupport.h"

#include <eval/Evaluator.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

using namespace MathParser;

namespace {
class Host : public Eval::Evaluator {
public:
    using Evaluator::Evaluate;
    using Evaluator::GetConstants;
    using Evaluator::mConstants;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    // The first byte picks the numbers; the rest is the text, two bytes a character.
    const std::uint8_t pick = data[0];
    std::u16string units;
    for (std::size_t i = 1; i + 1 < size; i += 2)
        units += static_cast<char16_t>(data[i] | (data[i + 1] << 8));

    Host host;
    if (!host.GetConstants(System::String(units)))
        return 0;
    std::string narrow;
    for (const char16_t u : units) {
        if ((u & 0xFF) == 0)
            break;
        narrow += static_cast<char>(u & 0xFF);
    }
    std::unique_ptr<MathParserNode> tree(MathParserNode::parse(narrow.c_str()));
    Fuzz::require(tree != nullptr, "the facade and the reader agree on what is a formula");

    SlotMap slots;
    std::size_t i = 0;
    for (const auto& entry : *host.mConstants) {
        const double number = Fuzz::interesting[(pick + i++) % (sizeof Fuzz::interesting / sizeof(double))];
        (*host.mConstants)[entry.Key] = number;
        std::string name;
        for (const char16_t u : entry.Key.Units())
            name += static_cast<char>(u);
        slots.insert(name, ExpressionValue(number));
    }
    Fuzz::require(i == MathParserValidator(SlotMap()).GetSlots(tree.get()).size(), "one entry per name");

    const ExpressionValue expected = MathParserEvaluator(slots).evaluate(tree.get());
    // Enough calls that the facade compiles the tree and evaluates it bound.
    for (int call = 0; call < 34; ++call) {
        try {
            const double got = host.Evaluate();
            Fuzz::require(expected.res() == ExpressionOk && Fuzz::sameBits(got, expected.val()), "the facade's value");
        } catch (const System::Exception& e) {
            Fuzz::require(expected.res() == ExpressionError && std::strcmp(e.what(), "Evaluation error.") == 0,
                          "the facade's error");
        }
    }
    host.Dispose();
    return 0;
}
