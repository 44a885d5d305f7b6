#include <mathparser/SlotMap.h>

#include <algorithm>

namespace MathParser {

namespace {
template <class Entries>
auto lowerBound(Entries& entries, std::string_view name) noexcept {
    return std::lower_bound(entries.begin(), entries.end(), name,
                            [](const SlotMap::Entry& e, std::string_view n) { return comp()(e.first, n); });
}
} // namespace

ExpressionValue& SlotMap::operator[](std::string_view name) {
    auto it = lowerBound(mEntries, name);
    if (it == mEntries.end() || it->first != name)
        it = mEntries.emplace(it, std::string(name), ExpressionValue());
    return it->second;
}

SlotMap::const_iterator SlotMap::findSorted(std::string_view name) const noexcept {
    const auto it = lowerBound(mEntries, name);
    return it != mEntries.end() && it->first == name ? it : mEntries.end();
}

bool SlotMap::insert(std::string_view name, const ExpressionValue& value) {
    // Names often come in the table's own order: then the place is the end.
    if (mEntries.empty() || comp()(mEntries.back().first, name)) {
        mEntries.emplace_back(std::string(name), value);
        return true;
    }
    const auto it = lowerBound(mEntries, name);
    if (it != mEntries.end() && it->first == name)
        return false;
    mEntries.emplace(it, std::string(name), value);
    return true;
}

// Merges entries that entryAt(0) ... entryAt(count - 1) give in the table's
// order into the table. Of equal names given, the first counts; where a name is
// present, the present entry stays when keepPresent, else it is replaced.
// Present entries are copied, not moved: should an allocation fail, the table
// stays as it was.
template <class EntryAt>
void SlotMap::merge(std::size_t count, EntryAt entryAt, bool keepPresent) {
    std::vector<Entry> merged;
    merged.reserve(mEntries.size() + count);
    auto present = mEntries.begin();
    for (std::size_t k = 0; k < count; ++k) {
        Entry&& entry = entryAt(k);
        while (present != mEntries.end() && comp()(present->first, entry.first))
            merged.push_back(*present++);
        if (!merged.empty() && merged.back().first == entry.first)
            continue;
        if (present != mEntries.end() && present->first == entry.first) {
            if (keepPresent) {
                merged.push_back(*present++);
                continue;
            }
            ++present;
        }
        merged.push_back(std::move(entry));
    }
    merged.insert(merged.end(), present, mEntries.end());
    mEntries.swap(merged);
}

void SlotMap::insertAll(std::vector<Entry> entries) {
    if (mEntries.empty()) {
        // Filling an empty table, as the facade does on every call: the given
        // vector becomes the table, sorted in place, without allocating.
        const auto before = [](const Entry& a, const Entry& b) { return comp()(a.first, b.first); };
        if (entries.size() <= ScanLimit) {
            // A handful of names: positions sorted by insertion (stable), then
            // each entry moved once, along the permutation's cycles.
            const std::size_t n = entries.size();
            unsigned char order[ScanLimit];
            for (std::size_t i = 0; i < n; ++i) {
                std::size_t j = i;
                for (; j > 0 && before(entries[i], entries[order[j - 1]]); --j)
                    order[j] = order[j - 1];
                order[j] = static_cast<unsigned char>(i);
            }
            bool placed[ScanLimit] = {};
            for (std::size_t k = 0; k < n; ++k) {
                if (placed[k] || order[k] == k)
                    continue;
                Entry first = std::move(entries[k]);
                std::size_t j = k;
                for (; order[j] != k; j = order[j]) {
                    entries[j] = std::move(entries[order[j]]);
                    placed[j] = true;
                }
                entries[j] = std::move(first);
                placed[j] = true;
            }
        } else {
            std::stable_sort(entries.begin(), entries.end(), before);
        }
        // Of equal names, the first given stays.
        entries.erase(std::unique(entries.begin(), entries.end(),
                                  [](const Entry& a, const Entry& b) { return a.first == b.first; }),
                      entries.end());
        mEntries = std::move(entries);
        return;
    }
    // Sorts positions rather than entries, so that each name moves once.
    std::vector<std::size_t> order(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return comp()(entries[a].first, entries[b].first); });
    merge(order.size(), [&](std::size_t k) -> Entry&& { return std::move(entries[order[k]]); }, true);
}

void SlotMap::assignAll(const std::vector<std::string_view>& names, const ExpressionValue& value) {
    Entry current; // the entry being merged
    const auto entryAt = [&](std::size_t k) -> Entry&& {
        current = Entry(std::string(names[k]), value);
        return std::move(current);
    };
    merge(names.size(), entryAt, false);
}

} // namespace MathParser
