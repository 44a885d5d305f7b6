#ifndef MATHPARSER_PRINTER_H
#define MATHPARSER_PRINTER_H

// Writes a tree as text: in the engine's own syntax, as C++ or as a NumPy
// (numexpr) expression, each operator spelled as the operator table says.

#include <mathparser/Export.h>

#include <cstddef>
#include <functional>
#include <string>

namespace MathParser {

class MathParserNode;

enum class Dialect { Engine, Cpp, NumPy };

struct PrintOptions {
    Dialect dialect = Dialect::Engine;
    // Every operator in parentheses: (1+(2*3)), (-(X)). Otherwise only an
    // operand that is itself a binary operator, and the operand of a prefix
    // sign or a function unless it is a number or a name: (1+2)*3, -X, sqrt(X).
    // C++ and NumPy always put every operator in parentheses.
    bool parenthesiseAll = false;
    // Blanks around binary operators, so that a name such as 1E and a following
    // -1 cannot merge into one number when the text is read again.
    bool spaced = false;
    // How infinity is written; null for the dialect's own (inf, HUGE_VAL).
    // "1e999" reads back as infinity in the engine's syntax.
    const char* infinity = nullptr;
    // How a name is written; empty for the name itself.
    std::function<std::string(const std::string& name)> name;
    // The longest text, in bytes: a longer one is cut there and ends in "...".
    std::size_t limit = std::string::npos;
};

// A number in the shortest form that reads back as the same double: 0.1,
// 1e+300, -0, inf, -inf, and nan for every NaN. Raises std::bad_alloc when
// memory runs out.
MATHPARSER_API std::string numberText(double value);

// The text of the tree under root (not null), at any depth. Numbers take the
// shortest form that reads back as the same double (nan for every NaN).
// Raises std::bad_alloc when memory runs out, and whatever options.name raises.
MATHPARSER_API std::string printTree(MathParserNode* root, const PrintOptions& options = {});

} // namespace MathParser

#endif
