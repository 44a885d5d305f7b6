#include "mathparser/internal/ExecutableMemory.h"
#include <mathparser/CompiledFormula.h>

#include <atomic>
#include <cstring>
#include <new>

#if defined(__linux__) && defined(__x86_64__) && !defined(__ILP32__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace MathParser::detail {

#if defined(__linux__) && defined(__x86_64__) && !defined(__ILP32__)

namespace {
// Each piece of code is a mapping of its own. Their number is bounded, far
// below the kernel's limit on mappings per process (65,530 by default), which
// the host's own allocations need as well.
std::atomic<std::size_t> liveMappings{0};
} // namespace

std::unique_ptr<const ExecutableMemory> ExecutableMemory::make(const std::vector<std::uint8_t>& code) {
    if (liveMappings.fetch_add(1) >= CompiledFormula::MachineCodeLimit) {
        liveMappings.fetch_sub(1);
        return nullptr;
    }
    struct Slot {
        bool kept = false;
        ~Slot() {
            if (!kept)
                liveMappings.fetch_sub(1);
        }
    } slot;
    const long page = sysconf(_SC_PAGESIZE);
    const std::size_t pageSize = page > 0 ? static_cast<std::size_t>(page) : 4096;
    const std::size_t size = (code.size() + pageSize - 1) / pageSize * pageSize;
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return nullptr;
    std::memcpy(memory, code.data(), code.size());
    if (mprotect(memory, size, PROT_READ | PROT_EXEC) != 0) {
        munmap(memory, size);
        return nullptr;
    }
    // Once the object exists, its destructor releases the mapping and the slot.
    std::unique_ptr<const ExecutableMemory> made(new (std::nothrow) ExecutableMemory(memory, size));
    if (!made) {
        munmap(memory, size);
        throw std::bad_alloc();
    }
    slot.kept = true;
    return made;
}

ExecutableMemory::~ExecutableMemory() {
    munmap(mMemory, mSize);
    liveMappings.fetch_sub(1);
}

#else

std::unique_ptr<const ExecutableMemory> ExecutableMemory::make(const std::vector<std::uint8_t>&) { return nullptr; }

ExecutableMemory::~ExecutableMemory() = default;

#endif

} // namespace MathParser::detail
