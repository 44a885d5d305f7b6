#include <mathparser/CompiledFormula.h>
#include <mathparser/MathParserNode.h>
#include "compile/Compiler.h"
#include "compile/FloatGuard.h"
#include "compile/Interpreter.h"
#include "translate/MachineCode.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

namespace MathParser {

namespace detail {

// What copies of a compiled formula share.
struct Compiled {
    Program program;
    ExecutableMemory machine; // empty where interpreted
    // The batch form in machine code, translated on the first batch: formulas
    // evaluated one row at a time never pay for it.
    mutable std::once_flag batchOnce;
    mutable ExecutableMemory batch;
    mutable std::size_t batchLanes = 0;
    mutable bool batchMasks = false; // whether the batch writes masks: it can meet zero tests
    // Set once the batch is translated: std::call_once costs thread-local
    // stores and a library call on every batch, this one load.
    mutable std::atomic<bool> batchReady{false};
};

} // namespace detail

using detail::Instruction;
using detail::Op;

namespace {

// The program of a formula moved from: the constant 0.
const detail::Program& zeroProgram() noexcept {
    static const detail::Program zero{{{Op::LoadConst, 0, 0, 0.0}, {Op::End, 0, 0, 0.0}}, 0, 0, {}};
    return zero;
}

// The stack and remembered values of the fast path: on the caller's stack when few enough.
constexpr std::size_t LocalDepth = 64;

} // namespace

CompiledFormula::CompiledFormula(MathParserNode* root, std::vector<std::string> names, Rules rules)
    : CompiledFormula(root, std::move(names), Backend::MachineCode, rules) {}

Rules CompiledFormula::rules() const noexcept { return mCompiled ? mCompiled->program.rules : Rules{}; }

std::vector<std::string> CompiledFormula::namesOf(MathParserNode* root) { return detail::namesOf(root); }

CompiledFormula::CompiledFormula(MathParserNode* root, std::vector<std::string> names, Backend backend, Rules rules)
    : mNames(std::move(names)) {
    const detail::FloatGuard guard; // constant parts are computed here
    auto compiled = std::make_shared<detail::Compiled>();
    compiled->program = detail::compile(root, mNames, rules);
    if (backend == Backend::MachineCode)
        compiled->machine = detail::MachineCode::translate(compiled->program);
    mFast = detail::MachineCode::entry(compiled->machine);
    mCompiled = std::move(compiled);
}

// The source must not keep the entry of code it no longer owns.
CompiledFormula::CompiledFormula(CompiledFormula&& other) noexcept
    : mNames(std::move(other.mNames)), mCompiled(std::move(other.mCompiled)),
      mFast(std::exchange(other.mFast, nullptr)) {
    other.mNames.clear();
}

CompiledFormula& CompiledFormula::operator=(CompiledFormula&& other) noexcept {
    if (this != &other) {
        mNames = std::move(other.mNames);
        mCompiled = std::move(other.mCompiled);
        mFast = std::exchange(other.mFast, nullptr);
        other.mNames.clear();
    }
    return *this;
}

// The fast path, in machine code or here, computes plain doubles and notes
// whether a zero divisor or a zero base was met; without one no record can
// carry ExpressionError, and the numbers are those of the tree walker. With
// one, the exact path decides.
ExpressionValue CompiledFormula::evaluateOtherwise(const double* numbers) const {
    const detail::FloatGuard guard;
    if (mFast) {
        if (!guard.switched())
            return exact(numbers); // machine code met a zero test
        const detail::FastResult fast = mFast(numbers);
        return fast.zero ? exact(numbers) : ExpressionValue(fast.value);
    }
    const detail::Program& program = mCompiled ? mCompiled->program : zeroProgram();
    double local[LocalDepth];
    std::unique_ptr<double[]> heap;
    double* stack = local;
    const std::size_t values = detail::frameValues(program);
    if (values > LocalDepth) {
        heap.reset(new double[values]);
        stack = heap.get();
    }
    const detail::RowResult row =
        detail::interpretRow(program.code.data(), numbers, stack, stack + program.depth, program.rules);
    return row.zero ? exact(numbers) : ExpressionValue(row.acc);
}

ExpressionValue CompiledFormula::exact(const double* numbers) const {
    std::vector<ExpressionValue> stack;
    return exactWith(numbers, stack);
}

ExpressionValue CompiledFormula::exactWith(const double* numbers, std::vector<ExpressionValue>& stack) const {
    const detail::Program& program = mCompiled ? mCompiled->program : zeroProgram();
    stack.resize(detail::frameValues(program));
    detail::RowLanes<ExpressionValue> lanes(numbers, stack.data(), stack.data() + program.depth, program.rules);
    detail::interpret(program.code.data(), lanes);
    return lanes.acc;
}

namespace {

// The batch form in machine code, translated on the first call; null where
// it could not be had.
detail::MachineCode::BatchFunction batchOf(const detail::Compiled& compiled) {
    using detail::MachineCode;
    if (!compiled.batchReady.load(std::memory_order_acquire))
        std::call_once(compiled.batchOnce, [&] {
            const int lanes = MachineCode::batchLanes();
            compiled.batch = MachineCode::translateBatch(compiled.program, lanes);
            compiled.batchLanes = static_cast<std::size_t>(lanes);
            compiled.batchMasks = detail::testsZero(compiled.program);
            compiled.batchReady.store(true, std::memory_order_release);
        });
    return MachineCode::batchEntry(compiled.batch);
}

// The rows in runs of groups of lanes through the batch's machine code, the
// rows met by a zero test and those past the last whole group by the exact path.
// overlaps: values overlaps a column, starting at or before it.
template <class Sink, class Exact>
[[gnu::always_inline]] inline void machineCodeRuns(const detail::Compiled& compiled,
                                                   detail::MachineCode::BatchFunction batch,
                                                   const double* const* columns, std::size_t rows, double* values,
                                                   bool overlaps, Sink& sink, const Exact& exactRow) {
    const std::size_t lanes = compiled.batchLanes;
    constexpr std::size_t Groups = 256, MostLanes = 8;
    std::uint8_t masks[Groups];
    // Machine code writes a whole run of groups before a row met by a
    // zero test is computed again, which must still read its numbers:
    // over a column (overlaps), the run goes to a buffer first.
    double buffer[Groups * MostLanes];
    std::size_t r = 0;
    while (rows - r >= lanes) {
        // lanes is 2, 4 or 8: a shift, not a division
        const std::size_t groups = std::min(Groups, (rows - r) >> (lanes == 8 ? 3 : lanes == 4 ? 2 : 1));
        double* const into = overlaps ? buffer : values + r;
        batch(columns, r, groups, into, masks, sink.codesFrom(r)); // the machine code marks them computed
        for (std::size_t g = 0; g < groups && compiled.batchMasks; ++g) {
            if (g % 8 == 0 && g + 8 <= groups) {
                std::uint64_t eight;
                std::memcpy(&eight, masks + g, sizeof eight);
                if (eight == 0) {
                    g += 7; // no zero test in these eight groups
                    continue;
                }
            }
            if (masks[g] == 0)
                continue;
            for (std::size_t k = 0; k < lanes; ++k)
                if (masks[g] >> k & 1)
                    exactRow(r + g * lanes + k, into[g * lanes + k]);
        }
        if (overlaps)
            std::copy(buffer, buffer + groups * lanes, values + r);
        r += groups * lanes;
    }
    for (; r < rows; ++r)
        exactRow(r, values[r]);
}

// The rows through the interpreter, a block of rows at a time, the rows met by
// a zero test by the exact path.
template <class Sink, class Exact>
[[gnu::always_inline]] inline void interpreterBlocks(const detail::Program& program, const double* const* columns,
                                                     std::size_t rows, double* values, Sink& sink,
                                                     const Exact& exactRow) {
    using Block = detail::BlockLanes;
    std::vector<double> blockStack(detail::frameValues(program) * Block::Size);
    double* const remembered = blockStack.data() + program.depth * Block::Size;
    for (std::size_t first = 0; first < rows; first += Block::Size) {
        const std::size_t n = std::min(Block::Size, rows - first);
        Block lanes(columns, first, n, blockStack.data(), remembered, program.rules);
        detail::interpret(program.code.data(), lanes);
        sink.computed(first, n);
        for (std::size_t r = 0; r < n; ++r) {
            if (lanes.zero[r])
                exactRow(first + r, values[first + r]); // rows after it are not yet written
            else
                values[first + r] = lanes.acc[r];
        }
    }
}

} // namespace

template <class Sink>
std::size_t CompiledFormula::evaluateRows(const double* const* columns, std::size_t rows, double* values,
                                          Sink& sink) const {
    // Rows are written in ascending order, and a row's value is written once
    // all its numbers are read; writing values[r] touches only column rows up
    // to r where values starts at or before a column it overlaps. Where it
    // starts after one, writing would overwrite rows not yet read: the rows
    // go to a buffer of their own first.
    const auto address = [](const void* p) { return reinterpret_cast<std::uintptr_t>(p); };
    bool overlaps = false, ahead = false;
    for (std::size_t i = 0; i < mNames.size() && rows > 0; ++i) {
        if (address(values) < address(columns[i] + rows) && address(columns[i]) < address(values + rows)) {
            overlaps = true;
            ahead = ahead || address(columns[i]) < address(values);
        }
    }
    if (ahead) {
        std::vector<double> buffer(rows);
        const std::size_t failedRows = evaluateRows(columns, rows, buffer.data(), sink);
        std::copy(buffer.begin(), buffer.end(), values);
        return failedRows;
    }
    std::size_t failed = 0;
    // A row that met a zero test, or one the fast form leaves over, computed
    // by the exact path; the row is gathered only when there is one, and the
    // buffers serve every such row of the call.
    std::vector<double> row;
    std::vector<ExpressionValue> stack;
    const auto exactRow = [&](std::size_t r, double& value) {
        row.resize(mNames.size());
        for (std::size_t i = 0; i < mNames.size(); ++i)
            row[i] = columns[i][r];
        const ExpressionValue v = exactWith(row.data(), stack);
        value = v.val();
        sink.exact(r, v.res());
        failed += v.res() == ExpressionError;
    };
    const detail::MachineCode::BatchFunction batch = mFast && rows >= 2 ? batchOf(*mCompiled) : nullptr;
    if (batch)
        machineCodeRuns(*mCompiled, batch, columns, rows, values, overlaps, sink, exactRow);
    else
        interpreterBlocks(mCompiled ? mCompiled->program : zeroProgram(), columns, rows, values, sink, exactRow);
    return failed;
}

std::size_t CompiledFormula::evaluate(const double* const* columns, std::size_t rows, double* values,
                                      ExpressionResult* codes) const {
    const detail::FloatGuard guard;
    // Rows the exact path computes are marked computed first, then given their code.
    struct Codes {
        ExpressionResult* codes;
        // The interpreter's blocks; machine code writes its own.
        void computed(std::size_t first, std::size_t count) {
            std::fill(codes + first, codes + first + count, ExpressionOk);
        }
        void exact(std::size_t r, ExpressionResult code) { codes[r] = code; }
        ExpressionResult* codesFrom(std::size_t first) const { return codes + first; }
    } sink{codes};
    return evaluateRows(columns, rows, values, sink);
}

std::size_t CompiledFormula::evaluate(const double* const* columns, std::size_t rows, double* values,
                                      std::vector<std::size_t>& failedRows) const {
    const detail::FloatGuard guard;
    struct Failed {
        std::vector<std::size_t>& rows;
        void computed(std::size_t, std::size_t) {}
        void exact(std::size_t r, ExpressionResult code) {
            if (code == ExpressionError)
                rows.push_back(r);
        }
        ExpressionResult* codesFrom(std::size_t) const { return nullptr; }
    } sink{failedRows};
    return evaluateRows(columns, rows, values, sink);
}

} // namespace MathParser
