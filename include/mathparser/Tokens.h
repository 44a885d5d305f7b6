#ifndef MATHPARSER_TOKENS_H
#define MATHPARSER_TOKENS_H

// What the scanner hands the parser: a token code and, for numbers and names,
// a value in the record mathparser_lval.

#include <cstddef>

namespace MathParser {

class MathParserNode;

// Single-character tokens use their own code; end of input is 0.
// ORDER TOKEN CODES
enum TokenCode : int {
    SLOT = 258,
    NUMBER = 259,
    INVALID = 260,
    SQRT = 261,
    LN = 262,
    TAN = 263,
    COS = 264,
    SIN = 265
};

// Longest name kept in a SLOT token's value; longer names are cut to it.
constexpr std::size_t MaxSlotNameLength = 75;

// Longest text the reader takes, in bytes: the scanner counts positions and
// token lengths in int, and its block holds two end markers after the text.
constexpr std::size_t MaxTextLength = 2147483645; // INT_MAX - 2

// The value of a token or of a grammar symbol; only the member that belongs to
// the symbol at hand is meaningful.
union YYSTYPE {
    double number;                      // NUMBER
    char text[MaxSlotNameLength + 1];   // SLOT, zero-terminated
    MathParserNode* node;               // nonterminals
};

// The same record under a name that the parser generator's macros leave alone.
using ValueRecord = YYSTYPE;

} // namespace MathParser

#endif
