#include "translate/GranuleSpace.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace MathParser::detail {

// A free run of granules [head, head + size):
//   granule head holds the next and the previous run of its list (addresses);
//   when size > 1, granule head + 1 holds the size in its first 8 bytes and
//   granule head + size - 1 the size in its last 8 bytes (one granule when
//   size is 2).
// Free neighbours are always joined, so a free run is bordered by placed
// granules or the region's ends: a run is one granule long exactly when the
// granule after its head (or before its tail) is placed or beyond the region.

namespace {

std::uint8_t* loadAddress(const std::uint8_t* at) noexcept {
    std::uint8_t* value;
    std::memcpy(&value, at, sizeof value);
    return value;
}
void storeAddress(std::uint8_t* at, std::uint8_t* value) noexcept { std::memcpy(at, &value, sizeof value); }
std::uint64_t loadSize(const std::uint8_t* at) noexcept {
    std::uint64_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}
void storeSize(std::uint8_t* at, std::uint64_t value) noexcept { std::memcpy(at, &value, sizeof value); }

bool isUsed(const GranuleSpace::Region& r, std::size_t g) noexcept { return r.used[g / 64] >> (g % 64) & 1; }

void mark(GranuleSpace::Region& r, std::size_t first, std::size_t count, bool on) noexcept {
    // Whole words where the run covers them: the cost is that of copying the code.
    for (std::size_t g = first, end = first + count; g < end;) {
        const std::size_t bits = std::min<std::size_t>(64 - g % 64, end - g);
        const std::uint64_t mask = (bits == 64 ? ~std::uint64_t(0) : ((std::uint64_t(1) << bits) - 1)) << (g % 64);
        r.used[g / 64] = on ? r.used[g / 64] | mask : r.used[g / 64] & ~mask;
        g += bits;
    }
}

// The first free granule at or after g; r.granules when there is none.
std::size_t nextFree(const GranuleSpace::Region& r, std::size_t g) noexcept {
    while (g < r.granules) {
        const std::uint64_t free = ~r.used[g / 64] >> (g % 64);
        if (free)
            return std::min(r.granules, g + static_cast<std::size_t>(__builtin_ctzll(free)));
        g = (g / 64 + 1) * 64;
    }
    return r.granules;
}

int log2Floor(std::size_t n) noexcept { return 63 - __builtin_clzll(static_cast<unsigned long long>(n)); }

} // namespace

GranuleSpace::Region::Region(std::uint8_t* b, std::size_t g) : base(b), granules(g), used((g + 63) / 64, 0) {}

GranuleSpace::GranuleSpace() noexcept { clear(); }

std::size_t GranuleSpace::listOf(std::size_t size) noexcept {
    if (size < ExactSizes)
        return size;
    const int power = log2Floor(size);
    return ExactSizes + std::size_t(power - 7) * 16 + (size >> (power - 4) & 15);
}

std::size_t GranuleSpace::sizeAt(const Region& r, std::size_t head) const noexcept {
    if (head + 1 == r.granules || isUsed(r, head + 1))
        return 1;
    return static_cast<std::size_t>(loadSize(r.base + (head + 1) * Granule));
}

void GranuleSpace::insert(Region& r, std::size_t head, std::size_t size) noexcept {
    std::uint8_t* const at = r.base + head * Granule;
    if (size > 1) {
        storeSize(at + Granule, size);
        storeSize(at + size * Granule - 8, size);
    }
    const std::size_t list = listOf(size);
    std::uint8_t* const next = mHeads[list];
    storeAddress(at, next);
    storeAddress(at + 8, nullptr);
    if (next)
        storeAddress(next + 8, at);
    mHeads[list] = at;
    mNonEmpty[list / 64] |= std::uint64_t(1) << (list % 64);
}

void GranuleSpace::unlink(Region& r, std::size_t head, std::size_t size) noexcept {
    std::uint8_t* const at = r.base + head * Granule;
    std::uint8_t* const next = loadAddress(at);
    std::uint8_t* const previous = loadAddress(at + 8);
    const std::size_t list = listOf(size);
    if (previous)
        storeAddress(previous, next);
    else if (!(mHeads[list] = next))
        mNonEmpty[list / 64] &= ~(std::uint64_t(1) << (list % 64));
    if (next)
        storeAddress(next + 8, previous);
}

GranuleSpace::Region& GranuleSpace::regionOf(const std::uint8_t* address) const noexcept {
    return *std::prev(mRegions.upper_bound(reinterpret_cast<std::uintptr_t>(address)))->second;
}

void GranuleSpace::add(Region& r) {
    mRegions.emplace(reinterpret_cast<std::uintptr_t>(r.base), &r);
    insert(r, 0, r.granules);
    mFree += r.granules;
}

void GranuleSpace::withdraw(Region& r) noexcept {
    for (std::size_t g = nextFree(r, 0); g < r.granules; g = nextFree(r, g)) {
        const std::size_t size = sizeAt(r, g);
        unlink(r, g, size);
        mFree -= size;
        g += size;
    }
    mRegions.erase(reinterpret_cast<std::uintptr_t>(r.base));
}

void GranuleSpace::clear() noexcept {
    for (std::uint8_t*& head : mHeads)
        head = nullptr;
    for (std::uint64_t& word : mNonEmpty)
        word = 0;
    mRegions.clear();
    mFree = 0;
}

GranuleSpace::Region* GranuleSpace::take(std::size_t count, std::size_t& first) noexcept {
    std::uint8_t* at = nullptr;
    if (count < ExactSizes) {
        at = search(listOf(count));
    } else {
        // Above the exact sizes a list holds runs within a sixteenth of a
        // power of two. The first run of count's own list may fit; any run of
        // the list that starts at count rounded up does.
        const std::size_t own = listOf(count);
        if (mHeads[own] && runSize(mHeads[own]) >= count) {
            at = mHeads[own];
        } else {
            const std::size_t step = std::size_t(1) << (log2Floor(count) - 4);
            at = search(listOf((count + step - 1) & ~(step - 1)));
        }
    }
    if (!at)
        return nullptr;
    Region& r = regionOf(at);
    const std::size_t head = static_cast<std::size_t>(at - r.base) / Granule;
    const std::size_t size = sizeAt(r, head);
    unlink(r, head, size);
    mark(r, head, count, true);
    if (size > count)
        insert(r, head + count, size - count);
    mFree -= count;
    first = head;
    return &r;
}

std::uint8_t* GranuleSpace::search(std::size_t list) const noexcept {
    for (std::size_t word = list / 64; word < Words; ++word) {
        const std::uint64_t lists = mNonEmpty[word] & (word == list / 64 ? ~std::uint64_t(0) << (list % 64) : ~std::uint64_t(0));
        if (lists)
            return mHeads[word * 64 + static_cast<std::size_t>(__builtin_ctzll(lists))];
    }
    return nullptr;
}

std::size_t GranuleSpace::runSize(const std::uint8_t* at) const noexcept {
    const Region& r = regionOf(at);
    return sizeAt(r, static_cast<std::size_t>(at - r.base) / Granule);
}

void GranuleSpace::give(Region& r, std::size_t first, std::size_t count) noexcept {
    mark(r, first, count, false);
    mFree += count;
    std::size_t head = first, size = count;
    if (first > 0 && !isUsed(r, first - 1)) {
        const std::size_t tail = first - 1;
        const std::size_t left = tail == 0 || isUsed(r, tail - 1) ? 1 : static_cast<std::size_t>(loadSize(r.base + tail * Granule + 8));
        head -= left;
        size += left;
        unlink(r, head, left);
    }
    const std::size_t after = first + count;
    if (after < r.granules && !isUsed(r, after)) {
        const std::size_t right = sizeAt(r, after);
        unlink(r, after, right);
        size += right;
    }
    insert(r, head, size);
}

} // namespace MathParser::detail
