/*
 * Turns argv into an Options value in two passes, or raises UsageError at the first thing it
 * cannot follow. The first pass only looks for a call for help. The second stores each option's
 * setting and collects everything else, in order, in args. Only then does the first of args choose
 * the mode, and what follows the mode's own arguments is read as NAME=VALUE. Checks that involve
 * two options or the mode therefore wait until the second pass is over.
 */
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

// Changes ASCII letters only, whatever the locale; other bytes pass through. It serves the
// suggestion in the --bind message.
std::string upperCase(std::string text) {
    for (char& c : text)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return text;
}

// Reads args from index first to the end. A name given twice yields two entries, in the order
// given.
std::vector<Assignment> parseAssignments(const std::vector<std::string_view>& args, std::size_t first) {
    std::vector<Assignment> out;
    for (std::size_t i = first; i < args.size(); ++i) {
        const std::string_view text = args[i];
        // The first '=' splits: X=1=2 gives the value text 1=2, which parseNumber refuses, as it
        // does the empty text of X=.
        const std::size_t eq = text.find('=');
        // Tested before the '=' check, so that a mode word placed too late gets its own message
        // instead of the general one.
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
    // The name must also equal the text itself, cut to the same length: a text that parses to a
    // name but is spelled differently is refused.
    return parts.name && parts.name->slotName() == text.substr(0, MathParser::MaxSlotNameLength);
}

// The help scan steps over the values of these options, so --as --help names a column --help. An
// option that takes a value in the main loop has to be listed here too, or its value could be
// mistaken for a call for help.
bool takesValue(std::string_view a) {
    return a == "--as" || a == "--column" || a == "--bind" || a == "--delimiter" || a == "--max-line";
}

} // namespace

Options parseOptions(int argc, char** argv) {
    Options options;
    // --help anywhere before "--" asks for help, whatever else is wrong.
    for (int i = 1; i < argc; ++i) {
        const std::string_view a(argv[i]);
        if (a == "--")
            break;
        if (a == "--help" || a == "-h")
            return options.mode = Options::Mode::Help, options;
        if (takesValue(a))
            ++i;
    }
    // The options: anywhere before "--", after which the next argument is the
    // formula whatever it looks like.
    std::vector<std::string_view> args;
    // Zero means that "--" came before any other argument, so what follows it is a formula: --
    // --csv evaluates the text --csv. With --csv -- FILE FORMULA it is 1, and --csv still chooses
    // the mode.
    std::size_t beforeDashes = 0; // the arguments before "--"
    bool formulaNext = false, tableGiven = false, asGiven = false, delimiterGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a(argv[i]);
        if (a == "--zero") {
            options.zero = true;
        } else if (a == "--zero-base") {
            options.zeroBase = true;
        } else if (a == "--correctly-rounded") {
            options.correctlyRounded = true;
        } else if (a == "--as" || a == "--column" || a == "--bind" || a == "--delimiter") {
            if (i + 1 >= argc)
                throw UsageError{std::string(a) + " needs a value"};
            // Advancing i here consumes the value, so one that looks like an option is not read as
            // one.
            const std::string_view value(argv[++i]);
            // The mode is not known yet; this is held against it after the loop.
            tableGiven = true;
            if (a == "--as") {
                if (asGiven)
                    throw UsageError{"--as is given twice"};
                asGiven = true;
                options.table.as = std::string(value);
            } else if (a == "--delimiter") {
                // The size counts bytes, so a character that takes several bytes in UTF-8 is
                // refused.
                if (value.size() != 1 || value[0] == '"' || value[0] == '\r' || value[0] == '\n')
                    throw UsageError{"--delimiter takes one character other than a quote or a line break"};
                if (delimiterGiven)
                    throw UsageError{"one delimiter only: --delimiter and --tab are given twice or together"};
                delimiterGiven = true;
                options.table.delimiter = value[0];
            } else {
                // Only the first '=' splits, so X=a=b binds X to the header a=b. Neither side may
                // be empty.
                const std::size_t eq = value.find('=');
                if (eq == std::string_view::npos || eq == 0 || eq + 1 == value.size())
                    throw UsageError{std::string(a) + (a == "--bind" ? " takes NAME=HEADER" : " takes NAME=FORMULA") +
                                     ", got '" + printable(value) + "'"};
                std::string name(value.substr(0, eq));
                if (a == "--bind") {
                    if (!isName(name))
                        throw UsageError{"--bind takes NAME=HEADER: '" + printable(name) +
                                         "' is no name (names are upper-case letters and digits, as " +
                                         printable(upperCase(name)) + ")"};
                    // Cut as the reader cuts a formula's names, so that NAME reaches the same name.
                    name.resize(std::min(name.size(), MathParser::MaxSlotNameLength));
                    // Compared after the cut: two long names that differ only beyond the limit
                    // count as the same name.
                    for (const auto& [bound, header] : options.table.bind)
                        if (bound == name)
                            throw UsageError{"--bind gives " + printable(name) + " twice"};
                }
                // Two columns of the same name pass here; bindOutputs refuses them when it checks
                // the output names.
                auto& list = a == "--bind" ? options.table.bind : options.table.columns;
                list.emplace_back(name, std::string(value.substr(eq + 1)));
            }
        } else if (a == "--tab" || a == "--no-header" || a == "--decimal-comma") {
            tableGiven = true;
            if (a == "--tab") {
                if (delimiterGiven)
                    throw UsageError{"one delimiter only: --delimiter and --tab are given twice or together"};
                delimiterGiven = true;
                options.table.delimiter = '\t';
            } else if (a == "--no-header") {
                options.table.noHeader = true;
            } else {
                options.table.decimalComma = true;
            }
        } else if (a == "--max-line") {
            const std::optional<double> bytes = i + 1 < argc ? parseNumber(argv[i + 1]) : std::nullopt;
            // Written as !(>= 1) so that nan is refused too, since every comparison with it is
            // false. The upper bound keeps out infinity and stays where doubles hold whole numbers
            // exactly. 1e6 is accepted as 1000000, 1.5 is not.
            if (!bytes || !(*bytes >= 1) || *bytes > 1e15 || *bytes != std::floor(*bytes))
                throw UsageError{"--max-line takes a number of bytes"};
            options.maxLine = static_cast<std::size_t>(*bytes);
            ++i;
        } else if (a == "--") {
            formulaNext = true;
            beforeDashes = args.size();
            for (int j = i + 1; j < argc; ++j)
                args.push_back(argv[j]);
            break;
        } else if (a.size() > 2 && a[0] == '-' && a[1] == '-' && !isModeWord(a)) {
            // Only two dashes make an unknown option: -X+1 and a lone - go on to args. A formula
            // that starts with two minus signs has to follow "--".
            throw UsageError{"unknown option '" + printable(a) + "'"};
        } else {
            args.push_back(a);
        }
    }
    // Checked after the loop, so the two options may come in either order. As ',' is the default
    // delimiter, --decimal-comma alone is refused.
    if (options.table.decimalComma && options.table.delimiter == ',')
        throw UsageError{"--decimal-comma needs a delimiter other than ',' (--delimiter ';' or --tab)"};
    if (args.empty())
        throw UsageError{"no formula given"};
    using Mode = Options::Mode;
    const std::string_view first = args[0];
    std::size_t assignmentsFrom = 1;
    if (formulaNext && beforeDashes == 0) {
        options.mode = Mode::One;
    } else if (first == "--version") {
        return options.mode = Mode::Version, options;
    } else if (first == "--names") {
        if (args.size() != 2)
            throw UsageError{"--names takes exactly one FORMULA"};
        options.mode = Mode::Names;
        options.formula = std::string(args[1]);
        return options;
    } else if (tableGiven && first != "--csv") {
        throw UsageError{"--as, --column, --bind, --delimiter, --tab, --no-header and --decimal-comma go with --csv"};
    } else if (first == "--csv") {
        if (args.size() < 3)
            throw UsageError{"--csv needs a FILE and a FORMULA"};
        options.mode = Mode::Table;
        options.file = std::string(args[1]);
        options.formula = std::string(args[2]);
        // Skips --csv, FILE and FORMULA.
        assignmentsFrom = 3;
    } else if (first == "-") {
        options.mode = Mode::Lines;
    }
    // One is the default mode, so this also holds when no branch above matched. In the - mode the
    // formula stays empty, as the formulas come from standard input.
    if (options.mode == Mode::One)
        options.formula = std::string(first);
    options.assignments = parseAssignments(args, assignmentsFrom);
    return options;
}

} // namespace Tool
