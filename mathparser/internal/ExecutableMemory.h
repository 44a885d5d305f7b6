#ifndef MATHPARSER_INTERNAL_EXECUTABLEMEMORY_H
#define MATHPARSER_INTERNAL_EXECUTABLEMEMORY_H

// Memory holding machine code: written while writable, then executable and no
// longer writable, never both at once.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace MathParser::detail {

class ExecutableMemory {
public:
    // Whether this build can make executable memory at all.
    static constexpr bool Available =
#if defined(__linux__) && defined(__x86_64__) && !defined(__ILP32__)
        true;
#else
        false;
#endif

    // The code in memory of its own, ready to run. Null when the system
    // refuses it, or when the process already holds
    // CompiledFormula::MachineCodeLimit of them; raises std::bad_alloc when
    // memory for the object itself runs out.
    static std::unique_ptr<const ExecutableMemory> make(const std::vector<std::uint8_t>& code);

    ExecutableMemory(const ExecutableMemory&) = delete;
    ExecutableMemory& operator=(const ExecutableMemory&) = delete;
    ~ExecutableMemory();

    const void* address() const noexcept { return mMemory; }

private:
    ExecutableMemory(void* memory, std::size_t size) noexcept : mMemory(memory), mSize(size) {}

    void* mMemory;
    std::size_t mSize;
};

} // namespace MathParser::detail

#endif
