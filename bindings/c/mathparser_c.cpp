/*
 * Implements the C interface over the C++ engine, turning exceptions and result records into
 * status codes. Text goes through mp_parse into a handle that owns a tree and its name list; that
 * handle is evaluated directly with named numbers, or compiled into a second handle evaluated by
 * position, one row or many at a time. The name list fixed at parse time gives the order of
 * numbers and columns for compiled evaluation and for the search for a failing part. Arguments are
 * checked before the engine is called, and handles stay the caller's to free.
 */
#include "mathparser_c.h"

#include <eval/Policy.h>
#include <mathparser/CompiledFormula.h>
#include <mathparser/Cores.h>
#include <mathparser/Diagnostics.h>
#include <mathparser/MathParserEvaluator.h>
#include <mathparser/MathParserNode.h>
#include <mathparser/Parallel.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

using namespace MathParser;

// mp_parse and mp_syntax_error test lengths against the C macro alone, so a limit differing from
// the reader's must stop the build.
static_assert(MP_MAX_TEXT_LENGTH == MaxTextLength, "the C interface states the reader's limit");

// Owns the tree, so deleting the handle frees both. The names are computed once, in mp_parse, and
// pointers given out by mp_name point into them; changing the vector later would leave those
// pointers dangling.
struct mp_formula {
    std::unique_ptr<MathParserNode> tree;
    std::vector<std::string> names; // in the slot table's order
};

struct mp_compiled {
    CompiledFormula formula;
};

namespace {

void report(mp_status* status, mp_status value) noexcept {
    if (status)
        *status = value;
}

// Every option bit the library accepts. A new option has to be added here too, or the entry points
// refuse it.
constexpr unsigned KnownOptions = MP_OPTION_ZERO_BASE | MP_OPTION_CORRECTLY_ROUNDED;

// An option not given leaves the build's default rule.
Rules rulesOf(unsigned options) noexcept {
    Rules rules;
    rules.zeroBase = (options & MP_OPTION_ZERO_BASE) != 0;
    // Or-ed with the default, so leaving the option out cannot switch off a rule the build turns
    // on. zeroBase, by contrast, follows the option alone.
    rules.correctlyRounded = rules.correctlyRounded || (options & MP_OPTION_CORRECTLY_ROUNDED) != 0;
    return rules;
}

// Stores the number before looking at the result, so the caller receives it on MP_EVALUATION_ERROR
// as well.
mp_status statusOf(const ExpressionValue& v, double* value) noexcept {
    *value = v.val();
    return v.res() == ExpressionError ? MP_EVALUATION_ERROR : MP_OK;
}

// Evaluates with the name of triple i found by nameAt(i).
template <class NameAt>
mp_status evaluateNamed(const mp_formula* formula, NameAt nameAt, const size_t* lengths, const double* numbers,
                        size_t count, double* value) noexcept {
    // The arrays are needed only when there are triples; with count 0 they may be null and the
    // formula is evaluated with no names given.
    if (!formula || !value || (count > 0 && (!lengths || !numbers)))
        return MP_INVALID_ARGUMENT;
    try {
        std::vector<SlotMap::NamedValue> entries;
        entries.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            const char* name = nameAt(i);
            if (!name && lengths[i] > 0)
                return MP_INVALID_ARGUMENT;
            // The entry views the caller's bytes through an explicit length, so a name may hold
            // zero bytes and needs no terminator. A null name gets this far only with length 0 and
            // becomes the empty name.
            entries.emplace_back(std::string_view(name ? name : "", lengths[i]), ExpressionValue(numbers[i]));
        }
        SlotMap slots;
        slots.insertAll(entries.data(), entries.size()); // of equal names the first counts
        return statusOf(MathParserEvaluator(slots).evaluate(formula->tree.get()), value);
    } catch (const std::bad_alloc&) {
        return MP_OUT_OF_MEMORY;
    } catch (...) {
        // Nothing may leave a noexcept function, as that would end the process, so any other
        // exception is reported by the same code.
        return MP_OUT_OF_MEMORY;
    }
}

} // namespace

mp_formula* mp_parse(const char* text, size_t length, mp_status* status) noexcept {
    if (!text && length > 0) {
        report(status, MP_INVALID_ARGUMENT);
        return nullptr;
    }
    // The text ends at its first zero byte; one longer than the reader takes is
    // refused before it is copied.
    if (text) {
        // Shortens the text before the length test, so a long buffer with an early zero byte is
        // still accepted. For example, the bytes "a+b", zero, "c" with length 5 are read with
        // length 3.
        if (const void* zero = std::memchr(text, '\0', length))
            length = static_cast<size_t>(static_cast<const char*>(zero) - text);
    }
    if (length > MP_MAX_TEXT_LENGTH) {
        report(status, MP_INVALID_ARGUMENT);
        return nullptr;
    }
    try {
        // The reader takes a zero-terminated string, while the caller's bytes need not end in one;
        // the copy supplies the terminator.
        const std::string copy(text ? text : "", length);
        auto formula = std::make_unique<mp_formula>();
        formula->tree.reset(MathParserNode::parse(copy.c_str()));
        if (!formula->tree) {
            report(status, MP_NOT_A_FORMULA);
            return nullptr;
        }
        formula->names = CompiledFormula::namesOf(formula->tree.get());
        report(status, MP_OK);
        // Until this release the unique_ptr owns the handle, so the failure paths above free it
        // and the tree without further code.
        return formula.release();
    } catch (...) {
        report(status, MP_OUT_OF_MEMORY);
        return nullptr;
    }
}

void mp_free(mp_formula* formula) noexcept { delete formula; }

size_t mp_name_count(const mp_formula* formula) noexcept { return formula ? formula->names.size() : 0; }

const char* mp_name(const mp_formula* formula, size_t index, size_t* length) noexcept {
    if (!formula || index >= formula->names.size()) {
        if (length)
            *length = 0;
        return nullptr;
    }
    if (length)
        *length = formula->names[index].size();
    return formula->names[index].data();
}

mp_status mp_evaluate(const mp_formula* formula, const char* const* names, const size_t* lengths,
                      const double* numbers, size_t count, double* value) noexcept {
    // Tested here because the lambda below reads names[i] before evaluateNamed sees the pointer.
    // The remaining arguments are checked there.
    if (count > 0 && !names)
        return MP_INVALID_ARGUMENT;
    return evaluateNamed(formula, [names](size_t i) { return names[i]; }, lengths, numbers, count, value);
}

mp_status mp_evaluate_packed(const mp_formula* formula, const char* packed_names, const size_t* lengths,
                             const double* numbers, size_t count, double* value) noexcept {
    // The lengths are read in this function, ahead of the checks in evaluateNamed, so they need
    // their own test.
    if (count > 0 && !lengths)
        return MP_INVALID_ARGUMENT;
    size_t total = 0;
    for (size_t i = 0; i < count; ++i)
        total += lengths[i];
    // A null block is accepted when all names are empty, since then no byte of it is read.
    if (total > 0 && !packed_names)
        return MP_INVALID_ARGUMENT;
    std::vector<size_t> offsets;
    try {
        // Reserving inside the try means the push_back calls below never reallocate, and so cannot
        // throw outside it.
        offsets.reserve(count);
    } catch (...) {
        return MP_OUT_OF_MEMORY;
    }
    size_t offset = 0;
    for (size_t i = 0; i < count; ++i) {
        // Each name starts where the previous one ended: lengths 2, 0, 3 give offsets 0, 2, 2.
        offsets.push_back(offset);
        offset += lengths[i];
    }
    return evaluateNamed(
        formula, [&](size_t i) { return packed_names ? packed_names + offsets[i] : nullptr; }, lengths, numbers,
        count, value);
}

mp_compiled* mp_compile(const mp_formula* formula, mp_status* status) noexcept {
    return mp_compile_with(formula, 0, status);
}

mp_compiled* mp_compile_with(const mp_formula* formula, unsigned options, mp_status* status) noexcept {
    // Any bit outside KnownOptions is refused rather than ignored: options 3 passes, options 4
    // does not.
    if (!formula || (options & ~KnownOptions)) {
        report(status, MP_INVALID_ARGUMENT);
        return nullptr;
    }
    try {
        // Passing the handle's own names makes position i here the same name as index i of
        // mp_name.
        auto* compiled = new mp_compiled{CompiledFormula(formula->tree.get(), formula->names, rulesOf(options))};
        report(status, MP_OK);
        return compiled;
    } catch (...) {
        report(status, MP_OUT_OF_MEMORY);
        return nullptr;
    }
}

unsigned mp_compiled_options(const mp_compiled* compiled) noexcept {
    if (!compiled)
        return 0;
    // Reads the rules back from the compiled formula, not the options passed in, so a rule the
    // build turned on shows up although the caller never asked for it.
    const Rules rules = compiled->formula.rules();
    return (rules.zeroBase ? MP_OPTION_ZERO_BASE : 0u) | (rules.correctlyRounded ? MP_OPTION_CORRECTLY_ROUNDED : 0u);
}

void mp_compiled_free(mp_compiled* compiled) noexcept { delete compiled; }

mp_status mp_compiled_evaluate(const mp_compiled* compiled, const double* numbers, size_t count,
                               double* value) noexcept {
    // The null test must come first, as the count test reads the handle. numbers may be null when
    // the formula has no names.
    if (!compiled || !value || count != compiled->formula.names().size() || (count > 0 && !numbers))
        return MP_INVALID_ARGUMENT;
    return statusOf(compiled->formula.evaluate(numbers), value);
}

namespace {

// The checks of both batch entries: a compiled formula, its count of names,
// and data wherever rows are read or written.
bool batchArguments(const mp_compiled* compiled, const double* const* columns, size_t column_count, size_t rows,
                    const double* values, const int* codes) noexcept {
    if (!compiled || column_count != compiled->formula.names().size())
        return false;
    // With no rows the pointers are not looked at, but a wrong column count has already been
    // refused.
    if (rows == 0)
        return true;
    if (!values || !codes || (column_count > 0 && !columns))
        return false;
    for (size_t i = 0; i < column_count; ++i)
        if (!columns[i])
            return false;
    return true;
}

bool overlap(const void* a, size_t aBytes, const void* b, size_t bBytes) noexcept {
    // By distance from the earlier start, which cannot wrap as an end may.
    const auto x = reinterpret_cast<std::uintptr_t>(a), y = reinterpret_cast<std::uintptr_t>(b);
    // The ranges overlap when the later one starts before the earlier one ends. With a at 1000 and
    // 8 bytes long, b at 1004 is 4 away and overlaps; b at 1008 is 8 away and only touches.
    return x <= y ? y - x < aBytes : x - y < bBytes;
}

} // namespace

mp_status mp_compiled_evaluate_batch(const mp_compiled* compiled, const double* const* columns, size_t column_count,
                                     size_t rows, double* values, int* codes) noexcept {
    if (!batchArguments(compiled, columns, column_count, rows, values, codes))
        return MP_INVALID_ARGUMENT;
    if (rows == 0)
        return MP_OK;
    try {
        // Results are gathered here and turned into codes after all rows have run, so writing
        // codes cannot disturb columns still to be read. If this allocation fails, values and
        // codes are untouched.
        std::vector<ExpressionResult> results(rows);
        compiled->formula.evaluate(columns, rows, values, results.data());
        for (size_t r = 0; r < rows; ++r)
            codes[r] = results[r] == ExpressionError ? MP_EVALUATION_ERROR : MP_OK;
        return MP_OK;
    } catch (...) {
        return MP_OUT_OF_MEMORY;
    }
}

unsigned mp_usable_cores(void) noexcept { return mathparser::usableCores(); }

mp_status mp_compiled_evaluate_parallel(const mp_compiled* compiled, const double* const* columns,
                                        size_t column_count, size_t rows, double* values, int* codes,
                                        unsigned threads) noexcept {
    if (!batchArguments(compiled, columns, column_count, rows, values, codes))
        return MP_INVALID_ARGUMENT;
    if (rows == 0)
        return MP_OK;
    // Each block writes its codes once it has run, while the next block may
    // still read its columns: codes may overlap neither.
    if (rows > SIZE_MAX / sizeof(double) || overlap(codes, rows * sizeof(int), values, rows * sizeof(double)))
        return MP_INVALID_ARGUMENT;
    for (size_t i = 0; i < column_count; ++i)
        if (overlap(codes, rows * sizeof(int), columns[i], rows * sizeof(double)))
            return MP_INVALID_ARGUMENT;
    try {
        ParallelOptions options;
        options.threads = threads;
        // The failed rows are numbered from the start of the batch, not of the block. With first
        // 32768, count 10 and failed row 32770, codes 32768 to 32777 become MP_OK and then code
        // 32770 becomes MP_EVALUATION_ERROR.
        options.afterBlock = [codes](size_t first, size_t count, const size_t* failed, size_t failedCount) {
            std::fill(codes + first, codes + first + count, int(MP_OK));
            for (size_t k = 0; k < failedCount; ++k)
                codes[failed[k]] = MP_EVALUATION_ERROR;
        };
        // The call requires this list, but it is not read afterwards: the codes come from
        // afterBlock.
        std::vector<size_t> failed;
        evaluateParallel(compiled->formula, columns, rows, values, failed, options);
        return MP_OK;
    } catch (...) {
        return MP_OUT_OF_MEMORY;
    }
}

mp_status mp_failing_part(const mp_formula* formula, const double* numbers, size_t count, mp_failure* failure,
                          char* text, size_t capacity) noexcept {
    return mp_failing_part_with(formula, 0, numbers, count, failure, text, capacity);
}

mp_status mp_failing_part_with(const mp_formula* formula, unsigned options, const double* numbers, size_t count,
                               mp_failure* failure, char* text, size_t capacity) noexcept {
    // The count must match exactly, since numbers are taken by position in the order of the
    // formula's names.
    if (!formula || !failure || count != formula->names.size() || (count > 0 && !numbers) ||
        (capacity > 0 && !text) || (options & ~KnownOptions))
        return MP_INVALID_ARGUMENT;
    try {
        // Room for the text, "..." and the terminating zero.
        const size_t limit = capacity > 4 ? capacity - 4 : 0;
        const FailingPart part =
            findFailingPart(formula->tree.get(), formula->names, numbers, limit, rulesOf(options));
        *failure = part.failure == FailingPart::Failure::ZeroDivisor ? MP_ZERO_DIVISOR
                   : part.failure == FailingPart::Failure::ZeroBase  ? MP_ZERO_BASE
                                                                     : MP_NO_FAILURE;
        if (capacity > 0) {
            // Leaves one byte for the zero, and also covers buffers too small for the limit above:
            // capacity 1 gives n = 0 and an empty string.
            const size_t n = std::min(part.text.size(), capacity - 1);
            std::memcpy(text, part.text.data(), n);
            text[n] = '\0';
        }
        return MP_OK;
    } catch (...) {
        return MP_OUT_OF_MEMORY;
    }
}

unsigned mp_managed_compile_after(void) noexcept { return Eval::Policy::ManagedCompileAfter; }

mp_status mp_syntax_error(const char* text, size_t length, size_t* offset, char* hint, size_t capacity,
                          size_t* hint_length) noexcept {
    if ((!text && length > 0) || !offset || (capacity > 0 && !hint))
        return MP_INVALID_ARGUMENT;
    // Cuts the text the same way as mp_parse, so that both judge the same bytes and the offset
    // refers to the text mp_parse would read.
    if (text) {
        if (const void* zero = std::memchr(text, '\0', length))
            length = static_cast<size_t>(static_cast<const char*>(zero) - text);
    }
    if (length > MP_MAX_TEXT_LENGTH)
        return MP_INVALID_ARGUMENT;
    try {
        const std::string copy(text ? text : "", length);
        const SyntaxError error = describeSyntaxError(copy.c_str());
        // A negative offset means the text is a formula; the hint then stays empty and the
        // reported offset is the text's length.
        const std::string said = error.offset < 0 ? std::string() : visibleText(explainSyntaxError(copy, error));
        *offset = error.offset < 0 ? length : std::min(length, static_cast<size_t>(error.offset));
        // Gives the length before any cutting, so a caller may ask first with capacity 0 and then
        // call again with a buffer one byte longer than this.
        if (hint_length)
            *hint_length = said.size();
        if (capacity > 0) {
            const size_t n = std::min(said.size(), capacity - 1);
            std::memcpy(hint, said.data(), n);
            hint[n] = '\0';
        }
        return error.offset < 0 ? MP_OK : MP_NOT_A_FORMULA;
    } catch (...) {
        return MP_OUT_OF_MEMORY;
    }
}
