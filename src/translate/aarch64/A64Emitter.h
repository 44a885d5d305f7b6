#ifndef MATHPARSER_TRANSLATE_AARCH64_A64EMITTER_H
#define MATHPARSER_TRANSLATE_AARCH64_A64EMITTER_H

// A small AArch64 assembler: the few instructions the translator needs, by
// name, with labels that patch their own distances and a pool of constants
// placed after the code, reached through a base register that the code sets
// itself (adr plus an offset of any size, so that no program is too long for
// it). Every instruction is one 32-bit word, written little-endian; each
// encoding is spelled out where it is written (A64Emitter.cpp).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace MathParser::detail::a64 {

// A general register x0 to x30; 31 is sp or xzr, as the instruction says.
struct X {
    int n;
};
constexpr X Sp{31}, Xzr{31};
// A SIMD register v0 to v31: as a double (d), as two doubles (v.2d) or as 16 bytes.
struct V {
    int n;
};

struct Label {
    std::size_t id;
};

// Condition codes after fcmp: Eq (equal), Ne (not equal or unordered), Lt
// (less or unordered), Gt (greater, ordered), Le (less, equal or unordered).
enum class Cond : std::uint32_t { Eq = 0x0, Ne = 0x1, Lt = 0xB, Gt = 0xC, Le = 0xD };

class Emitter {
public:
    void reserve(std::size_t instructions) { mWords.reserve(instructions); }
    // Bytes emitted so far.
    std::size_t size() const noexcept { return 4 * mWords.size(); }

    Label newLabel();
    void bind(Label label); // the label stands for the next instruction

    // Pool entries: 16 bytes each, at 16-byte boundaries from the pool's base.
    // A constant's entry holds it twice (a scalar load reads the first, a
    // vector load both); a function's holds its address.
    std::uint32_t constant(double c);
    std::uint32_t address(const void* function);
    // base = the pool's address (three instructions; any distance).
    void poolBase(X base);

    // Moves and integer arithmetic.
    void mov(X dst, X src);                      // orr dst, xzr, src (neither sp)
    void movz(X dst, std::uint16_t imm, int shift = 0);
    void movk(X dst, std::uint16_t imm, int shift);
    void movImmediate(X dst, std::uint64_t value); // movz and the movk it needs
    void add(X dst, X src, std::uint32_t imm);     // imm below 2^24: one or two adds
    void sub(X dst, X src, std::uint32_t imm);
    void addShifted(X dst, X a, X b, int shift);   // dst = a + (b << shift); a may be xzr
    void orrShifted(X dst, X a, X b, int shift);   // dst = a | (b << shift)
    void addShiftedRight(X dst, X a, X b, int shift); // dst = a + (b >> shift), logical
    void subShiftedRight(X dst, X a, X b, int shift); // dst = a - (b >> shift), logical
    void subs(X dst, X src, std::uint32_t imm12);  // and sets the flags
    void csinc(X dst, X a, X b, Cond c);           // dst = c ? a : b + 1
    void andRegister(X dst, X a, X b);             // dst = a & b
    void cmn(X a, std::uint32_t imm12);            // the flags of a + imm12
    void tstMagnitude(X a);                        // the flags of a & 0x7FFFFFFFFFFFFFFF

    // Loads and stores. Offsets are bytes from base: scaled unsigned offsets
    // where they fit, else through x16 (which the caller must not need then).
    void ldr(X dst, X base, std::uint32_t offset);
    void str(X src, X base, std::uint32_t offset);
    void ldrD(V dst, X base, std::uint32_t offset);
    void strD(V src, X base, std::uint32_t offset);
    void ldrQ(V dst, X base, std::uint32_t offset);
    void strQ(V src, X base, std::uint32_t offset);
    void ldrQIndexed(V dst, X base, X index);      // [base + index]
    void strQPost(V src, X base, std::int32_t step); // [base], then base += step
    void strbPost(X src, X base, std::int32_t step); // the low byte at [base], then base += step
    void stp(X a, X b, X base, std::int32_t offset);      // signed offset, a multiple of 8
    void ldp(X a, X b, X base, std::int32_t offset);
    void stpPre(X a, X b, X base, std::int32_t offset);   // base += offset, then store
    void ldpPost(X a, X b, X base, std::int32_t offset);  // load, then base += offset
    void stpD(V a, V b, X base, std::int32_t offset);
    void ldpD(V a, V b, X base, std::int32_t offset);

    // Branches.
    void b(Label target);
    void bcond(Cond c, Label target);
    void cbnz(X reg, Label target);
    void cbz(X reg, Label target);
    // Whether a 19-bit branch (b.cond, cbz, cbnz) emitted next reaches target, bound already.
    bool reachesBack(Label target) const;
    void blr(X function);
    void ret();

    // Scalar doubles (the low 64 bits; the rest of the register is cleared).
    void fmovD(V dst, V src);
    void fmovToX(X dst, V src);
    void faddD(V dst, V a, V b);
    void fsubD(V dst, V a, V b);
    void fmulD(V dst, V a, V b);
    void fdivD(V dst, V a, V b);
    void fsqrtD(V dst, V src);
    void fnegD(V dst, V src);
    void fabsD(V dst, V src);
    // Fused, rounded once: dst = c + a * b, c - a * b, a * b - c.
    void fmaddD(V dst, V a, V b, V c);
    void fmsubD(V dst, V a, V b, V c);
    void fnmsubD(V dst, V a, V b, V c);
    void fcmpD(V a, V b);                // flags of a against b
    void fcmpZeroD(V a);                 // flags of a against 0.0
    void fccmpD(V a, V b, std::uint32_t nzcv, Cond c); // c ? flags of a against b : nzcv
    void moviZeroD(V dst);               // dst = 0.0

    // Two doubles (v.2d) and 16-byte logic.
    void movV(V dst, V src);
    void fadd2d(V dst, V a, V b);
    void fsub2d(V dst, V a, V b);
    void fmul2d(V dst, V a, V b);
    void fdiv2d(V dst, V a, V b);
    void fsqrt2d(V dst, V src);
    void fneg2d(V dst, V src);
    void fabs2d(V dst, V src);
    void fmla2d(V dst, V a, V b); // dst += a * b, fused
    void fmls2d(V dst, V a, V b); // dst -= a * b, fused
    void fcmgtZero2d(V dst, V a); // all ones where a > 0.0 (NaN not)
    void fcmgt2d(V dst, V a, V b); // all ones where a > b (NaN not)
    void fcmeq2d(V dst, V a, V b);
    void fcmge2d(V dst, V a, V b); // all ones where a >= b (NaN not)
    void orr16b(V dst, V a, V b);
    void orn16b(V dst, V a, V b); // a | ~b
    void bic16b(V dst, V a, V b); // a & ~b
    void and16b(V dst, V a, V b);
    void eor16b(V dst, V a, V b);
    void moviZero2d(V dst);
    void moviOnes2d(V dst);
    void ushr2d(V dst, V src, int shift);
    void shl2d(V dst, V src, int shift);
    void cmeqZero2d(V dst, V a); // all ones where the 64 bits of a are 0
    void umovD(X dst, V src, int lane); // dst = src.d[lane]

    // The code followed by its pool. Empty when a branch does not reach its
    // label (the program is then left to the interpreter). A branch to a label
    // never bound is a fault of the caller, checked in debug builds, as are
    // immediates and offsets beyond what each instruction above takes.
    std::vector<std::uint8_t> finish();

private:
    enum class Patch : std::uint8_t { Branch26, Branch19, PoolBase };
    struct Fixup {
        std::size_t word;
        std::size_t label; // Branch26, Branch19
        Patch kind;
    };
    void emit(std::uint32_t word) { mWords.push_back(word); }
    std::uint32_t entry(std::uint64_t low, std::uint64_t high);
    // A load or store with a scaled unsigned 12-bit offset (opcode holds size,
    // V and opc), or through x16 with the register form (registerOpcode).
    void memory(std::uint32_t opcode, std::uint32_t registerOpcode, int scale, int reg, X base, std::uint32_t offset);

    std::vector<std::uint32_t> mWords;
    std::vector<std::ptrdiff_t> mLabels; // word index, -1 while unbound
    std::vector<Fixup> mFixups;
    std::vector<std::uint64_t> mPool;   // two words per entry
};

} // namespace MathParser::detail::a64

#endif
