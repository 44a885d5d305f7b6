// Executable memory on Linux: a memfd mapped shared twice.

#include "mathparser/internal/CodeViews.h"

#if defined(__linux__)

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

namespace MathParser::detail {

bool mapCodeViews(std::size_t bytes, CodeViews& views) noexcept {
    const long page = sysconf(_SC_PAGESIZE);
    const std::size_t unit = page > 0 ? static_cast<std::size_t>(page) : 4096;
    const std::size_t size = (bytes + unit - 1) / unit * unit;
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

void unmapWritableView(CodeViews& views) noexcept {
    if (views.writable)
        munmap(views.writable, views.size);
    views.writable = nullptr;
}

void unmapCodeViews(CodeViews& views) noexcept {
    unmapWritableView(views);
    if (views.executable)
        munmap(const_cast<std::uint8_t*>(views.executable), views.size);
    views.executable = nullptr;
}

// Nothing to tell: the system's unwinders never see generated code, which
// no exception crosses.
bool publishCode(const std::uint8_t*, std::size_t) noexcept { return true; }
void withdrawCode(const std::uint8_t*, std::size_t) noexcept {}

std::uint64_t currentProcess() noexcept { return static_cast<std::uint64_t>(getpid()); }

bool callAroundFork(void (*prepare)(), void (*parent)(), void (*child)()) noexcept {
    return pthread_atfork(prepare, parent, child) == 0;
}

} // namespace MathParser::detail

#endif
