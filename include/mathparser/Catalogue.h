#ifndef MATHPARSER_CATALOGUE_H
#define MATHPARSER_CATALOGUE_H

// A read-only catalogue of the operators, made from the engine's own table, so
// that code outside the engine (diagnostics, printers, tests, bindings) can
// ask what an operator is instead of restating it; and a node's parts, read
// without a visitor of one's own.

#include <mathparser/Export.h>

#include <string_view>
#include <vector>

namespace MathParser {

class MathParserNode;
class MathParser_Const;
class MathParser_Slot;

// An operand of a binary operator as written: Left first, Right second.
enum class Operand : unsigned char { None, Left, Right };

struct OperatorInfo {
    const char* name;     // "Sum", "Sqrt": its node class is MathParser_<name>Oper
    const char* spelling; // how a formula writes it: "+", "-", "sqrt"
    int token;            // the scanner's code for it: the character of a sign, a TokenCode for a word
    bool word;            // a function word (sqrt) rather than a sign (+, -)
    int arity;            // 2 for a binary operator (written between its operands), 1 else (written before)
    Operand zero;         // the operand whose zero (-0.0 too, NaN not) fails it, or None
    Operand first;        // the operand computed first; None for one operand
    bool softened;        // under Rules::zeroBase its zero fails only where the other operand is not above 0
    bool rounded;         // its number is the C library's function, or under Rules::correctlyRounded
                          // the engine's correctly rounded one (else one operation serves both)
};

// Every operator, the binary ones first, in the order of the engine's table.
MATHPARSER_API const std::vector<OperatorInfo>& operators() noexcept;

// The operator written as spelling with arity operands, or null.
MATHPARSER_API const OperatorInfo* findOperator(std::string_view spelling, int arity) noexcept;

// The first operator whose scanner token is token, or null (a number, a name,
// a parenthesis, the end).
MATHPARSER_API const OperatorInfo* operatorOfToken(int token) noexcept;

// A node's parts: for an operator, the catalogue's entry and its operands as
// written (one operand in operands[0]); otherwise the number or the name.
struct NodeParts {
    const OperatorInfo* op = nullptr;
    const MathParser_Const* number = nullptr;
    const MathParser_Slot* name = nullptr;
    MathParserNode* operands[2] = {nullptr, nullptr};
};
MATHPARSER_API NodeParts partsOf(MathParserNode* node);

// A new node of op over its operands, which it then owns (second is ignored
// for one operand); the caller owns the node. Raises std::bad_alloc when
// memory runs out, after deleting the operands.
MATHPARSER_API MathParserNode* makeNode(const OperatorInfo& op, MathParserNode* first, MathParserNode* second = nullptr);

} // namespace MathParser

#endif
