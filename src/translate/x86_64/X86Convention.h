#ifndef MATHPARSER_TRANSLATE_X86_64_X86CONVENTION_H
#define MATHPARSER_TRANSLATE_X86_64_X86CONVENTION_H

// What the x86-64 adapters (X86Translators.cpp for single rows, X86Packed.cpp
// for batches) share: the calling convention generated code follows, the
// registers it gives values, and the frame's common steps.

#include "compile/Program.h"
#include "translate/x86_64/X86Emitter.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace MathParser::detail::x86 {

// The calling convention generated code follows: the one of the platform the
// library is built for. Both pass the first two doubles in xmm0 and xmm1 and
// return one in xmm0. Windows x64 passes the first four arguments in rcx, rdx,
// r8 and r9 (the fifth on the stack, above 32 bytes of shadow space that each
// caller leaves for its callee), returns a 16-byte struct through a hidden
// pointer in rcx, and keeps xmm6 to xmm15 across calls (their low 128 bits).
#if defined(_WIN64)
constexpr bool Win64 = true;
#else
constexpr bool Win64 = false;
#endif
constexpr std::int32_t ShadowSpace = Win64 ? 32 : 0;

// Xmm0 is the accumulator, xmm1 the second argument of calls, Zero the zero
// tests' scratch: one no convention keeps across calls.
constexpr int AccId = 0, OtherId = 1;
constexpr Xmm Zero{Win64 ? 5 : 7};
// Registers that hold pushed values, by depth.
#if defined(_WIN64)
constexpr int KeptRegisters[] = {2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
#else
constexpr int KeptRegisters[] = {2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15};
#endif
constexpr std::size_t KeptRegisterCount = sizeof KeptRegisters / sizeof KeptRegisters[0];
constexpr bool calleeSaved(int xmm) { return Win64 && xmm >= 6; }

// The callee-saved registers that a program of this depth may use: saved in
// the prologue, restored before returning.
inline std::vector<int> savedRegisters(std::size_t depth) {
    std::vector<int> saved;
    for (std::size_t k = 0; k < depth && k < KeptRegisterCount; ++k)
        if (calleeSaved(KeptRegisters[k]))
            saved.push_back(KeptRegisters[k]);
    return saved;
}

// [base + disp] as the translators address the frame, the numbers and the
// result: the displacement in 32 bits whatever its value, so that no
// instruction's length depends on the frame's layout.
inline Mem at32(Gpr base, std::int32_t disp) { return at(base, disp).withDisp32(); }

// Windows commits a thread's stack a page at a time, as code touches the
// guard page below the pages in use: before a frame of more than a page is
// allocated, each page it spans is touched in turn, downwards (a read does).
// System V stacks grow on any touch. Only rax changes.
inline void probeFrame(Emitter& a, std::uint32_t frame) {
    if (!Win64)
        return;
    constexpr std::uint32_t Page = 4096;
    for (std::uint32_t below = Page; below < frame; below += Page)
        a.mov(Gpr::Rax, at32(Gpr::Rsp, -static_cast<std::int32_t>(below)));
}

inline const void* address(BinaryFunction f) { return reinterpret_cast<const void*>(f); }
inline const void* address(UnaryFunction f) { return reinterpret_cast<const void*>(f); }

// The bits of |v|.
inline double magnitudeBits() noexcept {
    const std::uint64_t bits = ~(std::uint64_t(1) << 63);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

} // namespace MathParser::detail::x86

#endif
