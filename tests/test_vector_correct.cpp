// The correctly rounded functions over vectors, at every width this build has
// and this processor runs: against MPFR, lane by lane against the scalar
// functions (the same bits), and with the lanes the fast path leaves (special
// inputs, undecided roundings) at every lane position beside decided ones.
// MPFR is a test dependency where the target has it: without it (the cross
// builds), the comparisons with the scalar functions still run.
#if defined(MATHPARSER_HAVE_MPFR)
#include "MpfrReference.h"
#endif
#include "TestUtil.h"

#include "correct/CorrectlyRounded.h"
#include "correct/LogPow.h"
#include "correct/TrigFast.h"
#include "correct/Vector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

double fromBits(std::uint64_t bits) {
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

std::string hex(double x) {
    char text[40];
    std::snprintf(text, sizeof text, "%a", x);
    return text;
}

namespace CR = MathParser::CorrectlyRounded;
namespace Vec = MathParser::CorrectlyRounded::Vector;

struct Function {
    const char* name;
    double (*scalar)(double);
    std::optional<double> (*fast)(double);
    unsigned (*const Vec::Functions::*lanes)(const double*, double*) noexcept;
    void (*const Vec::Functions::*block)(const double*, double*, std::size_t) noexcept;
    double ordinaryLow, ordinaryHigh; // the bench's ranges
    double decided;                   // an input every width decides
};

std::optional<double> fastLog(double x) { return CR::Fast::log(x); }

const Function kFunctions[] = {
    {"ln", CR::log, fastLog, &Vec::Functions::log, &Vec::Functions::logBlock, 1e-3, 1e3, 0.75},
    {"sin", CR::sin, CR::Fast::sin, &Vec::Functions::sin, &Vec::Functions::sinBlock, -10, 10, 0.3},
    {"cos", CR::cos, CR::Fast::cos, &Vec::Functions::cos, &Vec::Functions::cosBlock, -10, 10, 0.3},
    {"tan", CR::tan, CR::Fast::tan, &Vec::Functions::tan, &Vec::Functions::tanBlock, -10, 10, 0.3},
};

bool underMemcheck() { return std::getenv("MATHPARSER_MEMCHECK") != nullptr; }

// Inputs per function for the comparison with the scalar functions:
// MATHPARSER_VECTOR_SWEEP when set (the larger run), else 10^6, a
// thousandth under valgrind.
long scalarSweepSize() {
    if (const char* size = std::getenv("MATHPARSER_VECTOR_SWEEP"))
        return std::atol(size);
    return underMemcheck() ? 1000 : 1000000;
}

// One in eight uniform in bits (every kind of double, mostly left to the
// scalar function), the others in the ordinary range, as the scalar suite
// draws its inputs (which takes half of each).
std::vector<double> inputs(const Function& f, long n, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> ordinary(f.ordinaryLow, f.ordinaryHigh);
    std::vector<double> x(static_cast<std::size_t>(n));
    for (long i = 0; i < n; ++i)
        x[static_cast<std::size_t>(i)] = i % 8 ? ordinary(random) : fromBits(random());
    return x;
}

// Special values, region edges, the doubles nearest multiples of π/2 (both
// reductions) and inputs the fast path leaves undecided (searched for once).
std::vector<double> findEdgeCases(const Function& f) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> x = {0.0, -0.0, inf, -inf, nan, -nan, 0x1p-1074, -0x1p-1074, 0x1p-1022, 0x1.fffffffffffffp-1023,
                             0x1.fffffffffffffp1023, -0x1.fffffffffffffp1023, 1.0, -1.0, 0x1.0000000000001p0,
                             0x1.fffffffffffffp-1, 0x1p-26, 0x1.0000000000001p-26, 0x1p-27, 0x1.fffffffffffffp-28,
                             0x1.921fb54442d18p-1, 0x1.921fb54442d19p-1, 0x1.921fb54442d18p0, 0x1.921fb54442d18p1,
                             0x1p20, 0x1.fffffffffffffp19, 1e22, 6411027962775774.0 * 0x1p-47,
                             6411027962775774.0 * 0x1p-41, 5520028710995367.0 * 0x1p-34,
                             7763785107565477.0 * 0x1p-29, 6381956970095103.0 * 0x1p797};
    // Undecided inputs, found by the scalar fast path: the first few.
    std::mt19937_64 random(2031);
    std::uniform_real_distribution<double> ordinary(f.ordinaryLow, f.ordinaryHigh);
    for (int found = 0, tries = 0; found < 4 && tries < 2000000; ++tries) {
        const double v = ordinary(random);
        if (!f.fast(v)) {
            x.push_back(v);
            ++found;
        }
    }
    const std::size_t n = x.size();
    for (std::size_t i = 0; i < n; ++i)
        x.push_back(-x[i]);
    return x;
}

const std::vector<double>& edgeCases(const Function& f) {
    static std::vector<double> cases[std::size(kFunctions)];
    std::vector<double>& mine = cases[static_cast<std::size_t>(&f - kFunctions)];
    if (mine.empty())
        mine = findEdgeCases(f);
    return mine;
}

struct WidthCase {
    const char* name;
    Vec::Width width;
};

void PrintTo(const WidthCase& w, std::ostream* os) { *os << w.name; }

class VectorCorrect : public ::testing::TestWithParam<WidthCase> {
protected:
    void SetUp() override {
        functions_ = Vec::functions(GetParam().width);
        if (!functions_)
            GTEST_SKIP() << GetParam().name << ": " << Vec::unavailableBecause(GetParam().width);
    }
    const Vec::Functions* functions_ = nullptr;
};

#if defined(MATHPARSER_HAVE_MPFR)
double reference(const Function& f, double x) {
    const std::string name = f.name;
    return name == "ln" ? MpfrReference::log(x)
         : name == "sin" ? MpfrReference::sin(x)
         : name == "cos" ? MpfrReference::cos(x)
                         : MpfrReference::tan(x);
}
#endif

#if defined(MATHPARSER_HAVE_MPFR)
// The blocks' results against MPFR: random inputs as the scalar suite draws
// them, and the edge cases.
TEST_P(VectorCorrect, BlocksMatchMpfr) {
    const long n = underMemcheck() ? 200 : 20000;
    for (const Function& f : kFunctions) {
        std::vector<double> x = inputs(f, n, 2026);
        const std::vector<double>& edges = edgeCases(f);
        x.insert(x.end(), edges.begin(), edges.end());
        std::vector<double> y(x.size());
        (functions_->*f.block)(x.data(), y.data(), x.size());
        int wrong = 0;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (!TestUtil::sameDouble(y[i], reference(f, x[i])) && ++wrong <= 5)
                ADD_FAILURE() << f.name << "(" << hex(x[i]) << ") = " << hex(y[i]) << ", MPFR " << hex(reference(f, x[i]));
        EXPECT_EQ(wrong, 0) << f.name;
    }
}

#endif

// Every lane position: a group of decided inputs with one left lane (special
// or undecided) at that position. The left lane's bit is set and no other;
// the block gives every lane the scalar function's bits.
TEST_P(VectorCorrect, ALeftLaneAtEveryPosition) {
    const int lanes = functions_->lanes;
    for (const Function& f : kFunctions) {
        for (const double odd : edgeCases(f)) {
            for (int position = 0; position < lanes; ++position) {
                std::vector<double> in(static_cast<std::size_t>(lanes), f.decided), out(in.size());
                in[static_cast<std::size_t>(position)] = odd;
                const unsigned left = (functions_->*f.lanes)(in.data(), out.data());
                SCOPED_TRACE(std::string(f.name) + "(" + hex(odd) + ") at lane " + std::to_string(position));
                EXPECT_EQ(left & ~(1u << position), 0u) << "decided lanes left";
                if (!f.fast(odd)) {
                    EXPECT_NE(left & (1u << position), 0u) << "an undecided lane kept";
                }
                if (!(left >> position & 1u)) {
                    const std::optional<double> fast = f.fast(odd);
                    EXPECT_TRUE(fast && TestUtil::sameDouble(out[static_cast<std::size_t>(position)], *fast));
                }
                std::vector<double> y(in.size());
                (functions_->*f.block)(in.data(), y.data(), in.size());
                for (std::size_t k = 0; k < in.size(); ++k)
                    EXPECT_TRUE(TestUtil::sameDouble(y[k], f.scalar(in[k])))
                        << "lane " << k << ": " << hex(y[k]) << ", scalar " << hex(f.scalar(in[k]));
            }
        }
    }
}

// pow's inputs: one in eight pairs uniform in bits, the others x in (0, 4),
// y in (-60, 60) as the scalar suite draws them, or the bench's ranges.
struct PowInputs {
    std::vector<double> x, y;
};
PowInputs powInputs(long n, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> bases(0.0, 4.0), exponents(-60.0, 60.0), benchX(0.5, 2.5), benchY(-3, 3);
    PowInputs in;
    for (long i = 0; i < n; ++i) {
        if (i % 8 == 0) {
            in.x.push_back(fromBits(random()));
            in.y.push_back(fromBits(random()));
        } else if (i % 2) {
            in.x.push_back(bases(random));
            in.y.push_back(exponents(random));
        } else {
            in.x.push_back(benchX(random));
            in.y.push_back(benchY(random));
        }
    }
    return in;
}

// Special values against each other, exact results and midpoints (which no
// rounding test decides), a hair from a midpoint, results near overflow and
// underflow.
std::vector<std::pair<double, double>> powEdgeCases() {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const double specials[] = {0.0, -0.0, inf, -inf, nan, 1.0, -1.0, 2.0, -2.0, 0.5, -0.5, 3.0, 0x1p-1074, 0x1p-1022,
                               0x1.fffffffffffffp1023, 1e300, 0x1p-70, 0x1.0000000000001p0};
    std::vector<std::pair<double, double>> rows;
    for (double x : specials)
        for (double y : specials)
            rows.push_back({x, y});
    const std::pair<double, double> more[] = {
        {10, 23}, {0x1.0000004p0, 2}, {0x1.0000002p0, 2}, {0x1.fffffffp0, 2}, {9, 0.5}, {0x1p-1074, 0.5},
        {2, 1023.5}, {2, -1022.5}, {2, -1074}, {2, 1024}, {0.5, 1022}, {10, 308.25}, {10, -307.5}, {10, -310},
        {-2, 3}, {-2, 0.5}, {-8, 1.0 / 3}, {1.5, 1750.9}, {1.5, -1748}, {0x1p-1073, 0.999}, {7, -0.0},
    };
    rows.insert(rows.end(), std::begin(more), std::end(more));
    return rows;
}

#if defined(MATHPARSER_HAVE_MPFR)
TEST_P(VectorCorrect, PowBlocksMatchMpfr) {
    PowInputs in = powInputs(underMemcheck() ? 200 : 20000, 2027);
    for (const auto& row : powEdgeCases()) {
        in.x.push_back(row.first);
        in.y.push_back(row.second);
    }
    std::vector<double> out(in.x.size());
    functions_->powBlock(in.x.data(), in.y.data(), out.data(), out.size());
    int wrong = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double expected = MpfrReference::pow(in.x[i], in.y[i]);
        if (!TestUtil::sameDouble(out[i], expected) && ++wrong <= 5)
            ADD_FAILURE() << "pow(" << hex(in.x[i]) << ", " << hex(in.y[i]) << ") = " << hex(out[i]) << ", MPFR "
                          << hex(expected);
    }
    EXPECT_EQ(wrong, 0);
}

#endif

TEST_P(VectorCorrect, PowALeftLaneAtEveryPosition) {
    const auto lanes = static_cast<std::size_t>(functions_->lanes);
    for (const auto& odd : powEdgeCases()) {
        for (std::size_t position = 0; position < lanes; ++position) {
            std::vector<double> x(lanes, 1.7), y(lanes, 0.3), out(lanes);
            x[position] = odd.first;
            y[position] = odd.second;
            const unsigned left = functions_->pow(x.data(), y.data(), out.data());
            SCOPED_TRACE("pow(" + hex(odd.first) + ", " + hex(odd.second) + ") at lane " + std::to_string(position));
            EXPECT_EQ(left & ~(1u << position), 0u) << "decided lanes left";
            const std::optional<double> fast = CR::Fast::pow(odd.first, odd.second);
            if (!fast) {
                EXPECT_NE(left & (1u << position), 0u) << "an undecided lane kept";
            }
            if (!(left >> position & 1u)) {
                EXPECT_TRUE(fast && TestUtil::sameDouble(out[position], *fast));
            }
            functions_->powBlock(x.data(), y.data(), out.data(), lanes);
            for (std::size_t k = 0; k < lanes; ++k)
                EXPECT_TRUE(TestUtil::sameDouble(out[k], CR::pow(x[k], y[k]))) << "lane " << k;
        }
    }
}

const WidthCase kWidths[] = {
    {"Portable8", Vec::Width::Portable8}, {"Sse2", Vec::Width::Sse2}, {"Avx2", Vec::Width::Avx2},
    {"Avx512", Vec::Width::Avx512},       {"Neon", Vec::Width::Neon},
};

// Vector and scalar bit for bit on many inputs, at every width (the scalar
// results computed once); blocks of odd lengths (the tails), in place too. A
// lane the vector path decides is one the scalar fast path decides, with its
// value; one it leaves is special or left by it too.
TEST(VectorCorrectSweep, SameBitsAsTheScalarFunctions) {
    const long n = scalarSweepSize();
    for (const Function& f : kFunctions) {
        const std::vector<double> x = inputs(f, n, 4242);
        std::vector<double> scalar(x.size()), fastValue(x.size());
        std::vector<bool> fastDecided(x.size());
        for (std::size_t i = 0; i < x.size(); ++i) {
            scalar[i] = f.scalar(x[i]);
            const std::optional<double> fast = f.fast(x[i]);
            fastDecided[i] = fast.has_value();
            fastValue[i] = fast.value_or(0.0);
        }
        for (const WidthCase& w : kWidths) {
            const Vec::Functions* functions = Vec::functions(w.width);
            if (!functions) {
                std::printf("[ %s, %s ] %s\n", f.name, w.name, Vec::unavailableBecause(w.width));
                continue;
            }
            const auto lanes = static_cast<std::size_t>(functions->lanes);
            std::vector<double> y(x.size()), out(lanes);
            for (std::size_t at = 0; at < x.size(); at += 997)
                (functions->*f.block)(x.data() + at, y.data() + at, std::min<std::size_t>(997, x.size() - at));
            long wrong = 0, left = 0, mismatched = 0;
            for (std::size_t i = 0; i < x.size(); ++i)
                if (!TestUtil::sameDouble(y[i], scalar[i]) && ++wrong <= 5)
                    ADD_FAILURE() << f.name << ", " << w.name << "(" << hex(x[i]) << ") = " << hex(y[i])
                                  << ", scalar " << hex(scalar[i]);
            for (std::size_t at = 0; at + lanes <= x.size(); at += lanes) {
                const unsigned open = (functions->*f.lanes)(x.data() + at, out.data());
                for (std::size_t k = 0; k < lanes; ++k) {
                    if (open >> k & 1u) {
                        ++left;
                        continue;
                    }
                    if ((!fastDecided[at + k] || !TestUtil::sameDouble(fastValue[at + k], out[k])) && ++mismatched <= 5)
                        ADD_FAILURE() << f.name << ", " << w.name << "(" << hex(x[at + k]) << "): the vector path decided "
                                      << hex(out[k]) << ", the scalar fast path "
                                      << (fastDecided[at + k] ? hex(fastValue[at + k]) : std::string("nothing"));
                }
            }
            EXPECT_EQ(wrong, 0) << f.name << ", " << w.name;
            EXPECT_EQ(mismatched, 0) << f.name << ", " << w.name;
            std::vector<double> z(x.begin(), x.begin() + std::min<long>(n, 1001));
            (functions->*f.block)(z.data(), z.data(), z.size());
            for (std::size_t i = 0; i < z.size(); ++i)
                EXPECT_TRUE(TestUtil::sameDouble(z[i], scalar[i])) << f.name << ", " << w.name << " in place, " << hex(x[i]);
            std::printf("[ %s, %s ] left to the scalar function: %ld of %ld\n", f.name, w.name, left, n);
        }
    }
}

TEST(VectorCorrectSweep, PowSameBitsAsTheScalarFunction) {
    const long n = scalarSweepSize();
    const PowInputs in = powInputs(n, 4343);
    std::vector<double> scalar(in.x.size()), fastValue(in.x.size());
    std::vector<bool> fastDecided(in.x.size());
    for (std::size_t i = 0; i < in.x.size(); ++i) {
        scalar[i] = CR::pow(in.x[i], in.y[i]);
        const std::optional<double> fast = CR::Fast::pow(in.x[i], in.y[i]);
        fastDecided[i] = fast.has_value();
        fastValue[i] = fast.value_or(0.0);
    }
    for (const WidthCase& w : kWidths) {
        const Vec::Functions* functions = Vec::functions(w.width);
        if (!functions) {
            std::printf("[ pow, %s ] %s\n", w.name, Vec::unavailableBecause(w.width));
            continue;
        }
        const auto lanes = static_cast<std::size_t>(functions->lanes);
        std::vector<double> out(in.x.size()), group(lanes);
        for (std::size_t at = 0; at < out.size(); at += 997)
            functions->powBlock(in.x.data() + at, in.y.data() + at, out.data() + at, std::min<std::size_t>(997, out.size() - at));
        long wrong = 0, left = 0, mismatched = 0;
        for (std::size_t i = 0; i < out.size(); ++i)
            if (!TestUtil::sameDouble(out[i], scalar[i]) && ++wrong <= 5)
                ADD_FAILURE() << "pow, " << w.name << "(" << hex(in.x[i]) << ", " << hex(in.y[i]) << ") = " << hex(out[i])
                              << ", scalar " << hex(scalar[i]);
        for (std::size_t at = 0; at + lanes <= out.size(); at += lanes) {
            const unsigned open = functions->pow(in.x.data() + at, in.y.data() + at, group.data());
            for (std::size_t k = 0; k < lanes; ++k) {
                if (open >> k & 1u) {
                    ++left;
                    continue;
                }
                if ((!fastDecided[at + k] || !TestUtil::sameDouble(fastValue[at + k], group[k])) && ++mismatched <= 5)
                    ADD_FAILURE() << "pow, " << w.name << "(" << hex(in.x[at + k]) << ", " << hex(in.y[at + k])
                                  << "): the vector path decided " << hex(group[k]);
            }
        }
        EXPECT_EQ(wrong, 0) << w.name;
        EXPECT_EQ(mismatched, 0) << w.name;
        std::printf("[ pow, %s ] left to the scalar function: %ld of %ld\n", w.name, left, n);
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, VectorCorrect, ::testing::ValuesIn(kWidths),
                         [](const ::testing::TestParamInfo<WidthCase>& info) { return std::string(info.param.name); });

// The block entries choose the widest width this processor runs.
TEST(VectorCorrectChoice, TheBlockEntriesUseTheWidestWidth) {
    int widest = 0;
    for (const WidthCase& w : kWidths)
        if (w.width != Vec::Width::Portable8 && Vec::functions(w.width))
            widest = std::max(widest, Vec::functions(w.width)->lanes);
    if (widest == 0)
        widest = 8; // the portable instance
    EXPECT_EQ(Vec::best().lanes, widest);
    const double x[] = {0.5, 2.0, 3.0};
    double y[3];
    Vec::log(x, y, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(TestUtil::sameDouble(y[i], CR::log(x[i])));
}

} // namespace
