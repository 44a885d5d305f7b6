#ifndef MATHPARSER_INTERNAL_X86EMITTER_H
#define MATHPARSER_INTERNAL_X86EMITTER_H

// A small x86-64 assembler: the few instructions the translator needs, by
// name, with labels that patch their own distances and a pool of constants
// placed after the code.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace MathParser::detail::x86 {

struct Xmm {
    int id; // 0 to 15
};
enum class Gpr : std::uint8_t { Rax = 0, Rsp = 4, Rbx = 3, Rdi = 7 };

// A memory operand: [base + disp] for rbx or rsp, or a slot of the constant pool.
struct Mem {
    enum class Base : std::uint8_t { Rbx, Rsp, Pool } base;
    std::int32_t disp; // Rbx, Rsp: the displacement; Pool: the slot
};

// An SSE source operand: a register or memory.
struct Operand {
    Operand(Xmm r) : isRegister(true), reg(r), mem{Mem::Base::Rbx, 0} {}
    Operand(Mem m) : isRegister(false), reg{0}, mem(m) {}
    bool isRegister;
    Xmm reg;
    Mem mem;
};

struct Label {
    std::size_t id;
};

class Emitter {
public:
    // Room for about this many instructions, so that emitting rarely reallocates.
    void reserve(std::size_t instructions);

    Label newLabel();
    void bind(Label label); // the label stands for the next instruction's address

    // A pool slot holding c, and a 16-byte aligned one holding the sign bit
    // only (xorpd reads 16 bytes).
    Mem constant(double c);
    Mem signMask() const noexcept { return {Mem::Base::Pool, SignMaskSlot}; }

    // Scalar double instructions: destination register first.
    void movsd(Xmm dst, Mem src) { sse(0xF2, 0x10, dst, src); }
    void movsd(Mem dst, Xmm src) { sse(0xF2, 0x11, src, dst); }
    void movapd(Xmm dst, Xmm src) { sse(0x66, 0x28, dst, src); }
    void addsd(Xmm dst, Operand src) { sse(0xF2, 0x58, dst, src); }
    void subsd(Xmm dst, Operand src) { sse(0xF2, 0x5C, dst, src); }
    void mulsd(Xmm dst, Operand src) { sse(0xF2, 0x59, dst, src); }
    void divsd(Xmm dst, Operand src) { sse(0xF2, 0x5E, dst, src); }
    void sqrtsd(Xmm dst, Operand src) { sse(0xF2, 0x51, dst, src); }
    void xorpd(Xmm dst, Operand src) { sse(0x66, 0x57, dst, src); }
    // ZF for equal or unordered, PF for unordered.
    void ucomisd(Xmm a, Operand b) { sse(0x66, 0x2E, a, b); }

    // Jumps with 32-bit distances, patched when the code is finished.
    void jmp(Label target);
    void je(Label target) { jcc(0x84, target); }
    void jp(Label target) { jcc(0x8A, target); }

    void push(Gpr r);
    void pop(Gpr r);
    void mov(Gpr dst, Gpr src);            // 64-bit
    void movabs(Gpr dst, std::uint64_t v); // 64-bit immediate
    void mov32(Gpr dst, std::uint32_t v);  // zero-extends
    void xor32(Gpr dst, Gpr src);
    void add(Gpr dst, std::uint32_t v);    // 64-bit, sign-extended immediate
    void sub(Gpr dst, std::uint32_t v);
    void call(Gpr target);
    void ret();
    // A valid target of indirect calls where the process enforces branch
    // tracking; a no-op elsewhere.
    void endbr64();

    // The code with its jumps and pool references resolved, the pool after it
    // at a 16-byte boundary.
    std::vector<std::uint8_t> finish();

private:
    static constexpr std::int32_t SignMaskSlot = -1;
    struct Fixup {
        std::size_t at;   // of a 32-bit field relative to the end of the instruction
        std::size_t to;   // a label, or a pool slot
        bool pool;
    };

    void byte(std::uint8_t b) { mBytes.push_back(b); }
    void u32(std::uint32_t v);
    void u64(std::uint64_t v);
    void rex(bool w, int reg, int base);
    void sse(std::uint8_t prefix, std::uint8_t opcode, Xmm reg, Operand rm);
    void jcc(std::uint8_t opcode, Label target);
    void fixup(std::size_t to, bool pool);
    void patch(std::size_t at, std::int64_t value);

    std::vector<std::uint8_t> mBytes;
    std::vector<std::size_t> mLabels; // address of each label, once bound
    std::vector<double> mPool;
    std::vector<Fixup> mFixups;
};

} // namespace MathParser::detail::x86

#endif
