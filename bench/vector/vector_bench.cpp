// ns per row of the correctly rounded functions over 1,000-row blocks (in L1),
// beside SLEEF's 4-lane u10 functions (within 1 ulp), glibc's libmvec (within
// 4 ulp), glibc's scalar calls and the scalar correctly rounded functions, in
// one process: ln on e^U(-7,7), sin, cos, tan on U(-10,10), X^Y on
// X in U(0.5,2.5), Y in U(-3,3). Prints a Markdown table. Optional argument:
// the rows per function for a long run of the vector functions against the
// scalar ones, bit for bit (reported, not timed).
#include "correct/CorrectlyRounded.h"
#include "correct/Vector.h"

#include <immintrin.h>
#include <sleef.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

extern "C" {
// libmvec's functions under their vector ABI names, declared by hand to be called directly: d
// stands for AVX2, N for unmasked, 4 for the lanes, and one v for each vector argument. They may
// run only after main's check for AVX2.
__m256d _ZGVdN4v_log(__m256d);
__m256d _ZGVdN4v_sin(__m256d);
__m256d _ZGVdN4v_cos(__m256d);
__m256d _ZGVdN4v_tan(__m256d);
__m256d _ZGVdN4vv_pow(__m256d, __m256d);
}

namespace {

namespace CR = MathParser::CorrectlyRounded;
namespace Vec = MathParser::CorrectlyRounded::Vector;

// Must stay a multiple of 4, because vector4 and vector4x2 have no loop for a remainder, and of
// the widest lane count, because leftIn skips one. Three arrays of 1000 doubles take 24,000 bytes,
// which fits a 32 KB L1 cache.
constexpr std::size_t Rows = 1000;

// Each timed body adds one result to this, and main's return value depends on it, so the compiler
// cannot discard the work.
double sink = 0;

// The best of several timed runs of body over the block, in ns per row.
double timePerRow(const std::function<void()>& body) {
    using Clock = std::chrono::steady_clock;
    double best = 1e30;
    for (int trial = 0; trial < 7; ++trial) {
        int repeats = 0;
        const auto start = Clock::now();
        Clock::duration elapsed{};
        // The clock is read once per 20 passes, that is 20,000 rows, so that reading it hardly
        // counts. A trial lasts at least 20 ms, however fast the body is.
        do {
            for (int k = 0; k < 20; ++k)
                body();
            repeats += 20;
            elapsed = Clock::now() - start;
        } while (elapsed < std::chrono::milliseconds(20));
        // Time over rows done: 20 ms for 4000 passes of 1000 rows is 5 ns per row. The fastest of
        // the seven trials is the one least disturbed.
        best = std::min(best, std::chrono::duration<double, std::nano>(elapsed).count() / (repeats * double(Rows)));
    }
    return best;
}

// Calls f once per row. For the table's functions f is a pointer, so glibc's and the correctly
// rounded scalar functions pay the same cost for the call.
template <class F> void scalarLoop(const double* x, double* y, F f) {
    for (std::size_t i = 0; i < Rows; ++i)
        y[i] = f(x[i]);
}

// Feeds the block to a 4-lane function. The loads and stores are the unaligned kind because a
// std::vector<double> does not promise 32-byte alignment.
template <class F> void vector4(const double* x, double* y, F f) {
    for (std::size_t i = 0; i < Rows; i += 4)
        _mm256_storeu_pd(y + i, f(_mm256_loadu_pd(x + i)));
}

// The same for two arguments: x is the first operand (the base for pow), z the second.
template <class F> void vector4x2(const double* x, const double* z, double* y, F f) {
    for (std::size_t i = 0; i < Rows; i += 4)
        _mm256_storeu_pd(y + i, f(_mm256_loadu_pd(x + i), _mm256_loadu_pd(z + i)));
}

// One function of one argument in all its implementations, with the distribution its inputs are
// drawn from. The timing, the long run and the count of left rows all work from this table; X^Y
// takes two arguments and is handled separately.
struct Row {
    const char* name;
    double (*glibc)(double);
    double (*ours)(double);
    // Takes a whole array of any length, unlike sleef and mvec, which take one vector of 4.
    void (*block)(const double*, double*, std::size_t);
    __m256d (*sleef)(__m256d);
    __m256d (*mvec)(__m256d);
    // Computes one vector of Vec::best().lanes values and returns a bit mask of the lanes it
    // leaves to the scalar function.
    unsigned (*lanes)(const double*, double*) noexcept;
    double low, high;
    // If true, the number drawn from low to high is an exponent and the input is e to that power,
    // which spreads the inputs evenly over magnitudes.
    bool exponential;
};

// std::log and its like are overloaded; these wrappers give each a single double(double) function
// whose address fits the table.
double glibcLog(double x) { return std::log(x); }
double glibcSin(double x) { return std::sin(x); }
double glibcCos(double x) { return std::cos(x); }
double glibcTan(double x) { return std::tan(x); }

// Vector against scalar, bit for bit, on n rows of f's bench distribution and
// as many uniform in bits.
void longRun(const Row& r, long n) {
    std::mt19937_64 random(99);
    std::uniform_real_distribution<double> u(r.low, r.high);
    // The rows are checked in chunks of 100,000, so memory use does not grow with n.
    std::vector<double> x(100000), y(x.size());
    long wrong = 0;
    for (long done = 0; done < n; done += static_cast<long>(x.size())) {
        for (std::size_t i = 0; i < x.size(); ++i) {
            // Odd rows come from the bench distribution. Even rows take 64 random bits as a
            // double, which also brings in negative numbers, huge and tiny magnitudes, subnormals
            // and NaNs.
            if (i % 2) {
                const double v = u(random);
                x[i] = r.exponential ? std::exp(v) : v;
            } else {
                const std::uint64_t bits = random();
                std::memcpy(&x[i], &bits, sizeof bits);
            }
        }
        r.block(x.data(), y.data(), x.size());
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double s = r.ours(x[i]);
            // Comparing bytes tells -0 from +0 and accepts a NaN that matches in every bit,
            // neither of which == would do. wrong grows only on a difference, and only the first
            // five are printed, in hexadecimal so that no bit is lost.
            if (std::memcmp(&s, &y[i], sizeof s) != 0 && ++wrong <= 5)
                std::printf("  %s(%a): vector %a, scalar %a\n", r.name, x[i], y[i], s);
        }
    }
    std::printf("  %s: %ld of %ld rows differ from the scalar function\n", r.name, wrong, n);
}

// pow likewise: half X in (0.5, 2.5), Y in (-3, 3), half both uniform in bits.
void longRunPow(long n) {
    std::mt19937_64 random(98);
    std::uniform_real_distribution<double> ux(0.5, 2.5), uy(-3, 3);
    std::vector<double> x(100000), z(x.size()), y(x.size());
    long wrong = 0;
    for (long done = 0; done < n; done += static_cast<long>(x.size())) {
        for (std::size_t i = 0; i < x.size(); ++i) {
            // Base and exponent switch together: either both come from the bench ranges or both
            // are random bits.
            if (i % 2) {
                x[i] = ux(random);
                z[i] = uy(random);
            } else {
                const std::uint64_t a = random(), b = random();
                std::memcpy(&x[i], &a, sizeof a);
                std::memcpy(&z[i], &b, sizeof b);
            }
        }
        Vec::pow(x.data(), z.data(), y.data(), x.size());
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double s = CR::pow(x[i], z[i]);
            if (std::memcmp(&s, &y[i], sizeof s) != 0 && ++wrong <= 5)
                std::printf("  pow(%a, %a): vector %a, scalar %a\n", x[i], z[i], y[i], s);
        }
    }
    std::printf("  X^Y: %ld of %ld rows differ from the scalar function\n", wrong, n);
}

// The rows of a block the vector function leaves to the scalar one.
int leftIn(const double* x, unsigned (*lanes)(const double*, double*) noexcept) {
    // The width must come from the same Vec::best() as the lanes pointer, since that function
    // reads and writes this many doubles at a time. out has room for 16.
    const int width = Vec::best().lanes;
    double out[16];
    int left = 0;
    for (std::size_t i = 0; i + static_cast<std::size_t>(width) <= Rows; i += static_cast<std::size_t>(width))
        left += __builtin_popcount(lanes(x + i, out));
    return left;
}

} // namespace

int main(int argc, char** argv) {
    // Checked before any 4-lane function runs, since an unsupported instruction would end the
    // process. A processor without them is no failure, so the exit code is 0.
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) {
        std::printf("this processor lacks AVX2 or FMA3: SLEEF's and libmvec's 4-lane functions cannot run\n");
        return 0;
    }
    // The order here is also the order of left[] and of the counts printed at the end. The SLEEF
    // calls are wrapped in lambdas without captures, which convert to the plain pointers the table
    // holds.
    const Row rows[] = {
        {"ln X", glibcLog, CR::log, Vec::log, [](__m256d a) -> __m256d { return Sleef_logd4_u10(a); }, _ZGVdN4v_log, Vec::best().log, -7, 7, true},
        {"sin X", glibcSin, CR::sin, Vec::sin, [](__m256d a) -> __m256d { return Sleef_sind4_u10(a); }, _ZGVdN4v_sin, Vec::best().sin, -10, 10, false},
        {"cos X", glibcCos, CR::cos, Vec::cos, [](__m256d a) -> __m256d { return Sleef_cosd4_u10(a); }, _ZGVdN4v_cos, Vec::best().cos, -10, 10, false},
        {"tan X", glibcTan, CR::tan, Vec::tan, [](__m256d a) -> __m256d { return Sleef_tand4_u10(a); }, _ZGVdN4v_tan, Vec::best().tan, -10, 10, false},
    };
    std::vector<double> x(Rows), z(Rows), y(Rows);
    int left[4] = {};
    std::printf("Vector functions: %d lanes (the widest this processor runs)\n\n", Vec::best().lanes);
    std::printf("| per row, ns | glibc scalar | correctly rounded, scalar | correctly rounded, vector | SLEEF u10, 4 lanes "
                "| libmvec, 4 lanes | vector / SLEEF | glibc / vector |\n|---|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const Row& r : rows) {
        // Seeded afresh for each function, so a function's inputs do not depend on the rows before
        // it in the table.
        std::mt19937_64 random(7);
        std::uniform_real_distribution<double> u(r.low, r.high);
        // For ln the inputs run from about 0.0009 (e^-7) to about 1097 (e^7). The block is filled
        // once and then shared by all five contenders, so they work on the same numbers.
        for (double& v : x)
            v = r.exponential ? std::exp(u(random)) : u(random);
        const double glibc = timePerRow([&] { scalarLoop(x.data(), y.data(), r.glibc); sink += y[7]; });
        const double scalar = timePerRow([&] { scalarLoop(x.data(), y.data(), r.ours); sink += y[7]; });
        const double vector = timePerRow([&] { r.block(x.data(), y.data(), Rows); sink += y[7]; });
        const double sleef = timePerRow([&] { vector4(x.data(), y.data(), r.sleef); sink += y[7]; });
        const double mvec = timePerRow([&] { vector4(x.data(), y.data(), r.mvec); sink += y[7]; });
        // The two ratios read in opposite directions: below 1 in the first means faster than
        // SLEEF, above 1 in the second means faster than glibc. With glibc at 12 ns, vector at 4
        // and SLEEF at 5 they print 3.00 and 0.80, the SLEEF one first.
        std::printf("| `%s` | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f |\n", r.name, glibc, scalar, vector, sleef, mvec,
                    vector / sleef, glibc / vector);
        // r refers into the array, so the pointer difference is its index, 0 for ln to 3 for tan.
        // x still holds the block just timed.
        left[&r - rows] = leftIn(x.data(), r.lanes);
    }
    {
        std::mt19937_64 random(7);
        std::uniform_real_distribution<double> ux(0.5, 2.5), uy(-3, 3);
        for (std::size_t i = 0; i < Rows; ++i) {
            x[i] = ux(random);
            z[i] = uy(random);
        }
        // The two scalar loops are written out because scalarLoop passes only one argument. Here
        // the functions are called by name, not through a pointer as in the table.
        const double glibc = timePerRow([&] {
            for (std::size_t i = 0; i < Rows; ++i)
                y[i] = std::pow(x[i], z[i]);
            sink += y[7];
        });
        const double scalar = timePerRow([&] {
            for (std::size_t i = 0; i < Rows; ++i)
                y[i] = CR::pow(x[i], z[i]);
            sink += y[7];
        });
        const double vector = timePerRow([&] { Vec::pow(x.data(), z.data(), y.data(), Rows); sink += y[7]; });
        const double sleef = timePerRow([&] { vector4x2(x.data(), z.data(), y.data(), [](__m256d a, __m256d b) -> __m256d { return Sleef_powd4_u10(a, b); }); sink += y[7]; });
        const double mvec = timePerRow([&] { vector4x2(x.data(), z.data(), y.data(), _ZGVdN4vv_pow); sink += y[7]; });
        std::printf("| `X^Y` | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f |\n", glibc, scalar, vector, sleef, mvec,
                    vector / sleef, glibc / vector);
    }
    // Lets the vector timings be judged: each row counted here cost a scalar call on top of the
    // vector work. X^Y is not counted.
    std::printf("\nRows of the timed block left to the scalar function (the accurate path's, or special): "
                "ln %d, sin %d, cos %d, tan %d of %zu\n", left[0], left[1], left[2], left[3], Rows);
    if (argc > 1) {
        const long n = std::atol(argv[1]);
        std::printf("\nLong run, vector against scalar (half the bench distribution, half uniform in bits):\n");
        for (const Row& r : rows)
            longRun(r, n);
        longRunPow(n);
    }
    // Reads sink so that the sums count as used. The constant is merely a value the sum is not
    // expected to hit, so the exit code is normally 0.
    return sink == 12345.678 ? 1 : 0;
}
