// The vector functions over AArch64's NEON (its baseline): 2 lanes.
#include "correct/Vector.h"

#if defined(__aarch64__)
#include "correct/LanesNeon.h"
#include "correct/VectorInstance.h"
#endif

namespace MathParser::CorrectlyRounded::Vector::detail {

const Functions* neon() noexcept {
#if defined(__aarch64__)
    return &VectorMath::Instance<Lanes::Neon>::functions;
#else
    return nullptr;
#endif
}

} // namespace MathParser::CorrectlyRounded::Vector::detail
