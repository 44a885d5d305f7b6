#ifndef MATHPARSER_TRANSLATE_X86_64_X86EMITTER_H
#define MATHPARSER_TRANSLATE_X86_64_X86EMITTER_H

// A small x86-64 assembler: the few instructions the translator needs, by
// name, with labels that patch their own distances and a pool of constants
// placed after the code.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace MathParser::detail::x86 {

struct Xmm {
    int id; // 0 to 15
};
// The AVX-512 registers: zmm0 to zmm31 (the low 128 bits of zmm0 to zmm15
// are xmm0 to xmm15), and the mask registers k0 to k7. As a write mask, k0
// means none: every lane is written.
struct Zmm {
    int id;
};
struct K {
    int id;
};
enum class Gpr : std::uint8_t {
    Rax = 0, Rcx = 1, Rdx = 2, Rbx = 3, Rsp = 4, Rbp = 5, Rsi = 6, Rdi = 7, R8 = 8, R9 = 9, R10 = 10, R11 = 11,
    R12 = 12, R13 = 13, R14 = 14, R15 = 15
};

// A slot of the constant pool, which follows the code: one double, the same
// double once per double of a packed register (16-byte aligned), or one of
// the two sign masks.
struct PoolSlot {
    enum class Kind : std::uint8_t { Single, Packed, SignMask, PackedSignMask } kind;
    std::uint32_t index = 0; // Single and Packed: which constant
};

// A memory operand: [base + index * scale + disp], or a slot of the constant
// pool (addressed from rip) in place of base, index and disp.
struct Mem {
    Gpr base = Gpr::Rax;
    std::optional<Gpr> index; // not rsp
    std::uint8_t scale = 1;   // 1, 2, 4 or 8
    std::int32_t disp = 0;
    // The displacement in 32 bits even where it is 0 or fits in 8: the
    // instruction's length then does not depend on it.
    bool disp32 = false;
    std::optional<PoolSlot> pool;
    // EVEX instructions only: the pool slot's one double read as every lane's.
    bool broadcast = false;

    Mem withDisp32() const {
        Mem m = *this;
        m.disp32 = true;
        return m;
    }
    Mem broadcasting() const {
        Mem m = *this;
        m.broadcast = true;
        return m;
    }
};

// [base + disp], [base + index * scale + disp].
inline Mem at(Gpr base, std::int32_t disp = 0) {
    Mem m;
    m.base = base;
    m.disp = disp;
    return m;
}
inline Mem at(Gpr base, Gpr index, std::uint8_t scale, std::int32_t disp = 0) {
    Mem m = at(base, disp);
    m.index = index;
    m.scale = scale;
    return m;
}

// An SSE source operand: a register or memory.
struct Operand {
    Operand(Xmm r) : isRegister(true), reg(r) {}
    Operand(Zmm r) : isRegister(true), reg{r.id} {}
    Operand(Mem m) : isRegister(false), reg{0}, mem(m) {}
    bool isRegister;
    Xmm reg;
    Mem mem;
};

struct Label {
    std::size_t id;
};

// Predicates of vcmppd, by their immediate: O ordered (false for a NaN), U
// unordered (true for one).
enum class Compare : std::uint8_t {
    Equal = 0x00, Less = 0x01, NotEqualU = 0x04, NotLessU = 0x05, NotLessOrEqualU = 0x06, LessO = 0x11,
    LessOrEqualO = 0x12, GreaterOrEqualO = 0x1D, GreaterO = 0x1E
};
// Classes of vfpclasspd, bits of its immediate, to be or-ed.
enum FpClass : std::uint8_t { PositiveZero = 0x02, NegativeZero = 0x04 };

class Emitter {
public:
    // Room for about this many instructions, so that emitting rarely reallocates.
    void reserve(std::size_t instructions);
    // Bytes emitted so far: the offset of the next instruction.
    std::size_t size() const noexcept { return mBytes.size(); }

    Label newLabel();
    void bind(Label label); // the label stands for the next instruction's address

    // Pool slots holding c (packed: once per double of a packed register, as
    // many as setPackedWidth says: 2 for SSE2, 4 for AVX).
    Mem constant(double c);
    Mem packedConstant(double c);
    void setPackedWidth(int doubles) { mPackedWidth = doubles; }
    static Mem signMask() noexcept { return poolSlot(PoolSlot::Kind::SignMask, 0); }
    static Mem packedSignMask() noexcept { return poolSlot(PoolSlot::Kind::PackedSignMask, 0); }

    // Scalar double instructions (on the low double): destination register first.
    void movsd(Xmm dst, Mem src) { sse(0xF2, 0x10, dst, src); }
    void movsd(Mem dst, Xmm src) { sse(0xF2, 0x11, src, dst); }
    void addsd(Xmm dst, Operand src) { sse(0xF2, 0x58, dst, src); }
    void subsd(Xmm dst, Operand src) { sse(0xF2, 0x5C, dst, src); }
    void mulsd(Xmm dst, Operand src) { sse(0xF2, 0x59, dst, src); }
    void divsd(Xmm dst, Operand src) { sse(0xF2, 0x5E, dst, src); }
    void sqrtsd(Xmm dst, Operand src) { sse(0xF2, 0x51, dst, src); }
    // Fused, rounded once (FMA3, VEX-encoded): dst = a * b + dst, dst = a * b - dst, dst = dst - a * b.
    // AVX's scalar arithmetic: dst = a op b, a apart from dst.
    void vaddsd(Xmm dst, Xmm a, Operand b) { vex(0x58, dst.id, a.id, b, Map::Of0F, false, false, true); }
    void vsubsd(Xmm dst, Xmm a, Operand b) { vex(0x5C, dst.id, a.id, b, Map::Of0F, false, false, true); }
    void vmulsd(Xmm dst, Xmm a, Operand b) { vex(0x59, dst.id, a.id, b, Map::Of0F, false, false, true); }
    void vdivsd(Xmm dst, Xmm a, Operand b) { vex(0x5E, dst.id, a.id, b, Map::Of0F, false, false, true); }
    void vfmadd231sd(Xmm dst, Xmm a, Operand b) { vex(0xB9, dst.id, a.id, b, Map::Of0F38, true, false); }
    void vfmsub231sd(Xmm dst, Xmm a, Operand b) { vex(0xBB, dst.id, a.id, b, Map::Of0F38, true, false); }
    void vfnmadd231sd(Xmm dst, Xmm a, Operand b) { vex(0xBD, dst.id, a.id, b, Map::Of0F38, true, false); }
    // ZF for equal or unordered, PF for unordered.
    void ucomisd(Xmm a, Operand b) { sse(0x66, 0x2E, a, b); }

    // Packed instructions on two doubles; memory operands of all but movupd
    // must be 16-byte aligned.
    void movapd(Xmm dst, Operand src) { sse(0x66, 0x28, dst, src); }
    void movapd(Mem dst, Xmm src) { sse(0x66, 0x29, src, dst); }
    void movupd(Xmm dst, Mem src) { sse(0x66, 0x10, dst, src); }
    void movupd(Mem dst, Xmm src) { sse(0x66, 0x11, src, dst); }
    void addpd(Xmm dst, Operand src) { sse(0x66, 0x58, dst, src); }
    void subpd(Xmm dst, Operand src) { sse(0x66, 0x5C, dst, src); }
    void mulpd(Xmm dst, Operand src) { sse(0x66, 0x59, dst, src); }
    void divpd(Xmm dst, Operand src) { sse(0x66, 0x5E, dst, src); }
    void sqrtpd(Xmm dst, Operand src) { sse(0x66, 0x51, dst, src); }
    void xorpd(Xmm dst, Operand src) { sse(0x66, 0x57, dst, src); }
    void andpd(Xmm dst, Operand src) { sse(0x66, 0x54, dst, src); }
    void orpd(Xmm dst, Operand src) { sse(0x66, 0x56, dst, src); }
    // Each double of dst becomes all ones where dst c src (the predicates below
    // 8); as for cmpeqpd, src is never a pool slot.
    void cmppd(Xmm dst, Operand src, Compare c);
    // Each double of dst becomes all ones where it equals src's (NaN never does).
    void cmpeqpd(Xmm dst, Operand src);
    // Each double of dst becomes all ones where it is not less than src's (a NaN on either side).
    void cmpnltpd(Xmm dst, Operand src);
    // The sign bits of src's doubles into the low bits of dst.
    void movmskpd(Gpr dst, Xmm src);

    // AVX on four doubles (the ymm registers, named by the same numbers):
    // dst = a op b, memory operands unaligned.
    void vmovupd(Xmm dst, Operand src) { vex(0x10, dst.id, 0, src); }
    void vmovupd(Mem dst, Xmm src) { vex(0x11, src.id, 0, dst); }
    void vmovupdLow(Mem dst, Xmm src) { vex(0x11, src.id, 0, dst, Map::Of0F, false, false); } // the low 128 bits
    void vextractf128(Mem dst, Xmm src, std::uint8_t half); // 128 bits of src's 256
    void vaddpd(Xmm dst, Xmm a, Operand b) { vex(0x58, dst.id, a.id, b); }
    void vsubpd(Xmm dst, Xmm a, Operand b) { vex(0x5C, dst.id, a.id, b); }
    void vmulpd(Xmm dst, Xmm a, Operand b) { vex(0x59, dst.id, a.id, b); }
    void vdivpd(Xmm dst, Xmm a, Operand b) { vex(0x5E, dst.id, a.id, b); }
    void vsqrtpd(Xmm dst, Operand src) { vex(0x51, dst.id, 0, src); }
    void vxorpd(Xmm dst, Xmm a, Operand b) { vex(0x57, dst.id, a.id, b); }
    void vcmpeqpd(Xmm dst, Xmm a, Operand b) { vcmppd(dst, a, b, Compare::Equal); }
    void vcmppd(Xmm dst, Xmm a, Operand b, Compare c); // dst = a c b, lane by lane
    void vandpd(Xmm dst, Xmm a, Operand b) { vex(0x54, dst.id, a.id, b); }
    void vorpd(Xmm dst, Xmm a, Operand b) { vex(0x56, dst.id, a.id, b); }
    // Fused, rounded once (FMA3): dst = a * b + dst, dst = a * b - dst and
    // dst = dst - a * b, on four doubles, or on two where wide is false.
    void vfmadd231pd(Xmm dst, Xmm a, Operand b, bool wide = true) { vex(0xB8, dst.id, a.id, b, Map::Of0F38, true, wide); }
    void vfmsub231pd(Xmm dst, Xmm a, Operand b, bool wide = true) { vex(0xBA, dst.id, a.id, b, Map::Of0F38, true, wide); }
    void vfnmadd231pd(Xmm dst, Xmm a, Operand b, bool wide = true) { vex(0xBC, dst.id, a.id, b, Map::Of0F38, true, wide); }
    void vmovmskpd(Gpr dst, Xmm src);
    // Clears the upper halves, before calling code that uses SSE.
    void vzeroupper();

    // AVX-512 (F and DQ) on eight doubles, EVEX-encoded: dst = a op b, memory
    // operands unaligned or a broadcasting pool slot.
    void vmovupd(Zmm dst, Operand src) { evex(0x10, dst.id, 0, src); }
    void vmovupd(Mem dst, Zmm src) { evex(0x11, src.id, 0, dst); }
    void vbroadcastsd(Zmm dst, Mem src) { evex(0x19, dst.id, 0, src, Map::Of0F38, 0, 8); } // src: one double
    void vextractf64x2(Mem dst, Zmm src, std::uint8_t quarter); // 128 bits of src's 512 (DQ)
    void vaddpd(Zmm dst, Zmm a, Operand b) { evex(0x58, dst.id, a.id, b); }
    void vsubpd(Zmm dst, Zmm a, Operand b) { evex(0x5C, dst.id, a.id, b); }
    void vmulpd(Zmm dst, Zmm a, Operand b) { evex(0x59, dst.id, a.id, b); }
    void vdivpd(Zmm dst, Zmm a, Operand b) { evex(0x5E, dst.id, a.id, b); }
    void vsqrtpd(Zmm dst, Operand src) { evex(0x51, dst.id, 0, src); }
    void vxorpd(Zmm dst, Zmm a, Operand b) { evex(0x57, dst.id, a.id, b); } // DQ
    void vandpd(Zmm dst, Zmm a, Operand b) { evex(0x54, dst.id, a.id, b); } // DQ
    void vfmadd231pd(Zmm dst, Zmm a, Operand b) { evex(0xB8, dst.id, a.id, b, Map::Of0F38); }
    void vfmsub231pd(Zmm dst, Zmm a, Operand b) { evex(0xBA, dst.id, a.id, b, Map::Of0F38); }
    void vfnmadd231pd(Zmm dst, Zmm a, Operand b) { evex(0xBC, dst.id, a.id, b, Map::Of0F38); }
    // dst = a c b lane by lane, as a mask; lanes outside mask are cleared.
    void vcmppd(K dst, K mask, Zmm a, Operand b, Compare c);
    void vcmppd(K dst, Zmm a, Operand b, Compare c) { vcmppd(dst, K{0}, a, b, c); }
    // dst's bit of each lane whose double is of one of classes (DQ); lanes
    // outside mask are cleared.
    void vfpclasspd(K dst, K mask, Operand src, std::uint8_t classes);
    void vfpclasspd(K dst, Operand src, std::uint8_t classes) { vfpclasspd(dst, K{0}, src, classes); }
    // The mask registers' low 8 bits (DQ): moves from and to the low byte of
    // a general register (the rest of it cleared) and to memory, or, xor, not, and kortestb,
    // which sets ZF when a | b is all zeros and CF when it is all ones.
    void kmovb(K dst, Gpr src);
    void kmovb(Gpr dst, K src);
    void kmovb(Mem dst, K src); // the byte
    void korb(K dst, K a, K b);
    void kxorb(K dst, K a, K b);
    void knotb(K dst, K src);
    void kortestb(K a, K b);

    // Jumps with 32-bit distances, patched when the code is finished.
    void jmp(Label target);
    void je(Label target) { jcc(0x84, target); }
    void jne(Label target) { jcc(0x85, target); }
    void jp(Label target) { jcc(0x8A, target); }
    void jae(Label target) { jcc(0x83, target); }
    void jb(Label target) { jcc(0x82, target); } // CF set
    void ja(Label target) { jcc(0x87, target); } // CF and ZF clear

    void push(Gpr r);
    void pop(Gpr r);
    void mov(Gpr dst, Gpr src);            // 64-bit
    void mov(Gpr dst, Mem src);            // 64-bit load
    void mov(Mem dst, Gpr src);            // 64-bit store
    void movabs(Gpr dst, std::uint64_t v); // 64-bit immediate
    void mov32(Gpr dst, std::uint32_t v);  // zero-extends
    void mov32(Gpr dst, Gpr src);
    void xor32(Gpr dst, Gpr src);
    void or32(Gpr dst, Gpr src);
    void or32(Gpr dst, std::uint8_t v);
    void and32(Gpr dst, std::uint32_t v);
    void and32(Gpr dst, Gpr src);
    void test32(Gpr r, std::uint32_t v); // sets the zero flag when r & v is 0
    void shl32(Gpr dst, std::uint8_t bits);
    void mov8(Mem dst, Gpr src); // the low byte of src
    void add(Gpr dst, std::uint32_t v); // 64-bit, sign-extended immediate
    void sub(Gpr dst, std::uint32_t v);
    void sub(Gpr dst, Gpr src);            // 64-bit
    void shl(Gpr dst, std::uint8_t bits);  // 64-bit
    void call(Gpr target);
    // A call of a function anywhere in the address space: through rax, which
    // the System V convention leaves free at calls.
    void call(const void* target);
    void ret();
    // A valid target of indirect calls where the process enforces branch
    // tracking; a no-op elsewhere.
    void endbr64();

    // The code with its jumps and pool references resolved, the pool after it
    // at a 16-byte boundary.
    std::vector<std::uint8_t> finish();

private:
    struct Fixup {
        std::size_t at; // of a 32-bit field
        std::optional<PoolSlot> slot; // the distance to: a pool slot, else the label
        std::size_t label;
        std::size_t after = 0; // bytes of the instruction after the field (an immediate)
    };

    void byte(std::uint8_t b) { mBytes.push_back(b); }
    void u32(std::uint32_t v);
    void u64(std::uint64_t v);
    static Mem poolSlot(PoolSlot::Kind kind, std::size_t index);
    void rex(bool w, int reg, int index, int base);
    // ModRM, SIB and displacement of rm; an 8-bit displacement counts units
    // of unit bytes (EVEX's compressed disp8*N).
    void modrm(int reg, const Operand& rm, int unit = 1);
    void sse(std::uint8_t prefix, std::uint8_t opcode, Xmm reg, const Operand& rm);
    // VEX m-mmmm, EVEX mm: the opcode's escape bytes.
    enum class Map : std::uint8_t { Of0F = 1, Of0F38 = 2, Of0F3A = 3 };
    void vex(std::uint8_t opcode, int reg, int vvvv, const Operand& rm, Map map = Map::Of0F, bool w = false,
             bool wide = true, bool scalar = false);
    // unit: the bytes an 8-bit displacement counts (N of disp8*N), those of
    // the whole register by default, of one double where rm broadcasts.
    void evex(std::uint8_t opcode, int reg, int vvvv, const Operand& rm, Map map = Map::Of0F, int mask = 0,
              int unit = 64);
    // An immediate byte ending an instruction: a pool distance before it counts past it.
    void immediate(std::uint8_t v);
    void gpr(std::uint8_t opcode, bool wide, int reg, Gpr rm);
    void gprImm8(std::uint8_t opcode, bool wide, int digit, Gpr rm, std::uint8_t v);
    void gprImm32(std::uint8_t opcode, bool wide, int digit, Gpr rm, std::uint32_t v);
    void jcc(std::uint8_t opcode, Label target);
    void fixup(std::optional<PoolSlot> slot, std::size_t label = 0);
    void patch(std::size_t at, std::int64_t value);

    std::vector<std::uint8_t> mBytes;
    std::vector<std::size_t> mLabels; // address of each label, once bound
    std::vector<double> mPool, mPackedPool;
    int mPackedWidth = 2;
    std::vector<Fixup> mFixups;
};

} // namespace MathParser::detail::x86

#endif
