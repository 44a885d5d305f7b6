#include "translate/x86_64/Win64Unwind.h"

namespace MathParser::detail::x86 {

namespace {

// UNWIND_CODE operations.
enum : std::uint8_t { PushNonvol = 0, AllocLarge = 1, AllocSmall = 2, SaveXmm128 = 8 };

void put16(std::vector<std::uint8_t>& v, std::uint32_t x) {
    v.push_back(static_cast<std::uint8_t>(x));
    v.push_back(static_cast<std::uint8_t>(x >> 8));
}
void put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}

} // namespace

// UNWIND_INFO: version 1 and no flags, the prologue's size, the count of
// 16-bit slots, no frame register; then the slots, the last step first. A
// slot is the offset past its instruction and op | info << 4; AllocLarge with
// info 0 takes the size / 8 in the next slot, SaveXmm128 the offset / 16. The
// slots are padded to an even count.
void Win64Unwind::append(std::vector<std::uint8_t>& code) const {
    std::vector<std::uint8_t> slots;
    for (std::size_t i = mSteps.size(); i-- > 0;) {
        const Step& s = mSteps[i];
        const auto at = static_cast<std::uint8_t>(s.end);
        switch (s.kind) {
        case Step::Push:
            slots.push_back(at);
            slots.push_back(static_cast<std::uint8_t>(PushNonvol | s.reg << 4));
            break;
        case Step::Alloc:
            slots.push_back(at);
            if (s.value <= 128) {
                slots.push_back(static_cast<std::uint8_t>(AllocSmall | (s.value / 8 - 1) << 4));
            } else {
                slots.push_back(AllocLarge);
                put16(slots, s.value / 8);
            }
            break;
        case Step::SaveXmm:
            slots.push_back(at);
            slots.push_back(static_cast<std::uint8_t>(SaveXmm128 | s.reg << 4));
            put16(slots, s.value / 16);
            break;
        }
    }
    const std::size_t count = slots.size() / 2;
    if (count % 2)
        put16(slots, 0);
    const std::size_t info = 4 + slots.size(), total = info + 12;
    // Padding so that the info is 4-byte aligned and the whole ends at a 16-byte boundary.
    while ((code.size() + total) % 16)
        code.push_back(0xCC);
    const auto infoAt = static_cast<std::uint32_t>(code.size());
    const std::size_t prologue = mSteps.empty() ? 0 : mSteps.back().end;
    code.push_back(1);
    code.push_back(static_cast<std::uint8_t>(prologue));
    code.push_back(static_cast<std::uint8_t>(count));
    code.push_back(0);
    code.insert(code.end(), slots.begin(), slots.end());
    put32(code, 0);
    put32(code, infoAt);
    put32(code, infoAt);
}

} // namespace MathParser::detail::x86
