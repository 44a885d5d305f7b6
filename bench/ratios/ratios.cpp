// The speed-up of compiled formulas on this target, as ratios that an
// emulator's own speed cancels out of: the tree walker's time per evaluation
// divided by a compiled formula's per single evaluation and per batch row,
// for machine code and for the interpreter. Formulas without library calls,
// whose cost would be the platform's library rather than the code.
//   mathparser_ratios [SECONDS_PER_MEASURE]

#include <mathparser/MathParser.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace MathParser;

namespace {

const char* const Formulas[] = {"A*X*X+B*X+sqrt(X)/C-X/(A+B)", "(A+B)*(X-C)/(A*X+1)", "-X*(A-(B-(C-X)))"};

// Time for one nanosecondsPer call, split over its three rounds. Five such calls for each of three
// formulas make a run of at least 3 seconds at 0.2.
double seconds = 0.2;

// Nanoseconds per evaluation of f(n), which computes n rounds and returns the
// evaluations they took; measured until the time is reached, the best of three.
template <class F>
double nanosecondsPer(F&& f) {
    using Clock = std::chrono::steady_clock;
    double best = 0;
    for (int round = 0; round < 3; ++round) {
        // For an f that returns n, done runs 1, 3, 7, 15, so reading the clock soon costs little
        // beside the work. The last pass may overrun the round's share, since the clock is read
        // only after f returns.
        std::size_t n = 1, done = 0;
        const Clock::time_point start = Clock::now();
        double elapsed = 0;
        // elapsed starts at 0 and seconds is positive, so f runs at least once and done is not
        // zero in the division below.
        while (elapsed < seconds / 3) {
            done += f(n);
            n *= 2;
            elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        }
        const double per = elapsed * 1e9 / static_cast<double>(done);
        if (round == 0 || per < best)
            best = per;
    }
    return best;
}

// Takes a result from every measured loop; a volatile write can't be dropped, which keeps the
// evaluations from being removed as unused.
volatile double sink;

struct Ratios {
    double single, batch;
};

// walker is the tree walker's nanoseconds per evaluation; a ratio of 4 means the compiled formula
// took a quarter of that.
Ratios measure(MathParserNode* tree, const std::vector<std::string>& names, CompiledFormula::Backend backend,
               double walker) {
    const CompiledFormula compiled(tree, names, backend);
    std::vector<double> row(names.size(), 0.0);
    for (std::size_t i = 0; i < row.size(); ++i)
        row[i] = 1.25 + 0.5 * static_cast<double>(i);
    const double single = nanosecondsPer([&](std::size_t n) {
        double sum = 0;
        for (std::size_t i = 0; i < n; ++i) {
            // A changing input keeps the call from being moved out of the loop as a constant. It
            // needs at least one name, and the drift stays in row[0], from which the batch columns
            // start.
            row[0] += 1e-9;
            sum += compiled.evaluate(row.data()).val();
        }
        sink = sum;
        return n;
    });
    constexpr std::size_t Rows = 1024;
    // Each column is filled before its data() is taken, so no reallocation leaves a stale pointer
    // in columns.
    std::vector<std::vector<double>> data(names.size());
    std::vector<const double*> columns;
    for (std::size_t c = 0; c < names.size(); ++c) {
        for (std::size_t r = 0; r < Rows; ++r)
            data[c].push_back(row[c] + 1e-3 * static_cast<double>(r));
        columns.push_back(data[c].data());
    }
    std::vector<double> out(Rows);
    std::vector<std::size_t> failed;
    const double batch = nanosecondsPer([&](std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            failed.clear();
            compiled.evaluate(columns.data(), Rows, out.data(), failed);
        }
        sink = out[0];
        // n batches count as n * 1024 evaluations, so the time comes out per row.
        return n * Rows;
    });
    return {walker / single, walker / batch};
}

} // namespace

int main(int argc, char** argv) {
    // atof gives 0 for text that is no number, so such an argument leaves the default, as a
    // negative one does.
    if (argc > 1)
        seconds = std::atof(argv[1]) > 0 ? std::atof(argv[1]) : seconds;
    const bool machineCode = [] {
        const std::unique_ptr<MathParserNode> t(MathParserNode::parse("A+1"));
        return CompiledFormula(t.get(), {"A"}).backend() == CompiledFormula::Backend::MachineCode;
    }();
#ifndef MATHPARSER_BUILD_TYPE
#define MATHPARSER_BUILD_TYPE "unknown"
#endif
    std::printf("build type %s; machine code on this target: %s\n\n", MATHPARSER_BUILD_TYPE,
                machineCode ? "yes" : "no (the interpreter runs instead)");
    std::printf("| formula | walker ns | walker / machine code, single | walker / machine code, batch row | walker / "
                "interpreter, single | walker / interpreter, batch row |\n|---|---:|---:|---:|---:|---:|\n");
    for (const char* text : Formulas) {
        const std::unique_ptr<MathParserNode> tree(MathParserNode::parse(text));
        if (!tree) {
            std::fprintf(stderr, "cannot parse %s\n", text);
            return 1;
        }
        const std::vector<std::string> names = CompiledFormula::namesOf(tree.get());
        // The walker finds numbers by name, measure by position; both start from 1.25, 1.75, 2.25
        // and so on in the order of names.
        SlotMap slots;
        for (std::size_t i = 0; i < names.size(); ++i)
            slots.insert(names[i], ExpressionValue(1.25 + 0.5 * static_cast<double>(i)));
        MathParserEvaluator walker(slots);
        const double walk = nanosecondsPer([&](std::size_t n) {
            double sum = 0;
            for (std::size_t i = 0; i < n; ++i)
                sum += walker.evaluate(tree.get()).val();
            sink = sum;
            return n;
        });
        const Ratios machine = measure(tree.get(), names, CompiledFormula::Backend::MachineCode, walk);
        const Ratios interpreted = measure(tree.get(), names, CompiledFormula::Backend::Interpreter, walk);
        std::printf("| `%s` | %.1f | %.1f | %.1f | %.1f | %.1f |\n", text, walk, machine.single, machine.batch,
                    interpreted.single, interpreted.batch);
    }
    return 0;
}
