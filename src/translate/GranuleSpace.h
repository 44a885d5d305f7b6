#ifndef MATHPARSER_TRANSLATE_GRANULESPACE_H
#define MATHPARSER_TRANSLATE_GRANULESPACE_H

// The free space of regions of memory counted in 16-byte granules. It places
// runs of exactly the granules asked for and takes them back, joining free
// neighbours, in constant time whatever the number of runs placed, plus a
// logarithm in the number of regions: free runs are kept in lists by size
// (exact sizes for small runs, sixteen lists per power of two above), and each
// free run keeps its links and its size in its own first and last granules,
// so what is kept outside the memory is a bit per granule. Placing and
// releasing allocate nothing.

#include <mathparser/Export.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace MathParser::detail {

class MATHPARSER_API GranuleSpace {
public:
    static constexpr std::size_t Granule = 16;

    // Memory the space may write where it is free: granules of 16 bytes from
    // base, a 16-byte boundary. Raises std::bad_alloc.
    struct Region {
        Region(std::uint8_t* base, std::size_t granules);
        std::uint8_t* base;
        std::size_t granules;
        std::vector<std::uint64_t> used; // a bit per granule placed
    };

    GranuleSpace() noexcept;
    GranuleSpace(const GranuleSpace&) = delete;
    GranuleSpace& operator=(const GranuleSpace&) = delete;

    // Makes all of region, which holds nothing placed, free space. Raises
    // std::bad_alloc, leaving the space as it was.
    void add(Region& region);
    // Forgets region's free space: nothing is placed in its memory, nor is it
    // written, any more. What was placed in it stays placed, never given back.
    void withdraw(Region& region) noexcept;
    // Forgets every region at once, reading none of their memory, which
    // another process may be changing.
    void clear() noexcept;
    // Places count granules (count > 0) at first in a free run of a region,
    // and returns the region; null when no free run holds them that it finds
    // in constant time: the first run of count's own list if it fits, else
    // one of the smallest list whose runs all hold count.
    Region* take(std::size_t count, std::size_t& first) noexcept;
    // Frees count granules at first in region, as take placed them.
    void give(Region& region, std::size_t first, std::size_t count) noexcept;

    // Granules free in all regions.
    std::size_t freeGranules() const noexcept { return mFree; }

private:
    static constexpr std::size_t ExactSizes = 128; // sizes below get a list each
    static constexpr std::size_t Lists = ExactSizes + (64 - 7) * 16;
    static constexpr std::size_t Words = (Lists + 63) / 64;

    static std::size_t listOf(std::size_t size) noexcept;
    std::size_t sizeAt(const Region& region, std::size_t head) const noexcept;
    void insert(Region& region, std::size_t head, std::size_t size) noexcept;
    void unlink(Region& region, std::size_t head, std::size_t size) noexcept;
    Region& regionOf(const std::uint8_t* address) const noexcept;
    // The first run of the first list from list on that has one; null when none has.
    std::uint8_t* search(std::size_t list) const noexcept;
    std::size_t runSize(const std::uint8_t* run) const noexcept;

    std::uint8_t* mHeads[Lists];      // the first free run of each list
    std::uint64_t mNonEmpty[Words];   // a bit per list that has a run
    std::map<std::uintptr_t, Region*> mRegions; // by base
    std::size_t mFree = 0;
};

} // namespace MathParser::detail

#endif
