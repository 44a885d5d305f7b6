// Every path computes the default environment's value and code whatever the
// host has set (flush-to-zero, denormals-are-zero, a rounding mode, traps),
// raises no signal, and leaves the host's registers, flags included, as they
// were. Each host setting and formula runs in a child process where there is
// fork, so that a signal is counted rather than ending the suite.

#include "TestUtil.h"

#include <eval/Policy.h>
#include <mathparser/MathParser.h>

#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#define MATHPARSER_TEST_FORK 1
#endif

using namespace MathParser;
using TestUtil::FloatRegisters;
using TestUtil::sameDouble;
using Backend = CompiledFormula::Backend;

namespace {

// What one call gave, and whether the registers were as before it.
struct Sample {
    double value;
    int code;
    int registersKept;
};

// X's numbers: zeros, subnormals, the least normal, ordinary numbers, and
// numbers whose powers overflow or underflow. Y is 0.75 throughout.
const double Inputs[] = {0.0,  -0.0, 5e-324, -5e-324, 1e-310, -3e-309, 2.2250738585072014e-308, 1e-300,
                         1e-160, 0.5,  1.0,    -1.0,    2.0,    3.0,     -7.5,                    1e308};
constexpr std::size_t InputCount = sizeof Inputs / sizeof Inputs[0];
constexpr double YValue = 0.75;
// Each input appears this often in a batch: in full groups of every width and in the rows after them.
constexpr std::size_t Copies = 9;

// Formulas whose zero tests or results meet the host's settings: divisions
// and powers whose zero test sees a subnormal, a repeated part, a constant
// part folded by the compiler, results that flush, and each function.
const char* const Formulas[] = {"1/X",    "X/X",    "(X+1)/X+2", "X^-1",   "X^-2",   "X^1",
                                "sqrt(X)", "ln(X)", "sin(X)",    "cos(X)", "tan(X)", "X^Y",
                                "(X*Y)/(X*Y)+sqrt(X*Y)", "X+1/1e-310", "X*1e-300*1e-10", "(X*X)^Y"};

// A sample's path and input (InputCount where it has none).
struct Label {
    std::string text;
    std::size_t input;
    bool codeOnly; // the sample's value is no formula's value
};

// Calls fn, noting in the sample whether the registers stayed as they were.
template <class F>
void record(std::vector<Sample>& out, F&& fn) {
    const FloatRegisters before = FloatRegisters::read();
    const ExpressionValue v = fn();
    const FloatRegisters after = FloatRegisters::read();
    out.push_back({v.val(), static_cast<int>(v.res()), before == after ? 1 : 0});
}

// Every path on every input, in one order, labels alongside where asked: the
// reader and compiler run here too, in whatever environment the caller has.
std::vector<Sample> everyPath(const char* text, Rules rules, std::vector<Label>* labels) {
    std::vector<Sample> out;
    const auto label = [&](const std::string& path, std::size_t input, bool codeOnly = false) {
        if (!labels)
            return;
        std::ostringstream x;
        x << std::hexfloat << Inputs[input];
        labels->push_back({path + ", X = " + x.str(), input, codeOnly});
    };
    std::unique_ptr<MathParserNode> tree;
    {
        const FloatRegisters before = FloatRegisters::read();
        tree.reset(MathParserNode::parse(text));
        out.push_back({0.0, tree ? 1 : 0, before == FloatRegisters::read() ? 1 : 0});
        if (labels)
            labels->push_back({"reading the text", InputCount, true});
    }
    if (!tree)
        return out;
    const std::vector<std::string> names = {"Y", "X"};
    for (std::size_t i = 0; i < InputCount; ++i) {
        SlotMap slots;
        slots.insert("X", ExpressionValue(Inputs[i]));
        slots.insert("Y", ExpressionValue(YValue));
        record(out, [&] { return MathParserEvaluator(slots, rules).evaluate(tree.get()); });
        label("the tree walker", i);
    }
    // The diagnostics' walk finds the failing part by the same zero tests.
    for (std::size_t i = 0; i < InputCount; ++i) {
        const double row[] = {YValue, Inputs[i]};
        record(out, [&] {
            const FailingPart part = findFailingPart(tree.get(), names, row, 200, rules);
            return ExpressionValue(static_cast<double>(part.failure),
                                   part.failure == FailingPart::Failure::None ? ExpressionOk : ExpressionError);
        });
        label("the failing part", i, true);
    }
    // The facade walks 32 times, then compiles; by the build's rules, the
    // default ones, so it runs with those alone.
    for (std::size_t i = 0; i < InputCount && rules.correctlyRounded == Rules{}.correctlyRounded; ++i) {
        TestUtil::Host host;
        if (!host.GetConstants(System::String::FromBytes(text)))
            continue;
        host.set(u"X", Inputs[i]);
        host.set(u"Y", YValue);
        for (int call = 1; call <= static_cast<int>(Eval::Policy::CompileAfter) + 1; ++call) {
            const auto one = [&] {
                try {
                    return ExpressionValue(host.Evaluate());
                } catch (const System::Exception&) {
                    return ExpressionValue(0.0, ExpressionError);
                }
            };
            if (call == 1 || call == static_cast<int>(Eval::Policy::CompileAfter) + 1) {
                record(out, one);
                label("the facade, call " + std::to_string(call), i);
            } else {
                one();
            }
        }
    }
    // Compiled: single rows and batches, machine code at every lane width and the interpreter.
    std::vector<std::pair<Backend, int>> settings;
    for (const int lanes : TestUtil::laneWidths())
        settings.push_back({Backend::MachineCode, lanes});
    settings.push_back({Backend::Interpreter, 0});
    std::vector<double> xs, ys(InputCount * Copies, YValue);
    for (std::size_t c = 0; c < Copies; ++c)
        xs.insert(xs.end(), Inputs, Inputs + InputCount);
    const double* columns[] = {ys.data(), xs.data()};
    for (const auto& [backend, lanes] : settings) {
        const TestUtil::ForcedLanes forced(lanes);
        std::unique_ptr<CompiledFormula> compiled;
        {
            const FloatRegisters before = FloatRegisters::read();
            compiled = std::make_unique<CompiledFormula>(tree.get(), names, backend, rules);
            out.push_back({0.0, 1, before == FloatRegisters::read() ? 1 : 0});
            if (labels)
                labels->push_back({"compiling", InputCount, true});
        }
        const std::string path = backend == Backend::Interpreter
                                     ? std::string("the interpreter")
                                     : "machine code (" + std::to_string(lanes) + " lanes)";
        for (std::size_t i = 0; i < InputCount; ++i) {
            const double row[] = {YValue, Inputs[i]};
            record(out, [&] { return compiled->evaluate(row); });
            label(path + ", single row", i);
        }
        std::vector<double> values(xs.size()), listedValues(xs.size());
        std::vector<ExpressionResult> codes(xs.size());
        std::vector<std::size_t> failed;
        const FloatRegisters before = FloatRegisters::read();
        compiled->evaluate(columns, xs.size(), values.data(), codes.data());
        compiled->evaluate(columns, xs.size(), listedValues.data(), failed);
        const int kept = before == FloatRegisters::read() ? 1 : 0;
        std::vector<int> listedCodes(xs.size(), 1);
        for (const std::size_t r : failed)
            listedCodes[r] = 0;
        for (std::size_t r = 0; r < xs.size(); ++r) {
            out.push_back({values[r], static_cast<int>(codes[r]), kept});
            label(path + ", batch row " + std::to_string(r), r % InputCount);
            out.push_back({listedValues[r], listedCodes[r], kept});
            label(path + ", batch listing failed rows, row " + std::to_string(r), r % InputCount);
        }
    }
    return out;
}

// The samples of everyPath under the host setting, in a child process where
// there is fork; signal is the signal that ended it (0 for none), why what
// made the setting impossible here.
struct HostRun {
    std::vector<Sample> samples;
    int signal = 0;
    std::string why;
};

HostRun underHost(const TestUtil::HostSetting& setting, const char* text, Rules rules) {
    HostRun run;
#if defined(MATHPARSER_TEST_FORK)
    int channel[2];
    if (pipe(channel) != 0) {
        run.why = "no pipe";
        return run;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        const std::string why = setting.set();
        std::vector<Sample> samples;
        if (why.empty())
            samples = everyPath(text, rules, nullptr);
        // The reason's length, then the reason or the samples.
        const std::size_t n = why.empty() ? samples.size() * sizeof(Sample) : why.size();
        const char status = why.empty() ? 'S' : 'W';
        const char* data = why.empty() ? reinterpret_cast<const char*>(samples.data()) : why.data();
        bool ok = write(channel[1], &status, 1) == 1 && write(channel[1], &n, sizeof n) == sizeof n;
        for (std::size_t done = 0; ok && done < n;) {
            const ssize_t w = write(channel[1], data + done, n - done);
            ok = w > 0;
            done += ok ? static_cast<std::size_t>(w) : 0;
        }
        _exit(ok ? 0 : 3);
    }
    close(channel[1]);
    std::string bytes;
    char buffer[65536];
    for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, static_cast<std::size_t>(got));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
        return run;
    }
    std::size_t n = 0;
    if (bytes.size() < 1 + sizeof n) {
        run.why = "the child process wrote nothing";
        return run;
    }
    std::memcpy(&n, bytes.data() + 1, sizeof n);
    const std::string payload = bytes.substr(1 + sizeof n, n);
    if (bytes[0] == 'W') {
        run.why = payload;
    } else {
        run.samples.resize(payload.size() / sizeof(Sample));
        std::memcpy(run.samples.data(), payload.data(), run.samples.size() * sizeof(Sample));
    }
#else
    // Without fork the cases run here: a signal would end the suite, which fails it.
    std::fenv_t saved;
    std::fegetenv(&saved);
    run.why = setting.set();
    if (run.why.empty())
        run.samples = everyPath(text, rules, nullptr);
    std::fesetenv(&saved);
#endif
    return run;
}

Rules rulesOf(bool correctlyRounded) {
    Rules rules;
    rules.correctlyRounded = correctlyRounded;
    return rules;
}

} // namespace

// In the default environment every path gives the tree walker's value and
// code on every input: the zero test means the same everywhere (a divisor or
// base is zero when it is ±0, never when it is subnormal).
TEST(HostEnvironment, EveryPathAgreesInTheDefaultEnvironment) {
    for (const bool correctlyRounded : {false, true}) {
        for (const char* text : Formulas) {
            std::vector<Label> labels;
            const std::vector<Sample> samples = everyPath(text, rulesOf(correctlyRounded), &labels);
            ASSERT_GT(samples.size(), 1 + InputCount) << text;
            for (std::size_t k = 1 + InputCount; k < samples.size(); ++k) {
                const std::size_t input = labels[k].input;
                if (input == InputCount)
                    continue;
                const Sample& walker = samples[1 + input];
                EXPECT_TRUE((labels[k].codeOnly || sameDouble(samples[k].value, walker.value)) &&
                            samples[k].code == walker.code)
                    << text << (correctlyRounded ? " (correctly rounded)" : "") << ", " << labels[k].text << ": "
                    << samples[k].value << "/" << samples[k].code << ", the tree walker " << walker.value << "/"
                    << walker.code;
            }
        }
    }
}

// Under each host setting, every path's value and code are the default
// environment's, no signal is raised, and each call leaves the registers as
// the host had them.
TEST(HostEnvironment, EverySettingGivesTheDefaultAnswer) {
    MATHPARSER_SKIP_UNDER_MEMCHECK();
    std::size_t count = 0;
    const TestUtil::HostSetting* settings = TestUtil::hostSettings(count);
    long compared = 0;
    for (std::size_t s = 0; s < count; ++s) {
        const TestUtil::HostSetting& setting = settings[s];
        bool skipped = false;
        for (const bool correctlyRounded : {false, true}) {
            for (const char* text : Formulas) {
                std::vector<Label> labels;
                const std::vector<Sample> expected = everyPath(text, rulesOf(correctlyRounded), &labels);
                const HostRun run = underHost(setting, text, rulesOf(correctlyRounded));
                const std::string where = std::string(text) + (correctlyRounded ? " (correctly rounded)" : "") +
                                          ", host " + setting.name;
                if (!run.why.empty()) {
                    std::cout << "not run: " << setting.name << ": " << run.why << '\n';
                    skipped = true;
                    break;
                }
                EXPECT_EQ(run.signal, 0) << where << ": the child was ended by signal " << run.signal;
                if (run.signal != 0)
                    continue;
                ASSERT_EQ(run.samples.size(), expected.size()) << where;
                long wrong = 0;
                for (std::size_t k = 0; k < expected.size(); ++k) {
                    const Sample& got = run.samples[k];
                    ++compared;
                    const bool same = sameDouble(got.value, expected[k].value) && got.code == expected[k].code;
                    wrong += !same || got.registersKept != 1;
                    if (wrong > 3)
                        continue; // the first few of a formula and setting are shown
                    EXPECT_TRUE(same) << where << ", " << labels[k].text << ": " << std::hexfloat << got.value << "/"
                                      << got.code << ", in the default environment " << expected[k].value << "/"
                                      << expected[k].code << std::defaultfloat;
                    EXPECT_EQ(got.registersKept, 1) << where << ", " << labels[k].text << ": the registers changed";
                }
                EXPECT_EQ(wrong, 0) << where << ": results unlike the default environment's, or registers changed";
            }
            if (skipped)
                break;
        }
    }
    EXPECT_GT(compared, 10000);
}

// The default environment is what the guard compares with: the test
// process starts in it.
TEST(HostEnvironment, TheProcessStartsInTheDefaultEnvironment) {
    EXPECT_TRUE(detail::defaultFloatEnvironment()) << FloatRegisters::read();
}
