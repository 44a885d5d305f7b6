#ifndef MATHPARSER_TRANSLATE_MACHINECODE_H
#define MATHPARSER_TRANSLATE_MACHINECODE_H

// The program's fast path translated into machine code.

#include <mathparser/CompiledFormula.h>
#include <mathparser/Export.h>
#include "translate/ExecutableMemory.h"
#include "compile/Program.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace MathParser::detail {

// Translated code returns a FastResult as its convention returns a 16-byte
// struct of a double and a 64-bit integer: System V in xmm0 and rax, AArch64
// in x0 and x1 (the value's bits, then the flag), Windows x64 stored through
// the hidden pointer in rcx at the fields' offsets (x86_64/X86Translators.cpp).
// Each of them holds only for this layout (where there is no translator, as
// on 32-bit x86 whose doubles align to 4, nothing relies on it).
static_assert(!ExecutableMemory::Available || (sizeof(FastResult) == 16 && alignof(FastResult) == 8));
static_assert(offsetof(FastResult, value) == 0 && offsetof(FastResult, zero) == 8);
static_assert(std::is_standard_layout_v<FastResult> && std::is_trivially_copyable_v<FastResult>);
static_assert(std::is_same_v<decltype(FastResult::value), double> &&
              std::is_same_v<decltype(FastResult::zero), std::uint64_t>);

// The translator of programs into machine code: the strategy of
// translate/Translation.h over the instruction sets of this machine (x86-64:
// x86_64/; AArch64: aarch64/).
class MachineCode {
public:
    // Whether this target has a translator: x86-64 and AArch64 where
    // executable memory is made. Elsewhere every formula is interpreted.
    static constexpr bool Available = ExecutableMemory::Available;

    // Programs beyond these (MaxDepth pushed values, or as many remembered ones) are
    // left to the interpreter: both live in the machine stack frame, and
    // displacements must fit 32 bits.
    static constexpr std::size_t MaxDepth = 512;
    static constexpr std::size_t MaxInstructions = std::size_t(1) << 16;

    // The program's fast path in executable memory: empty where there is no
    // translator for this machine, for programs beyond the limits above, and
    // when the system refuses executable memory. Raises std::bad_alloc when
    // memory runs out. The code is immutable: any number of threads may run it.
    static ExecutableMemory translate(const Program& program);

    // The batch form: the program over rows in groups of lanes rows (2 in
    // packed SSE2, 2 or 4 in NEON, 4 in AVX, 8 in AVX-512), under the same
    // conditions. Its function computes groups groups of rows from first on,
    // row first + k into out[k], and, where codes is not null, ExpressionOk
    // into codes[k]. Where the program can meet a zero test (testsZero) it
    // stores for group g a mask at masks[g] whose bit j is set where row
    // first + lanes * g + j met one: that row's number and code then mean
    // nothing. Elsewhere masks is left alone.
    using BatchFunction = void (*)(const double* const* columns, std::size_t first, std::size_t groups, double* out,
                                   std::uint8_t* masks, ExpressionResult* codes);
    static ExecutableMemory translateBatch(const Program& program, int lanes);
    // The lanes this processor takes: 8 where it and the OS run AVX-512 (F
    // and DQ), else 4 where it has AVX2, else 2; 4 on AArch64 (exported for
    // the tests of a shared build).
    MATHPARSER_API static int batchLanes() noexcept;
    // For tests, and exported for the tests of a shared build: lanes to use
    // instead of the processor's choice, 0 for its choice again.
    MATHPARSER_API static void forceBatchLanesForTesting(int lanes) noexcept;
    // Whether the processor has fused multiply-adds, which powers computed
    // inline need (translate/InlinePowers.h): FMA3 on x86-64, always on AArch64.
    static bool fusedMultiplyAdds() noexcept;
    static BatchFunction batchEntry(const ExecutableMemory& code) noexcept {
        return code ? reinterpret_cast<BatchFunction>(reinterpret_cast<std::uintptr_t>(code.address())) : nullptr;
    }

    // The entry of translated code, or null for none.
    static FastFunction entry(const ExecutableMemory& code) noexcept {
        return code ? reinterpret_cast<FastFunction>(reinterpret_cast<std::uintptr_t>(code.address())) : nullptr;
    }
};

} // namespace MathParser::detail

#endif
