/*
 * Gives the lane wrappers of Lanes.h their operations on 512-bit registers. Doubles and integers
 * share the same registers and are only recast between the two views, while comparisons produce a
 * compact bit mask that plain integer operators combine and that select and maskBits consume.
 * Everything is a stateless static function.
 */
#ifndef MATHPARSER_CORRECT_LANESAVX512_H
#define MATHPARSER_CORRECT_LANESAVX512_H

// The AVX-512 (F and DQ) adapter of Lanes.h: 8 lanes, fused products,
// gathers, masks in mask registers. Included only where compiled with
// -mavx512f -mavx512dq.

#include "correct/Lanes.h"

#include <immintrin.h>

namespace MathParser::CorrectlyRounded::Lanes {

// A mask holds one bit per lane, bit i for lane i, not a vector of all-ones lanes; code that
// treats RM as a vector does not carry over to this struct.
struct Avx512 {
    static constexpr int N = 8;
    static constexpr bool Fused = true;
    using RD = __m512d;
    using RI = __m512i;
    using RM = __mmask8;
    static MATHPARSER_ALWAYS_INLINE RD load(const double* p) noexcept { return _mm512_loadu_pd(p); }
    static MATHPARSER_ALWAYS_INLINE void store(double* p, RD a) noexcept { _mm512_storeu_pd(p, a); }
    static MATHPARSER_ALWAYS_INLINE RD broadcast(double a) noexcept { return _mm512_set1_pd(a); }
    static MATHPARSER_ALWAYS_INLINE RI broadcastBits(std::uint64_t a) noexcept {
        return _mm512_set1_epi64(static_cast<long long>(a));
    }
    static MATHPARSER_ALWAYS_INLINE RD add(RD a, RD b) noexcept { return _mm512_add_pd(a, b); }
    static MATHPARSER_ALWAYS_INLINE RD sub(RD a, RD b) noexcept { return _mm512_sub_pd(a, b); }
    static MATHPARSER_ALWAYS_INLINE RD mul(RD a, RD b) noexcept { return _mm512_mul_pd(a, b); }
    static MATHPARSER_ALWAYS_INLINE RD div(RD a, RD b) noexcept { return _mm512_div_pd(a, b); }
    static MATHPARSER_ALWAYS_INLINE RD fma(RD a, RD b, RD c) noexcept { return _mm512_fmadd_pd(a, b, c); }
    static MATHPARSER_ALWAYS_INLINE RI bits(RD a) noexcept { return _mm512_castpd_si512(a); }
    static MATHPARSER_ALWAYS_INLINE RD fromBits(RI a) noexcept { return _mm512_castsi512_pd(a); }
    static MATHPARSER_ALWAYS_INLINE RI iadd(RI a, RI b) noexcept { return _mm512_add_epi64(a, b); }
    static MATHPARSER_ALWAYS_INLINE RI isub(RI a, RI b) noexcept { return _mm512_sub_epi64(a, b); }
    static MATHPARSER_ALWAYS_INLINE RI iand(RI a, RI b) noexcept { return _mm512_and_si512(a, b); }
    static MATHPARSER_ALWAYS_INLINE RI ior(RI a, RI b) noexcept { return _mm512_or_si512(a, b); }
    static MATHPARSER_ALWAYS_INLINE RI ixor(RI a, RI b) noexcept { return _mm512_xor_si512(a, b); }
    template <int n> static MATHPARSER_ALWAYS_INLINE RI srl(RI a) noexcept { return _mm512_srli_epi64(a, n); }
    template <int n> static MATHPARSER_ALWAYS_INLINE RI sll(RI a) noexcept { return _mm512_slli_epi64(a, n); }
    // Ordered predicates clear the lane's bit when either operand is a NaN, as the scalar
    // comparisons give false.
    static MATHPARSER_ALWAYS_INLINE RM lt(RD a, RD b) noexcept { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
    static MATHPARSER_ALWAYS_INLINE RM le(RD a, RD b) noexcept { return _mm512_cmp_pd_mask(a, b, _CMP_LE_OQ); }
    static MATHPARSER_ALWAYS_INLINE RM eq(RD a, RD b) noexcept { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
    static MATHPARSER_ALWAYS_INLINE RM mand(RM a, RM b) noexcept { return static_cast<RM>(a & b); }
    static MATHPARSER_ALWAYS_INLINE RM mor(RM a, RM b) noexcept { return static_cast<RM>(a | b); }
    // The operand is promoted to int, so ~ also sets the bits above the eight lanes; the cast
    // drops them. For a = 0x05 the result is 0xFA.
    static MATHPARSER_ALWAYS_INLINE RM mnot(RM a) noexcept { return static_cast<RM>(~a); }
    // Already in the form M::bits() promises: lanes 0 and 3 set give 9.
    static MATHPARSER_ALWAYS_INLINE unsigned maskBits(RM a) noexcept { return static_cast<unsigned>(a); }
    // The blend takes its last operand where the mask bit is set, hence b before a.
    static MATHPARSER_ALWAYS_INLINE RD select(RM m, RD a, RD b) noexcept { return _mm512_mask_blend_pd(m, b, a); }
    static MATHPARSER_ALWAYS_INLINE RD gather(const double* table, RI index) noexcept {
        // The index comes before the table here, the reverse of the AVX2 intrinsic; 8 is the bytes
        // per double.
        return _mm512_i64gather_pd(index, table, 8);
    }
    static MATHPARSER_ALWAYS_INLINE void columns4(const double* table, RI index, RD (&out)[4]) noexcept {
        // Gathering at index + j yields column j directly, with no transpose: a lane whose index
        // is 12 puts table[12] to table[15] into that lane of out[0] to out[3]. All four entries
        // must be readable for each lane.
        for (int j = 0; j < 4; ++j)
            out[j] = _mm512_i64gather_pd(_mm512_add_epi64(index, _mm512_set1_epi64(j)), table, 8);
    }
};

} // namespace MathParser::CorrectlyRounded::Lanes

#endif
