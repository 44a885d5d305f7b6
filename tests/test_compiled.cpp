#include "TreeBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace MathParser;
using namespace TreeBuilder;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
const double numbers[] = {0.0, -0.0, 1.0, -1.0, 0.5, 1e308, 1e-308, std::numeric_limits<double>::quiet_NaN(),
                          inf, -inf, 2.0, -3.5, 0.1, 7.0};
const std::vector<std::string> names = {"X", "W", "C", "B", "A"}; // the validator's order

// The same double bit for bit; any NaN matches any NaN, since which NaN an
// operation on two NaNs returns follows the machine's operand order.
bool sameBits(double a, double b) {
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    std::uint64_t x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

class RandomTrees {
public:
    explicit RandomTrees(std::uint32_t seed) : mRandom(seed) {}

    Tree tree(int depth) {
        const int kind = depth >= 12 ? pick(3) : pick(14);
        switch (kind) {
        case 0: return C(numbers[pick(std::size(numbers))]);
        case 1: return S(pick(8) == 0 ? "MISSING" : names[pick(names.size())]);
        case 2: return C(pick(4));
        case 3: return Neg(tree(depth + 1));
        case 4: return Sqrt(tree(depth + 1));
        case 5: return Ln(tree(depth + 1));
        case 6: return pick(2) ? Tan(tree(depth + 1)) : Sin(tree(depth + 1));
        case 7: return Cos(tree(depth + 1));
        case 8: return Sum(tree(depth + 1), tree(depth + 1));
        case 9: return Sub(tree(depth + 1), tree(depth + 1));
        case 10: return Mul(tree(depth + 1), tree(depth + 1));
        case 11: case 12: return Div(tree(depth + 1), tree(depth + 1));
        default: return Power(tree(depth + 1), tree(depth + 1));
        }
    }
    double number() { return numbers[pick(std::size(numbers))]; }

private:
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(mRandom); }
    std::mt19937 mRandom;
};

// Compiled, batch and tree walker agree bit for bit on number and code.
TEST(Compiled, AgreesWithTheTreeWalker) {
    RandomTrees random(20261222);
    constexpr int trees = 5000, rowsPerTree = 24;
    long cases = 0, failures = 0;
    for (int t = 0; t < trees; ++t) {
        const Tree tree = random.tree(0);
        const CompiledFormula compiled(tree.get(), names);
        std::vector<std::vector<double>> columns(names.size(), std::vector<double>(rowsPerTree));
        for (auto& column : columns)
            for (double& v : column)
                v = random.number();
        std::vector<const double*> columnPointers;
        for (const auto& column : columns)
            columnPointers.push_back(column.data());
        std::vector<double> values(rowsPerTree);
        std::vector<ExpressionResult> codes(rowsPerTree);
        compiled.evaluate(columnPointers.data(), rowsPerTree, values.data(), codes.data());
        for (int r = 0; r < rowsPerTree; ++r) {
            SlotMap slots;
            std::vector<double> row;
            for (std::size_t i = 0; i < names.size(); ++i) {
                slots.insert(names[i], ExpressionValue(columns[i][r]));
                row.push_back(columns[i][r]);
            }
            const ExpressionValue expected = MathParserEvaluator(slots).evaluate(tree.get());
            const ExpressionValue single = compiled.evaluate(row.data());
            ++cases;
            const bool ok = sameBits(single.val(), expected.val()) && single.res() == expected.res() &&
                            sameBits(values[r], expected.val()) && codes[r] == expected.res();
            if (!ok && ++failures <= 5) {
                ADD_FAILURE() << "tree " << Printer::print(tree.get()) << " row " << r << ": walker "
                              << expected.val() << "/" << expected.res() << ", compiled " << single.val() << "/"
                              << single.res() << ", batch " << values[r] << "/" << codes[r];
            }
        }
    }
    EXPECT_GE(cases, 100000);
    EXPECT_EQ(failures, 0);
}

TEST(Compiled, Table) {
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
        const CompiledFormula compiled(r.tree.get(), {"Z", "B", "A"});
        const ExpressionValue v = compiled.evaluate(given);
        EXPECT_TRUE(sameBits(v.val(), r.val)) << Printer::print(r.tree.get()) << ": " << v.val();
        EXPECT_EQ(v.res(), r.res) << Printer::print(r.tree.get());
    }
}

// One compiled formula, many threads, each with its own numbers.
TEST(Compiled, EvaluatesOnManyThreadsAtOnce) {
    const Tree tree = Div(Sum(Mul(S("A"), S("B")), Sin(S("A"))), Sub(S("B"), C(2)));
    const CompiledFormula compiled(tree.get(), {"B", "A"});
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20000; ++i) {
                const double numbers[] = {double(i % 7), double(t) + 0.5}; // B, A
                SlotMap slots;
                slots.insert("B", ExpressionValue(numbers[0]));
                slots.insert("A", ExpressionValue(numbers[1]));
                const ExpressionValue expected = MathParserEvaluator(slots).evaluate(tree.get());
                const ExpressionValue got = compiled.evaluate(numbers);
                if (!sameBits(got.val(), expected.val()) || got.res() != expected.res())
                    ++wrong[t];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST(Compiled, DeepTreesAndEmptyBatches) {
    Tree chain = S("X");
    for (int i = 0; i < 200000; ++i)
        chain = i % 2 ? Sum(C(1), std::move(chain)) : Mul(std::move(chain), Sum(S("X"), C(0)));
    const CompiledFormula compiled(chain.get(), {"X"});
    const double x = 1.0;
    SlotMap slots;
    slots.insert("X", ExpressionValue(x));
    EXPECT_EQ(compiled.evaluate(&x).val(), MathParserEvaluator(slots).evaluate(chain.get()).val());
    compiled.evaluate(nullptr, 0, nullptr, nullptr);
    Tree constant = Sum(C(1), C(2));
    EXPECT_EQ(CompiledFormula(constant.get(), {}).evaluate(nullptr).val(), 3.0);
}

} // namespace
