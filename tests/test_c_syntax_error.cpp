// mp_syntax_error: where a text stops being a formula and what is wrong there,
// through the C interface.
#include "mathparser_c.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The outcome of one call. The hint is a string of its own, so it outlives the buffer it was
// written to.
struct Said {
    mp_status status;
    size_t offset;
    std::string hint;
};

// Offset and length start at 12345 so that a value left unwritten shows. The buffer is meant to
// hold every hint whole, which is why the reported length must equal the length of the text in it.
Said syntaxError(const std::string& text) {
    size_t offset = 12345, length = 12345;
    char hint[256];
    const mp_status status = mp_syntax_error(text.data(), text.size(), &offset, hint, sizeof hint, &length);
    EXPECT_EQ(length, std::strlen(hint)) << text;
    return {status, offset, hint};
}

} // namespace

TEST(CSyntaxError, WhereAndWhy) {
    // The text is a std::string because one row has a zero byte inside, which a plain char pointer
    // would lose.
    struct Row {
        std::string text;
        size_t offset;
        const char* hint;
    };
    const Row rows[] = {
        {"A+", 2, "missing operand after '+'"},
        {"", 0, "there is no formula, only an empty text"},
        {"(A+1", 4, "'(' is never closed"},
        {"x+1", 0, "'x': names are upper-case letters and digits, as X"},
        {"A**2", 2, "'**' is no operator: use ^ for powers"},
        {"1,5", 1, "unknown character ',': the decimal point is '.'"},
        {"\xc3\xa9+1", 0, "unknown character '\xc3\xa9'"},
        {"A\x01", 1, "unknown character '\\x01'"}, // control bytes as \xNN
        {std::string("A+\0B", 4), 2, "missing operand after '+'"}, // the text ends at its zero byte
    };
    for (const Row& row : rows) {
        const Said said = syntaxError(row.text);
        EXPECT_EQ(said.status, MP_NOT_A_FORMULA) << row.text;
        EXPECT_EQ(said.offset, row.offset) << row.text;
        EXPECT_EQ(said.hint, row.hint) << row.text;
    }
}

TEST(CSyntaxError, AFormulaHasNone) {
    const Said said = syntaxError("A*X^2+B");
    EXPECT_EQ(said.status, MP_OK);
    // Without an error the offset is the length of the text, here 7 bytes.
    EXPECT_EQ(said.offset, 7u);
    EXPECT_EQ(said.hint, "");
}

TEST(CSyntaxError, TheHintIsCutToFitAndItsLengthSaid) {
    size_t offset = 0, length = 0;
    // Room for 7 characters and the terminating zero, so the hint is cut to "missing", without
    // dots to mark the cut. The length still reports all 25 characters.
    char hint[8];
    EXPECT_EQ(mp_syntax_error("A+", 2, &offset, hint, sizeof hint, &length), MP_NOT_A_FORMULA);
    EXPECT_EQ(std::string(hint), "missing");
    EXPECT_EQ(length, std::strlen("missing operand after '+'"));
    EXPECT_EQ(mp_syntax_error("A+", 2, &offset, nullptr, 0, nullptr), MP_NOT_A_FORMULA);
    EXPECT_EQ(offset, 2u);
}

TEST(CSyntaxError, BadArgumentsAreRefused) {
    size_t offset = 0;
    char hint[8];
    EXPECT_EQ(mp_syntax_error(nullptr, 1, &offset, hint, sizeof hint, nullptr), MP_INVALID_ARGUMENT);
    EXPECT_EQ(mp_syntax_error("A", 1, nullptr, hint, sizeof hint, nullptr), MP_INVALID_ARGUMENT);
    // A null hint buffer is refused when its size is not 0; with size 0, as in the test above, it
    // is accepted.
    EXPECT_EQ(mp_syntax_error("A", 1, &offset, nullptr, 4, nullptr), MP_INVALID_ARGUMENT);
    EXPECT_EQ(mp_syntax_error(nullptr, 0, &offset, hint, sizeof hint, nullptr), MP_NOT_A_FORMULA);
    EXPECT_EQ(offset, 0u);
}
