#ifndef MATHPARSER_PARALLEL_H
#define MATHPARSER_PARALLEL_H

// Batches over several threads. The engine otherwise starts no threads, and
// its only locks guard what formulas share (executable memory, a formula's
// first batch); the forms here are the exception: they run the rows of one
// batch on threads of the library's own (kept between calls, so that a call
// does not pay for starting them, and handed over under a lock), or hand the
// blocks to a host that runs them on threads of its own. Every form's work has ended when it returns:
// no thread reads a column or writes a value afterwards.

#include <mathparser/CompiledFormula.h>
#include <mathparser/Export.h>
#include <mathparser/ExpressionValue.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace MathParser {

struct ParallelOptions {
    // How many threads compute, the caller's among them; 0 for
    // mathparser::usableCores(). Never more than the blocks are.
    unsigned threads = 0;
    // Rows per block, the unit a thread takes at a time; 0 for
    // ParallelBatch::DefaultBlockRows. Results do not depend on it.
    std::size_t blockRows = 0;
    // Where given and repeated[i] is true, columns[i] points at one number
    // that every row reads (a scalar broadcast), rather than a column.
    const bool* repeated = nullptr;
    // Where given, called on the thread that ran a block, once its values are
    // written and its codes or failed rows known: first and count are its rows,
    // failed and failedCount its failed rows (numbers of the whole batch,
    // ascending; failed is null in the form with codes). For work of the
    // host's own on those rows while they are in cache; it must not throw, and
    // calls for different blocks run at the same time. Under an output that
    // overlaps a column otherwise than exactly (see below) the values are not
    // yet in place when it is called: they are once the batch has finished.
    std::function<void(std::size_t first, std::size_t count, const std::size_t* failed, std::size_t failedCount)>
        afterBlock;
};

// One batch cut into blocks of rows, for a host that runs the blocks on
// threads of its own: runBlock(b) for every b below blocks(), each once, on
// any threads and in any order, then finish() once all have returned. The
// results are those of the one-thread batch forms of CompiledFormula for the
// same arguments, bit for bit in values and codes, whatever the threads and
// the order: rows are independent, and every block computes exactly as the
// one-thread form does. The formula, the columns and the outputs must outlive
// the batch; the batch itself is not to be used from two threads at once but
// for runBlock.
//
// values may overlap the columns in any way. Where it is exactly one of them
// (in place) or overlaps none, each block writes its own rows; otherwise a
// block's rows could overwrite numbers another block has yet to read, so the
// values go to a buffer of the batch's own, copied into place by finish().
// codes must not overlap the columns.
class MATHPARSER_API ParallelBatch {
public:
    // Rows per block unless ParallelOptions says otherwise: enough that a
    // block's cost dwarfs taking it, few enough that a block's columns and
    // values stay in a core's cache while afterBlock sees to them.
    static constexpr std::size_t DefaultBlockRows = 32768;

    // A batch writing each row's value and code, as CompiledFormula's
    // evaluate(columns, rows, values, codes). Raises std::bad_alloc when
    // memory runs out (for the buffer an overlap needs, or a copy of a
    // repeated number per block row).
    ParallelBatch(const CompiledFormula& formula, const double* const* columns, std::size_t rows, double* values,
                  ExpressionResult* codes, const ParallelOptions& options = {});
    // A batch writing each row's value, and appending the failed rows to
    // failedRows in ascending order (by finish()), as CompiledFormula's
    // evaluate(columns, rows, values, failedRows).
    ParallelBatch(const CompiledFormula& formula, const double* const* columns, std::size_t rows, double* values,
                  std::vector<std::size_t>& failedRows, const ParallelOptions& options = {});
    ParallelBatch(ParallelBatch&&) noexcept;
    ParallelBatch& operator=(ParallelBatch&&) noexcept;
    ~ParallelBatch();

    std::size_t blocks() const noexcept;
    // The first row of block b and its number of rows.
    std::size_t firstRow(std::size_t block) const noexcept;
    std::size_t rowsOf(std::size_t block) const noexcept;

    // Computes block b (below blocks()); safe on many threads at once for
    // different blocks. Never throws: memory running out is kept for finish().
    void runBlock(std::size_t block) noexcept;

    // Once every block has run: moves buffered values into place, appends the
    // failed rows, and returns how many rows failed. Raises std::bad_alloc
    // where a block or failedRows ran out of memory (values and codes are then
    // undefined). Calling it twice, or before every block ran, is an error
    // of the caller's.
    std::size_t finish();

    // Runs every block on options.threads threads (the caller's and the
    // library's own), then finish(). A thread that cannot be started leaves
    // its blocks to the others: the batch still completes, on fewer threads.
    std::size_t run();

private:
    struct State;
    std::unique_ptr<State> mState;
};

// The batch of ParallelBatch run on options.threads threads: the values and
// codes of CompiledFormula::evaluate(columns, rows, values, codes), bit for
// bit. Returns how many rows failed; raises std::bad_alloc when memory runs out.
MATHPARSER_API std::size_t evaluateParallel(const CompiledFormula& formula, const double* const* columns,
                                            std::size_t rows, double* values, ExpressionResult* codes,
                                            const ParallelOptions& options = {});

// The same with the failed rows appended to failedRows in ascending order.
MATHPARSER_API std::size_t evaluateParallel(const CompiledFormula& formula, const double* const* columns,
                                            std::size_t rows, double* values, std::vector<std::size_t>& failedRows,
                                            const ParallelOptions& options = {});

} // namespace MathParser

#endif
