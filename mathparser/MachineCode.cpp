#include "mathparser/internal/MachineCode.h"
#include "mathparser/aarch64/A64Translators.h"
#include "mathparser/x86_64/X86Translators.h"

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
    return ExecutableMemory::make(Arm ? a64::translateScalar(program) : x86::translateScalar(program));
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

// Whether the batch form may square inline: it needs fused multiply-adds
// (FMA3 on x86-64; every AArch64 has them), and a pow whose error before
// rounding is as small as glibc's.
bool MachineCode::squaresInline() noexcept {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 28)
    return Arm || x86::hasFma();
#else
    return false;
#endif
}

ExecutableMemory MachineCode::translateBatch(const Program& program, int lanes) {
    if (!translatable(program))
        return {};
    return ExecutableMemory::make(Arm ? a64::translatePacked(program, lanes, squaresInline())
                                      : x86::translatePacked(program, lanes, squaresInline()));
}

} // namespace MathParser::detail
