/*
 * Exercises the parser's C interface from parse to free, comparing status codes and numbers with
 * values worked out by hand, with a batch run on one thread, or with the engine's own tree walker.
 * A text becomes a handle, which can be asked for its names, evaluated directly with keyed
 * numbers, or compiled. Compiled handles take no keys: their numbers or columns go by position, in
 * the order mp_name lists the names, so most tables here depend on that order. Parsed handles are
 * released by a small owner object, compiled ones by an explicit mp_compiled_free once a test is
 * done with them.
 */
#include "mathparser_c.h"

#include <mathparser/MathParser.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Owns one parsed handle for a scope and keeps the status its parse gave. A refused text leaves a
// null handle, which the destructor may pass on because mp_free accepts null.
struct Formula {
    // The length goes along with the pointer, so a zero byte inside the text reaches the parser
    // and what it does there can be tested.
    explicit Formula(const std::string& text) : handle(mp_parse(text.data(), text.size(), &status)) {}
    ~Formula() { mp_free(handle); }
    // Must stay declared before handle: members are initialised in declaration order, so the other
    // way round this initialiser would overwrite the status mp_parse had just stored.
    mp_status status = MP_INVALID_ARGUMENT;
    mp_formula* handle;
};

// Collects the names by index, keeping the order of the interface, which callers compare exactly.
// A null handle gives an empty list, since its name count is 0.
std::vector<std::string> names(const mp_formula* f) {
    std::vector<std::string> out;
    for (size_t i = 0; i < mp_name_count(f); ++i) {
        // The 99 is there to be overwritten: if mp_name left it alone, a one-letter name would
        // come back with the wrong length.
        size_t length = 99;
        const char* name = mp_name(f, i, &length);
        out.emplace_back(name, length);
    }
    return out;
}

TEST(CApi, TheRoadOfOneFormula) {
    const Formula f("A*X^2+B");
    ASSERT_NE(f.handle, nullptr);
    EXPECT_EQ(f.status, MP_OK);
    // Names come greatest first, not in the order they appear in the text, which would be A, X, B.
    EXPECT_EQ(names(f.handle), (std::vector<std::string>{"X", "B", "A"}));
    // Here numbers are matched by key, so the order is free and a key the formula lacks is
    // ignored: 2*3^2+1 = 19.
    const char* keys[] = {"A", "X", "B", "UNUSED"};
    const size_t lengths[] = {1, 1, 1, 6};
    const double numbers[] = {2, 3, 1, 100};
    double value = 0;
    EXPECT_EQ(mp_evaluate(f.handle, keys, lengths, numbers, 4, &value), MP_OK);
    EXPECT_EQ(value, 19.0);
    // The packed form takes all names as one run of bytes and cuts it by the lengths: 1, 1, 1 and
    // 6 split it into A, X, B and UNUSED.
    EXPECT_EQ(mp_evaluate_packed(f.handle, "AXBUNUSED", lengths, numbers, 4, &value), MP_OK);
    EXPECT_EQ(value, 19.0);
    // Every name reads 0, and 0^2 has a zero base.
    EXPECT_EQ(mp_evaluate(f.handle, keys, lengths, numbers, 0, &value), MP_EVALUATION_ERROR);
    // The variable still held 19 from the call before, so 0 shows that a failing evaluation writes
    // its output too.
    EXPECT_EQ(value, 0.0);
}

TEST(CApi, NamesAreBytesAndTheFirstOfEqualNamesCounts) {
    const Formula f("A/B");
    // The explicit length 2 keeps the zero byte; built from the literal alone, the string would
    // end before it.
    const std::string withZero("A\0", 2);
    // B is given twice, as 3 and then 0. The first counts, so the result is 6/3 = 2; taking the
    // second would divide by zero. The last key is two bytes long and therefore a name other than
    // A.
    const char* keys[] = {"A", "B", "B", withZero.c_str()};
    const size_t lengths[] = {1, 1, 1, 2};
    const double numbers[] = {6, 3, 0, 1};
    double value = 0;
    EXPECT_EQ(mp_evaluate(f.handle, keys, lengths, numbers, 4, &value), MP_OK);
    EXPECT_EQ(value, 2.0);
}

TEST(CApi, EvaluationErrorsAndNumbers) {
    const Formula f("ln(1/X)");
    const char* keys[] = {"X"};
    const size_t lengths[] = {1};
    double value = 0;
    const double zero[] = {0.0};
    EXPECT_EQ(mp_evaluate(f.handle, keys, lengths, zero, 1, &value), MP_EVALUATION_ERROR);
    EXPECT_EQ(value, -HUGE_VAL); // the error record's number
    const double negative[] = {-1.0};
    // A NaN is a value and not an error: 1/-1 is -1, whose logarithm is NaN, and the status stays
    // MP_OK. It needs isnan because NaN compares unequal even to itself.
    EXPECT_EQ(mp_evaluate(f.handle, keys, lengths, negative, 1, &value), MP_OK);
    EXPECT_TRUE(std::isnan(value));
}

TEST(CApi, TextsThatAreNoFormula) {
    // The last row starts with a zero byte, so it counts as an empty text although its size is 2.
    // Its literal is written in two pieces because "\01" would be read as a single octal escape.
    const struct { std::string text; } rows[] = {{""}, {"1+"}, {"2 3"}, {std::string("\0" "1", 2)}};
    for (const auto& r : rows) {
        const Formula f(r.text);
        EXPECT_EQ(f.handle, nullptr);
        EXPECT_EQ(f.status, MP_NOT_A_FORMULA);
    }
    // Had the parser read on, the + would lack its second operand and the handle would be null.
    const Formula cut(std::string("7\0+", 3)); // the text ends at the zero byte
    EXPECT_NE(cut.handle, nullptr);
    EXPECT_EQ(mp_parse("1+2", 2, nullptr), nullptr); // "1+", and no status wanted
}

// A text longer than the reader takes is refused, not cut: "7", blanks, "+1"
// of 2^32 + 2 bytes would read as 7 if its length were taken modulo 2^32.
// Gigabytes, so only in builds without sanitizers.
TEST(CApi, TextsBeyondTheLongestAreRefused) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "texts of gigabytes are read only in builds without sanitizers";
#elif SIZE_MAX <= 0xFFFFFFFFu
    // With a 32-bit size_t the shift by 32 below would be undefined, so the preprocessor leaves
    // that code out altogether.
    GTEST_SKIP() << "a text of more than 4 GiB needs a 64-bit size_t";
#else
    std::string text((size_t(1) << 32) + 2, ' ');
    text.front() = '7';
    text[text.size() - 2] = '+';
    text.back() = '1';
    // Starts as MP_OK so that the refusal has to store its own status to pass.
    mp_status status = MP_OK;
    EXPECT_EQ(mp_parse(text.data(), text.size(), &status), nullptr);
    EXPECT_EQ(status, MP_INVALID_ARGUMENT);
    // Up to the first zero byte: then it is short enough.
    text[1] = '\0';
    const Formula seven(text);
    EXPECT_EQ(seven.status, MP_OK);
#endif
}

TEST(CApi, BadArgumentsAreRefused) {
    mp_status status = MP_OK;
    // A null text is refused only when its length says there are bytes to read. With length 0 it
    // is an empty text, and so fails as no formula.
    EXPECT_EQ(mp_parse(nullptr, 3, &status), nullptr);
    EXPECT_EQ(status, MP_INVALID_ARGUMENT);
    EXPECT_EQ(mp_parse(nullptr, 0, &status), nullptr);
    EXPECT_EQ(status, MP_NOT_A_FORMULA);

    mp_free(nullptr);
    mp_compiled_free(nullptr);
    EXPECT_EQ(mp_name_count(nullptr), 0u);
    // Starts at a nonzero number to show that a refused mp_name sets the length to 0.
    size_t length = 5;
    EXPECT_EQ(mp_name(nullptr, 0, &length), nullptr);
    EXPECT_EQ(length, 0u);

    const Formula f("A+B");
    // A+B has names at 0 and 1, so 2 is the first index past the end.
    EXPECT_EQ(mp_name(f.handle, 2, &length), nullptr);
    EXPECT_EQ(length, 0u);
    double value = 0;
    const size_t lengths[] = {1};
    const double numbers[] = {1};
    // The array itself is valid and its one entry is null, which lets the calls below tell a null
    // array from a null name.
    const char* keys[] = {nullptr};
    EXPECT_EQ(mp_evaluate(nullptr, keys, lengths, numbers, 1, &value), MP_INVALID_ARGUMENT);
    EXPECT_EQ(mp_evaluate(f.handle, keys, lengths, numbers, 1, nullptr), MP_INVALID_ARGUMENT);
    EXPECT_EQ(mp_evaluate(f.handle, nullptr, lengths, numbers, 1, &value), MP_INVALID_ARGUMENT);
    EXPECT_EQ(mp_evaluate(f.handle, keys, nullptr, numbers, 1, &value), MP_INVALID_ARGUMENT);
    EXPECT_EQ(mp_evaluate(f.handle, keys, lengths, nullptr, 1, &value), MP_INVALID_ARGUMENT);
    EXPECT_EQ(mp_evaluate(f.handle, keys, lengths, numbers, 1, &value), MP_INVALID_ARGUMENT); // null name, length 1
    EXPECT_EQ(mp_evaluate_packed(f.handle, nullptr, lengths, numbers, 1, &value), MP_INVALID_ARGUMENT);
    // A null run of bytes is accepted when the lengths add up to 0, as nothing is read from it. A
    // and B get no number, read 0, and 0+0 evaluates without error.
    const size_t empty[] = {0};
    EXPECT_EQ(mp_evaluate_packed(f.handle, nullptr, empty, numbers, 1, &value), MP_OK); // one empty name

    EXPECT_EQ(mp_compile(nullptr, &status), nullptr);
    EXPECT_EQ(status, MP_INVALID_ARGUMENT);
    mp_compiled* compiled = mp_compile(f.handle, &status);
    ASSERT_NE(compiled, nullptr);
    // A compiled formula wants exactly as many numbers as it has names; unlike mp_evaluate it does
    // not fill in zeros for those left out.
    EXPECT_EQ(mp_compiled_evaluate(compiled, numbers, 1, &value), MP_INVALID_ARGUMENT); // two names
    EXPECT_EQ(mp_compiled_evaluate(nullptr, numbers, 2, &value), MP_INVALID_ARGUMENT);
    const double* columns[] = {numbers, nullptr};
    double values[1];
    int codes[1];
    // The count is right here and the second column is null; the next call has the wrong count
    // instead. With 0 rows the same null column is accepted.
    EXPECT_EQ(mp_compiled_evaluate_batch(compiled, columns, 2, 1, values, codes), MP_INVALID_ARGUMENT);
    EXPECT_EQ(mp_compiled_evaluate_batch(compiled, columns, 1, 1, values, codes), MP_INVALID_ARGUMENT);
    EXPECT_EQ(mp_compiled_evaluate_batch(compiled, columns, 2, 0, nullptr, nullptr), MP_OK);
    mp_compiled_free(compiled);
}

TEST(CApi, CompiledAndBatch) {
    const Formula f("B/A");
    mp_compiled* compiled = mp_compile(f.handle, nullptr);
    ASSERT_NE(compiled, nullptr);
    const double numbers[] = {6, 3}; // B, A
    double value = 0;
    EXPECT_EQ(mp_compiled_evaluate(compiled, numbers, 2, &value), MP_OK);
    EXPECT_EQ(value, 2.0);
    // Row by row this is 1/2 = 0.5, 2/0, which fails, and 3/4 = 0.75.
    const double b[] = {1, 2, 3}, a[] = {2, 0, 4};
    const double* columns[] = {b, a};
    double values[3];
    int codes[3];
    // The batch returns MP_OK although its middle row fails: the return value speaks for the
    // arguments, and each row's outcome is in codes.
    EXPECT_EQ(mp_compiled_evaluate_batch(compiled, columns, 2, 3, values, codes), MP_OK);
    EXPECT_EQ(values[0], 0.5);
    EXPECT_EQ(codes[0], MP_OK);
    EXPECT_EQ(codes[1], MP_EVALUATION_ERROR);
    EXPECT_EQ(values[2], 0.75);
    mp_compiled_free(compiled);
}

// The batch entries' arguments, each row for both: the one-thread batch and
// the parallel one. With 0 rows nothing is read, so null data is accepted
// there, as mp_evaluate accepts it with count 0.
TEST(CApi, TheBatchArgumentTable) {
    const Formula f("A/B");
    mp_compiled* compiled = mp_compile(f.handle, nullptr);
    ASSERT_NE(compiled, nullptr);
    const Formula constant("2");
    // A formula without names takes no columns, so a null column array with count 0 is valid for
    // it even when there are rows to compute.
    mp_compiled* noNames = mp_compile(constant.handle, nullptr);
    ASSERT_NE(noNames, nullptr);
    double b[4] = {1, 0, 2, 4}, a[4] = {1, 2, 3, 4};
    const double* columns[] = {b, a};
    const double* withNull[] = {b, nullptr};
    double values[4];
    // Larger than the four rows need, because one table row also uses this memory as its array of
    // doubles, with the codes starting one int further on.
    int codes[8];
    // One call's arguments and the status expected from each entry, as the two differ in one row.
    // There, with 4-byte ints, the two codes lie over a[1], the second number of a column being
    // read: the one-thread batch allows that and the parallel entry refuses it.
    const struct {
        const char* what;
        const mp_compiled* compiled;
        const double* const* columns;
        size_t count, rows;
        double* values;
        int* codes;
        mp_status batch, parallel;
    } rows[] = {
        {"all given", compiled, columns, 2, 4, values, codes, MP_OK, MP_OK},
        {"null formula", nullptr, columns, 2, 4, values, codes, MP_INVALID_ARGUMENT, MP_INVALID_ARGUMENT},
        {"too few columns", compiled, columns, 1, 4, values, codes, MP_INVALID_ARGUMENT, MP_INVALID_ARGUMENT},
        {"too many columns", compiled, columns, 3, 4, values, codes, MP_INVALID_ARGUMENT, MP_INVALID_ARGUMENT},
        {"null columns", compiled, nullptr, 2, 4, values, codes, MP_INVALID_ARGUMENT, MP_INVALID_ARGUMENT},
        {"a null column", compiled, withNull, 2, 4, values, codes, MP_INVALID_ARGUMENT, MP_INVALID_ARGUMENT},
        {"null values", compiled, columns, 2, 4, nullptr, codes, MP_INVALID_ARGUMENT, MP_INVALID_ARGUMENT},
        {"null codes", compiled, columns, 2, 4, values, nullptr, MP_INVALID_ARGUMENT, MP_INVALID_ARGUMENT},
        {"0 rows, null everything", compiled, nullptr, 2, 0, nullptr, nullptr, MP_OK, MP_OK},
        {"0 rows, a null column", compiled, withNull, 2, 0, nullptr, nullptr, MP_OK, MP_OK},
        {"0 rows, wrong count", compiled, nullptr, 1, 0, nullptr, nullptr, MP_INVALID_ARGUMENT, MP_INVALID_ARGUMENT},
        {"no names, null columns", noNames, nullptr, 0, 4, values, codes, MP_OK, MP_OK},
        {"in place", compiled, columns, 2, 4, b, codes, MP_OK, MP_OK},
        {"shifted over a column", compiled, columns, 2, 3, a + 1, codes, MP_OK, MP_OK},
        // The parallel entry writes a block's codes while others read theirs.
        {"codes over a column", compiled, columns, 2, 2, values, reinterpret_cast<int*>(a + 1), MP_OK,
         MP_INVALID_ARGUMENT},
        {"codes over values", compiled, columns, 2, 2, reinterpret_cast<double*>(codes), codes + 1,
         MP_INVALID_ARGUMENT, MP_INVALID_ARGUMENT},
    };
    for (const auto& r : rows) {
        for (const bool parallel : {false, true}) {
            if (!parallel && std::string(r.what) == "codes over values")
                continue; // the one-thread entry's caller is told not to; it is not checked there
            // The rows that compute in place or shifted write their results into b or a, so both
            // are saved and put back after each call; otherwise later rows would start from other
            // numbers.
            const double bSaved[4] = {b[0], b[1], b[2], b[3]}, aSaved[4] = {a[0], a[1], a[2], a[3]};
            const mp_status status =
                parallel ? mp_compiled_evaluate_parallel(r.compiled, r.columns, r.count, r.rows, r.values, r.codes, 3)
                         : mp_compiled_evaluate_batch(r.compiled, r.columns, r.count, r.rows, r.values, r.codes);
            EXPECT_EQ(status, parallel ? r.parallel : r.batch) << r.what << (parallel ? ", parallel" : ", batch");
            std::copy(bSaved, bSaved + 4, b);
            std::copy(aSaved, aSaved + 4, a);
        }
    }
    mp_compiled_free(noNames);
    mp_compiled_free(compiled);
}

// The parallel entry gives the one-thread batch's values and codes, whatever
// the threads, over an output shifted against a column too.
TEST(CApi, ParallelIsTheBatch) {
    EXPECT_GE(mp_usable_cores(), 1u);
    const Formula f("A/B+sin(B)");
    mp_compiled* compiled = mp_compile(f.handle, nullptr);
    ASSERT_NE(compiled, nullptr);
    // Margin must exceed the largest shift in either direction, since the output starts at a +
    // shift and runs for Rows numbers inside memory. Neither 4 nor 13 divides 100003, so those
    // thread counts cannot share the rows equally.
    constexpr size_t Rows = 100003, Margin = 8;
    for (const long shift : {0L, -3L, 5L}) {
        std::vector<double> b(Rows), memory(Rows + 2 * Margin);
        // Puts failing rows throughout the table: B is 0 at each multiple of 9973 from 0 to 99730,
        // and also at row 500, where r - 500 is 0.
        for (size_t r = 0; r < Rows; ++r)
            b[r] = r % 9973 == 0 ? 0.0 : double(r) - 500;
        for (size_t r = 0; r < memory.size(); ++r)
            memory[r] = double(r % 17) - 8;
        double* const a = memory.data() + Margin;
        // The reference is computed from this copy into separate memory, so it cannot be affected
        // by outputs that overlap the column.
        const std::vector<double> aCopy(a, a + Rows);
        const double* const apart[] = {b.data(), aCopy.data()}; // B, A
        std::vector<double> expected(Rows);
        std::vector<int> expectedCodes(Rows);
        ASSERT_EQ(mp_compiled_evaluate_batch(compiled, apart, 2, Rows, expected.data(), expectedCodes.data()), MP_OK);
        for (const unsigned threads : {0u, 1u, 4u, 13u}) {
            // The run before wrote its results over the column, so it is restored before each
            // thread count.
            std::copy(aCopy.begin(), aCopy.end(), a);
            const double* const columns[] = {b.data(), a};
            double* const values = a + shift;
            // The codes start as 7, so a row that no thread reached would keep it and count as
            // wrong where another code is expected.
            std::vector<int> codes(Rows, 7);
            ASSERT_EQ(mp_compiled_evaluate_parallel(compiled, columns, 2, Rows, values, codes.data(), threads), MP_OK);
            size_t wrong = 0;
            // Compares bytes instead of using ==, so that equal NaNs match and 0 differs from -0.
            // Counting the mismatches gives one message and not one for each row.
            for (size_t r = 0; r < Rows; ++r)
                wrong += std::memcmp(&values[r], &expected[r], sizeof(double)) != 0 || codes[r] != expectedCodes[r];
            EXPECT_EQ(wrong, 0u) << threads << " threads, shift " << shift;
        }
    }
    mp_compiled_free(compiled);
}

// Compiled with MP_OPTION_ZERO_BASE, a zero base with an exponent above 0 is
// pow's value, single and batched, and no failing part; numbers by B, A.
TEST(CApi, ZeroBasesByChoiceTable) {
    // The numbers are B, then A. The rows work out as sqrt(0+9) = 3, (-0)^3 = -0, 0^-1, which
    // fails even with the option, and 0^2/0, where the power is now a plain 0 and the division is
    // what fails.
    const struct {
        const char* text;
        double numbers[2];
        mp_status status;
        double value;
        mp_failure failure;
    } rows[] = {
        {"sqrt(A^2+B^2)", {3, 0}, MP_OK, 3.0, MP_NO_FAILURE},
        {"A^B", {3, -0.0}, MP_OK, -0.0, MP_NO_FAILURE},
        {"A^B", {-1, 0}, MP_EVALUATION_ERROR, 0.0, MP_ZERO_BASE},
        {"A^2/A+B", {1, 0}, MP_EVALUATION_ERROR, 0.0, MP_ZERO_DIVISOR},
    };
    for (const auto& r : rows) {
        const Formula f(r.text);
        ASSERT_EQ(mp_name_count(f.handle), 2u) << r.text;
        // Starts as a status the call is not expected to give, so MP_OK must have been stored by
        // it.
        mp_status status = MP_OUT_OF_MEMORY;
        mp_compiled* compiled = mp_compile_with(f.handle, MP_OPTION_ZERO_BASE, &status);
        ASSERT_NE(compiled, nullptr) << r.text;
        EXPECT_EQ(status, MP_OK);
        double value = 1;
        EXPECT_EQ(mp_compiled_evaluate(compiled, r.numbers, 2, &value), r.status) << r.text;
        if (r.status == MP_OK) {
            // The sign is compared separately because -0.0 == 0.0 holds, and the second row is
            // about that sign.
            EXPECT_EQ(std::signbit(value), std::signbit(r.value)) << r.text;
            EXPECT_EQ(value, r.value) << r.text;
        }
        // The same numbers three times, so each row of the batch must end with the single
        // evaluation's status.
        const double b[] = {r.numbers[0], r.numbers[0], r.numbers[0]}, a[] = {r.numbers[1], r.numbers[1], r.numbers[1]};
        const double* columns[] = {b, a};
        double values[3];
        int codes[3];
        EXPECT_EQ(mp_compiled_evaluate_batch(compiled, columns, 2, 3, values, codes), MP_OK);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(codes[k], r.status) << r.text << " row " << k;
        mp_compiled_free(compiled);
        mp_failure failure = MP_ZERO_DIVISOR;
        // Works from the parsed handle, after the compiled one is gone, and therefore needs the
        // options again. It returns MP_OK whether or not some part fails; the answer is in
        // failure. A null buffer with capacity 0 asks for no text.
        EXPECT_EQ(mp_failing_part_with(f.handle, MP_OPTION_ZERO_BASE, r.numbers, 2, &failure, nullptr, 0), MP_OK);
        EXPECT_EQ(failure, r.failure) << r.text;
    }
    // Without the option a zero base fails; an unknown option is refused.
    const Formula f("A^2");
    mp_compiled* plain = mp_compile_with(f.handle, 0, nullptr);
    const double zero = 0;
    double value;
    EXPECT_EQ(mp_compiled_evaluate(plain, &zero, 1, &value), MP_EVALUATION_ERROR);
    mp_compiled_free(plain);
    mp_status status = MP_OK;
    const unsigned unknown = 4u;
    EXPECT_EQ(mp_compile_with(f.handle, unknown, &status), nullptr);
    EXPECT_EQ(status, MP_INVALID_ARGUMENT);
    mp_failure failure;
    EXPECT_EQ(mp_failing_part_with(f.handle, unknown, &zero, 1, &failure, nullptr, 0), MP_INVALID_ARGUMENT);
}

// The options a compiled formula computes by: those given, and in Windows
// builds the correctly rounded functions always. Each computes as the
// engine's tree walker by the same rules, single and batched, and its
// failing part is found by them: 1/(F-v) fails where v is F's value. The
// numbers (by X, Y) are where glibc's functions and the correctly rounded
// ones differ.
TEST(CApi, TheOptionsTable) {
#if defined(_WIN32)
    const unsigned always = MP_OPTION_CORRECTLY_ROUNDED;
#else
    const unsigned always = 0;
#endif
    EXPECT_EQ(mp_compiled_options(nullptr), 0u);
    const double hard = 0x1.6ac5b262ca1ffp+849; // 6381956970095103 * 2^797
    // numbers[0] is Y and numbers[1] is X, the order asserted below: the row {210, 10} computes
    // 10^210.
    const struct {
        const char* text;
        double numbers[2];
    } formulas[] = {{"cos(X)+tan(X)*Y", {1, hard}}, {"X^Y", {210, 10}}, {"ln(X)*sin(Y)", {1e22, 1.5}}};
    for (const unsigned options : {0u, MP_OPTION_ZERO_BASE, MP_OPTION_CORRECTLY_ROUNDED,
                                   MP_OPTION_ZERO_BASE | MP_OPTION_CORRECTLY_ROUNDED}) {
        MathParser::Rules rules;
        rules.zeroBase = (options & MP_OPTION_ZERO_BASE) != 0;
        // Follows what the build computes with, not only what was asked for: where always holds
        // the rounding bit, the tree walker has to round correctly for options 0 as well.
        rules.correctlyRounded = ((options | always) & MP_OPTION_CORRECTLY_ROUNDED) != 0;
        for (const auto& r : formulas) {
            const std::string label = std::string(r.text) + ", options " + std::to_string(options);
            const Formula f(r.text);
            ASSERT_EQ(names(f.handle), (std::vector<std::string>{"Y", "X"})) << label;
            mp_compiled* compiled = mp_compile_with(f.handle, options, nullptr);
            ASSERT_NE(compiled, nullptr) << label;
            EXPECT_EQ(mp_compiled_options(compiled), options | always) << label;
            // The tree walker serves as the reference. It gets its numbers by name through the
            // slot map, and its value is compared exactly, without a tolerance.
            const std::unique_ptr<MathParser::MathParserNode> tree(MathParser::MathParserNode::parse(r.text));
            MathParser::SlotMap slots;
            slots.insert("Y", MathParser::ExpressionValue(r.numbers[0]));
            slots.insert("X", MathParser::ExpressionValue(r.numbers[1]));
            const double expected = MathParser::MathParserEvaluator(slots, rules).evaluate(tree.get()).val();
            double value = 0;
            EXPECT_EQ(mp_compiled_evaluate(compiled, r.numbers, 2, &value), MP_OK) << label;
            EXPECT_EQ(value, expected) << label;
            const double y[] = {r.numbers[0], r.numbers[0], r.numbers[0]}, x[] = {r.numbers[1], r.numbers[1], r.numbers[1]};
            const double* columns[] = {y, x};
            double values[3];
            int codes[3];
            EXPECT_EQ(mp_compiled_evaluate_batch(compiled, columns, 2, 3, values, codes), MP_OK);
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(values[k], expected) << label << " row " << k;
            mp_compiled_free(compiled);
            // V is greater than no other name here, so it comes last and takes the expected value.
            // The divisor is 0 only if the failing-part search computes F to the very same number;
            // a difference in the last bit would leave no failure to find.
            const std::string failingText = "1/(" + std::string(r.text) + "-V)";
            const Formula failing(failingText);
            ASSERT_EQ(names(failing.handle), (std::vector<std::string>{"Y", "X", "V"})) << label;
            const double numbers[] = {r.numbers[0], r.numbers[1], expected};
            mp_failure failure = MP_NO_FAILURE;
            EXPECT_EQ(mp_failing_part_with(failing.handle, options, numbers, 3, &failure, nullptr, 0), MP_OK);
            EXPECT_EQ(failure, MP_ZERO_DIVISOR) << label;
        }
    }
}

// Numbers by the formula's names (greatest first: X, B, A).
TEST(CApi, TheFailingPartTable) {
    const struct {
        const char* text;
        double numbers[3];
        // The size of the text buffer with its terminating zero: at 8, "A/(X..." is 7 characters
        // and the zero. At 0 the test passes a null buffer and expects no text, hence the null
        // part.
        size_t capacity;
        mp_failure failure;
        const char* part;
    } rows[] = {
        {"A/(X-B)+1", {1, 1, 2}, 64, MP_ZERO_DIVISOR, "A/(X-B)"},
        {"(X-B)^A/A", {1, 1, 0}, 64, MP_ZERO_DIVISOR, "((X-B)^A)/A"}, // the divisor is computed first
        {"(X-B)^A+A", {1, 1, 2}, 64, MP_ZERO_BASE, "(X-B)^A"},
        {"A*X+B", {0, 0, 0}, 64, MP_NO_FAILURE, ""},
        {"A/(X-B)+1", {1, 1, 2}, 8, MP_ZERO_DIVISOR, "A/(X..."}, // cut to fit, then "..."
        {"A/(X-B)+1", {1, 1, 2}, 0, MP_ZERO_DIVISOR, nullptr},
    };
    for (const auto& r : rows) {
        const Formula f(r.text);
        ASSERT_EQ(mp_name_count(f.handle), 3u) << r.text;
        mp_failure failure = MP_ZERO_BASE;
        // Filled beforehand because the row without a failure expects an empty string, which must
        // then have been written.
        char text[64] = "unchanged";
        EXPECT_EQ(mp_failing_part(f.handle, r.numbers, 3, &failure, r.capacity ? text : nullptr, r.capacity), MP_OK)
            << r.text;
        EXPECT_EQ(failure, r.failure) << r.text;
        if (r.part) {
            EXPECT_STREQ(text, r.part) << r.text;
        }
    }
    const Formula f("1/X");
    mp_failure failure;
    const double zero = 0;
    // 1/X has one name, so a count of 2 is refused.
    EXPECT_EQ(mp_failing_part(f.handle, &zero, 2, &failure, nullptr, 0), MP_INVALID_ARGUMENT);
    EXPECT_EQ(mp_failing_part(nullptr, &zero, 1, &failure, nullptr, 0), MP_INVALID_ARGUMENT);
    EXPECT_EQ(mp_failing_part(f.handle, &zero, 1, nullptr, nullptr, 0), MP_INVALID_ARGUMENT);
    // A null buffer is valid only with capacity 0.
    EXPECT_EQ(mp_failing_part(f.handle, &zero, 1, &failure, nullptr, 4), MP_INVALID_ARGUMENT);
}

TEST(CApi, TheManagedFacadeCompilesAfterSixteenWalks) { EXPECT_EQ(mp_managed_compile_after(), 16u); }

} // namespace
