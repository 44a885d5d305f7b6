#ifndef MATHPARSER_INTERNAL_MACHINECODE_H
#define MATHPARSER_INTERNAL_MACHINECODE_H

// The program's fast path translated into machine code.

#include <mathparser/CompiledFormula.h>
#include "mathparser/internal/ExecutableMemory.h"
#include "mathparser/internal/Program.h"

#include <cstdint>

namespace MathParser::detail {

// The translator of programs into x86-64 machine code.
class MachineCode {
public:
    // Programs beyond these are left to the interpreter: pushed values live in
    // the machine stack frame, and displacements must fit 32 bits.
    static constexpr std::size_t MaxDepth = 512;
    static constexpr std::size_t MaxInstructions = std::size_t(1) << 16;

    // The program's fast path in executable memory: empty where there is no
    // translator for this machine, for programs beyond the limits above, and
    // when the system refuses executable memory. Raises std::bad_alloc when
    // memory runs out. The code is immutable: any number of threads may run it.
    static ExecutableMemory translate(const Program& program);

    // The batch form: the program over rows in pairs (packed SSE2), under the
    // same conditions. Its function computes pairs pairs of rows from first on,
    // row first + k into out[k], and stores for pair p a mask at masks[p]
    // whose bit j is set where row first + 2p + j met a zero test (that row's
    // number then means nothing).
    static constexpr std::size_t BatchRows = 2;
    using BatchFunction = void (*)(const double* const* columns, std::size_t first, std::size_t pairs, double* out,
                                   std::uint8_t* masks);
    static ExecutableMemory translateBatch(const Program& program);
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
