#ifndef MATHPARSER_TOOLS_CSV_H
#define MATHPARSER_TOOLS_CSV_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace Tool {

// Reads RFC 4180 records one at a time from a stream: quoted fields with
// embedded commas, doubled quotes and line breaks; CRLF or LF; a UTF-8 byte
// order mark before the first record. Memory holds one record, and a record
// holds at most maxRecord bytes.
class CsvReader {
public:
    // delimiter separates fields: ',' for CSV, ';' or '\t' for other tables.
    // maxRecord bounds a record's bytes, its line break apart.
    CsvReader(std::FILE* in, char delimiter, std::size_t maxRecord)
        : mIn(in), mDelimiter(delimiter), mMaxRecord(maxRecord) {}

    // The next record into fields; false at the end of the input or when the
    // input cannot be read (failed() tells). Empty lines are skipped and
    // counted. A record that is not well formed is still returned, and the
    // functions below say how: a quoted field left open at the end, text
    // after a closing quote, a record longer than maxRecord (cut where the
    // limit was crossed; the rest of the input is not read).
    bool next(std::vector<std::string>& fields);

    bool unterminated() const noexcept { return mUnterminated; }
    bool tooLong() const noexcept { return mTooLong; }
    // The first field, from 0, of the record last returned in which text
    // follows a closing quote, as "1"2; npos when there is none.
    std::size_t textAfterQuote() const noexcept { return mTextAfterQuote; }
    // Line on which the record last returned starts, counting from 1.
    std::uint64_t line() const noexcept { return mRecordLine; }
    // Whether the first record ended with CRLF.
    bool crlf() const noexcept { return mCrlf; }
    // Whether the input started with a byte order mark (not part of any field).
    bool bom() const noexcept { return mBom; }
    // The empty lines skipped so far.
    std::uint64_t blankLines() const noexcept { return mBlankLines; }
    std::uint64_t bytesRead() const noexcept { return mBytes; }
    bool failed() const noexcept { return std::ferror(mIn) != 0; }
    // The errno of the failed read.
    int error() const noexcept { return mError; }

private:
    int get();
    void unget(int c);
    void skipByteOrderMark();

    std::FILE* mIn;
    char mDelimiter;
    std::size_t mMaxRecord;
    // The bytes a record may take: the limit, one more, which may be the \r of
    // a CRLF, and its \n. Beyond them nothing more is read.
    std::size_t budget() const noexcept { return mMaxRecord + 2; }

    char mPushed[3] = {}; // characters given back, the next one last
    unsigned mPushedCount = 0;
    std::uint64_t mLine = 1;
    std::uint64_t mRecordLine = 1;
    std::uint64_t mBytes = 0;
    std::uint64_t mBlankLines = 0;
    std::size_t mRecordLeft = 0; // of the record's budget
    std::size_t mTextAfterQuote = std::string::npos;
    int mError = 0;
    bool mUnterminated = false;
    bool mTooLong = false;
    bool mCrlf = false;
    bool mBom = false;
    bool mFirst = true;
};

// Writes one record, quoting the fields that need it, ended by the given line break.
void writeCsvRecord(std::FILE* out, const std::vector<std::string>& fields, const char* lineBreak,
                    char delimiter = ',');

} // namespace Tool

#endif
