// Hostile input: texts of every shape and size, every byte value, the process
// locale, the edges of the double range. Each gives the right result or is
// refused in the ordinary way; nothing crashes, leaks or prints.

#include "TestUtil.h"
#include "TreeBuilder.h"

#include <eval/Evaluator.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <locale>
#include <memory>
#include <pthread.h>
#include <string>

using namespace MathParser;

namespace {

constexpr std::size_t MiB = 1024 * 1024;
constexpr double inf = std::numeric_limits<double>::infinity();

// Runs f on a thread whose stack is 1 MiB, as a host's worker thread may be.
void onSmallStack(const std::function<void()>& f) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 1 * MiB);
    pthread_t thread;
    // The lambda captures nothing, so it converts to the function pointer pthread_create takes,
    // and f reaches it through arg. f belongs to the caller; the join below keeps it valid until
    // the thread has ended.
    auto body = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&f)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

using TestUtil::Outcome;

// The outcome through the reader and the walkers, and through the facade.
void expectValue(const std::string& text, const Outcome& expected, const std::string& label) {
    const Outcome reader = TestUtil::walked(text);
    EXPECT_EQ(reader, expected) << label << " (reader)";
    const Outcome facade = TestUtil::throughTheFacade(text);
    EXPECT_EQ(facade, expected) << label << " (facade)";
}
void expectValue(const std::string& text, double expected, const std::string& label) {
    expectValue(text, Outcome::number(expected), label);
}

// Copies whole units and never exceeds length: repeat("+1", 2999) gives 1499 copies, 2998 bytes. A
// length shorter than the unit gives the empty string.
std::string repeat(const std::string& unit, std::size_t length) {
    std::string out;
    out.reserve(length + unit.size());
    while (out.size() + unit.size() <= length)
        out += unit;
    return out;
}

// k openers, a 1, k closers.
std::string nest(const std::string& open, std::size_t k, const std::string& close) {
    std::string out;
    out.reserve(k * (open.size() + close.size()) + 1);
    for (std::size_t i = 0; i < k; ++i)
        out += open;
    out += '1';
    for (std::size_t i = 0; i < k; ++i)
        out += close;
    return out;
}

// value takes the finished text, not the length asked for, because make rounds down to whole units
// and the expected number depends on how many there are.
struct Shape {
    std::string label;
    std::function<std::string(std::size_t)> make; // a text of about this length
    std::function<Outcome(const std::string&)> value; // a number, or refused beyond the nesting limit
};

// The expected numbers follow from the size: "1+1+..." with k additions has 2k+1 bytes, so
// size/2+1 is its sum, and 301 bytes give 151. Parentheses alone are read up to 9996 levels, a
// minus or sqrt with its parenthesis up to 4998, half as many. An odd number of minus signs gives
// -1. The names have no numbers set and read as 0.
const Shape shapes[] = {
    {"1+1+...", [](std::size_t n) { return "1" + repeat("+1", n); },
     [](const std::string& t) { return Outcome::number(double(t.size() / 2 + 1)); }},
    {"1-1-...", [](std::size_t n) { return "1" + repeat("-1", n); },
     [](const std::string& t) { return Outcome::number(1.0 - double(t.size() / 2)); }},
    {"1*1*...", [](std::size_t n) { return "1" + repeat("*1", n); }, [](const std::string&) { return Outcome::number(1.0); }},
    {"1/1/...", [](std::size_t n) { return "1" + repeat("/1", n); }, [](const std::string&) { return Outcome::number(1.0); }},
    {"2^1^...", [](std::size_t n) { return "2" + repeat("^1", n); }, [](const std::string&) { return Outcome::number(2.0); }},
    {"-X*-X*...", [](std::size_t n) { return "1" + repeat("*-1", n); },
     [](const std::string& t) { return Outcome::number((t.size() / 3) % 2 ? -1.0 : 1.0); }},
    {"((((1))))", [](std::size_t n) { return nest("(", n / 2, ")"); },
     [](const std::string& t) { return t.size() <= 2 * 9996 + 1 ? Outcome::number(1.0) : Outcome::refused(); }},
    {"-(-(-(1)))", [](std::size_t n) { return nest("-(", n / 3, ")"); },
     [](const std::string& t) { return t.size() > 3 * 4998 + 1 ? Outcome::refused() : Outcome::number((t.size() / 3) % 2 ? -1.0 : 1.0); }},
    {"sqrt(sqrt(1))", [](std::size_t n) { return nest("sqrt(", n / 6, ")"); },
     [](const std::string& t) { return t.size() <= 6 * 4998 + 1 ? Outcome::number(1.0) : Outcome::refused(); }},
    {"long name", [](std::size_t n) { return repeat("N", n); }, [](const std::string&) { return Outcome::number(0.0); }},
    {"many names", [](std::size_t n) { return "X" + repeat("+A1+B22+C333", n); }, [](const std::string&) { return Outcome::number(0.0); }},
    {"long number", [](std::size_t n) { return "1" + repeat("0", n); },
     // 1e300 written out: MinGW's pow misses it.
     [](const std::string& t) {
         // A 1 with 308 zeros, 309 bytes, is 1e308 and still fits a double; one more zero
         // overflows to infinity.
         return Outcome::number(t.size() > 309 ? inf : t.size() == 301 ? 1e300 : std::pow(10.0, double(t.size() - 1)));
     }},
    {"long fraction", [](std::size_t n) { return "0." + repeat("0", n) + "1"; },
     [](const std::string& t) { return Outcome::number(t.size() > 330 ? 0.0 : std::strtod(t.c_str(), nullptr)); }},
    {"blanks", [](std::size_t n) { return repeat(" ", n) + "7" + repeat("\t", n); }, [](const std::string&) { return Outcome::number(7.0); }},
};

TEST(Limits, EveryShapeAtEverySize) {
    MATHPARSER_SKIP_UNDER_MEMCHECK();
    for (const Shape& shape : shapes) {
        // The lengths fall on both sides of the nesting limits. 29999 makes 29999/6 = 4999 calls
        // of sqrt, one more than is read, while 20001 makes 3333.
        for (const std::size_t length : {std::size_t(1), std::size_t(300), std::size_t(2999), std::size_t(3001),
                                         std::size_t(20001), std::size_t(29999), std::size_t(30005), 1 * MiB}) {
            const std::string text = shape.make(length);
            const std::string label = shape.label + " of " + std::to_string(text.size()) + " bytes";
            expectValue(text, shape.value(text), label);
            expectValue(text + "+", Outcome::refused(), label + ", then a syntax error");
            // The blank keeps the 1 apart; without it a long number or a long name would just grow
            // by one character and stay valid.
            expectValue(text + " 1", Outcome::refused(), label + ", then a second operand");
        }
    }
}

TEST(Limits, SixteenMebibytes) {
    MATHPARSER_SKIP_UNDER_MEMCHECK();
    for (const char* label : {"1+1+...", "((((1))))", "long name", "long number"}) {
        for (const Shape& shape : shapes) {
            // Rows are picked by the exact text of their label, so a label changed in shapes has
            // to be changed here too for its row to be run.
            if (shape.label != label)
                continue;
            const std::string text = shape.make(16 * MiB);
            expectValue(text, shape.value(text), shape.label + " of 16 MiB");
            expectValue(text + "+", Outcome::refused(), shape.label + " of 16 MiB, then a syntax error");
        }
    }
}

TEST(Limits, DeepTextsOnASmallStack) {
    MATHPARSER_SKIP_UNDER_MEMCHECK();
    // At 1 MiB the sum has 524288 additions, which leaves two bytes of stack for each, so reading,
    // evaluating and releasing cannot take a stack frame per operator.
    onSmallStack([] {
        for (const Shape& shape : shapes) {
            const std::string text = shape.make(1 * MiB);
            expectValue(text, shape.value(text), shape.label + " on a 1 MiB stack");
            expectValue(text + ")", Outcome::refused(), shape.label + " on a 1 MiB stack, then a syntax error");
        }
    });
}

TEST(Limits, DeepTreesBuiltInCodeOnASmallStack) {
    MATHPARSER_SKIP_UNDER_MEMCHECK();
    onSmallStack([] {
        using namespace TreeBuilder;
        // Trees built in code are not bound by the reader's nesting limit. The chain hangs from
        // the left operand of Power, the right one of Div and the single one of Neg, so a walk
        // that used a loop for just one side would still go deep. It is local to this thread, so
        // its release runs on the small stack too.
        Tree chain = S("X");
        double expected = 2.0;
        for (int i = 0; i < 1000000; ++i) {
            if (i % 3 == 0) {
                chain = Power(std::move(chain), C(1));
            } else if (i % 3 == 1) {
                chain = Div(C(1), std::move(chain));
                // The value goes 2, 0.5, -0.5, -2, 2 and so on. These are powers of two with exact
                // reciprocals, so the final comparison can be exact, and no zero ever becomes a
                // base or a divisor.
                expected = 1 / expected;
            } else {
                chain = Neg(std::move(chain));
                expected = -expected;
            }
        }
        SlotMap slots;
        slots.insert("X", ExpressionValue(2.0));
        EXPECT_EQ(MathParserEvaluator(slots).evaluate(chain.get()).val(), expected);
        EXPECT_EQ(MathParserValidator(SlotMap()).GetSlots(chain.get()).size(), 1u);
    });
}

// What each byte value means alone and between two operands.
TEST(Limits, EveryByteValue) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (int b = 0; b < 256; ++b) {
        // Where char is signed, the values from 128 on turn negative. The range tests below still
        // hold, as those values are less than '0'.
        const char c = static_cast<char>(b);
        const bool digit = c >= '0' && c <= '9', upper = c >= 'A' && c <= 'Z';
        const std::string alone(1, c);
        const std::string label = "byte " + std::to_string(b);
        // A zero byte ends the text, so alone it leaves nothing.
        expectValue(b == 0 ? std::string() : alone, digit ? Outcome::number(b - '0') : upper || c == '$' ? Outcome::number(0.0) : Outcome::refused(),
                    label + " alone");
        const std::string between = std::string("4") + c + "2";
        Outcome expected = Outcome::refused();
        switch (c) {
        case '+': expected = Outcome::number(6); break;
        case '-': expected = Outcome::number(2); break;
        case '*': expected = Outcome::number(8); break;
        case '/': expected = Outcome::number(2); break;
        case '^': expected = Outcome::number(16); break;
        case '.': expected = Outcome::number(4.2); break;
        // Between digits E starts an exponent, 4E2 = 400, though alone it is a name. Its case
        // comes before the default, which would take it for a capital letter and expect 0.
        case 'e': case 'E': expected = Outcome::number(400); break;
        case '\0': expected = Outcome::number(4); break; // the text ends after the 4
        default:
            if (const OperatorInfo* op = findOperator(alone, 2)) {
                // An operator of the table without a row here: it reads as itself over 4 and 2.
                const TreeBuilder::Tree tree = TreeBuilder::make(*op, TreeBuilder::C(4), TreeBuilder::C(2));
                expected = Outcome::of(MathParserEvaluator(SlotMap()).evaluate(tree.get()));
            } else if (digit) {
                expected = Outcome::number(400 + (b - '0') * 10 + 2);
            } else if (upper) {
                expected = Outcome::number(0); // 4A2 is a name
            }
        }
        expectValue(between, expected, label + " between 4 and 2");
    }
    // The framework prints its failure messages to stdout, so a failed check above also appears in
    // this comparison.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Limits, EdgesOfTheDoubleRange) {
    // Overflow gives infinity and underflow 0, both plain results. 1e-400 is therefore a zero
    // divisor, and 1/1e-400 fails in evaluation instead of giving infinity. The NaN row needs an
    // Outcome that counts NaN equal to NaN, which == on doubles does not.
    const struct { const char* text; Outcome outcome; } rows[] = {
        {"1e308", Outcome::number(1e308)}, {"1e309", Outcome::number(inf)},
        {"4.9e-324", Outcome::number(4.9e-324)}, {"1e-400", Outcome::number(0.0)},
        {"1e308*10", Outcome::number(inf)}, {"1e308*10-1e308*10", Outcome::number(std::nan(""))},
        {"1/1e-400", Outcome::failed()},
        {"1.7976931348623157e308", Outcome::number(1.7976931348623157e308)},
        {"2.2250738585072014e-308", Outcome::number(2.2250738585072014e-308)},
    };
    for (const auto& r : rows)
        EXPECT_EQ(TestUtil::walked(r.text), r.outcome) << r.text;
}

TEST(Limits, NumbersIgnoreTheProcessLocale) {
    const char* names[] = {"de_DE.UTF-8", "de_DE.utf8"};
    const char* name = nullptr;
    for (const char* n : names)
        if (std::setlocale(LC_ALL, n)) {
            name = n;
            break;
        }
    if (!name)
        GTEST_SKIP() << "no locale with a decimal comma is installed (scripts/test generates de_DE.UTF-8)";
    std::locale::global(std::locale(name));
    // A conversion that followed the locale would stop at the point, having read just the 1.
    expectValue("1.5*2", 3.0, "with the C library's locale and the global C++ locale set to " + std::string(name));
    expectValue("1,5", Outcome::refused(), "a decimal comma is no number");
    // Both locales belong to the whole process and would reach later tests. The checks above go on
    // after a failure, so the reset is reached in that case too.
    std::locale::global(std::locale::classic());
    std::setlocale(LC_ALL, "C");
}

TEST(Limits, NoStateCarriesOverBetweenTexts) {
    MATHPARSER_SKIP_UNDER_MEMCHECK();
    // deep has 9997 parentheses, one level past what is read, and bad lacks its closer.
    const std::string good = "2*(A+1)", bad = "2*(A+1", deep = std::string(9997, '(') + "1" + std::string(9997, ')');
    for (int i = 0; i < 10000; ++i) {
        // After the first round the good text comes right behind the deep one, so a nesting count
        // left over from a refusal would make it fail in turn.
        const std::string& text = i % 3 == 0 ? good : i % 3 == 1 ? bad : deep;
        std::unique_ptr<MathParserNode> tree(MathParserNode::parse(text.c_str()));
        ASSERT_EQ(tree != nullptr, i % 3 == 0) << i;
        if (tree) {
            ASSERT_EQ(TreeBuilder::Printer::print(tree.get()), "(2*(A+1))") << i;
        }
    }
}

// Texts at and beyond the longest the reader takes: gigabytes each, so only in
// builds without sanitizers, and one after another in a single test.
#if defined(__SANITIZE_ADDRESS__)
#define MATHPARSER_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The check for __has_feature and its use are on separate lines because a compiler without it
// could not parse the two in one condition.
#define MATHPARSER_SANITIZED 1
#endif
#endif

TEST(Limits, TextsBeyondTheLongestAreRefusedWhole) {
    MATHPARSER_SKIP_UNDER_MEMCHECK();
#ifdef MATHPARSER_SANITIZED
    GTEST_SKIP() << "texts of gigabytes are read only in builds without sanitizers";
#elif SIZE_MAX <= 0xFFFFFFFFu
    GTEST_SKIP() << "a text of more than 4 GiB needs a 64-bit size_t";
#else
    // "7", blanks, "+1": a reader that cut the text would give 7. The longest
    // text is read whole, one byte more is refused. The longest comes first, in
    // a block of its own, so that the reader's copy of it is never made beside
    // the larger block: the test's peak stays at that block's 4 GiB.
    const auto text = [](std::string& block, std::size_t length) {
        // length counts the bytes before the zero, so block must hold at least length + 1. The
        // returned pointer is into block, and the next call on that block changes the text behind
        // it.
        block.front() = '7';
        block[length - 2] = '+';
        block[length - 1] = '1';
        block[length] = '\0';
        return block.c_str();
    };
    {
        std::string block(MaxTextLength + 1, ' ');
        const std::unique_ptr<MathParserNode> tree(MathParserNode::parse(text(block, MaxTextLength)));
        ASSERT_NE(tree, nullptr);
        EXPECT_EQ(MathParserEvaluator(SlotMap()).evaluate(tree.get()).val(), 8.0);
    }
    std::string block((std::size_t(1) << 32) + 3, ' ');
    // The lengths run downwards because the calls share the block: the +1 and the zero of an
    // earlier call lie behind the new zero and are not read. Going up, an old zero would end the
    // text early. Cut to 32 bits, the first length would be 2; the second does not fit a signed
    // 32-bit integer.
    for (const std::size_t length : {(std::size_t(1) << 32) + 2, std::size_t(1) << 31, MaxTextLength + 1})
        EXPECT_THROW(delete MathParserNode::parse(text(block, length)), std::length_error) << length;
#endif
}

} // namespace
