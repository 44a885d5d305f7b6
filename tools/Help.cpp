/*
 * Builds the texts that tell a user how to run the tool, what the formula language accepts and how
 * the build rounds. Nothing is printed here; the functions hand their text back to the caller. The
 * full help begins with the usage text, so the two agree on the options. Operators, functions and
 * the rounding default come from the library, so those parts of the text follow the engine.
 */
#include "Options.h"

#include <mathparser/Diagnostics.h>

namespace Tool {

namespace {

// "+ - * / ^", from the catalogue.
std::string binaryOperators() {
    // The space goes before each spelling but the first, so the list has no blank at either end: a
    // first + gives "+", and a - after it gives "+ -". Operators of another arity are passed over,
    // since the help gives unary minus and the functions a line of their own.
    std::string out;
    for (const MathParser::OperatorInfo& op : MathParser::operators())
        if (op.arity == 2)
            out += (out.empty() ? "" : " ") + std::string(op.spelling);
    return out;
}

} // namespace

// The adjacent literals join into one constant, so the pointer stays valid for the whole run and
// the caller frees nothing. An option added to the table in Options.cpp needs its line added here
// by hand.
const char* usage() {
    return "usage: mathparser FORMULA [NAME=VALUE ...]       print the formula's value\n"
           "       mathparser --names FORMULA                print the names it uses\n"
           "       mathparser - [NAME=VALUE ...]             evaluate each line of standard input\n"
           "       mathparser --csv FILE FORMULA [NAME=VALUE ...]\n"
           "                                                 evaluate for every row of a CSV table\n"
           "       mathparser --help | --version\n"
           "options: --zero  names without a value read 0 (else each is an error)\n"
           "         --zero-base  a zero base with an exponent above 0 gives pow's value (0^2 is 0)\n"
           "         --correctly-rounded  the engine's correctly rounded functions instead of the C\n"
           "         library's: the same results on every platform and CPU (Windows builds: always)\n"
           "         --max-line BYTES  longest line of the - mode and record of --csv (default 64 MiB)\n"
           "         with --csv: --as NAME (the output column, default result), --column NAME=FORMULA\n"
           "         (one more output column), --bind NAME=HEADER (a name takes another column),\n"
           "         --delimiter CHAR, --tab, --no-header (columns are then C1, C2, ...),\n"
           "         --decimal-comma (cells and results write 1,5; with a delimiter other than ,),\n"
           "         --keep NAME,... or --drop NAME,... (the input columns written; results come last),\n"
           "         --upper (each header binds the name of its letters and digits, upper-cased:\n"
           "         unit cost binds UNITCOST), --empty error|zero|skip (an empty cell fails its\n"
           "         row, the default; reads 0; or leaves the row's results empty, not failed),\n"
           "         --threads N (default: the cores the process may use); a gzip-compressed\n"
           "         FILE or standard input is read as it is\n"
           "         --      ends the options: the next argument is the FORMULA, as in -- -2\n";
}

std::string help() {
    // usage() is wrapped in a std::string because two plain character pointers cannot be added;
    // each + after it then appends to a string. The choice on CorrectlyRoundedByDefault needs its
    // parentheses: + binds tighter than ?:, so the text before it would otherwise be drawn into
    // the condition.
    return std::string(usage()) +
           "\n"
           "The language:\n"
           "  numbers   2  0.5  .5  1.5E-3 (no sign: -2 is minus applied to 2)\n"
           "  names     upper-case letters and digits, optionally after $: X  A1  $RATE\n"
           "  operators " + binaryOperators() + ", all grouping from the left, ^ too: 2^3^2 is 64\n"
           "  unary -   and the functions " + MathParser::functionList() + " (radians) bind tightest and\n"
           "            take a number, a name or a parenthesised expression: -2^2 is 4,\n"
           "            sqrt X+1 is (sqrt X)+1\n"
           "  errors    dividing by zero, and raising zero to any power (0^2 too), are\n"
           "            errors; everything else follows IEEE arithmetic: sqrt(-1) is nan.\n"
           "            With --zero-base, 0^y for y > 0 is pow's value: sqrt(A^2+B^2) computes\n"
           "            at A=0; 0^0, 0^-1 and 0^nan still fail\n"
           "  rounding  " + MathParser::roundedOperatorList() +
           (MathParser::CorrectlyRoundedByDefault
                ? " are the engine's, correctly rounded as + - * / and sqrt are\n"
                : " are the C library's, whose last bit may differ\n"
                  "            between machines; with --correctly-rounded the engine's, correctly\n"
                  "            rounded as + - * / and sqrt are\n") +
           "\n"
           "Exit status: 0 every value computed, 1 an evaluation error or a line or row\n"
           "without a value, 2 a usage error, a text that is no formula, unreadable input.\n";
}

std::string version() {
    // Gives two lines, each with its line break: the version, then the rounded operators and how
    // they round. The option is mentioned only where the C library's functions are the default.
    return std::string("mathparser ") + MATHPARSER_VERSION + "\n" + MathParser::roundedOperatorList() + ": " +
           (MathParser::CorrectlyRoundedByDefault ? "correctly rounded"
                                                   : "the C library's (correctly rounded with --correctly-rounded)") +
           "\n";
}

} // namespace Tool
