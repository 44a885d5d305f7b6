#include "Csv.h"

namespace Tool {

int CsvReader::get() {
    if (mPending != -2) {
        const int c = mPending;
        mPending = -2;
        return c;
    }
    const int c = std::getc(mIn);
    if (c != EOF)
        ++mBytes;
    return c;
}

void CsvReader::unget(int c) { mPending = c; }

bool CsvReader::next(std::vector<std::string>& fields) {
    fields.clear();
    mUnterminated = false;
    int c = get();
    // Empty lines are no records.
    while (c == '\n' || c == '\r') {
        if (c == '\n')
            ++mLine;
        c = get();
    }
    if (c == EOF)
        return false;
    mRecordLine = mLine;
    fields.emplace_back();
    for (;;) {
        std::string& field = fields.back();
        if (c == '"' && field.empty()) {
            // A quoted field runs to the next quote that is not doubled.
            for (;;) {
                c = get();
                if (c == EOF) {
                    mUnterminated = true;
                    return true;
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
            // Text after the closing quote is kept as it stands.
            continue;
        }
        if (c == mDelimiter) {
            fields.emplace_back();
        } else if (c == '\n' || c == EOF) {
            if (c == '\n')
                ++mLine;
            mFirst = false;
            return true;
        } else if (c == '\r') {
            const int d = get();
            if (d == '\n' || d == EOF) {
                if (mFirst)
                    mCrlf = d == '\n';
                mFirst = false;
                if (d == '\n')
                    ++mLine;
                return true;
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
