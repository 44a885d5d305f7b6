#include "translate/aarch64/A64Emitter.h"

#include <cassert>
#include <cstring>

// Encodings (Arm Architecture Reference Manual, A64): registers in Rd/Rt
// (bits 0-4), Rn (5-9), Rm or Rt2 (16-20, Rt2 10-14 for pairs). Each function
// names its instruction's fixed bits as one constant.

namespace MathParser::detail::a64 {

namespace {

constexpr std::uint32_t X16 = 16;

std::uint32_t rd(int r) { return static_cast<std::uint32_t>(r) & 31; }
std::uint32_t rn(int r) { return (static_cast<std::uint32_t>(r) & 31) << 5; }
std::uint32_t rm(int r) { return (static_cast<std::uint32_t>(r) & 31) << 16; }
std::uint32_t rt2(int r) { return (static_cast<std::uint32_t>(r) & 31) << 10; }
// Whether v fits a signed field of the given bits.
[[maybe_unused]] constexpr bool fitsSigned(std::int64_t v, int bits) {
    return v >= -(std::int64_t(1) << (bits - 1)) && v < (std::int64_t(1) << (bits - 1));
}
// The 7-bit scaled offset of a pair of 8-byte registers.
std::uint32_t pairOffset(std::int32_t bytes) {
    assert(bytes % 8 == 0 && fitsSigned(bytes / 8, 7) && "pair offset: a multiple of 8 in [-512, 504]");
    return (static_cast<std::uint32_t>(bytes / 8) & 0x7F) << 15;
}
std::uint32_t imm9(std::int32_t v) {
    assert(fitsSigned(v, 9) && "post-index step: in [-256, 255]");
    return (static_cast<std::uint32_t>(v) & 0x1FF) << 12;
}
// A 12-bit unsigned immediate, in place at bit 10.
std::uint32_t imm12(std::uint32_t v) {
    assert(v < 4096 && "immediate: below 4096");
    return (v & 0xFFF) << 10;
}
// A shift amount of a 64-bit register operand (imm6 at bit 10).
std::uint32_t shift6(int shift) {
    assert(shift >= 0 && shift < 64 && "shift: 0 to 63");
    return static_cast<std::uint32_t>(shift) << 10;
}
// movz and movk's hw field (21-22): which 16 bits the immediate goes to.
std::uint32_t halfword(int shift) {
    assert(shift >= 0 && shift < 64 && shift % 16 == 0 && "move shift: 0, 16, 32 or 48");
    return static_cast<std::uint32_t>(shift / 16) << 21;
}

} // namespace

Label Emitter::newLabel() {
    mLabels.push_back(-1);
    return {mLabels.size() - 1};
}

void Emitter::bind(Label label) { mLabels[label.id] = static_cast<std::ptrdiff_t>(mWords.size()); }

std::uint32_t Emitter::entry(std::uint64_t low, std::uint64_t high) {
    for (std::size_t i = 0; i < mPool.size(); i += 2)
        if (mPool[i] == low && mPool[i + 1] == high)
            return static_cast<std::uint32_t>(8 * i);
    mPool.push_back(low);
    mPool.push_back(high);
    return static_cast<std::uint32_t>(8 * (mPool.size() - 2));
}

std::uint32_t Emitter::constant(double c) {
    std::uint64_t bits;
    std::memcpy(&bits, &c, sizeof bits);
    return entry(bits, bits);
}

std::uint32_t Emitter::address(const void* function) {
    return entry(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(function)), 0);
}

// adr base, . (0x10000000, the distance split over immlo 29-30 and immhi 5-23),
// then add base, base, #hi, lsl #12 and add base, base, #lo: patched by finish.
void Emitter::poolBase(X base) {
    mFixups.push_back({mWords.size(), 0, Patch::PoolBase});
    emit(0x10000000 | rd(base.n));
    emit(0x91400000 | rn(base.n) | rd(base.n));
    emit(0x91000000 | rn(base.n) | rd(base.n));
}

// orr xd, xzr, xm (shifted register, 0xAA000000).
void Emitter::mov(X dst, X src) { emit(0xAA0003E0 | rm(src.n) | rd(dst.n)); }
// movz xd, #imm, lsl #shift (0xD2800000, hw at 21-22, imm16 at 5-20); movk likewise (0xF2800000).
void Emitter::movz(X dst, std::uint16_t imm, int shift) {
    emit(0xD2800000 | halfword(shift) | std::uint32_t(imm) << 5 | rd(dst.n));
}
void Emitter::movk(X dst, std::uint16_t imm, int shift) {
    emit(0xF2800000 | halfword(shift) | std::uint32_t(imm) << 5 | rd(dst.n));
}
void Emitter::movImmediate(X dst, std::uint64_t value) {
    movz(dst, static_cast<std::uint16_t>(value), 0);
    for (int shift = 16; shift < 64; shift += 16)
        if (const std::uint16_t part = static_cast<std::uint16_t>(value >> shift))
            movk(dst, part, shift);
}
// add xd, xn, #imm12{, lsl #12} (0x91000000, sh at 22, imm12 at 10-21); sub (0xD1000000).
void Emitter::add(X dst, X src, std::uint32_t imm) {
    assert(imm < (1u << 24) && "add: the immediate below 2^24");
    X from = src;
    if (imm >> 12) {
        emit(0x91400000 | (imm >> 12 & 0xFFF) << 10 | rn(from.n) | rd(dst.n));
        from = dst;
    }
    if ((imm & 0xFFF) || from.n == src.n)
        emit(0x91000000 | (imm & 0xFFF) << 10 | rn(from.n) | rd(dst.n));
}
void Emitter::sub(X dst, X src, std::uint32_t imm) {
    assert(imm < (1u << 24) && "sub: the immediate below 2^24");
    X from = src;
    if (imm >> 12) {
        emit(0xD1400000 | (imm >> 12 & 0xFFF) << 10 | rn(from.n) | rd(dst.n));
        from = dst;
    }
    if ((imm & 0xFFF) || from.n == src.n)
        emit(0xD1000000 | (imm & 0xFFF) << 10 | rn(from.n) | rd(dst.n));
}
// add xd, xn, xm, lsl #shift (0x8B000000, imm6 at 10-15; xn 31 is xzr).
void Emitter::addShifted(X dst, X a, X b, int shift) {
    emit(0x8B000000 | rm(b.n) | shift6(shift) | rn(a.n) | rd(dst.n));
}
// add and sub xd, xn, xm, lsr #shift (0x8B400000, 0xCB400000: shift type 01).
void Emitter::addShiftedRight(X dst, X a, X b, int shift) {
    emit(0x8B400000 | rm(b.n) | shift6(shift) | rn(a.n) | rd(dst.n));
}
void Emitter::subShiftedRight(X dst, X a, X b, int shift) {
    emit(0xCB400000 | rm(b.n) | shift6(shift) | rn(a.n) | rd(dst.n));
}
// orr xd, xn, xm, lsl #shift (0xAA000000).
void Emitter::orrShifted(X dst, X a, X b, int shift) {
    emit(0xAA000000 | rm(b.n) | shift6(shift) | rn(a.n) | rd(dst.n));
}
// subs xd, xn, #imm12 (0xF1000000).
void Emitter::subs(X dst, X src, std::uint32_t imm) { emit(0xF1000000 | imm12(imm) | rn(src.n) | rd(dst.n)); }
// csinc xd, xn, xm, cond (0x9A800400, cond at 12-15).
void Emitter::csinc(X dst, X a, X b, Cond c) {
    emit(0x9A800400 | rm(b.n) | static_cast<std::uint32_t>(c) << 12 | rn(a.n) | rd(dst.n));
}
// and xd, xn, xm (shifted register, 0x8A000000); cmn xn, #imm12, that is adds xzr (0xB100001F).
void Emitter::andRegister(X dst, X a, X b) { emit(0x8A000000 | rm(b.n) | rn(a.n) | rd(dst.n)); }
void Emitter::cmn(X a, std::uint32_t imm) { emit(0xB100001F | imm12(imm) | rn(a.n)); }
// tst xn, #0x7FFFFFFFFFFFFFFF: ands xzr with a logical immediate (0xF200001F;
// N 1, immr 0, imms 62: 63 ones from bit 0).
void Emitter::tstMagnitude(X a) { emit(0xF200001F | 1u << 22 | 62u << 10 | rn(a.n)); }

void Emitter::memory(std::uint32_t opcode, std::uint32_t registerOpcode, int scale, int reg, X base,
                     std::uint32_t offset) {
    if (offset % static_cast<std::uint32_t>(scale) == 0 && offset / static_cast<std::uint32_t>(scale) < 4096) {
        emit(opcode | offset / static_cast<std::uint32_t>(scale) << 10 | rn(base.n) | rd(reg));
        return;
    }
    assert(base.n != static_cast<int>(X16) && "an offset this far goes through x16, which base then must not be");
    movImmediate(X{X16}, offset);
    emit(registerOpcode | rm(X16) | rn(base.n) | rd(reg));
}
// Unsigned scaled offsets: ldr x (0xF9400000), str x (0xF9000000), ldr d
// (0xFD400000), str d (0xFD000000), ldr q (0x3DC00000), str q (0x3D800000).
// Register offsets, [base, x16] (option lsl, no shift): 0xF8606800,
// 0xF8206800, 0xFC606800, 0xFC206800, 0x3CE06800, 0x3CA06800.
void Emitter::ldr(X dst, X base, std::uint32_t offset) { memory(0xF9400000, 0xF8606800, 8, dst.n, base, offset); }
void Emitter::str(X src, X base, std::uint32_t offset) { memory(0xF9000000, 0xF8206800, 8, src.n, base, offset); }
void Emitter::ldrD(V dst, X base, std::uint32_t offset) { memory(0xFD400000, 0xFC606800, 8, dst.n, base, offset); }
void Emitter::strD(V src, X base, std::uint32_t offset) { memory(0xFD000000, 0xFC206800, 8, src.n, base, offset); }
void Emitter::ldrQ(V dst, X base, std::uint32_t offset) { memory(0x3DC00000, 0x3CE06800, 16, dst.n, base, offset); }
void Emitter::strQ(V src, X base, std::uint32_t offset) { memory(0x3D800000, 0x3CA06800, 16, src.n, base, offset); }
// ldr qt, [xn, xm] (0x3CE06800).
void Emitter::ldrQIndexed(V dst, X base, X index) { emit(0x3CE06800 | rm(index.n) | rn(base.n) | rd(dst.n)); }
// str qt, [xn], #imm9 (post-index, 0x3C800400); strb wt, [xn], #imm9 (0x38000400).
void Emitter::strQPost(V src, X base, std::int32_t step) { emit(0x3C800400 | imm9(step) | rn(base.n) | rd(src.n)); }
void Emitter::strbPost(X src, X base, std::int32_t step) { emit(0x38000400 | imm9(step) | rn(base.n) | rd(src.n)); }
// Pairs of x: stp (0xA9000000), ldp (0xA9400000), stp pre-index (0xA9800000),
// ldp post-index (0xA8C00000); pairs of d: stp (0x6D000000), ldp (0x6D400000).
void Emitter::stp(X a, X b, X base, std::int32_t offset) {
    emit(0xA9000000 | pairOffset(offset) | rt2(b.n) | rn(base.n) | rd(a.n));
}
void Emitter::ldp(X a, X b, X base, std::int32_t offset) {
    emit(0xA9400000 | pairOffset(offset) | rt2(b.n) | rn(base.n) | rd(a.n));
}
void Emitter::stpPre(X a, X b, X base, std::int32_t offset) {
    emit(0xA9800000 | pairOffset(offset) | rt2(b.n) | rn(base.n) | rd(a.n));
}
void Emitter::ldpPost(X a, X b, X base, std::int32_t offset) {
    emit(0xA8C00000 | pairOffset(offset) | rt2(b.n) | rn(base.n) | rd(a.n));
}
void Emitter::stpD(V a, V b, X base, std::int32_t offset) {
    emit(0x6D000000 | pairOffset(offset) | rt2(b.n) | rn(base.n) | rd(a.n));
}
void Emitter::ldpD(V a, V b, X base, std::int32_t offset) {
    emit(0x6D400000 | pairOffset(offset) | rt2(b.n) | rn(base.n) | rd(a.n));
}

// b (0x14000000, imm26 words), b.cond (0x54000000, imm19 words at 5-23, the
// condition at 0-3), cbnz xt (0xB5000000, imm19 at 5-23), cbz xt (0xB4000000):
// patched by finish.
void Emitter::b(Label target) {
    mFixups.push_back({mWords.size(), target.id, Patch::Branch26});
    emit(0x14000000);
}
void Emitter::bcond(Cond c, Label target) {
    mFixups.push_back({mWords.size(), target.id, Patch::Branch19});
    emit(0x54000000 | static_cast<std::uint32_t>(c));
}
void Emitter::cbnz(X reg, Label target) {
    mFixups.push_back({mWords.size(), target.id, Patch::Branch19});
    emit(0xB5000000 | rd(reg.n));
}
void Emitter::cbz(X reg, Label target) {
    mFixups.push_back({mWords.size(), target.id, Patch::Branch19});
    emit(0xB4000000 | rd(reg.n));
}
bool Emitter::reachesBack(Label target) const {
    const std::ptrdiff_t at = mLabels[target.id];
    return at >= 0 && static_cast<std::ptrdiff_t>(mWords.size()) - at < (std::ptrdiff_t(1) << 18);
}
// blr xn (0xD63F0000); ret, that is ret x30 (0xD65F03C0).
void Emitter::blr(X function) { emit(0xD63F0000 | rn(function.n)); }
void Emitter::ret() { emit(0xD65F03C0); }

// Scalar double (type 01): fmov dd, dn (0x1E604000); fmov xd, dn (0x9E660000);
// fadd (0x1E602800), fsub (0x1E603800), fmul (0x1E600800), fdiv (0x1E601800);
// fsqrt (0x1E61C000), fneg (0x1E614000); fcmp dn, #0.0 (0x1E602008); fccmp
// dn, dm, #nzcv, cond (0x1E600400, cond at 12-15); movi dd, #0 (0x2F00E400).
void Emitter::fmovD(V dst, V src) { emit(0x1E604000 | rn(src.n) | rd(dst.n)); }
void Emitter::fmovToX(X dst, V src) { emit(0x9E660000 | rn(src.n) | rd(dst.n)); }
void Emitter::faddD(V dst, V a, V b) { emit(0x1E602800 | rm(b.n) | rn(a.n) | rd(dst.n)); }
void Emitter::fsubD(V dst, V a, V b) { emit(0x1E603800 | rm(b.n) | rn(a.n) | rd(dst.n)); }
void Emitter::fmulD(V dst, V a, V b) { emit(0x1E600800 | rm(b.n) | rn(a.n) | rd(dst.n)); }
void Emitter::fdivD(V dst, V a, V b) { emit(0x1E601800 | rm(b.n) | rn(a.n) | rd(dst.n)); }
void Emitter::fsqrtD(V dst, V src) { emit(0x1E61C000 | rn(src.n) | rd(dst.n)); }
void Emitter::fnegD(V dst, V src) { emit(0x1E614000 | rn(src.n) | rd(dst.n)); }
void Emitter::fcmpZeroD(V a) { emit(0x1E602008 | rn(a.n)); }
// fabs (0x1E60C000); fmadd (0x1F400000), fmsub (0x1F408000), fnmsub
// (0x1F608000) with the addend in Ra (10-14); fcmp dn, dm (0x1E602000).
void Emitter::fabsD(V dst, V src) { emit(0x1E60C000 | rn(src.n) | rd(dst.n)); }
void Emitter::fmaddD(V dst, V a, V b, V c) { emit(0x1F400000 | rm(b.n) | rt2(c.n) | rn(a.n) | rd(dst.n)); }
void Emitter::fmsubD(V dst, V a, V b, V c) { emit(0x1F408000 | rm(b.n) | rt2(c.n) | rn(a.n) | rd(dst.n)); }
void Emitter::fnmsubD(V dst, V a, V b, V c) { emit(0x1F608000 | rm(b.n) | rt2(c.n) | rn(a.n) | rd(dst.n)); }
void Emitter::fcmpD(V a, V b) { emit(0x1E602000 | rm(b.n) | rn(a.n)); }
void Emitter::fccmpD(V a, V b, std::uint32_t nzcv, Cond c) {
    assert(nzcv < 16 && "fccmp: nzcv is four bits");
    emit(0x1E600400 | rm(b.n) | static_cast<std::uint32_t>(c) << 12 | rn(a.n) | (nzcv & 15));
}
void Emitter::moviZeroD(V dst) { emit(0x2F00E400 | rd(dst.n)); }

// Vectors of two doubles (Q 1, sz 1): orr v.16b (0x4EA01C00; mov is orr of a
// register with itself), orn (0x4EE01C00), bic (0x4E601C00), and (0x4E201C00),
// eor (0x6E201C00);
// fadd (0x4E60D400), fsub (0x4EE0D400), fmul (0x6E60DC00), fdiv (0x6E60FC00),
// fsqrt (0x6EE1F800), fneg (0x6EE0F800), fmla (0x4E60CC00), fmls
// (0x4EE0CC00); fcmgt #0.0 (0x4EE0C800), fcmgt
// (0x6EE0E400), fcmeq (0x4E60E400); movi v.2d, #0 (0x6F00E400) and all ones
// (0x6F07E7E0: abcdefgh all set); ushr v.2d (0x6F000400, immh:immb = 128 -
// shift at 16-22); umov xd, vn.d[i] (0x4E083C00, i at 20).
void Emitter::movV(V dst, V src) { emit(0x4EA01C00 | rm(src.n) | rn(src.n) | rd(dst.n)); }
void Emitter::fadd2d(V dst, V a, V b) { emit(0x4E60D400 | rm(b.n) | rn(a.n) | rd(dst.n)); }
void Emitter::fsub2d(V dst, V a, V b) { emit(0x4EE0D400 | rm(b.n) | rn(a.n) | rd(dst.n)); }
void Emitter::fmul2d(V dst, V a, V b) { emit(0x6E60DC00 | rm(b.n) | rn(a.n) | rd(dst.n)); }
void Emitter::fdiv2d(V dst, V a, V b) { emit(0x6E60FC00 | rm(b.n) | rn(a.n) | rd(dst.n)); }
void Emitter::fsqrt2d(V dst, V src) { emit(0x6EE1F800 | rn(src.n) | rd(dst.n)); }
void Emitter::fneg2d(V dst, V src) { emit(0x6EE0F800 | rn(src.n) | rd(dst.n)); }
void Emitter::fabs2d(V dst, V src) { emit(0x4EE0F800 | rn(src.n) | rd(dst.n)); } // fabs v.2d
void Emitter::fcmge2d(V dst, V a, V b) { emit(0x6E60E400 | rm(b.n) | rn(a.n) | rd(dst.n)); } // fcmge v.2d
void Emitter::fmla2d(V dst, V a, V b) { emit(0x4E60CC00 | rm(b.n) | rn(a.n) | rd(dst.n)); }
void Emitter::fmls2d(V dst, V a, V b) { emit(0x4EE0CC00 | rm(b.n) | rn(a.n) | rd(dst.n)); }
void Emitter::fcmgtZero2d(V dst, V a) { emit(0x4EE0C800 | rn(a.n) | rd(dst.n)); }
void Emitter::fcmgt2d(V dst, V a, V b) { emit(0x6EE0E400 | rm(b.n) | rn(a.n) | rd(dst.n)); }
void Emitter::fcmeq2d(V dst, V a, V b) { emit(0x4E60E400 | rm(b.n) | rn(a.n) | rd(dst.n)); }
void Emitter::orr16b(V dst, V a, V b) { emit(0x4EA01C00 | rm(b.n) | rn(a.n) | rd(dst.n)); }
void Emitter::orn16b(V dst, V a, V b) { emit(0x4EE01C00 | rm(b.n) | rn(a.n) | rd(dst.n)); }
void Emitter::bic16b(V dst, V a, V b) { emit(0x4E601C00 | rm(b.n) | rn(a.n) | rd(dst.n)); }
void Emitter::and16b(V dst, V a, V b) { emit(0x4E201C00 | rm(b.n) | rn(a.n) | rd(dst.n)); }
void Emitter::eor16b(V dst, V a, V b) { emit(0x6E201C00 | rm(b.n) | rn(a.n) | rd(dst.n)); }
void Emitter::moviZero2d(V dst) { emit(0x6F00E400 | rd(dst.n)); }
void Emitter::moviOnes2d(V dst) { emit(0x6F07E7E0 | rd(dst.n)); }
void Emitter::ushr2d(V dst, V src, int shift) {
    assert(shift >= 1 && shift <= 64 && "ushr: a shift of 1 to 64");
    emit(0x6F000400 | static_cast<std::uint32_t>(128 - shift) << 16 | rn(src.n) | rd(dst.n));
}
// shl v.2d (0x4F005400, immh:immb = 64 + shift); cmeq v.2d, #0 (0x4EE09800).
void Emitter::shl2d(V dst, V src, int shift) {
    assert(shift >= 0 && shift < 64 && "shl: a shift of 0 to 63");
    emit(0x4F005400 | static_cast<std::uint32_t>(64 + shift) << 16 | rn(src.n) | rd(dst.n));
}
void Emitter::cmeqZero2d(V dst, V a) { emit(0x4EE09800 | rn(a.n) | rd(dst.n)); }
void Emitter::umovD(X dst, V src, int lane) {
    assert((lane == 0 || lane == 1) && "umov: lane 0 or 1");
    emit(0x4E083C00 | static_cast<std::uint32_t>(lane) << 20 | rn(src.n) | rd(dst.n));
}

std::vector<std::uint8_t> Emitter::finish() {
    // The pool starts at the first 16-byte boundary after the code (the code
    // itself is placed at one).
    const std::size_t codeBytes = size();
    const std::size_t poolStart = (codeBytes + 15) / 16 * 16;
    for (const Fixup& f : mFixups) {
        std::uint32_t& word = mWords[f.word];
        if (f.kind == Patch::PoolBase) {
            const std::size_t distance = poolStart - 4 * f.word;
            if (distance >> 24)
                return {};
            // adr gives this instruction's own address (distance 0); the two adds the rest.
            mWords[f.word + 1] |= static_cast<std::uint32_t>(distance >> 12 & 0xFFF) << 10;
            mWords[f.word + 2] |= static_cast<std::uint32_t>(distance & 0xFFF) << 10;
            continue;
        }
        const std::ptrdiff_t target = mLabels[f.label];
        assert(target >= 0 && "a branch to a label never bound");
        const std::ptrdiff_t delta = target - static_cast<std::ptrdiff_t>(f.word);
        if (f.kind == Patch::Branch26) {
            if (delta < -(std::ptrdiff_t(1) << 25) || delta >= (std::ptrdiff_t(1) << 25))
                return {};
            word |= static_cast<std::uint32_t>(delta) & 0x3FFFFFF;
        } else {
            if (delta < -(std::ptrdiff_t(1) << 18) || delta >= (std::ptrdiff_t(1) << 18))
                return {};
            word |= (static_cast<std::uint32_t>(delta) & 0x7FFFF) << 5;
        }
    }
    std::vector<std::uint8_t> bytes(poolStart + 8 * mPool.size(), 0);
    for (std::size_t i = 0; i < mWords.size(); ++i)
        for (int k = 0; k < 4; ++k)
            bytes[4 * i + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(mWords[i] >> (8 * k));
    for (std::size_t i = 0; i < mPool.size(); ++i)
        for (int k = 0; k < 8; ++k)
            bytes[poolStart + 8 * i + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(mPool[i] >> (8 * k));
    return bytes;
}

} // namespace MathParser::detail::a64
