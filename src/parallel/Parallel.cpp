#include <mathparser/Cores.h>
#include <mathparser/Parallel.h>

#include "parallel/Workers.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <utility>

namespace MathParser {

struct ParallelBatch::State {
    const CompiledFormula* formula;
    std::vector<const double*> columns;
    // A block's rows of each repeated number, which every block reads from its start.
    std::vector<std::vector<double>> repeats;
    std::vector<bool> repeated;
    std::size_t rows, blockRows, blocks;
    double* values;
    std::unique_ptr<double[]> buffer; // where the values go first, under an overlap
    double* into;                     // values, or the buffer
    ExpressionResult* codes;          // null in the form with failed rows
    std::vector<std::size_t>* failedRows;
    std::vector<std::vector<std::size_t>> failedOf; // each block's, in the form with failed rows
    std::unique_ptr<std::atomic<std::size_t>[]> failedIn; // each block's count, in the form with codes
    unsigned threads;
    std::function<void(std::size_t, std::size_t, const std::size_t*, std::size_t)> afterBlock;
    std::atomic<bool> outOfMemory{false};

    State(const CompiledFormula& f, const double* const* given, std::size_t n, double* v, ExpressionResult* c,
          std::vector<std::size_t>* failed, const ParallelOptions& options)
        : formula(&f), rows(n), values(v), into(v), codes(c), failedRows(failed), afterBlock(options.afterBlock) {
        const std::size_t names = f.names().size();
        blockRows = options.blockRows == 0 ? DefaultBlockRows : options.blockRows;
        blocks = rows == 0 ? 0 : (rows - 1) / blockRows + 1;
        threads = options.threads == 0 ? mathparser::usableCores() : options.threads;
        if (rows == 0)
            return;
        columns.assign(given, given + names);
        repeated.assign(names, false);
        for (std::size_t i = 0; i < names; ++i) {
            if (options.repeated && options.repeated[i]) {
                repeated[i] = true;
                repeats.emplace_back(std::min(rows, blockRows), *given[i]);
                columns[i] = repeats.back().data();
            }
        }
        // A block writes its rows once it has read them, which touches
        // no other block's numbers only where values is a column or
        // lies apart from each: decided here, once for every block.
        // Two extents of as many bytes overlap where their starts are fewer
        // bytes apart (by distance, which cannot wrap as end addresses may).
        const auto distance = [](const void* p, const void* q) {
            const auto x = reinterpret_cast<std::uintptr_t>(p), y = reinterpret_cast<std::uintptr_t>(q);
            return x < y ? y - x : x - y;
        };
        const std::uintptr_t most = std::numeric_limits<std::uintptr_t>::max();
        const std::uintptr_t bytes = rows > most / sizeof(double) ? most : rows * sizeof(double);
        bool apart = true;
        for (std::size_t i = 0; i < names; ++i)
            apart = apart && (repeated[i] || columns[i] == values || distance(columns[i], values) >= bytes);
        if (!apart) {
            buffer.reset(new double[rows]);
            into = buffer.get();
        }
        if (failedRows)
            failedOf.resize(blocks);
        else
            failedIn.reset(new std::atomic<std::size_t>[blocks]());
    }

    void run(std::size_t b) noexcept {
        const std::size_t first = b * blockRows, count = std::min(blockRows, rows - first);
        try {
            constexpr std::size_t Local = 16;
            const double* local[Local];
            std::unique_ptr<const double*[]> heap;
            const double** shifted = local;
            if (columns.size() > Local) {
                heap.reset(new const double*[columns.size()]);
                shifted = heap.get();
            }
            for (std::size_t i = 0; i < columns.size(); ++i)
                shifted[i] = repeated[i] ? columns[i] : columns[i] + first;
            if (failedRows) {
                std::vector<std::size_t>& failed = failedOf[b];
                formula->evaluate(shifted, count, into + first, failed);
                for (std::size_t& r : failed)
                    r += first;
                if (afterBlock)
                    afterBlock(first, count, failed.data(), failed.size());
            } else {
                const std::size_t failed = formula->evaluate(shifted, count, into + first, codes + first);
                failedIn[b].store(failed, std::memory_order_relaxed);
                if (afterBlock)
                    afterBlock(first, count, nullptr, failed);
            }
        } catch (...) {
            // std::bad_alloc, the one thing a batch raises: said by finish
            outOfMemory.store(true, std::memory_order_relaxed);
        }
    }
};

ParallelBatch::ParallelBatch(const CompiledFormula& formula, const double* const* columns, std::size_t rows,
                             double* values, ExpressionResult* codes, const ParallelOptions& options)
    : mState(std::make_unique<State>(formula, columns, rows, values, codes, nullptr, options)) {}

ParallelBatch::ParallelBatch(const CompiledFormula& formula, const double* const* columns, std::size_t rows,
                             double* values, std::vector<std::size_t>& failedRows, const ParallelOptions& options)
    : mState(std::make_unique<State>(formula, columns, rows, values, nullptr, &failedRows, options)) {}

ParallelBatch::ParallelBatch(ParallelBatch&&) noexcept = default;
ParallelBatch& ParallelBatch::operator=(ParallelBatch&&) noexcept = default;
ParallelBatch::~ParallelBatch() = default;

std::size_t ParallelBatch::blocks() const noexcept { return mState ? mState->blocks : 0; }

std::size_t ParallelBatch::firstRow(std::size_t block) const noexcept { return block * mState->blockRows; }

std::size_t ParallelBatch::rowsOf(std::size_t block) const noexcept {
    return std::min(mState->blockRows, mState->rows - firstRow(block));
}

void ParallelBatch::runBlock(std::size_t block) noexcept { mState->run(block); }

std::size_t ParallelBatch::finish() {
    State& s = *mState;
    if (s.outOfMemory.load())
        throw std::bad_alloc();
    if (s.buffer)
        std::copy(s.buffer.get(), s.buffer.get() + s.rows, s.values);
    std::size_t failed = 0;
    if (s.failedRows) {
        for (const std::vector<std::size_t>& rows : s.failedOf)
            failed += rows.size();
        s.failedRows->reserve(s.failedRows->size() + failed);
        for (const std::vector<std::size_t>& rows : s.failedOf)
            s.failedRows->insert(s.failedRows->end(), rows.begin(), rows.end());
    } else {
        for (std::size_t b = 0; b < s.blocks; ++b)
            failed += s.failedIn[b].load(std::memory_order_relaxed);
    }
    return failed;
}

std::size_t ParallelBatch::run() {
    State& s = *mState;
    const std::size_t parts = std::min<std::size_t>(s.threads, s.blocks);
    if (parts <= 1) {
        for (std::size_t b = 0; b < s.blocks; ++b)
            s.run(b);
        return finish();
    }
    // Each part has a stretch of blocks of its own, which it takes a block at
    // a time, so that threads first touch a fresh output each in its own
    // pages rather than waiting on one another's page faults. A part done
    // with its stretch takes blocks from the others', so that one slowed by
    // its neighbours, or never started, does not hold up the batch.
    const std::size_t stretch = (s.blocks + parts - 1) / parts;
    const std::unique_ptr<std::atomic<std::size_t>[]> taken(new std::atomic<std::size_t>[parts]());
    detail::runParts(parts, [&](std::size_t w) {
        for (std::size_t k = 0; k < parts;) {
            const std::size_t owner = (w + k) % parts;
            const std::size_t end = std::min(s.blocks, (owner + 1) * stretch);
            if (owner * stretch + taken[owner].load(std::memory_order_relaxed) >= end) {
                ++k;
                continue;
            }
            const std::size_t block = owner * stretch + taken[owner].fetch_add(1, std::memory_order_relaxed);
            if (block >= end) {
                ++k; // this stretch is done: the next one's
                continue;
            }
            s.run(block);
        }
    });
    return finish();
}

std::size_t evaluateParallel(const CompiledFormula& formula, const double* const* columns, std::size_t rows,
                             double* values, ExpressionResult* codes, const ParallelOptions& options) {
    return ParallelBatch(formula, columns, rows, values, codes, options).run();
}

std::size_t evaluateParallel(const CompiledFormula& formula, const double* const* columns, std::size_t rows,
                             double* values, std::vector<std::size_t>& failedRows, const ParallelOptions& options) {
    return ParallelBatch(formula, columns, rows, values, failedRows, options).run();
}

} // namespace MathParser
