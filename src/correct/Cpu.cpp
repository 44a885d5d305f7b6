#include "correct/Cpu.h"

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

} // namespace MathParser::detail::x86
