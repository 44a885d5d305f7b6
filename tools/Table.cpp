// The --csv mode: formulas over every row of a table, written out with a
// column of results for each.
//
// The input is read in chunks of whole records, cut at a line break; the
// chunks are parsed and computed on as many threads as asked, and written in
// input order, so that the output is the same on any number of threads. A cut
// is found without reading the chunk (a line break may stand inside a quoted
// field): a chunk whose parse ends inside a record hands that record's bytes
// to the next chunk, which is then parsed again behind it, in order. A fixed
// number of chunks is in flight, whatever the input's size.
#include "Csv.h"
#include "Formula.h"
#include "Messages.h"
#include "Modes.h"
#include "Numbers.h"

#include <mathparser/Cores.h>
#include <mathparser/Tokens.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#ifdef _WIN32
#include <windows.h>
#endif

namespace Tool {

namespace {

// Shows rows done on a terminal, for runs longer than a second.
class Progress {
public:
    // Drawn only for a person watching a run whose output goes elsewhere.
    explicit Progress(std::FILE* in)
        : mStart(std::chrono::steady_clock::now()),
          mEnabled(isatty(STDERR_FILENO) != 0 && isatty(STDOUT_FILENO) == 0) {
        struct stat st;
        if (fstat(fileno(in), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
            mSize = static_cast<std::uint64_t>(st.st_size);
    }
    void update(std::uint64_t rows, std::uint64_t bytes) {
        if (!mEnabled)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (now - mStart < std::chrono::seconds(1) || now - mLast < std::chrono::milliseconds(200))
            return;
        mLast = now;
        mShown = true;
        if (mSize)
            std::fprintf(stderr, "\r%llu rows (%.0f%%)", static_cast<unsigned long long>(rows),
                         100.0 * static_cast<double>(bytes) / static_cast<double>(mSize));
        else
            std::fprintf(stderr, "\r%llu rows", static_cast<unsigned long long>(rows));
    }
    // Erases the line, before any other message and at the end.
    void clear() {
        if (mShown)
            std::fprintf(stderr, "\r\033[K");
        mShown = false;
    }
    ~Progress() { clear(); }

private:
    std::chrono::steady_clock::time_point mStart;
    std::chrono::steady_clock::time_point mLast{};
    std::uint64_t mSize = 0;
    bool mEnabled;
    bool mShown = false;
};

// The table's input, closed at the end unless it is standard input.
struct Input {
    std::FILE* file;
    bool owned;
    ~Input() {
        if (owned && file)
            std::fclose(file);
    }
};

// Opens a file named in UTF-8, as the command line gives it on every platform.
std::FILE* openFile(const std::string& name) {
#ifdef _WIN32
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), static_cast<int>(name.size()),
                                         nullptr, 0);
    if (size <= 0 && !name.empty()) {
        errno = EINVAL;
        return nullptr;
    }
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), wide.data(), size);
    return _wfopen(wide.c_str(), L"rb");
#else
    return std::fopen(name.c_str(), "rb");
#endif
}

// An output column: its name and formula.
struct Output {
    std::string name;
    std::unique_ptr<Formula> formula;
};

// The header, with the byte order mark kept apart; without a header the first
// record is a row, and the columns are C1, C2, ...
struct Header {
    std::vector<std::string> names;
    std::string bom;
    bool crlf = false;
};

// What the rows are read and written by, decided once from the header.
struct Plan {
    std::size_t width = 0;
    char delimiter = ',';
    const char* lineBreak = "\n";
    bool allColumns = true;              // every field written as read
    std::vector<std::size_t> written;    // else the columns written, in the table's order
    std::map<std::string, std::size_t> columnOf; // the column each name of a formula takes
    std::vector<std::string> header;     // the header's names, for messages
};

// The input's name in messages.
std::string inputName(const Options& options) {
    return options.file == "-" ? "standard input" : printable(options.file);
}

// Says that a record is longer than --max-line allows: the run stops, as a
// table cannot skip a record without shifting the rows after it.
int reportTooLong(std::uint64_t line, const Options& options) {
    std::fprintf(stderr,
                 "mathparser: %s: line %llu: a record longer than %zu bytes; the run stops "
                 "(--max-line BYTES allows longer ones)\n",
                 printable(options.file).c_str(), static_cast<unsigned long long>(line), options.maxLine);
    return Refused;
}

int reportUnreadable(const TableSource& source, const Options& options) {
    if (source.compressed() && !TableSource::readsCompressed())
        std::fprintf(stderr, "mathparser: %s: %s\n", printable(options.file).c_str(), source.error().c_str());
    else
        std::fprintf(stderr, "mathparser: cannot read %s: %s\n", inputName(options).c_str(),
                     source.error().c_str());
    return Refused;
}

// For a header read as one column that holds another table's delimiter: the
// option that would have split it.
std::string delimiterHint(const Header& header, const Options& options) {
    if (header.names.size() != 1 || options.table.delimiter != ',' || options.table.noHeader)
        return {};
    const std::string& only = header.names[0];
    if (only.find('\t') != std::string::npos)
        return "; the header is one column '" + printable(only) + "': for tab-separated columns give --tab";
    if (only.find(';') != std::string::npos)
        return "; the header is one column '" + printable(only) + "': for columns separated by ';' give --delimiter ';'";
    return {};
}

std::string upperCase(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return out;
}

// The name --upper binds a header to: letters upper-cased, digits kept, a
// leading $ kept, anything else left out ("unit cost" is UNITCOST); empty
// where nothing is left or the rest is no name.
std::string upperName(const std::string& header) {
    std::string name;
    for (std::size_t i = 0; i < header.size(); ++i) {
        const char c = header[i];
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            name += c;
        else if (c >= 'a' && c <= 'z')
            name += static_cast<char>(c - 'a' + 'A');
        else if (c == '$' && name.empty())
            name += c;
    }
    if (!isName(name))
        return {};
    // As the reader cuts a formula's names.
    name.resize(std::min(name.size(), MathParser::MaxSlotNameLength));
    return name;
}

std::string columnList(const std::vector<std::size_t>& columns) {
    std::string out;
    for (std::size_t k = 0; k < columns.size(); ++k)
        out += (k == 0 ? "" : k + 1 == columns.size() ? " and " : ", ") + std::to_string(columns[k] + 1);
    return out;
}

// Binds every name of the formulas to a column, fills the plan, and checks
// the outputs' names; says what is wrong when something is.
bool planTable(std::vector<Output>& outputs, const Header& header, const Options& options, Plan& plan) {
    const std::string file = printable(options.file);
    const TableOptions& table = options.table;
    // Output names must not hide a column of the table, nor each other.
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        const std::string& name = outputs[k].name;
        bool clash = !table.noHeader && std::find(header.names.begin(), header.names.end(), name) !=
                                            header.names.end();
        for (std::size_t j = 0; j < k; ++j)
            clash = clash || outputs[j].name == name;
        if (clash) {
            std::fprintf(stderr, "mathparser: %s: the output column '%s' is already a column (name it with --as NAME "
                                 "or --column NAME=FORMULA)\n",
                         file.c_str(), printable(name).c_str());
            return false;
        }
    }
    const auto columnsNamed = [&](const std::string& wanted) {
        std::vector<std::size_t> found;
        for (std::size_t c = 0; c < header.names.size(); ++c)
            if (header.names[c] == wanted)
                found.push_back(c);
        return found;
    };
    // A name bound to a column the table lacks is a slip, whether or not a formula uses it.
    for (const auto& [name, column] : table.bind) {
        if (columnsNamed(column).empty()) {
            std::fprintf(stderr, "mathparser: %s: no column '%s' for %s%s\n", file.c_str(), printable(column).c_str(),
                         printable(name).c_str(), delimiterHint(header, options).c_str());
            return false;
        }
    }
    // The columns written.
    plan.width = header.names.size();
    plan.header = header.names;
    plan.delimiter = table.delimiter;
    plan.lineBreak = header.crlf ? "\r\n" : "\n";
    if (!table.keep.empty() || !table.drop.empty()) {
        const bool keeping = !table.keep.empty();
        const std::vector<std::string>& named = keeping ? table.keep : table.drop;
        for (const std::string& n : named) {
            if (columnsNamed(n).empty()) {
                std::fprintf(stderr, "mathparser: %s: no column '%s' to %s%s\n", file.c_str(), printable(n).c_str(),
                             keeping ? "keep" : "drop", delimiterHint(header, options).c_str());
                return false;
            }
        }
        plan.allColumns = false;
        for (std::size_t c = 0; c < header.names.size(); ++c)
            if ((std::find(named.begin(), named.end(), header.names[c]) != named.end()) == keeping)
                plan.written.push_back(c);
    }
    // Every name needs one column or a fixed number, before any row is read.
    std::vector<std::string> nameless; // headers --upper binds to no name
    for (Output& o : outputs) {
        for (const std::string& name : o.formula->names()) {
            if (plan.columnOf.count(name))
                continue;
            std::string wanted = name;
            bool bound = false;
            for (const auto& [b, column] : table.bind)
                if (b == name)
                    wanted = column, bound = true;
            std::vector<std::size_t> found;
            if (table.upper && !bound) {
                for (std::size_t c = 0; c < header.names.size(); ++c)
                    if (upperName(header.names[c]) == name)
                        found.push_back(c);
                const bool alike = std::all_of(found.begin(), found.end(), [&](std::size_t c) {
                    return header.names[c] == header.names[found[0]];
                });
                if (found.size() > 1 && !alike) {
                    std::string names;
                    for (std::size_t k = 0; k < found.size(); ++k)
                        names += (k == 0 ? "'" : k + 1 == found.size() ? " and '" : ", '") +
                                 printable(header.names[found[k]]) + "'";
                    std::fprintf(stderr,
                                 "mathparser: %s: with --upper the headers %s (columns %s) all bind to %s: "
                                 "give --bind %s=HEADER for the one it takes\n",
                                 file.c_str(), names.c_str(), columnList(found).c_str(), printable(name).c_str(),
                                 printable(name).c_str());
                    return false;
                }
                if (!found.empty())
                    wanted = header.names[found[0]];
            } else {
                found = columnsNamed(wanted);
            }
            if (found.size() > 1) {
                // The first of them would be a guess, and a wrong one silently.
                std::fprintf(stderr,
                             "mathparser: %s: the header '%s' is given twice or more (columns %s), so the column "
                             "%s takes is not clear: rename one in the table\n",
                             file.c_str(), printable(wanted).c_str(), columnList(found).c_str(),
                             printable(name).c_str());
                return false;
            }
            if (!found.empty())
                plan.columnOf[name] = found[0];
        }
    }
    if (table.upper)
        for (const std::string& h : header.names)
            if (upperName(h).empty())
                nameless.push_back(h);
    const auto columnOf = [&](const std::string& name) -> std::optional<std::size_t> {
        const auto it = plan.columnOf.find(name);
        if (it == plan.columnOf.end())
            return std::nullopt;
        return it->second;
    };
    for (Output& o : outputs) {
        if (const std::string* missing = o.formula->bind(options.assignments, options.zero, columnOf)) {
            std::string hint = missingHint(*missing, options.assignments);
            // A header that is the name in other letters: price for PRICE.
            for (const std::string& h : header.names) {
                if (h != *missing && (upperCase(h) == *missing || upperName(h) == *missing)) {
                    hint += table.upper ? "" : "; the header '" + h + "' binds to it with --upper";
                    break;
                }
            }
            if (!nameless.empty()) {
                hint += "; with --upper no name binds to the header";
                hint += nameless.size() == 1 ? " '" : "s '";
                for (std::size_t k = 0; k < nameless.size(); ++k)
                    hint += (k == 0 ? "" : "', '") + nameless[k];
                hint += "'";
            }
            std::fprintf(stderr, "mathparser: %s: no column and no NAME=VALUE for the name %s (%s%s)\n", file.c_str(),
                         printable(*missing).c_str(), printable(hint).c_str(),
                         delimiterHint(header, options).c_str());
            return false;
        }
    }
    return true;
}

// The common cell, as 479.74 or -12: digits with a point, at most 19 digits
// and 22 after the point; nothing for any other, which parseNumber reads. The
// digits make an exact integer below 2^53 and 10^k is exact for k <= 22, so
// the one division rounds once: the correctly rounded value parseNumber gives.
inline std::optional<double> plainDecimal(std::string_view cell) {
    const char* p = cell.data();
    const char* const last = p + cell.size();
    const bool negative = p < last && *p == '-';
    p += negative;
    std::uint64_t digits = 0;
    int count = 0, after = -1;
    for (; p < last; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9') {
            digits = digits * 10 + static_cast<unsigned>(c - '0');
            ++count;
            after += after >= 0;
        } else if (c == '.' && after < 0) {
            after = 0;
        } else {
            return std::nullopt;
        }
    }
    if (count == 0 || count > 19 || after > 22 || digits >= (std::uint64_t(1) << 53))
        return std::nullopt;
    static constexpr double Tens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const double value = static_cast<double>(digits) / Tens[after < 0 ? 0 : after];
    return negative ? -value : value;
}

// A cell's number: with decimal commas 1,5 is 1.5, and a point is no part of a number.
std::optional<double> cellNumber(std::string_view cell, bool decimalComma) {
    if (!decimalComma) {
        if (const std::optional<double> fast = plainDecimal(cell))
            return fast;
        return parseNumber(cell);
    }
    if (cell.find('.') != std::string_view::npos)
        return std::nullopt;
    std::string text(cell);
    std::replace(text.begin(), text.end(), ',', '.');
    return parseNumber(text);
}

// Whether a cell holds nothing but blanks, for --empty.
bool isEmptyCell(std::string_view cell) {
    return std::all_of(cell.begin(), cell.end(), [](char c) { return c == ' ' || c == '\t'; });
}

// A row that failed: its number and line, counted within its chunk from 0, and why.
struct Failure {
    std::uint64_t row, line;
    std::string problem;
};

// Where a record starts in a chunk, and the counts up to there.
struct Mark {
    std::size_t input, output;
    std::uint64_t lines, blankLines, rows, failed, skipped, zeroed;
};

// What a chunk gives: its output, its failed rows, its counts.
struct ChunkResult {
    std::vector<Mark> marks; // where records start, when asked for
    OutputBuffer out;
    std::vector<Failure> failures;
    std::uint64_t rows = 0, failed = 0, skipped = 0, zeroed = 0, blankLines = 0, lineBreaks = 0;
    std::size_t tail = std::string::npos; // where a record the chunk does not end starts
    bool tooLong = false;                 // at the line lineBreaks counts to
};

// Appends to a chunk's result read up to a mark of another reading of its
// bytes from offset on, what that reading gives from the mark.
void join(ChunkResult& into, const ChunkResult& from, std::size_t mark, std::size_t offset) {
    const Mark& m = from.marks[mark];
    into.out.append(from.out.data() + m.output, from.out.size() - m.output);
    const std::uint64_t lineShift = into.lineBreaks - m.lines, rowShift = into.rows - m.rows;
    for (std::size_t k = static_cast<std::size_t>(m.failed); k < from.failures.size(); ++k)
        into.failures.push_back(
            {from.failures[k].row + rowShift, from.failures[k].line + lineShift, from.failures[k].problem});
    into.rows += from.rows - m.rows;
    into.failed += from.failed - m.failed;
    into.skipped += from.skipped - m.skipped;
    into.zeroed += from.zeroed - m.zeroed;
    into.blankLines += from.blankLines - m.blankLines;
    into.lineBreaks += from.lineBreaks - m.lines;
    into.tail = from.tail == std::string::npos ? std::string::npos : from.tail + offset;
    into.tooLong = from.tooLong;
}

// A thread's own formulas and buffers.
class Worker {
public:
    // With the formulas of the outputs, bound already.
    Worker(const Options& options, const Plan& plan, std::vector<Output> outputs)
        : mOptions(options), mPlan(plan), mOutputs(std::move(outputs)) {
        sizeBuffers();
    }
    // With formulas of its own.
    Worker(const Options& options, const Plan& plan) : mOptions(options), mPlan(plan) {
        const auto columnOf = [&](const std::string& name) -> std::optional<std::size_t> {
            const auto it = plan.columnOf.find(name);
            if (it == plan.columnOf.end())
                return std::nullopt;
            return it->second;
        };
        mOutputs.push_back({options.table.as, nullptr});
        for (const auto& [name, text] : options.table.columns)
            mOutputs.push_back({name, nullptr});
        for (std::size_t k = 0; k < mOutputs.size(); ++k) {
            const std::string& text = k == 0 ? options.formula : options.table.columns[k - 1].second;
            mOutputs[k].formula = Formula::read(text, Formula::Backend::MachineCode, options.rules());
            mOutputs[k].formula->bind(options.assignments, options.zero, columnOf);
        }
        sizeBuffers();
    }

private:
    void sizeBuffers() {
        mProblems.resize(mOutputs.size());
        mResults.resize(mOutputs.size());
        mSkipped.resize(mOutputs.size());
    }

public:
    // Reads, computes and writes the rows of the bytes from begin to end,
    // which start a record; atEnd: the input ends with them. With marks, the
    // start of each record is marked in the result. With ahead, the result of
    // the bytes from begin + aheadFrom on, read as if a record started there:
    // the reading stops at the first record that starts where one of ahead's
    // does, as from there on both read alike; the index of that mark, or npos.
    std::size_t run(const char* begin, const char* end, bool atEnd, ChunkResult& result, bool marks = false,
                    const ChunkResult* ahead = nullptr, std::size_t aheadFrom = 0) {
        result.out.reserve(static_cast<std::size_t>(end - begin) + (end - begin) / 2 + 64);
        const char* p = begin;
        std::uint64_t lines = 0;
        std::size_t next = 0; // the first of ahead's marks not yet passed
        for (;;) {
            // Empty lines are no records.
            while (p < end && (*p == '\n' || *p == '\r')) {
                if (*p == '\n') {
                    ++lines;
                    ++result.blankLines;
                }
                ++p;
            }
            if (ahead && static_cast<std::size_t>(p - begin) >= aheadFrom) {
                const std::size_t at = static_cast<std::size_t>(p - begin) - aheadFrom;
                while (next < ahead->marks.size() && ahead->marks[next].input < at)
                    ++next;
                if (next < ahead->marks.size() && ahead->marks[next].input == at) {
                    result.lineBreaks = lines;
                    return next;
                }
            }
            if (marks)
                result.marks.push_back({static_cast<std::size_t>(p - begin), result.out.size(), lines,
                                        result.blankLines, result.rows, result.failed, result.skipped,
                                        result.zeroed});
            if (p == end)
                break;
            if (!readRecord(p, end, atEnd, mPlan.delimiter, mRecord)) {
                // Longer than the limit however it ends (a CR at the end may be half a CRLF).
                if (static_cast<std::size_t>(end - p) > mOptions.maxLine + 1)
                    result.tooLong = true;
                else
                    result.tail = static_cast<std::size_t>(p - begin);
                break;
            }
            if (mRecord.size() > mOptions.maxLine) {
                result.tooLong = true;
                break;
            }
            row(result, lines);
            lines += mRecord.lineBreaks;
            p = mRecord.end;
        }
        result.lineBreaks = lines;
        return std::string::npos;
    }

private:
    void row(ChunkResult& result, std::uint64_t line) {
        const Record& r = mRecord;
        const std::size_t width = mPlan.width;
        const std::size_t count = r.fields.size();
        std::string shape;
        if (r.unterminated)
            shape = "a quoted field is not closed";
        else if (count != width)
            shape = "has " + std::to_string(count) + " fields, the header " + std::to_string(width);
        else if (r.textAfterQuote != std::string::npos)
            shape = "column " + printable(mPlan.header[r.textAfterQuote]) +
                    ": text after the closing quote of a quoted field";
        bool failed = !shape.empty(), skipped = false, zeroed = false;
        for (std::size_t k = 0; k < mOutputs.size(); ++k) {
            mProblems[k] = shape;
            mSkipped[k] = false;
            mResults[k].clear();
            if (shape.empty())
                compute(k, zeroed);
            failed = failed || !mProblems[k].empty();
            skipped = skipped || mSkipped[k];
        }
        // The row: its cells, padded when short so that its results stay under their headers.
        OutputBuffer& out = result.out;
        const char d = mPlan.delimiter;
        bool first = true;
        if (mPlan.allColumns) {
            if (r.plain) {
                out.append(r.begin, r.size());
            } else {
                for (std::size_t c = 0; c < count; ++c) {
                    if (c > 0)
                        out.push(d);
                    if (r.needsQuotes[c])
                        appendField(out, r.fields[c], d);
                    else
                        out.append(r.fields[c]);
                }
            }
            if (count < width)
                std::memset(out.room(width - count), d, width - count), out.used(width - count);
            first = false;
        } else {
            for (const std::size_t c : mPlan.written) {
                if (!first)
                    out.push(d);
                first = false;
                if (c < count)
                    appendField(out, r.fields[c], d);
            }
        }
        for (const std::string& cell : mResults) {
            if (!first)
                out.push(d);
            first = false;
            appendField(out, cell, d);
        }
        out.append(mPlan.lineBreak);
        if (failed) {
            ++result.failed;
            result.failures.push_back({result.rows, line, rowProblem(shape)});
        } else if (skipped) {
            ++result.skipped;
        }
        result.zeroed += zeroed;
        ++result.rows;
    }

    // Computes output k for the record: its result's cell, or its problem or skip.
    void compute(std::size_t k, bool& zeroed) {
        Formula& formula = *mOutputs[k].formula;
        std::string& problem = mProblems[k];
        const TableOptions& table = mOptions.table;
        const std::vector<std::string_view>& fields = mRecord.fields;
        for (const Formula::Column& b : formula.columns()) {
            if (b.column >= fields.size()) {
                problem = "no cell for " + formula.names()[b.position];
                return;
            }
            const std::string_view cell = fields[b.column];
            std::optional<double> number = cellNumber(cell, table.decimalComma);
            if (!number && table.empty != TableOptions::Empty::Error && isEmptyCell(cell)) {
                if (table.empty == TableOptions::Empty::Skip) {
                    mSkipped[k] = true;
                    return;
                }
                number = 0.0;
                zeroed = true;
            }
            if (!number) {
                problem = "column " + printable(mPlan.header[b.column]) + ": not a number: '" + printable(cell) + "'";
                // 1,5 in a table whose delimiter leaves commas to the cells.
                if (!table.decimalComma && table.delimiter != ',' && cellNumber(cell, true))
                    problem += " (for decimal commas give --decimal-comma)";
                return;
            }
            formula.set(b.position, *number);
        }
        const std::optional<double> value = formula.value();
        if (!value) {
            problem = evaluationError(formula.whyFailed());
            return;
        }
        mResults[k] = formatNumber(*value);
        if (table.decimalComma)
            std::replace(mResults[k].begin(), mResults[k].end(), '.', ',');
    }

    // What went wrong in a row, on one line: the row's shape, or each failed
    // output's problem, outputs that fail alike named together.
    std::string rowProblem(const std::string& shape) const {
        if (!shape.empty())
            return shape;
        std::string line;
        std::vector<bool> told(mOutputs.size(), false);
        for (std::size_t k = 0; k < mOutputs.size(); ++k) {
            if (mProblems[k].empty() || told[k])
                continue;
            std::string names;
            for (std::size_t j = k; j < mOutputs.size(); ++j) {
                if (mProblems[j] == mProblems[k]) {
                    told[j] = true;
                    names += (names.empty() ? "" : ", ") + printable(mOutputs[j].name);
                }
            }
            line += (line.empty() ? "" : "; ") + (mOutputs.size() > 1 ? names + ": " : std::string()) + mProblems[k];
        }
        return line;
    }

    const Options& mOptions;
    const Plan& mPlan;
    std::vector<Output> mOutputs;
    Record mRecord;
    std::vector<std::string> mProblems, mResults;
    std::vector<bool> mSkipped;
};

// A chunk of input and, once done, what it gives.
struct Chunk {
    std::string data;
    bool last = false;
    bool done = false;
    ChunkResult result;
};

// Threads that run chunks as they are queued.
class Pool {
public:
    // The formulas are read here, one after another: the reader is one per process.
    Pool(unsigned threads, const Options& options, const Plan& plan) {
        for (unsigned t = 0; t < threads; ++t)
            mWorkers.push_back(std::make_unique<Worker>(options, plan));
        for (unsigned t = 0; t < threads; ++t)
            mThreads.emplace_back([this, t] { work(*mWorkers[t]); });
    }
    ~Pool() {
        {
            const std::lock_guard<std::mutex> lock(mMutex);
            mClosing = true;
        }
        mQueued.notify_all();
        for (std::thread& t : mThreads)
            t.join();
    }
    void submit(Chunk* chunk) {
        {
            const std::lock_guard<std::mutex> lock(mMutex);
            mQueue.push_back(chunk);
        }
        mQueued.notify_one();
    }
    void wait(Chunk* chunk) {
        std::unique_lock<std::mutex> lock(mMutex);
        mDone.wait(lock, [chunk] { return chunk->done; });
    }

private:
    void work(Worker& worker) {
        for (;;) {
            Chunk* chunk;
            {
                std::unique_lock<std::mutex> lock(mMutex);
                mQueued.wait(lock, [this] { return mClosing || !mQueue.empty(); });
                if (mClosing)
                    return; // the run ends: what is queued is not wanted
                chunk = mQueue.front();
                mQueue.pop_front();
            }
            worker.run(chunk->data.data(), chunk->data.data() + chunk->data.size(), chunk->last, chunk->result, true);
            {
                const std::lock_guard<std::mutex> lock(mMutex);
                chunk->done = true;
            }
            mDone.notify_all();
        }
    }

    std::vector<std::unique_ptr<Worker>> mWorkers;
    std::vector<std::thread> mThreads;
    std::mutex mMutex;
    std::condition_variable mQueued, mDone;
    std::deque<Chunk*> mQueue;
    bool mClosing = false;
};

// Cuts the input into chunks of about a size, each ending after a line break.
class Chunker {
public:
    Chunker(TableSource& source, std::string rest, std::size_t size, std::size_t maxLine)
        : mSource(source), mRest(std::move(rest)), mSize(size), mMaxLine(maxLine) {}

    bool more() const { return !mRest.empty() || !mSource.atEnd(); }

    // The next chunk: to the last line break after the size, or to the end of
    // the input; without a line break, cut where no record can be within the limit.
    std::unique_ptr<Chunk> next() {
        auto chunk = std::make_unique<Chunk>();
        std::string& data = chunk->data;
        data.swap(mRest);
        data.reserve(mSize + mSize / 8);
        std::size_t searched = 0;
        for (;;) {
            if (data.size() < mSize && !mSource.atEnd())
                mSource.read(data, mSize - data.size());
            if (mSource.atEnd()) {
                chunk->last = true;
                return chunk;
            }
            if (data.size() < mSize)
                continue;
            const char* const b = data.data();
            const char* cut = nullptr;
            for (const char* p = b + data.size(); p > b + searched;) {
                --p;
                if (*p == '\n') {
                    cut = p + 1;
                    break;
                }
            }
            if (cut) {
                mRest.assign(cut, static_cast<std::size_t>(b + data.size() - cut));
                data.resize(static_cast<std::size_t>(cut - b));
                return chunk;
            }
            if (data.size() >= mSize + mMaxLine + 2)
                return chunk;
            searched = data.size();
            const std::size_t grow = std::min(data.size(), mSize + mMaxLine + 2 - data.size());
            mSource.read(data, grow);
            if (mSource.atEnd()) {
                chunk->last = true;
                return chunk;
            }
        }
    }

private:
    TableSource& mSource;
    std::string mRest;
    std::size_t mSize, mMaxLine;
};

// The chunk size: 1 MiB, or MATHPARSER_CHUNK_BYTES for tests that cut small tables often.
std::size_t chunkSize() {
    if (const char* given = std::getenv("MATHPARSER_CHUNK_BYTES")) {
        char* end = nullptr;
        const unsigned long long n = std::strtoull(given, &end, 10);
        if (end != given && *end == '\0' && n >= 1)
            return static_cast<std::size_t>(n);
    }
    return std::size_t(1) << 20;
}

// Writes the bytes to standard output, in one call.
void write(const OutputBuffer& out) {
    if (out.size() > 0) // an empty buffer has no storage to point to
        std::fwrite(out.data(), 1, out.size(), stdout);
}

// "3 rows", "1 row".
std::string counted(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

int evaluateTable(const Options& options) {
    std::vector<Output> outputs;
    outputs.push_back({options.table.as, nullptr});
    for (const auto& [name, text] : options.table.columns)
        outputs.push_back({name, nullptr});
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        const std::string& text = k == 0 ? options.formula : options.table.columns[k - 1].second;
        outputs[k].formula = Formula::read(text, Formula::Backend::MachineCode, options.rules());
        if (!outputs[k].formula) {
            reportNotAFormula(text);
            return Refused;
        }
    }
    const bool fromStdin = options.file == "-";
    const Input in{fromStdin ? stdin : openFile(options.file), !fromStdin};
    if (!in.file) {
        std::fprintf(stderr, "mathparser: cannot open %s: %s\n", printable(options.file).c_str(),
                     std::strerror(errno));
        return Refused;
    }
    TableSource source(in.file);
    const char delimiter = options.table.delimiter;
    const std::size_t maxLine = options.maxLine;

    // The header: the first record, after a byte order mark and empty lines.
    std::string bytes;
    source.read(bytes, std::size_t(1) << 16);
    Header header;
    std::size_t pos = 0;
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        header.bom = "\xEF\xBB\xBF";
        pos = 3;
    }
    std::uint64_t line = 1, blankLines = 0;
    Record first;
    for (;;) {
        while (pos < bytes.size() && (bytes[pos] == '\n' || bytes[pos] == '\r')) {
            if (bytes[pos] == '\n')
                ++line, ++blankLines;
            ++pos;
        }
        if (pos == bytes.size()) {
            bytes.clear();
            pos = 0;
            if (!source.atEnd()) {
                source.read(bytes, std::size_t(1) << 16);
                continue;
            }
            if (source.failed())
                return reportUnreadable(source, options);
            if (options.table.noHeader)
                return Ok; // no rows, nothing to write
            std::fprintf(stderr, "mathparser: %s: no header row\n", printable(options.file).c_str());
            return Refused;
        }
        if (readRecord(bytes.data() + pos, bytes.data() + bytes.size(), source.atEnd(), delimiter, first))
            break;
        if (bytes.size() - pos > maxLine + 1)
            return reportTooLong(line, options);
        // Never more than the longest record allows.
        source.read(bytes, std::min(std::max<std::size_t>(bytes.size(), std::size_t(1) << 16),
                                    pos + maxLine + 2 - bytes.size()));
    }
    if (source.failed() && source.compressed() && !TableSource::readsCompressed())
        return reportUnreadable(source, options);
    if (first.size() > maxLine)
        return reportTooLong(line, options);
    const std::string file = printable(options.file);
    if (!options.table.noHeader) {
        // A quote left open in the header would have swallowed every row.
        if (first.unterminated) {
            std::fprintf(stderr, "mathparser: %s: line %llu: a quoted field of the header is not closed\n",
                         file.c_str(), static_cast<unsigned long long>(line));
            return Refused;
        }
        if (first.textAfterQuote != std::string::npos) {
            std::fprintf(stderr, "mathparser: %s: line %llu: field %zu of the header has text after its closing quote\n",
                         file.c_str(), static_cast<unsigned long long>(line), first.textAfterQuote + 1);
            return Refused;
        }
    }
    // Lines ended by CR alone read as one: all of the table would be one record.
    if (first.bareCarriageReturn) {
        std::fprintf(stderr,
                     "mathparser: %s: line %llu: the %s holds a carriage return (CR) alone; lines ended by CR "
                     "alone (old Mac line ends) are not read as lines: convert them to LF or CRLF\n",
                     file.c_str(), static_cast<unsigned long long>(line),
                     options.table.noHeader ? "first record" : "header");
        return Refused;
    }
    header.crlf = first.contentEnd + 1 < first.end;
    for (std::size_t c = 0; c < first.fields.size(); ++c)
        header.names.push_back(options.table.noHeader ? "C" + std::to_string(c + 1) : std::string(first.fields[c]));
    if (!options.table.noHeader) {
        line += first.lineBreaks;
        pos = static_cast<std::size_t>(first.end - bytes.data());
    }
    Plan plan;
    if (!planTable(outputs, header, options, plan))
        return Refused;

    OutputBuffer head;
    head.append(header.bom);
    if (!options.table.noHeader) {
        bool firstName = true;
        const auto name = [&](std::string_view n) {
            if (!firstName)
                head.push(delimiter);
            firstName = false;
            appendField(head, n, delimiter);
        };
        if (plan.allColumns)
            for (const std::string& n : header.names)
                name(n);
        else
            for (const std::size_t c : plan.written)
                name(header.names[c]);
        for (const Output& o : outputs)
            name(o.name);
        head.append(plan.lineBreak);
    }
    write(head);

    // The rows, chunk by chunk, written in order.
    Progress progress(in.file);
    Chunker chunker(source, bytes.substr(pos), chunkSize(), maxLine);
    bytes = std::string();
    Worker own(options, plan, std::move(outputs));
    const unsigned threads = options.table.threads ? options.table.threads : mathparser::usableCores();
    // The window outlives the pool, whose threads may be reading its chunks.
    std::deque<std::unique_ptr<Chunk>> window;
    std::unique_ptr<Pool> pool;
    const std::size_t inFlight = 2 * static_cast<std::size_t>(threads) + 2;
    std::uint64_t row = 0, failedRows = 0, skippedRows = 0, zeroedRows = 0;
    int status = Ok;
    std::string carried; // a record the last chunk did not end
    for (;;) {
        while (window.size() < inFlight && chunker.more()) {
            std::unique_ptr<Chunk> chunk = chunker.next();
            // A table of one chunk is done here; more start the threads.
            if (threads > 1 && !pool && !(window.empty() && chunk->last))
                pool = std::make_unique<Pool>(threads, options, plan);
            if (pool)
                pool->submit(chunk.get());
            window.push_back(std::move(chunk));
            if (!pool)
                break;
        }
        if (window.empty())
            break;
        std::unique_ptr<Chunk> chunk = std::move(window.front());
        window.pop_front();
        if (pool)
            pool->wait(chunk.get());
        if (!carried.empty()) {
            // The chunk does not start a record: it is read again behind the
            // one carried, up to where the first reading comes to read alike.
            std::string data = carried + chunk->data;
            ChunkResult again;
            const std::size_t mark = own.run(data.data(), data.data() + data.size(), chunk->last, again, false,
                                             chunk->done ? &chunk->result : nullptr, carried.size());
            if (mark != std::string::npos)
                join(again, chunk->result, mark, carried.size());
            chunk->data.swap(data);
            chunk->result = std::move(again);
            carried.clear();
        } else if (!chunk->done) {
            own.run(chunk->data.data(), chunk->data.data() + chunk->data.size(), chunk->last, chunk->result);
        }
        ChunkResult& r = chunk->result;
        if (r.tail != std::string::npos)
            carried.assign(chunk->data, r.tail, std::string::npos);
        write(r.out);
        checkOutput(); // a full disk or a closed pipe: the rest would be lost anyway
        if (!r.failures.empty()) {
            progress.clear();
            status = Failed;
            // Rows before their messages, where both go to one place.
            std::fflush(stdout);
            checkOutput();
        }
        for (const Failure& f : r.failures)
            std::fprintf(stderr, "mathparser: row %llu (line %llu): %s\n",
                         static_cast<unsigned long long>(row + f.row + 1),
                         static_cast<unsigned long long>(line + f.line), f.problem.c_str());
        row += r.rows;
        failedRows += r.failed;
        skippedRows += r.skipped;
        zeroedRows += r.zeroed;
        blankLines += r.blankLines;
        line += r.lineBreaks;
        if (r.tooLong) {
            progress.clear();
            pool.reset();
            return reportTooLong(line, options);
        }
        progress.update(row, source.bytesRead());
    }
    pool.reset();
    progress.clear();
    if (source.failed())
        return reportUnreadable(source, options);
    // The closing summary: nothing is dropped without a word.
    std::string summary;
    if (failedRows > 0)
        summary = std::to_string(failedRows) + " of " + counted(row, "row", "rows") + " without a value";
    if (skippedRows > 0)
        summary += (summary.empty() ? "" : "; ") + counted(skippedRows, "row", "rows") +
                   " with an empty cell skipped";
    if (zeroedRows > 0)
        summary += (summary.empty() ? "" : "; ") + counted(zeroedRows, "row", "rows") +
                   " with an empty cell read as 0";
    if (blankLines > 0)
        summary += (summary.empty() ? "" : "; ") + counted(blankLines, "blank line", "blank lines") + " skipped";
    if (!summary.empty()) {
        std::fflush(stdout);
        checkOutput();
        std::fprintf(stderr, "mathparser: %s\n", summary.c_str());
    }
    return status;
}

} // namespace Tool
