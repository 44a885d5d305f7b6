#ifndef MATHPARSER_TOKENS_H
#define MATHPARSER_TOKENS_H

// What the scanner hands the parser: a token code and, for numbers and names,
// a value in the record mathparser_lval.

#include <cstddef>

namespace MathParser {

class MathParserNode;

// The scanner's token codes beyond single characters: X(Name, Code), a row
// each. Single-character tokens use their own code; end of input is 0. The
// grammar declares the same tokens to its parser generator, which reads no
// macros, and checks its codes against this list (reader/grammar.y).
// ORDER TOKEN CODES
#define MATHPARSER_TOKENS(X) \
    X(SLOT, 258)             \
    X(NUMBER, 259)           \
    X(INVALID, 260)          \
    X(SQRT, 261)             \
    X(LN, 262)               \
    X(TAN, 263)              \
    X(COS, 264)              \
    X(SIN, 265)

enum TokenCode : int {
#define MATHPARSER_TOKEN(Name, Code) Name = Code,
    MATHPARSER_TOKENS(MATHPARSER_TOKEN)
#undef MATHPARSER_TOKEN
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
