#ifndef MATHPARSER_TOOLS_CSV_H
#define MATHPARSER_TOOLS_CSV_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace Tool {

// Reads RFC 4180 records one at a time from a stream: quoted fields with
// embedded commas, doubled quotes and line breaks; CRLF or LF. Memory holds one
// record.
class CsvReader {
public:
    // delimiter separates fields: ',' for CSV, ';' or '\t' for other tables.
    explicit CsvReader(std::FILE* in, char delimiter = ',') : mIn(in), mDelimiter(delimiter) {}

    // The next record into fields; false at the end of the input. Empty lines are
    // skipped. On a quoted field left open at the end, the record is still
    // returned and unterminated() tells.
    bool next(std::vector<std::string>& fields);

    bool unterminated() const noexcept { return mUnterminated; }
    // Line on which the record last returned starts, counting from 1.
    std::uint64_t line() const noexcept { return mRecordLine; }
    // Whether the first record ended with CRLF.
    bool crlf() const noexcept { return mCrlf; }
    std::uint64_t bytesRead() const noexcept { return mBytes; }
    bool failed() const noexcept { return std::ferror(mIn) != 0; }

private:
    int get();
    void unget(int c);

    std::FILE* mIn;
    char mDelimiter;
    int mPending = -2;
    std::uint64_t mLine = 1;
    std::uint64_t mRecordLine = 1;
    std::uint64_t mBytes = 0;
    bool mUnterminated = false;
    bool mCrlf = false;
    bool mFirst = true;
};

// Writes one record, quoting the fields that need it, ended by the given line break.
void writeCsvRecord(std::FILE* out, const std::vector<std::string>& fields, const char* lineBreak,
                    char delimiter = ',');

} // namespace Tool

#endif
