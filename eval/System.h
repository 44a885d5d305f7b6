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
//
// As the host runtime's dictionary: writing through the indexer to an absent
// key adds it, reading an absent key raises Exception. Version() tells a
// change of the keys from a change of values: it advances on every Add, on
// every Remove that removes, on adding through the indexer and on assignment
// (and on the source of a move), never on writing a present key's value.
template <class TKey, class TValue>
class Dictionary {
public:
    using const_iterator = typename std::vector<KeyValuePair<TKey, TValue>>::const_iterator;

    // What the indexer gives, for use within the expression that asks for it:
    // assigning sets the key's value, adding the key when absent; reading gives
    // the value. Reading an absent key raises Exception, and so does an indexer
    // whose result is neither read nor assigned (a discarded read).
    class Entry {
    public:
        Entry& operator=(const TValue& value) {
            mUsed = true;
            if (mAt == NotFound)
                mOwner.Add(mKey, value);
            else
                mOwner.mEntries[mAt].Value = value;
            return *this;
        }
        Entry& operator=(const Entry& other) { return *this = static_cast<TValue>(other); }
        Entry& operator+=(const TValue& v) { return *this = static_cast<TValue>(*this) + v; }
        Entry& operator-=(const TValue& v) { return *this = static_cast<TValue>(*this) - v; }
        Entry& operator*=(const TValue& v) { return *this = static_cast<TValue>(*this) * v; }
        Entry& operator/=(const TValue& v) { return *this = static_cast<TValue>(*this) / v; }
        operator TValue() const {
            mUsed = true;
            if (mAt == NotFound)
                throw Exception("The given key was not present in the dictionary.");
            return mOwner.mEntries[mAt].Value;
        }
        Entry(const Entry&) = delete;
        ~Entry() noexcept(false) {
            if (!mUsed && mAt == NotFound && std::uncaught_exceptions() == mUncaught)
                throw Exception("The given key was not present in the dictionary.");
        }

    private:
        friend class Dictionary;
        // Only an absent key needs the count, for its destructor.
        Entry(Dictionary& owner, const TKey& key)
            : mOwner(owner), mKey(key), mAt(owner.find(key)),
              mUncaught(mAt == NotFound ? std::uncaught_exceptions() : 0) {}
        Dictionary& mOwner;
        const TKey& mKey;
        const std::size_t mAt;
        const int mUncaught;
        mutable bool mUsed = false;
    };
    Dictionary() = default;
    Dictionary(const Dictionary&) = default;
    Dictionary(Dictionary&& other) noexcept
        : mEntries(std::move(other.mEntries)), mIndex(std::move(other.mIndex)), mVersion(other.mVersion) {
        other.clearMovedFrom();
    }
    Dictionary& operator=(const Dictionary& other) {
        if (this != &other) {
            Dictionary copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    Dictionary& operator=(Dictionary&& other) noexcept {
        if (this != &other) {
            mEntries = std::move(other.mEntries);
            mIndex = std::move(other.mIndex);
            mVersion = (mVersion > other.mVersion ? mVersion : other.mVersion) + 1;
            other.clearMovedFrom();
        }
        return *this;
    }
    ~Dictionary() = default;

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
        ++mVersion;
    }
    bool ContainsKey(const TKey& key) const { return find(key) != NotFound; }
    // The value of a key, to read or write (see Entry).
    Entry operator[](const TKey& key) { return Entry(*this, key); }
    // The value of a present key; raises Exception when absent.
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
        ++mVersion;
        return true;
    }
    // Advances whenever the keys or their order may have changed.
    std::uint64_t Version() const noexcept { return mVersion; }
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

    void clearMovedFrom() noexcept {
        mEntries.clear();
        mIndex.clear();
        ++mVersion;
    }

    std::vector<KeyValuePair<TKey, TValue>> mEntries;
    std::unordered_map<TKey, std::size_t> mIndex;
    std::uint64_t mVersion = 0;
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
