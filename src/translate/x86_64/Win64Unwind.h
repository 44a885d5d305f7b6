#ifndef MATHPARSER_TRANSLATE_X86_64_WIN64UNWIND_H
#define MATHPARSER_TRANSLATE_X86_64_WIN64UNWIND_H

// Unwind information for generated code under the Windows x64 convention, so
// that the system's stack walks (debuggers, profilers, exceptions) pass
// through it: the prologue's steps, written after the code with the code's
// function table entry last.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace MathParser::detail::x86 {

class Win64Unwind {
public:
    // Each step of the prologue, given the offset just past its instruction.
    void pushed(std::size_t end, int gpr) { mSteps.push_back({end, Step::Push, gpr, 0}); }
    void allocated(std::size_t end, std::uint32_t bytes) { mSteps.push_back({end, Step::Alloc, 0, bytes}); }
    // xmm saved at [rsp + offset] (offset a multiple of 16), rsp as the prologue leaves it.
    void savedXmm(std::size_t end, int xmm, std::uint32_t offset) {
        mSteps.push_back({end, Step::SaveXmm, xmm, offset});
    }

    // Appends to code, whose every byte the function covers: the UNWIND_INFO
    // at a 4-byte boundary, then the RUNTIME_FUNCTION entry { 0, code's size,
    // the info's offset } as the last 12 bytes, the whole a multiple of 16
    // bytes long. Offsets count from the code's first byte, which is the base
    // address the entry is registered with.
    void append(std::vector<std::uint8_t>& code) const;

private:
    struct Step {
        std::size_t end;
        enum Kind { Push, Alloc, SaveXmm } kind;
        int reg;
        std::uint32_t value;
    };
    std::vector<Step> mSteps;
};

} // namespace MathParser::detail::x86

#endif
