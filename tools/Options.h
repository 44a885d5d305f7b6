#ifndef MATHPARSER_TOOLS_OPTIONS_H
#define MATHPARSER_TOOLS_OPTIONS_H

#include <mathparser/ExpressionValue.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace Tool {

// NAME=VALUE from the command line.
struct Assignment {
    std::string name;
    double value;
};

// The --csv mode's own options.
struct TableOptions {
    std::string as = "result";                                 // --as NAME
    std::vector<std::pair<std::string, std::string>> columns;   // --column NAME=FORMULA
    std::vector<std::pair<std::string, std::string>> bind;      // --bind NAME=HEADER
    char delimiter = ',';                                      // --delimiter CHAR, --tab
    bool noHeader = false;                                     // --no-header
    bool decimalComma = false;                                 // --decimal-comma: cells write 1,5 for 1.5
    std::vector<std::string> keep;                             // --keep NAME,...: the columns written
    std::vector<std::string> drop;                             // --drop NAME,...: the columns not written
    bool upper = false;                                        // --upper: headers bound upper-cased
    enum class Empty { Error, Zero, Skip } empty = Empty::Error; // --empty: what an empty cell is
    unsigned threads = 0;                                      // --threads N; 0: the usable cores
};

// What the command line asks for.
struct Options {
    enum class Mode { Help, Version, Names, One, Lines, Table } mode = Mode::One;
    bool zero = false;                          // --zero: names without a value read 0
    bool zeroBase = false;                      // --zero-base: 0^y is pow's value for y > 0
    bool correctlyRounded = MathParser::CorrectlyRoundedByDefault; // --correctly-rounded
    std::size_t maxLine = std::size_t(64) << 20; // --max-line: longest line of the - mode
    TableOptions table;
    std::string file;                           // the table's FILE, - for standard input
    std::string formula;
    std::vector<Assignment> assignments;        // in the order given

    // The rules the formulas compute by.
    MathParser::Rules rules() const {
        MathParser::Rules rules;
        rules.zeroBase = zeroBase;
        rules.correctlyRounded = correctlyRounded;
        return rules;
    }
};

// Reads the command line; raises UsageError for one the tool cannot follow.
Options parseOptions(int argc, char** argv);

// Whether text is one name of a formula, as NAME in --bind NAME=HEADER must be.
bool isName(const std::string& text);

// The usage lines, the whole --help text, and the --version text (the
// version, and the functions a formula computes with).
const char* usage();
std::string help();
std::string version();

} // namespace Tool

#endif
