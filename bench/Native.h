#ifndef MATHPARSER_BENCH_NATIVE_H
#define MATHPARSER_BENCH_NATIVE_H

#include <cstddef>

namespace Bench {

// A benchmark formula compiled as C++; v holds the numbers in the order of
// Names. batch is the loop over rows with the formula inlined in its body, so
// that the compiler may vectorise it: out[r] from columns[i][r].
struct NativeFormula {
    const char* text;
    double (*function)(const double* v);
    void (*batch)(const double* const* columns, std::size_t rows, double* out);
};

extern const NativeFormula nativeFormulas[];
extern const int nativeFormulaCount;

// The same batch loops built -O3 -march=native -ffp-contract=off: the loop a
// programmer would build for this processor, with its widest vectors and no
// fused multiply-adds (which would change the results).
struct NativeLoop {
    const char* text;
    void (*batch)(const double* const* columns, std::size_t rows, double* out);
};

extern const NativeLoop nativeLoops[];
extern const int nativeLoopCount;

} // namespace Bench

#endif
