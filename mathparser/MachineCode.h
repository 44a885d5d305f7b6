#ifndef MATHPARSER_MACHINECODE_H
#define MATHPARSER_MACHINECODE_H

// The compiled program's fast path translated into machine code; not installed.

#include <mathparser/CompiledFormula.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace MathParser::detail {

using FastFunction = CompiledFormula::FastFunction;

// Executable memory holding one program's fast path; immutable once made, so
// that any number of threads may call it at once.
class MachineCode {
public:
    // Translates code (ending with End, pushing at most depth values). Returns
    // null where there is no translator for this machine, for programs too large
    // to translate, and when the system refuses executable memory.
    static std::shared_ptr<const MachineCode> translate(const std::vector<CompiledFormula::Instruction>& code,
                                                        std::size_t depth);

    MachineCode(const MachineCode&) = delete;
    MachineCode& operator=(const MachineCode&) = delete;
    ~MachineCode();

    FastFunction function() const noexcept { return mFunction; }

private:
    MachineCode(void* memory, std::size_t size) noexcept;

    void* mMemory;
    std::size_t mSize;
    FastFunction mFunction;
};

} // namespace MathParser::detail

#endif
