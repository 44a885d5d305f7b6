// The - mode: a formula a line of standard input, an answer a line of standard output.
#include "Formula.h"
#include "Messages.h"
#include "Modes.h"
#include "Numbers.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>
#include <unistd.h>

namespace Tool {

namespace {

// Reads lines from a file descriptor without their "\n" or "\r\n"; a line
// longer than a limit is reported as soon as the limit is crossed and then
// skipped to its end without being held, so that endless input runs in
// bounded memory. Before it would wait for more input it flushes standard
// output, so that a coprocess gets each answer as soon as it has asked;
// reading in blocks costs a batch nothing.
class LineReader {
public:
    enum class Result { Line, TooLong, End, Error };

    LineReader(int fd, std::size_t maxLine) : mFd(fd), mMaxLine(maxLine), mBlock(std::size_t(64) << 10) {}

    // Raises std::bad_alloc when a line within the limit cannot be held.
    Result next(std::string_view& line) {
        mLine.clear();
        if (mSkipping) {
            // The rest of a line already reported.
            for (;;) {
                if (mStart == mEnd) {
                    const ssize_t n = fill();
                    if (n <= 0)
                        return n < 0 ? Result::Error : Result::End;
                }
                const char* const begin = mBlock.data() + mStart;
                const void* const newline = std::memchr(begin, '\n', mEnd - mStart);
                if (newline) {
                    mStart += std::size_t(static_cast<const char*>(newline) - begin) + 1;
                    mSkipping = false;
                    break;
                }
                mStart = mEnd;
            }
        }
        bool any = false;
        for (;;) {
            if (mStart == mEnd) {
                const ssize_t n = fill();
                if (n < 0)
                    return Result::Error;
                if (n == 0) {
                    if (!any)
                        return Result::End;
                    break; // a last line without a line break
                }
            }
            any = true;
            const char* const begin = mBlock.data() + mStart;
            const char* const end = mBlock.data() + mEnd;
            const char* const newline = static_cast<const char*>(std::memchr(begin, '\n', std::size_t(end - begin)));
            const char* const stop = newline ? newline : end;
            const std::size_t part = std::size_t(stop - begin);
            // One byte beyond the limit is held: it may be the \r of a CRLF.
            if (mLine.size() + part > mMaxLine + 1) {
                mStart += part;
                if (newline)
                    ++mStart;
                else
                    mSkipping = true;
                return Result::TooLong;
            }
            mLine.append(begin, part);
            mStart += part;
            if (newline) {
                ++mStart;
                break;
            }
        }
        if (!mLine.empty() && mLine.back() == '\r')
            mLine.pop_back();
        if (mLine.size() > mMaxLine)
            return Result::TooLong;
        line = mLine;
        return Result::Line;
    }

private:
    ssize_t fill() {
        std::fflush(stdout);
        ssize_t n;
        do
            n = read(mFd, mBlock.data(), mBlock.size());
        while (n < 0 && errno == EINTR);
        mStart = 0;
        mEnd = n > 0 ? std::size_t(n) : 0;
        return n;
    }

    int mFd;
    std::size_t mMaxLine;
    std::vector<char> mBlock;
    std::size_t mStart = 0, mEnd = 0;
    std::string mLine;
    bool mSkipping = false; // within a line reported as too long
};

// The answer to one line, without its line break; whether it is a value.
bool answer(const std::string& text, const Options& options, std::string& out) {
    // A zero byte is no part of any formula: the line is not cut at it. Each
    // line is evaluated once, so it is interpreted.
    const std::unique_ptr<Formula> formula =
        text.find('\0') != std::string::npos ? nullptr : Formula::read(text, Formula::Backend::Interpreter, options.rules());
    if (!formula) {
        out = "error: not a formula";
        return false;
    }
    if (const std::string* missing = formula->bind(options.assignments, options.zero)) {
        out = "error: no value for " + *missing;
        return false;
    }
    const std::optional<double> value = formula->value();
    out = value ? formatNumber(*value) : "error: Evaluation error.";
    return value.has_value();
}

} // namespace

int evaluateLines(const Options& options) {
    int status = Ok;
    LineReader lines(STDIN_FILENO, options.maxLine);
    std::string text, out;
    for (;;) {
        std::string_view line;
        LineReader::Result got;
        try {
            got = lines.next(line);
        } catch (const std::bad_alloc&) {
            // Never taken for the end of the input: the lines after it would be lost.
            std::fprintf(stderr, "mathparser: a line of standard input cannot be held in memory\n");
            return Refused;
        }
        if (got == LineReader::Result::End)
            break;
        if (got == LineReader::Result::Error) {
            std::fprintf(stderr, "mathparser: error reading standard input\n");
            return Refused;
        }
        if (got == LineReader::Result::TooLong) {
            std::printf("error: line longer than %zu bytes\n", options.maxLine);
            status = Failed;
        } else {
            text.assign(line);
            if (!answer(text, options, out))
                status = Failed;
            std::fwrite(out.data(), 1, out.size(), stdout);
            std::fputc('\n', stdout);
        }
        checkOutput();
    }
    return status;
}

} // namespace Tool
