/*
 * Turns the command line into an Options value, or raises UsageError with the reason. parseOptions
 * first looks for a request for help, then walks the arguments once: those found in the Flags
 * table store their values straight into the Options, and the rest are collected in order. Only
 * after that walk does takeMode check options against each other, pick the mode from the first
 * collected argument and hand the NAME=VALUE texts to parseAssignments. Options may therefore
 * stand before or after the formula.
 */
#include "Options.h"
#include "Messages.h"
#include "Numbers.h"

#include <mathparser/Catalogue.h>
#include <mathparser/MathParserNode.h>
#include <mathparser/Tokens.h>

#include <algorithm>
#include <vector>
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
    // A name given twice stays in the list twice, in command-line order, because Formula::bind
    // lets the last one win.
    std::vector<Assignment> out;
    for (std::size_t i = first; i < args.size(); ++i) {
        const std::string_view text = args[i];
        const std::size_t eq = text.find('=');
        // Tested ahead of the '=' so that a misplaced --csv is told where it belongs instead of
        // being called a bad NAME=VALUE.
        if (isModeWord(text))
            throw UsageError{std::string(text) + " comes first, before the FORMULA"};
        if (eq == std::string_view::npos || eq == 0)
            throw UsageError{"expected NAME=VALUE, got '" + printable(text) + "'"};
        const std::optional<double> value = parseNumber(text.substr(eq + 1));
        if (!value) {
            std::string reason = "not a number in '" + printable(text) + "'";
            // 1,5 where the command line wants 1.5.
            std::string pointed(text.substr(eq + 1));
            std::replace(pointed.begin(), pointed.end(), ',', '.');
            // X=1,5 becomes 1.5, which parses, so the message proposes X=1.5. With a second comma,
            // as in X=1,234,5, no proposal is made.
            if (std::count(text.begin(), text.end(), ',') == 1 && parseNumber(pointed))
                reason += " (values take a decimal point: " + printable(std::string(text.substr(0, eq + 1)) + pointed) +
                          ")";
            throw UsageError{reason};
        }
        // Cut as the reader cuts a formula's names, so that NAME reaches the same name.
        out.push_back({std::string(text.substr(0, std::min(eq, MathParser::MaxSlotNameLength))), *value});
    }
    return out;
}

} // namespace

bool isName(const std::string& text) {
    const std::unique_ptr<MathParser::MathParserNode> tree(MathParser::MathParserNode::parse(text.c_str()));
    if (!tree)
        return false;
    const MathParser::NodeParts parts = MathParser::partsOf(tree.get());
    // The whole text has to come out as one name. Comparing the name with the text refuses
    // anything that parses to a name but is spelled differently, and the cut allows for names
    // longer than the reader keeps.
    return parts.name && parts.name->slotName() == text.substr(0, MathParser::MaxSlotNameLength);
}

namespace {

// "NAME=VALUE" of --column and --bind, split; what names what it takes in the message.
std::pair<std::string, std::string> namedValue(std::string_view flag, std::string_view value, const char* what) {
    // Only the first '=' splits, so X=a=b gives the name X and the value a=b.
    const std::size_t eq = value.find('=');
    if (eq == std::string_view::npos || eq == 0 || eq + 1 == value.size())
        throw UsageError{std::string(flag) + " takes " + what + ", got '" + printable(value) + "'"};
    return {std::string(value.substr(0, eq)), std::string(value.substr(eq + 1))};
}

// The group of both --delimiter and --tab. parseOptions compares groups by address and not by
// their words, so the two options must share this one constant.
constexpr const char* OneDelimiter = "one delimiter only: --delimiter and --tab are given twice or together";
constexpr const char* MaxLineBytes = "--max-line takes a number of bytes";
constexpr const char* EmptyTakes = "--empty takes error, zero or skip";
constexpr const char* ThreadsTakes = "--threads takes a number of threads from 1 to 1024";

// "price,unit cost" of --keep and --drop: headers separated by commas, none empty.
std::vector<std::string> headerList(std::string_view flag, std::string_view value) {
    std::vector<std::string> names;
    for (std::size_t from = 0;;) {
        // Without a further comma the end of the text stands in for one. In price,unit cost the
        // comma at 5 gives price, then from 6 the end at 15 gives unit cost and completes the
        // list. An empty text, a doubled comma or a trailing one makes comma equal to from and is
        // refused.
        const std::size_t comma = std::min(value.find(',', from), value.size());
        if (comma == from)
            throw UsageError{std::string(flag) + " takes headers separated by commas, got '" + printable(value) + "'"};
        names.emplace_back(value.substr(from, comma - from));
        if (comma == value.size())
            return names;
        from = comma + 1;
    }
}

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

// Options without a group may be repeated: plain switches are just set again, while --column,
// --bind, --keep and --drop add to their lists.
const Flag Flags[] = {
    {"--zero", false, false, [](Options& o, std::string_view) { o.zero = true; }},
    {"--zero-base", false, false, [](Options& o, std::string_view) { o.zeroBase = true; }},
    {"--correctly-rounded", false, false, [](Options& o, std::string_view) { o.correctlyRounded = true; }},
    {"--max-line", true, false,
     [](Options& o, std::string_view value) {
         const std::optional<double> bytes = parseNumber(value);
         // The negated comparison also refuses nan, which parseNumber accepts. A double holds
         // whole numbers up to 1e15 exactly, so none has been rounded before the cast: 1e6 gives
         // 1000000, and 2.5 is refused.
         if (!bytes || !(*bytes >= 1) || *bytes > 1e15 || *bytes != std::floor(*bytes))
             throw UsageError{MaxLineBytes};
         o.maxLine = static_cast<std::size_t>(*bytes);
     },
     "--max-line is given twice", MaxLineBytes},
    {"--as", true, true,
     [](Options& o, std::string_view value) {
         // An empty header cell would name no column, and bind no name.
         if (value.empty())
             throw UsageError{"--as takes a name for the output column, not an empty text"};
         o.table.as = std::string(value);
     },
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
         // Compared after the cut, so two long names that differ only beyond MaxSlotNameLength
         // count as the same one.
         for (const auto& bound : o.table.bind)
             if (bound.first == name)
                 throw UsageError{"--bind gives " + printable(name) + " twice"};
         o.table.bind.emplace_back(std::move(name), std::move(header));
     }},
    {"--delimiter", true, true,
     [](Options& o, std::string_view value) {
         // The size is counted in bytes, so a character that UTF-8 writes in several is refused
         // too.
         if (value.size() != 1 || value[0] == '"' || value[0] == '\r' || value[0] == '\n')
             throw UsageError{"--delimiter takes one character other than a quote or a line break"};
         o.table.delimiter = value[0];
     },
     OneDelimiter},
    {"--tab", false, true, [](Options& o, std::string_view) { o.table.delimiter = '\t'; }, OneDelimiter},
    {"--no-header", false, true, [](Options& o, std::string_view) { o.table.noHeader = true; }},
    {"--decimal-comma", false, true, [](Options& o, std::string_view) { o.table.decimalComma = true; }},
    {"--keep", true, true,
     [](Options& o, std::string_view value) {
         for (std::string& name : headerList("--keep", value))
             o.table.keep.push_back(std::move(name));
     },
     nullptr, "--keep takes the headers of the columns to write, as --keep 'price,unit cost'"},
    {"--drop", true, true,
     [](Options& o, std::string_view value) {
         for (std::string& name : headerList("--drop", value))
             o.table.drop.push_back(std::move(name));
     },
     nullptr, "--drop takes the headers of the columns not to write, as --drop 'note,id'"},
    {"--upper", false, true, [](Options& o, std::string_view) { o.table.upper = true; }},
    {"--empty", true, true,
     [](Options& o, std::string_view value) {
         using Empty = TableOptions::Empty;
         if (value == "error")
             o.table.empty = Empty::Error;
         else if (value == "zero")
             o.table.empty = Empty::Zero;
         else if (value == "skip")
             o.table.empty = Empty::Skip;
         else
             throw UsageError{EmptyTakes};
     },
     "--empty is given twice", EmptyTakes},
    {"--threads", true, true,
     [](Options& o, std::string_view value) {
         const std::optional<double> n = parseNumber(value);
         // As for --max-line, nan fails the first comparison; inf is above 1024, and 2.5 differs
         // from its floor.
         if (!n || !(*n >= 1) || *n > 1024 || *n != std::floor(*n))
             throw UsageError{ThreadsTakes};
         o.table.threads = static_cast<unsigned>(*n);
     },
     "--threads is given twice", ThreadsTakes},
};

const Flag* flagOf(std::string_view a) {
    // Whole spellings only: --as=total matches nothing here, and parseOptions then reports it as
    // an unknown option.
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
        // Steps over the value of an option, so that in --as --help the second word is a column
        // name and no request for help.
        if (const Flag* flag = flagOf(a))
            i += flag->takesValue;
    }
    return false;
}

// The mode and its arguments, from the arguments that are no options: the
// first chooses, unless it stands after "--" (alone).
void takeMode(Options& options, const std::vector<std::string_view>& args, bool formulaFirst, const char* tableGiven) {
    // Checked here and not in the options' own setters, because --decimal-comma may come before
    // the --delimiter that makes it valid.
    if (options.table.decimalComma && options.table.delimiter == ',')
        throw UsageError{"--decimal-comma needs a delimiter other than ',' (--delimiter ';' or --tab)"};
    if (!options.table.keep.empty() && !options.table.drop.empty())
        throw UsageError{"--keep and --drop are given together: give the columns to write, or those not to"};
    if (args.empty())
        throw UsageError{"no formula given"};
    using Mode = Options::Mode;
    const std::string_view first = args[0];
    std::size_t assignmentsFrom = 1;
    // After -- a first argument such as - or --csv is a formula text and chooses no mode.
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
        throw UsageError{std::string(tableGiven) + " goes with --csv"};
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
    // A bare FORMULA matches none of the branches above, so this relies on Options starting out as
    // Mode::One. The - mode leaves the formula unset, since each input line brings its own.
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
    bool formulaFirst = false;
    const char* tableGiven = nullptr; // the first option that goes with --csv alone
    std::vector<const char*> given; // the groups given once
    for (int i = 1; i < argc; ++i) {
        const std::string_view a(argv[i]);
        if (const Flag* flag = flagOf(a)) {
            std::string_view value;
            if (flag->takesValue) {
                if (i + 1 >= argc)
                    throw UsageError{flag->withoutValue ? flag->withoutValue : std::string(a) + " needs a value"};
                // Taken whatever it looks like, so a value may itself start with dashes; stepping
                // i keeps it from being read again as an argument.
                value = argv[++i];
            }
            flag->set(options, value);
            // The spelling comes from a literal, so data() ends in a zero byte and can serve as a
            // plain string in the message.
            if (flag->forTable && !tableGiven)
                tableGiven = flag->spelling.data();
            if (flag->twice) {
                if (std::find(given.begin(), given.end(), flag->twice) != given.end())
                    throw UsageError{flag->twice};
                given.push_back(flag->twice);
            }
        } else if (a == "--") {
            // Has to be read before the rest is inserted. In --csv FILE -- -2 two arguments
            // precede the --, so the mode still comes from --csv and -2 takes the FORMULA's place.
            formulaFirst = args.empty();
            args.insert(args.end(), argv + i + 1, argv + argc);
            break;
        } else if (a.size() > 2 && a[0] == '-' && a[1] == '-' && !isModeWord(a)) {
            // Reached only with two dashes and more after them: - and -X go on as arguments, and
            // mode words are left to takeMode.
            throw UsageError{"unknown option '" + printable(a) + "'"};
        } else {
            args.push_back(a);
        }
    }
    takeMode(options, args, formulaFirst, tableGiven);
    return options;
}

} // namespace Tool
