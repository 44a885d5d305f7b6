#ifndef MATHPARSER_CORES_H
#define MATHPARSER_CORES_H

#include "Export.h"

namespace mathparser {

// The number of processors this process may run on: its affinity mask on
// Linux, its processor groups and affinity on Windows, the hardware's count
// elsewhere. Never less than 1, even where the system cannot say. This is the
// one default for "as many threads as the machine gives" wherever the library,
// its bindings and its tool take a thread count.
MATHPARSER_API unsigned usableCores() noexcept;

} // namespace mathparser

#endif
