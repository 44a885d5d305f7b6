/*
 * Checks the value type with its result code, the ordering functor comp, and the SlotMap that
 * iterates in that order. names() reduces a table to its keys as iterated, so one comparison
 * covers content and order. The last test compares bulk insertion with a second table filled entry
 * by entry, over many generated inputs.
 */
#include <mathparser/ExpressionValue.h>
#include <mathparser/SlotMap.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <type_traits>
#include <vector>

using namespace MathParser;

namespace {

std::vector<std::string> names(const SlotMap& table) {
    std::vector<std::string> out;
    for (const auto& entry : table)
        out.push_back(entry.first);
    return out;
}

TEST(ExpressionValue, ConstructorsAndCodes) {
    // Size, signedness and both numeric codes are fixed at compile time, so changing one of them
    // stops the build.
    static_assert(sizeof(ExpressionResult) == 4 && std::is_signed_v<std::underlying_type_t<ExpressionResult>>);
    static_assert(ExpressionError == 0 && ExpressionOk == 1);
    struct Row { ExpressionValue v; double val; ExpressionResult res; };
    // A value built without a code counts as ok. The third row shows that the code, not the
    // number, tells a failure from a plain 0.
    const Row rows[] = {
        {ExpressionValue(), 0.0, ExpressionOk},
        {ExpressionValue(2.5), 2.5, ExpressionOk},
        {ExpressionValue(0.0, ExpressionError), 0.0, ExpressionError},
        {ExpressionValue(-1.0, ExpressionOk), -1.0, ExpressionOk},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.v.val(), r.val);
        EXPECT_EQ(r.v.res(), r.res);
    }
}

TEST(Comp, GreaterThanByUnsignedBytes) {
    struct Row { std::string a, b; bool greater; };
    // A longer name is greater than its own prefix, and equal names give false, as a strict order
    // must. "\x80" beats "z" only as an unsigned byte, 128 against 122; as a signed char it would
    // be -128. Strings with a zero byte need an explicit length, or they would end before it.
    const Row rows[] = {
        {"b", "a", true},   {"a", "b", false},  {"ab", "a", true}, {"a", "ab", false},
        {"a", "a", false},  {"a", "B", true},   {"_", "A", true},  {"a", "_", true},
        {"A", "9", true},   {"\x80", "z", true}, {"\xff", "\x80", true},
        {std::string("a\0b", 3), "a", true}, {std::string("a\0", 2), std::string("a\0", 2), false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(comp()(r.a, r.b), r.greater) << '"' << r.a << "\" vs \"" << r.b << '"';
}

TEST(SlotMap, IteratesFromGreatestToSmallest) {
    SlotMap table;
    // The bare subscript is enough to insert. Digits compare as bytes, not as numbers, so x10
    // comes between x2 and x1. The underscore lies between the upper-case and lower-case letters,
    // which puts _x after a and before B.
    for (const char* n : {"x", "b", "ab", "a", "B", "_x", "x1", "x10", "x2", "Ab"})
        table[n];
    EXPECT_EQ(names(table), (std::vector<std::string>{"x2", "x10", "x1", "x", "b", "ab", "a", "_x", "B", "Ab"}));
}

TEST(SlotMap, EmptyTableHasNothing) {
    // Being const, the table also proves that iteration and find work without write access.
    const SlotMap table;
    EXPECT_TRUE(names(table).empty());
    EXPECT_EQ(table.find("A"), table.end());
    EXPECT_EQ(table.find(""), table.end());
}

TEST(SlotMap, SubscriptAddsOnceWithValidZero) {
    SlotMap table;
    // v refers to the stored entry, so it is checked before the assignment below overwrites that
    // entry.
    const ExpressionValue& v = table["A"];
    EXPECT_EQ(v.val(), 0.0);
    EXPECT_EQ(v.res(), ExpressionOk);
    table["A"] = ExpressionValue(3.0);
    EXPECT_EQ(table["A"].val(), 3.0);
    EXPECT_EQ(table.size(), 1u);
}

TEST(SlotMap, InsertKeepsThePresentEntry) {
    SlotMap table;
    // The refused insert must leave both the 7 and its error code, whereas assigning through the
    // subscript would replace them.
    EXPECT_TRUE(table.insert("A", ExpressionValue(7.0, ExpressionError)));
    EXPECT_FALSE(table.insert("A", ExpressionValue(1.0)));
    const auto it = table.find("A");
    ASSERT_NE(it, table.end());
    EXPECT_EQ(it->second.val(), 7.0);
    EXPECT_EQ(it->second.res(), ExpressionError);
}

TEST(SlotMap, NamesAreExactBytes) {
    SlotMap table;
    table["ab"] = ExpressionValue(1.0);
    table["Ab"] = ExpressionValue(2.0);
    // Length 2 keeps the zero byte, which makes this a different key from "A", and a greater one.
    table[std::string("A\0", 2)] = ExpressionValue(3.0);
    table["A"] = ExpressionValue(4.0);
    EXPECT_EQ(names(table), (std::vector<std::string>{"ab", "Ab", std::string("A\0", 2), "A"}));
    EXPECT_EQ(table.find("ab")->second.val(), 1.0);
    EXPECT_EQ(table.find("Ab")->second.val(), 2.0);
    EXPECT_EQ(table.find(std::string("A\0", 2))->second.val(), 3.0);
    // Lookup neither folds case nor ignores a trailing blank.
    EXPECT_EQ(table.find("AB"), table.end());
    EXPECT_EQ(table.find("A ")  , table.end());
}

TEST(SlotMap, CopiesAreIndependent) {
    SlotMap source;
    source["A"] = ExpressionValue(1.0);
    // One table is copy-constructed, the other assigned. All three are then changed in different
    // ways, so storage shared by two of them would show in the names or values below.
    SlotMap copy(source);
    SlotMap assigned;
    assigned = source;
    copy["A"] = ExpressionValue(2.0);
    copy["B"];
    source["C"];
    assigned["A"] = ExpressionValue(5.0);
    EXPECT_EQ(names(source), (std::vector<std::string>{"C", "A"}));
    EXPECT_EQ(source.find("A")->second.val(), 1.0);
    EXPECT_EQ(names(copy), (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(copy.find("A")->second.val(), 2.0);
    EXPECT_EQ(names(assigned), (std::vector<std::string>{"A"}));
}


// insertAll means insert, entry by entry: into empty and filled tables, with
// repeated names, for the small tables sorted in place and the large ones.
TEST(SlotMap, InsertAllMeansInsertOneByOne) {
    // The seed is fixed and the generator's sequence is set by the C++ standard, so a reported
    // round can be repeated.
    std::mt19937 random(7);
    const std::string pool[] = {"A", "B", "AB", "BA", "LONGNAME1", "LONGNAME2", "", std::string("A\0", 2), "\xff", "Z"};
    for (int round = 0; round < 400; ++round) {
        const std::size_t present = random() % 4, given = random() % 40;
        SlotMap bulk, single;
        for (std::size_t i = 0; i < present; ++i) {
            const std::string name = pool[random() % std::size(pool)];
            // Entries already present count down from -1 and the given ones count up from 0, so a
            // wrong value shows where it came from.
            bulk.insert(name, ExpressionValue(-1.0 - double(i)));
            single.insert(name, ExpressionValue(-1.0 - double(i)));
        }
        std::vector<std::string> given_names;
        std::vector<SlotMap::NamedValue> entries;
        // Reserving avoids reallocation, so the strings passed to entries stay in place until
        // insertAll has run.
        given_names.reserve(given);
        for (std::size_t i = 0; i < given; ++i) {
            // Beyond the pool, numbered names make tables of every size.
            const std::size_t pick = random() % (std::size(pool) + 30);
            // The pool has 10 names, so pick runs from 0 to 39: 6 gives the empty name, 25 gives
            // "N25".
            given_names.push_back(pick < std::size(pool) ? pool[pick] : "N" + std::to_string(pick));
            entries.emplace_back(given_names.back(), ExpressionValue(double(i), i % 3 ? ExpressionOk : ExpressionError));
            single.insert(given_names.back(), entries.back().second);
        }
        bulk.insertAll(entries.data(), entries.size());
        // This must be an ASSERT: the loop below tests only b against its end, and equal name
        // lists ensure that s does not run past its own.
        ASSERT_EQ(names(bulk), names(single)) << "round " << round;
        for (auto b = bulk.begin(), s = single.begin(); b != bulk.end(); ++b, ++s) {
            EXPECT_EQ(b->second.val(), s->second.val()) << "round " << round << ", " << b->first;
            EXPECT_EQ(b->second.res(), s->second.res()) << "round " << round << ", " << b->first;
        }
    }
}

} // namespace
