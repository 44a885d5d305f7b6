#ifndef MATHPARSER_SLOTMAP_H
#define MATHPARSER_SLOTMAP_H

#include <mathparser/Export.h>
#include <mathparser/ExpressionValue.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace MathParser {

class MathParserValidator;

// Orders names byte-wise as unsigned bytes, greatest first: true when a > b.
// On equal leading bytes the longer name is the greater.
struct comp {
    bool operator()(std::string_view a, std::string_view b) const noexcept {
        // Names mostly differ in their first byte; look there before comparing.
        if (!a.empty() && !b.empty() && a[0] != b[0])
            return static_cast<unsigned char>(a[0]) > static_cast<unsigned char>(b[0]);
        // char_traits<char> compares as unsigned char, whatever the sign of char.
        return a.compare(b) > 0;
    }
};

// The slot table: unique names (any bytes, compared exactly) mapped to value
// records, iterated from the greatest name to the smallest. Copies are
// independent of their source.
class MATHPARSER_API SlotMap {
public:
    using Entry = std::pair<std::string, ExpressionValue>;
    // A name and its record, the name viewed rather than owned.
    using NamedValue = std::pair<std::string_view, ExpressionValue>;
    using const_iterator = std::vector<Entry>::const_iterator;

    SlotMap() = default;
    // Copies fill a vector that already exists: libc++ before LLVM 16 leaks a
    // vector's own storage when an element's copy throws in its constructor.
    SlotMap(const SlotMap& other) { mEntries.assign(other.mEntries.begin(), other.mEntries.end()); }
    SlotMap& operator=(const SlotMap& other) = default;
    SlotMap(SlotMap&& other) noexcept = default;
    SlotMap& operator=(SlotMap&& other) noexcept = default;

    // The record stored under the name, inserting (0.0, ExpressionOk) first when
    // the name is absent. The reference is valid until the next insertion.
    ExpressionValue& operator[](std::string_view name);

    // The entry of the name, or end() when there is none; never inserts.
    const_iterator find(std::string_view name) const noexcept {
        // Formulas use a handful of short names: a scan that compares lengths
        // and first bytes before anything else beats a binary search there.
        if (mEntries.size() > ScanLimit)
            return findSorted(name);
        for (auto it = mEntries.begin(); it != mEntries.end(); ++it) {
            const std::string& key = it->first;
            if (key.size() != name.size() || (!name.empty() && key[0] != name[0]))
                continue;
            std::size_t i = 1;
            while (i < name.size() && key[i] == name[i])
                ++i;
            if (i >= name.size())
                return it;
        }
        return mEntries.end();
    }

    // Inserts the entry and returns true when the name is absent; otherwise
    // leaves the present entry untouched and returns false.
    bool insert(std::string_view name, const ExpressionValue& value);

    // Inserts the count entries as insert would, one after another: of equal
    // names the one present already, or else the first given, stays. Sorts
    // once instead of shifting the table for every entry, and makes each name
    // once. Should an allocation fail, the table stays as it was.
    void insertAll(const NamedValue* entries, std::size_t count);

    const_iterator begin() const noexcept { return mEntries.begin(); }
    const_iterator end() const noexcept { return mEntries.end(); }
    std::size_t size() const noexcept { return mEntries.size(); }

private:
    friend class MathParserValidator;
    static constexpr std::size_t ScanLimit = 16;
    const_iterator findSorted(std::string_view name) const noexcept;
    // Stores value under every name of a list in one pass, inserting the names
    // that are missing; names is sorted by comp and without repeats.
    void assignAll(const std::vector<std::string_view>& names, const ExpressionValue& value);
    template <class EntryAt>
    void merge(std::size_t count, EntryAt entryAt, bool keepPresent);

    // Kept sorted by comp; small tables copy in one allocation.
    std::vector<Entry> mEntries;
};

} // namespace MathParser

#endif
