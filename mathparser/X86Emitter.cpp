#include "mathparser/internal/X86Emitter.h"

#include <cstring>
#include <utility>

namespace MathParser::detail::x86 {

namespace {
constexpr std::size_t Unbound = ~std::size_t(0);
constexpr std::uint8_t low3(int r) { return static_cast<std::uint8_t>(r & 7); }
constexpr std::uint8_t code(Gpr r) { return static_cast<std::uint8_t>(r); }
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

Mem Emitter::constant(double c) {
    mPool.push_back(c);
    return {Mem::Base::Pool, static_cast<std::int32_t>(mPool.size() - 1)};
}

void Emitter::u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        byte(static_cast<std::uint8_t>(v >> (8 * i)));
}
void Emitter::u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i)
        byte(static_cast<std::uint8_t>(v >> (8 * i)));
}

// REX: 0100WR0B, where R extends the ModRM reg field and B its rm field; left
// out when nothing needs it.
void Emitter::rex(bool w, int reg, int base) {
    if (w || reg >= 8 || base >= 8)
        byte(static_cast<std::uint8_t>(0x40 | (w ? 8 : 0) | (reg >= 8 ? 4 : 0) | (base >= 8 ? 1 : 0)));
}

// prefix [REX] 0F opcode ModRM [SIB] [disp32]. ModRM is mod:2 reg:3 rm:3:
// mod 11 for a register; mod 10 with rm 011 for [rbx + disp32], with rm 100
// and SIB 00 100 100 for [rsp + disp32]; mod 00 with rm 101 for [rip + disp32].
void Emitter::sse(std::uint8_t prefix, std::uint8_t opcode, Xmm reg, Operand rm) {
    byte(prefix); // the legacy prefix comes before REX
    rex(false, reg.id, rm.isRegister ? rm.reg.id : 0);
    byte(0x0F);
    byte(opcode);
    const std::uint8_t field = static_cast<std::uint8_t>(low3(reg.id) << 3);
    if (rm.isRegister) {
        byte(static_cast<std::uint8_t>(0xC0 | field | low3(rm.reg.id)));
        return;
    }
    switch (rm.mem.base) {
    case Mem::Base::Rbx:
        byte(static_cast<std::uint8_t>(0x80 | field | code(Gpr::Rbx)));
        u32(static_cast<std::uint32_t>(rm.mem.disp));
        break;
    case Mem::Base::Rsp:
        byte(static_cast<std::uint8_t>(0x80 | field | 4));
        byte(0x24);
        u32(static_cast<std::uint32_t>(rm.mem.disp));
        break;
    case Mem::Base::Pool:
        byte(static_cast<std::uint8_t>(field | 5));
        fixup(static_cast<std::size_t>(rm.mem.disp), true);
        break;
    }
}

// E9 rel32
void Emitter::jmp(Label target) {
    byte(0xE9);
    fixup(target.id, false);
}
// 0F 8x rel32
void Emitter::jcc(std::uint8_t opcode, Label target) {
    byte(0x0F);
    byte(opcode);
    fixup(target.id, false);
}

void Emitter::push(Gpr r) { byte(static_cast<std::uint8_t>(0x50 + code(r))); } // 50+r
void Emitter::pop(Gpr r) { byte(static_cast<std::uint8_t>(0x58 + code(r))); }  // 58+r
// REX.W 89 /r: mov r/m64, r64
void Emitter::mov(Gpr dst, Gpr src) {
    rex(true, 0, 0);
    byte(0x89);
    byte(static_cast<std::uint8_t>(0xC0 | code(src) << 3 | code(dst)));
}
// REX.W B8+r imm64
void Emitter::movabs(Gpr dst, std::uint64_t v) {
    rex(true, 0, 0);
    byte(static_cast<std::uint8_t>(0xB8 + code(dst)));
    u64(v);
}
// B8+r imm32
void Emitter::mov32(Gpr dst, std::uint32_t v) {
    byte(static_cast<std::uint8_t>(0xB8 + code(dst)));
    u32(v);
}
// 31 /r: xor r/m32, r32
void Emitter::xor32(Gpr dst, Gpr src) {
    byte(0x31);
    byte(static_cast<std::uint8_t>(0xC0 | code(src) << 3 | code(dst)));
}
// REX.W 81 /0 imm32, and /5 for sub
void Emitter::add(Gpr dst, std::uint32_t v) {
    rex(true, 0, 0);
    byte(0x81);
    byte(static_cast<std::uint8_t>(0xC0 | 0 << 3 | code(dst)));
    u32(v);
}
void Emitter::sub(Gpr dst, std::uint32_t v) {
    rex(true, 0, 0);
    byte(0x81);
    byte(static_cast<std::uint8_t>(0xC0 | 5 << 3 | code(dst)));
    u32(v);
}
// FF /2: call r/m64
void Emitter::call(Gpr target) {
    byte(0xFF);
    byte(static_cast<std::uint8_t>(0xC0 | 2 << 3 | code(target)));
}
void Emitter::ret() { byte(0xC3); }
void Emitter::endbr64() {
    for (const std::uint8_t b : {0xF3, 0x0F, 0x1E, 0xFA})
        byte(b);
}

void Emitter::fixup(std::size_t to, bool pool) {
    mFixups.push_back({mBytes.size(), to, pool});
    u32(0);
}

void Emitter::patch(std::size_t at, std::int64_t value) {
    const auto v = static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
    for (int i = 0; i < 4; ++i)
        mBytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::vector<std::uint8_t> Emitter::finish() {
    while (mBytes.size() % 16)
        byte(0xCC); // int3: never reached
    const std::size_t pool = mBytes.size();
    u64(std::uint64_t(1) << 63); // the sign mask, 16 bytes
    u64(0);
    for (const double c : mPool) {
        std::uint64_t bits;
        std::memcpy(&bits, &c, sizeof bits);
        u64(bits);
    }
    // Every 32-bit field patched here is the last of its instruction, so
    // distances count from the field's end.
    for (const Fixup& f : mFixups) {
        std::size_t target;
        if (f.pool)
            target = f.to == static_cast<std::size_t>(SignMaskSlot) ? pool : pool + 16 + 8 * f.to;
        else
            target = mLabels[f.to];
        patch(f.at, static_cast<std::int64_t>(target) - static_cast<std::int64_t>(f.at + 4));
    }
    return std::move(mBytes);
}

} // namespace MathParser::detail::x86
