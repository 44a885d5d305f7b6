#ifndef MATHPARSER_TREE_SHORTESTDECIMAL_H
#define MATHPARSER_TREE_SHORTESTDECIMAL_H

// Shortest round-trip decimal texts without std::to_chars for double, which
// some standard libraries lack (Apple's before macOS 13.3).

#include <mathparser/Export.h>

#include <string>

namespace MathParser::detail {

// The text std::to_chars(first, last, value) writes for a finite value: the
// fewest characters that read back as value (fixed notation where it is no
// longer than scientific), the digits closest to value among those. Found by
// trying 1 to 17 significant digits with snprintf, read back by the reader's
// own conversion, so it holds in any locale. Used where to_chars is missing;
// built everywhere, so that the tests hold it to to_chars where both exist
// (exported for them). Raises std::bad_alloc when memory runs out.
MATHPARSER_API std::string shortestDecimal(double value);

} // namespace MathParser::detail

#endif
