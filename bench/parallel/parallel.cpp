// The parallel batch against the one-thread batch and against the memory's
// speed (y = x*0.5 over the same threads, vectorized as NumPy's multiply is,
// each thread a slice as a parallel NumPy runs), at 10^7 rows; one run, best
// of five. "of memory" compares bytes moved per second: a formula of k
// columns moves 8(k + 1) bytes a row, y = x*0.5 16.
//   mathparser_bench_parallel [ROWS] [THREADS...]

#include <mathparser/MathParser.h>

#include "parallel/Workers.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace MathParser;

namespace {

using Clock = std::chrono::steady_clock;

// Runs f repeat times and returns the fastest run in seconds. Callers do any resetting inside f,
// so it is part of the time.
template <class F>
double best(int repeat, const F& f) {
    double fastest = 1e300;
    for (int k = 0; k < repeat; ++k) {
        const auto start = Clock::now();
        f();
        fastest = std::min(fastest, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return fastest;
}

// A formula to time. computeBound changes no measurement: where it is false the table marks the
// formula as plain arithmetic, for which the share of the memory's speed says most.
struct Case {
    const char* text;
    bool computeBound;
};

} // namespace

int main(int argc, char** argv) {
    const std::size_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000000;
    std::vector<unsigned> threadCounts;
    for (int i = 2; i < argc; ++i)
        threadCounts.push_back(static_cast<unsigned>(std::atoi(argv[i])));
    if (threadCounts.empty())
        threadCounts = {1, 2, 4, 8};
    const Case cases[] = {
        {"X*0.5", false},
        {"A+1", false},
        {"A*X+B", false},
        {"(A-B)/(X+Y)", false},
        {"A*X^2+B*X+C", false},
        {"sin(X)*cos(Y)+ln(A)*sqrt(B)", true},
        {"(A-B)/(X+Y)-sin(X)*cos(Y)", true},
        {"ln(A)*X^Y", true},
        {"tan(A)^2+sin(X)^3", true},
    };
    // The fixed seed gives the same data on each run. The range 0.5 to 2.5 keeps the arguments of
    // ln and sqrt positive and the divisor X+Y at 1 or more, so no case divides by zero.
    std::mt19937_64 random(20270102);
    std::uniform_real_distribution<double> uniform(0.5, 2.5);
    std::vector<std::vector<double>> data(7, std::vector<double>(rows));
    // The position of a letter is the index of its column in data: A is 0, X is 3, Y is 4. The
    // string must have as many letters as data has columns.
    const std::string letters = "ABCXYZW";
    for (auto& column : data)
        for (double& v : column)
            v = uniform(random);
    std::vector<double> values(rows, 0.0); // touched: every run writes pages already had
    std::printf("%zu rows, %u usable cores; best of 5 runs\n\n", rows, mathparser::usableCores());

    // The memory's speed: y = x*0.5 over the same threads, in the blocks the batch takes.
    std::vector<double> reference(threadCounts.size());
    for (std::size_t t = 0; t < threadCounts.size(); ++t) {
        // Column 3 is X, by the order of letters.
        const double* const x = data[3].data();
        double* const y = values.data();
        const std::size_t block = ParallelBatch::DefaultBlockRows, blocks = (rows + block - 1) / block;
        const unsigned parts = threadCounts[t];
        reference[t] = best(5, [&] {
            // Blocks per thread, rounded up: 10 blocks over 4 parts give stretches of 3, so the
            // parts take 3, 3, 3 and 1. Since parts divides here, a thread count must be at least
            // 1.
            const std::size_t stretch = (blocks + parts - 1) / parts;
            detail::runParts(parts, [&](std::size_t w) {
                // Clipping both ends to rows shortens the last stretch and leaves surplus parts
                // empty. With 5 blocks over 4 parts the stretch is 2, and the fourth part gets
                // first == last.
                const std::size_t first = std::min(rows, w * stretch * block), last = std::min(rows, (w + 1) * stretch * block);
                for (std::size_t r = first; r < last; ++r)
                    y[r] = x[r] * 0.5;
            });
        });
    }
    std::printf("| formula | one-thread batch, Mrows/s |");
    for (const unsigned t : threadCounts)
        std::printf(" %u threads: Mrows/s, x one-thread, of memory |", t);
    std::printf("\n|---|---:|");
    for (std::size_t t = 0; t < threadCounts.size(); ++t)
        std::printf("---:|");
    std::printf("\n| `y = x*0.5` loop (memory) | |");
    // Rows per second in millions: 10,000,000 rows in 0.01 s print as 1000.
    for (std::size_t t = 0; t < threadCounts.size(); ++t)
        std::printf(" %.0f |", rows / reference[t] / 1e6);
    std::printf("\n");
    for (const Case& c : cases) {
        std::unique_ptr<MathParserNode> tree(MathParserNode::parse(c.text));
        const CompiledFormula formula(tree.get(), CompiledFormula::namesOf(tree.get()));
        std::vector<const double*> columns;
        // The columns must follow the order of formula.names(). Only the first character of a name
        // is looked up, so a new case may use only variables named by one of the seven letters.
        for (const std::string& name : formula.names())
            columns.push_back(data[letters.find(name[0])].data());
        std::vector<std::size_t> failed;
        // The baseline for the "x one-thread" figures below. The list of failed rows is emptied
        // within each run, so that every run starts from the same state; clear() keeps its
        // capacity.
        const double one = best(5, [&] {
            failed.clear();
            formula.evaluate(columns.data(), rows, values.data(), failed);
        });
        std::printf("| `%s`%s | %.0f |", c.text, c.computeBound ? "" : " (+-*/)", rows / one / 1e6);
        for (std::size_t t = 0; t < threadCounts.size(); ++t) {
            ParallelOptions options;
            options.threads = threadCounts[t];
            const double parallel = best(5, [&] {
                failed.clear();
                evaluateParallel(formula, columns.data(), rows, values.data(), failed, options);
            });
            // Bytes per row relative to the 16 of the reference loop. A*X+B reads three columns
            // and writes one, 32 bytes, which gives 2.
            const double bytes = 8.0 * double(columns.size() + 1) / 16.0;
            // The last figure scales the reference time by that ratio: with a ratio of 2, a
            // reference of 0.010 s and a parallel run of 0.025 s, the formula reaches 80% of the
            // memory's speed. The reference must come from the same thread count, hence the shared
            // index t.
            std::printf(" %.0f, %.2f, %.0f%% |", rows / parallel / 1e6, one / parallel,
                        100 * bytes * reference[t] / parallel);
        }
        std::printf("\n");
        // Shows each finished line at once even when the output goes to a file or pipe, as a large
        // run takes long.
        std::fflush(stdout);
    }
    return 0;
}
