#ifndef MATHPARSER_TESTS_TESTUTIL_H
#define MATHPARSER_TESTS_TESTUTIL_H

// Helpers shared by the test suites: comparing doubles, a host class, and the
// outcome of computing a text.

#include <eval/Evaluator.h>
#include <eval/System.h>
#include <mathparser/MathParser.h>
#include "translate/MachineCode.h"
#include "HostEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

namespace TestUtil {

// The same double bit for bit, -0.0 apart from 0.0; any NaN matches any NaN,
// since which of two NaNs an operation returns follows the machine's operand order.
inline bool sameDouble(double a, double b) {
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    std::uint64_t x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

// A host as the runtime would have one: a class of its own derived from Evaluator.
class Host : public Eval::Evaluator {
public:
    using Evaluator::Dispose;
    using Evaluator::Evaluate;
    using Evaluator::GetConstants;
    using Evaluator::mConstants;

    std::vector<std::u16string> names() const {
        std::vector<std::u16string> out;
        for (const auto& entry : *mConstants)
            out.push_back(entry.Key.Units());
        return out;
    }
    double number(const char16_t* name) const { return (*mConstants)[System::String(name)]; }
    void set(const char16_t* name, double value) { (*mConstants)[System::String(name)] = value; }
};

// How computing a text ended: no formula, an error record (or the facade's
// exception), or a number.
struct Outcome {
    enum class Kind { Refused, Failed, Number } kind;
    double value;

    static Outcome refused() { return {Kind::Refused, 0.0}; }
    static Outcome failed() { return {Kind::Failed, 0.0}; }
    static Outcome number(double v) { return {Kind::Number, v}; }
    static Outcome of(const MathParser::ExpressionValue& v) {
        return v.res() == MathParser::ExpressionOk ? number(v.val()) : failed();
    }

    friend bool operator==(const Outcome& a, const Outcome& b) {
        return a.kind == b.kind && (a.kind != Kind::Number || sameDouble(a.value, b.value));
    }
    friend bool operator!=(const Outcome& a, const Outcome& b) { return !(a == b); }
    friend std::ostream& operator<<(std::ostream& out, const Outcome& o) {
        switch (o.kind) {
        case Kind::Refused: return out << "refused";
        case Kind::Failed: return out << "failed";
        default: return out << o.value;
        }
    }
};

// The outcome through the reader, the validator and the tree walker.
inline Outcome walked(const std::string& text) {
    const std::unique_ptr<MathParser::MathParserNode> tree(MathParser::MathParserNode::parse(text.c_str()));
    if (!tree)
        return Outcome::refused();
    MathParser::MathParserValidator validator{MathParser::SlotMap()};
    const MathParser::SlotMap names = validator.GetSlots(tree.get());
    return Outcome::of(MathParser::MathParserEvaluator(names).evaluate(tree.get()));
}

// The outcome through the facade, every name at 0.
inline Outcome throughTheFacade(const std::string& text) {
    Host host;
    if (!host.GetConstants(System::String::FromBytes(text)))
        return Outcome::refused();
    try {
        return Outcome::number(host.Evaluate());
    } catch (const System::Exception&) {
        return Outcome::failed();
    }
}

// The batch form's lane widths: packed SSE2 always, AVX where the processor
// has AVX2, AVX-512 where it and the OS run it (valgrind does not). The
// processor's choice is its widest. Forcing one lasts for the formulas whose
// first batch runs while it is forced.
inline int processorLanes() {
    static const int lanes = [] {
        MathParser::detail::MachineCode::forceBatchLanesForTesting(0);
        return MathParser::detail::MachineCode::batchLanes();
    }();
    return lanes;
}
// Why this machine cannot run batches of lanes rows; empty when it can.
inline std::string whyNot(int lanes) {
    if (lanes <= processorLanes())
        return {};
#if !defined(__x86_64__) && !defined(_M_X64)
    return "batches run " + std::to_string(processorLanes()) + " lanes on this instruction set";
#endif
    return lanes == 8 ? "8 lanes need AVX-512 (F and DQ) with the OS's zmm state: this processor, or valgrind, "
                        "which cannot run AVX-512, lacks them"
                      : "4 lanes need AVX2: this processor lacks it";
}
struct ForcedLanes {
    explicit ForcedLanes(int lanes) { MathParser::detail::MachineCode::forceBatchLanesForTesting(lanes); }
    ~ForcedLanes() { MathParser::detail::MachineCode::forceBatchLanesForTesting(0); }
};
// The lane widths this machine runs.
inline std::vector<int> laneWidths() {
    std::vector<int> widths;
    for (const int lanes : {8, 4, 2})
        if (whyNot(lanes).empty())
            widths.push_back(lanes);
    return widths;
}

} // namespace TestUtil

namespace TestUtil {
// Under memcheck (the memcheck run of a suite sets MATHPARSER_MEMCHECK) one of
// the heaviest tables checks every stride-th row only, and says so in the
// test's output; elsewhere it checks every row. A stride prime to the table's
// dimensions keeps every column's values among the rows checked.
inline std::size_t memcheckStride(std::size_t stride) {
    if (std::getenv("MATHPARSER_MEMCHECK") == nullptr)
        return 1;
    std::cout << "[ REDUCED  ] under memcheck this table checks one row in " << stride
              << "; the other builds check them all\n";
    return stride;
}
} // namespace TestUtil

// Leaves out a case too slow to run under memcheck; the memcheck run of a
// suite sets MATHPARSER_MEMCHECK.
#define MATHPARSER_SKIP_UNDER_MEMCHECK()                 \
    if (std::getenv("MATHPARSER_MEMCHECK") != nullptr)   \
    GTEST_SKIP() << "too slow under memcheck; the sanitizer build runs it"

#endif
