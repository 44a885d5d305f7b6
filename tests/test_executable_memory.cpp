#include "TestUtil.h"
#include "TreeBuilder.h"
#include "translate/ExecutableMemory.h"
#include "translate/GranuleSpace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

// The arena's tests need the arena; most of them its POSIX platform: fork,
// /proc and the memfd.
#ifdef MATHPARSER_EXECUTABLE_MEMORY
#define MATHPARSER_ARENA_TESTS 1
#endif
#if defined(MATHPARSER_ARENA_TESTS) && defined(_WIN64)
#include <windows.h>
#elif defined(MATHPARSER_ARENA_TESTS)
#define MATHPARSER_POSIX_ARENA_TESTS 1
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <csignal>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace MathParser;
using namespace TreeBuilder;
using detail::GranuleSpace;

namespace {

// A region over ordinary memory, as the arena's over a writable view.
struct HeapRegion {
    explicit HeapRegion(std::size_t granules)
        : memory(new std::uint8_t[granules * GranuleSpace::Granule]()), region(memory.get(), granules) {}
    std::unique_ptr<std::uint8_t[]> memory;
    GranuleSpace::Region region;
};

// Runs are placed exactly as long as asked, back to back while the space is
// whole, and released ones join their free neighbours whatever the order.
TEST(GranuleSpace, ExactRunsAndJoinedNeighboursTable) {
    const std::size_t sizes[] = {1, 2, 3, 127, 128, 129, 200, 1000, 1};
    const struct {
        const char* order; // which runs are released, by index, before all the rest
        std::size_t refill; // a run that fits the joined hole, placed at its start
        std::size_t at;
    } rows[] = {
        {"1", 2, 1},          // a lone hole
        {"12", 5, 1},         // joined with the right neighbour
        {"21", 5, 1},         // with the left one
        {"132", 132, 1},      // both sides
        {"0", 1, 0},          // at the region's start
        {"8", 1, 1590},       // before the free rest at the end: one run with it
        {"34567", 1584, 6},   // small and large lists alike
    };
    for (const auto& row : rows) {
        HeapRegion heap(4096);
        GranuleSpace space;
        space.add(heap.region);
        std::vector<std::size_t> firsts;
        std::size_t next = 0;
        for (const std::size_t size : sizes) {
            std::size_t first = 0;
            ASSERT_EQ(space.take(size, first), &heap.region) << row.order;
            EXPECT_EQ(first, next) << row.order << " size " << size;
            firsts.push_back(first);
            next += size;
        }
        EXPECT_EQ(space.freeGranules(), 4096 - next) << row.order;
        std::vector<bool> given(std::size(sizes), false);
        std::size_t hole = 0;
        for (const char* c = row.order; *c; ++c) {
            const std::size_t i = std::size_t(*c - '0');
            space.give(heap.region, firsts[i], sizes[i]);
            given[i] = true;
            hole += sizes[i];
        }
        EXPECT_EQ(space.freeGranules(), 4096 - next + hole) << row.order;
        std::size_t first = 0;
        ASSERT_EQ(space.take(row.refill, first), &heap.region) << row.order;
        EXPECT_EQ(first, row.at) << row.order;
        space.give(heap.region, first, row.refill);
        for (std::size_t i = 0; i < std::size(sizes); ++i)
            if (!given[i])
                space.give(heap.region, firsts[i], sizes[i]);
        // All of it one run again.
        EXPECT_EQ(space.freeGranules(), 4096u) << row.order;
        ASSERT_EQ(space.take(4096, first), &heap.region) << row.order;
        EXPECT_EQ(first, 0u) << row.order;
        EXPECT_EQ(space.take(1, first), nullptr) << row.order;
    }
}

// Random placing and releasing over two regions, against a plain record of
// which granules are placed: runs never overlap, every granule is counted, and
// once all is released each region is one run again.
TEST(GranuleSpace, RandomPlacingNeverOverlaps) {
    HeapRegion a(3000), b(517);
    GranuleSpace space;
    space.add(a.region);
    space.add(b.region);
    struct Run { GranuleSpace::Region* region; std::size_t first, count; };
    std::vector<Run> placed;
    std::vector<bool> usedA(3000), usedB(517);
    std::mt19937 random(22);
    std::size_t inUse = 0;
    for (int step = 0; step < 20000; ++step) {
        if (placed.empty() || random() % 5 < 3) {
            const std::size_t count = random() % 4 == 0 ? 1 + random() % 400 : 1 + random() % 20;
            std::size_t first = 0;
            GranuleSpace::Region* const region = space.take(count, first);
            if (!region)
                continue;
            ASSERT_TRUE(region == &a.region || region == &b.region);
            std::vector<bool>& used = region == &a.region ? usedA : usedB;
            ASSERT_LE(first + count, region->granules) << step;
            for (std::size_t g = first; g < first + count; ++g) {
                ASSERT_FALSE(used[g]) << "step " << step << " granule " << g;
                used[g] = true;
            }
            placed.push_back({region, first, count});
            inUse += count;
        } else {
            const std::size_t i = random() % placed.size();
            const Run run = placed[i];
            placed[i] = placed.back();
            placed.pop_back();
            std::vector<bool>& used = run.region == &a.region ? usedA : usedB;
            for (std::size_t g = run.first; g < run.first + run.count; ++g)
                used[g] = false;
            space.give(*run.region, run.first, run.count);
            inUse -= run.count;
        }
        ASSERT_EQ(space.freeGranules(), 3000 + 517 - inUse) << step;
    }
    for (const Run& run : placed)
        space.give(*run.region, run.first, run.count);
    std::size_t first = 0;
    EXPECT_EQ(space.take(3000, first), &a.region);
    EXPECT_EQ(space.take(517, first), &b.region);
    EXPECT_EQ(space.freeGranules(), 0u);
}

// A withdrawn region takes no more runs, and its memory is not written again,
// while the others go on.
TEST(GranuleSpace, WithdrawnRegionsAreLeftAlone) {
    HeapRegion a(600), b(600);
    GranuleSpace space;
    space.add(a.region);
    std::size_t first = 0, kept = 0, second = 0;
    ASSERT_EQ(space.take(10, kept), &a.region);
    ASSERT_EQ(space.take(20, first), &a.region);
    ASSERT_EQ(space.take(30, second), &a.region);
    space.give(a.region, first, 20); // a free run between placed ones
    space.withdraw(a.region);
    EXPECT_EQ(space.freeGranules(), 0u);
    EXPECT_EQ(space.take(1, first), nullptr);
    const std::vector<std::uint8_t> before(a.memory.get(), a.memory.get() + 600 * GranuleSpace::Granule);
    space.add(b.region);
    std::vector<std::size_t> firsts;
    for (std::size_t count = 1; count <= 30; ++count) {
        ASSERT_EQ(space.take(count, first), &b.region) << count;
        firsts.push_back(first);
    }
    for (std::size_t count = 1; count <= 30; count += 2)
        space.give(b.region, firsts[count - 1], count);
    EXPECT_EQ(std::vector<std::uint8_t>(a.memory.get(), a.memory.get() + 600 * GranuleSpace::Granule), before);
}

#ifdef MATHPARSER_ARENA_TESTS

// Formulas share executable memory: far more of them than a mapping each
// would allow hold machine code, in a few chunks; releasing them, in any
// order, returns the space.
TEST(ExecutableMemory, FormulasShareExecutableMemory) {
    MATHPARSER_SKIP_UNDER_MEMCHECK();
    const std::size_t chunksBefore = detail::ExecutableMemory::chunksForTesting();
    std::vector<Tree> trees;
    std::vector<CompiledFormula> held;
    for (int i = 0; i < 40000; ++i) {
        trees.push_back(Sum(Mul(S("A"), C(i)), Sin(S("A"))));
        held.emplace_back(trees.back().get(), std::vector<std::string>{"A"});
        ASSERT_EQ(held.back().backend(), CompiledFormula::Backend::MachineCode) << i;
    }
    EXPECT_LE(detail::ExecutableMemory::chunksForTesting(), chunksBefore + 16);
    const double a = 2.0;
    for (std::size_t i = 0; i < held.size(); i += 997)
        EXPECT_EQ(held[i].evaluate(&a).val(), 2.0 * double(i) + std::sin(2.0)) << i;
    // Release every other one, then the rest from the back.
    for (std::size_t i = 0; i < held.size(); i += 2)
        held[i] = CompiledFormula(trees[i].get(), {"A"}, CompiledFormula::Backend::Interpreter);
    for (std::size_t i = 1; i < held.size(); i += 2)
        EXPECT_EQ(held[i].evaluate(&a).val(), 2.0 * double(i) + std::sin(2.0)) << i;
    while (!held.empty())
        held.pop_back();
    EXPECT_LE(detail::ExecutableMemory::chunksForTesting(), std::max<std::size_t>(chunksBefore, 1));
}

// Many threads compile, evaluate and release at once.
TEST(ExecutableMemory, ManyThreadsCompileAndReleaseAtOnce) {
    std::vector<std::thread> threads;
    std::vector<int> wrong(6, 0);
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            std::vector<CompiledFormula> mine;
            for (int i = 0; i < 600; ++i) {
                const Tree tree = Sub(Mul(S("A"), C(t)), C(i));
                mine.emplace_back(tree.get(), std::vector<std::string>{"A"});
                const double a = 1.5;
                if (mine.back().evaluate(&a).val() != 1.5 * t - i)
                    ++wrong[t];
                if (i % 3 == 0)
                    mine.erase(mine.begin() + (i * 7919) % static_cast<int>(mine.size()));
            }
            const double a = 1.5;
            for (const CompiledFormula& f : mine)
                if (f.evaluate(&a).val() > 1.5 * t)
                    ++wrong[t];
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, std::vector<int>(6, 0));
}

// Code placed, released and placed again at the same address by other
// threads runs as placed the second time, on every thread (the instruction
// cache): in each round one of the threads compiles a formula whose
// instructions differ from the last round's, every thread runs it, and the
// last to finish releases it. A formula held throughout keeps the chunk open,
// so that the space is placed again.
// A formula compiled where a released one's code was runs its own code: under
// an emulator that sees rewritten code only through the pages it translated
// (qemu-user, on every instruction set) as natively.
TEST(ExecutableMemory, SpacePlacedAgainRunsTheNewFormula) {
    const double x = 2.0;
    SlotMap slots;
    slots.insert("X", ExpressionValue(x));
    const void* first = nullptr;
    {
        const Tree tree = Ln(S("X"));
        const CompiledFormula ln(tree.get(), {"X"});
        if (ln.backend() != CompiledFormula::Backend::MachineCode)
            GTEST_SKIP() << "no machine code on this target";
        first = detail::ExecutableMemory::lastPlacedForTesting();
        EXPECT_EQ(ln.evaluate(&x).val(), MathParserEvaluator(slots).evaluate(tree.get()).val());
    }
    const Tree tree = Sin(S("X"));
    const CompiledFormula sin(tree.get(), {"X"});
    ASSERT_EQ(detail::ExecutableMemory::lastPlacedForTesting(), first)
        << "the space was not placed again, so the test cannot tell";
    EXPECT_EQ(sin.evaluate(&x).val(), MathParserEvaluator(slots).evaluate(tree.get()).val()); // not ln(2)
}

TEST(ExecutableMemory, SpacePlacedAgainByOtherThreadsRunsTheNewCode) {
    const Tree held = Sum(S("X"), C(1));
    const CompiledFormula holding(held.get(), {"X"});
    const Tree shapes[] = {Sum(S("X"), C(3)), Sub(S("X"), C(3)), Mul(S("X"), C(3)), Div(S("X"), C(3))};
    const double x = 2.0, expected[] = {5.0, -1.0, 6.0, 2.0 / 3.0};
    constexpr int Threads = 3, Rounds = 120;
    std::unique_ptr<CompiledFormula> current;
    std::vector<const void*> where(Rounds, nullptr);
    std::atomic<int> stage{0}, ran{0}; // stage 2r: round r may place; 2r + 1: its formula runs
    std::vector<int> wrong(Threads, 0);
    const auto waitFor = [&](int s) {
        while (stage.load() < s)
            std::this_thread::yield();
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < Rounds; ++r) {
                waitFor(2 * r);
                if (r % Threads == t) {
                    current = std::make_unique<CompiledFormula>(shapes[r % 4].get(), std::vector<std::string>{"X"});
                    where[std::size_t(r)] = current->backend() == CompiledFormula::Backend::MachineCode
                                                ? detail::ExecutableMemory::lastPlacedForTesting()
                                                : nullptr;
                    stage = 2 * r + 1;
                }
                waitFor(2 * r + 1);
                for (int k = 0; k < 20; ++k)
                    wrong[std::size_t(t)] += current->evaluate(&x).val() != expected[r % 4];
                if (ran.fetch_add(1) + 1 == Threads * (r + 1)) {
                    current.reset();
                    stage = 2 * r + 2;
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, std::vector<int>(Threads, 0));
    int again = 0;
    for (int r = 1; r < Rounds; ++r) {
        ASSERT_NE(where[std::size_t(r)], nullptr) << "round " << r << " was not machine code";
        again += where[std::size_t(r)] == where[std::size_t(r) - 1];
    }
    EXPECT_GE(again, Rounds / 2) << "space was placed again in too few rounds for the test to tell";
}

#ifdef MATHPARSER_POSIX_ARENA_TESTS


const double two = 2.0;

// Descriptors the process has open now.
int openDescriptors() {
    DIR* const dir = opendir("/proc/self/fd");
    if (!dir)
        return -1;
    int count = 0;
    while (const dirent* entry = readdir(dir))
        count += entry->d_name[0] != '.';
    closedir(dir);
    return count - 1; // the directory's own
}

// Waits for a child and tells whether it exited with status 0.
::testing::AssertionResult exitedWell(pid_t child) {
    int status = -1;
    if (waitpid(child, &status, 0) != child)
        return ::testing::AssertionFailure() << "waitpid failed";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return ::testing::AssertionFailure() << "child status " << status;
    return ::testing::AssertionSuccess();
}

// No mapping of the process is ever writable and executable at once; the
// code's memory object is mapped twice, writable and executable apart.
TEST(ExecutableMemory, NoMappingIsWritableAndExecutable) {
    if (detail::ExecutableMemory::mappedOnceForTesting())
        GTEST_SKIP() << "code is mapped once, writable and executable, here: this emulator (qemu-user) would run "
                        "stale code where it is rewritten through a second view";
    const Tree tree = Div(S("A"), Cos(S("A")));
    std::vector<CompiledFormula> held;
    for (int i = 0; i < 100; ++i)
        held.emplace_back(tree.get(), std::vector<std::string>{"A"});
    // Valgrind keeps its translations in mappings of its own that are both.
    const bool underValgrind = std::getenv("MATHPARSER_MEMCHECK") != nullptr;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    int writableViews = 0, executableViews = 0;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, permissions;
        fields >> range >> permissions;
        const bool ours = line.find("mathparser-code") != std::string::npos;
        const bool w = permissions.size() >= 3 && permissions[1] == 'w', x = permissions.size() >= 3 && permissions[2] == 'x';
        if (ours || !underValgrind) {
            EXPECT_FALSE(w && x) << line;
        }
        writableViews += ours && w;
        executableViews += ours && x;
    }
    EXPECT_GT(writableViews, 0);
    EXPECT_EQ(executableViews, writableViews);
}

// A forked child compiles into memory of its own: the code its parent runs,
// and keeps compiling, stays as it was, and the child still runs what it inherited.
TEST(ExecutableMemory, AForkedChildWritesNoCodeOfItsParent) {
    const Tree inherited = Sum(S("A"), C(1));
    const CompiledFormula parentFormula(inherited.get(), {"A"});
    const double a = 2.0;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int status = parentFormula.evaluate(&a).val() == 3.0 ? 0 : 1;
        std::vector<Tree> trees;
        std::vector<CompiledFormula> mine;
        for (int i = 0; i < 2000; ++i) {
            trees.push_back(Mul(S("A"), C(100 + i)));
            mine.emplace_back(trees.back().get(), std::vector<std::string>{"A"});
            if (mine.back().backend() != CompiledFormula::Backend::MachineCode ||
                mine.back().evaluate(&a).val() != 2.0 * (100 + i))
                status = 2;
        }
        _exit(status);
    }
    // Meanwhile the parent compiles too, into its own chunks.
    std::vector<Tree> trees;
    std::vector<CompiledFormula> mine;
    int wrong = 0;
    for (int i = 0; i < 2000; ++i) {
        trees.push_back(Sub(S("A"), C(i)));
        mine.emplace_back(trees.back().get(), std::vector<std::string>{"A"});
        wrong += mine.back().evaluate(&a).val() != 2.0 - i;
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(wrong, 0);
    for (int i = 0; i < 2000; ++i)
        wrong += mine[static_cast<std::size_t>(i)].evaluate(&a).val() != 2.0 - i;
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(parentFormula.evaluate(&a).val(), 3.0);
}


// A chunk keeps no descriptor: a host that keeps a formula per fork round,
// each fork sealing the chunk in use, does not run out of descriptors.
TEST(ExecutableMemory, NoDescriptorOutlivesItsChunk) {
    if (std::getenv("MATHPARSER_MEMCHECK"))
        GTEST_SKIP() << "valgrind keeps descriptors of its own in the process and forks slowly";
    const int before = openDescriptors();
    ASSERT_GT(before, 0);
    std::vector<Tree> trees;
    std::vector<CompiledFormula> kept;
    for (int round = 0; round < 1100; ++round) {
        trees.push_back(Sum(Mul(S("A"), C(round)), C(1)));
        kept.emplace_back(trees.back().get(), std::vector<std::string>{"A"});
        ASSERT_EQ(kept.back().backend(), CompiledFormula::Backend::MachineCode) << round;
        const pid_t child = fork();
        ASSERT_GE(child, 0) << round;
        if (child == 0)
            _exit(0);
        ASSERT_TRUE(exitedWell(child)) << round;
    }
    EXPECT_LE(openDescriptors(), before + 4);
    for (std::size_t i = 0; i < kept.size(); i += 99)
        EXPECT_EQ(kept[i].evaluate(&two).val(), 2.0 * double(i) + 1) << i;
    // Each sealed chunk goes with its last formula.
    const std::size_t chunks = detail::ExecutableMemory::chunksForTesting();
    kept.clear();
    EXPECT_LE(detail::ExecutableMemory::chunksForTesting() + 1099, chunks);
}

// Forks that skip the fork handlers: the child tells it is a new process by
// its id, and compiles into chunks of its own while the parent compiles after
// the fork into the space both saw free; each keeps its values.
TEST(ExecutableMemory, ForksThatSkipTheHandlersTable) {
    const struct {
        const char* how;
        pid_t (*fork)();
    } rows[] = {
        {"_Fork()", [] { return _Fork(); }},
#if defined(SYS_fork)
        {"syscall(SYS_fork)", [] { return static_cast<pid_t>(syscall(SYS_fork)); }},
#else // AArch64 has no fork system call: clone is one
        {"syscall(SYS_clone, SIGCHLD)", [] { return static_cast<pid_t>(syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0)); }},
#endif
    };
    for (const auto& row : rows) {
        const Tree early = Sum(S("X"), C(1)), late = Sub(S("X"), C(5));
        const CompiledFormula inherited(early.get(), {"X"}); // so that a chunk is open at the fork
        std::vector<CompiledFormula> released;
        released.emplace_back(early.get(), std::vector<std::string>{"X"});
        int go[2], done[2];
        ASSERT_EQ(pipe(go), 0);
        ASSERT_EQ(pipe(done), 0);
        const pid_t child = row.fork();
        ASSERT_GE(child, 0) << row.how;
        char byte = 0;
        if (child == 0) {
            // Once the parent has compiled, the child compiles, and releases an
            // inherited formula, whose space it must not place again.
            int status = read(go[0], &byte, 1) == 1 ? 0 : 10;
            released.clear();
            std::vector<Tree> trees;
            std::vector<CompiledFormula> mine;
            for (int i = 0; i < 300; ++i) {
                trees.push_back(i % 2 ? Sum(Mul(S("X"), C(1000)), C(i)) : Div(Sin(S("X")), C(i + 1)));
                mine.emplace_back(trees.back().get(), std::vector<std::string>{"X"});
                const double expected = i % 2 ? 2000.0 + i : std::sin(2.0) / (i + 1);
                if (mine.back().backend() != CompiledFormula::Backend::MachineCode ||
                    mine.back().evaluate(&two).val() != expected)
                    status = 2;
            }
            if (inherited.evaluate(&two).val() != 3.0)
                status = 3;
            status |= write(done[1], &byte, 1) == 1 ? 0 : 20;
            _exit(status);
        }
        close(go[0]);
        close(done[1]); // a child that dies ends the parent's wait
        const CompiledFormula parent(late.get(), {"X"});
        released.clear();
        std::vector<Tree> trees;
        std::vector<CompiledFormula> mine;
        for (int i = 0; i < 100; ++i) {
            trees.push_back(Sub(S("X"), C(i)));
            mine.emplace_back(trees.back().get(), std::vector<std::string>{"X"});
        }
        ASSERT_EQ(write(go[1], &byte, 1), 1);
        EXPECT_EQ(read(done[0], &byte, 1), 1) << row.how;
        close(go[1]);
        close(done[0]);
        EXPECT_TRUE(exitedWell(child)) << row.how;
        EXPECT_EQ(parent.evaluate(&two).val(), -3.0) << row.how;
        EXPECT_EQ(inherited.evaluate(&two).val(), 3.0) << row.how;
        int wrong = 0;
        for (int i = 0; i < 100; ++i)
            wrong += mine[std::size_t(i)].evaluate(&two).val() != 2.0 - i;
        EXPECT_EQ(wrong, 0) << row.how;
    }
}

// After a fork, compiling and releasing one formula over and over makes no
// chunk per cycle, in the parent and in the child: a sealed chunk, empty or
// not, is not the one empty chunk kept.
TEST(ExecutableMemory, ChurnAfterAForkMakesNoChunks) {
    const Tree kept = Mul(S("A"), C(3)), churned = Sum(Sin(S("A")), C(2));
    const CompiledFormula held(kept.get(), {"A"}); // its chunk is sealed by the fork
    const auto churn = [&] {
        const std::size_t made = detail::ExecutableMemory::chunksMadeForTesting();
        for (int i = 0; i < 10000; ++i) {
            const CompiledFormula formula(churned.get(), {"A"});
            if (formula.backend() != CompiledFormula::Backend::MachineCode || formula.evaluate(&two).val() != std::sin(2.0) + 2)
                return std::size_t(-1);
        }
        return detail::ExecutableMemory::chunksMadeForTesting() - made;
    };
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(churn() <= 1 && held.evaluate(&two).val() == 6.0 ? 0 : 1);
    const std::size_t made = churn();
    EXPECT_TRUE(exitedWell(child)) << "the child made more than one chunk, or got a wrong value";
    EXPECT_LE(made, 1u);
    EXPECT_EQ(held.evaluate(&two).val(), 6.0);
}

#else

// No view of the process is ever writable and executable at once; the
// code's section is mapped twice, writable and executable apart.
TEST(ExecutableMemory, NoViewIsWritableAndExecutable) {
    const Tree tree = Div(S("A"), Cos(S("A")));
    std::vector<CompiledFormula> held;
    for (int i = 0; i < 100; ++i)
        held.emplace_back(tree.get(), std::vector<std::string>{"A"});
    int writableViews = 0, executableViews = 0;
    MEMORY_BASIC_INFORMATION region;
    for (const char* at = nullptr; VirtualQuery(at, &region, sizeof region) == sizeof region;
         at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
        if (region.State != MEM_COMMIT)
            continue;
        const DWORD p = region.Protect & 0xFF;
        EXPECT_FALSE(p == PAGE_EXECUTE_READWRITE || p == PAGE_EXECUTE_WRITECOPY) << region.BaseAddress;
        if (region.Type == MEM_MAPPED) {
            writableViews += p == PAGE_READWRITE;
            executableViews += p == PAGE_EXECUTE_READ;
        }
    }
    EXPECT_GT(executableViews, 0);
    EXPECT_GT(writableViews, 0);
}

#endif // MATHPARSER_POSIX_ARENA_TESTS

#else

TEST(ExecutableMemory, ArenaOfThisTarget) {
    GTEST_SKIP() << "no executable-memory arena on this target (Linux and Windows x64 only): formulas are interpreted, "
                    "and the free-space tests above are all that applies here";
}

#endif

} // namespace
