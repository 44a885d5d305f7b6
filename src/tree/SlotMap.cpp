#include <mathparser/SlotMap.h>

#include <algorithm>
#include <tuple>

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

namespace {

// Equal names; most names differ in length or first byte.
bool sameName(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() && (a.empty() || (a[0] == b[0] && a.substr(1) == b.substr(1)));
}

} // namespace

void SlotMap::insertAll(const NamedValue* entries, std::size_t count) {
    const auto before = [entries](std::size_t a, std::size_t b) { return comp()(entries[a].first, entries[b].first); };
    if (mEntries.empty() && count <= ScanLimit) {
        // Filling an empty table with a handful of names, as the facade does on
        // every call: positions sorted by insertion (stable, so that of equal
        // names the first given comes first), then each name made once, in
        // its place.
        unsigned char order[ScanLimit];
        for (std::size_t i = 0; i < count; ++i) {
            std::size_t j = i;
            for (; j > 0 && before(i, order[j - 1]); --j)
                order[j] = order[j - 1];
            order[j] = static_cast<unsigned char>(i);
        }
        std::vector<Entry> filled;
        filled.reserve(count);
        for (std::size_t k = 0; k < count; ++k) {
            const NamedValue& e = entries[order[k]];
            if (k > 0 && sameName(e.first, entries[order[k - 1]].first))
                continue;
            filled.emplace_back(std::piecewise_construct, std::forward_as_tuple(e.first), std::forward_as_tuple(e.second));
        }
        mEntries.swap(filled);
        return;
    }
    std::vector<std::size_t> order(count);
    for (std::size_t i = 0; i < count; ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), before);
    Entry current; // the entry being merged
    const auto entryAt = [&](std::size_t k) -> Entry&& {
        const NamedValue& e = entries[order[k]];
        current = Entry(std::string(e.first), e.second);
        return std::move(current);
    };
    merge(count, entryAt, true);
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
