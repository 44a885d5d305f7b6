// mathparser: evaluates formulas from the command line, from standard input,
// or over the rows of a CSV table. A host of the library like any other.

#include "Csv.h"
#include "Diagnose.h"
#include "Numbers.h"
#include "Platform.h"

#include <eval/Evaluator.h>
#include <mathparser/CompiledFormula.h>
#include <mathparser/MathParserNode.h>
#include <mathparser/Reader.h>
#include <mathparser/Tokens.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <new>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using System::String;

constexpr const char* Usage =
    "usage: mathparser FORMULA [NAME=VALUE ...]       print the formula's value\n"
    "       mathparser --names FORMULA                print the names it uses\n"
    "       mathparser - [NAME=VALUE ...]             evaluate each line of standard input\n"
    "       mathparser --csv FILE FORMULA [NAME=VALUE ...]\n"
    "                                                 evaluate for every row of a CSV table\n"
    "       mathparser --help | --version\n"
    "options: --zero  names without a value read 0 (else each is an error)\n"
    "         --max-line BYTES  longest line of the - mode (default 64 MiB)\n"
    "         with --csv: --as NAME (the output column, default result), --column NAME=FORMULA\n"
    "         (one more output column), --bind NAME=HEADER (a name takes another column),\n"
    "         --delimiter CHAR, --tab, --no-header (columns are then C1, C2, ...)\n"
    "         --      ends the options: the next argument is the FORMULA, as in -- -2\n";

constexpr const char* Language =
    "\n"
    "The language:\n"
    "  numbers   2  0.5  .5  1.5E-3 (no sign: -2 is minus applied to 2)\n"
    "  names     upper-case letters and digits, optionally after $: X  A1  $RATE\n"
    "  operators + - * / ^, all grouping from the left, ^ too: 2^3^2 is 64\n"
    "  unary -   and the functions sqrt ln tan cos sin (radians) bind tightest and\n"
    "            take a number, a name or a parenthesised expression: -2^2 is 4,\n"
    "            sqrt X+1 is (sqrt X)+1\n"
    "  errors    dividing by zero, and raising zero to any power (0^2 too), are\n"
    "            errors; everything else follows IEEE arithmetic: sqrt(-1) is nan\n"
    "\n"
    "Exit status: 0 every value computed, 1 an evaluation error or a line or row\n"
    "without a value, 2 a usage error, a text that is no formula, unreadable input.\n";

// Exit statuses.
constexpr int Ok = 0;
constexpr int Failed = 1; // an evaluation error, or a line or row without a value
constexpr int Refused = 2; // usage errors, texts that are no formula, unreadable input

struct UsageError {
    std::string reason;
};

struct Assignment {
    std::string name;
    double value;
};

// Whether names without a value read 0 (--zero), as in the library, instead of
// being refused.
bool zeroForMissing = false;

// The assignment that gives name its value: the last of those naming it, as
// they are applied in order. Null when none does.
const Assignment* assignmentFor(const std::vector<Assignment>& assignments, const std::string& name) {
    for (auto a = assignments.rbegin(); a != assignments.rend(); ++a)
        if (a->name == name)
            return &*a;
    return nullptr;
}

// The first of names that no assignment gives a value, or null.
const std::string* missingName(const std::vector<std::string>& names, const std::vector<Assignment>& assignments) {
    for (const std::string& name : names)
        if (!assignmentFor(assignments, name))
            return &name;
    return nullptr;
}

// Said once, whoever finds it first: a run stops at the first failed write.
bool writeFailureReported = false;
void reportWriteFailure() {
    if (!writeFailureReported)
        std::fprintf(stderr, "mathparser: error writing standard output\n");
    writeFailureReported = true;
}

// Input as it may appear in a message: bytes below 0x20 and 0x7F as \xNN, so
// that no hostile text can drive the terminal. Standard output keeps the data.
std::string printable(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            static const char digits[] = "0123456789abcdef";
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 15];
        } else {
            out += c;
        }
    }
    return out;
}

// "give X=VALUE", and for a name that starts with digits, how to write a product.
std::string missingHint(const std::string& name) {
    std::string hint = "give " + name + "=VALUE";
    std::size_t digits = 0;
    while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9')
        ++digits;
    if (digits > 0 && digits < name.size())
        hint += "; " + name + " is one name; for " + name.substr(0, digits) + " times " + name.substr(digits) +
                " write " + name.substr(0, digits) + "*" + name.substr(digits);
    return hint;
}

std::string bytesOf(const String& s) {
    std::string out;
    for (const char16_t unit : s.Units())
        out += static_cast<char>(unit & 0xFF);
    return out;
}

// The facade, seen from a host: names in, numbers in, value out.
class Formula : public Eval::Evaluator {
public:
    // The bytes become one character each, so the engine sees exactly what was typed.
    bool read(std::string_view text) { return GetConstants(String::FromBytes(text)); }

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : *mConstants)
            out.push_back(bytesOf(entry.Key));
        return out;
    }

    // Sets a name's number, adding the entry when the formula does not use it.
    void set(const std::string& name, double value) {
        const String key = String::FromBytes(name);
        if (mConstants->ContainsKey(key))
            (*mConstants)[key] = value;
        else
            mConstants->Add(key, value);
    }

    void set(const std::vector<Assignment>& assignments) {
        for (const Assignment& a : assignments)
            set(a.name, a.value);
    }

    // The value, or nothing after an evaluation error.
    std::optional<double> value() {
        try {
            return Evaluate();
        } catch (const System::Exception&) {
            return std::nullopt;
        }
    }
};

std::vector<Assignment> parseAssignments(char** first, char** last) {
    std::vector<Assignment> out;
    for (char** arg = first; arg != last; ++arg) {
        const std::string_view text(*arg);
        const std::size_t eq = text.find('=');
        if (eq == std::string_view::npos || eq == 0)
            throw UsageError{"expected NAME=VALUE, got '" + printable(text) + "'"};
        const std::optional<double> value = Tool::parseNumber(text.substr(eq + 1));
        if (!value)
            throw UsageError{"not a number in '" + printable(text) + "'"};
        // Cut as the reader cuts a formula's names, so that NAME reaches the same name.
        out.push_back({std::string(text.substr(0, std::min(eq, MathParser::MaxSlotNameLength))), *value});
    }
    return out;
}

// The formula compiled, its names in the facade's order, and the numbers by
// position. Nothing when it is no formula. A formula evaluated once is
// interpreted: translating it into machine code would cost more than it saves.
class Program {
public:
    using Backend = MathParser::CompiledFormula::Backend;
    static std::unique_ptr<Program> read(const std::string& text, Backend backend) {
        // The engine reads up to the first zero byte, as the facade does.
        std::unique_ptr<MathParser::MathParserNode> tree(MathParser::MathParserNode::parse(text.c_str()));
        if (!tree)
            return nullptr;
        return std::unique_ptr<Program>(
            new Program(tree.get(), MathParser::CompiledFormula::namesOf(tree.get()), backend));
    }

    const std::vector<std::string>& names() const { return mFormula.names(); }

    // Gives every name its fixed number, 0 when it has none.
    void set(const std::vector<Assignment>& assignments) {
        for (std::size_t i = 0; i < names().size(); ++i) {
            const Assignment* a = assignmentFor(assignments, names()[i]);
            mNumbers[i] = a ? a->value : 0.0;
        }
    }
    void set(std::size_t position, double value) { mNumbers[position] = value; }
    // The number given to a name now, 0 for one the formula does not use.
    double number(const std::string& name) const {
        for (std::size_t i = 0; i < names().size(); ++i)
            if (names()[i] == name)
                return mNumbers[i];
        return 0.0;
    }

    std::optional<double> value() const {
        const MathParser::ExpressionValue v = mFormula.evaluate(mNumbers.data());
        if (v.res() == MathParser::ExpressionError)
            return std::nullopt;
        return v.val();
    }

private:
    Program(MathParser::MathParserNode* tree, std::vector<std::string> names, Backend backend)
        : mFormula(tree, std::move(names), backend), mNumbers(mFormula.names().size(), 0.0) {}

    MathParser::CompiledFormula mFormula;
    std::vector<double> mNumbers;
};

// Reports a text that is no formula: a caret under where it stops being one,
// and what is wrong there.
void reportNotAFormula(const std::string& text) {
    const std::string prefix = "mathparser: not a formula: ";
    // The engine reads up to the first zero byte, so the position is found in that.
    const std::string seen(text.c_str());
    const MathParser::SyntaxError error = MathParser::describeSyntaxError(seen.c_str());
    std::ptrdiff_t offset = error.offset;
    if (offset < 0 || offset > static_cast<std::ptrdiff_t>(seen.size()))
        offset = static_cast<std::ptrdiff_t>(seen.size());
    std::string marker(prefix.size(), ' ');
    for (std::ptrdiff_t i = 0; i < offset; ++i) {
        const unsigned char byte = static_cast<unsigned char>(seen[static_cast<std::size_t>(i)]);
        if (byte < 0x20 || byte == 0x7F)
            marker += "    "; // shown as \xNN
        else if ((byte & 0xC0) != 0x80) // one column per UTF-8 character
            marker += ' ';
    }
    std::fprintf(stderr, "%s%s\n%s^ %s\n", prefix.c_str(), printable(seen).c_str(), marker.c_str(),
                 printable(Tool::explainSyntaxError(seen, error)).c_str());
}

void printValue(double value) { std::printf("%s\n", Tool::formatNumber(value).c_str()); }

int evaluateOne(const std::string& text, const std::vector<Assignment>& assignments) {
    Formula formula;
    if (!formula.read(text)) {
        reportNotAFormula(text);
        return Refused;
    }
    const std::vector<std::string> names = formula.names();
    if (const std::string* missing = zeroForMissing ? nullptr : missingName(names, assignments)) {
        std::fprintf(stderr, "mathparser: no value for %s (%s)\n", printable(*missing).c_str(),
                     printable(missingHint(*missing)).c_str());
        return Refused;
    }
    formula.set(assignments);
    const std::optional<double> value = formula.value();
    if (!value) {
        const std::string why = Tool::explainFailure(text, [&](const std::string& name) {
            const Assignment* a = assignmentFor(assignments, name);
            return a ? a->value : 0.0;
        });
        if (why.empty())
            std::fprintf(stderr, "mathparser: Evaluation error.\n");
        else
            std::fprintf(stderr, "mathparser: Evaluation error: %s\n", printable(why).c_str());
        return Failed;
    }
    printValue(*value);
    return Ok;
}

int listNames(const std::string& text) {
    Formula formula;
    if (!formula.read(text)) {
        reportNotAFormula(text);
        return Refused;
    }
    for (const std::string& name : formula.names())
        std::printf("%s\n", name.c_str());
    return Ok;
}

// Longest line the - mode takes (--max-line); longer ones are refused without
// being held, so that endless input runs in bounded memory.
std::size_t maxLine = std::size_t(64) << 20;

// Reads lines from a file descriptor without their "\n" or "\r\n". Before it
// would wait for more input it flushes standard output, so that a coprocess
// gets each answer as soon as it has asked; reading in blocks costs a batch
// nothing.
class LineReader {
public:
    enum class Result { Line, TooLong, End, Error };

    explicit LineReader(int fd) : mFd(fd), mBlock(std::size_t(64) << 10) {}

    // Raises std::bad_alloc when a line within the limit cannot be held.
    Result next(std::string_view& line) {
        mLine.clear();
        bool tooLong = false, any = false;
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
            if (!tooLong && mLine.size() + part > maxLine) {
                tooLong = true;
                mLine.clear();
                mLine.shrink_to_fit();
            }
            if (!tooLong)
                mLine.append(begin, part);
            mStart += part;
            if (newline) {
                ++mStart;
                break;
            }
        }
        if (tooLong)
            return Result::TooLong;
        if (!mLine.empty() && mLine.back() == '\r')
            mLine.pop_back();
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
    std::vector<char> mBlock;
    std::size_t mStart = 0, mEnd = 0;
    std::string mLine;
};

int evaluateLines(const std::vector<Assignment>& assignments) {
    int status = Ok;
    LineReader lines(STDIN_FILENO);
    std::string text;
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
            std::printf("error: line longer than %zu bytes\n", maxLine);
            status = Failed;
            continue;
        }
        text.assign(line);
        // A zero byte is no part of any formula: the line is not cut at it.
        const std::unique_ptr<Program> program = text.find('\0') != std::string::npos
                                                     ? nullptr
                                                     : Program::read(text, Program::Backend::Interpreter);
        if (!program) {
            std::fputs("error: not a formula\n", stdout);
            status = Failed;
            continue;
        }
        if (const std::string* missing = zeroForMissing ? nullptr : missingName(program->names(), assignments)) {
            std::printf("error: no value for %s\n", missing->c_str());
            status = Failed;
            continue;
        }
        program->set(assignments);
        if (const std::optional<double> value = program->value()) {
            printValue(*value);
        } else {
            std::fputs("error: Evaluation error.\n", stdout);
            status = Failed;
        }
        if (std::ferror(stdout)) {
            reportWriteFailure();
            return Refused;
        }
    }
    return status;
}

// Shows rows done on a terminal, for runs longer than a second.
class Progress {
public:
    // Drawn only for a person watching a run whose output goes elsewhere.
    Progress(std::FILE* in)
        : mStart(std::chrono::steady_clock::now()),
          mEnabled(isatty(STDERR_FILENO) != 0 && isatty(STDOUT_FILENO) == 0) {
        struct stat st;
        if (fstat(fileno(in), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
            mSize = static_cast<std::uint64_t>(st.st_size);
    }
    void update(std::uint64_t rows, std::uint64_t bytes) {
        if (!mEnabled || rows % 1024 != 0)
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

// The --csv mode's own options.
struct TableOptions {
    std::string as = "result";                                 // --as NAME
    std::vector<std::pair<std::string, std::string>> columns;   // --column NAME=FORMULA
    std::vector<std::pair<std::string, std::string>> bind;      // --bind NAME=HEADER
    char delimiter = ',';                                      // --delimiter CHAR, --tab
    bool noHeader = false;                                     // --no-header
    bool given = false;                                        // whether any was
};
TableOptions table;

int evaluateTable(const char* file, const std::string& text, const std::vector<Assignment>& assignments) {
    // Each output column: a formula, and where its names find their numbers.
    struct Binding {
        std::size_t position; // among the program's names
        std::size_t column;
    };
    struct Output {
        std::string name, text;
        std::unique_ptr<Program> program;
        std::vector<Binding> columns;
    };
    std::vector<Output> outputs;
    outputs.push_back({table.as, text, nullptr, {}});
    for (const auto& [name, formula] : table.columns)
        outputs.push_back({name, formula, nullptr, {}});
    for (Output& o : outputs) {
        o.program = Program::read(o.text, Program::Backend::MachineCode);
        if (!o.program) {
            reportNotAFormula(o.text);
            return Refused;
        }
    }
    const bool fromStdin = std::strcmp(file, "-") == 0;
    std::FILE* in = fromStdin ? stdin : std::fopen(file, "rb");
    if (!in) {
        std::fprintf(stderr, "mathparser: cannot open %s: %s\n", printable(file).c_str(), std::strerror(errno));
        return Refused;
    }
    struct Closer {
        std::FILE* f;
        bool owned;
        ~Closer() {
            if (owned)
                std::fclose(f);
        }
    } closer{in, !fromStdin};

    Tool::CsvReader reader(in, table.delimiter);
    std::vector<std::string> header, fields;
    if (!reader.next(header)) {
        if (table.noHeader)
            return Ok; // no rows, nothing to write
        std::fprintf(stderr, "mathparser: %s: no header row\n", printable(file).c_str());
        return Refused;
    }
    // A quote left open in the header would have swallowed every row.
    if (reader.unterminated() && !table.noHeader) {
        std::fprintf(stderr, "mathparser: %s: line %llu: a quoted field of the header is not closed\n",
                     printable(file).c_str(), static_cast<unsigned long long>(reader.line()));
        return Refused;
    }
    // A byte order mark is no part of the first column's name.
    std::string bom;
    if (header[0].compare(0, 3, "\xEF\xBB\xBF") == 0) {
        bom = header[0].substr(0, 3);
        header[0].erase(0, 3);
    }
    // Without a header the first record is a row, and the columns are C1, C2, ...
    bool pending = false;
    if (table.noHeader) {
        fields = header;
        for (std::size_t c = 0; c < header.size(); ++c)
            header[c] = "C" + std::to_string(c + 1);
        pending = true;
    }
    const std::size_t width = header.size();

    // Output names must not hide a column of the table, nor each other.
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        const std::string& name = outputs[k].name;
        bool clash = std::find(header.begin(), header.end(), name) != header.end() && !table.noHeader;
        for (std::size_t j = 0; j < k; ++j)
            clash = clash || outputs[j].name == name;
        if (clash) {
            std::fprintf(stderr, "mathparser: %s: the output column '%s' is already a column (name it with --as NAME "
                                 "or --column NAME=FORMULA)\n",
                         printable(file).c_str(), printable(name).c_str());
            return Refused;
        }
    }

    // Every name needs a column or a fixed number, before any row is read.
    for (Output& o : outputs) {
        const std::vector<std::string>& names = o.program->names();
        for (std::size_t position = 0; position < names.size(); ++position) {
            const std::string& name = names[position];
            std::string wanted = name;
            for (const auto& [bound, column] : table.bind)
                if (bound == name)
                    wanted = column;
            const auto column = std::find(header.begin(), header.end(), wanted);
            if (column != header.end()) {
                o.columns.push_back({position, static_cast<std::size_t>(column - header.begin())});
                continue;
            }
            if (!assignmentFor(assignments, name) && !zeroForMissing) {
                std::fprintf(stderr, "mathparser: %s: no column and no NAME=VALUE for the name %s (%s)\n",
                             printable(file).c_str(), printable(name).c_str(), printable(missingHint(name)).c_str());
                return Refused;
            }
        }
        o.program->set(assignments);
    }

    const char* lineBreak = reader.crlf() ? "\r\n" : "\n";
    std::fputs(bom.c_str(), stdout);
    if (!table.noHeader) {
        for (const Output& o : outputs)
            header.push_back(o.name);
        Tool::writeCsvRecord(stdout, header, lineBreak, table.delimiter);
    }

    int status = Ok;
    Progress progress(in);
    std::uint64_t row = 0;
    while (pending || reader.next(fields)) {
        pending = false;
        ++row;
        std::string shape;
        if (reader.unterminated())
            shape = "a quoted field is not closed";
        else if (fields.size() != width)
            shape = "has " + std::to_string(fields.size()) + " fields, the header " + std::to_string(width);
        std::vector<std::string> results(outputs.size()), problems(outputs.size());
        for (std::size_t k = 0; k < outputs.size(); ++k) {
            Output& o = outputs[k];
            std::string problem = shape;
            for (const Binding& b : o.columns) {
                if (!problem.empty())
                    break;
                const std::string& name = o.program->names()[b.position];
                if (b.column >= fields.size()) {
                    problem = "no cell for " + name;
                    break;
                }
                const std::optional<double> number = Tool::parseNumber(fields[b.column]);
                if (!number)
                    problem = "column " + printable(header[b.column]) + ": not a number: '" +
                              printable(fields[b.column]) + "'";
                else
                    o.program->set(b.position, *number);
            }
            std::optional<double> value;
            if (problem.empty() && !(value = o.program->value())) {
                const std::string why = Tool::explainFailure(
                    o.text, [&o](const std::string& name) { return o.program->number(name); });
                problem = why.empty() ? "Evaluation error." : "Evaluation error: " + printable(why);
            }
            results[k] = value ? Tool::formatNumber(*value) : std::string();
            problems[k] = problem;
        }
        // A short row is padded, so that its results stay under their headers.
        if (fields.size() < width)
            fields.resize(width);
        fields.insert(fields.end(), results.begin(), results.end());
        Tool::writeCsvRecord(stdout, fields, lineBreak, table.delimiter);
        if (std::ferror(stdout)) {
            // A full disk or a closed pipe: the rest would be lost anyway.
            progress.clear();
            reportWriteFailure();
            return Refused;
        }
        for (std::size_t k = 0; k < outputs.size(); ++k) {
            if (problems[k].empty() || (k > 0 && problems[k] == shape))
                continue; // a row's shape is told once
            progress.clear();
            const std::string which = outputs.size() > 1 && problems[k] != shape ? outputs[k].name + ": " : "";
            std::fprintf(stderr, "mathparser: row %llu (line %llu): %s%s\n", static_cast<unsigned long long>(row),
                         static_cast<unsigned long long>(reader.line()), printable(which).c_str(), problems[k].c_str());
            status = Failed;
        }
        progress.update(row, reader.bytesRead());
    }
    if (reader.failed()) {
        std::fprintf(stderr, "mathparser: error reading %s\n", printable(file).c_str());
        return Refused;
    }
    return status;
}

int run(int argc, char** argv) {
    // The options: --zero anywhere before "--", and "--", after which the next
    // argument is the formula whatever it looks like.
    std::vector<char*> args{argv[0]};
    bool formulaNext = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a(argv[i]);
        if (!formulaNext && a == "--zero") {
            zeroForMissing = true;
        } else if (!formulaNext && (a == "--as" || a == "--column" || a == "--bind" || a == "--delimiter")) {
            if (i + 1 >= argc)
                throw UsageError{std::string(a) + " needs a value"};
            const std::string_view value(argv[++i]);
            table.given = true;
            if (a == "--as") {
                table.as = std::string(value);
            } else if (a == "--delimiter") {
                if (value.size() != 1 || value[0] == '"' || value[0] == '\r' || value[0] == '\n')
                    throw UsageError{"--delimiter takes one character other than a quote or a line break"};
                table.delimiter = value[0];
            } else {
                const std::size_t eq = value.find('=');
                if (eq == std::string_view::npos || eq == 0 || eq + 1 == value.size())
                    throw UsageError{std::string(a) + (a == "--bind" ? " takes NAME=HEADER" : " takes NAME=FORMULA") +
                                     ", got '" + printable(value) + "'"};
                auto& list = a == "--bind" ? table.bind : table.columns;
                list.emplace_back(std::string(value.substr(0, eq)), std::string(value.substr(eq + 1)));
            }
        } else if (!formulaNext && (a == "--tab" || a == "--no-header")) {
            table.given = true;
            if (a == "--tab")
                table.delimiter = '\t';
            else
                table.noHeader = true;
        } else if (!formulaNext && a == "--max-line") {
            const std::optional<double> bytes = i + 1 < argc ? Tool::parseNumber(argv[i + 1]) : std::nullopt;
            if (!bytes || !(*bytes >= 1) || *bytes > 1e15 || *bytes != std::floor(*bytes))
                throw UsageError{"--max-line takes a number of bytes"};
            maxLine = static_cast<std::size_t>(*bytes);
            ++i;
        } else if (!formulaNext && a == "--") {
            formulaNext = true;
            for (int j = i + 1; j < argc; ++j)
                args.push_back(argv[j]);
            break;
        } else {
            args.push_back(argv[i]);
        }
    }
    argc = static_cast<int>(args.size());
    args.push_back(nullptr);
    argv = args.data();
    if (argc < 2)
        throw UsageError{"no formula given"};
    if (formulaNext)
        return evaluateOne(argv[1], parseAssignments(argv + 2, argv + argc));
    const std::string_view first(argv[1]);
    if (first == "--help" || first == "-h") {
        std::fputs(Usage, stdout);
        std::fputs(Language, stdout);
        return Ok;
    }
    if (first == "--version") {
        std::printf("mathparser %s\n", MATHPARSER_VERSION);
        return Ok;
    }
    if (first == "--names") {
        if (argc != 3)
            throw UsageError{"--names takes exactly one FORMULA"};
        return listNames(argv[2]);
    }
    if (table.given && first != "--csv")
        throw UsageError{"--as, --column, --bind, --delimiter, --tab and --no-header go with --csv"};
    if (first == "--csv") {
        if (argc < 4)
            throw UsageError{"--csv needs a FILE and a FORMULA"};
        return evaluateTable(argv[2], argv[3], parseAssignments(argv + 4, argv + argc));
    }
    if (first == "-")
        return evaluateLines(parseAssignments(argv + 2, argv + argc));
    if (first.size() > 1 && first[0] == '-' && first[1] == '-')
        throw UsageError{"unknown option '" + std::string(first) + "'"};
    return evaluateOne(argv[1], parseAssignments(argv + 2, argv + argc));
}

} // namespace

int main(int argc, char** argv) {
    Tool::preparePlatform(argc, argv);
    int status;
    try {
        status = run(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "mathparser: %s\n%s", e.reason.c_str(), Usage);
        status = Refused;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mathparser: %s\n", e.what());
        status = Refused;
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        reportWriteFailure();
        return Refused;
    }
    return status;
}
