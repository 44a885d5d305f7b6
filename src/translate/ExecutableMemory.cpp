#include "translate/ExecutableMemory.h"

#include "translate/CodeViews.h"
#include "translate/GranuleSpace.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

// Space is placed again once released, and written through the other view,
// which valgrind cannot see: it is told to forget what it made of the old code.
// Natively the request is a few instructions that do nothing.
#if defined(__has_include)
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define MATHPARSER_CODE_CHANGED(address, size) VALGRIND_DISCARD_TRANSLATIONS(address, size)
#endif
#endif
#ifndef MATHPARSER_CODE_CHANGED
#define MATHPARSER_CODE_CHANGED(address, size) ((void)(address), (void)(size))
#endif

namespace MathParser::detail {

namespace {
std::atomic<bool> refused{false};
thread_local const void* lastPlaced = nullptr;
} // namespace

const void* ExecutableMemory::lastPlacedForTesting() noexcept { return lastPlaced; }

void ExecutableMemory::refuseForTesting(bool r) noexcept { refused = r; }

#ifdef MATHPARSER_EXECUTABLE_MEMORY

constexpr std::size_t Granule = GranuleSpace::Granule; // code is placed at 16-byte boundaries

// A memory object seen twice, its free granules in the arena's space while it
// is open. A sealed chunk holds code another process may run or rewrite: its
// writable view is gone, and it is unmapped when its last piece is released.
struct ExecutableMemory::Chunk : GranuleSpace::Region {
    explicit Chunk(const CodeViews& v) : Region(v.writable, v.size / Granule), views(v) {}
    ~Chunk() { unmapCodeViews(views); }
    Chunk(const Chunk&) = delete;
    Chunk& operator=(const Chunk&) = delete;

    CodeViews views;
    std::size_t live = 0;  // pieces of code placed and not yet released
    bool sealed = false;
    std::size_t index = 0; // in the arena's list
};

namespace {

constexpr std::size_t ChunkSize = std::size_t(1) << 20;

// The chunks of the process. A forked child shares the memory objects of its
// parent's chunks: were either to place code in them, it would write into code
// the other may be running, or rewrite its own code the other still runs once
// released. So after a fork the child seals every chunk it inherited, and the
// parent every chunk that holds code; each then places code in chunks of its
// own. The child tells that it is a new process by its id, whatever kind of
// fork made it (those that skip the fork handlers too); the parent knows of a
// fork through the handlers only.
class Arena {
public:
    static Arena& instance() {
        // Never destroyed: code may be released by static destructors that run after ours.
        static Arena* const arena = new Arena();
        return *arena;
    }

    std::mutex mutex;
    std::vector<std::unique_ptr<ExecutableMemory::Chunk>> chunks; // open and sealed
    GranuleSpace space;                                          // the open chunks' free granules
    std::size_t granulesInUse = 0;
    std::size_t emptyChunks = 0; // open chunks holding no code
    std::size_t chunksMade = 0;

    // Seals what a fork since the last call shares with another process.
    void noticeFork() noexcept {
        const std::uint64_t process = currentProcess();
        if (process == owner && forks == forksSeen)
            return;
        const bool child = process != owner;
        owner = process;
        forksSeen = forks;
        // The child seals all it inherited, without reading the free runs'
        // links: they are in memory its parent may be placing code in.
        if (child)
            space.clear();
        for (std::size_t i = chunks.size(); i-- > 0;) {
            ExecutableMemory::Chunk& chunk = *chunks[i];
            // An empty chunk holds nothing the child runs: the parent keeps it.
            if (chunk.sealed || (!child && chunk.live == 0))
                continue;
            if (!child)
                space.withdraw(chunk);
            chunk.sealed = true;
            unmapWritableView(chunk.views);
            std::vector<std::uint64_t>().swap(chunk.used);
            if (chunk.live == 0)
                drop(chunk);
        }
        if (child)
            emptyChunks = 0;
    }

    // A new chunk of at least bytes, empty; null when the system refuses.
    ExecutableMemory::Chunk* newChunk(std::size_t bytes) {
        CodeViews views;
        if (!mapCodeViews(std::max(ChunkSize, bytes), views))
            return nullptr;
        std::unique_ptr<ExecutableMemory::Chunk> chunk;
        try {
            chunk = std::make_unique<ExecutableMemory::Chunk>(views);
        } catch (...) {
            unmapCodeViews(views);
            throw;
        }
        chunk->index = chunks.size();
        chunks.push_back(std::move(chunk));
        try {
            space.add(*chunks.back());
        } catch (...) {
            chunks.pop_back();
            throw;
        }
        ++emptyChunks;
        ++chunksMade;
        return chunks.back().get();
    }

    void drop(ExecutableMemory::Chunk& chunk) noexcept {
        const std::size_t index = chunk.index;
        std::swap(chunks[index], chunks.back());
        chunks[index]->index = index;
        chunks.pop_back();
    }

private:
    Arena() { callAroundFork([] { instance().mutex.lock(); }, afterFork, afterFork); }
    static void afterFork() {
        Arena& a = instance();
        ++a.forks;
        a.mutex.unlock();
    }

    std::uint64_t owner = currentProcess(); // the process whose chunks are open
    unsigned forks = 0, forksSeen = 0;      // forks the handlers saw
};

} // namespace

ExecutableMemory ExecutableMemory::make(const std::vector<std::uint8_t>& code) {
    if (refused || code.empty())
        return {};
    const std::size_t granules = (code.size() + Granule - 1) / Granule;
    Arena& arena = Arena::instance();
    const std::lock_guard<std::mutex> lock(arena.mutex);
    arena.noticeFork();
    std::size_t offset = 0;
    GranuleSpace::Region* region = arena.space.take(granules, offset);
    if (!region) {
        if (!arena.newChunk(granules * Granule))
            return {};
        region = arena.space.take(granules, offset);
        if (!region)
            return {}; // cannot be: the new chunk's one run holds the code
    }
    Chunk* const chunk = static_cast<Chunk*>(region);
    std::memcpy(chunk->base + offset * Granule, code.data(), code.size());
    MATHPARSER_CODE_CHANGED(chunk->views.executable + offset * Granule, granules * Granule);
    if (!publishCode(chunk->views.executable + offset * Granule, granules * Granule)) {
        arena.space.give(*chunk, offset, granules);
        return {};
    }
    if (chunk->live++ == 0)
        --arena.emptyChunks;
    arena.granulesInUse += granules;
    lastPlaced = chunk->views.executable + offset * Granule;
    return ExecutableMemory(chunk, offset, granules);
}

const void* ExecutableMemory::address() const noexcept {
    return mChunk ? mChunk->views.executable + mOffset * Granule : nullptr;
}

void ExecutableMemory::release() noexcept {
    if (!mChunk)
        return;
    Arena& arena = Arena::instance();
    const std::lock_guard<std::mutex> lock(arena.mutex);
    arena.noticeFork();
    Chunk& chunk = *std::exchange(mChunk, nullptr);
    withdrawCode(chunk.views.executable + mOffset * Granule, mSize * Granule);
    --chunk.live;
    arena.granulesInUse -= mSize;
    if (chunk.sealed) {
        // Its space is never placed again.
        if (chunk.live == 0)
            arena.drop(chunk);
        return;
    }
    arena.space.give(chunk, mOffset, mSize);
    // One empty chunk is kept, so that compiling and releasing one formula
    // over and over maps nothing.
    if (chunk.live == 0 && arena.emptyChunks++ > 0) {
        --arena.emptyChunks;
        arena.space.withdraw(chunk);
        arena.drop(chunk);
    }
}

bool ExecutableMemory::mappedOnceForTesting() noexcept { return codeMappedOnce(); }

std::size_t ExecutableMemory::chunksForTesting() {
    Arena& arena = Arena::instance();
    const std::lock_guard<std::mutex> lock(arena.mutex);
    arena.noticeFork();
    return arena.chunks.size();
}

std::size_t ExecutableMemory::chunksMadeForTesting() {
    Arena& arena = Arena::instance();
    const std::lock_guard<std::mutex> lock(arena.mutex);
    return arena.chunksMade;
}

std::size_t ExecutableMemory::bytesInUse() {
    Arena& arena = Arena::instance();
    const std::lock_guard<std::mutex> lock(arena.mutex);
    return arena.granulesInUse * Granule;
}

#else

struct ExecutableMemory::Chunk {};
std::size_t ExecutableMemory::bytesInUse() { return 0; }
bool ExecutableMemory::mappedOnceForTesting() noexcept { return false; }

ExecutableMemory ExecutableMemory::make(const std::vector<std::uint8_t>&) { return {}; }
const void* ExecutableMemory::address() const noexcept { return nullptr; }
void ExecutableMemory::release() noexcept {}
std::size_t ExecutableMemory::chunksForTesting() { return 0; }
std::size_t ExecutableMemory::chunksMadeForTesting() { return 0; }

#endif

} // namespace MathParser::detail
