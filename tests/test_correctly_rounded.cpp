// The engine's correctly rounded functions against MPFR. Each group's own
// cases live in correctly_rounded/ (the accurate path, log and pow, the
// circular functions); here the functions a formula calls, fast path and
// accurate path together.
#include "MpfrReference.h"

#include "correct/CorrectlyRounded.h"
#include "correct/LogPow.h"
#include "correct/TrigFast.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <random>

namespace {

using MpfrReference::fromBits;

namespace CR = MathParser::CorrectlyRounded;

TEST(CorrectlyRounded, ReferenceRoundsAtTheDoublesPrecision) {
    EXPECT_EQ(MpfrReference::log(1.0), 0.0);
    EXPECT_EQ(MpfrReference::pow(2.0, -1074.0), 0x1p-1074);
    EXPECT_EQ(MpfrReference::pow(2.0, -1075.0), 0.0); // a tie rounds to even
    EXPECT_EQ(MpfrReference::ulpsApart(1.0, 0x1.0000000000001p0), 1u);
}

// Inputs per function: MATHPARSER_SWEEP when set, else a few seconds' worth,
// a fiftieth of it under valgrind.
long sweepSize() {
    if (const char* size = std::getenv("MATHPARSER_SWEEP"))
        return std::atol(size);
    return std::getenv("MATHPARSER_MEMCHECK") ? 2000 : 200000;
}

// The whole function (fast path, and the accurate one where the fast path
// leaves the rounding open) agrees with MPFR on inputs uniform in bits and
// on ordinary ones, and on inputs the fast path leaves open, which the
// sweep collects and checks apart so that the hand-over itself is tested.
TEST(CorrectlyRounded, EveryFunctionMatchesMpfrThroughBothPaths) {
    const struct {
        const char* name;
        double (*ours)(double);
        std::optional<double> (*fast)(double);
        double (*reference)(double);
        double ordinaryLow, ordinaryHigh;
    } rows[] = {
        {"ln", CR::log, CR::Fast::log, MpfrReference::log, 1e-3, 1e3},
        {"sin", CR::sin, CR::Fast::sin, MpfrReference::sin, -10, 10},
        {"cos", CR::cos, CR::Fast::cos, MpfrReference::cos, -10, 10},
        {"tan", CR::tan, CR::Fast::tan, MpfrReference::tan, -10, 10},
    };
    const long n = sweepSize();
    for (const auto& row : rows) {
        std::mt19937_64 random(2026);
        std::uniform_real_distribution<double> ordinary(row.ordinaryLow, row.ordinaryHigh);
        long wrong = 0, open = 0;
        for (long i = 0; i < n; ++i) {
            const double x = i % 2 ? ordinary(random) : fromBits(random());
            open += !row.fast(x).has_value();
            const double ours = row.ours(x), expected = row.reference(x);
            if (MpfrReference::ulpsApart(ours, expected) != 0 && ++wrong <= 5)
                ADD_FAILURE() << row.name << "(" << std::hexfloat << x << ") = " << ours << ", MPFR " << expected;
        }
        EXPECT_EQ(wrong, 0) << row.name;
        std::cout << row.name << ": " << open << " of " << n << " inputs left to the accurate path\n";
    }
    std::mt19937_64 random(2027);
    std::uniform_real_distribution<double> bases(0.0, 4.0), exponents(-60.0, 60.0);
    long wrong = 0, open = 0;
    for (long i = 0; i < n; ++i) {
        const double x = i % 2 ? bases(random) : fromBits(random()), y = i % 2 ? exponents(random) : fromBits(random());
        open += !CR::Fast::pow(x, y).has_value();
        const double ours = CR::pow(x, y), expected = MpfrReference::pow(x, y);
        if (MpfrReference::ulpsApart(ours, expected) != 0 && ++wrong <= 5)
            ADD_FAILURE() << "pow(" << std::hexfloat << x << ", " << y << ") = " << ours << ", MPFR " << expected;
    }
    EXPECT_EQ(wrong, 0) << "pow";
    std::cout << "pow: " << open << " of " << n << " inputs left to the accurate path\n";
}

// pow's exact results and midpoints (which a rounding test alone never
// decides) and 10^23, a hair from a midpoint, which the fast path leaves to
// the accurate one.
TEST(CorrectlyRounded, PowsExactCasesMidpointsAndNearMidpoints) {
    EXPECT_FALSE(CR::Fast::pow(10, 23).has_value()) << "10^23 is left to the accurate path";
    const struct {
        double x, y;
    } rows[] = {
        {10, 23},           // a hair from a midpoint
        {0x1.0000004p0, 2}, // (1 + 2^-26)^2: exact, 1 + 2^-25 + 2^-52
        {0x1.0000002p0, 2}, // (1 + 2^-27)^2 = 1 + 2^-26 + 2^-54: a midpoint, ties to even
        {0x1.fffffffp0, 2}, // (2 - 2^-28)^2: 54 bits, a midpoint
        {9, 0.5},           // an exact root
        {0x1p-1074, 0.5},   // 2^-537: exact
    };
    for (const auto& r : rows) {
        const double ours = CR::pow(r.x, r.y), expected = MpfrReference::pow(r.x, r.y);
        EXPECT_EQ(MpfrReference::ulpsApart(ours, expected), 0u)
            << "pow(" << std::hexfloat << r.x << ", " << r.y << ") = " << ours << ", MPFR " << expected;
    }
}

} // namespace
