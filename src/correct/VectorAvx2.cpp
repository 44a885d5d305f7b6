// The vector functions over AVX2 with FMA3: 4 lanes. Built with -mavx2 -mfma
// (Sources.cmake) and run only where the processor has both. Not on Windows:
// GCC there does not align the stack for the 32-byte spills this code makes.
#include "correct/Vector.h"

#if defined(__x86_64__) && defined(__AVX2__) && defined(__FMA__) && defined(__GNUC__) && !defined(_WIN32)
#define MATHPARSER_VECTOR_BUILT 1
#include "correct/LanesAvx2.h"
#include "correct/VectorInstance.h"
#endif

namespace MathParser::CorrectlyRounded::Vector::detail {

const Functions* avx2() noexcept {
#ifdef MATHPARSER_VECTOR_BUILT
    return &VectorMath::Instance<Lanes::Avx2>::functions;
#else
    return nullptr;
#endif
}

} // namespace MathParser::CorrectlyRounded::Vector::detail
