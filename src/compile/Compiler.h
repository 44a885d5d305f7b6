#ifndef MATHPARSER_COMPILE_COMPILER_H
#define MATHPARSER_COMPILE_COMPILER_H

#include <mathparser/Export.h>
#include "compile/Program.h"

#include <string>
#include <vector>

namespace MathParser {
class MathParserNode;
}

namespace MathParser::detail {

// The program of the tree under root (not null), names[i] being the number at
// position i; a name missing from names reads 0.0, and of repeated names the
// first counts. Constant subtrees that compute without an error are folded
// into their value, computed by rules, which the program keeps for every path.
// A part that occurs more than once (the same operators over the same names
// and constants, bit for bit) is computed once, where it first occurs, and its
// value remembered for the others. Time is linear in the tree's size, whatever its
// shape; raises std::bad_alloc when memory runs out. Exported for the tests of
// a shared build.
MATHPARSER_API Program compile(MathParserNode* root, const std::vector<std::string>& names, const Rules& rules);

// The names of the tree under root, each once, in the slot table's order.
std::vector<std::string> namesOf(MathParserNode* root);

} // namespace MathParser::detail

#endif
