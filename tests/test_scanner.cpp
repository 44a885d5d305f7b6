/*
 * Drives the scanner directly, without the parser. A scan call makes a text the current one, each
 * call of mathparser_lex then returns one token code until 0 marks the end, and the token's value
 * and spelling are left in globals that the next call may overwrite. The tests therefore read
 * those globals before asking for another token, and delete each buffer they make. They cover how
 * characters are split into tokens, which buffer is current after a switch or a delete, and how
 * numbers are converted at the limits of double and under another locale.
 */
#include <mathparser/MathParserNode.h>
#include <mathparser/Reader.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

using namespace MathParser;

namespace {

// One token as text: its code's name and, for numbers and names, its value.
std::string describe(int code) {
    std::ostringstream out;
    // The token list macro expands to one case for each named token, with the name itself as the
    // text. A code outside that list is a single character such as '+', whose code is the
    // character, so the default prints it unchanged.
    switch (code) {
#define MATHPARSER_NAME(Name, Code) \
    case Name: out << #Name; break;
        MATHPARSER_TOKENS(MATHPARSER_NAME)
#undef MATHPARSER_NAME
    default: out << static_cast<char>(code);
    }
    // mathparser_lval belongs to the latest token, so a code has to be described before the next
    // call of mathparser_lex.
    if (code == SLOT)
        out << " " << mathparser_lval.text;
    else if (code == NUMBER)
        out << " " << mathparser_lval.number;
    return out.str();
}

// The tokens of a text up to the end, which must then keep returning 0.
std::vector<std::string> tokens(const std::string& text) {
    mathparser_buffer_state* buffer = mathparser__scan_string(text.c_str());
    std::vector<std::string> out;
    // The limit of 200 ends the loop even if the scanner never reports the end; the checks after
    // it then fail instead of the test hanging.
    for (int code; (code = mathparser_lex()) != 0 && out.size() < 200;)
        out.push_back(describe(code));
    EXPECT_EQ(mathparser_lex(), 0) << text;
    EXPECT_EQ(mathparser_lex(), 0) << text;
    mathparser__delete_buffer(buffer);
    return out;
}

using V = std::vector<std::string>;

// The longest match wins: 12AB is one name because the name reaches further than the number 12,
// while 2E-3 is a number because the name would stop at 2E. On equal length, as for 1E5, the
// number wins. A keyword needs no blank after it, so sqrt2 is SQRT and then 2.
TEST(Scanner, TokenTable) {
    struct Row { std::string text; V expected; };
    // A number that starts with a point takes no exponent, so .5E3 is 0.5 and the name E3. A $ can
    // only begin a name, which is why 9$ splits. Form feed and vertical tab are not blanks and
    // give INVALID, as does each byte outside the known characters. Literals such as "A\x80" "B"
    // are split because B is a hex digit and would otherwise be read as part of the escape.
    const Row rows[] = {
        {"", {}},
        {" \t\r\n ", {}},
        {"sqrt(X1)+2*3.5E-2", {"SQRT", "(", "SLOT X1", ")", "+", "NUMBER 2", "*", "NUMBER 0.035"}},
        {"+-*/^()", {"+", "-", "*", "/", "^", "(", ")"}},
        {"ln tan cos sin", {"LN", "TAN", "COS", "SIN"}},
        {"SQRT", {"SLOT SQRT"}},
        {"Sqrt", {"SLOT S", "INVALID", "INVALID", "INVALID"}},
        {"co", {"INVALID", "INVALID"}},
        {"sqrt2", {"SQRT", "NUMBER 2"}},
        {"lnX", {"LN", "SLOT X"}},
        {"sinX", {"SIN", "SLOT X"}},
        {"sinx", {"SIN", "INVALID"}},
        {"12", {"NUMBER 12"}},
        {"1E5", {"NUMBER 100000"}},
        {"007", {"NUMBER 7"}},
        {"12AB", {"SLOT 12AB"}},
        {"2PI", {"SLOT 2PI"}},
        {"1E", {"SLOT 1E"}},
        {"E1", {"SLOT E1"}},
        {"1E5X", {"SLOT 1E5X"}},
        {"1E-X", {"SLOT 1E", "-", "SLOT X"}},
        {"2E-3", {"NUMBER 0.002"}},
        {"1e-5", {"NUMBER 1e-05"}},
        {"1E+5", {"NUMBER 100000"}},
        {"1e", {"NUMBER 1", "INVALID"}},
        {"1e-", {"NUMBER 1", "INVALID", "-"}},
        {"1.", {"NUMBER 1", "INVALID"}},
        {".5", {"NUMBER 0.5"}},
        {".", {"INVALID"}},
        {".5E3", {"NUMBER 0.5", "SLOT E3"}},
        {".5e3", {"NUMBER 0.5", "INVALID", "NUMBER 3"}},
        {"1.2.3", {"NUMBER 1.2", "NUMBER 0.3"}},
        {"1.5E", {"NUMBER 1.5", "SLOT E"}},
        {"1.5E3X", {"NUMBER 1500", "SLOT X"}},
        {"$", {"SLOT $"}},
        {"$$A", {"SLOT $", "SLOT $A"}},
        {"9$", {"NUMBER 9", "SLOT $"}},
        {"x1", {"INVALID", "NUMBER 1"}},
        {"a_b", {"INVALID", "INVALID", "INVALID"}},
        {"1,5", {"NUMBER 1", "INVALID", "NUMBER 5"}},
        {"-5", {"-", "NUMBER 5"}},
        {"A\tB\r\nC", {"SLOT A", "SLOT B", "SLOT C"}},
        {"A\fB", {"SLOT A", "INVALID", "SLOT B"}},
        {"A\vB", {"SLOT A", "INVALID", "SLOT B"}},
        {"A\x80" "B", {"SLOT A", "INVALID", "SLOT B"}},
        {"A\xff\xfe" "B", {"SLOT A", "INVALID", "INVALID", "SLOT B"}},
        {"A\x01;B", {"SLOT A", "INVALID", "INVALID", "SLOT B"}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(tokens(r.text), r.expected) << '"' << r.text << '"';
}

TEST(Scanner, TokenTextStaysInPlaceAndWhole) {
    const std::string name(80, 'Q');
    // The joined string is a temporary that dies at the end of this statement, so the tokens below
    // can be read only if the scanner keeps its own copy.
    mathparser_buffer_state* buffer = mathparser__scan_string(("1+" + name + "*2").c_str());
    EXPECT_EQ(mathparser_lex(), NUMBER);
    EXPECT_STREQ(mathparser_text, "1");
    EXPECT_EQ(mathparser_lex(), '+');
    EXPECT_EQ(mathparser_lval.number, 1.0); // a token without a value leaves the record alone
    EXPECT_EQ(mathparser_lex(), SLOT);
    // The spelling keeps all 80 characters; only the name in the value record is cut to 75, with
    // its terminator at index 75.
    EXPECT_EQ(mathparser_leng, 80);
    EXPECT_EQ(std::string(mathparser_text), name);
    EXPECT_EQ(std::string(mathparser_lval.text), std::string(75, 'Q'));
    EXPECT_EQ(mathparser_lval.text[75], '\0');
    EXPECT_EQ(mathparser_lex(), '*');
    EXPECT_STREQ(mathparser_text, "*");
    mathparser__delete_buffer(buffer);
}

TEST(Scanner, ShortNameClearsTheRestOfTheRecord) {
    // The first name fills ten characters. Without clearing, C to J would still stand behind the
    // AB of the second.
    mathparser_buffer_state* buffer = mathparser__scan_string("ABCDEFGHIJ AB");
    ASSERT_EQ(mathparser_lex(), SLOT);
    ASSERT_EQ(mathparser_lex(), SLOT);
    for (std::size_t i = 2; i <= MaxSlotNameLength; ++i)
        EXPECT_EQ(mathparser_lval.text[i], '\0') << i;
    mathparser__delete_buffer(buffer);
}

TEST(Scanner, NewTextReplacesOneHalfRead) {
    mathparser_buffer_state* first = mathparser__scan_string("A+B+C");
    EXPECT_EQ(describe(mathparser_lex()), "SLOT A");
    EXPECT_EQ(mathparser_lex(), '+');
    // Making a second text current must keep the first one's position, which is just after "A+",
    // so that B is the next token after switching back.
    mathparser_buffer_state* second = mathparser__scan_string("7*X");
    EXPECT_EQ(describe(mathparser_lex()), "NUMBER 7");
    // The first text goes on from where it stopped when made current again.
    mathparser__switch_to_buffer(first);
    EXPECT_EQ(describe(mathparser_lex()), "SLOT B");
    mathparser__switch_to_buffer(second);
    EXPECT_EQ(mathparser_lex(), '*');
    // The first buffer is deleted while the second is current, then the second while it is current
    // itself; deleting null must do nothing.
    mathparser__delete_buffer(first);
    mathparser__delete_buffer(second);
    mathparser__delete_buffer(nullptr);
}

TEST(Scanner, BytesAndBuffers) {
    // The length 2 ends the text before the +, although the array goes on.
    mathparser_buffer_state* bytes = mathparser__scan_bytes("12+3", 2);
    EXPECT_EQ(describe(mathparser_lex()), "NUMBER 12");
    EXPECT_EQ(mathparser_lex(), 0);
    mathparser__delete_buffer(bytes);

    // A buffer scanned in place must end in two zero bytes, counted in its size. The bad one has
    // only one, and a size of 1 leaves no room for two. The good array is on the stack, so it must
    // outlive its buffer, and deleting the buffer must not free it.
    char good[] = {'4', '\0', '\0'};
    char bad[] = {'4', '5', '\0'};
    EXPECT_EQ(mathparser__scan_buffer(bad, sizeof bad), nullptr);
    EXPECT_EQ(mathparser__scan_buffer(good, 1), nullptr);
    mathparser_buffer_state* inPlace = mathparser__scan_buffer(good, sizeof good);
    ASSERT_NE(inPlace, nullptr);
    EXPECT_EQ(describe(mathparser_lex()), "NUMBER 4");
    EXPECT_EQ(mathparser_lex(), 0);
    mathparser__delete_buffer(inPlace);
}

// A parse releases its text; nothing of the scanner may then refer to it.
TEST(Scanner, NothingRefersToAReleasedText) {
    delete MathParserNode::parse("A+B*2");
    EXPECT_EQ(mathparser_text, nullptr);
    EXPECT_EQ(mathparser_leng, 0);
    // No text is current: the end, without reading any stream, every time.
    EXPECT_EQ(mathparser_lex(), 0);
    EXPECT_EQ(mathparser_lex(), 0);
    // Called with no text current, this must be harmless, and the next text must scan as usual.
    mathparser__load_buffer_state();
    EXPECT_EQ(tokens("7-X"), (V{"NUMBER 7", "-", "SLOT X"}));
    // The same after a text that is no formula, and after a host's own text.
    delete MathParserNode::parse("2*(A+");
    EXPECT_EQ(mathparser_lex(), 0);
    mathparser__delete_buffer(mathparser__scan_string("Q"));
    EXPECT_EQ(mathparser_lex(), 0);
    EXPECT_EQ(tokens("ln 2"), (V{"LN", "NUMBER 2"}));
}

TEST(Scanner, BuffersThatCannotBeHeldAreRefused) {
    EXPECT_EQ(mathparser__scan_bytes("1", -1), nullptr);
    EXPECT_EQ(mathparser_lex(), 0);
}

TEST(Number, ReadsAsAtofInTheCLocale) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Row { const char* text; double expected; };
    // The exponent alone does not decide the range: 0.001e311 is 1e308 and finite, and 1000e-326
    // is the subnormal 1e-323. 17976931348623159e292 lies just above the largest double and rounds
    // to infinity, while a zero stays zero whatever its exponent.
    const Row rows[] = {
        {"1.5", 1.5}, {".25", 0.25}, {"2E-3", 0.002}, {"1e308", 1e308}, {"1e309", inf},
        {"4.9e-324", 4.9e-324}, {"1e-400", 0.0}, {"0.001e311", 1e308}, {"0.001e312", inf}, {"1000e-326", 1e-323},
        {"0.0000001e-320", 0.0}, {"17976931348623159e292", inf}, {"0e999999999999", 0.0},
        {"123456789012345678901234567890", 123456789012345678901234567890.0},
    };
    for (const Row& r : rows) {
        mathparser_buffer_state* buffer = mathparser__scan_string(r.text);
        EXPECT_EQ(mathparser_lex(), NUMBER) << r.text;
        EXPECT_EQ(mathparser_lval.number, r.expected) << r.text;
        EXPECT_EQ(mathparser_lex(), 0) << r.text;
        mathparser__delete_buffer(buffer);
    }
}

TEST(Number, IgnoresTheProcessLocale) {
    // The last ones are Windows' names.
    const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "German_Germany.1252", "de-DE"};
    // setlocale returns null for a locale that is not installed, so the loop stops at the first
    // name that works, and that locale is then in force.
    const char* set = nullptr;
    for (const char* name : names)
        if ((set = std::setlocale(LC_ALL, name)))
            break;
    if (!set)
        GTEST_SKIP() << "no locale with a decimal comma is installed (scripts/test generates de_DE.UTF-8)";
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    const std::vector<std::string> result = tokens("1.5+2,5");
    // The locale holds for the whole process, so it is set back before the comparison, whose
    // outcome no longer matters to it.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(result, (V{"NUMBER 1.5", "+", "NUMBER 2", "INVALID", "NUMBER 5"}));
}

} // namespace
