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

void SlotMap::insertAll(std::vector<Entry> entries) {
    // Sorts positions rather than entries, so that each name moves once.
    std::vector<std::size_t> order(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return comp()(entries[a].first, entries[b].first); });
    std::vector<Entry> merged;
    merged.reserve(mEntries.size() + entries.size());
    auto present = mEntries.begin();
    for (const std::size_t i : order) {
        Entry& entry = entries[i];
        while (present != mEntries.end() && comp()(present->first, entry.first))
            merged.push_back(*present++);
        // The entry present already, or the first given of equal names, stays.
        if ((present != mEntries.end() && present->first == entry.first) ||
            (!merged.empty() && merged.back().first == entry.first))
            continue;
        merged.push_back(std::move(entry));
    }
    merged.insert(merged.end(), present, mEntries.end());
    mEntries.swap(merged);
}

void SlotMap::assignAll(const std::vector<std::string_view>& names, const ExpressionValue& value) {
    std::vector<Entry> merged;
    merged.reserve(mEntries.size() + names.size());
    auto entry = mEntries.begin();
    for (const std::string_view name : names) {
        while (entry != mEntries.end() && comp()(entry->first, name))
            merged.push_back(*entry++);
        if (entry != mEntries.end() && entry->first == name)
            ++entry;
        merged.emplace_back(std::string(name), value);
    }
    // Copies, not moves: should an allocation fail, the table stays as it was.
    merged.insert(merged.end(), entry, mEntries.end());
    mEntries.swap(merged);
}

} // namespace MathParser
