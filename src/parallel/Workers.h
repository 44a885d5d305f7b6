#ifndef MATHPARSER_PARALLEL_WORKERS_H
#define MATHPARSER_PARALLEL_WORKERS_H

#include <mathparser/Export.h>

#include <cstddef>
#include <functional>

namespace MathParser {
namespace detail {

// Runs part(0), ..., part(k - 1) at the same time for some k from 1 to parts,
// part(0) on the calling thread, and returns k once every one has returned.
// k falls short of parts only where threads cannot be started, so each part
// must be ready to do the others' work (as the parallel batch's parts take
// blocks from one another). part must not throw.
//
// The threads are kept between calls, one call at a time using them; a call
// that finds them busy (one from another thread, or from within a part)
// starts threads of its own and joins them before it returns. A process made
// by fork makes its own, as the parent's do not exist there.
MATHPARSER_API std::size_t runParts(std::size_t parts, const std::function<void(std::size_t)>& part);

// Lets the next `allowed` thread starts succeed and fails every later one,
// as a system out of threads does; a negative number fails none. For tests.
MATHPARSER_API void refuseThreadStartsForTesting(long allowed) noexcept;

} // namespace detail
} // namespace MathParser

#endif
