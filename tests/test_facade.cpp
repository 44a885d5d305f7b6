/*
 * Plays the host program's part against the evaluator: GetConstants reads a formula and fills the
 * dictionary of names, the host sets their numbers, Evaluate computes the result and Dispose gives
 * up the formula. The tests pin down what passes from one call to the next (the tree, the
 * dictionary object, the numbers by name) and what a refused text or a failed evaluation leaves
 * behind. Others check that walking the tree and running it compiled give the same values, and how
 * the host's String and Dictionary types behave.
 */
#include "TestUtil.h"
#include <eval/Evaluator.h>
#include <eval/Policy.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using System::String;

using TestUtil::Host;

// Checks that f raises System::Exception with exactly this message.
void expectError(const std::function<void()>& f, const std::string& message) {
    // An exception of another type is not caught here and fails the test through the framework.
    try {
        f();
        ADD_FAILURE() << "no exception, expected \"" << message << '"';
    } catch (const System::Exception& e) {
        EXPECT_EQ(e.Message(), message);
        EXPECT_STREQ(e.what(), message.c_str());
    }
}

const std::string evaluationError = "Evaluation error.";
// Raised while the host holds no tree: before the first successful read, after a refused text and
// after Dispose.
const std::string noFormula = "Evaluate: there is no formula; GetConstants has not read one.";

// The framework builds a new fixture for each test, so each begins with a host that has no formula
// and no numbers to carry over.
class Facade : public ::testing::Test {
protected:
    Host host;
};

TEST_F(Facade, TheRoadOfOneFormula) {
    ASSERT_TRUE(host.GetConstants(u"A*X^2+B"));
    EXPECT_EQ(host.names(), (std::vector<std::u16string>{u"X", u"B", u"A"}));
    EXPECT_EQ(host.number(u"X"), 0.0);
    host.set(u"A", 2);
    host.set(u"X", 3);
    host.set(u"B", 1);
    // 2*3^2+1 is 19. With X at -1 the base of the power is the whole negative value: 2*(-1)^2+1 is
    // 3, where -(1^2) would lead to -1.
    EXPECT_EQ(host.Evaluate(), 19.0);
    host.set(u"X", -1);
    EXPECT_EQ(host.Evaluate(), 3.0);
    host.Dispose();
}

TEST_F(Facade, NumbersCarryOverByName) {
    ASSERT_TRUE(host.GetConstants(u"A+B"));
    EXPECT_EQ(host.names(), (std::vector<std::u16string>{u"B", u"A"}));
    host.set(u"A", 2);
    host.set(u"B", 3);
    EXPECT_EQ(host.Evaluate(), 5.0);
    // Holding the first dictionary keeps it alive, so the next one cannot be built at the same
    // address and a different pointer does mean a new object.
    const auto first = host.mConstants;
    ASSERT_TRUE(host.GetConstants(u"A+B"));
    EXPECT_NE(host.mConstants, first);
    EXPECT_EQ(host.number(u"A"), 2.0);
    EXPECT_EQ(host.number(u"B"), 3.0);
    // A is in both formulas and keeps its 2. C is new and starts at 0, and B is gone from the
    // names.
    ASSERT_TRUE(host.GetConstants(u"A*C"));
    EXPECT_EQ(host.names(), (std::vector<std::u16string>{u"C", u"A"}));
    EXPECT_EQ(host.number(u"A"), 2.0);
    EXPECT_EQ(host.number(u"C"), 0.0);
    ASSERT_TRUE(host.GetConstants(u"sqrt(16)+1"));
    EXPECT_TRUE(host.names().empty());
    EXPECT_EQ(host.Evaluate(), 5.0);
}

TEST_F(Facade, NoFormulaLeavesTheNamesButNotTheTree) {
    EXPECT_FALSE(host.GetConstants(u""));
    EXPECT_EQ(host.mConstants, nullptr);
    expectError([&] { host.Evaluate(); }, noFormula);

    ASSERT_TRUE(host.GetConstants(u"A/B"));
    host.set(u"A", 6);
    host.set(u"B", 3);
    const auto names = host.mConstants;
    // "A/" lacks its right operand. The refusal drops the tree of A/B, so Evaluate raises instead
    // of computing the old formula, but the dictionary stays the same object with its numbers.
    EXPECT_FALSE(host.GetConstants(u"A/"));
    EXPECT_EQ(host.mConstants, names);
    EXPECT_EQ(host.number(u"A"), 6.0);
    expectError([&] { host.Evaluate(); }, noFormula);
    EXPECT_FALSE(host.GetConstants(u"A B"));
    expectError([&] { host.Evaluate(); }, noFormula);
    ASSERT_TRUE(host.GetConstants(u"B-A"));
    // The numbers set before the two refused texts are still in use: 3-6 is -3.
    EXPECT_EQ(host.Evaluate(), -3.0);
}

TEST_F(Facade, EvaluationErrorAndRecovery) {
    ASSERT_TRUE(host.GetConstants(u"X/D"));
    host.set(u"X", 10);
    // D has not been set and is 0, so X/D fails. The second call shows that a failure leaves the
    // tree in place, ready for the moment D gets a usable number.
    expectError([&] { host.Evaluate(); }, evaluationError);
    expectError([&] { host.Evaluate(); }, evaluationError);
    host.set(u"D", 4);
    EXPECT_EQ(host.Evaluate(), 2.5);
    ASSERT_TRUE(host.GetConstants(u"D^0"));
    // D still holds 4 from the previous formula. With 0 the power fails, although the C library's
    // pow(0, 0) is 1.
    host.set(u"D", 0);
    expectError([&] { host.Evaluate(); }, evaluationError);
}

// The facade keeps the library's contract: a zero base fails whatever the
// exponent, walked and once compiled (zero bases by choice are not its).
TEST_F(Facade, AZeroBaseWithAPositiveExponentStillFails) {
    // Plain arithmetic would give 0^2+1 = 1; here the zero base makes the whole formula fail on
    // each of the 40 calls.
    ASSERT_TRUE(host.GetConstants(u"D^2+X"));
    host.set(u"D", 0);
    host.set(u"X", 1);
    for (int i = 0; i < 40; ++i)
        expectError([&] { host.Evaluate(); }, evaluationError);
}

// The facade computes with the build's functions: the C library's, but the
// correctly rounded ones in Windows builds, whose C runtimes are wrong on some
// inputs. Walked and once compiled, it gives the tree walker's value by those
// rules; the numbers are where glibc and the correctly rounded functions differ.
TEST_F(Facade, ComputesWithTheBuildsFunctions) {
#if defined(_WIN32)
    // A default-constructed Rules has to match the platform. The comparison below sets the flag by
    // hand, so that a wrong default cannot hide in both values.
    EXPECT_TRUE(MathParser::Rules{}.correctlyRounded);
#else
    EXPECT_FALSE(MathParser::Rules{}.correctlyRounded);
#endif
    const double hard = 0x1.6ac5b262ca1ffp+849; // 6381956970095103 * 2^797
    const struct { const char16_t* text; const char* bytes; double x, y; } rows[] = {
        {u"cos(X)+tan(X)*Y", "cos(X)+tan(X)*Y", hard, 1.0},
        {u"X^Y", "X^Y", 10.0, 210.0},
    };
    for (const auto& r : rows) {
        const std::unique_ptr<MathParser::MathParserNode> tree(MathParser::MathParserNode::parse(r.bytes));
        MathParser::SlotMap slots;
        slots.insert("X", MathParser::ExpressionValue(r.x));
        slots.insert("Y", MathParser::ExpressionValue(r.y));
        MathParser::Rules rules;
#if defined(_WIN32)
        rules.correctlyRounded = true;
#else
        rules.correctlyRounded = false;
#endif
        const double expected = MathParser::MathParserEvaluator(slots, rules).evaluate(tree.get()).val();
        // A new host per row starts with a formula not yet evaluated, so its first calls are
        // walked and the later ones run compiled.
        Host h;
        ASSERT_TRUE(h.GetConstants(r.text)) << r.bytes;
        h.set(u"X", r.x);
        h.set(u"Y", r.y);
        for (unsigned i = 0; i < 2 * Eval::Policy::CompileAfter; ++i) // walked, then compiled
            ASSERT_TRUE(TestUtil::sameDouble(h.Evaluate(), expected)) << r.bytes << ", evaluation " << i;
    }
}

TEST_F(Facade, ValuesThatAreNoNumbersAreReturned) {
    // Results outside the ordinary numbers are returned, not raised. NaN needs isnan because it
    // equals nothing, and -0 needs signbit because it compares equal to 0.
    ASSERT_TRUE(host.GetConstants(u"sqrt(-1)"));
    EXPECT_TRUE(std::isnan(host.Evaluate()));
    ASSERT_TRUE(host.GetConstants(u"ln 0"));
    EXPECT_EQ(host.Evaluate(), -HUGE_VAL);
    ASSERT_TRUE(host.GetConstants(u"-0"));
    EXPECT_TRUE(std::signbit(host.Evaluate()));
}

TEST_F(Facade, CharactersBecomeTheirLowByte) {
    struct Row { std::u16string text; bool ok; double value; };
    // The first row thus computes tan(0)+1 = 1 and the second 2*3 = 6. In the third the + after
    // the zero byte is never read; otherwise it would lack an operand and the text would be
    // refused.
    const Row rows[] = {
        {u"t\u0161n(0)+1", true, 1.0},      // U+0161 reads as the letter a
        {u"\u0132*3", true, 6.0},           // U+0132 reads as the digit 2
        {u"2\u0100+", true, 2.0},           // a zero low byte ends the text
        {u"3\u2000garbage", true, 3.0},
        {u"\u0100" u"1", false, 0.0},       // nothing before the end
        {u"1+\u00e9", false, 0.0},          // 0xE9 begins no token
    };
    for (const Row& r : rows) {
        Host h;
        const std::string label(r.text.begin(), r.text.end());
        ASSERT_EQ(h.GetConstants(String(r.text)), r.ok) << label;
        if (r.ok) {
            EXPECT_EQ(h.Evaluate(), r.value) << label;
        }
    }
}

TEST_F(Facade, LongTextsAreConvertedWhole) {
    std::u16string text = u"A";
    // Starting from one character and adding two keeps the size odd, so the loop ends at exactly
    // 499: A and 249 times +1, or 0.5+249 = 249.5.
    while (text.size() < 499)
        text += u"+1";
    ASSERT_EQ(text.size(), 499u);
    ASSERT_TRUE(host.GetConstants(String(text)));
    host.set(u"A", 0.5);
    EXPECT_EQ(host.Evaluate(), 249.5);
    text += u"+1";
    ASSERT_TRUE(host.GetConstants(String(text)));
    EXPECT_EQ(host.Evaluate(), 250.5);
    // The factor applies to the last 1 alone, so the value rises from 250.5 to 251.5. A text cut
    // somewhere in the blanks would still give 250.5.
    text += std::u16string(100000, u' ') + u"*2";
    ASSERT_TRUE(host.GetConstants(String(text)));
    EXPECT_EQ(host.Evaluate(), 251.5);
    EXPECT_FALSE(host.GetConstants(String(text + u"+")));
}

TEST_F(Facade, KeysWithTheSameLowBytes) {
    ASSERT_TRUE(host.GetConstants(u"A*10"));
    host.set(u"A", 1);
    host.mConstants->Add(String(u"\u0141"), 2); // low byte 0x41, "A"
    EXPECT_EQ(host.Evaluate(), 10.0);
    host.mConstants->Remove(String(u"A"));
    // The new A goes behind U+0141, whose 2 is therefore used: 20, not 30.
    host.mConstants->Add(String(u"A"), 3);
    EXPECT_EQ(host.Evaluate(), 20.0);
}

TEST_F(Facade, NamesTheHostRemovedOrAdded) {
    ASSERT_TRUE(host.GetConstants(u"A+B+1"));
    host.set(u"A", 5);
    host.set(u"B", 7);
    EXPECT_TRUE(host.mConstants->Remove(String(u"A")));
    // The formula still refers to A, which reads as 0 once its key is gone: 0+7+1.
    EXPECT_EQ(host.Evaluate(), 8.0);
    host.mConstants->Add(String(u"UNUSED"), 100);
    EXPECT_EQ(host.Evaluate(), 8.0);
    host.mConstants = nullptr;
    EXPECT_EQ(host.Evaluate(), 1.0);
}

TEST_F(Facade, NullTextRaisesBeforeAnythingChanges) {
    ASSERT_TRUE(host.GetConstants(u"X+1"));
    const auto names = host.mConstants;
    // Unlike a text with a syntax error, null leaves the old tree usable: X is 0, so X+1 still
    // gives 1.
    expectError([&] { host.GetConstants(String(nullptr)); }, "GetConstants: the formula text is null.");
    EXPECT_EQ(host.mConstants, names);
    EXPECT_EQ(host.Evaluate(), 1.0);
}

TEST_F(Facade, DisposeReleasesTheTreeOnce) {
    ASSERT_TRUE(host.GetConstants(u"X+1"));
    host.Dispose();
    // Dispose lets go of the tree but not of the host's dictionary. A second call has nothing left
    // to release, and the host can read a new formula afterwards.
    EXPECT_NE(host.mConstants, nullptr);
    expectError([&] { host.Evaluate(); }, noFormula);
    host.Dispose();
    ASSERT_TRUE(host.GetConstants(u"X+2"));
    EXPECT_EQ(host.Evaluate(), 2.0);
}

TEST(FacadeLifetime, DestructionWithoutDisposeReleasesTheTree) {
    // Leak checking in the sanitizer build is what catches a tree left behind.
    Host h;
    ASSERT_TRUE(h.GetConstants(u"sqrt(A*B)+ln(C)"));
}

TEST(HostTypes, DictionaryKeepsOrderAndUniqueKeys) {
    System::Collections::Generic::Dictionary<String, double> d;
    d.Add(String(u"b"), 1);
    d.Add(String(u"a"), 2);
    d.Add(String(u"c"), 3);
    expectError([&] { d.Add(String(u"a"), 9); }, "An item with the same key has already been added.");
    expectError([&] { d[String(u"A")]; }, "The given key was not present in the dictionary.");
    EXPECT_TRUE(d.Remove(String(u"b")));
    EXPECT_FALSE(d.Remove(String(u"b")));
    d.Add(String(u"b"), 4);
    std::vector<std::u16string> keys;
    for (const auto& e : d)
        keys.push_back(e.Key.Units());
    // b was removed and added again, so it moves from the front to the end. The refused second a
    // changed neither the order nor the count.
    EXPECT_EQ(keys, (std::vector<std::u16string>{u"a", u"c", u"b"}));
    EXPECT_EQ(d[String(u"c")], 3.0);
    EXPECT_EQ(d.Count(), 3u);
}

TEST(HostTypes, StringsFromBytesAndNull) {
    const String s = String::FromBytes("A\xe9");
    EXPECT_EQ(s.Length(), 2u);
    EXPECT_EQ(s[1], u'\u00e9');
    const String null(nullptr);
    EXPECT_TRUE(null.IsNull());
    EXPECT_THROW(null.Length(), System::Exception);
    EXPECT_THROW(s[2], System::Exception);
    EXPECT_TRUE(String(static_cast<const char16_t*>(nullptr)).IsNull());
}

} // namespace

// The scenarios a host may play between evaluations, each run on a fresh tree
// (evaluated by the walker) and on one evaluated often enough to be compiled,
// whose numbers then come from entries bound to its names.
TEST(FacadePaths, ScenariosGiveTheSameResultsWalkedAndCompiled) {
    // X/D raises while D is still at its initial 0. The failures are swallowed so that the warming
    // goes on to its 100th call.
    const auto warm = [](Host& h) {
        for (int i = 0; i < 100; ++i) {
            try {
                h.Evaluate();
            } catch (const System::Exception&) {
            }
        }
    };
    struct Scenario { const char* name; const char16_t* formula; std::function<void(Host&)> play; };
    const Scenario scenarios[] = {
        {"keys added, removed and re-added", u"A*10+B",
         [](Host& h) {
             h.set(u"A", 1);
             h.set(u"B", 0.5);
             EXPECT_EQ(h.Evaluate(), 10.5);
             h.mConstants->Add(String(u"\u0141"), 2); // low byte "A", after A
             EXPECT_EQ(h.Evaluate(), 10.5);
             h.mConstants->Remove(String(u"A"));
             EXPECT_EQ(h.Evaluate(), 20.5);           // U+0141 is the first "A" now
             h.mConstants->Add(String(u"A"), 3);
             EXPECT_EQ(h.Evaluate(), 20.5);           // and stays first
             h.mConstants->Remove(String(u"\u0141"));
             EXPECT_EQ(h.Evaluate(), 30.5);
             h.mConstants->Remove(String(u"B"));
             EXPECT_EQ(h.Evaluate(), 30.0);           // a removed name reads 0
             h.mConstants->Add(String(u"B"), 4);
             EXPECT_EQ(h.Evaluate(), 34.0);
         }},
        {"the dictionary replaced or assigned", u"A-B",
         [](Host& h) {
             h.set(u"A", 5);
             h.set(u"B", 1);
             EXPECT_EQ(h.Evaluate(), 4.0);
             auto other = std::make_shared<System::Collections::Generic::Dictionary<String, double>>();
             other->Add(String(u"B"), 10);
             const auto old = h.mConstants;
             h.mConstants = other;
             EXPECT_EQ(h.Evaluate(), -10.0);
             other->Add(String(u"A"), 2);
             EXPECT_EQ(h.Evaluate(), -8.0);
             *h.mConstants = *old; // same object, other keys
             EXPECT_EQ(h.Evaluate(), 4.0);
             h.mConstants = old;
             EXPECT_EQ(h.Evaluate(), 4.0);
             h.mConstants = nullptr;
             EXPECT_EQ(h.Evaluate(), 0.0);
         }},
        {"numbers changed between many calls", u"X*X-Y",
         [](Host& h) {
             for (int i = 0; i < 200; ++i) {
                 h.set(u"X", i);
                 h.set(u"Y", 0.5 * i);
                 // For i = 3 this is 9-1.5 = 7.5. Both products are exact in a double, so the
                 // comparison can be too.
                 ASSERT_EQ(h.Evaluate(), double(i) * i - 0.5 * i) << i;
             }
         }},
        {"an evaluation error, then a fixed number", u"X/D",
         [](Host& h) {
             h.set(u"X", 10);
             h.set(u"D", 0);
             expectError([&] { h.Evaluate(); }, evaluationError);
             h.set(u"D", 4);
             EXPECT_EQ(h.Evaluate(), 2.5);
             h.mConstants->Remove(String(u"D"));
             expectError([&] { h.Evaluate(); }, evaluationError);
         }},
        {"an absent key written through the indexer", u"Q+1",
         [](Host& h) {
             h.mConstants->Remove(String(u"Q"));
             EXPECT_EQ(h.Evaluate(), 1.0);
             (*h.mConstants)[u"Q"] = 2;
             EXPECT_EQ(h.Evaluate(), 3.0);
         }},
    };
    for (const Scenario& s : scenarios) {
        for (const bool compiled : {false, true}) {
            // Both runs share the same checks, so the trace is what tells in a failure which
            // scenario and which run it was.
            SCOPED_TRACE(std::string(s.name) + (compiled ? ", compiled" : ", walked"));
            Host h;
            ASSERT_TRUE(h.GetConstants(s.formula));
            if (compiled)
                warm(h);
            s.play(h);
        }
    }
}

TEST(HostTypes, TheIndexerAddsOnWriteAndRaisesOnRead) {
    System::Collections::Generic::Dictionary<String, double> d;
    // Version tells whether the set of keys has changed: adding Q raises it, while writing 2 and
    // then adding 1 to that leave it alone.
    const auto version = d.Version();
    d[String(u"Q")] = 1;
    EXPECT_EQ(d.Count(), 1u);
    EXPECT_GT(d.Version(), version);
    const auto added = d.Version();
    d[String(u"Q")] = 2;
    d[String(u"Q")] += 1;
    EXPECT_EQ(d.Version(), added); // values, not keys
    EXPECT_EQ(static_cast<double>(d[String(u"Q")]), 3.0);
    expectError([&] { static_cast<void>(static_cast<double>(d[String(u"R")])); },
                "The given key was not present in the dictionary.");
    // The failed read must not have created R, and removing an absent key is no change either.
    EXPECT_FALSE(d.ContainsKey(String(u"R")));
    EXPECT_FALSE(d.Remove(String(u"R")));
    EXPECT_EQ(d.Version(), added);
}
