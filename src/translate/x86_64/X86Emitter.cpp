#include "translate/x86_64/X86Emitter.h"

#include <cassert>
#include <cstdint>
#include <cstring>
#include <utility>

namespace MathParser::detail::x86 {

namespace {
constexpr std::size_t Unbound = ~std::size_t(0);
constexpr int code(Gpr r) { return static_cast<int>(r); }
constexpr std::uint8_t low3(int r) { return static_cast<std::uint8_t>(r & 7); }
constexpr std::uint8_t modRM(int mod, int reg, int rm) {
    return static_cast<std::uint8_t>(mod << 6 | low3(reg) << 3 | low3(rm));
}
// The registers whose fourth bits REX.X and REX.B (or VEX's, EVEX's X and
// B) carry: rm's index, and rm's base or rm itself; 0 where there is none.
int indexOf(const Operand& rm) {
    return !rm.isRegister && !rm.mem.pool && rm.mem.index ? code(*rm.mem.index) : 0;
}
int baseOf(const Operand& rm) {
    if (rm.isRegister)
        return rm.reg.id;
    return rm.mem.pool ? 0 : code(rm.mem.base);
}
bool fitsIn8(std::int64_t v) { return v >= -128 && v <= 127; }
} // namespace

void Emitter::reserve(std::size_t instructions) {
    mBytes.reserve(32 + 12 * instructions);
    mPool.reserve(instructions);
    mFixups.reserve(instructions + 4);
    mLabels.reserve(8);
}

Label Emitter::newLabel() {
    mLabels.push_back(Unbound);
    return {mLabels.size() - 1};
}

void Emitter::bind(Label label) { mLabels[label.id] = mBytes.size(); }

Mem Emitter::poolSlot(PoolSlot::Kind kind, std::size_t index) {
    Mem m;
    m.pool = PoolSlot{kind, static_cast<std::uint32_t>(index)};
    return m;
}
Mem Emitter::constant(double c) {
    mPool.push_back(c);
    return poolSlot(PoolSlot::Kind::Single, mPool.size() - 1);
}
Mem Emitter::packedConstant(double c) {
    mPackedPool.push_back(c);
    return poolSlot(PoolSlot::Kind::Packed, mPackedPool.size() - 1);
}

void Emitter::u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        byte(static_cast<std::uint8_t>(v >> (8 * i)));
}
void Emitter::u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i)
        byte(static_cast<std::uint8_t>(v >> (8 * i)));
}

// REX: 0100WRXB, where R extends the ModRM reg field, X the SIB index and B
// the ModRM rm field or SIB base; left out when nothing needs it.
void Emitter::rex(bool w, int reg, int index, int base) {
    if (w || reg >= 8 || index >= 8 || base >= 8)
        byte(static_cast<std::uint8_t>(0x40 | (w ? 8 : 0) | (reg >= 8 ? 4 : 0) | (index >= 8 ? 2 : 0) |
                                       (base >= 8 ? 1 : 0)));
}

// ModRM is mod:2 reg:3 rm:3: mod 11 names a register; else rm names the
// base (100: a SIB byte follows, scale:2 index:3 base:3, index 100 for none)
// and mod the displacement: 00 none, 01 8 bits, 10 32 bits. Two bases are
// special: rsp and r12 (low bits 100) only through a SIB byte, and rbp and
// r13 (101) with mod 00 mean [rip + disp32], so they take a zero disp8
// where there is no displacement; a pool slot is [rip + disp32].
void Emitter::modrm(int reg, const Operand& rm, int unit) {
    if (rm.isRegister) {
        byte(modRM(3, reg, rm.reg.id));
        return;
    }
    const Mem& m = rm.mem;
    if (m.pool) {
        byte(modRM(0, reg, 5));
        fixup(m.pool);
        return;
    }
    assert(!m.index || *m.index != Gpr::Rsp); // rsp cannot be an index
    assert(m.scale == 1 || m.scale == 2 || m.scale == 4 || m.scale == 8);
    const int base = code(m.base);
    const bool compressed = !m.disp32 && m.disp % unit == 0 && fitsIn8(m.disp / unit);
    const int mod = !m.disp32 && m.disp == 0 && low3(base) != 5 ? 0 : compressed ? 1 : 2;
    if (m.index || low3(base) == 4) {
        const int scale = m.scale == 8 ? 3 : m.scale == 4 ? 2 : m.scale == 2 ? 1 : 0;
        byte(modRM(mod, reg, 4));
        byte(modRM(scale, m.index ? code(*m.index) : 4, base));
    } else {
        byte(modRM(mod, reg, base));
    }
    if (mod == 1)
        byte(static_cast<std::uint8_t>(static_cast<std::int8_t>(m.disp / unit)));
    else if (mod == 2)
        u32(static_cast<std::uint32_t>(m.disp));
}

// prefix [REX] 0F opcode ModRM ...; the legacy prefix comes before REX.
void Emitter::sse(std::uint8_t prefix, std::uint8_t opcode, Xmm reg, const Operand& rm) {
    byte(prefix);
    rex(false, reg.id, indexOf(rm), baseOf(rm));
    byte(0x0F);
    byte(opcode);
    modrm(reg.id, rm);
}

// The instruction's last byte. A pool slot's distance, counted from the end
// of the instruction, then counts past it.
void Emitter::immediate(std::uint8_t v) {
    if (!mFixups.empty() && mFixups.back().at + 4 == mBytes.size())
        ++mFixups.back().after;
    byte(v);
}

// 66 0F C2 /r ib
void Emitter::cmpeqpd(Xmm dst, Operand src) {
    sse(0x66, 0xC2, dst, src);
    immediate(0); // predicate: equal, ordered
}

void Emitter::cmpnltpd(Xmm dst, Operand src) {
    sse(0x66, 0xC2, dst, src);
    immediate(5); // predicate: not less, unordered
}

// VEX.L.66.map.W opcode /r: C5 ~R ~vvvv L 01 when the map is 0F, W is 0 and
// no REX bit but R is needed, else C4 ~R~X~B m-mmmm, W ~vvvv L 01; then ModRM
// as for SSE. vvvv names the first source (1111, that is 0, where there is
// none); L is 1 for 256 bits (wide), 0 for 128 bits, for the mask
// instructions that take L0 and for the scalar fused multiply-adds, which
// ignore it.
void Emitter::vex(std::uint8_t opcode, int reg, int vvvv, const Operand& rm, Map map, bool w, bool wide, bool scalar) {
    const bool x = indexOf(rm) >= 8, b = baseOf(rm) >= 8;
    // vvvv, L, pp: 66 for packed doubles, F2 for one
    const auto tail = static_cast<std::uint8_t>((~vvvv & 15) << 3 | (wide ? 4 : 0) | (scalar ? 3 : 1));
    if (!x && !b && map == Map::Of0F && !w) {
        byte(0xC5);
        byte(static_cast<std::uint8_t>((reg >= 8 ? 0 : 0x80) | tail));
    } else {
        byte(0xC4);
        byte(static_cast<std::uint8_t>((reg >= 8 ? 0 : 0x80) | (x ? 0 : 0x40) | (b ? 0 : 0x20) |
                                       static_cast<std::uint8_t>(map)));
        byte(static_cast<std::uint8_t>((w ? 0x80 : 0) | tail));
    }
    byte(opcode);
    modrm(reg, rm);
}

// 66 0F C2 /r ib, as cmpeqpd.
void Emitter::cmppd(Xmm dst, Operand src, Compare c) {
    sse(0x66, 0xC2, dst, src);
    immediate(static_cast<std::uint8_t>(c));
}

// VEX.256.66.0F3A.W0 19 /r ib.
void Emitter::vextractf128(Mem dst, Xmm src, std::uint8_t half) {
    vex(0x19, src.id, 0, dst, Map::Of0F3A);
    immediate(half);
}

// VEX.256.66.0F C2 /r ib
void Emitter::vcmppd(Xmm dst, Xmm a, Operand b, Compare c) {
    vex(0xC2, dst.id, a.id, b);
    immediate(static_cast<std::uint8_t>(c));
}

// EVEX.512.66.map.W1 opcode /r, four bytes before the opcode:
//   62
//   ~R ~X ~B ~R' 0 0 mm   R' and R the fifth and fourth bits of the reg field;
//                         B the rm register's fourth bit or the base's; X the
//                         rm register's fifth bit or the SIB index's fourth
//   W ~vvvv 1 pp          W1 (doubles), vvvv the first source's low four bits
//                         (1111, that is 0, where there is none), pp 01 = 66
//   z L'L b ~V' aaa       z 0 (masked lanes merge, or compare to a mask),
//                         L'L 10 = 512 bits, b a memory operand broadcast from
//                         one double, V' the first source's fifth bit, aaa
//                         the write mask (000: none)
// then ModRM as for SSE, an 8-bit displacement counting units of the memory
// operand's size (disp8*N): the whole register's, or one double's where it
// broadcasts.
void Emitter::evex(std::uint8_t opcode, int reg, int vvvv, const Operand& rm, Map map, int mask, int unit) {
    const bool broadcast = !rm.isRegister && rm.mem.broadcast;
    assert(!broadcast || rm.mem.pool); // the translator broadcasts pool slots alone
    const bool x = rm.isRegister ? (rm.reg.id & 16) != 0 : indexOf(rm) >= 8, b = (baseOf(rm) & 8) != 0;
    byte(0x62);
    byte(static_cast<std::uint8_t>((reg & 8 ? 0 : 0x80) | (x ? 0 : 0x40) | (b ? 0 : 0x20) | (reg & 16 ? 0 : 0x10) |
                                   static_cast<std::uint8_t>(map)));
    byte(static_cast<std::uint8_t>(0x80 | (~vvvv & 15) << 3 | 0x04 | 0x01));
    byte(static_cast<std::uint8_t>(0x40 | (broadcast ? 0x10 : 0) | (vvvv & 16 ? 0 : 0x08) | (mask & 7)));
    byte(opcode);
    modrm(reg, rm, broadcast ? 8 : unit);
}

// EVEX.512.66.0F.W1 C2 /r ib, the mask register in the reg field.
void Emitter::vcmppd(K dst, K mask, Zmm a, Operand b, Compare c) {
    evex(0xC2, dst.id, a.id, b, Map::Of0F, mask.id);
    immediate(static_cast<std::uint8_t>(c));
}

// EVEX.512.66.0F3A.W1 19 /r ib.
void Emitter::vextractf64x2(Mem dst, Zmm src, std::uint8_t quarter) {
    evex(0x19, src.id, 0, dst, Map::Of0F3A, 0, 16);
    immediate(quarter);
}

// EVEX.512.66.0F3A.W1 66 /r ib, the mask register in the reg field.
void Emitter::vfpclasspd(K dst, K mask, Operand src, std::uint8_t classes) {
    evex(0x66, dst.id, 0, src, Map::Of0F3A, mask.id);
    immediate(classes);
}

// The byte forms of the mask instructions, VEX.66.0F.W0 (L0 but for the
// three-operand ones, which take L1): kmovb k, r32 92 /r; kmovb r32, k
// 93 /r; kmovb m8, k 91 /r; korb 45 /r and kxorb 47 /r (dst, a in vvvv, b);
// knotb 44 /r; kortestb 98 /r.
void Emitter::kmovb(K dst, Gpr src) { vex(0x92, dst.id, 0, Xmm{code(src)}, Map::Of0F, false, false); }
void Emitter::kmovb(Gpr dst, K src) { vex(0x93, code(dst), 0, Xmm{src.id}, Map::Of0F, false, false); }
void Emitter::kmovb(Mem dst, K src) { vex(0x91, src.id, 0, dst, Map::Of0F, false, false); }
void Emitter::korb(K dst, K a, K b) { vex(0x45, dst.id, a.id, Xmm{b.id}, Map::Of0F, false, true); }
void Emitter::kxorb(K dst, K a, K b) { vex(0x47, dst.id, a.id, Xmm{b.id}, Map::Of0F, false, true); }
void Emitter::knotb(K dst, K src) { vex(0x44, dst.id, 0, Xmm{src.id}, Map::Of0F, false, false); }
void Emitter::kortestb(K a, K b) { vex(0x98, a.id, 0, Xmm{b.id}, Map::Of0F, false, false); }

// VEX.256.66.0F 50 /r
void Emitter::vmovmskpd(Gpr dst, Xmm src) { vex(0x50, code(dst), 0, Operand(src)); }

// C5 F8 77
void Emitter::vzeroupper() {
    for (const std::uint8_t b : {0xC5, 0xF8, 0x77})
        byte(b);
}

// 66 [REX] 0F 50 /r, the general register in the reg field.
void Emitter::movmskpd(Gpr dst, Xmm src) {
    byte(0x66);
    rex(false, code(dst), 0, src.id);
    byte(0x0F);
    byte(0x50);
    byte(modRM(3, code(dst), src.id));
}

// E9 rel32
void Emitter::jmp(Label target) {
    byte(0xE9);
    fixup(std::nullopt, target.id);
}
// 0F 8x rel32
void Emitter::jcc(std::uint8_t opcode, Label target) {
    byte(0x0F);
    byte(opcode);
    fixup(std::nullopt, target.id);
}

// [REX] opcode ModRM(11, reg, rm) for instructions between general registers.
void Emitter::gpr(std::uint8_t opcode, bool wide, int reg, Gpr rm) {
    rex(wide, reg, 0, code(rm));
    byte(opcode);
    byte(modRM(3, reg, code(rm)));
}

void Emitter::push(Gpr r) { // [REX.B] 50+r
    rex(false, 0, 0, code(r));
    byte(static_cast<std::uint8_t>(0x50 + low3(code(r))));
}
void Emitter::pop(Gpr r) { // [REX.B] 58+r
    rex(false, 0, 0, code(r));
    byte(static_cast<std::uint8_t>(0x58 + low3(code(r))));
}
void Emitter::mov(Gpr dst, Gpr src) { gpr(0x89, true, code(src), dst); } // REX.W 89 /r
// REX.W 8B /r: mov r64, m64
void Emitter::mov(Gpr dst, Mem src) {
    rex(true, code(dst), indexOf(src), baseOf(src));
    byte(0x8B);
    modrm(code(dst), src);
}
// REX.W 89 /r: mov m64, r64
void Emitter::mov(Mem dst, Gpr src) {
    rex(true, code(src), indexOf(dst), baseOf(dst));
    byte(0x89);
    modrm(code(src), dst);
}
// REX.W B8+r imm64
void Emitter::movabs(Gpr dst, std::uint64_t v) {
    rex(true, 0, 0, code(dst));
    byte(static_cast<std::uint8_t>(0xB8 + low3(code(dst))));
    u64(v);
}
// [REX.B] B8+r imm32
void Emitter::mov32(Gpr dst, std::uint32_t v) {
    rex(false, 0, 0, code(dst));
    byte(static_cast<std::uint8_t>(0xB8 + low3(code(dst))));
    u32(v);
}
void Emitter::mov32(Gpr dst, Gpr src) { gpr(0x89, false, code(src), dst); } // 89 /r
void Emitter::xor32(Gpr dst, Gpr src) { gpr(0x31, false, code(src), dst); } // 31 /r
void Emitter::or32(Gpr dst, Gpr src) { gpr(0x09, false, code(src), dst); }  // 09 /r
void Emitter::and32(Gpr dst, Gpr src) { gpr(0x21, false, code(src), dst); } // 21 /r
// REX 88 /r: mov r/m8, r8. A REX prefix, even an empty one, makes the
// register field name spl..r15b rather than ah..bh.
void Emitter::mov8(Mem dst, Gpr src) {
    byte(static_cast<std::uint8_t>(0x40 | (code(src) >= 8 ? 4 : 0) | (indexOf(dst) >= 8 ? 2 : 0) |
                                   (baseOf(dst) >= 8 ? 1 : 0)));
    byte(0x88);
    modrm(code(src), dst);
}

// Instructions on one general register with an immediate: opcode, the
// register field extending it (/digit), then the immediate.
void Emitter::gprImm8(std::uint8_t opcode, bool wide, int digit, Gpr rm, std::uint8_t v) {
    gpr(opcode, wide, digit, rm);
    byte(v);
}
void Emitter::gprImm32(std::uint8_t opcode, bool wide, int digit, Gpr rm, std::uint32_t v) {
    gpr(opcode, wide, digit, rm);
    u32(v);
}
void Emitter::or32(Gpr dst, std::uint8_t v) { gprImm8(0x83, false, 1, dst, v); }      // 83 /1 ib
void Emitter::shl32(Gpr dst, std::uint8_t bits) { gprImm8(0xC1, false, 4, dst, bits); } // C1 /4 ib
void Emitter::and32(Gpr dst, std::uint32_t v) { gprImm32(0x81, false, 4, dst, v); }    // 81 /4 id
void Emitter::test32(Gpr r, std::uint32_t v) { gprImm32(0xF7, false, 0, r, v); }       // F7 /0 id
void Emitter::add(Gpr dst, std::uint32_t v) { gprImm32(0x81, true, 0, dst, v); }       // REX.W 81 /0 id
void Emitter::sub(Gpr dst, std::uint32_t v) { gprImm32(0x81, true, 5, dst, v); }       // REX.W 81 /5 id
void Emitter::sub(Gpr dst, Gpr src) { gpr(0x29, true, code(src), dst); }                 // REX.W 29 /r
void Emitter::shl(Gpr dst, std::uint8_t bits) { gprImm8(0xC1, true, 4, dst, bits); }    // REX.W C1 /4 ib
void Emitter::call(Gpr target) { gpr(0xFF, false, 2, target); } // FF /2: call r/m64
void Emitter::call(const void* target) {
    movabs(Gpr::Rax, reinterpret_cast<std::uintptr_t>(target));
    call(Gpr::Rax);
}
void Emitter::ret() { byte(0xC3); }
void Emitter::endbr64() {
    for (const std::uint8_t b : {0xF3, 0x0F, 0x1E, 0xFA})
        byte(b);
}

void Emitter::fixup(std::optional<PoolSlot> slot, std::size_t label) {
    mFixups.push_back({mBytes.size(), slot, label});
    u32(0);
}

void Emitter::patch(std::size_t at, std::int64_t value) {
    assert(value >= INT32_MIN && value <= INT32_MAX); // a distance beyond its 32-bit field
    const auto v = static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
    for (int i = 0; i < 4; ++i)
        mBytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The pool: the two sign masks, the packed constants (16 or 32 bytes each,
// so all stay aligned for SSE2), then the single ones.
std::vector<std::uint8_t> Emitter::finish() {
    while (mBytes.size() % 16)
        byte(0xCC); // int3: never reached
    const std::size_t width = 8 * static_cast<std::size_t>(mPackedWidth);
    const std::size_t signMask = mBytes.size(), packedSignMask = signMask + 16, packed = packedSignMask + width,
                      single = packed + width * mPackedPool.size();
    const std::uint64_t sign = std::uint64_t(1) << 63;
    u64(sign);
    u64(0);
    for (int i = 0; i < mPackedWidth; ++i)
        u64(sign);
    const auto bitsOf = [](double c) {
        std::uint64_t bits;
        std::memcpy(&bits, &c, sizeof bits);
        return bits;
    };
    for (const double c : mPackedPool)
        for (int i = 0; i < mPackedWidth; ++i)
            u64(bitsOf(c));
    for (const double c : mPool)
        u64(bitsOf(c));
    // Distances count from the end of the instruction: the field's end, or
    // the immediate's after it.
    for (const Fixup& f : mFixups) {
        assert(f.slot || mLabels[f.label] != Unbound); // a jump to a label never bound
        std::size_t target = f.slot ? 0 : mLabels[f.label];
        if (f.slot) {
            switch (f.slot->kind) {
            case PoolSlot::Kind::Single: target = single + 8 * f.slot->index; break;
            case PoolSlot::Kind::Packed: target = packed + width * f.slot->index; break;
            case PoolSlot::Kind::SignMask: target = signMask; break;
            case PoolSlot::Kind::PackedSignMask: target = packedSignMask; break;
            }
        }
        patch(f.at, static_cast<std::int64_t>(target) - static_cast<std::int64_t>(f.at + 4 + f.after));
    }
    return std::move(mBytes);
}

} // namespace MathParser::detail::x86
