#ifndef MATHPARSER_FLOATENVIRONMENT_H
#define MATHPARSER_FLOATENVIRONMENT_H

// For the library's own use: whether the calling thread's floating-point
// control settings are the default ones (round to nearest, subnormals kept as
// inputs and results, every exception masked), read from the control
// register. Every computing entry point computes in that environment, so that
// its value and code are the same whatever the host has set; here because
// CompiledFormula::evaluate, which is inline, asks it first. The register's
// layouts:
//   x86 (32 and 64 bits)  MXCSR: flags 0-5, DAZ 6, masks 7-12, rounding 13-14,
//                         FZ 15; and where the C library's functions are the
//                         x87's (32-bit x86, Windows) the x87 control word:
//                         masks 0-5, precision 8-9, rounding 10-11.
//   AArch64               FPCR: FIZ 0, AH 1, NEP 2, trap enables 8-12 and 15,
//                         rounding 22-23, FZ 24, DN 25 (all 0 by default).
//   elsewhere             only the rounding mode (<cfenv>) is read.

#include <cstdint>

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__) || defined(_M_IX86)
#define MATHPARSER_FLOAT_X86 1
#if defined(__i386__) || defined(_M_IX86) || defined(_WIN32)
#define MATHPARSER_FLOAT_X87 1
#endif
#if !defined(__GNUC__)
#include <xmmintrin.h>
#endif
#elif defined(__aarch64__) && defined(__GNUC__)
#define MATHPARSER_FLOAT_AARCH64 1
#else
#include <cfenv>
#endif

namespace MathParser::detail {

#if defined(MATHPARSER_FLOAT_X86)
constexpr std::uint32_t MxcsrControl = 0xFFC0, MxcsrDefault = 0x1F80;
inline std::uint32_t readMxcsr() noexcept {
#if defined(__GNUC__)
    std::uint32_t csr;
    __asm__ __volatile__("stmxcsr %0" : "=m"(csr));
    return csr;
#else
    return _mm_getcsr();
#endif
}
#if defined(MATHPARSER_FLOAT_X87) && defined(__GNUC__)
// Extended precision is what Linux and MinGW start with.
constexpr std::uint16_t X87Control = 0x0F3F, X87Default = 0x037F;
inline std::uint16_t readX87Control() noexcept {
    std::uint16_t cw;
    __asm__ __volatile__("fnstcw %0" : "=m"(cw));
    return cw;
}
#endif
#elif defined(MATHPARSER_FLOAT_AARCH64)
constexpr std::uint64_t FpcrControl = 0x03C09F07;
inline std::uint64_t readFpcr() noexcept {
    std::uint64_t fpcr;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(fpcr));
    return fpcr;
}
#endif

// True where the calling thread computes in the default environment; one
// register read (two on 32-bit x86 and Windows) and a comparison.
inline bool defaultFloatEnvironment() noexcept {
#if defined(MATHPARSER_FLOAT_X86)
#if defined(MATHPARSER_FLOAT_X87) && defined(__GNUC__)
    if ((readX87Control() & X87Control) != (X87Default & X87Control))
        return false;
#endif
    return (readMxcsr() & MxcsrControl) == MxcsrDefault;
#elif defined(MATHPARSER_FLOAT_AARCH64)
    return (readFpcr() & FpcrControl) == 0;
#else
    return std::fegetround() == FE_TONEAREST;
#endif
}

} // namespace MathParser::detail

#endif
