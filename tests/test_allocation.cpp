// Allocation failures: every allocation of an operation fails in turn, alone
// and together with every later one. Each attempt completes correctly or raises
// std::bad_alloc, releases everything it took, and the next call works.

#include "TestUtil.h"
#include "TreeBuilder.h"
#include "reader/ReaderInternal.h"

#include <mathparser/Reader.h>

#include <eval/Evaluator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#ifndef _WIN32
#include <sys/wait.h>
#endif
#include <functional>
#include <new>
#include <string>
#include <vector>

namespace {

long allocations = 0;   // allocations counted while armed
long failAt = 0;        // the allocation to fail, counting from 1; 0 fails none
bool failLater = false; // fail every allocation after it too
long live = 0;          // allocations not yet released
bool armed = false;

bool shouldFail() {
    if (!armed)
        return false;
    ++allocations;
    return failAt != 0 && (allocations == failAt || (failLater && allocations > failAt));
}

void* allocate(std::size_t size) {
    if (shouldFail())
        throw std::bad_alloc();
    void* p = std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    ++live;
    return p;
}

void release(void* p) noexcept {
    if (p) {
        --live;
        std::free(p);
    }
}

void* countedMalloc(std::size_t size) {
    if (shouldFail())
        return nullptr;
    return std::malloc(size);
}

// A death test child's exit status, or -1 where it did not exit (a signal).
int exitStatus(int exit) {
#ifdef _WIN32
    return exit; // Windows has no signals: the exit code
#else
    return WIFEXITED(exit) ? WEXITSTATUS(exit) : -1;
#endif
}

} // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
// The standard library's temporary buffers ask for memory without exceptions.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

namespace {

using namespace MathParser;

using TestUtil::Host;

enum class Outcome { Completed, OutOfMemory };

// Executable memory is set up once per process, on the first compile, and
// kept (one chunk stays mapped); set it up before any count starts.
const bool arenaReady = [] {
    using namespace TreeBuilder;
    const Tree tree = Sum(S("A"), C(1));
    return CompiledFormula(tree.get(), {"A"}).backend() == CompiledFormula::Backend::MachineCode;
}();

// Runs an operation with the given allocation failing and reports how it ended.
Outcome attempt(long k, bool later, const std::function<void()>& operation) {
    allocations = 0;
    failAt = k;
    failLater = later;
    Outcome outcome = Outcome::Completed;
    armed = true;
    try {
        operation();
    } catch (const std::bad_alloc&) {
        outcome = Outcome::OutOfMemory;
    }
    armed = false;
    return outcome;
}

// Fails allocation k (alone, then with all later ones) for k = 1, 2, ... until
// the operation completes with nothing failing. After each completed attempt,
// check verifies and releases what the operation made; only the operation runs
// armed, so that checks cannot fail. Unless the operation keeps what it made
// elsewhere, every attempt must leave as many allocations as it found.
void everyAllocation(const std::function<void()>& operation, const std::function<void()>& check,
                     bool keeps = false) {
    for (const bool later : {false, true}) {
        long k = 1;
        for (; k < 100000; ++k) {
            const long before = live;
            const Outcome outcome = attempt(k, later, operation);
            if (outcome == Outcome::Completed)
                check();
            if (!keeps) {
                EXPECT_EQ(live, before) << "allocation " << k << (later ? " and later" : "") << " failing: leaked";
            }
            if (outcome == Outcome::Completed && allocations < k)
                break; // allocation k was never reached
        }
        EXPECT_LT(k, 100000);
    }
}


const char* const texts[] = {
    "A*X^2+B",
    "sqrt(LONGNAMEOFMORETHANFIFTEEN)-ln(2)/tan X^cos(1)*sin 3",
    "((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("
    "((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("
    "((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("
    "A+B"
    ")))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))"
    ")))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))"
    ")))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))",
    "A*B+C*D 1",    // an error after a complete formula
    "A*B+C*(D+",    // an error with nodes on the stacks
    "-(-(-(X)))^2)",
};

TEST(Allocation, Parse) {
    detail::parserAllocate = countedMalloc;
    detail::scannerAllocate = countedMalloc;
    for (const char* text : texts) {
        std::unique_ptr<MathParserNode> expected(MathParserNode::parse(text));
        const std::string want = TreeBuilder::Printer::print(expected.get());
        std::unique_ptr<MathParserNode> tree;
        everyAllocation([&] { tree.reset(MathParserNode::parse(text)); },
                        [&] {
                            // A parser stack that cannot grow makes the text no formula;
                            // every other failure raises std::bad_alloc.
                            const std::string got = TreeBuilder::Printer::print(tree.get());
                            if (got != want) {
                                EXPECT_EQ(got, "null") << text << " (wanted " << want << ")";
                            }
                            tree.reset();
                        });
        std::unique_ptr<MathParserNode> after(MathParserNode::parse(text));
        EXPECT_EQ(TreeBuilder::Printer::print(after.get()), want) << text;
    }
    detail::parserAllocate = std::malloc;
    detail::scannerAllocate = std::malloc;
}

TEST(Allocation, GetConstantsAndEvaluate) {
    for (const char* text : texts) {
        const System::String formula = System::String::FromBytes(text);
        everyAllocation(
            [&] {
                Host host;
                if (host.GetConstants(formula)) {
                    for (const auto& entry : *host.mConstants)
                        (*host.mConstants)[entry.Key] = 2;
                    host.Evaluate();
                }
            },
            [] {});
        // After a failed call, the same facade works with memory available. It
        // keeps its tree and names between calls; the sanitizer build checks
        // that nothing of them is lost.
        const long before = live;
        auto host = std::make_unique<Host>();
        bool read = false;
        everyAllocation([&] { read = host->GetConstants(formula); }, [] {}, true);
        if (read) {
            for (const auto& entry : *host->mConstants)
                (*host->mConstants)[entry.Key] = 3;
            const double expected = host->Evaluate();
            double got = 0;
            // Evaluations compile the tree after a few walks; a failure there
            // leaves the walker's result.
            everyAllocation(
                [&] {
                    Host fresh;
                    if (fresh.GetConstants(formula)) {
                        for (const auto& entry : *fresh.mConstants)
                            (*fresh.mConstants)[entry.Key] = 3;
                        for (int i = 0; i < 40; ++i)
                            got = fresh.Evaluate();
                    }
                },
                [&] { EXPECT_TRUE(TestUtil::sameDouble(got, expected)) << text; });
            // Compiled, an evaluation allocates nothing.
            for (int i = 0; i < 40; ++i)
                host->Evaluate();
            everyAllocation([&] { got = host->Evaluate(); }, [&] { EXPECT_TRUE(TestUtil::sameDouble(got, expected)) << text; });
            EXPECT_TRUE(TestUtil::sameDouble(host->Evaluate(), expected)) << text;
        }
        host.reset();
        EXPECT_EQ(live, before) << text;
    }
}

TEST(Allocation, WalkersOverDeepTrees) {
    using namespace TreeBuilder;
    Tree tree = S("X");
    for (int i = 0; i < 300; ++i)
        tree = i % 2 ? Sum(std::move(tree), S("Y" + std::to_string(i))) : Neg(std::move(tree));
    SlotMap slots;
    slots.insert("X", ExpressionValue(1.0));
    const double expected = MathParserEvaluator(slots).evaluate(tree.get()).val();
    double got = 0;
    everyAllocation([&] { got = MathParserEvaluator(slots).evaluate(tree.get()).val(); },
                    [&] { EXPECT_EQ(got, expected); });
    std::size_t names = 0;
    everyAllocation([&] { names = MathParserValidator(SlotMap()).GetSlots(tree.get()).size(); },
                    [&] { EXPECT_EQ(names, 151u); });
}

TEST(Allocation, CompiledFormulas) {
    using namespace TreeBuilder;
    const Tree tree = Div(Sum(Mul(S("A"), S("B")), Sin(S("A"))), Sub(S("B"), C(2)));
    const std::vector<std::string> names = {"B", "A"};
    const double numbers[] = {3.0, 0.5}, zeroDivisor[] = {2.0, 0.5};
    const double* const columns[] = {&numbers[0], &numbers[1]};
    for (const auto backend : {CompiledFormula::Backend::MachineCode, CompiledFormula::Backend::Interpreter}) {
        const CompiledFormula compiled(tree.get(), names, backend);
        const ExpressionValue expected = compiled.evaluate(numbers);
        ExpressionValue got;
        everyAllocation([&] { got = CompiledFormula(tree.get(), names, backend).evaluate(numbers); },
                        [&] { EXPECT_EQ(got.val(), expected.val()); });
        // A zero divisor takes the exact path, which allocates.
        everyAllocation([&] { got = compiled.evaluate(zeroDivisor); },
                        [&] { EXPECT_EQ(got.res(), ExpressionError); });
        double value = 0;
        ExpressionResult code = ExpressionError;
        everyAllocation([&] { compiled.evaluate(columns, 1, &value, &code); },
                        [&] { EXPECT_EQ(value, expected.val()); });
    }
}

TEST(Allocation, ManyTextsInARowKeepMemoryFlat) {
    const long before = live;
    for (int i = 0; i < 10000; ++i) {
        std::unique_ptr<MathParserNode> tree(MathParserNode::parse(i % 2 ? "2*(A+1)" : "2*(A+1"));
        ASSERT_EQ(tree != nullptr, i % 2 == 1);
    }
    EXPECT_EQ(live, before);
}

// Every allocation of a process's first parse fails in turn, in a child
// process each, so that the scanner's one-time set-up is really first. The
// parse raises std::bad_alloc, prints nothing, and the next parse works.
TEST(AllocationDeathTest, FirstParseOfAProcess) {
#ifdef MATHPARSER_EMULATED
    // An emulated child cannot start the test program again; forked, it is
    // still a process's first parse, as ctest runs each test in a process of its own.
    GTEST_FLAG_SET(death_test_style, "fast");
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
#endif
    enum Status { Failed = 10, Completed = 11, Wrong = 12 };
    // A child re-runs the test up to its own statement, so the loop has a fixed
    // length: more allocations than the parse makes.
    std::vector<int> statuses;
    for (long k = 1; k <= 20; ++k) {
        int status = 0;
        EXPECT_EXIT(
            {
                detail::scannerAllocate = countedMalloc;
                detail::parserAllocate = countedMalloc;
                const Outcome outcome = attempt(k, false, [] { delete MathParserNode::parse("sqrt(A)+2*B"); });
                const std::unique_ptr<MathParserNode> after(MathParserNode::parse("1+2"));
                std::exit(!after ? Wrong : outcome == Outcome::OutOfMemory ? Failed : Completed);
            },
            [&](int exit) { return (status = exitStatus(exit)) == Failed || status == Completed; },
            "^$")
            << "allocation " << k;
        statuses.push_back(status);
    }
    // Allocations 1 to n fail the parse; past the last one it completes.
    const auto firstCompleted = std::find(statuses.begin(), statuses.end(), int(Completed));
    EXPECT_GE(firstCompleted - statuses.begin(), 8); // the scanner's three and the six nodes
    EXPECT_TRUE(std::all_of(statuses.begin(), firstCompleted, [](int s) { return s == Failed; }));
    EXPECT_TRUE(std::all_of(firstCompleted, statuses.end(), [](int s) { return s == Completed; }));
}

// The scanner's own entry points give null when they cannot allocate, and
// leave nothing current.
TEST(Allocation, ScannerBuffers) {
    detail::scannerAllocate = countedMalloc;
    for (long k = 1;; ++k) {
        allocations = 0;
        failAt = k;
        failLater = false;
        armed = true;
        mathparser_buffer_state* b = mathparser__scan_string("A+1");
        armed = false;
        if (!b) {
            EXPECT_EQ(mathparser_lex(), 0) << "allocation " << k;
            continue;
        }
        EXPECT_EQ(mathparser_lex(), SLOT);
        detail::releaseInput(b);
        EXPECT_GT(k, 1);
        break;
    }
    detail::scannerAllocate = std::malloc;
}

} // namespace
