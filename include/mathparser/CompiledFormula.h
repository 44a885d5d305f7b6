#ifndef MATHPARSER_COMPILEDFORMULA_H
#define MATHPARSER_COMPILEDFORMULA_H

#include <mathparser/Export.h>
#include <mathparser/ExpressionValue.h>
#include <mathparser/FloatEnvironment.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace MathParser {

class MathParserNode;
namespace detail {
struct Compiled;
// What machine code returns: the number, and whether a zero divisor or a zero
// base was met, in which case the number means nothing. Here only so that
// evaluate can call machine code inline.
struct FastResult {
    double value;
    std::uint64_t zero;
};
using FastFunction = FastResult (*)(const double* numbers);
} // namespace detail

// A tree compiled into a flat, immutable program over numbers given by
// position. Its results are those of MathParserEvaluator for the same tree and
// numbers (walked by the same rules), bit for bit in the number and exactly in the code: the same zero
// tests, the same error records carried up, NaN, infinities and -0.0 as they
// fall. (Where two NaNs meet, which of them comes out is the machine's choice,
// for the tree walker as for this; a NaN is then a NaN.) evaluate is const:
// many threads may use one compiled formula at once, each with its own numbers.
class MATHPARSER_API CompiledFormula {
public:
    // How the program runs: translated into the machine's own code where the
    // library has a translator for it (x86-64 Linux) and the system grants
    // executable memory, else, and on request, by an interpreter. Both give
    // the same results; machine code is faster. Formulas share executable
    // memory, a few hundred bytes each for most.
    enum class Backend { MachineCode, Interpreter };

    // Compiles the tree under root (not null); names fixes the position of each
    // name's number, as the validator orders them. A name of the tree missing
    // from names reads 0.0, as one missing from a slot table does; of repeated
    // names the first counts. rules are those it computes by, on every path
    // (Rules::zeroBase: a zero base with an exponent greater than zero gives
    // pow's value; Rules::correctlyRounded: the operators the catalogue marks
    // rounded compute with the engine's correctly rounded functions, with the
    // C library's otherwise). The
    // tree is not referred to afterwards. Raises
    // std::bad_alloc when memory runs out.
    CompiledFormula(MathParserNode* root, std::vector<std::string> names, Backend backend = Backend::MachineCode,
                    Rules rules = {});
    // The same in machine code where it can be had.
    CompiledFormula(MathParserNode* root, std::vector<std::string> names, Rules rules);

    // Copies share the machine code, which never changes. A moved-from formula
    // is the formula of no names whose value is 0.
    CompiledFormula(const CompiledFormula&) = default;
    CompiledFormula& operator=(const CompiledFormula&) = default;
    CompiledFormula(CompiledFormula&& other) noexcept;
    CompiledFormula& operator=(CompiledFormula&& other) noexcept;
    ~CompiledFormula() = default;

    // The names of the tree under root in the validator's order, each once.
    static std::vector<std::string> namesOf(MathParserNode* root);

    // The value for numbers[i] given to names()[i].
    ExpressionValue evaluate(const double* numbers) const {
        // Inline, so that machine code costs one call: the common case. A
        // host's own floating-point settings are set aside elsewhere.
        if (mFast && detail::defaultFloatEnvironment()) {
            const detail::FastResult fast = mFast(numbers);
            if (!fast.zero)
                return ExpressionValue(fast.value);
        }
        return evaluateOtherwise(numbers);
    }

    // Evaluates rows independently: columns[i][r] is the number of names()[i]
    // in row r; values[r] and codes[r] receive row r's result, as evaluate
    // would give it. Returns how many rows failed, so that a caller whose rows
    // all computed need not look at the codes. values may overlap the columns
    // in any way (evaluation in place, or shifted by some rows): each row
    // still reads the numbers it had before the call. Where values starts
    // after the start of a column it overlaps, the rows go through a buffer
    // of their own, which may raise std::bad_alloc. codes must not overlap
    // the columns.
    std::size_t evaluate(const double* const* columns, std::size_t rows, double* values, ExpressionResult* codes) const;

    // As above, without a code per row: the numbers of the rows that failed
    // are appended to failedRows in ascending order (their values are still
    // those evaluate gives). Returns how many rows failed. Cheaper where
    // failures are rare, as no code is written for rows that computed.
    // Raises std::bad_alloc when failedRows cannot grow.
    std::size_t evaluate(const double* const* columns, std::size_t rows, double* values,
                         std::vector<std::size_t>& failedRows) const;

    const std::vector<std::string>& names() const noexcept { return mNames; }

    // The rules it was compiled with (the default ones once moved from).
    Rules rules() const noexcept;

    // The backend in use: Interpreter where machine code was asked for but
    // could not be had.
    Backend backend() const noexcept { return mFast ? Backend::MachineCode : Backend::Interpreter; }

private:
    // The interpreter, the exact path where machine code met a zero test, or
    // either path in the default floating-point environment where the
    // calling thread's is another.
    ExpressionValue evaluateOtherwise(const double* numbers) const;
    ExpressionValue exact(const double* numbers) const;
    ExpressionValue exactWith(const double* numbers, std::vector<ExpressionValue>& stack) const;
    // The batch forms' one loop: sink.computed(first, count) for rows the fast
    // path computed, sink.exact(row, code) for each row the exact path did.
    template <class Sink>
    std::size_t evaluateRows(const double* const* columns, std::size_t rows, double* values, Sink& sink) const;

    std::vector<std::string> mNames;
    // The program and its machine code, shared by copies: they are immutable.
    // Null once moved from, which reads as the program of the constant 0.
    std::shared_ptr<const detail::Compiled> mCompiled;
    detail::FastFunction mFast = nullptr; // the machine code's entry, or null
};

} // namespace MathParser

#endif
