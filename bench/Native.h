#ifndef MATHPARSER_BENCH_NATIVE_H
#define MATHPARSER_BENCH_NATIVE_H

namespace Bench {

// A benchmark formula compiled as C++; v holds the numbers in the order of Names.
struct NativeFormula {
    const char* text;
    double (*function)(const double* v);
};

extern const NativeFormula nativeFormulas[];
extern const int nativeFormulaCount;

} // namespace Bench

#endif
