#include "TestUtil.h"
#include "TreeBuilder.h"
#include "compile/Compiler.h"
#include "correct/CorrectlyRounded.h"
#include "translate/ExecutableMemory.h"
#include "translate/MachineCode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#if defined(_WIN64)
#include <windows.h>
#endif

using namespace MathParser;
using namespace TreeBuilder;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
const double numbers[] = {0.0, -0.0, 1.0, -1.0, 0.5, 1e308, 1e-308, std::numeric_limits<double>::quiet_NaN(),
                          inf, -inf, 2.0, -3.5, 0.1, 7.0};
const std::vector<std::string> names = {"X", "W", "C", "B", "A"}; // the validator's order

using TestUtil::sameDouble;
using Backend = CompiledFormula::Backend;

// What asking for machine code gives on this target: machine code where it has
// a translator, else the interpreter, which its tests then check.
constexpr Backend machineCodeHere = detail::MachineCode::Available ? Backend::MachineCode : Backend::Interpreter;
#define MATHPARSER_SKIP_WITHOUT_TRANSLATOR()                                                                   \
    if (!detail::MachineCode::Available)                                                                       \
    GTEST_SKIP() << "no machine-code translator for this target"

using TestUtil::ForcedLanes;
using TestUtil::laneWidths;
using TestUtil::processorLanes;
using TestUtil::whyNot;

// Random trees over the numbers, names (and a missing one) and every
// operator; now and then an operand repeats, as a copy, a subtree generated
// before at its depth or deeper, so that repeated parts are met often.
class RandomTrees {
public:
    explicit RandomTrees(std::uint32_t seed) : mRandom(seed) {}

    Tree tree(int depth) {
        if (depth == 0)
            mSubtrees.clear();
        if (depth > 0 && !mSubtrees.empty() && pick(8) == 0) {
            const Generated& g = mSubtrees[pick(mSubtrees.size())];
            if (g.depth >= depth)
                return copyOf(g.node);
        }
        const std::size_t kind = depth >= 12 ? pick(3) : pick(3 + choices.size());
        switch (kind) {
        case 0: return C(numbers[pick(std::size(numbers))]);
        case 1: return S(pick(8) == 0 ? "MISSING" : names[pick(names.size())]);
        case 2: return C(pick(4));
        default: break;
        }
        const OperatorInfo& op = *choices[kind - 3];
        Tree first = tree(depth + 1);
        Tree made = op.arity == 1 ? make(op, std::move(first)) : make(op, std::move(first), tree(depth + 1));
        mSubtrees.push_back({made.get(), depth}); // alive as long as the tree it is part of
        return made;
    }
    double number() { return numbers[pick(std::size(numbers))]; }

private:
    // Every operator of the catalogue, those with a zero test twice, so that
    // failures are met often.
    static std::vector<const OperatorInfo*> weighted() {
        std::vector<const OperatorInfo*> out;
        for (const OperatorInfo& op : operators())
            out.insert(out.end(), op.zero == Operand::None ? 1 : 2, &op);
        return out;
    }
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(mRandom); }
    const std::vector<const OperatorInfo*> choices = weighted();
    std::mt19937 mRandom;
    struct Generated {
        MathParserNode* node;
        int depth;
    };
    std::vector<Generated> mSubtrees; // the operator subtrees of the tree being generated
};

// A backend, for machine code the lane width its batches are forced to, and
// the functions' rule.
struct Setting {
    Backend backend;
    int lanes; // 0 for the interpreter
    bool correctlyRounded;
};
void PrintTo(const Setting& s, std::ostream* out) {
    *out << (s.backend == Backend::MachineCode ? "machine code, " + std::to_string(s.lanes) + " lanes"
                                               : std::string("the interpreter"))
         << (s.correctlyRounded ? ", correctly rounded functions" : ", the C library's functions");
}

// Every test runs with machine code at each lane width and with the
// interpreter, each with the C library's functions and with the correctly
// rounded ones: the paths are compared with each other, so they agree under
// either rule. A lane width this machine cannot run is skipped, saying why.
// Where this target has no translator, the machine-code instances say so and
// check that they got the interpreter.
class Compiled : public ::testing::TestWithParam<Setting> {
protected:
    void SetUp() override {
        if (lanes() == 0)
            return;
        const std::string why = whyNot(lanes());
        if (!why.empty())
            GTEST_SKIP() << why;
        if (machineCodeHere != Backend::MachineCode)
            std::cout << "no machine-code translator for this target: the interpreter is checked instead\n";
        detail::MachineCode::forceBatchLanesForTesting(lanes());
    }
    void TearDown() override { detail::MachineCode::forceBatchLanesForTesting(0); }
    Backend backend() const { return GetParam().backend; }
    int lanes() const { return GetParam().lanes; }
    // The parameter's rules: its functions, and zero bases as asked.
    Rules rules(bool zeroBase = false) const {
        Rules rules;
        rules.zeroBase = zeroBase;
        rules.correctlyRounded = GetParam().correctlyRounded;
        return rules;
    }
    // The backend that compiling for the parameter gives within the translator's limits.
    Backend expected() const { return backend() == Backend::MachineCode ? machineCodeHere : backend(); }
    // Compiled for the parameter by rules, its backend and rules checked.
    CompiledFormula compile(MathParserNode* tree, const std::vector<std::string>& names) const {
        return compile(tree, names, rules());
    }
    CompiledFormula compile(MathParserNode* tree, const std::vector<std::string>& names, Rules rules) const {
        CompiledFormula compiled(tree, names, backend(), rules);
        EXPECT_EQ(compiled.backend(), expected()) << Printer::print(tree);
        EXPECT_EQ(compiled.rules().correctlyRounded, rules.correctlyRounded) << Printer::print(tree);
        EXPECT_EQ(compiled.rules().zeroBase, rules.zeroBase) << Printer::print(tree);
        return compiled;
    }
    // The tree walker's value by the parameter's rules.
    ExpressionValue walked(MathParserNode* tree, const SlotMap& slots) const {
        return MathParserEvaluator(slots, rules()).evaluate(tree);
    }
    void everyOperatorInEveryForm(Rules rules, const std::vector<double>& operands) const;
};

INSTANTIATE_TEST_SUITE_P(Backends, Compiled,
                         ::testing::Values(Setting{Backend::MachineCode, 8, false}, Setting{Backend::MachineCode, 4, false},
                                           Setting{Backend::MachineCode, 2, false}, Setting{Backend::Interpreter, 0, false},
                                           Setting{Backend::MachineCode, 8, true}, Setting{Backend::MachineCode, 4, true},
                                           Setting{Backend::MachineCode, 2, true}, Setting{Backend::Interpreter, 0, true}),
                         [](const auto& info) {
                             return (info.param.backend == Backend::MachineCode
                                         ? "MachineCode" + std::to_string(info.param.lanes) + "Lanes"
                                         : std::string("Interpreter")) +
                                    (info.param.correctlyRounded ? "CorrectlyRounded" : "CLibrary");
                         });

// The processor's choice of lane width is its widest: 8 with AVX-512 F and
// DQ, else 4 with AVX2, else 2 (libgcc's reading of the processor and the
// OS's state, against the library's own).
TEST(CompiledBackend, BatchesTakeTheWidestVectors) {
    MATHPARSER_SKIP_WITHOUT_TRANSLATOR();
#if defined(__GNUC__) && defined(__x86_64__)
    __builtin_cpu_init();
    const int widest = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") ? 8
                       : __builtin_cpu_supports("avx2")                                       ? 4
                                                                                              : 2;
    std::cout << "batches run " << processorLanes() << " lanes on this processor\n";
    EXPECT_EQ(processorLanes(), widest);
#else
    GTEST_SKIP() << "the processor's features are read with GCC's builtins";
#endif
}

TEST(CompiledBackend, IsMachineCodeHere) {
    // The targets with a translator, so that its tests never pass on the interpreter there.
#if (defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__)) && !defined(__ILP32__)) || defined(_WIN64)
    ASSERT_TRUE(detail::MachineCode::Available);
#endif
    if (!detail::MachineCode::Available)
        std::cout << "no machine-code translator for this target: formulas are interpreted\n";
    const Tree tree = Sum(S("A"), C(1));
    EXPECT_EQ(CompiledFormula(tree.get(), {"A"}).backend(), machineCodeHere);
    EXPECT_EQ(CompiledFormula(tree.get(), {"A"}, CompiledFormula::Backend::Interpreter).backend(),
              CompiledFormula::Backend::Interpreter);
}

// Where executable memory is refused, formulas are interpreted, with the same results.
TEST(CompiledBackend, RefusedExecutableMemoryMeansTheInterpreter) {
    MATHPARSER_SKIP_WITHOUT_TRANSLATOR();
    const Tree tree = Power(S("A"), C(2));
    detail::ExecutableMemory::refuseForTesting(true);
    const CompiledFormula refused(tree.get(), {"A"});
    detail::ExecutableMemory::refuseForTesting(false);
    EXPECT_EQ(refused.backend(), CompiledFormula::Backend::Interpreter);
    const double a = 3.0;
    EXPECT_EQ(refused.evaluate(&a).val(), 9.0);
    EXPECT_EQ(CompiledFormula(tree.get(), {"A"}).backend(), CompiledFormula::Backend::MachineCode);
}

// The translator's limits, each on both sides: pushed values beyond the
// registers go to the frame; deeper programs and longer ones are interpreted.
TEST(CompiledBackend, TranslatorLimitsOnBothSides) {
    const double numbers[] = {1.5, -0.25}; // X, Y
    SlotMap slots;
    slots.insert("X", ExpressionValue(numbers[0]));
    slots.insert("Y", ExpressionValue(numbers[1]));
    // -X - (-X - (... - (-Y))): each level keeps one value pushed, no call between.
    const auto pushing = [](int depth) {
        Tree t = Neg(S("Y"));
        for (int i = 0; i < depth; ++i)
            t = Sub(Neg(S("X")), std::move(t));
        return t;
    };
    // X+Y+Y+...: one instruction per operator, and the end.
    const auto instructions = [](std::size_t count) {
        Tree t = Sum(S("X"), S("Y"));
        for (std::size_t i = 2; i < count; ++i)
            t = Sum(std::move(t), S("Y"));
        return t;
    };
    const struct { const char* label; Tree tree; Backend backend; } rows[] = {
        {"12 pushed", pushing(12), Backend::MachineCode},
        {"13 pushed (every register)", pushing(13), Backend::MachineCode},
        {"14 pushed", pushing(14), Backend::MachineCode},
        {"512 pushed", pushing(512), Backend::MachineCode},
        {"513 pushed", pushing(513), Backend::Interpreter},
        {"65,536 instructions", instructions(65536), Backend::MachineCode},
        {"65,537 instructions", instructions(65537), Backend::Interpreter},
    };
    for (const auto& r : rows) {
        const CompiledFormula compiled(r.tree.get(), {"X", "Y"});
        EXPECT_EQ(compiled.backend(), detail::MachineCode::Available ? r.backend : Backend::Interpreter) << r.label;
        const ExpressionValue expected = MathParserEvaluator(slots).evaluate(r.tree.get());
        EXPECT_TRUE(sameDouble(compiled.evaluate(numbers).val(), expected.val())) << r.label;
    }
}

// Bases to square: squares that fall on a rounding midpoint (odd 27-bit
// integers, scaled, either sign), uniform ones, any bits, and the edges of
// pow's ranges.
std::vector<double> squareBases() {
    std::mt19937_64 random(20261224);
    std::vector<double> bases;
    for (int i = 0; i < 100000; ++i) {
        const auto odd = static_cast<double>((std::uint64_t(1) << 26) + 2 * (random() % (std::uint64_t(1) << 25)) + 1);
        bases.push_back(std::ldexp(odd, static_cast<int>(random() % 60) - 40) * (i % 2 ? -1 : 1));
    }
    std::uniform_real_distribution<double> uniform(0.5, 2.5);
    for (int i = 0; i < 100000; ++i)
        bases.push_back(uniform(random));
    for (int i = 0; i < 100000; ++i) {
        const std::uint64_t bits = random();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        bases.push_back(v);
    }
    for (const int e : {-1100, -1075, -1074, -1022, -537, -511, -500, -65, -64, -63, 0, 63, 64, 65, 500, 511, 512, 1023})
        for (const double m : {1.0, 1.0 + 0x1p-52, 1.5, std::sqrt(2.0), std::nextafter(std::sqrt(2.0), 0.0), 2.0 - 0x1p-52})
            bases.push_back(std::ldexp(m, e));
    for (const double v : {0.0, -0.0, inf, -inf, std::numeric_limits<double>::quiet_NaN(), 1.0, -1.0})
        bases.push_back(v);
    return bases;
}

// Each square stands alone, below a sum, and among kept values across the calls.
std::vector<Tree> squareTrees() {
    std::vector<Tree> trees;
    trees.push_back(Power(S("X"), C(2)));
    trees.push_back(Sum(Power(S("X"), C(2)), S("Y")));
    trees.push_back(Sub(Mul(S("Y"), S("X")), Mul(Power(Sum(S("X"), S("Y")), C(2)), Div(S("X"), S("Y")))));
    return trees;
}

// Batches square x^2 inline only where the square is pow's own result, at
// each lane width that squares inline (AVX and AVX-512).
class SquaresInline : public ::testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(Lanes, SquaresInline, ::testing::Values(8, 4),
                         [](const auto& info) { return std::to_string(info.param) + "Lanes"; });

TEST_P(SquaresInline, ArePowsOwnResults) {
    MATHPARSER_SKIP_WITHOUT_TRANSLATOR();
    MATHPARSER_SKIP_UNDER_MEMCHECK();
    const std::string why = whyNot(GetParam());
    if (!why.empty())
        GTEST_SKIP() << why;
    const ForcedLanes forced(GetParam());
    const std::vector<double> bases = squareBases();
    Rules rules;
    rules.correctlyRounded = false;
    // Rows where pow(x, 2) differs from x * x: the test needs many. (The
    // exponent is volatile, as compilers turn pow(x, 2.0) into x * x.)
    volatile double two = 2.0;
    long notProducts = 0;
    for (const double x : bases)
        notProducts += std::isfinite(x) && std::pow(x, two) != x * x;
    // glibc's pow, whose error the inline square relies on, gives them; a pow
    // that squares exactly (MinGW's) has none, and the rows still compare.
#if defined(__GLIBC__)
    EXPECT_GT(notProducts, 1000);
#endif

    const std::vector<double> others(bases.size(), 0.75);
    const double* columns[] = {bases.data(), others.data()};
    for (const Tree& tree : squareTrees()) {
        const CompiledFormula compiled(tree.get(), {"X", "Y"}, rules);
        EXPECT_EQ(compiled.backend(), machineCodeHere) << Printer::print(tree.get());
        std::vector<double> values(bases.size());
        std::vector<std::size_t> failed;
        compiled.evaluate(columns, bases.size(), values.data(), failed);
        long wrong = 0;
        for (std::size_t r = 0; r < bases.size(); ++r) {
            SlotMap slots;
            slots.insert("X", ExpressionValue(bases[r]));
            slots.insert("Y", ExpressionValue(others[r]));
            const ExpressionValue expected = MathParserEvaluator(slots, rules).evaluate(tree.get());
            if (!sameDouble(values[r], expected.val()) && ++wrong <= 5)
                ADD_FAILURE() << GetParam() << " lanes, " << Printer::print(tree.get()) << " with X = " << std::hexfloat << bases[r] << ": "
                              << values[r] << ", the tree walker " << expected.val();
        }
        EXPECT_EQ(wrong, 0) << Printer::print(tree.get());
    }
}

// The exponents computed inline: every one with |n| <= 64, and some larger.
std::vector<int> inlineExponents() {
    std::vector<int> exponents;
    for (int n = 1; n <= 64; ++n) {
        exponents.push_back(n);
        exponents.push_back(-n);
    }
    for (const int n : {65, 100, 127, 128, 255, 513, 1000, 1023, 1024})
        for (const int sign : {1, -1})
            exponents.push_back(sign * n);
    return exponents;
}
// The exponents that had their own code before the general one: their bases are swept densely.
bool sweptDensely(int n) { return n == 1 || n == 2 || n == 3 || n == 4 || n == -1 || n == -2; }

// Bases for x^n: those whose power falls on a rounding midpoint or next to
// one (odd integers whose power has 54 bits, 1 - odd * 2^-53, whose reciprocal
// lies just above a midpoint; scaled, either sign), uniform ones, any bits,
// those whose power is at the edges of the range where the bound holds, and
// the special numbers.
std::vector<double> powerBases(int n) {
    const int sweep = sweptDensely(n) ? 20000 : 400;
    // Odd integers whose power has 54 bits (none for the reciprocals): from
    // 2^(53/n) up to 2^(54/n), where there are any.
    std::uint64_t lowestOdd = 0, highestOdd = 0;
    if (n >= 2) {
        lowestOdd = static_cast<std::uint64_t>(std::ceil(std::exp2(53.0 / n))) | 1;
        highestOdd = static_cast<std::uint64_t>(std::exp2(54.0 / n));
        while (highestOdd > 1 && std::pow(static_cast<double>(highestOdd), n) >= 0x1p54)
            --highestOdd;
        if (highestOdd % 2 == 0)
            --highestOdd;
        if (highestOdd < lowestOdd)
            lowestOdd = 0;
    }
    std::mt19937_64 random(20261224 + static_cast<unsigned>(n + 2));
    const int scale = std::max(1, 120 / (n < 0 ? -n : n));
    const auto scaled = [&](double v) {
        return std::ldexp(v, static_cast<int>(random() % (2 * scale)) - scale) * (random() % 2 ? -1 : 1);
    };
    std::vector<double> bases;
    for (int i = 0; i < sweep; ++i) {
        if (lowestOdd) {
            const std::uint64_t span = (highestOdd - lowestOdd) / 2 + 1;
            bases.push_back(scaled(static_cast<double>(lowestOdd + 2 * (random() % span))));
        }
        bases.push_back(scaled(1.0 - static_cast<double>(2 * (random() % (1u << 20)) + 1) * 0x1p-53));
    }
    std::uniform_real_distribution<double> uniform(0.5, 2.5);
    for (int i = 0; i < sweep; ++i) {
        bases.push_back(uniform(random));
        const std::uint64_t bits = random();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        bases.push_back(v);
    }
    for (const double edge : {0x1p-128, 0x1p128}) {
        double x = std::pow(edge, 1.0 / n);
        for (int k = 0; k < 8; ++k)
            x = std::nextafter(x, 0.0);
        for (int k = 0; k < 16; ++k, x = std::nextafter(x, inf)) {
            bases.push_back(x);
            bases.push_back(-x);
        }
    }
    for (const int e : {-1075, -1074, -1022, -537, -128, -64, -43, -32, 0, 32, 43, 64, 128, 512, 1023})
        for (const double m : {1.0, 1.0 + 0x1p-52, 1.5, std::sqrt(2.0), 2.0 - 0x1p-52})
            bases.push_back(std::ldexp(m, e));
    for (const double v : {0.0, -0.0, inf, -inf, std::numeric_limits<double>::quiet_NaN(), 1.0, -1.0,
                           std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max()})
        bases.push_back(v);
    return bases;
}

// The power in plain double arithmetic: a product of |n| factors, inverted for n < 0.
double naivePower(double x, int n) {
    double p = x;
    for (int k = 1; k < (n < 0 ? -n : n); ++k)
        p *= x;
    return n < 0 ? 1 / p : p;
}

// x^n for the exponents above is computed inline only where the result is
// pow's own, over the bases above. Each power stands alone, below a sum, and
// among kept values across the calls; single rows and batches at every lane
// width against the tree walker by rules. (The exponent of pow below is
// volatile: compilers turn pow(x, 2.0) into x * x.)
void inlinePowersAgreeWithTheTreeWalker(Rules rules) {
    for (const int n : inlineExponents()) {
        const std::vector<double> bases = powerBases(n);
        // Rows where pow differs from plain arithmetic: the inline code must
        // tell them apart from the others. (x^1 is x on every row.)
        volatile double y = n;
        long notNaive = 0;
        for (const double x : bases)
            notNaive += std::isfinite(x) && !sameDouble(std::pow(x, y), naivePower(x, n));
#if defined(__GLIBC__)
        if (!rules.correctlyRounded && n != 1) {
            EXPECT_GT(notNaive, sweptDensely(n) ? 20 : 5) << "x^" << n;
        }
#endif

        const std::vector<double> others(bases.size(), 0.75);
        const double* columns[] = {bases.data(), others.data()};
        const Tree trees[] = {Power(S("X"), C(n)), Sum(Power(S("X"), C(n)), S("Y")),
                              Sub(Mul(S("Y"), S("X")), Mul(Power(Sum(S("X"), S("Y")), C(n)), Div(S("X"), S("Y"))))};
        const std::string rule = std::string(rules.correctlyRounded ? "correctly rounded, " : "the C library's pow, ") +
                                 (rules.zeroBase ? "zero bases of positive powers allowed, " : "");
        for (const Tree& tree : trees) {
            // A row's value, and whether it fails (a zero base, which the
            // inline code tests only on the rows that call pow).
            std::vector<double> expected(bases.size());
            std::vector<bool> expectedFailed(bases.size());
            for (std::size_t r = 0; r < bases.size(); ++r) {
                SlotMap slots;
                slots.insert("X", ExpressionValue(bases[r]));
                slots.insert("Y", ExpressionValue(others[r]));
                const ExpressionValue v = MathParserEvaluator(slots, rules).evaluate(tree.get());
                expected[r] = v.val();
                expectedFailed[r] = v.res() == ExpressionError;
            }
            const auto compare = [&](const std::string& form, const std::vector<double>& values,
                                     const std::vector<bool>& failed) {
                long wrong = 0;
                for (std::size_t r = 0; r < bases.size(); ++r)
                    if ((!sameDouble(values[r], expected[r]) || failed[r] != expectedFailed[r]) && ++wrong <= 5)
                        ADD_FAILURE() << Printer::print(tree.get()) << ", " << rule << form << ", X = " << std::hexfloat
                                      << bases[r] << ": " << values[r] << (failed[r] ? " (failed)" : "")
                                      << ", the tree walker " << expected[r] << (expectedFailed[r] ? " (failed)" : "")
                                      << std::defaultfloat;
                EXPECT_EQ(wrong, 0) << Printer::print(tree.get()) << ", " << rule << form;
            };
            std::vector<double> values(bases.size());
            std::vector<bool> failed(bases.size());
            for (const int lanes : laneWidths()) {
                // Forced to two lanes, single rows take SSE2's forms too.
                const ForcedLanes forced(lanes);
                const CompiledFormula single(tree.get(), {"X", "Y"}, rules);
                EXPECT_EQ(single.backend(), machineCodeHere) << Printer::print(tree.get());
                for (std::size_t r = 0; r < bases.size(); ++r) {
                    const double row[] = {bases[r], others[r]};
                    const ExpressionValue v = single.evaluate(row);
                    values[r] = v.val();
                    failed[r] = v.res() == ExpressionError;
                }
                compare("single rows beside " + std::to_string(lanes) + " lanes", values, failed);
                const CompiledFormula batched(tree.get(), {"X", "Y"}, rules);
                std::vector<std::size_t> failedRows;
                batched.evaluate(columns, bases.size(), values.data(), failedRows);
                std::fill(failed.begin(), failed.end(), false);
                for (const std::size_t r : failedRows)
                    failed[r] = true;
                compare(std::to_string(lanes) + " lanes", values, failed);
            }
            // The interpreter: the same algorithm on plain doubles where they
            // have fused multiply-adds, pow elsewhere.
            const CompiledFormula interpreted(tree.get(), {"X", "Y"}, Backend::Interpreter, rules);
            for (std::size_t r = 0; r < bases.size(); ++r) {
                const double row[] = {bases[r], others[r]};
                const ExpressionValue v = interpreted.evaluate(row);
                values[r] = v.val();
                failed[r] = v.res() == ExpressionError;
            }
            compare("the interpreter's single rows", values, failed);
            std::vector<std::size_t> failedRows;
            interpreted.evaluate(columns, bases.size(), values.data(), failedRows);
            std::fill(failed.begin(), failed.end(), false);
            for (const std::size_t r : failedRows)
                failed[r] = true;
            compare("the interpreter's batches", values, failed);
        }
    }
}

TEST(CompiledBackend, InlinePowersArePowsOwnResults) {
    MATHPARSER_SKIP_WITHOUT_TRANSLATOR();
    MATHPARSER_SKIP_UNDER_MEMCHECK();
    Rules rules;
    rules.correctlyRounded = false;
    inlinePowersAgreeWithTheTreeWalker(rules);
    rules.zeroBase = true; // 0^n fails only for n < 0
    inlinePowersAgreeWithTheTreeWalker(rules);
}

// Under a rounding mode other than to nearest every power calls pow: single
// rows and batches at every lane width give the tree walker's value in that
// mode (whatever pow makes of it), bases near rounding boundaries and far
// from them alike.
TEST(CompiledBackend, InlinePowersCallPowUnderOtherRoundingModes) {
    MATHPARSER_SKIP_WITHOUT_TRANSLATOR();
    if (std::getenv("MATHPARSER_MEMCHECK") != nullptr)
        GTEST_SKIP() << "valgrind rounds SSE arithmetic to nearest whatever the mode";
    std::vector<double> bases;
    for (int i = 1; i < 400; ++i) {
        bases.push_back(1.0 + i * 0.0123);
        bases.push_back(-std::ldexp(static_cast<double>(94906267 + 2 * i), -13));
        bases.push_back(std::ldexp(1.0 - (2 * i + 1) * 0x1p-53, i % 40 - 20));
    }
    const std::vector<double> others(bases.size(), 0.75);
    const double* columns[] = {bases.data(), others.data()};
    const struct { int mode; const char* name; } modes[] = {
        {FE_UPWARD, "upwards"}, {FE_DOWNWARD, "downwards"}, {FE_TOWARDZERO, "towards zero"}, {FE_TONEAREST, "to nearest"}};
    Rules rules;
    rules.correctlyRounded = false;
    // Each of the special cases, and the general code's shapes: a last step
    // that squares or multiplies, with and without the reciprocal.
    for (const int n : {1, 2, 3, 4, 5, 6, 7, 8, -1, -2, -3, -4, -5, -8, 17, -17, 64, -64, 1023, -1024}) {
        const Tree tree = Sum(Power(S("X"), C(n)), S("Y"));
        const CompiledFormula single(tree.get(), {"X", "Y"}, rules);
        const CompiledFormula interpreted(tree.get(), {"X", "Y"}, Backend::Interpreter, rules);
        for (const auto& mode : modes) {
            std::vector<std::vector<double>> batched;
            for (const int lanes : laneWidths()) {
                const ForcedLanes forced(lanes);
                const CompiledFormula compiled(tree.get(), {"X", "Y"}, rules);
                batched.emplace_back(bases.size());
                std::vector<std::size_t> failed;
                ASSERT_EQ(std::fesetround(mode.mode), 0) << mode.name;
                compiled.evaluate(columns, bases.size(), batched.back().data(), failed);
                std::fesetround(FE_TONEAREST);
            }
            long wrong = 0;
            for (std::size_t r = 0; r < bases.size(); ++r) {
                SlotMap slots;
                slots.insert("X", ExpressionValue(bases[r]));
                slots.insert("Y", ExpressionValue(others[r]));
                const double row[] = {bases[r], others[r]};
                std::fesetround(mode.mode);
                const double expected = MathParserEvaluator(slots, rules).evaluate(tree.get()).val();
                const double one = single.evaluate(row).val();
                const double oneInterpreted = interpreted.evaluate(row).val();
                std::fesetround(FE_TONEAREST);
                bool ok = sameDouble(one, expected) && sameDouble(oneInterpreted, expected);
                for (const std::vector<double>& values : batched)
                    ok = ok && sameDouble(values[r], expected);
                if (!ok && ++wrong <= 5)
                    ADD_FAILURE() << Printer::print(tree.get()) << ", rounding " << mode.name << ", X = " << std::hexfloat
                                  << bases[r] << ": single " << one << ", interpreted " << oneInterpreted
                                  << ", the tree walker " << expected
                                  << std::defaultfloat;
            }
            EXPECT_EQ(wrong, 0) << Printer::print(tree.get()) << ", rounding " << mode.name;
        }
    }
}

// Under the correctly rounded functions, inline powers are the chosen pow's
// own: the same bases against the tree walker by that rule (the correctly
// rounded powers, or the C library's where its functions stand in).
TEST(CompiledBackend, InlinePowersAreCorrectlyRoundedWhenChosen) {
    MATHPARSER_SKIP_WITHOUT_TRANSLATOR();
    MATHPARSER_SKIP_UNDER_MEMCHECK();
    Rules rules;
    rules.correctlyRounded = true;
    inlinePowersAgreeWithTheTreeWalker(rules);
}

// With the correctly rounded functions, x^2 is the product x*x on every row,
// single rows and batches at every lane width alike: machine code squares
// inline without calling pow, even where the C library's pow differs from
// the product (which, under glibc, the midpoint bases show). A zero base
// still fails.
TEST(CompiledBackend, SquaresAreProductsWhenCorrectlyRounded) {
    MATHPARSER_SKIP_WITHOUT_TRANSLATOR();
    MATHPARSER_SKIP_UNDER_MEMCHECK();
    const std::vector<double> bases = squareBases();
    Rules rules;
    rules.correctlyRounded = true;
    const Tree tree = Power(S("X"), C(2));
    const double* columns[] = {bases.data()};
    for (const int lanes : laneWidths()) {
        const ForcedLanes forced(lanes);
        const CompiledFormula compiled(tree.get(), {"X"}, rules);
        ASSERT_EQ(compiled.backend(), Backend::MachineCode);
        std::vector<double> values(bases.size());
        std::vector<ExpressionResult> codes(bases.size());
        compiled.evaluate(columns, bases.size(), values.data(), codes.data());
        long wrong = 0;
        for (std::size_t r = 0; r < bases.size(); ++r) {
            const double x = bases[r];
            const ExpressionValue single = compiled.evaluate(&x);
            const ExpressionValue expected = x == 0.0 ? ExpressionValue(0.0, ExpressionError) : ExpressionValue(x * x);
            const bool ok = sameDouble(single.val(), expected.val()) && single.res() == expected.res() &&
                            sameDouble(values[r], expected.val()) && codes[r] == expected.res();
            if (!ok && ++wrong <= 5)
                ADD_FAILURE() << lanes << " lanes, X = " << std::hexfloat << x << ": single " << single.val() << "/"
                              << single.res() << ", batch " << values[r] << "/" << codes[r] << ", x*x " << x * x;
        }
        EXPECT_EQ(wrong, 0) << lanes << " lanes";
    }
}

// x^0 and 1^y are 1 whatever the other operand, NaN and infinities included,
// in every operand form and among kept values, with zero bases chosen and
// not: single rows and batches give the tree walker's number and code (a
// zero base of x^0 still fails; 1^y never does, y's own failures stay).
TEST_P(Compiled, PowersOfOneAgreeWithTheTreeWalker) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> values = {0.0, -0.0, 1.0, -1.0, 0.5, 2.0, 1e308, -1e-308, nan, -nan, inf, -inf};
    const Tree trees[] = {Power(S("X"), C(0)),
                          Power(S("X"), C(-0.0)),
                          Power(Sum(S("X"), S("Y")), C(0)),
                          Power(C(1), S("X")),
                          Power(C(1), Sub(S("X"), S("Y"))),
                          Neg(Power(C(1), Sub(S("X"), S("X")))),
                          Power(C(1), Div(S("Y"), S("X"))),
                          Sub(Mul(S("Y"), S("X")), Mul(Power(Div(S("X"), S("Y")), C(0)), Div(S("X"), S("Y")))),
                          Sum(Power(C(1), Power(S("X"), S("Y"))), Power(Power(S("Y"), C(0)), S("X")))};
    for (const bool zeroBase : {false, true}) {
        const Rules rules = this->rules(zeroBase);
        for (const Tree& tree : trees) {
            const CompiledFormula compiled = compile(tree.get(), {"X", "Y"}, rules);
            std::vector<double> xs, ys;
            for (const double x : values)
                for (const double y : values) {
                    xs.push_back(x);
                    ys.push_back(y);
                }
            const double* columns[] = {xs.data(), ys.data()};
            std::vector<double> batch(xs.size());
            std::vector<ExpressionResult> codes(xs.size());
            compiled.evaluate(columns, xs.size(), batch.data(), codes.data());
            long wrong = 0;
            for (std::size_t r = 0; r < xs.size(); ++r) {
                SlotMap slots;
                slots.insert("X", ExpressionValue(xs[r]));
                slots.insert("Y", ExpressionValue(ys[r]));
                const ExpressionValue expected = MathParserEvaluator(slots, rules).evaluate(tree.get());
                const double row[] = {xs[r], ys[r]};
                const ExpressionValue single = compiled.evaluate(row);
                const bool ok = sameDouble(single.val(), expected.val()) && single.res() == expected.res() &&
                                sameDouble(batch[r], expected.val()) && codes[r] == expected.res();
                if (!ok && ++wrong <= 5)
                    ADD_FAILURE() << Printer::print(tree.get()) << (zeroBase ? ", zero bases chosen" : "") << ", X = "
                                  << xs[r] << ", Y = " << ys[r] << ": single " << single.val() << "/" << single.res()
                                  << ", batch " << batch[r] << "/" << codes[r] << ", the tree walker "
                                  << expected.val() << "/" << expected.res();
            }
            EXPECT_EQ(wrong, 0) << Printer::print(tree.get());
        }
    }
}

// Compiled, batch and tree walker agree bit for bit on number and code, every
// other tree with zero bases chosen.
TEST_P(Compiled, AgreesWithTheTreeWalker) {
    MATHPARSER_SKIP_UNDER_MEMCHECK();
    RandomTrees random(20261222);
    constexpr int trees = 5000, rowsPerTree = 25; // odd: batches end with a row of their own
    long cases = 0, failures = 0;
    for (int t = 0; t < trees; ++t) {
        const Tree tree = random.tree(0);
        const Rules rules = this->rules(t % 2 == 1);
        const CompiledFormula compiled = compile(tree.get(), names, rules);
        std::vector<std::string> validated;
        for (const auto& entry : MathParserValidator(SlotMap()).GetSlots(tree.get()))
            validated.push_back(entry.first);
        ASSERT_EQ(CompiledFormula::namesOf(tree.get()), validated) << Printer::print(tree.get());
        std::vector<std::vector<double>> columns(names.size(), std::vector<double>(rowsPerTree));
        for (auto& column : columns)
            for (double& v : column)
                v = random.number();
        std::vector<const double*> columnPointers;
        for (const auto& column : columns)
            columnPointers.push_back(column.data());
        // The batch, at the instance's lane width.
        std::vector<double> values(rowsPerTree);
        std::vector<ExpressionResult> codes(rowsPerTree);
        const std::size_t failedCount = compiled.evaluate(columnPointers.data(), rowsPerTree, values.data(), codes.data());
        // The form that lists failed rows gives the same values and those rows.
        std::vector<double> listedValues(rowsPerTree);
        std::vector<std::size_t> listed, expectedRows;
        EXPECT_EQ(compiled.evaluate(columnPointers.data(), rowsPerTree, listedValues.data(), listed), failedCount);
        for (int r = 0; r < rowsPerTree; ++r) {
            if (codes[r] == ExpressionError)
                expectedRows.push_back(static_cast<std::size_t>(r));
            if (!sameDouble(listedValues[r], values[r]) && ++failures <= 5)
                ADD_FAILURE() << "tree " << Printer::print(tree.get()) << " row " << r << ": listed form "
                              << listedValues[r] << ", coded form " << values[r];
        }
        EXPECT_EQ(listed, expectedRows) << Printer::print(tree.get());
        for (int r = 0; r < rowsPerTree; ++r) {
            SlotMap slots;
            std::vector<double> row;
            for (std::size_t i = 0; i < names.size(); ++i) {
                slots.insert(names[i], ExpressionValue(columns[i][r]));
                row.push_back(columns[i][r]);
            }
            const ExpressionValue expected = MathParserEvaluator(slots, rules).evaluate(tree.get());
            const ExpressionValue single = compiled.evaluate(row.data());
            ++cases;
            const bool ok = sameDouble(single.val(), expected.val()) && single.res() == expected.res() &&
                            sameDouble(values[r], expected.val()) && codes[r] == expected.res();
            if (!ok && ++failures <= 5) {
                ADD_FAILURE() << "tree " << Printer::print(tree.get()) << " row " << r << ", zero bases "
                              << rules.zeroBase << ", correctly rounded " << rules.correctlyRounded << ": walker "
                              << expected.val() << "/" << expected.res() << ", compiled " << single.val() << "/"
                              << single.res() << ", batch of " << lanes() << " lanes " << values[r] << "/"
                              << codes[r];
            }
        }
    }
    EXPECT_GE(cases, 100000);
    EXPECT_EQ(failures, 0);
}

TEST_P(Compiled, Table) {
    const struct { Tree tree; double val; ExpressionResult res; } rows[] = {
        {Sum(S("A"), Mul(S("B"), C(2))), 5.0, ExpressionOk},
        {Div(Ln(Div(C(1), C(0))), C(0)), 0.0, ExpressionError},
        {Sum(C(1), Cos(Div(C(1), S("Z")))), 1.0, ExpressionError},
        {Power(S("Z"), S("A")), 0.0, ExpressionError},
        {Neg(Div(C(1), C(0))), -0.0, ExpressionError},
        {Div(Div(C(1), C(0)), Ln(Div(C(1), C(0)))), -inf, ExpressionError},
        {Sub(S("MISSING"), S("A")), -1.0, ExpressionOk},
        {Power(Sum(S("A"), S("B")), Sub(S("B"), S("A"))), 3.0, ExpressionOk},
    };
    const double given[] = {0.0, 2.0, 1.0}; // Z, B, A
    for (const auto& r : rows) {
        const CompiledFormula compiled = compile(r.tree.get(), {"Z", "B", "A"});
        const ExpressionValue v = compiled.evaluate(given);
        EXPECT_TRUE(sameDouble(v.val(), r.val)) << Printer::print(r.tree.get()) << ": " << v.val();
        EXPECT_EQ(v.res(), r.res) << Printer::print(r.tree.get());
    }
}

// The functions the rule chooses reach every path: the tree walker, folding,
// the backend's single rows and batches at every lane width, and the failing
// part's search. Every operator whose function the rule chooses (the
// catalogue's rounded ones) has rows here, hard cases and ordinary numbers;
// to them the test adds, for each, the first input of a fixed sequence where
// this machine's C library and the correctly rounded function differ (C
// libraries differ in where they miss: glibc at 10^23, 10^210, cos and tan of
// 6381956970095103 * 2^797, MinGW's elsewhere), so that a path computing
// with the other rule's function fails on every platform. The walker gives
// the table's function by the rule, and every path the walker's value.
TEST_P(Compiled, TheRulesFunctionsOnEveryPath) {
    const double hard = 0x1.6ac5b262ca1ffp+849; // 6381956970095103 * 2^797
    struct Row {
        const char* op; // X op Y, or op X
        double x, y;
    };
    const Row fixed[] = {
        {"sin", 1e22, 0},   {"cos", hard, 0},  {"tan", hard, 0},  {"sin", hard, 0},       {"tan", 1e300, 0},
        {"cos", 0.5, 0},    {"sin", -2.5, 0},  {"tan", 1.5, 0},   {"ln", 1.0000000009313226, 0},
        {"ln", 7.5, 0},     {"^", 10, 23},     {"^", 10, 210},    {"^", 2, -1074.5},       {"^", 1.1, 0.3},
        {"^", -2.5, 3},     {"^", 134217727, 2},
        {"ln", 1.1893342187641132, 0},  {"ln", 0.88992175812993302, 0},
        {"sin", -1.8083756578993049, 0}, {"sin", 0.46287908815667267, 0},
    };
    int used = 0;
    for (const OperatorInfo& info : operators()) {
        if (!info.rounded)
            continue;
        const OperatorInfo* const op = &info;
        const auto operation = static_cast<detail::Operation>(op - operators().data());
        // The table's function by a rule, called at run time (a compiler folds
        // constant calls with functions of its own).
        const auto function = [&](bool correctlyRounded, double x, double y) {
            Rules rules;
            rules.correctlyRounded = correctlyRounded;
            return op->arity == 2 ? detail::binaryFunction(operation, rules)(x, y)
                                  : detail::unaryFunction(operation, rules)(x);
        };
        std::vector<Row> rows;
        for (const Row& r : fixed)
            if (r.op == std::string(op->spelling))
                rows.push_back(r);
        const int count = static_cast<int>(rows.size());
        // Operands where both rules' functions are defined: x in [0.5, 2.5)
        // (a base or ln's argument), y in [-3, 3); trigonometry on [-10, 10).
        std::mt19937_64 random(2027);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        bool differs = false;
        for (int tries = 0; tries < 100000 && !differs; ++tries) {
            const double u = unit(random), v = unit(random);
            const double x = op->arity == 2 || op->spelling == std::string("ln") ? 0.5 + 2 * u : 20 * u - 10;
            const double y = op->arity == 2 ? 6 * v - 3 : 0;
            differs = !sameDouble(function(true, x, y), function(false, x, y));
            if (differs)
                rows.push_back({op->spelling, x, y});
        }
        if (!differs)
            std::printf("note: %s: this machine's C library gives the correctly rounded value on 100000 inputs; "
                        "a path calling it under the rule cannot be told apart here\n",
                        op->spelling);
        for (const Row& r : rows) {
            const Tree tree = make(*op, S("X"), S("Y"));
            std::ostringstream label;
            label << std::setprecision(17) << Printer::print(tree.get()) << " with X=" << r.x << ", Y=" << r.y
                  << ", correctly rounded " << rules().correctlyRounded;
            SlotMap slots;
            slots.insert("X", ExpressionValue(r.x));
            slots.insert("Y", ExpressionValue(r.y));
            const ExpressionValue expected = walked(tree.get(), slots);
            ASSERT_EQ(expected.res(), ExpressionOk) << label.str();
            const double tabled = function(rules().correctlyRounded, r.x, r.y);
            EXPECT_TRUE(sameDouble(expected.val(), tabled))
                << label.str() << ": the tree walker " << expected.val() << ", the table's function " << tabled;
            const std::vector<std::string> names = CompiledFormula::namesOf(tree.get());
            std::vector<double> numbers;
            for (const std::string& name : names)
                numbers.push_back(name == "X" ? r.x : r.y);
            const double single = compile(tree.get(), names).evaluate(numbers.data()).val();
            EXPECT_TRUE(sameDouble(single, expected.val()))
                << label.str() << ": single " << single << ", the tree walker " << expected.val();
            // Five rows: groups of two or four, and a row of its own.
            std::vector<std::vector<double>> columns;
            std::vector<const double*> pointers;
            for (const double n : numbers)
                columns.emplace_back(5, n);
            for (const auto& column : columns)
                pointers.push_back(column.data());
            for (const int lanes : laneWidths()) {
                const ForcedLanes forced(lanes);
                double values[5];
                ExpressionResult codes[5];
                compile(tree.get(), names).evaluate(pointers.data(), 5, values, codes);
                for (const double v : values)
                    EXPECT_TRUE(sameDouble(v, expected.val())) << label.str() << ": " << lanes << " lanes " << v;
            }
            // Folded: the numbers written into the formula as constants.
            const Tree constant = make(*op, C(r.x), C(r.y));
            const double folded = compile(constant.get(), {}).evaluate(nullptr).val();
            EXPECT_TRUE(sameDouble(folded, expected.val())) << label.str() << ": folded " << folded;
            // The failing part's search computes as the walk does: 1/(f-v) fails
            // where v is f's value by the same rule.
            const Tree failing = Div(C(1), Sub(make(*op, S("X"), S("Y")), C(expected.val())));
            const double given[] = {r.x, r.y};
            EXPECT_EQ(findFailingPart(failing.get(), {"X", "Y"}, given, 200, rules()).failure,
                      FailingPart::Failure::ZeroDivisor)
                << label.str();
        }
        used += count;
        EXPECT_GT(count, 0) << op->spelling << ": the rule chooses its function; give it rows";
    }
    EXPECT_EQ(used, static_cast<int>(std::size(fixed))) << "a row of an operator whose function the rule does not choose";
}

// A part that occurs more than once is computed once: its operators appear
// once in the program, and the places of remembered values are used again
// once their last recall is done. Parts are the same only with the same shape, names and constant bits.
TEST(CompiledProgram, RepeatedPartsAreComputedOnce) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::uint64_t otherNanBits;
    std::memcpy(&otherNanBits, &nan, sizeof otherNanBits);
    otherNanBits ^= 1; // a NaN of another payload
    double otherNan;
    std::memcpy(&otherNan, &otherNanBits, sizeof otherNan);
    const auto cube = [] { return Power(S("Y"), C(3)); };
    const auto hypot = [] { return Sqrt(Sum(Power(S("A"), C(2)), Power(S("B"), C(2)))); };
    const auto sum = [] { return Sum(S("A"), S("B")); };
    const struct { const char* label; Tree tree; std::size_t operators, remembered; } rows[] = {
        {"Y^3+Y^3", Sum(cube(), cube()), 2, 1},
        {"Y^3*A+Y^3*B-Y^3", Sub(Sum(Mul(cube(), S("A")), Mul(cube(), S("B"))), cube()), 5, 1},
        {"sqrt(A^2+B^2)+sqrt(A^2+B^2)", Sum(hypot(), hypot()), 5, 1},
        {"(X-X)*(X-X)", Mul(Sub(S("X"), S("X")), Sub(S("X"), S("X"))), 2, 1},
        {"(A+B)*(A+B)+(A+B)*(A+B): one remembered at a time", Sum(Mul(sum(), sum()), Mul(sum(), sum())), 3, 1},
        {"(X+(-0))-(X+0): not the same constant", Sub(Sum(S("X"), C(-0.0)), Sum(S("X"), C(0.0))), 3, 0},
        {"(X+NaN)-(X+NaN), two payloads", Sub(Sum(S("X"), C(nan)), Sum(S("X"), C(otherNan))), 3, 0},
        {"(X+NaN)-(X+NaN), one payload", Sub(Sum(S("X"), C(nan)), Sum(S("X"), C(nan))), 2, 1},
        {"A*B+B*A: not the same shape", Sum(Mul(S("A"), S("B")), Mul(S("B"), S("A"))), 3, 0},
        {"2*3+2*3: folded", Sum(Mul(C(2), C(3)), Mul(C(2), C(3))), 0, 0},
        {"1/0+X*2+2*3+sin(X*2): repeated after a failed and a folded constant part",
         Sum(Sum(Sum(Div(C(1), C(0)), Mul(S("X"), C(2))), Mul(C(2), C(3))), Sin(Mul(S("X"), C(2)))), 6, 1},
    };
    for (const auto& r : rows) {
        const detail::Program program = detail::compile(r.tree.get(), {"Y", "X", "B", "A"}, Rules{});
        std::size_t operators = 0;
        for (const detail::Instruction& i : program.code)
            operators += detail::isBinary(i.op) || detail::isUnary(i.op);
        EXPECT_EQ(operators, r.operators) << r.label;
        EXPECT_EQ(program.remembered, r.remembered) << r.label;
    }
}

// An operand computed from constants alone, without an error, compiles as
// that constant written in its place, with and without repeated parts (which
// take the parts' path): the program is the same instruction for
// instruction, so X^-1 is a power by the constant -1, the form computed inline.
TEST(CompiledProgram, ConstantOperandsAreFoldedIntoTheirOperator) {
    const auto program = [](const Tree& tree) { return detail::compile(tree.get(), {"X", "Y"}, Rules{}).code; };
    const struct { const char* label; Tree folded, written; } rows[] = {
        {"X^-1", Power(S("X"), Neg(C(1))), Power(S("X"), C(-1))},
        {"X^-(1+1)", Power(S("X"), Neg(Sum(C(1), C(1)))), Power(S("X"), C(-2))},
        {"-(2)*X: a folded left operand", Mul(Neg(C(2)), S("X")), Mul(C(-2), S("X"))},
        {"sqrt(X+Y)+-(2): the left operand computed", Sum(Sqrt(Sum(S("X"), S("Y"))), Neg(C(2))),
         Sum(Sqrt(Sum(S("X"), S("Y"))), C(-2))},
        {"(X*Y)/(2*3)-(X*Y)/(2*3): repeated parts", Sub(Div(Mul(S("X"), S("Y")), Mul(C(2), C(3))),
                                                      Div(Mul(S("X"), S("Y")), Mul(C(2), C(3)))),
         Sub(Div(Mul(S("X"), S("Y")), C(6)), Div(Mul(S("X"), S("Y")), C(6)))},
        {"X^-2+X^-2: repeated parts", Sum(Power(S("X"), Neg(C(2))), Power(S("X"), Neg(C(2)))),
         Sum(Power(S("X"), C(-2)), Power(S("X"), C(-2)))},
        {"-(2): alone, the root", Neg(C(2)), C(-2)},
        {"sin(-(2)*3): a one-operand operator's operand", Sin(Mul(Neg(C(2)), C(3))), Sin(C(-6))},
    };
    for (const auto& r : rows) {
        const std::vector<detail::Instruction> folded = program(r.folded), written = program(r.written);
        EXPECT_EQ(folded.size(), written.size()) << r.label;
        for (std::size_t i = 0; i < std::min(folded.size(), written.size()); ++i) {
            EXPECT_EQ(folded[i].op, written[i].op) << r.label << ", instruction " << i;
            EXPECT_EQ(folded[i].index, written[i].index) << r.label << ", instruction " << i;
            EXPECT_TRUE(sameDouble(folded[i].constant, written[i].constant)) << r.label << ", instruction " << i;
        }
    }
    // A constant part whose value is an error stays, so that its row fails.
    const Tree failing = Mul(S("X"), Div(C(1), C(0)));
    const double x[] = {2.0};
    EXPECT_EQ(CompiledFormula(failing.get(), {"X"}).evaluate(x).res(), ExpressionError);
}

// Repeated parts give what computing each occurrence gives, bit for bit and
// in the code, on the backend, single and batched at the instance's lane width, with
// and without zero bases: failures inside a repeated part, at its second use
// in the order of evaluation, and repeated parts on both sides of a
// zero-tested operator. Every combination of the numbers is a row.
TEST_P(Compiled, RepeatedPartsGiveTheSameValuesAndFailures) {
    const auto x1 = [] { return Sub(S("X"), C(1)); };
    const auto xy = [] { return Sub(S("X"), S("Y")); };
    const auto cube = [] { return Power(S("Y"), C(3)); };
    const auto hypot = [] { return Sqrt(Sum(Power(S("A"), C(2)), Power(S("B"), C(2)))); };
    const struct { const char* label; Tree tree; } rows[] = {
        {"1/(X-X)+(X-X)", Sum(Div(C(1), Sub(S("X"), S("X"))), Sub(S("X"), S("X")))},
        {"Y^3*A+Y^3*B-Y^3", Sub(Sum(Mul(cube(), S("A")), Mul(cube(), S("B"))), cube())},
        {"sqrt(A^2+B^2)/sqrt(A^2+B^2)", Div(hypot(), hypot())},
        {"((X-1)+1)+1/(X-1): fails at the second use", Sum(Sum(x1(), C(1)), Div(C(1), x1()))},
        {"(X-1)^A/(X-1): the second use tested first", Div(Power(x1(), S("A")), x1())},
        {"-(1/(X-1))+ln(1/(X-1)): a failed part used twice", Sum(Neg(Div(C(1), x1())), Ln(Div(C(1), x1())))},
        {"(X-Y)/(X-Y)", Div(xy(), xy())},
        {"(X-Y)^(X-Y)", Power(xy(), xy())},
        {"(X*Y)^((X*Y)+A)", Power(Mul(S("X"), S("Y")), Sum(Mul(S("X"), S("Y")), S("A")))},
        {"(X-Y)^(1/(X-Y))", Power(xy(), Div(C(1), xy()))},
        {"(1/(X-Y))^(X-Y)", Power(Div(C(1), xy()), xy())},
        {"(X-Y)/(X*Y)+(X-Y)*(X*Y): two remembered at once", Sum(Div(xy(), Mul(S("X"), S("Y"))), Mul(xy(), Mul(S("X"), S("Y"))))},
        {"(X+(-0))-(X+0)", Sub(Sum(S("X"), C(-0.0)), Sum(S("X"), C(0.0)))},
        {"(MISSING*X)/(MISSING*X)", Div(Mul(S("MISSING"), S("X")), Mul(S("MISSING"), S("X")))},
    };
    const std::vector<std::string> order = {"Y", "X", "B", "A"};
    const double values[] = {0.0, -0.0, 1.0, 2.0, -1.5, inf, std::numeric_limits<double>::quiet_NaN()};
    constexpr std::size_t Values = std::size(values), Rows = Values * Values * Values * Values;
    std::vector<std::vector<double>> columns(order.size(), std::vector<double>(Rows));
    for (std::size_t r = 0; r < Rows; ++r)
        for (std::size_t c = 0, rest = r; c < order.size(); ++c, rest /= Values)
            columns[c][r] = values[rest % Values];
    const double* const columnPointers[] = {columns[0].data(), columns[1].data(), columns[2].data(), columns[3].data()};
    int failures = 0;
    const std::size_t stride = TestUtil::memcheckStride(3);
    for (const auto& r : rows)
    for (const bool zeroBase : {false, true}) {
        const Rules rules = this->rules(zeroBase);
        const CompiledFormula compiled = compile(r.tree.get(), order, rules);
        std::vector<double> batchValues(Rows);
        std::vector<ExpressionResult> batchCodes(Rows);
        compiled.evaluate(columnPointers, Rows, batchValues.data(), batchCodes.data());
        for (std::size_t row = 0; row < Rows; row += stride) {
            SlotMap slots;
            double numbers[4];
            for (std::size_t c = 0; c < order.size(); ++c) {
                numbers[c] = columns[c][row];
                slots.insert(order[c], ExpressionValue(numbers[c]));
            }
            const ExpressionValue expected = MathParserEvaluator(slots, rules).evaluate(r.tree.get());
            const ExpressionValue single = compiled.evaluate(numbers);
            bool ok = sameDouble(single.val(), expected.val()) && single.res() == expected.res();
            ok = ok && sameDouble(batchValues[row], expected.val()) && batchCodes[row] == expected.res();
            if (!ok && ++failures <= 10)
                ADD_FAILURE() << r.label << " with Y=" << numbers[0] << ", X=" << numbers[1] << ", B=" << numbers[2]
                              << ", A=" << numbers[3] << ", zero bases " << zeroBase << ": walker " << expected.val()
                              << "/" << expected.res() << ", compiled " << single.val() << "/" << single.res()
                              << ", batch of " << lanes() << " lanes " << batchValues[row] << "/" << batchCodes[row];
        }
    }
    EXPECT_EQ(failures, 0);
}

// Every operator in every compiled form, over these operands, on the backend,
// single and batched at the instance's lane width, against the tree walker by the same
// rules bit for bit and in the code. An operand is a name, a constant or
// computed (-(-N) is N bit for bit); which of these the left and the right
// operand are picks the form. Each formula's backend is checked.
void Compiled::everyOperatorInEveryForm(Rules rules, const std::vector<double>& operands) const {
    const std::vector<const OperatorInfo*> binaries = operatorsOf(2), unaries = operatorsOf(1);
    enum Place { Name, Constant, Computed };
    const auto operand = [](Place p, const char* name, double v) {
        return p == Name ? S(name) : p == Constant ? C(v) : Neg(Neg(S(name)));
    };
    int failures = 0;
    const std::size_t stride = TestUtil::memcheckStride(5);
    std::size_t checks = 0;
    const auto check = [&](const Tree& tree, double l, double r) {
        if (checks++ % stride != 0)
            return;
        SlotMap slots;
        slots.insert("L", ExpressionValue(l));
        slots.insert("R", ExpressionValue(r));
        const ExpressionValue expected = MathParserEvaluator(slots, rules).evaluate(tree.get());
        const CompiledFormula compiled = compile(tree.get(), {"L", "R"}, rules);
        const double numbers[] = {l, r};
        const ExpressionValue single = compiled.evaluate(numbers);
        bool ok = sameDouble(single.val(), expected.val()) && single.res() == expected.res();
        // Nine rows: groups of two, four or eight, and a row of its own.
        constexpr int Rows = 9;
        double ls[Rows], rs[Rows];
        std::fill(ls, ls + Rows, l);
        std::fill(rs, rs + Rows, r);
        const double* const columns[] = {ls, rs};
        double values[Rows];
        ExpressionResult codes[Rows];
        compiled.evaluate(columns, Rows, values, codes);
        for (int i = 0; i < Rows; ++i)
            ok = ok && sameDouble(values[i], expected.val()) && codes[i] == expected.res();
        if (!ok && ++failures <= 10)
            ADD_FAILURE() << Printer::print(tree.get()) << " with L=" << l << ", R=" << r << ", zero bases "
                          << rules.zeroBase << ", correctly rounded " << rules.correctlyRounded << ": walker "
                          << expected.val() << "/" << expected.res() << ", compiled " << single.val() << "/"
                          << single.res() << ", batch of " << lanes() << " lanes " << values[0] << "/" << codes[0];
    };
    for (const OperatorInfo* op : binaries)
        for (const Place left : {Name, Constant, Computed})
            for (const Place right : {Name, Constant, Computed})
                for (const double l : operands)
                    for (const double r : operands)
                        check(make(*op, operand(left, "L", l), operand(right, "R", r)), l, r);
    for (const OperatorInfo* op : unaries)
        for (const Place place : {Name, Constant, Computed})
            for (const double v : operands)
                check(make(*op, operand(place, "L", v)), v, 0.0);
    EXPECT_EQ(failures, 0);
}

TEST_P(Compiled, EveryOperatorInEveryFormTable) {
    everyOperatorInEveryForm(rules(),
                             {0.0, -0.0, std::numeric_limits<double>::quiet_NaN(), inf, -inf,
                              std::numeric_limits<double>::denorm_min(), 1.5, -2.0});
}

// The same with zero bases chosen: zero bases against exponents on both sides
// of zero, and the edges.
TEST_P(Compiled, EveryOperatorInEveryFormWithZeroBases) {
    everyOperatorInEveryForm(rules(true),
                             {0.0, -0.0, -1.0, 0.5, 2.0, 3.0, std::numeric_limits<double>::quiet_NaN(), inf, -inf});
}

// Batches of every length give each row what a single evaluation gives it,
// rows that meet a zero test among rows that do not, and every row its code,
// whatever the codes held before; so does a formula that can meet no zero test.
TEST_P(Compiled, BatchesOfEveryLength) {
    const Tree tested = Sum(Div(S("A"), S("B")), Power(S("B"), Sin(S("A"))));
    const Tree untested = Sum(Mul(S("A"), S("B")), Sin(S("A")));
    const Tree noCalls = Sub(Div(S("A"), S("B")), Mul(S("A"), S("B"))); // its columns kept in registers
    for (MathParserNode* const tree : {tested.get(), untested.get(), noCalls.get()})
    for (const std::size_t rows : {1, 2, 3, 4, 5, 7, 8, 9, 15, 17, 511, 512, 513, 1023, 1024, 1025, 2001, 2047, 2048, 2049}) {
        const CompiledFormula compiled = compile(tree, {"B", "A"});
        // Columns and results one number off a 16-byte boundary, as a slice
        // of an array may be: packed loads and stores take them unaligned.
        std::vector<double> bStore(rows + 1), aStore(rows + 1), valueStore(rows + 1);
        double* const b = bStore.data() + 1;
        double* const a = aStore.data() + 1;
        for (std::size_t r = 0; r < rows; ++r) {
            b[r] = r % 7 == 3 ? (r % 2 ? -0.0 : 0.0) : double(r) / 8 - 2;
            a[r] = r % 5 == 1 ? std::numeric_limits<double>::quiet_NaN() : double(r % 11) - 5;
        }
        const double* const columns[] = {b, a};
        double* const values = valueStore.data() + 1;
        std::vector<ExpressionResult> codes(rows, static_cast<ExpressionResult>(7));
        const std::size_t failedRows = compiled.evaluate(columns, rows, values, codes.data());
        std::size_t failing = 0;
        for (std::size_t r = 0; r < rows; ++r) {
            const double numbers[] = {b[r], a[r]};
            const ExpressionValue single = compiled.evaluate(numbers);
            failing += single.res() == ExpressionError;
            EXPECT_TRUE(sameDouble(values[r], single.val()) && codes[r] == single.res())
                << lanes() << " lanes, " << rows << " rows, row " << r << ": " << values[r] << "/" << codes[r]
                << " against " << single.val();
        }
        EXPECT_EQ(failedRows, failing) << lanes() << " lanes, " << rows << " rows";
        if (tree != tested.get())
            continue;
        // In place, over the column whose zeros fail rows: those rows still read their numbers.
        std::vector<double> inPlace(b, b + rows);
        const double* const sameColumns[] = {inPlace.data(), a};
        std::vector<std::size_t> failed;
        compiled.evaluate(sameColumns, rows, inPlace.data(), failed);
        for (std::size_t r = 0; r < rows; ++r)
            EXPECT_TRUE(sameDouble(inPlace[r], values[r]))
                << lanes() << " lanes, " << rows << " rows in place, row " << r << ": " << inPlace[r] << " against "
                << values[r];
    }
}

// The values may overlap a column in any way: each row reads the numbers it
// had before the call, whichever way the output is shifted against the column.
TEST_P(Compiled, BatchOutputOverlappingAColumn) {
    const Tree tree = Sum(Div(S("A"), S("B")), Power(S("B"), Sin(S("A"))));
    constexpr std::ptrdiff_t Margin = 2048;
    for (const std::size_t rows : {5, 9, 3000})
    for (const std::ptrdiff_t shift : {-1024, -3, -1, 0, 1, 3, 1024}) {
        const CompiledFormula compiled = compile(tree.get(), {"B", "A"});
        std::vector<double> memory(rows + 2 * Margin), a(rows);
        for (std::size_t r = 0; r < memory.size(); ++r)
            memory[r] = r % 7 == 3 ? 0.0 : double(r) / 8 - 300;
        for (std::size_t r = 0; r < rows; ++r)
            a[r] = double(r % 11) - 5;
        double* const b = memory.data() + Margin;
        const std::vector<double> original(b, b + rows);
        const double* const apart[] = {original.data(), a.data()};
        std::vector<double> expected(rows);
        std::vector<ExpressionResult> expectedCodes(rows);
        compiled.evaluate(apart, rows, expected.data(), expectedCodes.data());
        const double* const columns[] = {b, a.data()};
        std::vector<std::size_t> failed;
        compiled.evaluate(columns, rows, b + shift, failed);
        std::vector<std::size_t> expectedFailed;
        for (std::size_t r = 0; r < rows; ++r)
            if (expectedCodes[r] == ExpressionError)
                expectedFailed.push_back(r);
        EXPECT_EQ(failed, expectedFailed) << lanes() << " lanes, " << rows << " rows, shift " << shift;
        std::size_t wrong = 0;
        for (std::size_t r = 0; r < rows; ++r)
            wrong += !sameDouble(b[shift + std::ptrdiff_t(r)], expected[r]);
        EXPECT_EQ(wrong, 0u) << lanes() << " lanes, " << rows << " rows, shift " << shift;
    }
}

// Copies and moved-to formulas keep working after their source is gone.
TEST_P(Compiled, CopiesAndMovesOutliveTheirSource) {
    const Tree tree = Div(Sum(S("A"), C(1)), S("B"));
    const double numbers[] = {1.0, 3.0}; // B, A
    auto original = std::make_unique<CompiledFormula>(tree.get(), std::vector<std::string>{"B", "A"}, backend(), rules());
    CompiledFormula copy = *original;
    CompiledFormula moved = std::move(*original);
    original.reset();
    CompiledFormula assigned(tree.get(), {}, backend());
    assigned = moved;
    for (const CompiledFormula* f : {&copy, &moved, &assigned}) {
        EXPECT_EQ(f->evaluate(numbers).val(), 4.0);
        EXPECT_EQ(f->backend(), expected());
        EXPECT_EQ(f->rules().correctlyRounded, rules().correctlyRounded);
    }
    const double zero[] = {0.0, 3.0};
    EXPECT_EQ(copy.evaluate(zero).res(), ExpressionError);
}

// A moved-from formula runs no code it does not own: once the formula it was
// moved into is gone, it is the formula of no names with value 0.
TEST_P(Compiled, MovedFromIsTheZeroFormula) {
    const Tree tree = Mul(Sum(S("A"), C(1)), S("B"));
    const double numbers[] = {3.0, 1.0}; // B, A
    CompiledFormula source(tree.get(), {"B", "A"}, backend(), rules());
    CompiledFormula assignedFrom(tree.get(), {"B", "A"}, backend(), rules());
    {
        const CompiledFormula target = std::move(source);
        CompiledFormula assigned(tree.get(), {}, backend());
        assigned = std::move(assignedFrom);
        EXPECT_EQ(target.evaluate(numbers).val(), 6.0);
        EXPECT_EQ(assigned.evaluate(numbers).val(), 6.0);
    }
    for (const CompiledFormula* f : {&source, &assignedFrom}) {
        EXPECT_EQ(f->backend(), CompiledFormula::Backend::Interpreter);
        EXPECT_EQ(f->rules().correctlyRounded, Rules{}.correctlyRounded); // the default rules, once moved from
        EXPECT_TRUE(f->names().empty());
        const ExpressionValue v = f->evaluate(numbers);
        EXPECT_EQ(v.val(), 0.0);
        EXPECT_EQ(v.res(), ExpressionOk);
        const double* const columns[] = {numbers};
        double value = 1;
        ExpressionResult code = ExpressionError;
        f->evaluate(columns, 1, &value, &code);
        EXPECT_EQ(value, 0.0);
        EXPECT_EQ(code, ExpressionOk);
    }
}

// A failing constant subtree under a long chain compiles in linear time:
// 1/0+1+1+... of 200,000 terms took minutes when each level ran the whole
// subtree again.
TEST_P(Compiled, FailingConstantsCompileInLinearTime) {
    MATHPARSER_SKIP_UNDER_MEMCHECK();
    std::string text = "1/0";
    for (int i = 0; i < 200000; ++i)
        text += "+1";
    const std::unique_ptr<MathParserNode> tree(MathParserNode::parse(text.c_str()));
    ASSERT_NE(tree, nullptr);
    const CompiledFormula compiled(tree.get(), {}, backend(), rules());
    const ExpressionValue v = compiled.evaluate(nullptr);
    const ExpressionValue expected = walked(tree.get(), SlotMap());
    EXPECT_EQ(v.res(), ExpressionError);
    EXPECT_EQ(v.res(), expected.res());
    EXPECT_TRUE(sameDouble(v.val(), expected.val()));
}

// One compiled formula, many threads, each with its own numbers.
TEST_P(Compiled, EvaluatesOnManyThreadsAtOnce) {
    const Tree tree = Div(Sum(Mul(S("A"), S("B")), Sin(S("A"))), Sub(S("B"), C(2)));
    const CompiledFormula compiled = compile(tree.get(), {"B", "A"});
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20000; ++i) {
                const double numbers[] = {double(i % 7), double(t) + 0.5}; // B, A
                SlotMap slots;
                slots.insert("B", ExpressionValue(numbers[0]));
                slots.insert("A", ExpressionValue(numbers[1]));
                const ExpressionValue expected = walked(tree.get(), slots);
                const ExpressionValue got = compiled.evaluate(numbers);
                if (!sameDouble(got.val(), expected.val()) || got.res() != expected.res())
                    ++wrong[t];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST_P(Compiled, DeepTreesAndEmptyBatches) {
    MATHPARSER_SKIP_UNDER_MEMCHECK();
    Tree chain = S("X");
    for (int i = 0; i < 200000; ++i)
        chain = i % 2 ? Sum(C(1), std::move(chain)) : Mul(std::move(chain), Sum(S("X"), C(0)));
    const CompiledFormula compiled(chain.get(), {"X"}, backend(), rules());
    const double x = 1.0;
    SlotMap slots;
    slots.insert("X", ExpressionValue(x));
    EXPECT_EQ(compiled.evaluate(&x).val(), walked(chain.get(), slots).val());
    compiled.evaluate(nullptr, 0, nullptr, nullptr);
    // Right-leaning chains push a value at every level: machine code keeps
    // pushed values in registers where no call intervenes, else in its frame,
    // and leaves the deepest chains to the interpreter.
    for (const int levels : {8, 30, 300, 5000}) {
        const bool withCalls = levels > 30;
        Tree pushes = Sin(S("X"));
        for (int i = 0; i < levels; ++i)
            pushes = i % 2       ? Div(Sum(S("X"), C(i)), std::move(pushes))
                     : withCalls ? Mul(Cos(S("X")), std::move(pushes))
                                 : Sub(Mul(S("X"), C(i)), std::move(pushes));
        const CompiledFormula deep(pushes.get(), {"X"}, backend(), rules());
        if (levels <= 300) {
            EXPECT_EQ(deep.backend(), expected()) << levels;
        }
        const double expectedValue = walked(pushes.get(), slots).val();
        EXPECT_TRUE(sameDouble(deep.evaluate(&x).val(), expectedValue)) << levels;
        // Batched, pushed values beyond the registers in the frame: a group
        // of each width and a row of its own.
        const std::vector<double> xs(9, x);
        const double* const columns[] = {xs.data()};
        std::vector<double> values(xs.size());
        std::vector<std::size_t> failed;
        deep.evaluate(columns, xs.size(), values.data(), failed);
        for (const double v : values)
            EXPECT_TRUE(sameDouble(v, expectedValue)) << levels << " levels, batched: " << v;
    }
    Tree constant = Sum(C(1), C(2));
    EXPECT_EQ(compile(constant.get(), {}).evaluate(nullptr).val(), 3.0);
}

// Machine code under the Windows x64 convention: the caller's xmm6 to xmm15
// survive a formula deep enough to keep values in all of them across calls
// and to spill the rest, single rows and batches alike.
TEST(CompiledWin64, KeepsTheCallersPreservedRegisters) {
#if !defined(_WIN64) || !defined(__GNUC__)
    GTEST_SKIP() << "the Windows x64 convention's preserved registers: Windows x64 builds only";
#else
    MATHPARSER_SKIP_WITHOUT_TRANSLATOR();
    Tree tree = S("X");
    for (int i = 0; i < 20; ++i) // each sine computed first, then held across the later ones' calls
        tree = Sub(Sin(Sum(S("X"), C(i))), std::move(tree));
    const CompiledFormula compiled(tree.get(), {"X"});
    ASSERT_EQ(compiled.backend(), Backend::MachineCode);
    const double xs[] = {0.5, -3.25, 100.0, 1e-3};
    for (const double x : xs) {
        SlotMap slots;
        slots.insert("X", ExpressionValue(x));
        const double expected = MathParserEvaluator(slots).evaluate(tree.get()).val();
        register double r6 asm("xmm6") = 6.5, r7 asm("xmm7") = 7.5, r8 asm("xmm8") = 8.5, r9 asm("xmm9") = 9.5;
        register double r10 asm("xmm10") = 10.5, r11 asm("xmm11") = 11.5, r12 asm("xmm12") = 12.5;
        register double r13 asm("xmm13") = 13.5, r14 asm("xmm14") = 14.5, r15 asm("xmm15") = 15.5;
        asm volatile("" : "+x"(r6), "+x"(r7), "+x"(r8), "+x"(r9), "+x"(r10), "+x"(r11), "+x"(r12), "+x"(r13),
                     "+x"(r14), "+x"(r15));
        const double single = compiled.evaluate(&x).val();
        const double* columns[] = {&x};
        double batch = 0.0;
        std::vector<std::size_t> failed;
        compiled.evaluate(columns, 1, &batch, failed);
        asm volatile("" : "+x"(r6), "+x"(r7), "+x"(r8), "+x"(r9), "+x"(r10), "+x"(r11), "+x"(r12), "+x"(r13),
                     "+x"(r14), "+x"(r15));
        const double kept[] = {r6, r7, r8, r9, r10, r11, r12, r13, r14, r15};
        for (int k = 0; k < 10; ++k)
            EXPECT_EQ(kept[k], 6.5 + k) << "xmm" << 6 + k << " with X = " << x;
        EXPECT_TRUE(sameDouble(single, expected)) << "X = " << x << ": " << single << ", the tree walker " << expected;
        EXPECT_TRUE(sameDouble(batch, expected)) << "X = " << x << ": " << batch << ", the tree walker " << expected;
    }
#endif
}

#if defined(_WIN64)
// The module holding an address, or null for none (generated code is in none).
HMODULE moduleOf(DWORD64 address) {
    HMODULE module = nullptr;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCWSTR>(address), &module)
               ? module
               : nullptr;
}
#endif

// A stack walk of a thread running machine code, caught inside the code or a
// number function it called, passes through the generated frame and reaches
// the library's code that called it.
TEST(CompiledWin64, StackWalksPassThroughGeneratedCode) {
#if !defined(_WIN64)
    GTEST_SKIP() << "unwind information of generated code: Windows x64 builds only";
#else
    MATHPARSER_SKIP_WITHOUT_TRANSLATOR();
    const Tree tree = Sum(Sin(S("X")), Cos(Mul(S("X"), C(3))));
    const CompiledFormula compiled(tree.get(), {"X"});
    ASSERT_EQ(compiled.backend(), Backend::MachineCode);
    std::vector<double> xs(1 << 16, 0.25), values(xs.size());
    std::atomic<bool> stop{false};
    std::atomic<DWORD> workerId{0};
    std::thread worker([&] {
        workerId = GetCurrentThreadId();
        const double* columns[] = {xs.data()};
        std::vector<std::size_t> failed;
        while (!stop.load()) {
            compiled.evaluate(columns, xs.size(), values.data(), failed);
            for (const double x : xs)
                compiled.evaluate(&x);
        }
    });
    const HMODULE library = moduleOf(reinterpret_cast<DWORD64>(&detail::ExecutableMemory::bytesInUse));
    ASSERT_NE(library, nullptr);
    while (!workerId.load())
        std::this_thread::yield();
    const HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, workerId.load());
    ASSERT_NE(thread, nullptr);
    int reached = 0, lost = 0;
    for (int sample = 0; sample < 5000 && reached < 20; ++sample) {
        Sleep(0);
        if (SuspendThread(thread) == static_cast<DWORD>(-1))
            break;
        CONTEXT context{};
        context.ContextFlags = CONTEXT_FULL;
        if (GetThreadContext(thread, &context)) {
            bool inGenerated = false;
            for (int frame = 0; frame < 32; ++frame) {
                DWORD64 base = 0;
                const PRUNTIME_FUNCTION entry = RtlLookupFunctionEntry(context.Rip, &base, nullptr);
                const bool generated = entry && !moduleOf(context.Rip);
                if (inGenerated && !generated) {
                    (moduleOf(context.Rip) == library ? reached : lost) += 1;
                    break;
                }
                inGenerated = generated;
                if (!entry) // a leaf: its return address is on top
                    break;
                void* handlerData = nullptr;
                DWORD64 establisher = 0;
                RtlVirtualUnwind(UNW_FLAG_NHANDLER, base, context.Rip, entry, &context, &handlerData, &establisher,
                                 nullptr);
                if (!context.Rip)
                    break;
            }
        }
        ResumeThread(thread);
    }
    stop = true;
    worker.join();
    CloseHandle(thread);
    EXPECT_GT(reached, 0) << "no walk met generated code";
    EXPECT_EQ(lost, 0) << "walks that left generated code for somewhere else than the library; " << reached
                       << " reached it";
#endif
}

} // namespace
