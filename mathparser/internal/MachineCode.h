#ifndef MATHPARSER_INTERNAL_MACHINECODE_H
#define MATHPARSER_INTERNAL_MACHINECODE_H

// The program's fast path translated into machine code.

#include <mathparser/CompiledFormula.h>
#include "mathparser/internal/ExecutableMemory.h"
#include "mathparser/internal/Program.h"

#include <memory>

namespace MathParser::detail {

// A translated program; immutable once made, so that any number of threads
// may call it at once.
class MachineCode {
public:
    // Programs beyond these are left to the interpreter: pushed values live in
    // the machine stack frame, and displacements must fit 32 bits.
    static constexpr std::size_t MaxDepth = 512;
    static constexpr std::size_t MaxInstructions = std::size_t(1) << 16;

    // The program's fast path: null where there is no translator for this
    // machine, for programs beyond the limits above, and when the system
    // refuses executable memory. Raises std::bad_alloc when memory runs out.
    static std::unique_ptr<const MachineCode> translate(const Program& program);

    FastFunction function() const noexcept { return mFunction; }

private:
    explicit MachineCode(std::unique_ptr<const ExecutableMemory> memory) noexcept;

    std::unique_ptr<const ExecutableMemory> mMemory;
    FastFunction mFunction;
};

} // namespace MathParser::detail

#endif
