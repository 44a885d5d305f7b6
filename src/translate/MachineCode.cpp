#include "translate/MachineCode.h"
#include "correct/Cpu.h"
#include "translate/CodeViews.h"
#include "translate/aarch64/A64Translators.h"
#include "translate/x86_64/X86Translators.h"

#include <atomic>

namespace MathParser::detail {

namespace {

bool translatable(const Program& program) {
    return MachineCode::Available && program.depth <= MachineCode::MaxDepth &&
           program.remembered <= MachineCode::MaxDepth &&
           program.code.size() <= MachineCode::MaxInstructions;
}

std::atomic<int> forcedLanes{0};

#if defined(__aarch64__)
constexpr bool Arm = true;
#else
constexpr bool Arm = false;
#endif

} // namespace

ExecutableMemory MachineCode::translate(const Program& program) {
    if (!translatable(program))
        return {};
    // AVX where batches may take it: forcing two lanes for the tests gives
    // single rows the SSE2 forms too.
    return ExecutableMemory::make(Arm ? a64::translateScalar(program)
                                      : x86::translateScalar(program, fusedMultiplyAdds(), batchLanes() >= 4));
}

void MachineCode::forceBatchLanesForTesting(int lanes) noexcept { forcedLanes = lanes; }

int MachineCode::batchLanes() noexcept {
    const int forced = forcedLanes.load();
    if (Arm)
        return forced == 2 ? 2 : 4; // NEON runs groups of two rows or, faster, four
    if (forced)
        return forced;
    return x86::hasAvx512() ? 8 : x86::hasAvx2() ? 4 : 2;
}

// FMA3 on x86-64; every AArch64 has fused multiply-adds.
bool MachineCode::fusedMultiplyAdds() noexcept { return Arm || x86::hasFma(); }

ExecutableMemory MachineCode::translateBatch(const Program& program, int lanes) {
    if (!translatable(program))
        return {};
    return ExecutableMemory::make(Arm ? a64::translatePacked(program, lanes)
                                      : x86::translatePacked(program, lanes, fusedMultiplyAdds()));
}

std::vector<std::uint8_t> codeReturning(std::uint16_t value) {
    if (Arm)
        return a64::returning(value);
    if (!MachineCode::Available)
        return {};
    // x86-64: mov eax, imm32; ret
    return {0xB8, static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>(value >> 8), 0x00, 0x00, 0xC3};
}

} // namespace MathParser::detail
