#include "Options.h"
#include "Messages.h"
#include "Numbers.h"

#include <mathparser/Catalogue.h>
#include <mathparser/MathParserNode.h>
#include <mathparser/Tokens.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string_view>

namespace Tool {

namespace {

// Options that choose the mode; they stand first, before the FORMULA.
bool isModeWord(std::string_view a) { return a == "--csv" || a == "--names" || a == "--version"; }

std::string upperCase(std::string text) {
    for (char& c : text)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return text;
}

std::vector<Assignment> parseAssignments(const std::vector<std::string_view>& args, std::size_t first) {
    std::vector<Assignment> out;
    for (std::size_t i = first; i < args.size(); ++i) {
        const std::string_view text = args[i];
        const std::size_t eq = text.find('=');
        if (isModeWord(text))
            throw UsageError{std::string(text) + " comes first, before the FORMULA"};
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

// Whether text is one name of a formula, as NAME in --bind NAME=HEADER must be.
bool isName(const std::string& text) {
    const std::unique_ptr<MathParser::MathParserNode> tree(MathParser::MathParserNode::parse(text.c_str()));
    if (!tree)
        return false;
    const MathParser::NodeParts parts = MathParser::partsOf(tree.get());
    return parts.name && parts.name->slotName() == text.substr(0, MathParser::MaxSlotNameLength);
}

// "NAME=VALUE" of --column and --bind, split; what names what it takes in the message.
std::pair<std::string, std::string> namedValue(std::string_view flag, std::string_view value, const char* what) {
    const std::size_t eq = value.find('=');
    if (eq == std::string_view::npos || eq == 0 || eq + 1 == value.size())
        throw UsageError{std::string(flag) + " takes " + what + ", got '" + printable(value) + "'"};
    return {std::string(value.substr(0, eq)), std::string(value.substr(eq + 1))};
}

constexpr const char* OneDelimiter = "one delimiter only: --delimiter and --tab are given twice or together";
constexpr const char* MaxLineBytes = "--max-line takes a number of bytes";

// One option: its spelling, whether the next argument is its value, whether it
// goes with --csv alone, what it sets (raising UsageError for a value it cannot
// take), and the message for the second of a group of options that may be
// given once between them (null: as often as wanted).
struct Flag {
    std::string_view spelling;
    bool takesValue;
    bool forTable;
    void (*set)(Options& options, std::string_view value);
    const char* twice = nullptr;
    // Where the value is missing; null: "<spelling> needs a value".
    const char* withoutValue = nullptr;
};

const Flag Flags[] = {
    {"--zero", false, false, [](Options& o, std::string_view) { o.zero = true; }},
    {"--zero-base", false, false, [](Options& o, std::string_view) { o.zeroBase = true; }},
    {"--correctly-rounded", false, false, [](Options& o, std::string_view) { o.correctlyRounded = true; }},
    {"--max-line", true, false,
     [](Options& o, std::string_view value) {
         const std::optional<double> bytes = parseNumber(value);
         if (!bytes || !(*bytes >= 1) || *bytes > 1e15 || *bytes != std::floor(*bytes))
             throw UsageError{MaxLineBytes};
         o.maxLine = static_cast<std::size_t>(*bytes);
     },
     nullptr, MaxLineBytes},
    {"--as", true, true, [](Options& o, std::string_view value) { o.table.as = std::string(value); },
     "--as is given twice"},
    {"--column", true, true,
     [](Options& o, std::string_view value) {
         o.table.columns.push_back(namedValue("--column", value, "NAME=FORMULA"));
     }},
    {"--bind", true, true,
     [](Options& o, std::string_view value) {
         auto [name, header] = namedValue("--bind", value, "NAME=HEADER");
         if (!isName(name))
             throw UsageError{"--bind takes NAME=HEADER: '" + printable(name) +
                              "' is no name (names are upper-case letters and digits, as " +
                              printable(upperCase(name)) + ")"};
         // Cut as the reader cuts a formula's names, so that NAME reaches the same name.
         name.resize(std::min(name.size(), MathParser::MaxSlotNameLength));
         for (const auto& bound : o.table.bind)
             if (bound.first == name)
                 throw UsageError{"--bind gives " + printable(name) + " twice"};
         o.table.bind.emplace_back(std::move(name), std::move(header));
     }},
    {"--delimiter", true, true,
     [](Options& o, std::string_view value) {
         if (value.size() != 1 || value[0] == '"' || value[0] == '\r' || value[0] == '\n')
             throw UsageError{"--delimiter takes one character other than a quote or a line break"};
         o.table.delimiter = value[0];
     },
     OneDelimiter},
    {"--tab", false, true, [](Options& o, std::string_view) { o.table.delimiter = '\t'; }, OneDelimiter},
    {"--no-header", false, true, [](Options& o, std::string_view) { o.table.noHeader = true; }},
    {"--decimal-comma", false, true, [](Options& o, std::string_view) { o.table.decimalComma = true; }},
};

const Flag* flagOf(std::string_view a) {
    for (const Flag& flag : Flags)
        if (flag.spelling == a)
            return &flag;
    return nullptr;
}

// --help anywhere before "--" asks for help, whatever else is wrong.
bool asksForHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view a(argv[i]);
        if (a == "--")
            return false;
        if (a == "--help" || a == "-h")
            return true;
        if (const Flag* flag = flagOf(a))
            i += flag->takesValue;
    }
    return false;
}

// The mode and its arguments, from the arguments that are no options: the
// first chooses, unless it stands after "--" (alone).
void takeMode(Options& options, const std::vector<std::string_view>& args, bool formulaFirst, bool tableGiven) {
    if (options.table.decimalComma && options.table.delimiter == ',')
        throw UsageError{"--decimal-comma needs a delimiter other than ',' (--delimiter ';' or --tab)"};
    if (args.empty())
        throw UsageError{"no formula given"};
    using Mode = Options::Mode;
    const std::string_view first = args[0];
    std::size_t assignmentsFrom = 1;
    if (formulaFirst) {
        options.mode = Mode::One;
    } else if (first == "--version") {
        options.mode = Mode::Version;
        return;
    } else if (first == "--names") {
        if (args.size() != 2)
            throw UsageError{"--names takes exactly one FORMULA"};
        options.mode = Mode::Names;
        options.formula = std::string(args[1]);
        return;
    } else if (tableGiven && first != "--csv") {
        throw UsageError{"--as, --column, --bind, --delimiter, --tab, --no-header and --decimal-comma go with --csv"};
    } else if (first == "--csv") {
        if (args.size() < 3)
            throw UsageError{"--csv needs a FILE and a FORMULA"};
        options.mode = Mode::Table;
        options.file = std::string(args[1]);
        options.formula = std::string(args[2]);
        assignmentsFrom = 3;
    } else if (first == "-") {
        options.mode = Mode::Lines;
    }
    if (options.mode == Mode::One)
        options.formula = std::string(first);
    options.assignments = parseAssignments(args, assignmentsFrom);
}

} // namespace

Options parseOptions(int argc, char** argv) {
    Options options;
    if (asksForHelp(argc, argv))
        return options.mode = Options::Mode::Help, options;
    // The options: anywhere before "--", after which the next argument is the
    // formula whatever it looks like.
    std::vector<std::string_view> args;
    bool formulaFirst = false, tableGiven = false;
    std::vector<const char*> given; // the groups given once
    for (int i = 1; i < argc; ++i) {
        const std::string_view a(argv[i]);
        if (const Flag* flag = flagOf(a)) {
            std::string_view value;
            if (flag->takesValue) {
                if (i + 1 >= argc)
                    throw UsageError{flag->withoutValue ? flag->withoutValue : std::string(a) + " needs a value"};
                value = argv[++i];
            }
            flag->set(options, value);
            tableGiven = tableGiven || flag->forTable;
            if (flag->twice) {
                if (std::find(given.begin(), given.end(), flag->twice) != given.end())
                    throw UsageError{flag->twice};
                given.push_back(flag->twice);
            }
        } else if (a == "--") {
            formulaFirst = args.empty();
            args.insert(args.end(), argv + i + 1, argv + argc);
            break;
        } else if (a.size() > 2 && a[0] == '-' && a[1] == '-' && !isModeWord(a)) {
            throw UsageError{"unknown option '" + printable(a) + "'"};
        } else {
            args.push_back(a);
        }
    }
    takeMode(options, args, formulaFirst, tableGiven);
    return options;
}

} // namespace Tool
