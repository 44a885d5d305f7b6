#include "Options.h"
#include "Messages.h"
#include "Numbers.h"

#include <mathparser/Tokens.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

namespace Tool {

namespace {

std::vector<Assignment> parseAssignments(const std::vector<std::string_view>& args, std::size_t first) {
    std::vector<Assignment> out;
    for (std::size_t i = first; i < args.size(); ++i) {
        const std::string_view text = args[i];
        const std::size_t eq = text.find('=');
        if (eq == std::string_view::npos || eq == 0)
            throw UsageError{"expected NAME=VALUE, got '" + printable(text) + "'"};
        const std::optional<double> value = parseNumber(text.substr(eq + 1));
        if (!value)
            throw UsageError{"not a number in '" + printable(text) + "'"};
        // Cut as the reader cuts a formula's names, so that NAME reaches the same name.
        out.push_back({std::string(text.substr(0, std::min(eq, MathParser::MaxSlotNameLength))), *value});
    }
    return out;
}

} // namespace

Options parseOptions(int argc, char** argv) {
    Options options;
    // The options: --zero and --zero-base anywhere before "--", and "--",
    // after which the next argument is the formula whatever it looks like.
    std::vector<std::string_view> args;
    bool formulaNext = false, tableGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a(argv[i]);
        if (!formulaNext && a == "--zero") {
            options.zero = true;
        } else if (!formulaNext && a == "--zero-base") {
            options.zeroBase = true;
        } else if (!formulaNext && (a == "--as" || a == "--column" || a == "--bind" || a == "--delimiter")) {
            if (i + 1 >= argc)
                throw UsageError{std::string(a) + " needs a value"};
            const std::string_view value(argv[++i]);
            tableGiven = true;
            if (a == "--as") {
                options.table.as = std::string(value);
            } else if (a == "--delimiter") {
                if (value.size() != 1 || value[0] == '"' || value[0] == '\r' || value[0] == '\n')
                    throw UsageError{"--delimiter takes one character other than a quote or a line break"};
                options.table.delimiter = value[0];
            } else {
                const std::size_t eq = value.find('=');
                if (eq == std::string_view::npos || eq == 0 || eq + 1 == value.size())
                    throw UsageError{std::string(a) + (a == "--bind" ? " takes NAME=HEADER" : " takes NAME=FORMULA") +
                                     ", got '" + printable(value) + "'"};
                auto& list = a == "--bind" ? options.table.bind : options.table.columns;
                list.emplace_back(std::string(value.substr(0, eq)), std::string(value.substr(eq + 1)));
            }
        } else if (!formulaNext && (a == "--tab" || a == "--no-header")) {
            tableGiven = true;
            if (a == "--tab")
                options.table.delimiter = '\t';
            else
                options.table.noHeader = true;
        } else if (!formulaNext && a == "--max-line") {
            const std::optional<double> bytes = i + 1 < argc ? parseNumber(argv[i + 1]) : std::nullopt;
            if (!bytes || !(*bytes >= 1) || *bytes > 1e15 || *bytes != std::floor(*bytes))
                throw UsageError{"--max-line takes a number of bytes"};
            options.maxLine = static_cast<std::size_t>(*bytes);
            ++i;
        } else if (!formulaNext && a == "--") {
            formulaNext = true;
            for (int j = i + 1; j < argc; ++j)
                args.push_back(argv[j]);
            break;
        } else {
            args.push_back(a);
        }
    }
    if (args.empty())
        throw UsageError{"no formula given"};
    using Mode = Options::Mode;
    const std::string_view first = args[0];
    std::size_t assignmentsFrom = 1;
    if (formulaNext) {
        options.mode = Mode::One;
    } else if (first == "--help" || first == "-h") {
        return options.mode = Mode::Help, options;
    } else if (first == "--version") {
        return options.mode = Mode::Version, options;
    } else if (first == "--names") {
        if (args.size() != 2)
            throw UsageError{"--names takes exactly one FORMULA"};
        options.mode = Mode::Names;
        options.formula = std::string(args[1]);
        return options;
    } else if (tableGiven && first != "--csv") {
        throw UsageError{"--as, --column, --bind, --delimiter, --tab and --no-header go with --csv"};
    } else if (first == "--csv") {
        if (args.size() < 3)
            throw UsageError{"--csv needs a FILE and a FORMULA"};
        options.mode = Mode::Table;
        options.file = std::string(args[1]);
        options.formula = std::string(args[2]);
        assignmentsFrom = 3;
    } else if (first == "-") {
        options.mode = Mode::Lines;
    } else if (first.size() > 1 && first[0] == '-' && first[1] == '-') {
        throw UsageError{"unknown option '" + std::string(first) + "'"};
    }
    if (options.mode == Mode::One)
        options.formula = std::string(first);
    options.assignments = parseAssignments(args, assignmentsFrom);
    return options;
}

} // namespace Tool
