// The accurate path on its own: C's special cases, inputs whose results lie
// extremely close to a midpoint between two doubles (the hard cases of
// correct rounding), and random sweeps against MPFR.
#include "MpfrReference.h"
#include "TestUtil.h"

#include "correct/CorrectlyRounded.h"
#include "correct/Multiprecision.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

using MpfrReference::hex;

namespace Accurate = MathParser::CorrectlyRounded::Accurate;
using TestUtil::sameDouble;

constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Min = 0x1p-1074; // the smallest subnormal
constexpr double Max = 0x1.fffffffffffffp1023;

struct Unary {
    double x, expected;
};
struct Binary {
    double x, y, expected;
};

using UnaryFunction = double (*)(double);

// Each row against the accurate path, and against MPFR (which checks the table).
void checkUnary(const char* name, UnaryFunction f, UnaryFunction reference, const Unary* rows, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        EXPECT_TRUE(sameDouble(reference(rows[i].x), rows[i].expected)) << "row " << i << " against MPFR";
        const double got = f(rows[i].x);
        EXPECT_TRUE(sameDouble(got, rows[i].expected))
            << "row " << i << ": " << name << "(" << hex(rows[i].x) << ") = " << hex(got) << ", not "
            << hex(rows[i].expected);
    }
}

void checkPow(const Binary* rows, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const Binary& r = rows[i];
        EXPECT_TRUE(sameDouble(MpfrReference::pow(r.x, r.y), r.expected)) << "row " << i << " against MPFR";
        const double got = Accurate::pow(r.x, r.y);
        EXPECT_TRUE(sameDouble(got, r.expected)) << "row " << i << ": pow(" << hex(r.x) << ", " << hex(r.y)
                                                 << ") = " << hex(got) << ", not " << hex(r.expected);
    }
}

// --- the rounding test ---------------------------------------------------------

// Ziv's test on numbers 1 + 5 * 2^-52 + (1/2 + 2^-(z+2)) ulp (above a
// midpoint, bits 1 0...0 1) or 1 + 5 * 2^-52 + (1/2 - 2^-(z+2)) ulp (below,
// 0 1...1 0), with errorBits 32: 160 bits leave 107 below the last place; the
// test decides while the 1 after the run of zeros lies above bit 32 (z <= 72)
// or the 0 after the run of ones at bit 32 or above (z <= 73); 256 bits
// decide up to 168 and 169.
TEST(Accurate, RoundingTestDecidesOutsideTheErrorOnly) {
    namespace M = MathParser::CorrectlyRounded::Multiprecision;
    struct Row {
        int limbs, zeros;
        bool above, decided;
    };
    const Row rows[] = {
        {5, 0, true, true},   {5, 72, true, true},   {5, 73, true, false}, {5, 73, false, true},
        {5, 74, false, false}, {5, 100, true, false}, {8, 100, true, true}, {8, 100, false, true},
        {8, 168, true, true},  {8, 169, true, false}, {8, 169, false, true}, {8, 170, false, false},
        {36, 1000, true, true},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        const int length = 32 * r.limbs;
        std::uint32_t bits[M::MaxLimbs] = {};
        auto set = [&](int bit) { bits[bit / 32] |= std::uint32_t{1} << (bit % 32); };
        const std::uint64_t n = (std::uint64_t{1} << 52) + 5;
        for (int b = 0; b < 53; ++b)
            if ((n >> b) & 1)
                set(length - 53 + b);
        const int rounding = length - 54;
        if (r.above) {
            set(rounding);
            set(rounding - 1 - r.zeros);
        } else {
            for (int b = rounding - 1; b > rounding - 1 - r.zeros; --b)
                set(b);
        }
        M::Number v;
        M::fromBits(v, bits, r.limbs, 1, false, r.limbs);
        double out = 0;
        const bool decided = M::roundIfDecided(v, 32, out);
        EXPECT_EQ(decided, r.decided) << "row " << i;
        if (decided) {
            EXPECT_EQ(out, (r.above ? 0x1.0000000000006p0 : 0x1.0000000000005p0)) << "row " << i;
        }
    }
}

TEST(Accurate, ExactRoundingTiesToEven) {
    namespace M = MathParser::CorrectlyRounded::Multiprecision;
    struct Row {
        std::int64_t odd;
        int exponent;
        double expected;
    };
    const Row rows[] = { // odd * 2^exponent, exactly
        {(std::int64_t{1} << 53) + 1, 0, 0x1p53},            // a tie, to even
        {(std::int64_t{1} << 53) + 3, 0, 0x1p53 + 4},        // a tie, to even
        {3, -1076, Min},                                      // 0.75 of the smallest subnormal
        {1, -1075, 0.0},                                      // half of it: a tie, to even
        {3, -1075, 2 * Min},                                  // 1.5 of it: to even
        {1, 1024, Inf},
        {(std::int64_t{1} << 54) - 1, 970, Inf},              // above the overflow midpoint
        {(std::int64_t{1} << 54) - 3, 970, 0x1.ffffffffffffep1023}, // a tie below it, to even
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        M::Number v;
        M::fromInteger(v, rows[i].odd, 2);
        M::scale(v, rows[i].exponent);
        EXPECT_TRUE(sameDouble(M::roundExact(v), rows[i].expected)) << "row " << i;
    }
}

// --- special cases -----------------------------------------------------------

TEST(Accurate, LogSpecialCases) {
    const Unary rows[] = {
        {1.0, 0.0},
        {0.0, -Inf},
        {-0.0, -Inf},
        {Inf, Inf},
        {-Inf, NaN},
        {NaN, NaN},
        {-1.0, NaN},
        {-Min, NaN},
        {2.0, 0x1.62e42fefa39efp-1},
        {0.5, -0x1.62e42fefa39efp-1},
        {Min, -0x1.74385446d71c3p+9},
        {0x1p-1022, -0x1.6232bdd7abcd2p+9},
        {Max, 0x1.62e42fefa39efp+9},
        {0x1.0000000000001p0, 0x1.fffffffffffffp-53},
        {0x1.fffffffffffffp-1, -0x1p-53},
    };
    checkUnary("log", Accurate::log, MpfrReference::log, rows, std::size(rows));
}

TEST(Accurate, CircularSpecialCases) {
    struct Row {
        double x, sin, cos, tan;
    };
    const Row rows[] = {
        {0.0, 0.0, 1.0, 0.0},
        {-0.0, -0.0, 1.0, -0.0},
        {Inf, NaN, NaN, NaN},
        {-Inf, NaN, NaN, NaN},
        {NaN, NaN, NaN, NaN},
        {Min, Min, 1.0, Min},
        {-Min, -Min, 1.0, -Min},
        {0x1p-1022, 0x1p-1022, 1.0, 0x1p-1022},
        {0x1p-30, 0x1p-30, 1.0, 0x1p-30},
        {-0x1p-27, -0x1p-27, 1.0, -0x1p-27},
        // the doubles nearest pi/2 and pi
        {0x1.921fb54442d18p0, 1.0, 0x1.1a62633145c07p-54, 0x1.d02967c31cdb5p+53},
        {0x1.921fb54442d18p1, 0x1.1a62633145c07p-53, -1.0, -0x1.1a62633145c07p-53},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        EXPECT_TRUE(sameDouble(MpfrReference::sin(r.x), r.sin)) << "row " << i << ": sin against MPFR";
        EXPECT_TRUE(sameDouble(MpfrReference::cos(r.x), r.cos)) << "row " << i << ": cos against MPFR";
        EXPECT_TRUE(sameDouble(MpfrReference::tan(r.x), r.tan)) << "row " << i << ": tan against MPFR";
        const double s = Accurate::sin(r.x), c = Accurate::cos(r.x), t = Accurate::tan(r.x);
        EXPECT_TRUE(sameDouble(s, r.sin)) << "row " << i << ": sin(" << hex(r.x) << ") = " << hex(s);
        EXPECT_TRUE(sameDouble(c, r.cos)) << "row " << i << ": cos(" << hex(r.x) << ") = " << hex(c);
        EXPECT_TRUE(sameDouble(t, r.tan)) << "row " << i << ": tan(" << hex(r.x) << ") = " << hex(t);
    }
}

TEST(Accurate, PowSpecialCases) {
    const Binary rows[] = {
        // y = ±0 and x = 1 give 1, whatever the other operand
        {NaN, 0.0, 1.0}, {NaN, -0.0, 1.0}, {Inf, 0.0, 1.0}, {0.0, 0.0, 1.0}, {-3.0, -0.0, 1.0},
        {1.0, NaN, 1.0}, {1.0, Inf, 1.0}, {1.0, -Inf, 1.0}, {1.0, -7.5, 1.0},
        {NaN, 1.0, NaN}, {2.0, NaN, NaN}, {-1.0, NaN, NaN},
        // zero bases
        {0.0, -3.0, Inf}, {-0.0, -3.0, -Inf}, {0.0, -2.0, Inf}, {-0.0, -2.0, Inf}, {-0.0, -0.5, Inf},
        {-0.0, -Inf, Inf}, {0.0, 3.0, 0.0}, {-0.0, 3.0, -0.0}, {-0.0, 2.0, 0.0}, {-0.0, 0.5, 0.0},
        {-0.0, Inf, 0.0}, {-0.0, 0x1p53, 0.0}, {-0.0, -0x1p53, Inf},
        // infinite exponents
        {-1.0, Inf, 1.0}, {-1.0, -Inf, 1.0}, {0.5, -Inf, Inf}, {-0.5, -Inf, Inf}, {2.0, -Inf, 0.0},
        {-2.0, -Inf, 0.0}, {0.5, Inf, 0.0}, {-0.5, Inf, 0.0}, {2.0, Inf, Inf}, {-2.0, Inf, Inf},
        // infinite bases
        {-Inf, -3.0, -0.0}, {-Inf, -2.0, 0.0}, {-Inf, -0.5, 0.0}, {-Inf, 3.0, -Inf}, {-Inf, 2.0, Inf},
        {-Inf, 0.5, Inf}, {Inf, -1.0, 0.0}, {Inf, 0.5, Inf},
        // negative bases: integer exponents only, odd ones keep the sign
        {-2.0, 0.5, NaN}, {-Min, 0.5, NaN}, {-Max, 1.5, NaN}, {-2.0, 3.0, -8.0}, {-2.0, 2.0, 4.0},
        {-2.0, -1.0, -0.5}, {-1.0, 0x1p53, 1.0}, {-1.0, 0x1p53 + 2, 1.0}, {-1.0, 0x1p52 + 1, -1.0},
        {-3.0, 3.0, -27.0}, {-1.5, 0x1p60, Inf}, {-1.5, 1e300, Inf}, {-1.5, -1075.0, -0x1.1f149e35c134ep-629},
        // exact results, midpoints (ties to even) and roots
        {3.0, 2.0, 9.0}, {10.0, 15.0, 1e15}, {10.0, 22.0, 1e22}, {3.0, 33.0, 5559060566555523.0},
        {3.0, 34.0, 16677181699666568.0}, // 3^34 has 54 bits: a midpoint, to even
        {5.0, 23.0, 11920928955078124.0}, // 5^23 has 54 bits: a midpoint, to even
        {0x1.fffffffffffffp0, 2.0, 0x1.ffffffffffffep1},
        {4.0, 0.5, 2.0}, {Min, 0.5, 0x1p-537}, {9.0, 1.5, 27.0}, {16.0, 0.25, 2.0}, {81.0, 0.25, 3.0},
        {6561.0, 0.125, 3.0}, {43046721.0, 0.0625, 3.0}, {1853020188851841.0, 0.03125, 3.0},
        {1853020188851841.0, 0.09375, 27.0}, {9.0, -0.5, 0x1.5555555555555p-2}, {2.0, 0.5, 0x1.6a09e667f3bcdp+0},
        {8.0, 1.0 / 3, 2.0}, {0x1p-60, 0.75, 0x1p-45}, {0x1p-60, 0.875, 0x1.6a09e667f3bcdp-53},
        {2.0, 1023.0, 0x1p1023}, {2.0, 1024.0, Inf}, {2.0, -1074.0, Min}, {2.0, -1075.0, 0.0},
        {0.5, 1074.0, Min}, {0.5, 1075.0, 0.0}, {4.0, -537.5, 0.0}, {4.0, -537.0, Min},
        {2.0, -1074.5, Min}, {0x1p-537, 2.0, Min}, {3 * 0x1p-539, 2.0, Min},
        {3 * 0x1p-538, 2.0, 2 * Min}, // 9 * 2^-1076: 2.25 subnormal units, to 2
        {5 * 0x1p-539, 2.0, 2 * Min},   // 25 * 2^-1078: 1.5625 units, to 2
        {Min, -1.0, Inf}, {Max, 2.0, Inf}, {Max, -1.0, 0x1p-1024}, {Min, 1.0, Min}, {Max, 1.0, Max},
        {Max, 0.5, 0x1.fffffffffffffp511},
        // overflow and underflow
        {10.0, 400.0, Inf}, {10.0, -400.0, 0.0}, {-10.0, 401.0, -Inf}, {-10.0, -401.0, -0.0},
        {0x1.0000000000001p0, 0x1p62, Inf}, {0x1.fffffffffffffp-1, 0x1p63, 0.0},
        {10.0, 308.25, 0x1.fa788589d81d3p+1023}, {10.0, -323.5, Min},
        {1.5, 0x1p-1074, 1.0}, {0.5, -0x1p-1074, 1.0}, {Max, -Min, 1.0},
    };
    checkPow(rows, std::size(rows));
}

// --- hard cases ------------------------------------------------------------
//
// Inputs whose exact result lies within 2^-k of a unit in the last place from
// a midpoint between two doubles (k is the number of bits after the rounding
// bit that repeat its opposite: 1000...0 or 0111...1), found with MPFR: log
// at 1 + m 2^-52 and 1 - m 2^-53 for m < 2^14; from 2^-28 to 2^-23, cos, sin
// and tan where 1 - cos x, x - sin x and tan x - x reach an odd number of half
// units in the last place; pow at (M 2^-52)^2 with M^2 = 2^51 or 2^52 plus a
// few units modulo 2^52 or 2^53; the rest the best of random searches (about
// 10^8 inputs for log, 2 to 3 10^7 for the others). The literature's worst
// case of log for directed rounding (65 bits after the last place clear) and
// the reduction's worst case (the double nearest a multiple of pi/2,
// 6381956970095103 * 2^797) are here too.

TEST(Accurate, LogHardCases) {
    const Unary rows[] = {
        {0x1.ffffffffffffep-1, -0x1.0000000000001p-52}, // 52 bits
        {0x1.0000000000006p+0, 0x1.7fffffffffffcp-50}, // 46 bits
        {0x1.ffffffffffff4p-1, -0x1.8000000000005p-50}, // 46 bits
        {0x1.0000000000014p+0, 0x1.3fffffffffff4p-48}, // 43 bits
        {0x1.fffffffffffd8p-1, -0x1.400000000000dp-48}, // 43 bits
        {0x1.000000000001cp+0, 0x1.bffffffffffe8p-48}, // 42 bits
        {0x1.fffffffffffc8p-1, -0x1.c000000000019p-48}, // 42 bits
        {0x1.fffffffffff7p-1, -0x1.2000000000029p-46}, // 40 bits
        {0x1.08efc9ffd08a7p+380, 0x1.076e245716b1cp+8}, // 22 bits
        {0x1.3ed67f5626148p+718, 0x1.f1e630b92e871p+8}, // 25 bits
        {0x1.3d5e2dc983cf3p-880, -0x1.30e097dec86c2p+9}, // 24 bits
        {0x1.b98215dcf5ea2p-729, -0x1.f8c25fe2c6854p+8}, // 22 bits
        {0x1.156b27cb770b5p+672, 0x1.d1e010bc4378p+8}, // 22 bits
        {0x1.de2935c33e12cp+903, 0x1.3944b1bc36912p+9}, // 22 bits
        {0x1.bd1f96f735fd5p-522, -0x1.6945080e041b7p+8}, // 23 bits
        {0x1.e576099af5994p+70, 0x1.894823b094a41p+5}, // 22 bits
        {0x1.4fcc6c12c577ap-894, -0x1.35b37cc7f376bp+9}, // 22 bits
        {0x1.62a88613629b6p+678, 0x1.d6479eba7c971p+8}, // directed rounding's worst case: 65 zeros after the last place
    };
    checkUnary("log", Accurate::log, MpfrReference::log, rows, std::size(rows));
}

TEST(Accurate, SinHardCases) {
    const Unary rows[] = {
        {0x1.7137449123ef6p-26, 0x1.7137449123ef6p-26}, // 52 bits
        {0x1.7137449123ef7p-26, 0x1.7137449123ef6p-26}, // 51 bits
        {0x1.8db9cb7511e9ep-25, 0x1.8db9cb7511e9bp-25}, // 51 bits
        {0x1.7137449123ef5p-26, 0x1.7137449123ef5p-26}, // 50 bits
        {0x1.7137449123ef8p-26, 0x1.7137449123ef7p-26}, // 50 bits
        {0x1.4f747439b348bp-25, 0x1.4f747439b3489p-25}, // 50 bits
        {0x1.bcee70ebe7ecap-25, 0x1.bcee70ebe7ec6p-25}, // 50 bits
        {0x1.e3cf476542bd1p-25, 0x1.e3cf476542bccp-25}, // 50 bits
        {0x1.d48b29a21c3c8p+34, 0x1.ce44138d088aap-1}, // 23 bits
        {0x1.b3a9d30fbff5ep-16, 0x1.b3a9d30eedab4p-16}, // 27 bits
        {0x1.cdce38b18ed4p-13, 0x1.cdce3872f118dp-13}, // 23 bits
        {0x1.4b31956e277e3p-11, 0x1.4b3193fc9a504p-11}, // 22 bits
        {0x1.97859752827c5p+31, 0x1.f28e4474bf1p-2}, // 28 bits
        {0x1.50daf9eb1fb1ap+4, 0x1.9cc5361fa5a01p-1}, // 27 bits
        {0x1.87952e8724dfdp+37, -0x1.fc94b7aca6571p-1}, // 26 bits
        {0x1.6ac5b262ca1ffp+849, 0x1p+0}, // 6381956970095103 * 2^797, nearest a multiple of pi/2
    };
    checkUnary("sin", Accurate::sin, MpfrReference::sin, rows, std::size(rows));
}

TEST(Accurate, CosHardCases) {
    const Unary rows[] = {
        {0x1.6a09e667f3bccp-27, 0x1p+0}, // 52 bits
        {0x1.6a09e667f3bcdp-27, 0x1.fffffffffffffp-1}, // 52 bits
        {0x1.6a09e667f3bcep-27, 0x1.fffffffffffffp-1}, // 51 bits
        {0x1.94c583ada5b53p-26, 0x1.ffffffffffffdp-1}, // 51 bits
        {0x1.2c2fc595456a7p-25, 0x1.ffffffffffffbp-1}, // 51 bits
        {0x1.6a09e667f3bcbp-27, 0x1p+0}, // 50 bits
        {0x1.3988e1409212ep-26, 0x1.fffffffffffffp-1}, // 50 bits
        {0x1.3988e1409212fp-26, 0x1.ffffffffffffep-1}, // 50 bits
        {0x1.dcda2a3a51477p+15, -0x1.35b1dd7a7c464p-1}, // 22 bits
        {0x1.6cea0806411d2p+21, 0x1.65eb0b6cfac7p-1}, // 23 bits
        {0x1.6ac5b262ca1ffp+849, -0x1.14ae72e6ba22fp-61}, // 6381956970095103 * 2^797, nearest a multiple of pi/2
    };
    checkUnary("cos", Accurate::cos, MpfrReference::cos, rows, std::size(rows));
}

TEST(Accurate, TanHardCases) {
    const Unary rows[] = {
        {0x1.ec9baf60b9f7cp-25, 0x1.ec9baf60b9f85p-25}, // 54 bits
        {0x1.d12ed0af1a27fp-27, 0x1.d12ed0af1a28p-27}, // 53 bits
        {0x1.250bfe1b082f5p-26, 0x1.250bfe1b082f6p-26}, // 52 bits
        {0x1.8385ec043c716p-24, 0x1.8385ec043c729p-24}, // 52 bits
        {0x1.d12ed0af1a27ep-27, 0x1.d12ed0af1a27ep-27}, // 51 bits
        {0x1.a6a58d55e307bp-26, 0x1.a6a58d55e307cp-26}, // 51 bits
        {0x1.d12ed0af1a27dp-27, 0x1.d12ed0af1a27dp-27}, // 50 bits
        {0x1.d12ed0af1a28p-27, 0x1.d12ed0af1a281p-27}, // 50 bits
        {0x1.8a51fc990b6abp+30, 0x1.397555d21280bp-1}, // 27 bits
        {0x1.92b99093e7daap-20, 0x1.92b99093e926ep-20}, // 23 bits
        {0x1.4081595704a37p-16, 0x1.40815957ac188p-16}, // 22 bits
        {0x1.6ac5b262ca1ffp+849, -0x1.d9ba9a7975636p+60}, // 6381956970095103 * 2^797, nearest a multiple of pi/2
    };
    checkUnary("tan", Accurate::tan, MpfrReference::tan, rows, std::size(rows));
}

TEST(Accurate, PowHardCases) {
    const Binary rows[] = {
        {0x1.7ffffffffffffp+0, 0x1p+1, 0x1.1ffffffffffffp+1}, // 51 bits
        {0x1.8000000000001p+0, 0x1p+1, 0x1.2000000000002p+1}, // 51 bits
        {0x1.3ffffffffffffp+0, 0x1p+1, 0x1.8fffffffffffep+0}, // 50 bits
        {0x1.4000000000001p+0, 0x1p+1, 0x1.9000000000003p+0}, // 50 bits
        {0x1.cbb639c98c0b5p+0, 0x1p+1, 0x1.9cc37a7779e78p+1}, // 49 bits
        {0x1.7fffffffffffdp+0, 0x1p+1, 0x1.1fffffffffffcp+1}, // 48 bits
        {0x1.8000000000003p+0, 0x1p+1, 0x1.2000000000005p+1}, // 48 bits
        {0x1.a95807dee44d9p+0, 0x1p+1, 0x1.615ab433bdc23p+1}, // 48 bits
        {0x1.37abf89030419p+1, -0x1.43p+9, 0x1.870a12e91b9f3p-830}, // 23 bits
    };
    checkPow(rows, std::size(rows));
}

// --- random sweeps ---------------------------------------------------------

// The sweeps' size: a second or two natively, a fiftieth under valgrind or an
// emulator's slowness (MATHPARSER_MEMCHECK); MATHPARSER_SWEEP sets it for
// long runs outside ctest.
long sweepSize(long normal) {
    if (const char* size = std::getenv("MATHPARSER_SWEEP"))
        return std::atol(size);
    return std::getenv("MATHPARSER_MEMCHECK") ? normal / 50 : normal;
}

// A finite double uniform in its bits, its exponent field in [low, high].
double randomDouble(std::mt19937_64& random, int low, int high, bool withSign) {
    std::uniform_int_distribution<int> exponent(low, high);
    const std::uint64_t mantissa = random() & ((std::uint64_t{1} << 52) - 1);
    const std::uint64_t sign = withSign ? (random() & 1) << 63 : 0;
    const std::uint64_t bits = sign | (static_cast<std::uint64_t>(exponent(random)) << 52) | mantissa;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

struct Sweep {
    const char* name;
    UnaryFunction accurate, reference;
    int low, high; // exponent fields: all finite doubles, or an ordinary range
    bool withSign;
};

TEST(Accurate, UnarySweepsMatchMpfr) {
    const Sweep sweeps[] = {
        {"log", Accurate::log, MpfrReference::log, 0, 2046, false},
        {"log", Accurate::log, MpfrReference::log, 1013, 1033, false},
        {"sin", Accurate::sin, MpfrReference::sin, 0, 2046, true},
        {"sin", Accurate::sin, MpfrReference::sin, 993, 1053, true},
        {"cos", Accurate::cos, MpfrReference::cos, 0, 2046, true},
        {"cos", Accurate::cos, MpfrReference::cos, 993, 1053, true},
        {"tan", Accurate::tan, MpfrReference::tan, 0, 2046, true},
        {"tan", Accurate::tan, MpfrReference::tan, 993, 1053, true},
    };
    const long count = sweepSize(20000);
    std::mt19937_64 random(29);
    for (const Sweep& s : sweeps) {
        long mismatches = 0;
        for (long i = 0; i < count; ++i) {
            const double x = randomDouble(random, s.low, s.high, s.withSign);
            const double got = s.accurate(x), expected = s.reference(x);
            if (!sameDouble(got, expected) && ++mismatches <= 5)
                ADD_FAILURE() << s.name << "(" << hex(x) << ") = " << hex(got) << ", not " << hex(expected);
        }
        EXPECT_EQ(mismatches, 0) << s.name << " over exponent fields " << s.low << ".." << s.high;
    }
}

// pow: bases uniform in bits over [2^-10, 2^11) and exponents making log2 of
// the result uniform in [-1100, 1100] (every double exponent reached, the
// subnormal, overflow and underflow ranges too), every third one an integer,
// every fifth base negative with an integer exponent; then both operands
// uniform in bits over all finite doubles.
TEST(Accurate, PowSweepMatchesMpfr) {
    const long count = sweepSize(40000);
    std::mt19937_64 random(290);
    std::uniform_real_distribution<double> logarithm(-1100, 1100);
    long mismatches = 0;
    for (long i = 0; i < count; ++i) {
        double x, y;
        if (i % 8 == 7) {
            x = randomDouble(random, 0, 2046, true);
            y = randomDouble(random, 0, 2046, true);
        } else {
            x = randomDouble(random, 1013, 1033, false);
            y = logarithm(random) / std::log2(x);
            if (i % 3 == 0)
                y = std::floor(y);
            if (i % 5 == 0) {
                y = std::floor(y);
                x = -x;
            }
        }
        const double got = Accurate::pow(x, y), expected = MpfrReference::pow(x, y);
        if (!sameDouble(got, expected) && ++mismatches <= 5)
            ADD_FAILURE() << "pow(" << hex(x) << ", " << hex(y) << ") = " << hex(got) << ", not " << hex(expected);
    }
    EXPECT_EQ(mismatches, 0);
}

} // namespace
