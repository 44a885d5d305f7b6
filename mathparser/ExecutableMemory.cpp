#include "mathparser/internal/ExecutableMemory.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#if defined(__linux__) && defined(__x86_64__) && !defined(__ILP32__)
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>
#define MATHPARSER_EXECUTABLE_MEMORY 1
#endif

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
}

void ExecutableMemory::refuseForTesting(bool r) noexcept { refused = r; }

#ifdef MATHPARSER_EXECUTABLE_MEMORY

constexpr std::size_t Granule = 16; // code is placed at 16-byte boundaries

// One memory object mapped twice. Which 16-byte granules hold code is kept in
// a bitmap made with the chunk, so that placing and releasing code allocate
// nothing: releasing cannot fail.
struct ExecutableMemory::Chunk {
    int fd = -1;
    std::uint8_t* writable = nullptr;
    const std::uint8_t* executable = nullptr;
    std::size_t size = 0;
    std::size_t live = 0;    // pieces of code placed and not yet released
    unsigned generation = 0; // of the fork it belongs to; see Arena
    std::vector<std::uint64_t> used; // a bit per granule
    std::size_t firstFree = 0;       // no granule below it is free

    ~Chunk() {
        if (writable)
            munmap(writable, size);
        if (executable)
            munmap(const_cast<std::uint8_t*>(executable), size);
        if (fd >= 0)
            close(fd);
    }

    bool isUsed(std::size_t g) const noexcept { return used[g / 64] >> (g % 64) & 1; }
    void mark(std::size_t first, std::size_t count, bool on) noexcept {
        for (std::size_t g = first; g < first + count; ++g) {
            const std::uint64_t bit = std::uint64_t(1) << (g % 64);
            used[g / 64] = on ? used[g / 64] | bit : used[g / 64] & ~bit;
        }
    }

    // Places count granules at the first run of free ones that holds them.
    bool take(std::size_t count, std::size_t& first) noexcept {
        const std::size_t granules = size / Granule;
        std::size_t run = 0;
        for (std::size_t g = firstFree; g < granules;) {
            if (g % 64 == 0 && used[g / 64] == ~std::uint64_t(0)) {
                run = 0;
                g += 64;
                continue;
            }
            if (isUsed(g)) {
                run = 0;
            } else if (++run == count) {
                first = g + 1 - count;
                mark(first, count, true);
                if (first == firstFree)
                    firstFree = first + count;
                return true;
            }
            ++g;
        }
        return false;
    }
    void give(std::size_t first, std::size_t count) noexcept {
        mark(first, count, false);
        firstFree = std::min(firstFree, first);
    }
};

namespace {

constexpr std::size_t ChunkSize = std::size_t(1) << 20;

// The chunks of the process. A forked child shares the memory objects of its
// parent's chunks: were either to place code in them, it would write into code
// the other may be running. So a fork seals every chunk of the generation
// before it, in parent and child alike: sealed chunks take no new code and are
// unmapped once their last piece is released.
class Arena {
public:
    static Arena& instance() {
        // Never destroyed: code may be released by static destructors that run after ours.
        static Arena* const arena = new Arena();
        return *arena;
    }

    std::mutex mutex;
    std::vector<std::unique_ptr<ExecutableMemory::Chunk>> chunks;
    unsigned generation = 0;
    std::size_t granulesInUse = 0;

    ExecutableMemory::Chunk* newChunk(std::size_t bytes) {
        const long page = sysconf(_SC_PAGESIZE);
        const std::size_t pageSize = page > 0 ? static_cast<std::size_t>(page) : 4096;
        const std::size_t size = std::max(ChunkSize, (bytes + pageSize - 1) / pageSize * pageSize);
        auto chunk = std::make_unique<ExecutableMemory::Chunk>();
        chunk->size = size;
        chunk->used.assign((size / Granule + 63) / 64, 0);
        chunk->generation = generation;
        chunk->fd = memfd_create("mathparser-code", MFD_CLOEXEC);
        if (chunk->fd < 0 || ftruncate(chunk->fd, static_cast<off_t>(size)) != 0)
            return nullptr;
        void* w = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, chunk->fd, 0);
        if (w == MAP_FAILED)
            return nullptr;
        chunk->writable = static_cast<std::uint8_t*>(w);
        void* x = mmap(nullptr, size, PROT_READ | PROT_EXEC, MAP_SHARED, chunk->fd, 0);
        if (x == MAP_FAILED)
            return nullptr;
        chunk->executable = static_cast<const std::uint8_t*>(x);
        chunks.push_back(std::move(chunk));
        return chunks.back().get();
    }

    void drop(ExecutableMemory::Chunk* chunk) {
        chunks.erase(std::find_if(chunks.begin(), chunks.end(), [chunk](const auto& c) { return c.get() == chunk; }));
    }

private:
    Arena() {
        pthread_atfork([] { instance().mutex.lock(); }, [] { sealAndUnlock(); }, [] { sealAndUnlock(); });
    }
    static void sealAndUnlock() {
        Arena& a = instance();
        ++a.generation;
        a.mutex.unlock();
    }
};

} // namespace

ExecutableMemory ExecutableMemory::make(const std::vector<std::uint8_t>& code) {
    if (refused || code.empty())
        return {};
    const std::size_t granules = (code.size() + Granule - 1) / Granule;
    Arena& arena = Arena::instance();
    const std::lock_guard<std::mutex> lock(arena.mutex);
    Chunk* chunk = nullptr;
    std::size_t offset = 0;
    for (const auto& c : arena.chunks) {
        if (c->generation == arena.generation && c->take(granules, offset)) {
            chunk = c.get();
            break;
        }
    }
    if (!chunk) {
        chunk = arena.newChunk(granules * Granule);
        if (!chunk || !chunk->take(granules, offset))
            return {};
    }
    std::memcpy(chunk->writable + offset * Granule, code.data(), code.size());
    MATHPARSER_CODE_CHANGED(chunk->executable + offset * Granule, granules * Granule);
    ++chunk->live;
    arena.granulesInUse += granules;
    return ExecutableMemory(chunk, offset, granules);
}

const void* ExecutableMemory::address() const noexcept {
    return mChunk ? mChunk->executable + mOffset * Granule : nullptr;
}

void ExecutableMemory::release() noexcept {
    if (!mChunk)
        return;
    Arena& arena = Arena::instance();
    const std::lock_guard<std::mutex> lock(arena.mutex);
    --mChunk->live;
    arena.granulesInUse -= mSize;
    if (mChunk->generation != arena.generation) {
        // Sealed: its space is never placed again.
        if (mChunk->live == 0)
            arena.drop(mChunk);
        mChunk = nullptr;
        return;
    }
    mChunk->give(mOffset, mSize);
    // An empty chunk is kept while it is the only one, so that compiling and
    // releasing one formula over and over maps nothing.
    if (mChunk->live == 0 && arena.chunks.size() > 1)
        arena.drop(mChunk);
    mChunk = nullptr;
}

std::size_t ExecutableMemory::chunksForTesting() {
    Arena& arena = Arena::instance();
    const std::lock_guard<std::mutex> lock(arena.mutex);
    return arena.chunks.size();
}

std::size_t ExecutableMemory::bytesInUse() {
    Arena& arena = Arena::instance();
    const std::lock_guard<std::mutex> lock(arena.mutex);
    return arena.granulesInUse * Granule;
}

#else

struct ExecutableMemory::Chunk {};
std::size_t ExecutableMemory::bytesInUse() { return 0; }

ExecutableMemory ExecutableMemory::make(const std::vector<std::uint8_t>&) { return {}; }
const void* ExecutableMemory::address() const noexcept { return nullptr; }
void ExecutableMemory::release() noexcept {}
std::size_t ExecutableMemory::chunksForTesting() { return 0; }

#endif

} // namespace MathParser::detail
