#ifndef MATHPARSER_DIAGNOSTICS_H
#define MATHPARSER_DIAGNOSTICS_H

// Saying why: which part of a formula fails for given numbers, and what is
// wrong where a text stops being a formula. The facts come from the operator
// table; hosts add their own wording around them.

#include <mathparser/Catalogue.h>
#include <mathparser/Export.h>
#include <mathparser/ExpressionValue.h>
#include <mathparser/Reader.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace MathParser {

class MathParserNode;

// The first operator whose zero test fires, in the engine's operand order.
struct FailingPart {
    enum class Failure { None, ZeroDivisor, ZeroBase };
    Failure failure = Failure::None;  // ZeroDivisor: its right operand was zero; ZeroBase: its left one
    const OperatorInfo* op = nullptr; // null when nothing fails
    MathParserNode* node = nullptr;   // the failing subexpression, within the tree
    std::string text;                 // its text in the engine's syntax, cut as asked
    std::vector<std::pair<std::string, double>> numbers; // the names it uses, in byte order, with their numbers
};

// Finds the failing part of the tree under root (not null) for numbers[i]
// given to names[i]; a name missing from names reads 0, of repeated names the
// first counts, as CompiledFormula has it. Computes as the engine does, at any
// depth and by the rules the formula was compiled with (under Rules::zeroBase,
// 0^2 does not fail); the text is cut to textLimit bytes, then "..." (see
// PrintOptions). Failure::None when nothing fails. Raises std::bad_alloc when
// memory runs out.
MATHPARSER_API FailingPart findFailingPart(MathParserNode* root, const std::vector<std::string>& names,
                                           const double* numbers, std::size_t textLimit = 200, Rules rules = {});

// The failing part as a sentence: "division by zero in 1/(X-1) with X=1" or
// "zero base in A^X with A=0, X=2", numbers as numberText (Printer.h) writes them. Empty
// for Failure::None. The text and names are as they are: a message that shows
// them on a terminal passes the sentence through visibleText. Raises
// std::bad_alloc when memory runs out.
MATHPARSER_API std::string describeFailingPart(const FailingPart& part);

// What is wrong where a text stops being a formula, from the parse that
// decided it (error as describeSyntaxError gives it for text): the unexpected
// token by name, an unclosed '(', a missing operand, two operands side by
// side, an unknown character (a UTF-8 character whole), and hints for the
// usual slips (lower-case names, functions in capitals, **, a decimal comma,
// log, pi and e, other functions). Empty for a formula.
MATHPARSER_API std::string explainSyntaxError(std::string_view text, const SyntaxError& error);

// The functions, as "sqrt ln tan cos sin".
MATHPARSER_API std::string functionList();

// The operators whose function Rules::correctlyRounded chooses (the
// catalogue's rounded ones), as "^ ln tan cos sin": the C library's, or the
// engine's correctly rounded one. The others are correctly rounded either way.
MATHPARSER_API std::string roundedOperatorList();

// Text as a message may show it: bytes below 0x20 and 0x7F as \xNN, so that
// no hostile text can drive a terminal.
MATHPARSER_API std::string visibleText(std::string_view text);

// The column, from 0, at which the byte at offset of text stands once shown by
// visibleText: control bytes take four columns, a UTF-8 character one. An
// offset beyond the text is its end.
MATHPARSER_API std::size_t caretColumn(std::string_view text, std::size_t offset);

} // namespace MathParser

#endif
