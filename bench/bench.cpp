// Parse once, evaluate many times, swapping A with B and X with Y between
// evaluations; every engine's results are checked against the file's expected
// values before its time counts.
//   bench [FORMULAS.tsv] [--out FILE.md] [Google Benchmark flags]

#include "Formulas.h"
#include "Native.h"

#include <eval/Evaluator.h>
#include <mathparser/MathParser.h>
#include "correct/CorrectlyRounded.h"
#include "compile/Compiler.h"
#include "translate/ExecutableMemory.h"

#include <benchmark/benchmark.h>
#ifdef MATHPARSER_BENCH_MUPARSER
#include <muParser.h>
#endif

#include <algorithm>
#include <malloc.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace MathParser;
using Bench::Formula;

namespace {

using Clock = std::chrono::steady_clock;

// One way of evaluating a formula. prepare returns false when the engine
// cannot take the formula; value gives the result for the numbers or the
// swapped numbers; run evaluates n times, alternating the two, and returns
// the sum of the values.
class Engine {
public:
    // The name is more than a label: Measured::indexOf finds engines by it, and writeEngines picks
    // the parse cost and the base of the ratios from it. A changed text here has to change there
    // too.
    explicit Engine(std::string name) : name(std::move(name)) {}
    virtual ~Engine() = default;
    // The same engine object takes one formula after another, so prepare has to replace all that
    // the previous formula left behind. value and run are called after it returned true.
    virtual bool prepare(const Formula& f) = 0;
    virtual double value(bool swapped) = 0;
    // The sum gives the caller a result that depends on the evaluations; timeEvaluation hands it
    // to DoNotOptimize so that the loop cannot be dropped as unused.
    virtual double run(std::size_t n) = 0;
    // Evaluations that one run(n) performs (batches round up).
    virtual std::size_t evaluations(std::size_t n) const { return n; }
    std::string name;
};

// Wraps the raw tree in an owner at once, so each caller frees it by scope. Callers test the
// result for null before they use it.
std::unique_ptr<MathParserNode> parsed(const std::string& text) {
    return std::unique_ptr<MathParserNode>(MathParserNode::parse(text.c_str()));
}

// Evaluates the parse tree itself on each call. It keeps two evaluators, one for each set of
// numbers, so alternating costs a choice between two pointers and no writes to a slot table inside
// the timed loop.
class TreeWalker final : public Engine {
public:
    TreeWalker() : Engine("tree walker") {}
    bool prepare(const Formula& f) override {
        tree = parsed(f.text);
        if (!tree)
            return false;
        normal = std::make_unique<MathParserEvaluator>(Bench::slotsOf(Bench::Values));
        swapped = std::make_unique<MathParserEvaluator>(Bench::slotsOf(Bench::Swapped));
        return true;
    }
    double value(bool swap) override { return (swap ? *swapped : *normal).evaluate(tree.get()).val(); }
    double run(std::size_t n) override {
        double sum = 0;
        // Even rounds take the numbers and odd ones the swapped numbers, so n = 2 is one
        // evaluation of each.
        for (std::size_t i = 0; i < n; ++i)
            sum += (i & 1 ? *swapped : *normal).evaluate(tree.get()).val();
        return sum;
    }

private:
    std::unique_ptr<MathParserNode> tree;
    std::unique_ptr<MathParserEvaluator> normal, swapped;
};

// A host as the facade expects one: it sets the names in mConstants (all nine,
// or only the formula's own) and writes the swapped numbers between calls. With
// churn it also adds and removes a key before every call, which makes the
// facade bind the dictionary's entries again each time.
class Facade final : public Engine, private Eval::Evaluator {
public:
    // direct: the numbers are written into the dictionary's entries in place,
    // without the host's lookups, so that the row is Evaluate alone.
    explicit Facade(bool churn = false, bool allNames = true, bool direct = false)
        : Engine(std::string("facade") + (allNames ? "" : ", the formula's names only") +
                 (churn ? ", a key added and removed before each call" : "") +
                 (direct ? ", Evaluate alone (numbers written in place)" : "")),
          churn(churn), allNames(allNames), direct(direct) {}
    bool prepare(const Formula& f) override {
        // The text goes through the facade's own entry point first; the loop below then works on
        // the dictionary mConstants that belongs to this formula.
        if (!GetConstants(System::String::FromBytes(f.text)))
            return false;
        for (int i = 0; i < Bench::NameCount; ++i) {
            const System::String name = System::String::FromBytes(Bench::Names[i]);
            // A name that the dictionary lacks is skipped in the names-only mode, so the
            // dictionary stays as small as the formula needs. Otherwise it is added and gets its
            // number just below, like the names already there.
            if (!mConstants->ContainsKey(name)) {
                if (!allNames)
                    continue;
                mConstants->Add(name, 0.0);
            }
            (*mConstants)[name] = Bench::Values[i];
        }
        // Clears the pointers of the previous formula. A name that is missing this time keeps a
        // null pointer, which set passes over.
        for (double*& p : inPlace)
            p = nullptr;
        // Runs after the last Add in prepare, so no insertion of prepare's comes between taking
        // these addresses and writing through them. The direct mode relies on them until the next
        // prepare; allEngines does not combine it with churn, which changes the dictionary before
        // each call.
        for (const auto& entry : *mConstants)
            for (int i : {0, 1, 3, 4})
                if (entry.Key == keys[i])
                    inPlace[i] = const_cast<double*>(&entry.Value);
        return true;
    }
    double value(bool swap) override {
        set(swap ? Bench::Swapped : Bench::Values);
        return evaluate();
    }
    // The host's writes are part of the measured time: up to four dictionary assignments come
    // before each evaluation, or plain stores through pointers in the direct mode.
    double run(std::size_t n) override {
        double sum = 0;
        for (std::size_t i = 0; i < n; ++i) {
            set(i & 1 ? Bench::Swapped : Bench::Values);
            sum += evaluate();
        }
        return sum;
    }

private:
    double evaluate() {
        // The key is none of the benchmark's names and is removed again at once, so the formula
        // sees the same names and numbers as without churn; what is added to the time is the cost
        // of the change.
        if (churn) {
            mConstants->Add(extra, 0.0);
            mConstants->Remove(extra);
        }
        return Evaluate();
    }
    void set(const double* numbers) {
        // Indices 0, 1, 3 and 4 are A, B, X and Y, the entries in which Values and Swapped differ.
        // The other five keep the numbers that prepare wrote.
        for (int i : {0, 1, 3, 4}) {
            if (direct) {
                // The lookup in the other branch guards the names-only mode, where an assignment
                // should not bring in a name that the formula does not use. Here the null test
                // does the same work.
                if (inPlace[i])
                    *inPlace[i] = numbers[i];
            } else if (allNames || mConstants->ContainsKey(keys[i])) {
                (*mConstants)[keys[i]] = numbers[i];
            }
        }
    }
    const bool churn, allNames, direct;
    // Indexed like Bench::Names, up to Y at index 4. Index 2 is the place of C, which the loops
    // over 0, 1, 3 and 4 leave out.
    double* inPlace[5] = {};
    const System::String extra = System::String(u"EXTRA");
    // Built once with the object, so converting the names to strings is not part of the timed
    // loop. The positions must agree with Bench::Names, because set uses one index for both the
    // key and the number.
    const System::String keys[5] = {System::String(u"A"), System::String(u"B"), System::String(), System::String(u"X"),
                                    System::String(u"Y")};
};

// Numbers in the validator's order of the formula's names.
std::vector<double> ordered(const std::vector<std::string>& names, const double* numbers) {
    // Names B and Z with Values give {2.2, 4.123456}. A name outside Bench::Names adds nothing, so
    // the result is then shorter than names; the prepare methods of the compiled engines compare
    // the two sizes to refuse such a formula.
    std::vector<double> out;
    for (const std::string& name : names)
        for (int i = 0; i < Bench::NameCount; ++i)
            if (name == Bench::Names[i])
                out.push_back(numbers[i]);
    return out;
}

// The formula compiled with its names in the validator's order, or null.
std::unique_ptr<CompiledFormula> compiledFrom(const std::string& text) {
    // The tree ends with this function while the compiled formula goes on to be used. Parsing,
    // collecting the names and compiling all happen in here, so parseCosts gets the sum of the
    // three when it times this call.
    const auto tree = parsed(text);
    if (!tree)
        return nullptr;
    return std::make_unique<CompiledFormula>(tree.get(), CompiledFormula::namesOf(tree.get()));
}

// backend: machine code where there is a translator, or the interpreter.
class Compiled final : public Engine {
public:
    // The interpreter is not among allEngines; writePowerGaps makes its own. The default backend
    // gives the engine named "compiled" that the report's ratios look up.
    explicit Compiled(CompiledFormula::Backend backend = CompiledFormula::Backend::MachineCode)
        : Engine(backend == CompiledFormula::Backend::MachineCode ? "compiled" : "interpreter"), backend(backend) {}
    bool prepare(const Formula& f) override {
        const auto tree = parsed(f.text);
        if (!tree)
            return false;
        compiled = std::make_unique<CompiledFormula>(tree.get(), CompiledFormula::namesOf(tree.get()), backend);
        // The compiled formula reads its numbers by position, so both sets are packed once in the
        // order of names() and the timed loop passes just a pointer.
        normal = ordered(compiled->names(), Bench::Values);
        swapped = ordered(compiled->names(), Bench::Swapped);
        // A shortfall means that the formula has a name without a benchmark number; evaluating
        // would then read past the end of the vector, so the formula is refused.
        return normal.size() == compiled->names().size();
    }
    double value(bool swap) override { return compiled->evaluate(swap ? swapped.data() : normal.data()).val(); }
    double run(std::size_t n) override {
        double sum = 0;
        for (std::size_t i = 0; i < n; ++i)
            sum += compiled->evaluate(i & 1 ? swapped.data() : normal.data()).val();
        return sum;
    }

private:
    CompiledFormula::Backend backend;
    std::unique_ptr<CompiledFormula> compiled;
    std::vector<double> normal, swapped;
};

// The batch engines evaluate whole blocks of this size whatever n is. It has to be at least 2,
// because value reads row 0 for the numbers and row 1 for the swapped ones; an even size gives
// both sets the same share.
constexpr std::size_t BatchRows = 1000;

// Columns of BatchRows rows, alternating the numbers and the swapped numbers.
std::vector<std::vector<double>> columnsFor(const std::vector<double>& normal, const std::vector<double>& swapped) {
    // One column for each number and one entry for each row. For A the column runs 1.1, 2.2, 1.1,
    // 2.2 and so on, so each row is one complete set of numbers, normal in even rows and swapped
    // in odd ones.
    std::vector<std::vector<double>> columns(normal.size(), std::vector<double>(BatchRows));
    for (std::size_t i = 0; i < normal.size(); ++i)
        for (std::size_t r = 0; r < BatchRows; ++r)
            columns[i][r] = r & 1 ? swapped[i] : normal[i];
    return columns;
}

// Evaluates a block of rows in one call, reading columns through an array of pointers and writing
// a value and a result code for each row. The buffers are set up in prepare, so run itself
// allocates none of them.
class CompiledBatch final : public Engine {
public:
    CompiledBatch() : Engine("compiled, batch") {}
    bool prepare(const Formula& f) override {
        compiled = compiledFrom(f.text);
        if (!compiled)
            return false;
        columns = columnsFor(ordered(compiled->names(), Bench::Values), ordered(compiled->names(), Bench::Swapped));
        // The pointers lead into the buffers of columns, so they have to be collected again each
        // time columns is replaced.
        pointers.clear();
        for (const auto& c : columns)
            pointers.push_back(c.data());
        values.assign(BatchRows, 0.0);
        codes.assign(BatchRows, ExpressionOk);
        // As in Compiled, fewer columns than names means that a name has no number, and the batch
        // would read a pointer that is not there.
        return columns.size() == compiled->names().size();
    }
    double value(bool swap) override {
        // Even run(1) fills a whole block, which leaves the result for the numbers in row 0 and
        // for the swapped numbers in row 1.
        run(1);
        return values[swap ? 1 : 0];
    }
    double run(std::size_t n) override {
        double sum = 0;
        for (std::size_t done = 0; done < n; done += BatchRows) {
            compiled->evaluate(pointers.data(), BatchRows, values.data(), codes.data());
            // One row of each block is enough to make the returned sum depend on the work; adding
            // all 1,000 would put a second loop into the measured time.
            sum += values[0];
        }
        return sum;
    }
    // Rounds up to whole blocks, in step with the loop in run: n = 16 counts as 1,000 evaluations
    // and n = 1,500 as 2,000. timeEvaluation divides by this, so a mismatch with run would scale
    // the reported times.
    std::size_t evaluations(std::size_t n) const override { return (n + BatchRows - 1) / BatchRows * BatchRows; }

private:
    std::unique_ptr<CompiledFormula> compiled;
    std::vector<std::vector<double>> columns;
    std::vector<const double*> pointers;
    std::vector<double> values;
    std::vector<ExpressionResult> codes;
};

const Bench::NativeFormula* nativeFor(const std::string& text) {
    // Filled on the first call and kept for the rest of the program. The key is the exact text, so
    // a formula in the file that differs by one space from the compiled table has no native
    // counterpart. Of two entries with the same text the later one stays.
    static const std::map<std::string, const Bench::NativeFormula*> byText = [] {
        std::map<std::string, const Bench::NativeFormula*> m;
        for (int i = 0; i < Bench::nativeFormulaCount; ++i)
            m[Bench::nativeFormulas[i].text] = &Bench::nativeFormulas[i];
        return m;
    }();
    const auto it = byText.find(text);
    return it == byText.end() ? nullptr : it->second;
}

// The ceiling that the scalar engines are compared with. The compiled functions take their numbers
// in the order of Bench::Names, so the arrays are passed as they stand, without the reordering
// that Compiled needs.
class Native final : public Engine {
public:
    Native() : Engine("native C++") {}
    bool prepare(const Formula& f) override {
        const auto* native = nativeFor(f.text);
        function = native ? native->function : nullptr;
        // A formula that is not in the compiled table is refused, which measure counts as a
        // failure of this engine.
        return function != nullptr;
    }
    double value(bool swap) override { return function(swap ? Bench::Swapped : Bench::Values); }
    double run(std::size_t n) override {
        double sum = 0;
        // The pointer itself is volatile, so it is read again for each call and the compiler
        // cannot assume which function it leads to; that keeps the formula from being inlined into
        // the loop or moved out of it.
        double (*const volatile f)(const double*) = function; // called through a pointer, like the others
        for (std::size_t i = 0; i < n; ++i)
            sum += f(i & 1 ? Bench::Swapped : Bench::Values);
        return sum;
    }

private:
    double (*function)(const double*) = nullptr;
};

using BatchLoop = void (*)(const double* const*, std::size_t, double*);

// The loop of the formula built for this processor, or null for none.
BatchLoop nativeLoopFor(const std::string& text) {
    // Works like the table in nativeFor, but holds the loops themselves, as an entry here has
    // nothing else to offer.
    static const std::map<std::string, BatchLoop> byText = [] {
        std::map<std::string, BatchLoop> m;
        for (int i = 0; i < Bench::nativeLoopCount; ++i)
            m[Bench::nativeLoops[i].text] = Bench::nativeLoops[i].batch;
        return m;
    }();
    const auto it = byText.find(text);
    return it == byText.end() ? nullptr : it->second;
}

// The native loop over the same columns as the batch, the formula inlined in
// its body: the loop a programmer would write, vectorised where the compiler
// can; built with the build's flags, or for this processor (forThisProcessor).
class NativeBatch final : public Engine {
public:
    explicit NativeBatch(bool forThisProcessor)
        : Engine(forThisProcessor ? "native C++, batch, -O3 -march=native" : "native C++, batch"),
          forThisProcessor(forThisProcessor) {}
    bool prepare(const Formula& f) override {
        const auto* native = nativeFor(f.text);
        // The two builds come from separate tables: nativeLoops for this processor, the batch
        // member of nativeFormulas for the build's flags. Either lookup may find nothing, which
        // leaves null and makes prepare return false.
        batch = forThisProcessor ? nativeLoopFor(f.text) : native ? native->batch : nullptr;
        const std::vector<double> normal(Bench::Values, Bench::Values + Bench::NameCount),
            swapped(Bench::Swapped, Bench::Swapped + Bench::NameCount);
        // All nine columns are made, whichever names the formula uses, because the native loop
        // indexes its columns in the order of Bench::Names. CompiledBatch makes columns just for
        // the formula's own names.
        columns = columnsFor(normal, swapped);
        pointers.clear();
        for (const auto& column : columns)
            pointers.push_back(column.data());
        values.assign(BatchRows, 0.0);
        return batch != nullptr;
    }
    double value(bool swap) override {
        run(1);
        return values[swap ? 1 : 0];
    }
    double run(std::size_t n) override {
        double sum = 0;
        for (std::size_t done = 0; done < n; done += BatchRows) {
            batch(pointers.data(), BatchRows, values.data());
            // Takes one row of each block, as CompiledBatch does, so that both batches carry the
            // same small extra cost.
            sum += values[0];
        }
        return sum;
    }
    std::size_t evaluations(std::size_t n) const override { return (n + BatchRows - 1) / BatchRows * BatchRows; }

private:
    const bool forThisProcessor;
    BatchLoop batch = nullptr;
    std::vector<std::vector<double>> columns;
    std::vector<const double*> pointers;
    std::vector<double> values;
};

#ifdef MATHPARSER_BENCH_MUPARSER
// The variables are bound to the members of numbers by address, so changing the array is all it
// takes to change the input of the next Eval.
class MuParser final : public Engine {
public:
    MuParser() : Engine("muparser") {}
    bool prepare(const Formula& f) override {
        // muParser reports a formula it cannot read by an exception; it becomes a false return
        // here so that measure can go on with the next engine.
        try {
            parser = std::make_unique<mu::Parser>();
            std::copy(Bench::Values, Bench::Values + Bench::NameCount, numbers);
            // The parser keeps these addresses, so the array has to stay in place as long as the
            // parser is used. The engines are held through unique_ptr and do not move.
            for (int i = 0; i < Bench::NameCount; ++i)
                parser->DefineVar(Bench::Names[i], &numbers[i]);
            parser->SetExpr(f.text);
            // muParser parses on the first evaluation and not in SetExpr. Evaluating once here
            // brings syntax errors out inside the try block and keeps the parsing out of the timed
            // loop.
            parser->Eval();
            return true;
        } catch (const mu::Parser::exception_type&) {
            return false;
        }
    }
    double value(bool swap) override {
        // Writes all nine numbers outright, so the result does not depend on what state an earlier
        // run left the array in.
        std::copy(swap ? Bench::Swapped : Bench::Values, (swap ? Bench::Swapped : Bench::Values) + Bench::NameCount,
                  numbers);
        return parser->Eval();
    }
    double run(std::size_t n) override {
        double sum = 0;
        for (std::size_t i = 0; i < n; ++i) {
            // Swaps before each evaluation instead of writing a given set, so which set comes
            // first depends on the state before the call. An even n restores that state;
            // timeEvaluation starts at 16 and doubles, and registerNamed uses 2.
            std::swap(numbers[0], numbers[1]);
            std::swap(numbers[3], numbers[4]);
            sum += parser->Eval();
        }
        return sum;
    }

private:
    std::unique_ptr<mu::Parser> parser;
    double numbers[Bench::NameCount];
};
#endif

bool close(double got, double expected) {
    // Lets equal infinities pass, whose difference below would be NaN, and two zeros as well. NaN
    // is equal to nothing and fails both tests.
    if (got == expected)
        return true;
    // The tolerance is relative to the larger of the two magnitudes: near 3.3 it is about 3.3e-12.
    // With an expected value of 0 it shrinks along with the result, so a finite result other than
    // 0 does not pass.
    return std::abs(got - expected) <= 1e-12 * std::max(std::abs(got), std::abs(expected));
}

// The two results an engine gives (the numbers, then the swapped numbers).
bool check(Engine& e, const Formula& f, std::string& why) {
    // Both sets of numbers have to come out right, since run alternates between them. Testing just
    // the first would miss an engine that does not take up the changed numbers.
    double first, second;
    try {
        first = e.value(false);
        second = e.value(true);
    } catch (const std::exception& ex) {
        // An exception during evaluation counts as a wrong result and its message becomes the
        // reason, so one formula does not end the whole benchmark.
        why = ex.what();
        return false;
    }
    if (close(first, f.expected) && close(second, f.swapped))
        return true;
    char buffer[200];
    // Seventeen significant digits tell any two different doubles apart, so a deviation in the
    // last bit is still visible in the message.
    std::snprintf(buffer, sizeof buffer, "got %.17g and %.17g, expected %.17g and %.17g", first, second, f.expected,
                  f.swapped);
    why = buffer;
    return false;
}

// Nanoseconds an evaluation: the best of three runs of at least 20 µs.
double timeEvaluation(Engine& e) {
    // Starts even and stays even by doubling, which gives both sets of numbers the same share and
    // which MuParser::run needs to end in the state it began in.
    std::size_t n = 16;
    double best = 1e300;
    // The count goes up only after a run that was long enough; the short runs that search for n
    // are thrown away.
    for (int repeat = 0; repeat < 3;) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(e.run(n));
        const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        // At 10 ns an evaluation the runs grow from 160 ns at n = 16 to 20,480 ns at n = 2,048,
        // which is the first to count. The limit on n ends the doubling even if a run stays below
        // the 20 µs.
        if (ns < 20000 && n < (1u << 26)) {
            n *= 2;
            continue;
        }
        // Divides by what the engine really performed: a batch asked for 16 evaluations does
        // 1,000, and dividing by 16 would make it look over sixty times slower.
        best = std::min(best, ns / double(e.evaluations(n)));
        ++repeat;
    }
    return best;
}

// Times single calls for work that is long enough to measure alone, and keeps the smallest of
// five, which is the least disturbed. Temporaries that f creates are also destroyed within the
// measured time.
template <class F>
double timeOnce(F&& f) {
    double best = 1e300;
    for (int repeat = 0; repeat < 5; ++repeat) {
        const auto start = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double, std::nano>(Clock::now() - start).count());
    }
    return best;
}

// Takes its argument by value because it sorts it. An even count gives the mean of the middle two:
// {1, 3, 2, 10} gives 2.5. NaN must be left out beforehand, since it has no place in the sort
// order; writeEngines filters it for that reason.
double median(std::vector<double> v) {
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Averages the logarithms, which suits ratios: 2 and 0.5 come out as 1, where the arithmetic mean
// would say 1.25. The values have to be positive.
double geomean(const std::vector<double>& v) {
    if (v.empty())
        return NAN;
    double logs = 0;
    for (const double x : v)
        logs += std::log(x);
    return std::exp(logs / double(v.size()));
}

// NaN is the report's mark for "no value": median and geomean return it for empty input and
// measure leaves it for failures, and here all of them turn into a dash. The format must take
// exactly one double.
std::string cell(double v, const char* format = "%.1f") {
    if (std::isnan(v))
        return "–";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, format, v);
    return buffer;
}

// The command line: the formulas' file, the report's, and the flags left for
// Google Benchmark (the program's name first).
struct Arguments {
    // Both defaults come from macros that the build sets, so the program also runs without
    // arguments.
    std::string path = MATHPARSER_BENCH_FORMULAS, out = MATHPARSER_BENCH_OUT;
    std::vector<char*> rest;
};

Arguments argumentsOf(int argc, char** argv) {
    Arguments arguments;
    // Google Benchmark expects an argument list shaped like main's, with the program's name in
    // front.
    arguments.rest.push_back(argv[0]);
    for (int i = 1; i < argc; ++i) {
        // Needs a word after it. A final --out without one falls through to the next branch and
        // goes to Google Benchmark like any other flag.
        if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc)
            arguments.out = argv[++i];
        else if (std::strncmp(argv[i], "--", 2) == 0)
            arguments.rest.push_back(argv[i]);
        else
            arguments.path = argv[i];
    }
    return arguments;
}

// The engines in the report's order.
std::vector<std::unique_ptr<Engine>> allEngines() {
    // The order also sets the columns of the named table and of the file by formula. Names have to
    // differ, as indexOf returns the first match.
    std::vector<std::unique_ptr<Engine>> engines;
    engines.push_back(std::make_unique<Native>());
    engines.push_back(std::make_unique<NativeBatch>(false));
    engines.push_back(std::make_unique<NativeBatch>(true));
#ifdef MATHPARSER_BENCH_MUPARSER
    engines.push_back(std::make_unique<MuParser>());
#endif
    engines.push_back(std::make_unique<TreeWalker>());
    engines.push_back(std::make_unique<Facade>());
    engines.push_back(std::make_unique<Facade>(true));
    // No churn, all names, numbers written in place: the row that leaves the host's lookups out of
    // the time.
    engines.push_back(std::make_unique<Facade>(false, true, true));
    engines.push_back(std::make_unique<Compiled>());
    engines.push_back(std::make_unique<CompiledBatch>());
    return engines;
}

// Every engine on every formula: ns per evaluation, NaN where the engine
// failed (the first three failures of each told on standard error).
struct Measured {
    // References and not copies: the formulas and the engines have to outlive this object and keep
    // their order, because times and failures are indexed by position, times[e][f] being engine e
    // on formula f.
    const std::vector<Formula>& formulas;
    const std::vector<std::unique_ptr<Engine>>& engines;
    std::vector<std::vector<double>> times;
    std::vector<int> failures;

    // The engine of that name, or -1.
    int indexOf(const std::string& name) const {
        // The whole name has to match, so "compiled" does not find "compiled, batch". A build
        // without muparser gives -1 for it, which ratios accepts as a base.
        for (std::size_t e = 0; e < engines.size(); ++e)
            if (engines[e]->name == name)
                return int(e);
        return -1;
    }
    // Engine e's time ÷ engine base's, formula by formula where both have one
    // (and among says so); none where there is no base.
    std::vector<double> ratios(std::size_t e, int base, const std::vector<bool>& among = {}) const {
        std::vector<double> r;
        // No base gives an empty list, which geomean turns into NaN and cell into a dash.
        if (base < 0)
            return r;
        for (std::size_t f = 0; f < formulas.size(); ++f)
            if ((among.empty() || among[f]) && !std::isnan(times[e][f]) && !std::isnan(times[base][f]))
                r.push_back(times[e][f] / times[base][f]);
        return r;
    }
    // Includes the formulas that an engine could not take, as well as those with a wrong value or
    // an exception. main makes its exit status from this.
    int wrong() const {
        int count = 0;
        for (const int n : failures)
            count += n;
        return count;
    }
};

Measured measure(const std::vector<Formula>& formulas, const std::vector<std::unique_ptr<Engine>>& engines) {
    // All times start as NaN, so an engine that fails on a formula needs no entry of its own: the
    // initial value already says so.
    Measured m{formulas, engines, std::vector<std::vector<double>>(engines.size(), std::vector<double>(formulas.size(), NAN)),
               std::vector<int>(engines.size(), 0)};
    for (std::size_t f = 0; f < formulas.size(); ++f) {
        // All engines go through one formula before the next begins, and each is prepared right
        // before it is checked and timed, since an engine holds just one formula at a time.
        for (std::size_t e = 0; e < engines.size(); ++e) {
            std::string why;
            if (!engines[e]->prepare(formulas[f])) {
                why = "cannot take the formula";
            } else if (check(*engines[e], formulas[f], why)) {
                m.times[e][f] = timeEvaluation(*engines[e]);
                continue;
            }
            // The count goes on past three although the messages stop, so the report still shows
            // the full number.
            if (++m.failures[e] <= 3)
                std::fprintf(stderr, "%s: %s: %s\n", engines[e]->name.c_str(), formulas[f].text.c_str(), why.c_str());
        }
    }
    return m;
}

// Parse costs, formula by formula: the reader alone, the reader with names and
// compilation, muparser.
struct ParseCosts {
    // compile contains the cost of parse, because compiledFrom starts from the text. muparse stays
    // empty in a build without muparser and then shows as a dash.
    std::vector<double> parse, compile, muparse;
};

ParseCosts parseCosts(const std::vector<Formula>& formulas) {
    ParseCosts costs;
    for (const Formula& f : formulas) {
        // Freeing the tree is inside the measured time, as it is for the other two costs.
        costs.parse.push_back(timeOnce([&] { delete MathParserNode::parse(f.text.c_str()); }));
        costs.compile.push_back(timeOnce([&] { benchmark::DoNotOptimize(compiledFrom(f.text)); }));
#ifdef MATHPARSER_BENCH_MUPARSER
        costs.muparse.push_back(timeOnce([&] {
            mu::Parser p;
            double numbers[Bench::NameCount] = {};
            for (int i = 0; i < Bench::NameCount; ++i)
                p.DefineVar(Bench::Names[i], &numbers[i]);
            p.SetExpr(f.text);
            // The evaluation is needed to make muParser parse at all, so this cost holds setting
            // up the parser, parsing and one evaluation.
            benchmark::DoNotOptimize(p.Eval());
        }));
#endif
    }
    return costs;
}

// An engine a row: its median, its parse cost, and its ratios to native C++
// and to muparser. Batches go against the loop built for this processor, and
// (a second row) against the one built with the build's flags.
void writeEngines(std::ostream& md, const Measured& m, const ParseCosts& costs, const std::string& path) {
    // These texts have to match the names that the constructors build, character for character; a
    // mismatch gives -1 and dashes instead of ratios.
    const int native = m.indexOf("native C++"), nativeBatch = m.indexOf("native C++, batch, -O3 -march=native"),
              plainBatch = m.indexOf("native C++, batch"), mu = m.indexOf("muparser");
    md << "Formulas: " << m.formulas.size() << " from " << path << "\n\n";
    md << "| engine | median ns / evaluation | median ns / parse | × native (geomean) | × muparser (geomean) | wrong results |\n";
    md << "|---|---:|---:|---:|---:|---:|\n";
    for (std::size_t e = 0; e < m.engines.size(); ++e) {
        const std::string& name = m.engines[e]->name;
        std::vector<double> valid;
        // Failed formulas are taken out before median, which cannot sort NaN. An engine that
        // failed everywhere keeps an empty list and shows a dash.
        for (const double t : m.times[e])
            if (!std::isnan(t))
                valid.push_back(t);
        const bool isBatch = name.find("batch") != std::string::npos;
        double parse = NAN;
        // Exact names here, so the facade's variants show a dash instead of repeating the plain
        // facade's cost. The prefix test below it catches both "compiled" and "compiled, batch",
        // and the native engines match none of the branches.
        if (name == "tree walker" || name == "facade")
            parse = median(costs.parse);
        else if (name.rfind("compiled", 0) == 0)
            parse = median(costs.compile);
        else if (name == "muparser")
            parse = median(costs.muparse);
        // Writes one line of the table for the given base. The median, the parse cost and the
        // failures are the same for each line of an engine, and just the ratio to native changes.
        const auto row = [&](const std::string& label, int base) {
            md << "| " << label << " | " << cell(median(valid)) << " | " << cell(parse) << " | "
               << cell(geomean(m.ratios(e, base)), "%.2f") << " | " << cell(geomean(m.ratios(e, mu)), "%.2f") << " | "
               << m.failures[e] << " |\n";
        };
        // Scalar engines are set against the scalar native function, and the native batch for this
        // processor against itself, which gives 1.00.
        if (!isBatch || e == std::size_t(nativeBatch)) {
            row(name, isBatch ? nativeBatch : native);
        } else if (e == std::size_t(plainBatch)) {
            row(name + " (× native batch, -O3 -march=native)", nativeBatch);
        } else {
            // What is left is the compiled batch, which gets both lines: one against the widest
            // vectors, one against a loop built with the build's flags.
            row(name + " (× native batch, -O3 -march=native)", nativeBatch);
            row(name + " (× native batch, the build's flags)", plainBatch);
        }
    }
}

// The formulas with a part that occurs more than once (computed once), the
// compiled engines against native C++ on them.
void writeRepeated(std::ostream& md, const Measured& m) {
    // One flag for each formula, used as the filter of ratios. A formula that does not parse keeps
    // false.
    std::vector<bool> repeated(m.formulas.size(), false);
    for (std::size_t f = 0; f < m.formulas.size(); ++f)
        if (const std::unique_ptr<MathParserNode> tree = parsed(m.formulas[f].text))
            repeated[f] = detail::compile(tree.get(), CompiledFormula::namesOf(tree.get()), Rules{}).remembered > 0;
    const int native = m.indexOf("native C++"), nativeBatch = m.indexOf("native C++, batch, -O3 -march=native");
    const int compiled = m.indexOf("compiled"), batch = m.indexOf("compiled, batch");
    md << "\nFormulas with a repeated part (" << std::count(repeated.begin(), repeated.end(), true)
       << "): compiled × native " << cell(geomean(m.ratios(std::size_t(compiled), native, repeated)), "%.2f")
       << ", compiled batch × native batch "
       << cell(geomean(m.ratios(std::size_t(batch), nativeBatch, repeated)), "%.2f") << "\n";
}

// The formulas shown one by one, in the table and through Google Benchmark;
// an empty text stands for the longest random formula with functions.
const std::pair<const char*, std::string> Named[] = {
    {"A+1", "A+1"},
    {"sqrt(A^2+B^2)", "sqrt(A^2+B^2)"},
    {"Horner", "(((((((7*A+6)*A+5)*A+4)*A+3)*A+2)*A+1)*A+0.1)"},
    {"long random", ""},
};

std::size_t longestRandom(const std::vector<Formula>& formulas) {
    std::size_t longest = 0;
    // A tie keeps the earlier formula, since only a strictly longer text takes its place.
    for (std::size_t f = 0; f < formulas.size(); ++f)
        if (formulas[f].source == "bench_expr_random_with_functions.txt" &&
            formulas[f].text.size() > formulas[longest].text.size())
            longest = f;
    return longest;
}

// The last formula of that text, or -1.
int lastWithText(const std::vector<Formula>& formulas, const std::string& text) {
    // The search goes on to the end, so a text that occurs twice in the file gives the later
    // position.
    int found = -1;
    for (std::size_t i = 0; i < formulas.size(); ++i)
        if (formulas[i].text == text)
            found = int(i);
    return found;
}

// The named formulas' times, an engine a column; one not in the set shows the
// longest random formula's.
void writeNamed(std::ostream& md, const Measured& m) {
    const std::size_t longest = longestRandom(m.formulas);
    md << "\n| formula (ns / evaluation) |";
    for (const auto& e : m.engines)
        md << " " << e->name << " |";
    md << "\n|---|";
    for (std::size_t e = 0; e < m.engines.size(); ++e)
        md << "---:|";
    md << "\n";
    for (const auto& [label, text] : Named) {
        const int found = text.empty() ? -1 : lastWithText(m.formulas, text);
        // The fallback covers two cases: the empty text of "long random", and a named formula that
        // the file does not contain.
        const std::size_t f = found < 0 ? longest : std::size_t(found);
        md << "| " << label << (text.empty() ? " (" + std::to_string(m.formulas[f].text.size()) + " characters)" : "")
           << " |";
        for (std::size_t e = 0; e < m.engines.size(); ++e)
            md << " " << cell(m.times[e][f]) << " |";
        md << "\n";
    }
}

// The formulas of the powers' gaps: constant integer exponents other than 1,
// 2, 3, 4, -1, -2 (computed inline since, before that a call of pow), 1^y
// and x^0 (1 without a call), in ns per evaluation (a batch's per row), the
// interpreter measured here; and the compile cost against the parse.
void writePowerGaps(std::ostream& md, const Measured& m, const ParseCosts& costs) {
    const char* const texts[] = {"A^(2^3)-A^8", "-(1^(A-A))", "1.1234567*A^17+2.1234567*B^28+2.1234567*C^38",
                                 "4.4*A^12+3.3*A^11+2.2*A^10+1.1*A^9+9.9*A^8+8.8*A^7+7.7*A^6+6.6*A^5+5.5*A^4+4.4*A^3+3.3*A^2+2.2*A^1+1.1",
                                 "(((((((7*A+6)*A+5)*A+4)*A+3)*A+2)*A+1)*A+0.1)"};
    const int native = m.indexOf("native C++"), nativeBatch = m.indexOf("native C++, batch, -O3 -march=native"),
              compiled = m.indexOf("compiled"), batch = m.indexOf("compiled, batch");
    md << "\n| powers' gaps (ns / evaluation) | native C++ | compiled | interpreter | native batch, -O3 -march=native "
          "(per row) | compiled batch (per row) |\n|---|---:|---:|---:|---:|---:|\n";
    for (const char* text : texts) {
        const int f = lastWithText(m.formulas, text);
        // The formulas have to be in the file, as their expected values and the measured times
        // come from there; one that is missing loses its row.
        if (f < 0)
            continue;
        // This engine is not part of the measured set, so it has to go through the same steps as
        // in measure: prepare, then check, then time.
        Compiled interpreter(CompiledFormula::Backend::Interpreter);
        std::string why;
        const bool ok = interpreter.prepare(m.formulas[std::size_t(f)]) && check(interpreter, m.formulas[std::size_t(f)], why);
        // Guards the index before using it: an engine that is not there gives a dash, and one that
        // failed gives NaN, which cell also turns into a dash.
        const auto at = [&](int e) { return e < 0 ? std::string("–") : cell(m.times[std::size_t(e)][std::size_t(f)]); };
        md << "| " << text << " | " << at(native) << " | " << at(compiled) << " | "
           << (ok ? cell(timeEvaluation(interpreter)) : std::string("–")) << " | " << at(nativeBatch) << " | " << at(batch)
           << " |\n";
    }
    // The compile cost already contains the parse, so a ratio of 3.00 means that all the steps
    // after parsing take about twice as long as parsing.
    md << "\nCompile (parse, names, program, machine code) ÷ parse, medians over the set: "
       << cell(median(costs.compile) / median(costs.parse), "%.2f") << "\n";
}

// The facade against the compiled formula it runs, on the shared set and
// by the size of the host's dictionary.
void writeDictionary(std::ostream& md, const Measured& m) {
    const int facade = m.indexOf("facade"), compiled = m.indexOf("compiled"),
              alone = m.indexOf("facade, Evaluate alone (numbers written in place)"), mu = m.indexOf("muparser");
    md << "\nfacade ÷ compiled, geomean over the set: " << cell(geomean(m.ratios(std::size_t(facade), compiled)), "%.2f")
       << "; Evaluate alone ÷ compiled: " << cell(geomean(m.ratios(std::size_t(alone), compiled)), "%.2f")
       << "; Evaluate alone ÷ muparser: " << cell(geomean(m.ratios(std::size_t(alone), mu)), "%.2f")
       << "\n\n| dictionary (ns / evaluation) | facade | facade, a key added and removed before each call |"
          " compiled | muparser |\n|---|---:|---:|---:|---:|\n";
    const std::pair<const char*, const char*> sizes[] = {
        {"1 name: A+1", "A+1"}, {"3 names: A*X+B", "A*X+B"}, {"9 names: A*X+B*Y-C/Z+W*E-PI", "A*X+B*Y-C/Z+W*E-PI"}};
    for (const auto& [label, text] : sizes) {
        // These formulas need not be in the file, so there are no expected values to read. The
        // tree walker supplies them, and the check below then says whether the other engines agree
        // with it.
        Formula f{text, 0, 0, ""};
        TreeWalker walker;
        walker.prepare(f);
        f.expected = walker.value(false);
        f.swapped = walker.value(true);
        std::vector<std::unique_ptr<Engine>> row;
        // Both facades run with the formula's own names only, so the dictionary really has the 1,
        // 3 or 9 entries that the label says.
        row.push_back(std::make_unique<Facade>(false, false));
        row.push_back(std::make_unique<Facade>(true, false));
        row.push_back(std::make_unique<Compiled>());
#ifdef MATHPARSER_BENCH_MUPARSER
        row.push_back(std::make_unique<MuParser>());
#endif
        md << "| " << label << " |";
        for (std::size_t e = 0; e < 4; ++e) {
            std::string why;
            // The table has four columns in every build. Without muparser the row holds three
            // engines, and the size test, which has to come first, leaves the last column as a
            // dash.
            const bool ok = e < row.size() && row[e]->prepare(f) && check(*row[e], f, why);
            md << " " << (ok ? cell(timeEvaluation(*row[e])) : std::string("–")) << " |";
        }
        md << "\n";
    }
}

// Compiling split into its steps, median over the set; and memory per
// compiled formula with 10,000 of them alive.
void writeCompileSteps(std::ostream& md, const std::vector<Formula>& formulas) {
    std::vector<double> parse, names, interpreted, translated;
    for (const Formula& f : formulas) {
        parse.push_back(timeOnce([&] { benchmark::DoNotOptimize(parsed(f.text)); }));
        const std::unique_ptr<MathParserNode> tree = parsed(f.text);
        if (!tree)
            continue;
        names.push_back(timeOnce([&] { benchmark::DoNotOptimize(CompiledFormula::namesOf(tree.get())); }));
        // The list is made once outside the timed calls, so the two compile steps below do not
        // include collecting the names.
        const std::vector<std::string> list = CompiledFormula::namesOf(tree.get());
        // Building and destroying the formula are both measured. Passing its address to
        // DoNotOptimize keeps the unused object from being removed.
        interpreted.push_back(timeOnce([&] {
            const CompiledFormula c(tree.get(), list, CompiledFormula::Backend::Interpreter);
            benchmark::DoNotOptimize(&c);
        }));
        translated.push_back(timeOnce([&] {
            const CompiledFormula c(tree.get(), list, CompiledFormula::Backend::MachineCode);
            benchmark::DoNotOptimize(&c);
        }));
    }
    // The last column adds the medians of the single steps, so it need not equal the median of the
    // whole taken formula by formula.
    md << "\n| compile, median ns | parse | names | compile (interpreter) | compile (machine code) |"
          " parse + names + machine code ÷ parse |\n|---|---:|---:|---:|---:|---:|\n| the shared set | "
       << cell(median(parse), "%.0f") << " | " << cell(median(names), "%.0f") << " | "
       << cell(median(interpreted), "%.0f") << " | " << cell(median(translated), "%.0f") << " | "
       << cell((median(parse) + median(names) + median(translated)) / median(parse), "%.2f") << " |\n";

    // The bytes that malloc has handed out from its heap at this moment; the difference between
    // two readings is what was allocated in between and is still held.
    const auto heapBytes = [] { return double(mallinfo2().uordblks); };
    std::vector<std::unique_ptr<MathParserNode>> trees;
    // Goes round the set as often as needed, so formulas repeat, and skips those that do not
    // parse. The trees are made before the first reading and do not count in it.
    for (std::size_t i = 0; trees.size() < 10000; ++i)
        if (auto tree = parsed(formulas[i % formulas.size()].text))
            trees.push_back(std::move(tree));
    md << "\n| 10,000 compiled formulas alive | heap bytes each | machine code bytes each |\n"
          "|---|---:|---:|\n";
    for (const auto backend : {CompiledFormula::Backend::Interpreter, CompiledFormula::Backend::MachineCode}) {
        std::vector<CompiledFormula> alive;
        // Reserving before the reading keeps the vector's own storage, and with it the size of the
        // objects themselves, out of the difference. What counts is what each formula allocates
        // beyond that.
        alive.reserve(trees.size());
        const double heap = heapBytes(), code = double(detail::ExecutableMemory::bytesInUse());
        // All formulas stay alive until the second reading. They are released at the end of each
        // round, before the next backend takes its own starting values.
        for (const auto& tree : trees)
            alive.emplace_back(tree.get(), CompiledFormula::namesOf(tree.get()), backend);
        md << "| " << (backend == CompiledFormula::Backend::Interpreter ? "interpreted" : "machine code") << " | "
           << cell((heapBytes() - heap) / double(trees.size()), "%.0f") << " | "
           << cell((double(detail::ExecutableMemory::bytesInUse()) - code) / double(trees.size()), "%.0f") << " |\n";
    }
}

// Placing code among many formulas alive, every other one released so
// that the free space is in holes too small for the new code: the time
// to compile a 40-term formula (each kept), placement included.
void writePlacement(std::ostream& md) {
    // Builds X+A*1*X-B*2*X+A*3*X and so on up to 39, which makes forty terms with the leading X.
    std::string forty = "X";
    for (int i = 1; i < 40; ++i)
        forty += (i % 2 ? "+A*" : "-B*") + std::to_string(i) + "*X";
    const std::unique_ptr<MathParserNode> big = parsed(forty), small = parsed("A*3+sin(A)");
    const std::vector<std::string> bigNames = CompiledFormula::namesOf(big.get());
    md << "\n| compile a 40-term formula among others alive, µs | 1,000 alive | 10^6 alive |\n"
          "|---|---:|---:|\n| every other one released |";
    for (const std::size_t alive : {std::size_t(1000), std::size_t(1000000)}) {
        std::vector<CompiledFormula> held;
        held.reserve(alive);
        for (std::size_t i = 0; i < alive; ++i)
            held.emplace_back(small.get(), std::vector<std::string>{"A"});
        // Overwriting a formula with an interpreted one gives up its machine code but leaves the
        // element in place. The odd elements keep theirs, so the freed pieces lie between pieces
        // in use.
        for (std::size_t i = 0; i < alive; i += 2)
            held[i] = CompiledFormula(small.get(), {"A"}, CompiledFormula::Backend::Interpreter);
        std::vector<CompiledFormula> placed;
        // Room for all hundred at once, so the vector does not grow and move formulas while the
        // clock runs.
        placed.reserve(100);
        // One clock around all hundred, giving the mean and not the best as elsewhere: each new
        // formula stays alive, so each has to find a different place.
        const auto start = Clock::now();
        for (int i = 0; i < 100; ++i)
            placed.emplace_back(big.get(), bigNames);
        md << " " << cell(std::chrono::duration<double, std::micro>(Clock::now() - start).count() / 100) << " |";
    }
    md << "\n";
}

// Compile time by text length, parse excluded: linear in every shape,
// a failing constant subtree under a long chain among them. Beyond
// the translator's limits the program is interpreted, which compiles faster.
void writeCompileByLength(std::ostream& md) {
    const std::size_t lengths[] = {10, 100, 1000, 10000, 100000, 1000000};
    md << "\n| compile, µs (ns per character) | 10 | 100 | 1,000 | 10,000 | 100,000 | 1,000,000 |\n"
          "|---|---:|---:|---:|---:|---:|---:|\n";
    const struct { const char* label; const char* start; const char* unit; } shapes[] = {
        {"X+1+X+1+...", "X", "+1+X"},
        {"1/0+1+1+...", "1/0", "+1"},
        {"constants: 1+2*3+2*3+...", "1", "+2*3"},
        {"mixed: X+sin(X)*Y/2-X^2+...", "X", "+sin(X)*Y/2-X^2"},
    };
    for (const auto& shape : shapes) {
        md << "| " << shape.label << " |";
        for (const std::size_t length : lengths) {
            std::string text = shape.start;
            // Adds whole units while they still fit. "X" with "+1+X" at length 10 grows to 5 and
            // then 9 characters and stops; the mixed shape, whose unit has 15 characters, stays at
            // "X".
            while (text.size() + std::strlen(shape.unit) <= length)
                text += shape.unit;
            const std::unique_ptr<MathParserNode> tree = parsed(text);
            if (!tree) {
                md << " – |";
                continue;
            }
            const std::vector<std::string> names = CompiledFormula::namesOf(tree.get());
            const double ns = timeOnce([&] {
                const CompiledFormula compiled(tree.get(), names);
                benchmark::DoNotOptimize(&compiled);
            });
            // Dividing by 1,000 gives µs. The cost per character uses the real length of the text,
            // which can be shorter than the column's heading.
            md << " " << cell(ns / 1000.0) << " (" << cell(ns / double(text.size())) << ") |";
        }
        md << "\n";
    }
}

// Single calls of the number functions: the C library's beside the
// engine's correctly rounded ones, on 4,096 arguments uniform in
// (-10, 10) (ordinary inputs) and uniform in the exponent up to 2^1000
// (large ones, Payne-Hanek's reduction), one after another as a formula
// makes them; sqrt, the IEEE operation, for scale.
void writeNumberFunctions(std::ostream& md) {
    // A fixed seed, so repeated runs of the same program use the same arguments.
    std::mt19937_64 random(29);
    std::vector<double> ordinary(4096), large(4096);
    for (double& x : ordinary)
        x = std::uniform_real_distribution<double>(-10.0, 10.0)(random);
    for (double& x : large)
        x = std::exp2(std::uniform_real_distribution<double>(20.0, 1000.0)(random));
    // The function comes in as a pointer, so the library's functions and the engine's are called
    // in the same way. The result is the best of five passes over all arguments, divided by their
    // number.
    const auto perCall = [](const std::vector<double>& xs, double (*f)(double)) {
        double sum = 0;
        const double ns = timeOnce([&] {
            for (const double x : xs)
                sum += f(x);
        });
        benchmark::DoNotOptimize(sum);
        return ns / double(xs.size());
    };
    // The ordinary arguments are negative half of the time; without fabs the square root of those
    // would be NaN.
    const auto root = [](double x) { return std::sqrt(std::fabs(x)); };
    const struct {
        const char* name;
        double (*library)(double);
        double (*ours)(double);
    } functions[] = {
        {"sin", [](double x) { return std::sin(x); }, CorrectlyRounded::sin},
        {"cos", [](double x) { return std::cos(x); }, CorrectlyRounded::cos},
        {"tan", [](double x) { return std::tan(x); }, CorrectlyRounded::tan},
    };
    md << "\n| single call, ns (× sqrt) | sqrt |";
    for (const auto& f : functions)
        md << " " << f.name << " | correctly rounded " << f.name << " |";
    md << "\n|---|---:|";
    for (std::size_t i = 0; i < std::size(functions); ++i)
        md << "---:|---:|";
    md << "\n";
    for (const auto* xs : {&ordinary, &large}) {
        // Measured again for each set of arguments, so that the ratios in a row rest on the same
        // inputs.
        const double sqrtNs = perCall(*xs, root);
        md << "| " << (xs == &ordinary ? "x in (-10, 10)" : "x in [2^20, 2^1000)") << " | " << cell(sqrtNs) << " |";
        for (const auto& f : functions)
            for (const auto fn : {f.library, f.ours}) {
                const double ns = perCall(*xs, fn);
                md << " " << cell(ns) << " (" << cell(ns / sqrtNs, "%.1f") << ") |";
            }
        md << "\n";
    }
}

// Single calls of the number functions, the engine's correctly rounded
// ones beside the C library's: ns per call over 4096 ordinary
// arguments, the calls independent of each other as a batch's rows are.
void writeIndependentCalls(std::ostream& md) {
    constexpr std::size_t count = 4096;
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> decades(-3, 3), exponents(-50, 50);
    std::vector<double> xs(count), ys(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Uniform in the decimal exponent: x lies between 1e-3 and 1e3 and is positive, so log is
        // defined. With y between -50 and 50 the powers stay between 1e-150 and 1e150, far from
        // overflow and underflow.
        xs[i] = std::pow(10.0, decades(random));
        ys[i] = exponents(random);
    }
    // Takes each function as its own lambda type and not as a pointer, so the compiler can inline
    // the call into the loop.
    const auto perCall = [&](auto f) {
        return timeOnce([&] {
                   double sum = 0;
                   // Fifty passes over 4,096 pairs make 204,800 calls for each timing, and the
                   // division below uses the same two factors.
                   for (int repeat = 0; repeat < 50; ++repeat)
                       for (std::size_t i = 0; i < count; ++i)
                           sum += f(xs[i], ys[i]);
                   benchmark::DoNotOptimize(sum);
               }) /
               (50.0 * double(count));
    };
    // Measured before the table because both the heading and the ratios use it.
    const double sqrtNs = perCall([](double x, double) { return std::sqrt(x); });
    const struct {
        const char* name;
        double library, ours;
    } rows[] = {
        {"log(x), x in 1e-3..1e3", perCall([](double x, double) { return std::log(x); }),
         perCall([](double x, double) { return CorrectlyRounded::log(x); })},
        {"pow(x, y), y in -50..50", perCall([](double x, double y) { return std::pow(x, y); }),
         perCall([](double x, double y) { return CorrectlyRounded::pow(x, y); })},
    };
    md << "\n| single calls, ns (× sqrt, " << cell(sqrtNs, "%.2f")
       << " ns) | C library | correctly rounded | ÷ C library |\n|---|---:|---:|---:|\n";
    for (const auto& row : rows)
        md << "| " << row.name << " | " << cell(row.library, "%.2f") << " (" << cell(row.library / sqrtNs, "%.1f")
           << ") | " << cell(row.ours, "%.2f") << " (" << cell(row.ours / sqrtNs, "%.1f") << ") | "
           << cell(row.ours / row.library, "%.2f") << " |\n";
}
// Every formula's times, for a closer look: FILE-by-formula.tsv beside the report FILE.md.
void writeByFormula(const std::string& out, const Measured& m) {
    // Replaces the ending: report.md becomes report-by-formula.tsv. Without a dot, rfind gives
    // npos, substr keeps the whole name, and the suffix is added to it.
    std::ofstream all(out.substr(0, out.rfind('.')) + "-by-formula.tsv");
    all << "formula";
    for (const auto& e : m.engines)
        all << '\t' << e->name;
    all << '\n';
    for (std::size_t f = 0; f < m.formulas.size(); ++f) {
        all << m.formulas[f].text;
        for (std::size_t e = 0; e < m.engines.size(); ++e)
            all << '\t' << m.times[e][f];
        all << '\n';
    }
}

// The named formulas once more, through Google Benchmark, every engine on each.
void registerNamed(const std::vector<Formula>& formulas, const std::vector<std::unique_ptr<Engine>>& engines) {
    const std::size_t longest = longestRandom(formulas);
    for (const auto& [label, text] : Named) {
        // An empty text is first replaced by the longest random formula's, so all entries take the
        // same way through lastWithText. A named formula that the file lacks is left out here,
        // while writeNamed falls back to the longest.
        const int found = lastWithText(formulas, text.empty() ? formulas[longest].text : text);
        if (found < 0)
            continue;
        const Formula* formula = &formulas[std::size_t(found)];
        for (auto& engine : engines) {
            Engine* e = engine.get();
            const std::string benchName = std::string(label) + "/" + e->name;
            // The benchmark runs later, from main, and holds plain pointers to the engine and the
            // formula. Both vectors therefore have to stay alive and unchanged until
            // RunSpecifiedBenchmarks is done.
            benchmark::RegisterBenchmark(benchName.c_str(), [e, formula](benchmark::State& state) {
                // Prepares on each entry, because the engines are shared between benchmarks and
                // the last one may have left another formula in this engine.
                if (!e->prepare(*formula)) {
                    state.SkipWithError("cannot take the formula");
                    return;
                }
                for (auto _ : state)
                    benchmark::DoNotOptimize(e->run(2));
                state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(e->evaluations(2)));
            });
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    Arguments arguments = argumentsOf(argc, argv);
    const std::vector<Formula> formulas = Bench::readFormulas(arguments.path);
    const std::vector<std::unique_ptr<Engine>> engines = allEngines();
    // Comes before the report, since most of the tables read these times; the engines are checked
    // here as well.
    const Measured measured = measure(formulas, engines);
    const ParseCosts costs = parseCosts(formulas);

    // The report is collected in memory, so the console and the file get the same text and the
    // file is not opened before all tables are complete.
    std::ostringstream md;
    writeEngines(md, measured, costs, arguments.path);
    writeRepeated(md, measured);
    writeNamed(md, measured);
    writePowerGaps(md, measured, costs);
    writeDictionary(md, measured);
    writeCompileSteps(md, formulas);
    writePlacement(md);
    writeCompileByLength(md);
    writeNumberFunctions(md);
    writeIndependentCalls(md);
    std::fputs(md.str().c_str(), stdout);
    std::ofstream(arguments.out) << md.str();
    writeByFormula(arguments.out, measured);
    std::fprintf(stdout, "\n(written to %s)\n\n", arguments.out.c_str());

    registerNamed(formulas, engines);
    // Initialize takes the count by pointer and may lower it as it removes the flags it knows, so
    // it needs a variable of its own.
    int gargc = int(arguments.rest.size());
    benchmark::Initialize(&gargc, arguments.rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Any failure of any engine on the file's formulas makes the exit status 1, so a script can
    // see wrong results without reading the report.
    return measured.wrong() == 0 ? 0 : 1;
}
