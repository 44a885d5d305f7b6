#ifndef MATHPARSER_INTERNAL_EXECUTABLEMEMORY_H
#define MATHPARSER_INTERNAL_EXECUTABLEMEMORY_H

// Memory holding machine code, shared by many pieces of code: chunks of one
// memory object mapped twice, once writable and once executable, so that no
// address is ever both. Placing code makes no system call unless a new chunk
// is needed; releasing it returns its space.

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

    // The code placed in executable memory, ready to run, at a 16-byte
    // boundary. Null when the system refuses executable memory; raises
    // std::bad_alloc when memory for the bookkeeping runs out. Thread-safe.
    static std::unique_ptr<const ExecutableMemory> make(const std::vector<std::uint8_t>& code);

    ExecutableMemory(const ExecutableMemory&) = delete;
    ExecutableMemory& operator=(const ExecutableMemory&) = delete;
    ~ExecutableMemory();

    const void* address() const noexcept;

    // For tests: while refused, make returns null as where the system refuses
    // executable memory.
    static void refuseForTesting(bool refused) noexcept;
    // For tests: chunks mapped now, in the whole process.
    static std::size_t chunksForTesting();

    struct Chunk;

private:
    ExecutableMemory(Chunk* chunk, std::size_t offset, std::size_t size) noexcept
        : mChunk(chunk), mOffset(offset), mSize(size) {}

    Chunk* mChunk;
    std::size_t mOffset, mSize; // in granules of the chunk
};

} // namespace MathParser::detail

#endif
