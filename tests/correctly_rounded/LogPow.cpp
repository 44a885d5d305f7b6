// log and pow: the special cases C defines, and their fast paths against MPFR
// (whenever a fast path decides a result, it is the correctly rounded one).
#include "MpfrReference.h"
#include "TestUtil.h"

#include "correct/CorrectlyRounded.h"
#include "correct/LogPow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <tuple>

namespace {

using MpfrReference::hex;
using MpfrReference::fromBits;

namespace CR = MathParser::CorrectlyRounded;
using TestUtil::sameDouble;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double maxDouble = std::numeric_limits<double>::max();

// Sweeps are smaller under valgrind, where each call costs some fifty times
// more, and under an emulator (qemu, wine), some ten times.
std::size_t sweepSize(std::size_t natively) {
    if (std::getenv("MATHPARSER_MEMCHECK") != nullptr)
        return natively / 100;
#ifdef MATHPARSER_EMULATED
    return natively / 10;
#else
    return natively;
#endif
}

TEST(LogPow, LogSpecialCases) {
    const struct {
        double x, expected;
    } rows[] = {
        {0.0, -inf},
        {-0.0, -inf},
        {1.0, 0.0},
        {inf, inf},
        {-inf, nan},
        {-1.0, nan},
        {-0x1p-1074, nan},
        {nan, nan},
        {2.0, 0x1.62e42fefa39efp-1},
        {0x1p-1074, -0x1.74385446d71c3p+9},
        {0x1p-1022, -0x1.6232bdd7abcd2p+9},
        {maxDouble, 0x1.62e42fefa39efp+9},
        {0x1.0000000000001p0, 0x1.fffffffffffffp-53},
        {0x1.fffffffffffffp-1, -0x1p-53},
    };
    int row = 0;
    for (const auto& r : rows) {
        const double got = CR::log(r.x);
        EXPECT_TRUE(sameDouble(got, r.expected))
            << "row " << row << ": log(" << hex(r.x) << ") = " << hex(got) << ", expected " << hex(r.expected);
        if (!std::isnan(r.expected)) {
            EXPECT_TRUE(sameDouble(MpfrReference::log(r.x), r.expected)) << "row " << row << " against MPFR";
        }
        ++row;
    }
}

TEST(LogPow, PowSpecialCases) {
    const double odd = 3.0, even = 4.0, half = 0.5;
    const struct {
        double x, y, expected;
    } rows[] = {
        // pow(x, ±0) = 1 and pow(1, y) = 1 for every x and y, NaN included.
        {nan, 0.0, 1.0},
        {nan, -0.0, 1.0},
        {-inf, 0.0, 1.0},
        {0.0, -0.0, 1.0},
        {1.0, nan, 1.0},
        {1.0, inf, 1.0},
        {1.0, -inf, 1.0},
        {nan, 1.0, nan},
        {2.0, nan, nan},
        {-1.0, nan, nan},
        // ±0: odd negative integers give ±inf, other negatives +inf; odd
        // positive integers keep the sign, other positives +0.
        {0.0, -odd, inf},
        {-0.0, -odd, -inf},
        {-0.0, -even, inf},
        {-0.0, -half, inf},
        {-0.0, -inf, inf},
        {0.0, odd, 0.0},
        {-0.0, odd, -0.0},
        {-0.0, even, 0.0},
        {-0.0, half, 0.0},
        {-0.0, inf, 0.0},
        // ±inf exponents.
        {-1.0, inf, 1.0},
        {-1.0, -inf, 1.0},
        {0.5, -inf, inf},
        {-0.5, -inf, inf},
        {2.0, -inf, 0.0},
        {-2.0, -inf, 0.0},
        {0.5, inf, 0.0},
        {-0.5, inf, 0.0},
        {2.0, inf, inf},
        {-2.0, inf, inf},
        // ±inf bases.
        {-inf, -odd, -0.0},
        {-inf, -even, 0.0},
        {-inf, -half, 0.0},
        {-inf, odd, -inf},
        {-inf, even, inf},
        {-inf, half, inf},
        {inf, -half, 0.0},
        {inf, half, inf},
        // Negative bases: integers by parity, the rest NaN.
        {-2.0, 3.0, -8.0},
        {-2.0, 2.0, 4.0},
        {-2.0, -1.0, -0.5},
        {-2.0, 0.5, nan},
        {-1.0, 0x1p60, 1.0},
        {-1.0, 0x1p1000, 1.0},
        {-1.0, 3.0, -1.0},
        {-1.5, 0x1p53, inf},
        {-0.5, 0x1p53 + 2, 0.0},
        {-3.0, 0x1.0000000000001p52, -inf}, // 2^52 + 1, odd
        // Overflow, underflow and subnormal results.
        {10.0, 309.0, inf},
        {-10.0, 309.0, -inf},
        {10.0, -324.0, 0.0},
        {-10.0, -325.0, -0.0},
        {2.0, -1074.0, 0x1p-1074},
        {2.0, -1075.0, 0.0}, // a tie, to even
        {0.5, 1074.0, 0x1p-1074},
        {2.0, -1022.5, 0x1.6a09e667f3bcdp-1023},
        {2.0, 1023.0, 0x1p1023},
        {2.0, 1024.0, inf},
        // Tiny and huge exponents.
        {2.0, 0x1p-70, 1.0},
        {0x1p-1074, -0x1p-70, 1.0},
        {2.0, 0x1p950, inf},
        {2.0, -0x1p950, 0.0},
        {0.5, 0x1p950, 0.0},
        {0x1.0000000000001p0, 0x1p950, inf},
        {0x1.fffffffffffffp-1, 0x1p950, 0.0},
        // Exact results, and subnormal bases.
        {2.0, 3.0, 8.0},
        {10.0, 22.0, 1e22},
        {9.0, 0.5, 3.0},
        {0x1p-1074, 1.0, 0x1p-1074},
        {0x1p-1074, 0.5, 0x1p-537},
        {0x1p-1074, -1.0, inf},
        {4.0, -0.5, 0.5},
    };
    int row = 0;
    for (const auto& r : rows) {
        const double got = CR::pow(r.x, r.y);
        EXPECT_TRUE(sameDouble(got, r.expected)) << "row " << row << ": pow(" << hex(r.x) << ", " << hex(r.y)
                                                 << ") = " << hex(got) << ", expected " << hex(r.expected);
        if (!std::isnan(r.expected) && !std::isnan(r.x) && !std::isnan(r.y)) {
            EXPECT_TRUE(sameDouble(MpfrReference::pow(r.x, r.y), r.expected)) << "row " << row << " against MPFR";
        }
        ++row;
    }
}

// Results exactly a double, or exactly between two: the fast path decides the
// first and leaves the second to the accurate path.
TEST(LogPow, PowExactCasesAndMidpoints) {
    enum class Result { Exact, Midpoint, Inexact };
    const struct {
        double x, y;
        Result result;
    } rows[] = {
        {134217727.0, 2.0, Result::Midpoint},     // (2^27 - 1)^2 has 54 bits
        {94906267.0, 2.0, Result::Midpoint},      // 94906267^2 has 54 bits, odd
        {0x1.8p-214, 5.0, Result::Midpoint},      // 243 * 2^-1075, between two subnormals
        {2.0, -1075.0, Result::Midpoint},         // 2^-1075, between 0 and 2^-1074
        {0x1.0000001p0, 2.0, Result::Inexact},    // (1 + 2^-28)^2 has 57 bits
        {0x1.8p-537, 2.0, Result::Inexact},       // 2.25 * 2^-1074
        {3.0, 2.0, Result::Exact},
        {5.0, 3.0, Result::Exact},
        {0x1.8p0, 3.0, Result::Exact},            // 3.375
        {16.0, 0.25, Result::Exact},
        {0x1p-1000, 1.0, Result::Exact},
        {0x1p-537, 2.0, Result::Exact},           // 2^-1074
        {94906265.0, 2.0, Result::Exact},         // 53 bits
    };
    int row = 0;
    for (const auto& r : rows) {
        const std::optional<double> fast = CR::Fast::pow(r.x, r.y);
        const double expected = MpfrReference::pow(r.x, r.y);
        if (fast) {
            EXPECT_TRUE(sameDouble(*fast, expected)) << "row " << row << ": fast pow(" << hex(r.x) << ", " << hex(r.y)
                                                     << ") = " << hex(*fast) << ", expected " << hex(expected);
        }
        if (r.result == Result::Midpoint) {
            EXPECT_FALSE(fast.has_value()) << "row " << row << ": a midpoint decided by the fast path";
        }
        if (r.result == Result::Exact) {
            EXPECT_TRUE(fast.has_value()) << "row " << row << ": an exact result left undecided";
        }
        ++row;
    }
}

// Runs a sweep: every result the fast path decides must be MPFR's, and the
// fast path with Dekker's products must give the same (decided or not, the
// same bits); prints the fraction left undecided.
template <class Input, class Fast, class Dekker, class Reference>
void sweep(const char* name, std::size_t n, Input input, Fast fast, Dekker dekker, Reference reference) {
    std::size_t undecided = 0, wrong = 0, different = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto args = input();
        const auto call = [&] {
            std::ostringstream text;
            std::apply([&](auto... a) { ((text << hex(a) << " "), ...); }, args);
            return text.str();
        };
        const std::optional<double> got = std::apply(fast, args), unfused = std::apply(dekker, args);
        if (got.has_value() != unfused.has_value() || (got && !sameDouble(*got, *unfused))) {
            if (++different <= 5)
                ADD_FAILURE() << name << "(" << call() << "): the fused and Dekker products disagree";
        }
        if (!got) {
            ++undecided;
            continue;
        }
        const double expected = std::apply(reference, args);
        if (!sameDouble(*got, expected) && ++wrong <= 5)
            ADD_FAILURE() << name << "(" << call() << ") = " << hex(*got) << ", expected " << hex(expected);
    }
    EXPECT_EQ(wrong, 0u) << name;
    EXPECT_EQ(different, 0u) << name;
    std::printf("[ sweep    ] %-40s %8zu inputs, %.4f%% undecided by the fast path\n", name, n,
                100.0 * double(undecided) / double(n));
}

TEST(LogPow, LogFastPathAgainstMpfr) {
    std::mt19937_64 random(29);
    const std::size_t n = sweepSize(100000);
    auto fast = [](double x) { return CR::Fast::log(x); };
    auto dekker = [](double x) { return CR::Fast::logDekker(x); };
    auto reference = [](double x) { return MpfrReference::log(x); };
    // Every positive finite double, uniform in its bits (subnormals included).
    sweep("log, uniform in bits", n, [&] {
        return std::make_tuple(fromBits(random() % 0x7ff0000000000000u));
    }, fast, dekker, reference);
    // Ordinary numbers: log-uniform over [1e-3, 1e3].
    std::uniform_real_distribution<double> decades(-3, 3);
    sweep("log, 1e-3 to 1e3", n, [&] { return std::make_tuple(std::pow(10.0, decades(random))); }, fast, dekker, reference);
    // Near 1, where log x is small and the reduction is log1p alone.
    std::uniform_int_distribution<std::int64_t> offsets(-(std::int64_t(1) << 46), std::int64_t(1) << 46);
    sweep("log, within 2^-6 of 1", n, [&] {
        return std::make_tuple(fromBits(std::uint64_t(0x3ff0000000000000 + offsets(random))));
    }, fast, dekker, reference);
}

TEST(LogPow, PowFastPathAgainstMpfr) {
    std::mt19937_64 random(2929);
    const std::size_t n = sweepSize(40000);
    auto fast = [](double x, double y) { return CR::Fast::pow(x, y); };
    auto dekker = [](double x, double y) { return CR::Fast::powDekker(x, y); };
    auto reference = [](double x, double y) { return MpfrReference::pow(x, y); };
    // x and y uniform in bits, any sign: mostly overflow, underflow, 1 and NaN.
    sweep("pow, uniform in bits", n, [&] {
        return std::make_tuple(fromBits(random()), fromBits(random()));
    }, fast, dekker, reference);
    // Positive x uniform in bits, y such that the result lies in range.
    std::uniform_real_distribution<double> range(-745.0, 709.0);
    sweep("pow, uniform x, results in range", n, [&] {
        const double x = fromBits(random() % 0x7ff0000000000000u);
        const double y = range(random) / std::log(x);
        return std::make_tuple(x, y);
    }, fast, dekker, reference);
    // Ordinary: x in [1e-3, 1e3], y in [-50, 50].
    std::uniform_real_distribution<double> decades(-3, 3), exponents(-50, 50);
    sweep("pow, x in 1e-3..1e3, y in -50..50", n, [&] {
        return std::make_tuple(std::pow(10.0, decades(random)), exponents(random));
    }, fast, dekker, reference);
    // Negative bases with integer exponents.
    std::uniform_int_distribution<int> integers(-60, 60);
    sweep("pow, x in -1e3..-1e-3, integer y", n, [&] {
        return std::make_tuple(-std::pow(10.0, decades(random)), double(integers(random)));
    }, fast, dekker, reference);
    // x near 1 with large exponents.
    std::uniform_int_distribution<std::int64_t> offsets(-(std::int64_t(1) << 30), std::int64_t(1) << 30);
    std::uniform_real_distribution<double> large(-1e9, 1e9);
    sweep("pow, x within 2^-22 of 1, |y| to 1e9", n, [&] {
        return std::make_tuple(fromBits(std::uint64_t(0x3ff0000000000000 + offsets(random))), large(random));
    }, fast, dekker, reference);
    // Subnormal results.
    std::uniform_real_distribution<double> tiny(-745.2, -708.0);
    sweep("pow, subnormal results", n, [&] {
        const double x = std::pow(10.0, decades(random));
        return std::make_tuple(x, tiny(random) / std::log(x));
    }, fast, dekker, reference);
}

} // namespace
