#ifndef MATHPARSER_CORRECT_LANESAVX2_H
#define MATHPARSER_CORRECT_LANESAVX2_H

// The AVX2 + FMA3 adapter of Lanes.h: 4 lanes, fused products, gathers.
// Included only where compiled with -mavx2 -mfma.

#include "correct/Lanes.h"

#include <immintrin.h>

namespace MathParser::CorrectlyRounded::Lanes {

// A mask is itself a vector of doubles, each lane all ones or all zeros as the comparisons leave
// it; select and maskBits look at its sign bit alone.
struct Avx2 {
    static constexpr int N = 4;
    static constexpr bool Fused = true;
    using RD = __m256d;
    using RI = __m256i;
    using RM = __m256d;
    static MATHPARSER_ALWAYS_INLINE RD load(const double* p) noexcept { return _mm256_loadu_pd(p); }
    static MATHPARSER_ALWAYS_INLINE void store(double* p, RD a) noexcept { _mm256_storeu_pd(p, a); }
    static MATHPARSER_ALWAYS_INLINE RD broadcast(double a) noexcept { return _mm256_set1_pd(a); }
    static MATHPARSER_ALWAYS_INLINE RI broadcastBits(std::uint64_t a) noexcept {
        return _mm256_set1_epi64x(static_cast<long long>(a));
    }
    static MATHPARSER_ALWAYS_INLINE RD add(RD a, RD b) noexcept { return _mm256_add_pd(a, b); }
    static MATHPARSER_ALWAYS_INLINE RD sub(RD a, RD b) noexcept { return _mm256_sub_pd(a, b); }
    static MATHPARSER_ALWAYS_INLINE RD mul(RD a, RD b) noexcept { return _mm256_mul_pd(a, b); }
    static MATHPARSER_ALWAYS_INLINE RD div(RD a, RD b) noexcept { return _mm256_div_pd(a, b); }
    static MATHPARSER_ALWAYS_INLINE RD fma(RD a, RD b, RD c) noexcept { return _mm256_fmadd_pd(a, b, c); }
    static MATHPARSER_ALWAYS_INLINE RI bits(RD a) noexcept { return _mm256_castpd_si256(a); }
    static MATHPARSER_ALWAYS_INLINE RD fromBits(RI a) noexcept { return _mm256_castsi256_pd(a); }
    static MATHPARSER_ALWAYS_INLINE RI iadd(RI a, RI b) noexcept { return _mm256_add_epi64(a, b); }
    static MATHPARSER_ALWAYS_INLINE RI isub(RI a, RI b) noexcept { return _mm256_sub_epi64(a, b); }
    static MATHPARSER_ALWAYS_INLINE RI iand(RI a, RI b) noexcept { return _mm256_and_si256(a, b); }
    static MATHPARSER_ALWAYS_INLINE RI ior(RI a, RI b) noexcept { return _mm256_or_si256(a, b); }
    static MATHPARSER_ALWAYS_INLINE RI ixor(RI a, RI b) noexcept { return _mm256_xor_si256(a, b); }
    template <int n> static MATHPARSER_ALWAYS_INLINE RI srl(RI a) noexcept { return _mm256_srli_epi64(a, n); }
    template <int n> static MATHPARSER_ALWAYS_INLINE RI sll(RI a) noexcept { return _mm256_slli_epi64(a, n); }
    // Ordered predicates: a NaN in either operand makes the lane false, as the scalar operators
    // do, so mnot(lt(a, b)) is true for a NaN where le(b, a) is not.
    static MATHPARSER_ALWAYS_INLINE RM lt(RD a, RD b) noexcept { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
    static MATHPARSER_ALWAYS_INLINE RM le(RD a, RD b) noexcept { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
    static MATHPARSER_ALWAYS_INLINE RM eq(RD a, RD b) noexcept { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
    static MATHPARSER_ALWAYS_INLINE RM mand(RM a, RM b) noexcept { return _mm256_and_pd(a, b); }
    static MATHPARSER_ALWAYS_INLINE RM mor(RM a, RM b) noexcept { return _mm256_or_pd(a, b); }
    static MATHPARSER_ALWAYS_INLINE RM mnot(RM a) noexcept {
        return _mm256_xor_pd(a, _mm256_castsi256_pd(_mm256_set1_epi32(-1)));
    }
    // Collects the sign bits, lane 0 lowest: lanes 0 and 2 set give 0b0101, that is 5.
    static MATHPARSER_ALWAYS_INLINE unsigned maskBits(RM a) noexcept {
        return static_cast<unsigned>(_mm256_movemask_pd(a));
    }
    // blendv takes its second operand where the mask is set, hence b before a.
    static MATHPARSER_ALWAYS_INLINE RD select(RM m, RD a, RD b) noexcept { return _mm256_blendv_pd(b, a, m); }
    static MATHPARSER_ALWAYS_INLINE RD gather(const double* table, RI index) noexcept {
        // The scale of 8 turns an index counted in doubles into a byte offset.
        return _mm256_i64gather_pd(table, index, 8);
    }
    // Four row loads and a 4 by 4 transpose: cheaper than four gathers.
    static MATHPARSER_ALWAYS_INLINE void columns4(const double* table, RI index, RD (&out)[4]) noexcept {
        // The aligned store below needs this 32-byte alignment.
        alignas(32) std::uint64_t at[N];
        _mm256_store_si256(reinterpret_cast<__m256i*>(at), index);
        // Each load reads table[at] to table[at + 3], so a whole row must be readable for every
        // lane.
        const RD r0 = _mm256_loadu_pd(table + at[0]), r1 = _mm256_loadu_pd(table + at[1]);
        const RD r2 = _mm256_loadu_pd(table + at[2]), r3 = _mm256_loadu_pd(table + at[3]);
        // Call the rows a, b, c, d. Unpacking works within 128-bit halves: t0 = (a0, b0, a2, b2)
        // and t1 = (a1, b1, a3, b3).
        const RD t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
        const RD t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
        // 0x20 joins the low halves and 0x31 the high ones: out[0] = (a0, b0, c0, d0), out[2] =
        // (a2, b2, c2, d2).
        out[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
        out[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
        out[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
        out[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
    }
};

} // namespace MathParser::CorrectlyRounded::Lanes

#endif
