#ifndef MATHPARSER_COMPILEDFORMULA_H
#define MATHPARSER_COMPILEDFORMULA_H

#include <mathparser/Export.h>
#include <mathparser/ExpressionValue.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace MathParser {

class MathParserNode;
namespace detail {
class MachineCode;
}

// A tree compiled into a flat, immutable program over numbers given by
// position. Its results are those of MathParserEvaluator for the same tree and
// numbers, bit for bit in the number and exactly in the code: the same zero
// tests, the same error records carried up, NaN, infinities and -0.0 as they
// fall. (Where two NaNs meet, which of them comes out is the machine's choice,
// for the tree walker as for this; a NaN is then a NaN.) evaluate is const:
// many threads may use one compiled formula at once, each with its own numbers.
class MATHPARSER_API CompiledFormula {
public:
    // How the program runs: translated into the machine's own code where the
    // library has a translator for it (x86-64 Linux) and the system grants
    // executable memory, else, and on request, by an interpreter. Both give
    // the same results; machine code is faster and takes at least one memory
    // page per formula.
    enum class Backend { MachineCode, Interpreter };
    // Formulas holding machine code at one time, in the whole process (copies
    // share theirs); beyond it, new formulas are interpreted.
    static constexpr std::size_t MachineCodeLimit = 16384;

    // Compiles the tree under root (not null); names fixes the position of each
    // name's number, as the validator orders them. A name of the tree missing
    // from names reads 0.0, as one missing from a slot table does; of repeated
    // names the first counts. The tree is not referred to afterwards. Raises
    // std::bad_alloc when memory runs out.
    CompiledFormula(MathParserNode* root, std::vector<std::string> names, Backend backend = Backend::MachineCode);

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
        // Inline, so that machine code costs one call: the common case.
        if (mFast) {
            const FastResult fast = mFast(numbers);
            if (!fast.zero)
                return ExpressionValue(fast.value);
        }
        return evaluateOtherwise(numbers);
    }

    // Evaluates rows independently: columns[i][r] is the number of names()[i]
    // in row r; values[r] and codes[r] receive row r's result, as evaluate
    // would give it.
    void evaluate(const double* const* columns, std::size_t rows, double* values, ExpressionResult* codes) const;

    const std::vector<std::string>& names() const noexcept { return mNames; }

    // The backend in use: Interpreter where machine code was asked for but
    // could not be had.
    Backend backend() const noexcept { return mMachine ? Backend::MachineCode : Backend::Interpreter; }

    // The forms of each binary operator: where its left and its right operand
    // come from (acc the value computed last, pop the value pushed last, var a
    // number, const a constant), with the result in acc.
#define MATHPARSER_BINARY_FORMS(Name)                                                     \
    Name##AccVar, Name##AccConst, Name##VarAcc, Name##ConstAcc, Name##PopAcc, Name##VarVar, \
        Name##VarConst, Name##ConstVar
    // ORDER COMPILED OPERATIONS
    enum class Op : std::uint8_t {
        LoadVar, LoadConst, Push,
        MATHPARSER_BINARY_FORMS(Add), MATHPARSER_BINARY_FORMS(Sub), MATHPARSER_BINARY_FORMS(Mul),
        MATHPARSER_BINARY_FORMS(Div), MATHPARSER_BINARY_FORMS(Pow),
        Neg, Sqrt, Ln, Tan, Sin, Cos,
        End
    };
#undef MATHPARSER_BINARY_FORMS
    struct Instruction {
        Op op;
        std::uint32_t index;  // of a name: the first var operand
        std::uint32_t index2; // of a name: the second var operand
        double constant;      // the const operand
    };

    // What machine code returns: the fast path's number, and whether a zero
    // divisor or a zero base was met, in which case the number means nothing.
    struct FastResult {
        double value;
        std::uint64_t zero;
    };
    using FastFunction = FastResult (*)(const double* numbers);

private:
    // The interpreter, or the exact path where machine code met a zero test.
    ExpressionValue evaluateOtherwise(const double* numbers) const;
    ExpressionValue exact(const double* numbers) const;
    // The program, or that of the constant 0 once moved from.
    const Instruction* program() const noexcept;

    std::vector<std::string> mNames;
    std::vector<Instruction> mCode;
    std::size_t mDepth = 0; // values pushed at most
    std::shared_ptr<const detail::MachineCode> mMachine; // shared by copies: it is immutable
    FastFunction mFast = nullptr;                         // mMachine's entry, or null
};

} // namespace MathParser

#endif
