#include "Csv.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef MATHPARSER_HAVE_ZLIB
#include <zlib.h>
#endif

namespace Tool {

namespace {

constexpr std::uint64_t Ones = 0x0101010101010101ull;
constexpr std::uint64_t Highs = 0x8080808080808080ull;

// The bytes of word equal to c have their high bit set; no other byte has (the
// exact form of the zero-byte test, without the false positives of the short one).
inline std::uint64_t bytesEqual(std::uint64_t word, unsigned char c) {
    const std::uint64_t x = word ^ (Ones * c);
    return ~(((x & ~Highs) + ~Highs) | x) & Highs;
}

// The first byte from p that is the delimiter, a quote, CR or LF; last when
// there is none. Eight bytes a step, as the fields of a large table are
// mostly short runs between such bytes and long text between them is common too.
inline const char* findSpecial(const char* p, const char* last, char delimiter) {
    const auto d = static_cast<unsigned char>(delimiter);
    while (last - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        const std::uint64_t hits =
            bytesEqual(word, d) | bytesEqual(word, '"') | bytesEqual(word, '\r') | bytesEqual(word, '\n');
        if (hits) {
            // The byte lowest in memory: the lowest set bit of a little-endian word.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            return p + (__builtin_ctzll(hits) >> 3);
#else
            for (int i = 0; i < 8; ++i)
                if (p[i] == delimiter || p[i] == '"' || p[i] == '\r' || p[i] == '\n')
                    return p + i;
#endif
        }
        p += 8;
    }
    for (; p < last; ++p)
        if (*p == delimiter || *p == '"' || *p == '\r' || *p == '\n')
            return p;
    return last;
}

} // namespace

// ---- The source ----

#ifdef MATHPARSER_HAVE_ZLIB
struct TableSource::Inflater {
    z_stream stream{};
    std::string input;
    bool ready = false;
    bool ended = false; // at the end of a gzip member
    ~Inflater() {
        if (ready)
            inflateEnd(&stream);
    }
};
#else
struct TableSource::Inflater {};
#endif

bool TableSource::readsCompressed() noexcept {
#ifdef MATHPARSER_HAVE_ZLIB
    return true;
#else
    return false;
#endif
}

TableSource::TableSource(std::FILE* in) : mIn(in) {
    // The first two bytes tell gzip (1F 8B), whatever the file's name.
    char magic[2];
    const std::size_t got = readRaw(magic, 2);
    mPeeked.assign(magic, got);
    mCompressed = got == 2 && static_cast<unsigned char>(magic[0]) == 0x1F &&
                  static_cast<unsigned char>(magic[1]) == 0x8B;
    if (!mCompressed)
        return;
#ifdef MATHPARSER_HAVE_ZLIB
    mInflater = std::make_unique<Inflater>();
    // 16 + 15: a gzip wrapper around the largest window.
    if (inflateInit2(&mInflater->stream, 16 + 15) != Z_OK) {
        mError = "cannot start decompressing";
        return;
    }
    mInflater->ready = true;
    mInflater->input = std::move(mPeeked);
    mPeeked.clear();
    mInflater->stream.next_in = reinterpret_cast<Bytef*>(&mInflater->input[0]);
    mInflater->stream.avail_in = static_cast<uInt>(mInflater->input.size());
#else
    mError = "the input is gzip-compressed, and this build of the tool reads no compressed input (it has no zlib): "
             "give it decompressed, as gzip -dc FILE | mathparser --csv - ...";
#endif
}

TableSource::~TableSource() = default;

std::size_t TableSource::readRaw(char* to, std::size_t size) {
    std::size_t got = 0;
    while (got < size && !mRawEnd) {
        const std::size_t n = std::fread(to + got, 1, size - got, mIn);
        got += n;
        if (n == 0) {
            if (std::ferror(mIn))
                mError = std::strerror(errno);
            mRawEnd = true;
        }
    }
    mBytes += got;
    return got;
}

void TableSource::read(std::string& out, std::size_t size) {
    if (mCompressed && failed())
        mEnd = true;
    if (mEnd)
        return;
    const std::size_t start = out.size();
    if (!mCompressed) {
        // Bytes read to tell gzip come first.
        const std::size_t peeked = std::min(size, mPeeked.size());
        out.append(mPeeked, 0, peeked);
        mPeeked.erase(0, peeked);
        out.resize(start + size);
        const std::size_t got = peeked + readRaw(&out[start + peeked], size - peeked);
        out.resize(start + got);
        mEnd = got < size;
        return;
    }
#ifdef MATHPARSER_HAVE_ZLIB
    Inflater& z = *mInflater;
    out.resize(start + size);
    z.stream.next_out = reinterpret_cast<Bytef*>(&out[start]);
    z.stream.avail_out = static_cast<uInt>(size);
    constexpr std::size_t Block = std::size_t(1) << 18;
    while (z.stream.avail_out > 0) {
        if (z.stream.avail_in == 0) {
            z.input.resize(Block);
            z.input.resize(readRaw(&z.input[0], Block));
            z.stream.next_in = reinterpret_cast<Bytef*>(&z.input[0]);
            z.stream.avail_in = static_cast<uInt>(z.input.size());
            if (z.input.empty()) {
                // The input ends: at a member's end that is the data's end.
                if (!z.ended && !failed())
                    mError = "the compressed data ends early";
                mEnd = true;
                break;
            }
        }
        if (z.ended) {
            // Concatenated members read as one stream, as gzip -dc reads them.
            inflateReset(&z.stream);
            z.ended = false;
        }
        const int status = inflate(&z.stream, Z_NO_FLUSH);
        if (status == Z_STREAM_END) {
            z.ended = true;
        } else if (status != Z_OK && status != Z_BUF_ERROR) {
            mError = "the compressed data is damaged (" + std::string(z.stream.msg ? z.stream.msg : "zlib") + ")";
            mEnd = true;
            break;
        }
    }
    out.resize(start + size - z.stream.avail_out);
#endif
}

// ---- Records ----

bool readRecord(const char* from, const char* last, bool atEnd, char delimiter, Record& r) {
    r.fields.clear();
    r.needsQuotes.clear();
    r.unquoted.clear();
    r.begin = from;
    r.lineBreaks = 0;
    r.textAfterQuote = std::string::npos;
    r.unterminated = false;
    r.bareCarriageReturn = false;
    bool plain = true;
    // A field's copy is made only where unquoting changes it; the room for
    // every copy of the record is taken at once, so that no copy moves the others.
    const auto copyRoom = [&] { r.unquoted.reserve(static_cast<std::size_t>(last - from)); };
    const char* p = from;
    for (;;) {
        // One field: a quoted part if it starts with a quote, then text to the
        // delimiter or the line break.
        const char* const fieldStart = p;
        bool quoted = false, copied = false, needsQuotes = false;
        std::size_t copyFrom = 0;
        const char* segment = p;
        const char* closing = p;
        if (p < last && *p == '"') {
            quoted = true;
            plain = false;
            segment = p + 1;
            const char* q = segment;
            for (;;) {
                // Quoted fields are mostly short: a byte loop beats a library call a field.
                const char* k = q;
                std::uint64_t breaks = 0;
                bool special = false;
                for (; k < last && *k != '"'; ++k) {
                    breaks += *k == '\n';
                    special |= *k == delimiter || *k == '\r';
                }
                r.lineBreaks += breaks;
                needsQuotes = needsQuotes || special || breaks > 0;
                if (k == last)
                    k = nullptr;
                if (!k || (k + 1 == last && !atEnd)) {
                    if (!atEnd)
                        return false;
                    // Open to the end of the input.
                    std::string_view field(segment, static_cast<std::size_t>(last - segment));
                    if (copied) {
                        r.unquoted.append(field);
                        field = std::string_view(r.unquoted).substr(copyFrom);
                    }
                    r.fields.push_back(field);
                    r.needsQuotes.push_back(true);
                    r.unterminated = true;
                    r.contentEnd = r.end = last;
                    r.plain = false;
                    return true;
                }
                if (k + 1 < last && k[1] == '"') {
                    needsQuotes = true;
                    if (!copied) {
                        copyRoom();
                        copyFrom = r.unquoted.size();
                        copied = true;
                    }
                    r.unquoted.append(segment, static_cast<std::size_t>(k + 1 - segment));
                    segment = q = k + 2;
                    continue;
                }
                closing = k;
                break;
            }
            p = closing + 1;
            // What follows the closing quote is kept, and told.
            if (p < last && *p != delimiter && *p != '\n' && *p != '\r' && r.textAfterQuote == std::string::npos)
                r.textAfterQuote = r.fields.size();
        }
        // The text to the field's end: a CR is one only before LF or at the end of the input.
        const char* const text = p;
        int ending; // 0 delimiter, 1 LF, 2 CRLF, 3 CR at the end of the input, 4 the end of the input
        for (;;) {
            p = findSpecial(p, last, delimiter);
            if (p == last) {
                if (!atEnd)
                    return false;
                ending = 4;
                break;
            }
            if (*p == delimiter) {
                ending = 0;
                break;
            }
            if (*p == '\n') {
                ending = 1;
                break;
            }
            if (*p == '"') {
                plain = false; // a quote within a field: the field is written quoted
                needsQuotes = true;
                ++p;
                continue;
            }
            // CR
            if (p + 1 == last) {
                if (!atEnd)
                    return false;
                ending = 3;
                break;
            }
            if (p[1] == '\n') {
                ending = 2;
                break;
            }
            r.bareCarriageReturn = true;
            plain = false;
            needsQuotes = true;
            ++p;
        }
        std::string_view field;
        if (!quoted) {
            field = std::string_view(fieldStart, static_cast<std::size_t>(p - fieldStart));
        } else if (p == text && !copied) {
            field = std::string_view(segment, static_cast<std::size_t>(closing - segment));
        } else {
            if (!copied) {
                copyRoom();
                copyFrom = r.unquoted.size();
            }
            r.unquoted.append(segment, static_cast<std::size_t>(closing - segment));
            r.unquoted.append(text, static_cast<std::size_t>(p - text));
            field = std::string_view(r.unquoted).substr(copyFrom);
        }
        r.fields.push_back(field);
        r.needsQuotes.push_back(needsQuotes);
        switch (ending) {
        case 0: ++p; continue;
        case 1: r.contentEnd = p; r.end = p + 1; ++r.lineBreaks; break;
        case 2: r.contentEnd = p; r.end = p + 2; ++r.lineBreaks; break;
        case 3: r.contentEnd = p; r.end = p + 1; break;
        default: r.contentEnd = r.end = last; break;
        }
        r.plain = plain;
        return true;
    }
}

void appendField(OutputBuffer& out, std::string_view field, char delimiter) {
    const char* const last = field.data() + field.size();
    if (findSpecial(field.data(), last, delimiter) == last) {
        out.append(field);
        return;
    }
    // At most every byte doubled, and the quotes around.
    char* const start = out.room(2 * field.size() + 2);
    char* to = start;
    *to++ = '"';
    for (const char* p = field.data(); p < last; ++p) {
        if (*p == '"')
            *to++ = '"';
        *to++ = *p;
    }
    *to++ = '"';
    out.used(static_cast<std::size_t>(to - start));
}

} // namespace Tool
