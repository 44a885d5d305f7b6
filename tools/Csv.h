#ifndef MATHPARSER_TOOLS_CSV_H
#define MATHPARSER_TOOLS_CSV_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Tool {

// A table's bytes, read from a stream in large blocks; gzip-compressed input
// (told by its first two bytes, from a file or a pipe alike) is decompressed
// on the way, where the build has zlib.
class TableSource {
public:
    // Reads from in, which stays open.
    explicit TableSource(std::FILE* in);
    ~TableSource();
    TableSource(const TableSource&) = delete;
    TableSource& operator=(const TableSource&) = delete;

    // Appends up to size bytes to out; fewer only at the end of the input or
    // when it cannot be read (failed() tells).
    void read(std::string& out, std::size_t size);

    bool atEnd() const noexcept { return mEnd; }
    bool failed() const noexcept { return !mError.empty(); }
    // What went wrong: the system's message, or what is wrong with compressed data.
    const std::string& error() const noexcept { return mError; }
    // Whether the input is gzip-compressed, and whether this build can read it
    // (without zlib the input is not read at all: failed() tells).
    bool compressed() const noexcept { return mCompressed; }
    static bool readsCompressed() noexcept;
    // The stream's bytes read so far (compressed ones for compressed input).
    std::uint64_t bytesRead() const noexcept { return mBytes; }

private:
    std::size_t readRaw(char* to, std::size_t size);

    struct Inflater;
    std::FILE* mIn;
    std::unique_ptr<Inflater> mInflater;
    std::string mPeeked; // the bytes read to tell compressed input, not yet handed out
    std::string mError;
    std::uint64_t mBytes = 0;
    bool mCompressed = false;
    bool mRawEnd = false;
    bool mEnd = false;
};

// One RFC 4180 record, read in place from a block of bytes: quoted fields
// with embedded delimiters, doubled quotes and line breaks; CRLF or LF. A
// field is a view into the block, or into the record's own copy where
// unquoting changes it (doubled quotes, text after a closing quote).
struct Record {
    std::vector<std::string_view> fields;
    std::vector<unsigned char> needsQuotes; // for each field: whether it is written quoted
    std::string unquoted;                   // holds the fields that are copies
    const char* begin = nullptr;            // the record's first byte
    const char* contentEnd = nullptr;       // its line break, or the end of the input
    const char* end = nullptr;              // past its line break
    std::uint64_t lineBreaks = 0;           // '\n' within it and ending it
    std::size_t textAfterQuote = std::string::npos; // first field with text after its closing quote
    bool unterminated = false;              // a quoted field left open at the end of the input
    bool bareCarriageReturn = false;        // a CR alone outside quotes, kept in a field
    bool plain = false;                     // its bytes are its fields joined: no quote, no CR in a field

    // The record's bytes, its line break apart.
    std::size_t size() const noexcept { return static_cast<std::size_t>(contentEnd - begin); }
};

// Reads the record at from, which must start a record (no blank line first),
// from bytes up to last. False when the bytes end before the record does and
// more may follow (atEnd false): then nothing in record is to be used. With
// atEnd the end of the bytes ends the record, leaving a quoted field open.
bool readRecord(const char* from, const char* last, bool atEnd, char delimiter, Record& record);

// Bytes to write, appended without the checks of a string's every append.
class OutputBuffer {
public:
    // Room for n more bytes, at the end; used(n) takes them.
    char* room(std::size_t n) {
        if (mCapacity - mSize < n)
            grow(n);
        return mData.get() + mSize;
    }
    void used(std::size_t n) noexcept { mSize += n; }
    void append(const char* p, std::size_t n) {
        if (n == 0)
            return; // p may be null
        std::memcpy(room(n), p, n);
        mSize += n;
    }
    void append(std::string_view text) { append(text.data(), text.size()); }
    void push(char c) {
        *room(1) = c;
        ++mSize;
    }
    const char* data() const noexcept { return mData.get(); }
    std::size_t size() const noexcept { return mSize; }
    void reserve(std::size_t n) { room(n); }

private:
    void grow(std::size_t n) {
        const std::size_t capacity = std::max(mSize + n, 2 * mCapacity);
        std::unique_ptr<char[]> data(new char[capacity]);
        if (mSize)
            std::memcpy(data.get(), mData.get(), mSize);
        mData = std::move(data);
        mCapacity = capacity;
    }
    std::unique_ptr<char[]> mData;
    std::size_t mSize = 0, mCapacity = 0;
};

// Appends a field, quoted where it holds the delimiter, a quote or a line break.
void appendField(OutputBuffer& out, std::string_view field, char delimiter);

} // namespace Tool

#endif
