/*
 * Splits a stream into delimited records and writes records back, quoting where needed. next()
 * takes its bytes from get(), which serves those returned by unget() first and charges stream
 * bytes to mRecordLeft, the current record's allowance. When that is spent, get() sets mTooLong
 * and answers EOF, and later calls of next() return false.
 */
#include "Csv.h"

#include <cerrno>

namespace Tool {

int CsvReader::get() {
    // Bytes given back are not charged again. The cast keeps 0xFF at 255; as a signed char it
    // would be -1, the usual EOF.
    if (mPushedCount != 0)
        return static_cast<unsigned char>(mPushed[--mPushedCount]);
    if (mRecordLeft == 0) {
        mTooLong = true;
        return EOF;
    }
    const int c = std::getc(mIn);
    if (c != EOF) {
        ++mBytes;
        --mRecordLeft;
    } else if (std::ferror(mIn)) {
        mError = errno;
    }
    return c;
}

void CsvReader::unget(int c) {
    // Dropping EOF lets callers return whatever get() gave them. mPushed has room for the three
    // bytes of a failed byte order mark test.
    if (c != EOF)
        mPushed[mPushedCount++] = static_cast<char>(c);
}

void CsvReader::skipByteOrderMark() {
    const int a = get();
    if (a != 0xEF)
        return unget(a);
    const int b = get();
    if (b != 0xBB) {
        unget(b);
        return unget(a);
    }
    const int c = get();
    if (c != 0xBF) {
        // The last byte read goes back first, because get() takes the last one pushed: EF BB 41 is
        // then read again in that order.
        unget(c);
        unget(b);
        return unget(a);
    }
    mBom = true;
}

bool CsvReader::next(std::vector<std::string>& fields) {
    fields.clear();
    mUnterminated = false;
    mTextAfterQuote = std::string::npos;
    if (mTooLong)
        return false; // the rest of the input is not read
    mRecordLeft = budget();
    if (mFirst && mBytes == 0)
        skipByteOrderMark();
    int c = get();
    // Empty lines are no records.
    while (c == '\n' || c == '\r') {
        if (c == '\n') {
            ++mLine;
            ++mBlankLines;
        }
        // Renewed at every line break byte, so a long run of empty lines cannot use up the
        // allowance.
        mRecordLeft = budget();
        c = get();
    }
    if (c == EOF)
        return false;
    mRecordLine = mLine;
    mRecordLeft = budget() - 1; // c, which may have been given back
    // The record's end: whether it is within the limit, its line break apart.
    const auto end = [&](std::size_t lineBreak) {
        // With mMaxRecord 5 the budget is 7. "abcde" with CRLF uses 7, less 2 is 5, and fits;
        // "abcdef" with LF uses 7, less 1 is 6, and is too long.
        if (budget() - mRecordLeft - lineBreak > mMaxRecord)
            mTooLong = true;
        mFirst = false;
        return true;
    };
    fields.emplace_back();
    for (;;) {
        std::string& field = fields.back();
        if (c == '"' && field.empty()) {
            // A quoted field runs to the next quote that is not doubled.
            for (;;) {
                c = get();
                if (c == EOF) {
                    // EOF may also mean a spent budget; then only the length is reported.
                    mUnterminated = !mTooLong;
                    return end(0);
                }
                if (c == '"') {
                    c = get();
                    if (c != '"')
                        break;
                }
                if (c == '\n')
                    ++mLine;
                field += static_cast<char>(c);
            }
            // What follows the closing quote is kept, and told.
            if (c != mDelimiter && c != '\n' && c != '\r' && c != EOF && mTextAfterQuote == std::string::npos)
                mTextAfterQuote = fields.size() - 1;
            // c already holds the character after the closing quote, so it is handled without
            // another get(): "1"2 becomes 12.
            continue;
        }
        if (c == mDelimiter) {
            fields.emplace_back();
        } else if (c == '\n' || c == EOF) {
            if (c == '\n')
                ++mLine;
            return end(c == '\n' ? 1 : 0);
        } else if (c == '\r') {
            // In a\rb the \r belongs to the field, and b is given back to be read next.
            const int d = get();
            if (d == '\n' || d == EOF) {
                if (mFirst)
                    mCrlf = d == '\n';
                if (d == '\n')
                    ++mLine;
                return end(d == '\n' ? 2 : 1);
            }
            unget(d);
            field += '\r';
        } else {
            field += static_cast<char>(c);
        }
        c = get();
    }
}

void writeCsvRecord(std::FILE* out, const std::vector<std::string>& fields, const char* lineBreak, char delimiter) {
    // The final zero only ends the list for find_first_of; it is not searched for.
    const char special[] = {delimiter, '"', '\r', '\n', '\0'};
    bool firstField = true;
    for (const std::string& field : fields) {
        if (!firstField)
            std::fputc(delimiter, out);
        firstField = false;
        if (field.find_first_of(special) == std::string::npos) {
            std::fwrite(field.data(), 1, field.size(), out);
            continue;
        }
        std::fputc('"', out);
        for (const char ch : field) {
            if (ch == '"')
                std::fputc('"', out);
            std::fputc(ch, out);
        }
        std::fputc('"', out);
    }
    std::fputs(lineBreak, out);
}

} // namespace Tool
