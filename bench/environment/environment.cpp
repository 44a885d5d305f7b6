// What the floating-point environment guard costs: nanoseconds per single-row
// evaluation and per batch row of compiled formulas (machine code and the
// interpreter) and per tree-walker evaluation, in the default environment and
// under a host's FTZ+DAZ and rounding upwards, where the guard switches. Run
// against the library of another revision, the same program gives the
// figures before the guard.
//   mathparser_environment [SECONDS_PER_MEASURE]

#include <mathparser/MathParser.h>

#include <cfenv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

using namespace MathParser;

namespace {

// Seconds for a whole measure, which nanosecondsPer splits over its five rounds: at 0.3 a round
// lasts at least 60 ms. main overwrites it from the first argument. It must be above zero, since a
// round needs at least one pass to have evaluations to divide by.
double seconds = 0.3;

// Nanoseconds per evaluation of f(n), which computes n rounds and returns the
// evaluations they took: the best of five measures.
template <class F>
double nanosecondsPer(F&& f) {
    using Clock = std::chrono::steady_clock;
    // The 0 is never compared with a time: round 0 replaces it whatever it measured.
    double best = 0;
    for (int round = 0; round < 5; ++round) {
        // n doubles after each pass (1, 2, 4, ...), so the clock is read only a few times even
        // when one evaluation takes nanoseconds. done adds up what f returns, which counts
        // evaluations rather than rounds, and all passes of a round count towards its time.
        std::size_t n = 1, done = 0;
        const Clock::time_point start = Clock::now();
        double elapsed = 0;
        while (elapsed < seconds / 5) {
            done += f(n);
            n *= 2;
            elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        }
        const double per = elapsed * 1e9 / static_cast<double>(done);
        // The lowest figure is kept because interruptions and cold caches only ever add time.
        if (round == 0 || per < best)
            best = per;
    }
    return best;
}

// A floating-point state a host program might run in: the label of its table line and the function
// that puts the calling thread into it. The functions do not undo themselves; main saves and
// restores around them.
struct Host {
    const char* name;
    void (*set)();
};

void defaults() {}
void flushing() {
#if defined(__x86_64__) || defined(__i386__)
    // Sets bit 15 (flush to zero, 0x8000) and bit 6 (denormals are zero, 0x0040) of MXCSR. The OR
    // keeps the rounding mode and exception masks as they were. On other processors the function
    // does nothing, so that line then measures the default state.
    _mm_setcsr(_mm_getcsr() | 0x8040);
#endif
}
void upwards() { std::fesetround(FE_UPWARD); }

} // namespace

int main(int argc, char** argv) {
    if (argc > 1)
        seconds = std::atof(argv[1]);
    const char* const text = "A*X*X+B*X+sqrt(X)/C-X/(A+B)";
    const std::unique_ptr<MathParserNode> tree(MathParserNode::parse(text));
    const std::vector<std::string> names = CompiledFormula::namesOf(tree.get());
    const CompiledFormula machine(tree.get(), names);
    const CompiledFormula interpreted(tree.get(), names, CompiledFormula::Backend::Interpreter);
    SlotMap slots;
    std::vector<double> row;
    for (const std::string& name : names) {
        // The size is read before the push, so the values run 1.5, 2.5, 3.5, 4.5 in the order of
        // names. The walker's slots get the same numbers, so that both ways evaluate the same
        // thing.
        row.push_back(1.5 + static_cast<double>(row.size()));
        slots.insert(name, ExpressionValue(row.back()));
    }
    constexpr std::size_t Rows = 1024;
    std::vector<std::vector<double>> columns(names.size(), std::vector<double>(Rows));
    std::vector<const double*> pointers;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Row r adds r thousandths to the single row's value, so a column starting at 1.5 ends at
        // 2.523.
        for (std::size_t r = 0; r < Rows; ++r)
            columns[i][r] = row[i] + 0.001 * static_cast<double>(r);
        pointers.push_back(columns[i].data());
    }
    std::vector<double> values(Rows);
    std::vector<ExpressionResult> codes(Rows);
    std::printf("%s, machine code %s; ns per evaluation\n", text,
                machine.backend() == CompiledFormula::Backend::MachineCode ? "yes" : "no (interpreted)");
    std::printf("%-10s %10s %10s %12s %12s %10s\n", "host", "single", "batch row", "interp. one", "interp. row",
                "walker");
    const Host hosts[] = {{"default", defaults}, {"FTZ+DAZ", flushing}, {"upwards", upwards}};
    for (const Host& host : hosts) {
        // Saved before set() and restored at the end of the turn, so that one host's rounding or
        // flushing does not leak into the next.
        std::fenv_t saved;
        std::fegetenv(&saved);
        host.set();
        // The sums are stored here because a volatile write cannot be dropped, which keeps the
        // evaluations from being optimized away.
        volatile double sink = 0;
        const auto single = [&](const CompiledFormula& f) {
            return nanosecondsPer([&](std::size_t n) {
                double sum = 0;
                for (std::size_t i = 0; i < n; ++i)
                    sum += f.evaluate(row.data()).val();
                sink = sum;
                return n;
            });
        };
        const auto batch = [&](const CompiledFormula& f) {
            return nanosecondsPer([&](std::size_t n) {
                for (std::size_t i = 0; i < n; ++i)
                    f.evaluate(pointers.data(), Rows, values.data(), codes.data());
                // One round is a whole batch, so the count is in rows and the figure comes out per
                // row.
                return n * Rows;
            });
        };
        const double walker = nanosecondsPer([&](std::size_t n) {
            double sum = 0;
            // Built inside the timed pass, but once for n evaluations, so its cost fades as n
            // doubles.
            MathParserEvaluator evaluator(slots);
            for (std::size_t i = 0; i < n; ++i)
                sum += evaluator.evaluate(tree.get()).val();
            sink = sum;
            return n;
        });
        // The compiler may evaluate these arguments in any order, which is harmless as each call
        // is a complete measure. With the walker that makes five measures a host, at least 1.5 s
        // at the default setting.
        std::printf("%-10s %10.2f %10.3f %12.2f %12.3f %10.2f\n", host.name, single(machine), batch(machine),
                    single(interpreted), batch(interpreted), walker);
        std::fesetenv(&saved);
        (void)sink;
    }
    return 0;
}
