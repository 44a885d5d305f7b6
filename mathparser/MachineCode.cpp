#include "mathparser/internal/MachineCode.h"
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

} // namespace

ExecutableMemory MachineCode::translate(const Program& program) {
    if (!translatable(program))
        return {};
    return ExecutableMemory::make(x86::translateScalar(program));
}

void MachineCode::forceBatchLanesForTesting(int lanes) noexcept { forcedLanes = lanes; }

int MachineCode::batchLanes() noexcept {
    if (const int forced = forcedLanes.load())
        return forced;
    return x86::hasAvx2() ? 4 : 2;
}

// Whether the batch form may square inline: it needs FMA3, and a pow whose
// error before rounding is as small as glibc's.
bool MachineCode::squaresInline() noexcept {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 28)
    return x86::hasFma();
#else
    return false;
#endif
}

ExecutableMemory MachineCode::translateBatch(const Program& program, int lanes) {
    if (!translatable(program))
        return {};
    return ExecutableMemory::make(x86::translatePacked(program, lanes, squaresInline()));
}

} // namespace MathParser::detail
