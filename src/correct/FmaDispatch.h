#ifndef MATHPARSER_CORRECT_FMADISPATCH_H
#define MATHPARSER_CORRECT_FMADISPATCH_H

// A function built twice, with exact products by Dekker's method and by the
// fused multiply-add (DoubleDouble::twoProduct<Fused>), run in the form this
// CPU runs faster. Both give the same bits, so the choice changes speed alone.
//
// The function is a class F with a member
//   template <bool Fused> static MATHPARSER_ALWAYS_INLINE R run(Args...) noexcept;
// (always inlined, so that it and its callees are built for the caller's
// instruction set), and withFma<F>(args...) calls the right build:
// - x86-64 built without -mfma: both, the fused one for FMA3, chosen where
//   this CPU has FMA3 once the library's statics are initialised (a call
//   before then runs the other: the same results). Windows builds keep the
//   plain one: GCC there does not align the stack for the AVX spills code
//   built for FMA3 may make.
// - elsewhere the target decides at compile time: the fused build where it
//   has FMA in hardware (AArch64, -mfma), the plain one where a software fma
//   would be slow (32-bit x86, Windows on x86-64).

#include "correct/Cpu.h"
#include "correct/DoubleDouble.h"

#if defined(__x86_64__) && !defined(__FMA__) && defined(__GNUC__) && !defined(_WIN32)
#define MATHPARSER_FMA_AT_RUN_TIME 1
#else
#define MATHPARSER_FMA_AT_RUN_TIME 0
#endif

namespace MathParser::CorrectlyRounded {

#if MATHPARSER_FMA_AT_RUN_TIME

inline const bool CpuHasFma = detail::x86::hasFma();

template <class F, class... Args>
__attribute__((target("fma"))) auto runFused(Args... args) noexcept {
    return F::template run<true>(args...);
}

template <class F, class... Args>
MATHPARSER_ALWAYS_INLINE auto withFma(Args... args) noexcept {
    if (CpuHasFma)
        return runFused<F>(args...);
    return F::template run<false>(args...);
}

#else

template <class F, class... Args>
MATHPARSER_ALWAYS_INLINE auto withFma(Args... args) noexcept {
    return F::template run<DoubleDouble::HardwareFma>(args...);
}

#endif

} // namespace MathParser::CorrectlyRounded

#endif
