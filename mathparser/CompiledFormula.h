#ifndef MATHPARSER_COMPILEDFORMULA_H
#define MATHPARSER_COMPILEDFORMULA_H

#include <mathparser/Export.h>
#include <mathparser/ExpressionValue.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace MathParser {

class MathParserNode;

// A tree compiled into a flat, immutable program over numbers given by
// position. Its results are those of MathParserEvaluator for the same tree and
// numbers, bit for bit in the number and exactly in the code: the same zero
// tests, the same error records carried up, NaN, infinities and -0.0 as they
// fall. (Where two NaNs meet, which of them comes out is the machine's choice,
// for the tree walker as for this; a NaN is then a NaN.) evaluate is const: many threads may use one compiled formula at once,
// each with its own numbers.
class MATHPARSER_API CompiledFormula {
public:
    // Compiles the tree under root (not null); names fixes the position of each
    // name's number, as the validator orders them. A name of the tree missing
    // from names reads 0.0, as one missing from a slot table does; of repeated
    // names the first counts. The tree is not referred to afterwards. Raises
    // std::bad_alloc when memory runs out.
    CompiledFormula(MathParserNode* root, std::vector<std::string> names);

    // The value for numbers[i] given to names()[i].
    ExpressionValue evaluate(const double* numbers) const;

    // Evaluates rows independently: columns[i][r] is the number of names()[i]
    // in row r; values[r] and codes[r] receive row r's result, as evaluate
    // would give it.
    void evaluate(const double* const* columns, std::size_t rows, double* values, ExpressionResult* codes) const;

    const std::vector<std::string>& names() const noexcept { return mNames; }

    // ORDER COMPILED OPERATIONS
    enum class Op : std::uint8_t {
        // acc = operand
        LoadVar, LoadConst,
        // acc = acc op operand (the operand is the right one)
        AddVar, AddConst, SubVar, SubConst, MulVar, MulConst, DivVar, DivConst, PowVar, PowConst,
        // acc = operand op acc (the operand is the left one)
        RAddVar, RAddConst, RSubVar, RSubConst, RMulVar, RMulConst, RDivVar, RDivConst, RPowVar, RPowConst,
        // acc = popped op acc (the popped value is the left one)
        Push, AddPop, SubPop, MulPop, DivPop, PowPop,
        Neg, Sqrt, Ln, Tan, Sin, Cos,
        End
    };
    struct Instruction {
        Op op;
        std::uint32_t index; // of a name, for the Var operations
        double constant;     // for the Const operations
    };

private:
    ExpressionValue exact(const double* numbers) const;

    std::vector<std::string> mNames;
    std::vector<Instruction> mCode;
    std::size_t mDepth = 0; // values pushed at most
};

} // namespace MathParser

#endif
