// The 8-lane algorithm over plain doubles: the same source as the AVX-512
// instance, built for every target, so that every machine runs its logic.
#include "correct/Lanes.h"
#include "correct/VectorInstance.h"

namespace MathParser::CorrectlyRounded::Vector::detail {

const Functions* portable8() noexcept {
    return &VectorMath::Instance<Lanes::Wide<Lanes::Scalar, 8>>::functions;
}

} // namespace MathParser::CorrectlyRounded::Vector::detail
