// Executable memory on Linux: a memfd mapped shared twice; or, where code
// rewritten through the writable view is not what runs at the executable one
// (qemu-user), one private mapping, writable and executable.

#include "translate/CodeViews.h"

#if defined(__linux__)

#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>
#if defined(__aarch64__)
#include <linux/membarrier.h>
#include <sys/syscall.h>
#endif
// valgrind, like the placing of code, is told of the probe's rewritten code.
#if defined(__has_include)
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define MATHPARSER_PROBE_CHANGED(address, size) VALGRIND_DISCARD_TRANSLATIONS(address, size)
#endif
#endif
#ifndef MATHPARSER_PROBE_CHANGED
#define MATHPARSER_PROBE_CHANGED(address, size) ((void)(address), (void)(size))
#endif

namespace MathParser::detail {

namespace {

std::size_t pageRounded(std::size_t bytes) {
    const long page = sysconf(_SC_PAGESIZE);
    const std::size_t unit = page > 0 ? static_cast<std::size_t>(page) : 4096;
    return (bytes + unit - 1) / unit * unit;
}

bool mapTwice(std::size_t size, CodeViews& views) noexcept {
    const int fd = memfd_create("mathparser-code", MFD_CLOEXEC);
    if (fd < 0)
        return false;
    void* writable = MAP_FAILED;
    void* executable = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(size)) == 0) {
        writable = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (writable != MAP_FAILED)
            executable = mmap(nullptr, size, PROT_READ | PROT_EXEC, MAP_SHARED, fd, 0);
    }
    // The mappings hold the memory object; a descriptor kept per chunk would
    // run a long-lived process out of descriptors.
    close(fd);
    if (executable == MAP_FAILED) {
        if (writable != MAP_FAILED)
            munmap(writable, size);
        return false;
    }
    views.writable = static_cast<std::uint8_t*>(writable);
    views.executable = static_cast<const std::uint8_t*>(executable);
    views.size = size;
    return true;
}

// Whether code rewritten through the writable view runs as rewritten at the
// executable one, once the instruction cache is synchronised: a function
// returning 1 is run, rewritten to return 2 and run again. Real processors
// run the new code. qemu-user notices changed code only by the writes to the
// guest pages it translated, so it runs the old translation again: on every
// instruction set with a translator (qemu-x86_64 runs an amd64 container on
// an arm64 host so).
bool rewritesSeen() noexcept {
#if defined(__aarch64__) || defined(__x86_64__)
    CodeViews probe;
    if (!mapTwice(pageRounded(1), probe))
        return true; // no executable memory at all: nothing to choose
    int results[2] = {0, 0};
    try {
        for (int round = 0; round < 2; ++round) {
            const std::vector<std::uint8_t> code = codeReturning(static_cast<std::uint16_t>(round + 1));
            if (code.empty())
                break; // no translator: nothing runs here
            std::memcpy(probe.writable, code.data(), code.size());
            publishCode(probe.executable, code.size());
            MATHPARSER_PROBE_CHANGED(probe.executable, code.size());
            results[round] = reinterpret_cast<int (*)()>(reinterpret_cast<std::uintptr_t>(probe.executable))();
        }
    } catch (...) {
        results[1] = 2; // out of memory: the usual mapping, which then fails as well
    }
    munmap(probe.writable, probe.size);
    munmap(const_cast<std::uint8_t*>(probe.executable), probe.size);
    return results[1] == 2 || results[0] == 0;
#else
    return true;
#endif
}

} // namespace

bool mapCodeViews(std::size_t bytes, CodeViews& views) noexcept {
    const std::size_t size = pageRounded(bytes);
    if (!codeMappedOnce())
        return mapTwice(size, views);
    void* const both = mmap(nullptr, size, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (both == MAP_FAILED)
        return false;
    views.writable = static_cast<std::uint8_t*>(both);
    views.executable = static_cast<const std::uint8_t*>(both);
    views.size = size;
    return true;
}

bool codeMappedOnce() noexcept {
    static const bool once = !rewritesSeen();
    return once;
}

// A single mapping stays, executable alone.
void unmapWritableView(CodeViews& views) noexcept {
    if (views.writable == views.executable && views.writable)
        mprotect(views.writable, views.size, PROT_READ | PROT_EXEC);
    else if (views.writable)
        munmap(views.writable, views.size);
    views.writable = nullptr;
}

void unmapCodeViews(CodeViews& views) noexcept {
    unmapWritableView(views);
    if (views.executable)
        munmap(const_cast<std::uint8_t*>(views.executable), views.size);
    views.executable = nullptr;
}

// The instruction cache, where it is not kept coherent with the data cache
// (AArch64: cleaned to the point of unification and invalidated, by the
// executable view's addresses, on every core of the inner shareable domain;
// nothing on x86-64). A thread that ran code once placed at these addresses
// may still hold its instructions fetched: on AArch64 every thread of the
// process passes a context synchronisation (membarrier's SYNC_CORE; where the
// kernel lacks it, the next system call or interrupt of each thread does the
// same). The unwinders never see generated code, which no exception crosses.
bool publishCode(const std::uint8_t* code, std::size_t size) noexcept {
    char* const start = reinterpret_cast<char*>(const_cast<std::uint8_t*>(code));
    __builtin___clear_cache(start, start + size);
#if defined(__aarch64__)
    static const bool registered =
        syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED_SYNC_CORE, 0) == 0;
    if (registered)
        syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED_SYNC_CORE, 0);
#endif
    return true;
}
void withdrawCode(const std::uint8_t*, std::size_t) noexcept {}

std::uint64_t currentProcess() noexcept { return static_cast<std::uint64_t>(getpid()); }

bool callAroundFork(void (*prepare)(), void (*parent)(), void (*child)()) noexcept {
    return pthread_atfork(prepare, parent, child) == 0;
}

} // namespace MathParser::detail

#endif
