// Executable memory on Windows x64: a section backed by the paging file,
// mapped twice, a read-write view and a read-execute one. Each piece of code
// ends with its function table entry (see x86_64/Win64Unwind.h), registered
// while the code is placed so that stack walks pass through generated code.

#include "translate/CodeViews.h"

#if defined(_WIN64)

#include <windows.h>

namespace MathParser::detail {

bool mapCodeViews(std::size_t bytes, CodeViews& views) noexcept {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    // Views start at the allocation granularity (64 KiB), so sizes are rounded to it.
    const std::size_t unit = info.dwAllocationGranularity ? info.dwAllocationGranularity : 65536;
    const std::size_t size = (bytes + unit - 1) / unit * unit;
    // The section allows both; each view takes one side only.
    const HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_EXECUTE_READWRITE | SEC_COMMIT,
                                              static_cast<DWORD>(static_cast<std::uint64_t>(size) >> 32),
                                              static_cast<DWORD>(size & 0xFFFFFFFFu), nullptr);
    if (!section)
        return false;
    void* const writable = MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, size);
    void* const executable = writable ? MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_EXECUTE, 0, 0, size) : nullptr;
    // The views hold the section.
    CloseHandle(section);
    if (!executable) {
        if (writable)
            UnmapViewOfFile(writable);
        return false;
    }
    views.writable = static_cast<std::uint8_t*>(writable);
    views.executable = static_cast<const std::uint8_t*>(executable);
    views.size = size;
    return true;
}

bool codeMappedOnce() noexcept { return false; }

void unmapWritableView(CodeViews& views) noexcept {
    if (views.writable)
        UnmapViewOfFile(views.writable);
    views.writable = nullptr;
}

void unmapCodeViews(CodeViews& views) noexcept {
    unmapWritableView(views);
    if (views.executable)
        UnmapViewOfFile(views.executable);
    views.executable = nullptr;
}

namespace {
// The entry is the code's last 12 bytes; its offsets count from the code's start.
PRUNTIME_FUNCTION entryOf(const std::uint8_t* code, std::size_t size) {
    return reinterpret_cast<PRUNTIME_FUNCTION>(const_cast<std::uint8_t*>(code + size - sizeof(RUNTIME_FUNCTION)));
}
} // namespace

bool publishCode(const std::uint8_t* code, std::size_t size) noexcept {
    static_assert(sizeof(RUNTIME_FUNCTION) == 12, "three 32-bit offsets");
    FlushInstructionCache(GetCurrentProcess(), code, size);
    return RtlAddFunctionTable(entryOf(code, size), 1, reinterpret_cast<DWORD64>(code)) != FALSE;
}

void withdrawCode(const std::uint8_t* code, std::size_t size) noexcept {
    RtlDeleteFunctionTable(entryOf(code, size));
}

std::uint64_t currentProcess() noexcept { return GetCurrentProcessId(); }

// Windows has no fork.
bool callAroundFork(void (*)(), void (*)(), void (*)()) noexcept { return true; }

} // namespace MathParser::detail

#endif
