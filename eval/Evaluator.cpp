#include <eval/Evaluator.h>
#include <mathparser/CompiledFormula.h>
#include <eval/Policy.h>
#include <mathparser/MathParserEvaluator.h>
#include <mathparser/MathParserNode.h>
#include <mathparser/MathParserValidator.h>

#include <algorithm>
#include <iterator>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace Eval {

using MathParser::CompiledFormula;
using MathParser::ExpressionError;
using MathParser::ExpressionValue;
using MathParser::MathParserEvaluator;
using MathParser::MathParserNode;
using MathParser::MathParserValidator;
using MathParser::SlotMap;

namespace {

// The usual conversion buffer; longer texts get one of their own size.
constexpr std::size_t ConversionBufferSize = 500;

// The low 8 bits of a 16-bit character; no code page, nothing refused.
char lowByte(char16_t unit) noexcept { return static_cast<char>(unit & 0xFF); }

// Room for a few entries, each constructed as it is filled in: zeroing room
// that is written next costs as much as the rest of the conversion.
union LocalEntries {
    LocalEntries() noexcept {}
    SlotMap::NamedValue at[16];
};
static_assert(std::is_trivially_destructible_v<SlotMap::NamedValue>);

// Holds a walker in its field for the length of one call, and releases it
// however the call ends. The walker lives in this object, on the caller's
// stack: a call's walker needs no memory of its own.
template <class Walker>
class CallWalker {
public:
    CallWalker(Walker*& field, const SlotMap& slots) : mWalker(slots), mField(field) { mField = &mWalker; }
    ~CallWalker() { mField = nullptr; }
    CallWalker(const CallWalker&) = delete;
    CallWalker& operator=(const CallWalker&) = delete;
    Walker* operator->() noexcept { return &mWalker; }

private:
    Walker mWalker;
    Walker*& mField;
};

using Policy::CompileAfter;

} // namespace

// The compiled tree and, for each of its names, the number of the bound
// dictionary's entry that gives it: the first one enumerated whose key's low
// bytes are the name. Entries stay in place until a key changes, which
// advances the dictionary's version, so the binding points at their numbers.
// The dictionary is held, so that no other can take its address while bound.
struct Evaluator::Binding {
    explicit Binding(MathParserNode* root)
        : formula(root, CompiledFormula::namesOf(root)), source(formula.names().size(), &zero),
          numbers(formula.names().size(), 0.0) {
        const std::vector<std::string>& names = formula.names();
        byName.reserve(names.size());
        for (std::size_t i = 0; i < names.size(); ++i)
            byName.emplace_back(names[i], i);
        std::sort(byName.begin(), byName.end());
    }

    bool boundTo(const std::shared_ptr<Constants>& constants) const noexcept {
        return constants == dictionary && (!constants || constants->Version() == version);
    }

    // Out of line: it runs only when the keys change, and would weigh on every call.
#if defined(__GNUC__)
    __attribute__((noinline))
#endif
    void bind(const std::shared_ptr<Constants>& constants) noexcept {
        dictionary = constants;
        version = constants ? constants->Version() : 0;
        std::fill(source.begin(), source.end(), &zero); // a missing name reads 0
        if (!constants)
            return;
        std::size_t unbound = source.size();
        char bytes[MathParser::MaxSlotNameLength];
        for (auto entry = constants->begin(); entry != constants->end() && unbound > 0; ++entry) {
            const std::u16string& units = entry->Key.Units();
            if (units.size() > sizeof bytes)
                continue; // longer than any name
            std::transform(units.begin(), units.end(), bytes, lowByte);
            const std::string_view key(bytes, units.size());
            const auto found = std::lower_bound(byName.begin(), byName.end(), key,
                                                [](const auto& named, std::string_view k) { return named.first < k; });
            if (found != byName.end() && found->first == key && source[found->second] == &zero) {
                source[found->second] = &entry->Value;
                --unbound;
            }
        }
    }

    // The numbers of the bound entries, in the formula's order.
    const double* gather() noexcept {
        for (std::size_t i = 0; i < source.size(); ++i)
            numbers[i] = *source[i];
        return numbers.data();
    }

    static constexpr double zero = 0.0;
    const CompiledFormula formula;
    std::vector<std::pair<std::string_view, std::size_t>> byName; // names and positions, by name
    std::vector<const double*> source;                              // each position's number
    std::vector<double> numbers;                                    // gathered for one call
    std::shared_ptr<Constants> dictionary;
    std::uint64_t version = 0;
};

Evaluator::Evaluator() noexcept : mConstants(nullptr), mNode(nullptr), mEvaluator(nullptr), mValidator(nullptr) {}

Evaluator::~Evaluator() { releaseTree(); }

bool Evaluator::GetConstants(const System::String& value) {
    if (value.IsNull())
        throw System::Exception("GetConstants: the formula text is null.");

    const std::u16string& units = value.Units();
    char fixed[ConversionBufferSize];
    std::string large;
    char* text = fixed;
    if (units.size() >= ConversionBufferSize) {
        large.resize(units.size() + 1);
        text = large.data();
    }
    std::size_t length = 0;
    // A zero low byte ends the text the reader sees, so conversion stops there.
    while (length < units.size() && lowByte(units[length]) != '\0') {
        text[length] = lowByte(units[length]);
        ++length;
    }
    text[length] = '\0';
    if (length > MathParser::MaxTextLength)
        throw System::Exception("GetConstants: the formula text is longer than the reader takes.");

    releaseTree();
    // The tree is kept only once the names are published, so that an exception
    // in between leaves no tree behind names that do not belong to it.
    std::unique_ptr<MathParserNode> tree(MathParserNode::parse(text));
    if (!tree)
        return false;

    SlotMap names;
    {
        CallWalker<MathParserValidator> validator(mValidator, SlotMap());
        names = validator->GetSlots(tree.get());
    }
    auto fresh = std::make_shared<Constants>();
    for (const auto& entry : names) {
        const System::String name = System::String::FromBytes(entry.first);
        fresh->Add(name, mConstants && mConstants->ContainsKey(name) ? (*mConstants)[name] : 0.0);
    }
    mConstants = std::move(fresh);
    mNode = tree.release();
    return true;
}

double Evaluator::Evaluate() {
    if (!mNode)
        throw System::Exception("Evaluate: there is no formula; GetConstants has not read one.");
    if (!mBinding && mWalks >= CompileAfter) {
        try {
            mBinding = std::make_unique<Binding>(mNode);
        } catch (const std::bad_alloc&) {
            // The walker gives the same result without it; compiling is tried again next time.
        }
    }
    const ExpressionValue result = mBinding ? evaluateBound() : evaluateWalked();
    if (result.res() == ExpressionError)
        throw System::Exception("Evaluation error.");
    return result.val();
}

ExpressionValue Evaluator::evaluateBound() {
    Binding& binding = *mBinding;
    if (!binding.boundTo(mConstants))
        binding.bind(mConstants);
    return binding.formula.evaluate(binding.gather());
}

// Copies the dictionary into a slot table and walks the tree on it.
ExpressionValue Evaluator::evaluateWalked() {
    ++mWalks;
    SlotMap slots;
    if (mConstants) {
        // The 8-bit names are written into one buffer and handed over as views,
        // so that each name is made once, in the table; a handful of short
        // names, the usual case, takes no memory of its own.
        const std::size_t count = mConstants->Count();
        std::size_t length = 0;
        for (const auto& entry : *mConstants)
            length += entry.Key.Units().size();
        char localNames[256];
        std::string names;
        char* next = localNames;
        if (length > sizeof localNames) {
            names.resize(length);
            next = names.data();
        }
        LocalEntries local;
        std::vector<SlotMap::NamedValue> entries;
        SlotMap::NamedValue* first = local.at;
        if (count > std::size(local.at)) {
            entries.resize(count);
            first = entries.data();
        }
        SlotMap::NamedValue* entry = first;
        for (const auto& pair : *mConstants) {
            const std::u16string& units = pair.Key.Units();
            std::transform(units.begin(), units.end(), next, lowByte);
            ::new (static_cast<void*>(entry++)) SlotMap::NamedValue(std::string_view(next, units.size()),
                                                                   ExpressionValue(pair.Value));
            next += units.size();
        }
        // Of two keys with the same low bytes, the first one enumerated stays.
        slots.insertAll(first, count);
    }

    CallWalker<MathParserEvaluator> evaluator(mEvaluator, slots);
    return evaluator->evaluate(mNode);
}

void Evaluator::Dispose() {
    Dispose(true);
    System::GC::SuppressFinalize(this);
}

void Evaluator::Dispose(bool disposing) {
    if (disposing)
        releaseTree();
    else
        Finalize();
}

void Evaluator::releaseTree() noexcept {
    mBinding.reset();
    mWalks = 0;
    delete mNode;
    mNode = nullptr;
}

} // namespace Eval
