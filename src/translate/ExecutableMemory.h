#ifndef MATHPARSER_TRANSLATE_EXECUTABLEMEMORY_H
#define MATHPARSER_TRANSLATE_EXECUTABLEMEMORY_H

// Memory holding machine code, shared by many pieces of code: chunks of one
// memory object mapped twice, once writable and once executable, so that no
// address is ever both (but under an emulator that would not see code
// rewritten through the other view: mapped once, both). Placing code makes no system call but one that asks
// which process this is, unless a new chunk is needed; releasing it returns
// its space. Both cost the same whatever the number of pieces placed.

#include <mathparser/Export.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// Whether this build has executable memory: Linux and Windows on x86-64,
// Linux on AArch64.
#if ((defined(__linux__) || defined(_WIN64)) && defined(__x86_64__) && !defined(__ILP32__)) || \
    (defined(__linux__) && defined(__aarch64__) && !defined(__ILP32__))
#define MATHPARSER_EXECUTABLE_MEMORY 1
#endif

namespace MathParser::detail {

class ExecutableMemory {
public:
    // Whether this build can make executable memory at all.
    static constexpr bool Available =
#ifdef MATHPARSER_EXECUTABLE_MEMORY
        true;
#else
        false;
#endif

    // The code placed in executable memory, ready to run, at a 16-byte
    // boundary. Empty when the system refuses executable memory; raises
    // std::bad_alloc when memory runs out. Thread-safe.
    static ExecutableMemory make(const std::vector<std::uint8_t>& code);

    // Holds no code.
    ExecutableMemory() noexcept = default;
    ExecutableMemory(ExecutableMemory&& other) noexcept
        : mChunk(std::exchange(other.mChunk, nullptr)), mOffset(other.mOffset), mSize(other.mSize) {}
    ExecutableMemory& operator=(ExecutableMemory&& other) noexcept {
        if (this != &other) {
            release();
            mChunk = std::exchange(other.mChunk, nullptr);
            mOffset = other.mOffset;
            mSize = other.mSize;
        }
        return *this;
    }
    ~ExecutableMemory() { release(); }

    explicit operator bool() const noexcept { return mChunk != nullptr; }
    // Where the code starts; null when empty.
    const void* address() const noexcept;

    // For tests, and exported for the tests of a shared build: while refused,
    // make gives nothing, as where the system refuses executable memory.
    MATHPARSER_API static void refuseForTesting(bool refused) noexcept;
    // For tests: whether chunks are mapped once, writable and executable,
    // rather than twice (under qemu-user, which would run stale code).
    MATHPARSER_API static bool mappedOnceForTesting() noexcept;
    // For tests: where the code this thread placed last starts; null before any.
    MATHPARSER_API static const void* lastPlacedForTesting() noexcept;
    // For tests: chunks mapped now, in the whole process.
    MATHPARSER_API static std::size_t chunksForTesting();
    // For tests: chunks made so far, a forked child counting on from its parent.
    MATHPARSER_API static std::size_t chunksMadeForTesting();
    // Bytes that code takes now, in the whole process (the benchmark reports it).
    MATHPARSER_API static std::size_t bytesInUse();

    struct Chunk;

private:
    ExecutableMemory(Chunk* chunk, std::size_t offset, std::size_t size) noexcept
        : mChunk(chunk), mOffset(offset), mSize(size) {}
    void release() noexcept;

    Chunk* mChunk = nullptr;
    std::size_t mOffset = 0, mSize = 0; // in granules of the chunk
};

} // namespace MathParser::detail

#endif
