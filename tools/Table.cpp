// The --csv mode: formulas over every row of a table, written out with a
// column of results for each.
#include "Csv.h"
#include "Formula.h"
#include "Messages.h"
#include "Modes.h"
#include "Numbers.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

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

// The table's input, closed at the end unless it is standard input.
struct Input {
    std::FILE* file;
    bool owned;
    ~Input() {
        if (owned && file)
            std::fclose(file);
    }
};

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
    std::vector<std::string> firstRow; // the record read as a row, with --no-header
    bool pending = false;
};

// The input's name in messages.
std::string inputName(const Options& options) {
    return options.file == "-" ? "standard input" : printable(options.file);
}

// Says that a record is longer than --max-line allows: the run stops, as a
// table cannot skip a record without shifting the rows after it.
int reportTooLong(const CsvReader& reader, const Options& options) {
    std::fprintf(stderr,
                 "mathparser: %s: line %llu: a record longer than %zu bytes; the run stops "
                 "(--max-line BYTES allows longer ones)\n",
                 printable(options.file).c_str(), static_cast<unsigned long long>(reader.line()), options.maxLine);
    return Refused;
}

// Reads the header; nothing, with the status to return, when there is none to use.
std::optional<Header> readHeader(CsvReader& reader, const Options& options, int& status) {
    Header h;
    status = Refused;
    if (!reader.next(h.names)) {
        if (reader.failed()) {
            std::fprintf(stderr, "mathparser: cannot read %s: %s\n", inputName(options).c_str(),
                         std::strerror(reader.error()));
            return std::nullopt;
        }
        if (options.table.noHeader) {
            status = Ok; // no rows, nothing to write
            return std::nullopt;
        }
        std::fprintf(stderr, "mathparser: %s: no header row\n", printable(options.file).c_str());
        return std::nullopt;
    }
    if (reader.tooLong()) {
        status = reportTooLong(reader, options);
        return std::nullopt;
    }
    if (!options.table.noHeader) {
        // A quote left open in the header would have swallowed every row.
        if (reader.unterminated()) {
            std::fprintf(stderr, "mathparser: %s: line %llu: a quoted field of the header is not closed\n",
                         printable(options.file).c_str(), static_cast<unsigned long long>(reader.line()));
            return std::nullopt;
        }
        if (reader.textAfterQuote() != std::string::npos) {
            std::fprintf(stderr, "mathparser: %s: line %llu: field %zu of the header has text after its closing quote\n",
                         printable(options.file).c_str(), static_cast<unsigned long long>(reader.line()),
                         reader.textAfterQuote() + 1);
            return std::nullopt;
        }
    }
    // A byte order mark is no part of the first column's name; it is written back.
    if (reader.bom())
        h.bom = "\xEF\xBB\xBF";
    if (options.table.noHeader) {
        h.firstRow = h.names;
        for (std::size_t c = 0; c < h.names.size(); ++c)
            h.names[c] = "C" + std::to_string(c + 1);
        h.pending = true;
    }
    status = Ok;
    return h;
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

// Whether every output has a name of its own and every name a number; says
// what is wrong when not.
bool bindOutputs(std::vector<Output>& outputs, const Header& header, const Options& options) {
    const std::string file = printable(options.file);
    // Output names must not hide a column of the table, nor each other.
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        const std::string& name = outputs[k].name;
        bool clash = !options.table.noHeader && std::find(header.names.begin(), header.names.end(), name) !=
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
    // A name bound to a column the table lacks is a slip, whether or not a formula uses it.
    for (const auto& [name, column] : options.table.bind) {
        if (std::find(header.names.begin(), header.names.end(), column) == header.names.end()) {
            std::fprintf(stderr, "mathparser: %s: no column '%s' for %s%s\n", file.c_str(), printable(column).c_str(),
                         printable(name).c_str(), delimiterHint(header, options).c_str());
            return false;
        }
    }
    // Every name needs a column or a fixed number, before any row is read.
    const auto columnOf = [&](const std::string& name) -> std::optional<std::size_t> {
        std::string wanted = name;
        for (const auto& [bound, column] : options.table.bind)
            if (bound == name)
                wanted = column;
        const auto column = std::find(header.names.begin(), header.names.end(), wanted);
        if (column == header.names.end())
            return std::nullopt;
        return static_cast<std::size_t>(column - header.names.begin());
    };
    for (Output& o : outputs) {
        if (const std::string* missing = o.formula->bind(options.assignments, options.zero, columnOf)) {
            std::fprintf(stderr, "mathparser: %s: no column and no NAME=VALUE for the name %s (%s%s)\n", file.c_str(),
                         printable(*missing).c_str(), printable(missingHint(*missing)).c_str(),
                         delimiterHint(header, options).c_str());
            return false;
        }
    }
    return true;
}

// A cell's number: with decimal commas 1,5 is 1.5, and a point is no part of a number.
std::optional<double> cellNumber(const std::string& cell, bool decimalComma) {
    if (!decimalComma)
        return parseNumber(cell);
    if (cell.find('.') != std::string::npos)
        return std::nullopt;
    std::string text = cell;
    std::replace(text.begin(), text.end(), ',', '.');
    return parseNumber(text);
}

// A result's cell, written with the table's decimal mark.
std::string resultCell(double value, bool decimalComma) {
    std::string text = formatNumber(value);
    if (decimalComma)
        std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

// Computes one output for a row: the result's cell, and what went wrong (empty when nothing did).
std::string compute(Formula& formula, const std::vector<std::string>& fields, const std::vector<std::string>& header,
                    const TableOptions& table, std::string& problem) {
    for (const Formula::Column& b : formula.columns()) {
        if (!problem.empty())
            return {};
        if (b.column >= fields.size()) {
            problem = "no cell for " + formula.names()[b.position];
            return {};
        }
        const std::string& cell = fields[b.column];
        const std::optional<double> number = cellNumber(cell, table.decimalComma);
        if (!number) {
            problem = "column " + printable(header[b.column]) + ": not a number: '" + printable(cell) + "'";
            // 1,5 in a table whose delimiter leaves commas to the cells.
            if (!table.decimalComma && table.delimiter != ',' && cellNumber(cell, true))
                problem += " (for decimal commas give --decimal-comma)";
            return {};
        }
        formula.set(b.position, *number);
    }
    if (!problem.empty())
        return {};
    const std::optional<double> value = formula.value();
    if (!value) {
        problem = evaluationError(formula.whyFailed());
        return {};
    }
    return resultCell(*value, table.decimalComma);
}

// What went wrong in a row, on one line: the row's shape, or each failed
// output's problem, outputs that fail alike named together.
std::string rowProblem(const std::vector<Output>& outputs, const std::vector<std::string>& problems,
                       const std::string& shape) {
    if (!shape.empty())
        return shape;
    if (std::all_of(problems.begin(), problems.end(), [](const std::string& p) { return p.empty(); }))
        return {};
    std::string line;
    std::vector<bool> told(outputs.size(), false);
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        if (problems[k].empty() || told[k])
            continue;
        std::string names;
        for (std::size_t j = k; j < outputs.size(); ++j) {
            if (problems[j] == problems[k]) {
                told[j] = true;
                names += (names.empty() ? "" : ", ") + printable(outputs[j].name);
            }
        }
        line += (line.empty() ? "" : "; ") + (outputs.size() > 1 ? names + ": " : std::string()) + problems[k];
    }
    return line;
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
    const Input in{fromStdin ? stdin : std::fopen(options.file.c_str(), "rb"), !fromStdin};
    if (!in.file) {
        std::fprintf(stderr, "mathparser: cannot open %s: %s\n", printable(options.file).c_str(),
                     std::strerror(errno));
        return Refused;
    }

    CsvReader reader(in.file, options.table.delimiter, options.maxLine);
    int status = Ok;
    std::optional<Header> header = readHeader(reader, options, status);
    if (!header)
        return status;
    const std::size_t width = header->names.size();
    if (!bindOutputs(outputs, *header, options))
        return Refused;

    const char* lineBreak = reader.crlf() ? "\r\n" : "\n";
    std::fputs(header->bom.c_str(), stdout);
    if (!options.table.noHeader) {
        std::vector<std::string> out = header->names;
        for (const Output& o : outputs)
            out.push_back(o.name);
        writeCsvRecord(stdout, out, lineBreak, options.table.delimiter);
    }

    Progress progress(in.file);
    std::uint64_t row = 0, failedRows = 0;
    std::vector<std::string> fields = std::move(header->firstRow);
    bool pending = header->pending;
    while (pending || reader.next(fields)) {
        pending = false;
        if (reader.tooLong()) {
            progress.clear();
            return reportTooLong(reader, options);
        }
        ++row;
        std::string shape;
        if (reader.unterminated())
            shape = "a quoted field is not closed";
        else if (fields.size() != width)
            shape = "has " + std::to_string(fields.size()) + " fields, the header " + std::to_string(width);
        else if (reader.textAfterQuote() != std::string::npos)
            shape = "column " + printable(header->names[reader.textAfterQuote()]) +
                    ": text after the closing quote of a quoted field";
        std::vector<std::string> results(outputs.size()), problems(outputs.size(), shape);
        for (std::size_t k = 0; k < outputs.size(); ++k)
            results[k] = compute(*outputs[k].formula, fields, header->names, options.table, problems[k]);
        // A short row is padded, so that its results stay under their headers.
        if (fields.size() < width)
            fields.resize(width);
        fields.insert(fields.end(), results.begin(), results.end());
        writeCsvRecord(stdout, fields, lineBreak, options.table.delimiter);
        checkOutput(); // a full disk or a closed pipe: the rest would be lost anyway
        const std::string problem = rowProblem(outputs, problems, shape);
        if (!problem.empty()) {
            progress.clear();
            std::fprintf(stderr, "mathparser: row %llu (line %llu): %s\n", static_cast<unsigned long long>(row),
                         static_cast<unsigned long long>(reader.line()), problem.c_str());
            ++failedRows;
            status = Failed;
        }
        progress.update(row, reader.bytesRead());
    }
    progress.clear();
    if (reader.failed()) {
        std::fprintf(stderr, "mathparser: cannot read %s: %s\n", inputName(options).c_str(),
                     std::strerror(reader.error()));
        return Refused;
    }
    // The closing summary: nothing is dropped without a word.
    std::string summary;
    if (failedRows > 0)
        summary = std::to_string(failedRows) + " of " + counted(row, "row", "rows") + " without a value";
    if (reader.blankLines() > 0)
        summary += (summary.empty() ? "" : "; ") + counted(reader.blankLines(), "blank line", "blank lines") + " skipped";
    if (!summary.empty())
        std::fprintf(stderr, "mathparser: %s\n", summary.c_str());
    return status;
}

} // namespace Tool
