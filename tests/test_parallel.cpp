// The parallel batches: the one-thread batch's values, codes and failed rows
// bit for bit, whatever the threads, the blocks, the overlap of outputs and
// columns, and the threads the system grants; and the default thread count.

#include "TestUtil.h"
#include "TreeBuilder.h"
#include "parallel/Workers.h"

#include <mathparser/Cores.h>
#include <mathparser/Parallel.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using namespace MathParser;
using namespace TreeBuilder;
using TestUtil::sameDouble;

// Allocations fail while armed, as memory running out makes them.
std::atomic<bool> allocationsFail{false};

// Out of line, so that the compiler does not pair the free it would inline
// with an operator new it sees and warn of a mismatch.
[[gnu::noinline]] void release(void* p) noexcept { std::free(p); }

} // namespace

void* operator new(std::size_t size) {
    // Sizes no memory holds are refused here, before a sanitizer's allocator
    // would end the test for them.
    if (allocationsFail.load(std::memory_order_relaxed) || size > std::numeric_limits<std::size_t>::max() / 4)
        throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Rows in blocks this small, so that thread counts up to 16 each get blocks
// and edges fall often.
constexpr std::size_t SmallBlock = 64;

// Two columns whose zeros and NaNs fall at the first and last rows of the
// small blocks, among others.
struct Columns {
    explicit Columns(std::size_t rows, std::size_t offset = 0) : bStore(rows + offset), aStore(rows + offset) {
        b = bStore.data() + offset;
        a = aStore.data() + offset;
        for (std::size_t r = 0; r < rows; ++r) {
            const std::size_t inBlock = r % SmallBlock;
            b[r] = inBlock == 0 || inBlock == SmallBlock - 1 || r % 7 == 3 ? (r % 2 ? -0.0 : 0.0) : double(r) / 8 - 2;
            a[r] = r % 5 == 1 ? NaN : double(r % 11) - 5;
        }
    }
    std::vector<double> bStore, aStore;
    double* b;
    double* a;
};

// What the one-thread form gives.
struct Expected {
    std::vector<double> values;
    std::vector<ExpressionResult> codes;
    std::vector<std::size_t> failed;
    std::size_t count;
};

Expected oneThread(const CompiledFormula& f, const double* const* columns, std::size_t rows) {
    Expected e{std::vector<double>(rows), std::vector<ExpressionResult>(rows), {}, 0};
    e.count = f.evaluate(columns, rows, e.values.data(), e.codes.data());
    for (std::size_t r = 0; r < rows; ++r)
        if (e.codes[r] == ExpressionError)
            e.failed.push_back(r);
    return e;
}

// How many rows differ from what was expected, in value or code.
std::size_t wrongRows(const Expected& e, const double* values, const ExpressionResult* codes) {
    std::size_t wrong = 0;
    for (std::size_t r = 0; r < e.values.size(); ++r)
        wrong += !sameDouble(values[r], e.values[r]) || (codes && codes[r] != e.codes[r]);
    return wrong;
}

struct Formulas {
    Tree tested = Sum(Div(S("A"), S("B")), Power(S("B"), Sin(S("A")))); // zero tests
    Tree untested = Sum(Mul(S("A"), S("B")), Sin(S("A")));
    Tree noCalls = Sub(Div(S("A"), S("B")), Mul(S("A"), S("B")));
    std::vector<MathParserNode*> all() const { return {tested.get(), untested.get(), noCalls.get()}; }
};

TEST(Parallel, EveryThreadCountGivesTheOneThreadResults) {
    const Formulas formulas;
    const std::size_t B = SmallBlock;
    for (MathParserNode* const tree : formulas.all())
    for (const CompiledFormula::Backend backend : {CompiledFormula::Backend::MachineCode, CompiledFormula::Backend::Interpreter})
    for (const std::size_t rows : {std::size_t(0), std::size_t(1), B - 1, B, B + 1, 2 * B - 1, 2 * B, 2 * B + 1, 16 * B + 1, 40 * B - 1}) {
        const CompiledFormula f(tree, {"B", "A"}, backend);
        const Columns data(rows);
        const double* const columns[] = {data.b, data.a};
        const Expected e = oneThread(f, columns, rows);
        for (unsigned threads = 1; threads <= 16; ++threads) {
            ParallelOptions options;
            options.threads = threads;
            options.blockRows = B;
            std::vector<double> values(rows, -1.0);
            std::vector<ExpressionResult> codes(rows, static_cast<ExpressionResult>(7));
            EXPECT_EQ(evaluateParallel(f, columns, rows, values.data(), codes.data(), options), e.count);
            EXPECT_EQ(wrongRows(e, values.data(), codes.data()), 0u) << rows << " rows, " << threads << " threads";
            std::vector<double> again(rows, -1.0);
            std::vector<std::size_t> failed{12345}; // appended to, as the one-thread form does
            EXPECT_EQ(evaluateParallel(f, columns, rows, again.data(), failed, options), e.count);
            EXPECT_EQ(failed.front(), 12345u);
            failed.erase(failed.begin());
            EXPECT_EQ(failed, e.failed) << rows << " rows, " << threads << " threads";
            EXPECT_EQ(wrongRows(e, again.data(), nullptr), 0u) << rows << " rows, " << threads << " threads";
        }
    }
}

// The default block, one of them and a few, ± 1 row.
TEST(Parallel, DefaultBlocks) {
    const Formulas formulas;
    const std::size_t B = ParallelBatch::DefaultBlockRows;
    for (const std::size_t rows : {B - 1, B, B + 1, 3 * B - 1, 3 * B + 1}) {
        const CompiledFormula f(formulas.tested.get(), {"B", "A"});
        const Columns data(rows);
        const double* const columns[] = {data.b, data.a};
        const Expected e = oneThread(f, columns, rows);
        for (const unsigned threads : {0u, 2u, 4u, 16u}) {
            ParallelOptions options;
            options.threads = threads;
            std::vector<double> values(rows);
            std::vector<std::size_t> failed;
            EXPECT_EQ(evaluateParallel(f, columns, rows, values.data(), failed, options), e.count);
            EXPECT_EQ(failed, e.failed) << rows << " rows, " << threads << " threads";
            EXPECT_EQ(wrongRows(e, values.data(), nullptr), 0u) << rows << " rows, " << threads << " threads";
        }
    }
}

// The values overlapping a column at the one-thread tests' shifts: each row
// reads the numbers it had before the call, whichever block has them.
TEST(Parallel, OutputOverlappingAColumn) {
    const Formulas formulas;
    constexpr std::ptrdiff_t Margin = 2048;
    for (const std::size_t rows : {5, 9, 3000})
    for (const std::ptrdiff_t shift : {-1024, -3, -1, 0, 1, 3, 1024})
    for (const unsigned threads : {1u, 3u, 16u}) {
        const CompiledFormula f(formulas.tested.get(), {"B", "A"});
        std::vector<double> memory(rows + 2 * Margin), a(rows);
        for (std::size_t r = 0; r < memory.size(); ++r)
            memory[r] = r % 7 == 3 || r % SmallBlock == 0 ? 0.0 : double(r) / 8 - 300;
        for (std::size_t r = 0; r < rows; ++r)
            a[r] = double(r % 11) - 5;
        double* const b = memory.data() + Margin;
        const std::vector<double> original(b, b + rows);
        const double* const apart[] = {original.data(), a.data()};
        const Expected e = oneThread(f, apart, rows);
        const double* const columns[] = {b, a.data()};
        ParallelOptions options;
        options.threads = threads;
        options.blockRows = SmallBlock;
        std::vector<std::size_t> failed;
        EXPECT_EQ(evaluateParallel(f, columns, rows, b + shift, failed, options), e.count);
        EXPECT_EQ(failed, e.failed) << rows << " rows, shift " << shift << ", " << threads << " threads";
        EXPECT_EQ(wrongRows(e, b + shift, nullptr), 0u) << rows << " rows, shift " << shift << ", " << threads
                                                        << " threads";
        // The codes form over the other column, in place.
        std::vector<double> aInPlace = a;
        const double* const inPlace[] = {original.data(), aInPlace.data()};
        std::vector<ExpressionResult> codes(rows);
        evaluateParallel(f, inPlace, rows, aInPlace.data(), codes.data(), options);
        EXPECT_EQ(wrongRows(e, aInPlace.data(), codes.data()), 0u) << rows << " rows in place, " << threads;
    }
}

// Columns and values off the vectors' alignment, each by its own amount.
TEST(Parallel, MisalignedColumns) {
    const Formulas formulas;
    const std::size_t rows = 20 * SmallBlock + 5;
    for (std::size_t offset = 1; offset < 4; ++offset) {
        const CompiledFormula f(formulas.noCalls.get(), {"B", "A"});
        const Columns data(rows, offset);
        std::vector<double> aStore(rows + 4);
        double* const a = aStore.data() + (offset + 1) % 4;
        std::copy(data.a, data.a + rows, a);
        const double* const columns[] = {data.b, a};
        const Expected e = oneThread(f, columns, rows);
        std::vector<double> valueStore(rows + 4);
        double* const values = valueStore.data() + 4 - offset;
        std::vector<ExpressionResult> codes(rows);
        ParallelOptions options;
        options.threads = 5;
        options.blockRows = SmallBlock + 3; // blocks start off the lanes, too
        EXPECT_EQ(evaluateParallel(f, columns, rows, values, codes.data(), options), e.count);
        EXPECT_EQ(wrongRows(e, values, codes.data()), 0u) << "offset " << offset;
    }
}

// A number every row reads, given once, as a column of it would be.
TEST(Parallel, RepeatedNumbers) {
    const Formulas formulas;
    const std::size_t rows = 7 * SmallBlock + 1;
    const CompiledFormula f(formulas.tested.get(), {"B", "A"});
    const Columns data(rows);
    const std::vector<double> twos(rows, 2.0);
    const double* const full[] = {data.b, twos.data()};
    const Expected e = oneThread(f, full, rows);
    const double two = 2.0;
    const double* const columns[] = {data.b, &two};
    const bool repeated[] = {false, true};
    ParallelOptions options;
    options.threads = 4;
    options.blockRows = SmallBlock;
    options.repeated = repeated;
    std::vector<double> values(rows);
    std::vector<ExpressionResult> codes(rows);
    EXPECT_EQ(evaluateParallel(f, columns, rows, values.data(), codes.data(), options), e.count);
    EXPECT_EQ(wrongRows(e, values.data(), codes.data()), 0u);
}

// Threads that cannot be started leave their blocks to the others: every row
// is computed, on fewer threads, down to the caller's alone; on the kept
// threads and on a call's own (a call from within a block finds the kept
// ones busy).
TEST(Parallel, ThreadsThatCannotStart) {
    const Formulas formulas;
    const std::size_t rows = 50 * SmallBlock + 7;
    const CompiledFormula f(formulas.tested.get(), {"B", "A"});
    const Columns data(rows);
    const double* const columns[] = {data.b, data.a};
    const Expected e = oneThread(f, columns, rows);
    struct Refused {
        ~Refused() { detail::refuseThreadStartsForTesting(-1); }
    } restore;
    for (const long allowed : {0L, 1L, 3L}) {
        detail::refuseThreadStartsForTesting(allowed);
        ParallelOptions options;
        options.threads = 16;
        options.blockRows = SmallBlock;
        std::atomic<std::size_t> nestedWrong{0}, nestedCalls{0};
        options.afterBlock = [&](std::size_t first, std::size_t, const std::size_t*, std::size_t) {
            if (first != 10 * SmallBlock)
                return;
            ParallelOptions inner;
            inner.threads = 8;
            inner.blockRows = SmallBlock;
            std::vector<double> values(rows);
            std::vector<std::size_t> failed;
            try {
                evaluateParallel(f, columns, rows, values.data(), failed, inner);
                nestedWrong += wrongRows(e, values.data(), nullptr) + (failed != e.failed);
            } catch (...) {
                nestedWrong += rows;
            }
            ++nestedCalls;
        };
        std::vector<double> values(rows);
        std::vector<std::size_t> failed;
        EXPECT_EQ(evaluateParallel(f, columns, rows, values.data(), failed, options), e.count);
        EXPECT_EQ(failed, e.failed) << allowed << " threads allowed";
        EXPECT_EQ(wrongRows(e, values.data(), nullptr), 0u) << allowed << " threads allowed";
        EXPECT_EQ(nestedCalls.load(), 1u);
        EXPECT_EQ(nestedWrong.load(), 0u) << allowed << " threads allowed, nested";
    }
}

// A host's own threads run the blocks, in any order; afterBlock sees each
// block once, with its failed rows.
TEST(Parallel, BlocksRunByTheHost) {
    const Formulas formulas;
    const std::size_t rows = 30 * SmallBlock + 1;
    const CompiledFormula f(formulas.tested.get(), {"B", "A"});
    const Columns data(rows);
    const double* const columns[] = {data.b, data.a};
    const Expected e = oneThread(f, columns, rows);
    std::vector<std::atomic<int>> seen(rows);
    std::atomic<std::size_t> failedSeen{0};
    ParallelOptions options;
    options.blockRows = SmallBlock;
    options.afterBlock = [&](std::size_t first, std::size_t count, const std::size_t* failed, std::size_t n) {
        for (std::size_t r = first; r < first + count; ++r)
            ++seen[r];
        for (std::size_t k = 0; k < n; ++k)
            failedSeen += failed[k] >= first && failed[k] < first + count && (k == 0 || failed[k - 1] < failed[k]);
    };
    std::vector<double> values(rows);
    std::vector<std::size_t> failed;
    ParallelBatch batch(f, columns, rows, values.data(), failed, options);
    ASSERT_EQ(batch.blocks(), 31u);
    EXPECT_EQ(batch.firstRow(30), 30 * SmallBlock);
    EXPECT_EQ(batch.rowsOf(30), 1u);
    std::vector<std::thread> host;
    for (std::size_t t = 0; t < 3; ++t)
        host.emplace_back([&batch, t] {
            for (std::size_t b = batch.blocks(); b-- > 0;)
                if (b % 3 == t)
                    batch.runBlock(b);
        });
    for (std::thread& t : host)
        t.join();
    EXPECT_EQ(batch.finish(), e.count);
    EXPECT_EQ(failed, e.failed);
    EXPECT_EQ(failedSeen.load(), e.failed.size());
    EXPECT_EQ(wrongRows(e, values.data(), nullptr), 0u);
    std::size_t once = 0;
    for (const std::atomic<int>& n : seen)
        once += n.load() == 1;
    EXPECT_EQ(once, rows);
}

// Calls from several threads at once: one has the kept threads, the others
// start their own.
TEST(Parallel, CallsAtOnce) {
    const Formulas formulas;
    const std::size_t rows = 40 * SmallBlock + 3;
    const CompiledFormula f(formulas.tested.get(), {"B", "A"});
    const Columns data(rows);
    const double* const columns[] = {data.b, data.a};
    const Expected e = oneThread(f, columns, rows);
    std::atomic<std::size_t> wrong{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; ++c)
        callers.emplace_back([&] {
            for (int round = 0; round < 5; ++round) {
                ParallelOptions options;
                options.threads = 4;
                options.blockRows = SmallBlock;
                std::vector<double> values(rows);
                std::vector<ExpressionResult> codes(rows);
                const std::size_t count = evaluateParallel(f, columns, rows, values.data(), codes.data(), options);
                wrong += wrongRows(e, values.data(), codes.data()) + (count != e.count);
            }
        });
    for (std::thread& t : callers)
        t.join();
    EXPECT_EQ(wrong.load(), 0u);
}

// Memory running out is reported, by the constructor (the buffer an overlap
// needs) or by finish (a block's failed rows), and ends nothing.
TEST(Parallel, MemoryRunningOutIsReported) {
    const Formulas formulas;
    const CompiledFormula f(formulas.tested.get(), {"B", "A"});
    // An overlap over more rows than memory holds: the buffer cannot be had.
    // (The columns are never read: the constructor decides and allocates.)
    std::vector<double> column(16);
    const double* const huge[] = {column.data(), column.data()};
    const std::size_t rows = std::numeric_limits<std::size_t>::max() / 16;
    std::vector<std::size_t> failed;
    EXPECT_THROW(ParallelBatch(f, huge, rows, column.data() + 1, failed), std::bad_alloc);

    const std::size_t n = 4 * SmallBlock;
    const Columns data(n);
    const double* const columns[] = {data.b, data.a};
    const Expected e = oneThread(f, columns, n);
    std::vector<double> values(n);
    ParallelOptions options;
    options.blockRows = SmallBlock;
    ParallelBatch batch(f, columns, n, values.data(), failed, options);
    allocationsFail = true; // the failed rows of the blocks cannot be kept
    for (std::size_t b = 0; b < batch.blocks(); ++b)
        batch.runBlock(b);
    allocationsFail = false;
    EXPECT_THROW(batch.finish(), std::bad_alloc);
    // And the next batch works.
    failed.clear();
    EXPECT_EQ(evaluateParallel(f, columns, n, values.data(), failed, options), e.count);
    EXPECT_EQ(failed, e.failed);
}

#if defined(__linux__)

// Runs check in a child process; its exit status is the test's.
template <class Check>
void inChild(const Check& check) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(check() ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// A child made by fork has none of its parent's threads: it keeps its own.
TEST(Parallel, AForkedChildComputes) {
#ifdef MATHPARSER_EMULATED
    GTEST_SKIP() << "qemu-user cannot fork a process that has threads (its own assertion fails)";
#endif
    const Formulas formulas;
    const std::size_t rows = 20 * SmallBlock;
    const CompiledFormula f(formulas.tested.get(), {"B", "A"});
    const Columns data(rows);
    const double* const columns[] = {data.b, data.a};
    const Expected e = oneThread(f, columns, rows);
    ParallelOptions options;
    options.threads = 4;
    options.blockRows = SmallBlock;
    const auto computes = [&] {
        std::vector<double> values(rows);
        std::vector<std::size_t> failed;
        return evaluateParallel(f, columns, rows, values.data(), failed, options) == e.count &&
               failed == e.failed && wrongRows(e, values.data(), nullptr) == 0;
    };
    ASSERT_TRUE(computes()); // the parent's threads are kept
    inChild(computes);
}

TEST(UsableCores, TheAffinityMaskCounts) {
    EXPECT_GE(mathparser::usableCores(), 1u);
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    EXPECT_EQ(mathparser::usableCores(), unsigned(CPU_COUNT(&set)));
    int cpu = 0;
    while (!CPU_ISSET(cpu, &set))
        ++cpu;
    inChild([cpu] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        return sched_setaffinity(0, sizeof one, &one) == 0 && mathparser::usableCores() == 1;
    });
}

#else

TEST(Parallel, AForkedChildComputes) { GTEST_SKIP() << "no fork on this system"; }
TEST(UsableCores, TheAffinityMaskCounts) {
    EXPECT_GE(mathparser::usableCores(), 1u);
    GTEST_SKIP() << "the affinity mask is set and checked on Linux only";
}

#endif

} // namespace
