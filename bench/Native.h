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

} // namespace Bench

#endif
