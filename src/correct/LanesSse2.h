/*
 * Wraps SSE2 intrinsics as static functions of one stateless type, so that code written against
 * this set of operations can work on two doubles at once. Values enter by load, broadcast or a
 * table lookup, pass through lane-wise arithmetic, and leave by store. Comparisons give masks,
 * which mand, mor and mnot combine and which select or maskBits then consume. bits and fromBits
 * reinterpret a register between its double and integer views without converting the values.
 */
#ifndef MATHPARSER_CORRECT_LANESSSE2_H
#define MATHPARSER_CORRECT_LANESSSE2_H

// The SSE2 adapter of Lanes.h: 2 lanes, exact products by Dekker's method
// (no fused multiply-add), lanes loaded one by one for a gather.

#include "correct/Lanes.h"

#include <emmintrin.h>

namespace MathParser::CorrectlyRounded::Lanes {

struct Sse2 {
    static constexpr int N = 2;
    static constexpr bool Fused = false;
    using RD = __m128d;
    using RI = __m128i;
    using RM = __m128d;
    // Unaligned load: p needs no 16-byte alignment, but two doubles must be readable there.
    static MATHPARSER_ALWAYS_INLINE RD load(const double* p) noexcept { return _mm_loadu_pd(p); }
    static MATHPARSER_ALWAYS_INLINE void store(double* p, RD a) noexcept { _mm_storeu_pd(p, a); }
    static MATHPARSER_ALWAYS_INLINE RD broadcast(double a) noexcept { return _mm_set1_pd(a); }
    static MATHPARSER_ALWAYS_INLINE RI broadcastBits(std::uint64_t a) noexcept {
        return _mm_set1_epi64x(static_cast<long long>(a));
    }
    static MATHPARSER_ALWAYS_INLINE RD add(RD a, RD b) noexcept { return _mm_add_pd(a, b); }
    static MATHPARSER_ALWAYS_INLINE RD sub(RD a, RD b) noexcept { return _mm_sub_pd(a, b); }
    static MATHPARSER_ALWAYS_INLINE RD mul(RD a, RD b) noexcept { return _mm_mul_pd(a, b); }
    static MATHPARSER_ALWAYS_INLINE RD div(RD a, RD b) noexcept { return _mm_div_pd(a, b); }
    // Ignores its arguments and returns zeros, so callers must test Fused before using the result.
    static MATHPARSER_ALWAYS_INLINE RD fma(RD, RD, RD) noexcept { return _mm_setzero_pd(); } // not Fused
    static MATHPARSER_ALWAYS_INLINE RI bits(RD a) noexcept { return _mm_castpd_si128(a); }
    static MATHPARSER_ALWAYS_INLINE RD fromBits(RI a) noexcept { return _mm_castsi128_pd(a); }
    static MATHPARSER_ALWAYS_INLINE RI iadd(RI a, RI b) noexcept { return _mm_add_epi64(a, b); }
    static MATHPARSER_ALWAYS_INLINE RI isub(RI a, RI b) noexcept { return _mm_sub_epi64(a, b); }
    static MATHPARSER_ALWAYS_INLINE RI iand(RI a, RI b) noexcept { return _mm_and_si128(a, b); }
    static MATHPARSER_ALWAYS_INLINE RI ior(RI a, RI b) noexcept { return _mm_or_si128(a, b); }
    static MATHPARSER_ALWAYS_INLINE RI ixor(RI a, RI b) noexcept { return _mm_xor_si128(a, b); }
    // A logical shift: zeros enter from the left, so a set sign bit is not spread.
    template <int n> static MATHPARSER_ALWAYS_INLINE RI srl(RI a) noexcept { return _mm_srli_epi64(a, n); }
    template <int n> static MATHPARSER_ALWAYS_INLINE RI sll(RI a) noexcept { return _mm_slli_epi64(a, n); }
    // Each lane becomes all ones where the comparison holds and all zeros elsewhere; a NaN operand
    // gives zeros in lt, le and eq alike.
    static MATHPARSER_ALWAYS_INLINE RM lt(RD a, RD b) noexcept { return _mm_cmplt_pd(a, b); }
    static MATHPARSER_ALWAYS_INLINE RM le(RD a, RD b) noexcept { return _mm_cmple_pd(a, b); }
    static MATHPARSER_ALWAYS_INLINE RM eq(RD a, RD b) noexcept { return _mm_cmpeq_pd(a, b); }
    static MATHPARSER_ALWAYS_INLINE RM mand(RM a, RM b) noexcept { return _mm_and_pd(a, b); }
    static MATHPARSER_ALWAYS_INLINE RM mor(RM a, RM b) noexcept { return _mm_or_pd(a, b); }
    // With a NaN operand mnot(lt(a, b)) is true while le(b, a) is false, so the two are not
    // interchangeable.
    static MATHPARSER_ALWAYS_INLINE RM mnot(RM a) noexcept {
        return _mm_xor_pd(a, _mm_castsi128_pd(_mm_set1_epi32(-1)));
    }
    // Lane 0 gives bit 0 and lane 1 bit 1: 3 means both lanes hold, 0 neither.
    static MATHPARSER_ALWAYS_INLINE unsigned maskBits(RM a) noexcept {
        return static_cast<unsigned>(_mm_movemask_pd(a));
    }
    // Blends bit by bit, a where m is set and b elsewhere, so each lane of m must be all ones or
    // all zeros.
    static MATHPARSER_ALWAYS_INLINE RD select(RM m, RD a, RD b) noexcept {
        return _mm_or_pd(_mm_and_pd(m, a), _mm_andnot_pd(m, b));
    }
    static MATHPARSER_ALWAYS_INLINE RD gather(const double* table, RI index) noexcept {
        return gatherByLane<RD, RI, N>(table, index, [](const double* v) { return _mm_loadu_pd(v); });
    }
    // Indices count doubles, not rows, and four doubles are read from each. With indices 4 and 8,
    // out[0] is {table[4], table[8]} and out[3] is {table[7], table[11]}.
    static MATHPARSER_ALWAYS_INLINE void columns4(const double* table, RI index, RD (&out)[4]) noexcept {
        std::uint64_t at[N];
        std::memcpy(at, &index, sizeof at);
        const RD a01 = _mm_loadu_pd(table + at[0]), a23 = _mm_loadu_pd(table + at[0] + 2);
        const RD b01 = _mm_loadu_pd(table + at[1]), b23 = _mm_loadu_pd(table + at[1] + 2);
        out[0] = _mm_unpacklo_pd(a01, b01);
        out[1] = _mm_unpackhi_pd(a01, b01);
        out[2] = _mm_unpacklo_pd(a23, b23);
        out[3] = _mm_unpackhi_pd(a23, b23);
    }
};

} // namespace MathParser::CorrectlyRounded::Lanes

#endif
