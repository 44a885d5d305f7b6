#include "correct/Cpu.h"

#if defined(__GNUC__) && defined(__x86_64__)
#include <cpuid.h>
#endif

namespace MathParser::detail::x86 {

bool hasFma() noexcept {
#if defined(__GNUC__) && defined(__x86_64__)
    static const bool fma = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("fma") != 0;
    }();
    return fma;
#else
    return false;
#endif
}

// CPUID leaf 7 (EBX bit 16 AVX512F, bit 17 AVX512DQ) says what the processor
// has; the OS saves the mask and zmm registers across context switches only
// where it enables them in XCR0 (bits 1 and 2 the SSE and AVX state, 5 the
// opmask, 6 and 7 the zmm registers' upper halves and zmm16 to zmm31), which
// it says by setting OSXSAVE (leaf 1, ECX bit 27) and xgetbv reads.
bool hasAvx512() noexcept {
#if defined(__GNUC__) && defined(__x86_64__)
    static const bool avx512 = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & 1u << 27))
            return false;
        unsigned xcr0 = 0, high = 0;
        __asm__("xgetbv" : "=a"(xcr0), "=d"(high) : "c"(0));
        constexpr unsigned state = 1u << 1 | 1u << 2 | 1u << 5 | 1u << 6 | 1u << 7;
        if ((xcr0 & state) != state)
            return false;
        if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
            return false;
        constexpr unsigned features = 1u << 16 | 1u << 17;
        return (b & features) == features;
    }();
    return avx512;
#else
    return false;
#endif
}

bool hasAvx2() noexcept {
#if defined(__GNUC__) && defined(__x86_64__)
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return avx2;
#else
    return false;
#endif
}

} // namespace MathParser::detail::x86
