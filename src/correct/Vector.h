#ifndef MATHPARSER_CORRECT_VECTOR_H
#define MATHPARSER_CORRECT_VECTOR_H

// The correctly rounded log, sin, cos, tan and pow over whole vectors: the same
// bits as the scalar functions (CorrectlyRounded.h) for every input, at every
// width. The vector fast paths and their error analysis are in VectorMath.h.

#include <mathparser/Export.h>

#include <cstddef>

namespace MathParser::CorrectlyRounded::Vector {

// The instruction sets with a build of the vector functions. Portable8 is the
// 8-lane algorithm over plain doubles, built and run everywhere.
enum class Width { Portable8, Sse2, Avx2, Avx512, Neon };

// One instruction set's functions.
//  - Lanes: lanes in, lanes out (in[0..lanes), out[0..lanes)); returns the
//    lanes left to the scalar function, bit i for lane i: those whose rounding
//    the fast path could not decide, and the special inputs it leaves. A left
//    lane's out is unspecified. Arguments and results pass through memory, the
//    mask through an integer register, on every calling convention.
//  - Block: n values in, n out (out may be in): the fast path over the block,
//    the scalar function over the lanes it leaves.
struct Functions {
    int lanes;
    unsigned (*log)(const double* in, double* out) noexcept;
    unsigned (*sin)(const double* in, double* out) noexcept;
    unsigned (*cos)(const double* in, double* out) noexcept;
    unsigned (*tan)(const double* in, double* out) noexcept;
    unsigned (*pow)(const double* x, const double* y, double* out) noexcept; // x[k]^y[k]
    void (*logBlock)(const double* x, double* y, std::size_t n) noexcept;
    void (*sinBlock)(const double* x, double* y, std::size_t n) noexcept;
    void (*cosBlock)(const double* x, double* y, std::size_t n) noexcept;
    void (*tanBlock)(const double* x, double* y, std::size_t n) noexcept;
    void (*powBlock)(const double* x, const double* y, double* out, std::size_t n) noexcept;
};

// Whether this build has the instruction set's functions, and whether this
// processor runs them: its functions, or null.
MATHPARSER_API const Functions* functions(Width width) noexcept;

// Why functions(width) is null: "not built for this target" or "this
// processor lacks it".
MATHPARSER_API const char* unavailableBecause(Width width) noexcept;

// The widest instruction set this processor runs (never null).
MATHPARSER_API const Functions& best() noexcept;

// The block entries through best(): y[i] = f(x[i]) correctly rounded for
// i < n (y may be x). They never fail.
MATHPARSER_API void log(const double* x, double* y, std::size_t n) noexcept;
MATHPARSER_API void sin(const double* x, double* y, std::size_t n) noexcept;
MATHPARSER_API void cos(const double* x, double* y, std::size_t n) noexcept;
MATHPARSER_API void tan(const double* x, double* y, std::size_t n) noexcept;
// out[i] = x[i]^y[i] correctly rounded for i < n (out may be x or y).
MATHPARSER_API void pow(const double* x, const double* y, double* out, std::size_t n) noexcept;

namespace detail {
// Each instruction set's unit: its functions, or null where not built.
const Functions* portable8() noexcept;
const Functions* sse2() noexcept;
const Functions* avx2() noexcept;
const Functions* avx512() noexcept;
const Functions* neon() noexcept;
} // namespace detail

} // namespace MathParser::CorrectlyRounded::Vector

#endif
