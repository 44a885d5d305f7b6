// sin, cos and tan: the special cases, the hardest argument reductions, and
// sweeps against MPFR in which every result the fast path decides must be
// MPFR's, and every approximation must lie within its stated bound. The
// accurate path is checked on its own elsewhere; here only the inputs the
// fast path leaves to it are counted.
#include "MpfrReference.h"
#include "TestUtil.h"

#include "correct/CorrectlyRounded.h"
#include "correct/TrigFast.h"

#include <gtest/gtest.h>
#include <mpfr.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>

namespace {

using MpfrReference::hex;
using MpfrReference::fromBits;

namespace CR = MathParser::CorrectlyRounded;

struct Function {
    const char* name;
    double (*ours)(double);
    std::optional<double> (*fast)(double);
    std::optional<CR::TrigApproximation> (*approximate)(double);
    double (*reference)(double);
    int (*mpfr)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);
};

const Function kSin{"sin", CR::sin, CR::Fast::sin, CR::approximateSin, MpfrReference::sin, mpfr_sin};
const Function kCos{"cos", CR::cos, CR::Fast::cos, CR::approximateCos, MpfrReference::cos, mpfr_cos};
const Function kTan{"tan", CR::tan, CR::Fast::tan, CR::approximateTan, MpfrReference::tan, mpfr_tan};
const Function* const kFunctions[] = {&kSin, &kCos, &kTan};

// Whether |f(x) - (hi + lo)| <= bound, with f(x) at 400 bits (hi + lo exact there).
bool withinBound(const Function& f, double x, const CR::TrigApproximation& a) {
    mpfr_t exact, input;
    mpfr_inits2(400, exact, input, static_cast<mpfr_ptr>(nullptr));
    mpfr_set_d(input, x, MPFR_RNDN);
    f.mpfr(exact, input, MPFR_RNDN);
    mpfr_sub_d(exact, exact, a.hi, MPFR_RNDN);
    mpfr_sub_d(exact, exact, a.lo, MPFR_RNDN);
    mpfr_abs(exact, exact, MPFR_RNDN);
    const bool ok = mpfr_cmp_d(exact, a.bound) <= 0;
    mpfr_clears(exact, input, static_cast<mpfr_ptr>(nullptr));
    return ok;
}

TEST(CorrectlyRoundedTrig, SpecialCases) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double tiny = 0x1p-1074, below26 = 0x1.fffffffffffffp-27, below27 = 0x1.fffffffffffffp-28;
    const struct {
        const Function* f;
        double x, expected;
    } rows[] = {
        {&kSin, 0.0, 0.0},         {&kSin, -0.0, -0.0},         {&kCos, 0.0, 1.0},
        {&kCos, -0.0, 1.0},        {&kTan, 0.0, 0.0},           {&kTan, -0.0, -0.0},
        {&kSin, inf, nan},         {&kSin, -inf, nan},          {&kSin, nan, nan},
        {&kCos, inf, nan},         {&kCos, -inf, nan},          {&kCos, nan, nan},
        {&kTan, inf, nan},         {&kTan, -inf, nan},          {&kTan, nan, nan},
        // Tiny arguments: sin and tan round to x, subnormals included; cos to 1.
        {&kSin, tiny, tiny},       {&kSin, -tiny, -tiny},       {&kSin, 0x1p-1022, 0x1p-1022},
        {&kSin, 0x1.8p-1060, 0x1.8p-1060}, {&kSin, below26, below26}, {&kSin, -below26, -below26},
        {&kTan, tiny, tiny},       {&kTan, -0x1p-1030, -0x1p-1030}, {&kTan, below27, below27},
        {&kCos, tiny, 1.0},        {&kCos, below27, 1.0},       {&kCos, -below27, 1.0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.f->name) + "(" + hex(row.x) + ")");
        const std::optional<double> fast = row.f->fast(row.x);
        ASSERT_TRUE(fast.has_value()) << "the fast path decides every special case";
        EXPECT_TRUE(TestUtil::sameDouble(*fast, row.expected)) << hex(*fast) << ", expected " << hex(row.expected);
        EXPECT_TRUE(TestUtil::sameDouble(row.f->ours(row.x), row.expected));
        EXPECT_TRUE(TestUtil::sameDouble(row.f->reference(row.x), row.expected)) << "the reference agrees";
    }
}

// The edges of the fast path's regions (tiny, no reduction, Cody-Waite,
// Payne-Hanek, the largest double), decided and MPFR's.
TEST(CorrectlyRoundedTrig, RegionEdges) {
    const double edges[] = {0x1p-26, 0x1.0000000000001p-26, 0x1p-27, 0x1.0000000000001p-27,
                            0x1.fffffffffffffp-9, 0x1p-8, 0x1.921fb54442d17p-1, 0x1.921fb54442d18p-1,
                            0x1.921fb54442d19p-1, 1.0, 0x1.921fb54442d18p0, 3.0, 0x1.fffffffffffffp19,
                            0x1p20, 0x1.0000000000001p20, 0x1p52, 0x1p53, 0x1p64, 0x1p500, 0x1p1023,
                            std::numeric_limits<double>::max()};
    for (const Function* f : kFunctions)
        for (const double edge : edges)
            for (const double x : {edge, -edge}) {
                SCOPED_TRACE(std::string(f->name) + "(" + hex(x) + ")");
                const std::optional<double> fast = f->fast(x);
                ASSERT_TRUE(fast.has_value());
                EXPECT_TRUE(TestUtil::sameDouble(*fast, f->reference(x))) << hex(*fast) << ", MPFR "
                                                                           << hex(f->reference(x));
            }
}

// Arguments a few ulps from the table's points i/128 and from the midpoints
// between them (where the nearest point changes), reduced directly and after
// one to three quarter turns: each approximation within its bound, each
// decided result MPFR's.
TEST(CorrectlyRoundedTrig, TablePointsAndMidpoints) {
    const double halfPi = 0x1.921fb54442d18p0;
    int checked = 0;
    for (int i = 0; i <= 101; ++i)
        for (const double point : {i / 128.0, (i + 0.5) / 128.0})
            for (int turns = 0; turns < 4; ++turns) {
                double x = turns * halfPi + point;
                if (x == 0)
                    continue;
                for (int step = 0; step < 3; ++step)
                    x = std::nextafter(x, 0.0);
                for (int step = 0; step < 7; ++step, x = std::nextafter(x, 1.0))
                    for (const Function* f : kFunctions) {
                        const std::optional<CR::TrigApproximation> a = f->approximate(x);
                        if (!a)
                            continue;
                        ++checked;
                        EXPECT_TRUE(withinBound(*f, x, *a)) << f->name << "(" << hex(x) << ")";
                        const std::optional<double> fast = f->fast(x);
                        if (fast) {
                            EXPECT_TRUE(TestUtil::sameDouble(*fast, f->reference(x)))
                                << f->name << "(" << hex(x) << ")";
                        }
                    }
            }
    EXPECT_GT(checked, 15000);
}

// The doubles nearest multiples of π/2, where the reduced argument is
// smallest (|r| down to 2^-60.9): a continued-fraction search over every
// binade, x = m 2^e with 2^52 <= m < 2^53, minimising the distance of
// m 2^e 2/π to an integer over the convergents' and semiconvergents'
// denominators m. Both reductions, both signs; the fast path decides them all.
TEST(CorrectlyRoundedTrig, HardestReductions) {
    const struct {
        double m;
        int e;
    } rows[] = {
        {6381956970095103.0, 797},  // |r| 2^-60.9, the worst of all doubles
        {6411027962775774.0, -47},  // 2^-60.5, near 29π/2: Cody-Waite
        {6411027962775774.0, -41},  // 2^-54.5, Cody-Waite
        {5520028710995367.0, -34},  // 2^-54.3, Cody-Waite
        {7763785107565477.0, -29},  // 2^-59.0, just above Cody-Waite's range
        {5916243447979695.0, 79},   // 2^-58.9
        {8444920710073313.0, 939},  // 2^-58.8
        {5850965514341686.0, 525},  // 2^-58.5
        {8160885118204141.0, 808},  // 2^-58.1
    };
    for (const auto& row : rows)
        for (const Function* f : kFunctions)
            for (const double x : {std::ldexp(row.m, row.e), -std::ldexp(row.m, row.e)}) {
                SCOPED_TRACE(std::string(f->name) + "(" + hex(x) + ")");
                const std::optional<double> fast = f->fast(x);
                ASSERT_TRUE(fast.has_value());
                EXPECT_TRUE(TestUtil::sameDouble(*fast, f->reference(x)))
                    << hex(*fast) << ", MPFR " << hex(f->reference(x));
                EXPECT_TRUE(TestUtil::sameDouble(f->ours(x), f->reference(x)));
                const std::optional<CR::TrigApproximation> a = f->approximate(x);
                ASSERT_TRUE(a.has_value());
                EXPECT_TRUE(withinBound(*f, x, *a));
            }
}

// Random inputs: every decided result is MPFR's, every fourth approximation is
// checked against its bound, and the undecided share is printed. Sized to a
// couple of seconds natively; under valgrind (MATHPARSER_MEMCHECK) a fiftieth.
void sweep(const char* label, double (*draw)(std::mt19937_64&)) {
    const bool memcheck = std::getenv("MATHPARSER_MEMCHECK") != nullptr;
    const int count = memcheck ? 2000 : 100000;
    for (const Function* f : kFunctions) {
        std::mt19937_64 random(20261224);
        int undecided = 0, wrong = 0, outside = 0;
        for (int n = 0; n < count; ++n) {
            const double x = draw(random);
            const std::optional<double> fast = f->fast(x);
            if (!fast) {
                ++undecided;
            } else if (!TestUtil::sameDouble(*fast, f->reference(x)) && ++wrong <= 5) {
                ADD_FAILURE() << f->name << "(" << hex(x) << ") = " << hex(*fast) << ", MPFR "
                              << hex(f->reference(x));
            }
            if (n % 4 == 0) {
                const std::optional<CR::TrigApproximation> a = f->approximate(x);
                if (a && !withinBound(*f, x, *a) && ++outside <= 5)
                    ADD_FAILURE() << f->name << "(" << hex(x) << "): " << hex(a->hi) << " + " << hex(a->lo)
                                  << " is not within " << hex(a->bound);
            }
        }
        EXPECT_EQ(wrong, 0) << f->name << ", " << label;
        EXPECT_EQ(outside, 0) << f->name << ", " << label;
        // Far below 1%: the bounds are near 2^-64 of the value.
        EXPECT_LT(undecided, count / 100) << f->name << ", " << label;
        std::printf("[ %s, %s ] undecided by the fast path: %d of %d (%.4f%%)\n", f->name, label, undecided,
                    count, 100.0 * undecided / count);
    }
}

TEST(CorrectlyRoundedTrig, SweepUniformInBits) {
    sweep("uniform in bits", [](std::mt19937_64& random) {
        for (;;) {
            const double x = fromBits(random());
            if (std::isfinite(x))
                return x;
        }
    });
}

TEST(CorrectlyRoundedTrig, SweepOrdinaryRange) {
    sweep("|x| < 10", [](std::mt19937_64& random) {
        return std::uniform_real_distribution<double>(-10.0, 10.0)(random);
    });
}

} // namespace
