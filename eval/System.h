#ifndef EVAL_SYSTEM_H
#define EVAL_SYSTEM_H

// Plain C++ stand-ins for the host runtime's types that the facade is made of,
// with the properties the facade relies on and no more.

#include <mathparser/Export.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace System {

// The common base; Finalize is the base finalisation, which releases nothing.
class MATHPARSER_API Object {
public:
    virtual ~Object();

protected:
    virtual void Finalize() {}
};

// An error raised to the host, carrying its message. Derives from std::exception
// so that a C++ host can catch it.
class MATHPARSER_API Exception : public std::exception {
public:
    explicit Exception(std::string message) : mMessage(std::move(message)) {}
    const std::string& Message() const noexcept { return mMessage; }
    const char* what() const noexcept override { return mMessage.c_str(); }

private:
    std::string mMessage;
};

// A sequence of 16-bit code units, or null, as the host's strings may be.
class MATHPARSER_API String {
public:
    String() = default;                   // the empty string
    String(std::nullptr_t) : mNull(true) {}  // the null reference
    String(const char16_t* text);         // null when text is null
    String(std::u16string text) : mUnits(std::move(text)) {}

    // One character per byte, of the same code (0 to 255).
    static String FromBytes(std::string_view bytes);

    bool IsNull() const noexcept { return mNull; }
    // Number of code units; raises Exception on a null string.
    std::size_t Length() const;
    // The unit at index; raises Exception on a null string or an index out of range.
    char16_t operator[](std::size_t index) const;
    const std::u16string& Units() const noexcept { return mUnits; }

    friend bool operator==(const String& a, const String& b) noexcept {
        return a.mNull == b.mNull && a.mUnits == b.mUnits;
    }
    friend bool operator!=(const String& a, const String& b) noexcept { return !(a == b); }

private:
    std::u16string mUnits;
    bool mNull = false;
};

// The release protocol: the host calls Dispose when it is done with an object.
class MATHPARSER_API IDisposable {
public:
    virtual void Dispose() = 0;

protected:
    ~IDisposable() = default;
};

class MATHPARSER_API GC {
public:
    // Tells the collector the object needs no finalisation; this build has no
    // collector, so nothing happens.
    static void SuppressFinalize(Object* obj) noexcept;
};

namespace Collections::Generic {

template <class TKey, class TValue>
struct KeyValuePair {
    TKey Key;
    TValue Value;
};

// A map with unique, exactly compared keys, enumerated in order of addition.
template <class TKey, class TValue>
class Dictionary {
public:
    using const_iterator = typename std::vector<KeyValuePair<TKey, TValue>>::const_iterator;

    // Raises Exception when the key is present already.
    void Add(const TKey& key, const TValue& value) {
        if (ContainsKey(key))
            throw Exception("An item with the same key has already been added.");
        mEntries.push_back({key, value});
        try {
            mIndex.emplace(key, mEntries.size() - 1);
        } catch (...) {
            mEntries.pop_back();
            throw;
        }
    }
    bool ContainsKey(const TKey& key) const { return find(key) != NotFound; }
    // The value of a present key, to read or write; raises Exception when absent.
    TValue& operator[](const TKey& key) { return mEntries[indexOf(key)].Value; }
    const TValue& operator[](const TKey& key) const { return mEntries[indexOf(key)].Value; }
    // Removes the key's entry; false when there was none.
    bool Remove(const TKey& key) {
        const auto it = mIndex.find(key);
        if (it == mIndex.end())
            return false;
        const std::size_t at = it->second;
        mIndex.erase(it);
        mEntries.erase(mEntries.begin() + static_cast<std::ptrdiff_t>(at));
        for (auto& entry : mIndex)
            if (entry.second > at)
                --entry.second;
        return true;
    }
    std::size_t Count() const noexcept { return mEntries.size(); }
    const_iterator begin() const noexcept { return mEntries.begin(); }
    const_iterator end() const noexcept { return mEntries.end(); }

private:
    static constexpr std::size_t NotFound = ~std::size_t(0);
    // Small dictionaries, the usual kind, are scanned: quicker than hashing.
    std::size_t find(const TKey& key) const {
        if (mEntries.size() <= 16) {
            for (std::size_t i = 0; i < mEntries.size(); ++i)
                if (mEntries[i].Key == key)
                    return i;
            return NotFound;
        }
        const auto it = mIndex.find(key);
        return it == mIndex.end() ? NotFound : it->second;
    }
    std::size_t indexOf(const TKey& key) const {
        const std::size_t at = find(key);
        if (at == NotFound)
            throw Exception("The given key was not present in the dictionary.");
        return at;
    }

    std::vector<KeyValuePair<TKey, TValue>> mEntries;
    std::unordered_map<TKey, std::size_t> mIndex;
};

} // namespace Collections::Generic

} // namespace System

template <>
struct std::hash<System::String> {
    // FNV-1a over the code units: keys are short names, for which it beats a
    // general byte hash. (Null and empty strings hash alike; they differ as keys.)
    std::size_t operator()(const System::String& s) const noexcept {
        std::uint64_t h = 14695981039346656037u;
        for (const char16_t unit : s.Units())
            h = (h ^ static_cast<std::uint64_t>(unit)) * 1099511628211u;
        return static_cast<std::size_t>(h);
    }
};

#endif
