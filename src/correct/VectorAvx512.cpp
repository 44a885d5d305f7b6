// The vector functions over AVX-512 F and DQ: 8 lanes. Built with
// -mavx512f -mavx512dq (Sources.cmake) wherever the compiler takes them, and
// run only where the processor and OS have them. Not on Windows (see
// VectorAvx2.cpp).
#include "correct/Vector.h"

#if defined(__x86_64__) && defined(__AVX512F__) && defined(__AVX512DQ__) && defined(__GNUC__) && !defined(_WIN32)
#define MATHPARSER_VECTOR_BUILT 1
// GCC 12's AVX-512 intrinsics start their results from _mm512_undefined_*,
// which its optimiser then reports as used uninitialised once inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "correct/LanesAvx512.h"
#include "correct/VectorInstance.h"
#endif

namespace MathParser::CorrectlyRounded::Vector::detail {

const Functions* avx512() noexcept {
#ifdef MATHPARSER_VECTOR_BUILT
    return &VectorMath::Instance<Lanes::Avx512>::functions;
#else
    return nullptr;
#endif
}

} // namespace MathParser::CorrectlyRounded::Vector::detail
