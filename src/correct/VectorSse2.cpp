// The vector functions over SSE2 (x86-64's baseline): 2 lanes.
#include "correct/Vector.h"

#if defined(__x86_64__) && defined(__SSE2__) && defined(__GNUC__)
#include "correct/LanesSse2.h"
#include "correct/VectorInstance.h"
#endif

namespace MathParser::CorrectlyRounded::Vector::detail {

const Functions* sse2() noexcept {
#if defined(__x86_64__) && defined(__SSE2__) && defined(__GNUC__)
    return &VectorMath::Instance<Lanes::Sse2>::functions;
#else
    return nullptr;
#endif
}

} // namespace MathParser::CorrectlyRounded::Vector::detail
