/*
 * Carries out the operations of Lanes.h on 128-bit registers, two doubles at a time. Comparisons
 * yield integer vectors that serve as masks for select, the mask operations and maskBits. Table
 * reads take the indices out of the vector and load from ordinary addresses, then assemble the
 * lanes again. No function keeps state between calls.
 */
#ifndef MATHPARSER_CORRECT_LANESNEON_H
#define MATHPARSER_CORRECT_LANESNEON_H

// The AArch64 NEON adapter of Lanes.h: 2 lanes, fused products, lanes loaded
// one by one for a gather.

#include "correct/Lanes.h"

#include <arm_neon.h>

namespace MathParser::CorrectlyRounded::Lanes {

struct Neon {
    static constexpr int N = 2;
    static constexpr bool Fused = true;
    using RD = float64x2_t;
    using RI = uint64x2_t;
    using RM = uint64x2_t;
    static MATHPARSER_ALWAYS_INLINE RD load(const double* p) noexcept { return vld1q_f64(p); }
    static MATHPARSER_ALWAYS_INLINE void store(double* p, RD a) noexcept { vst1q_f64(p, a); }
    static MATHPARSER_ALWAYS_INLINE RD broadcast(double a) noexcept { return vdupq_n_f64(a); }
    static MATHPARSER_ALWAYS_INLINE RI broadcastBits(std::uint64_t a) noexcept { return vdupq_n_u64(a); }
    static MATHPARSER_ALWAYS_INLINE RD add(RD a, RD b) noexcept { return vaddq_f64(a, b); }
    static MATHPARSER_ALWAYS_INLINE RD sub(RD a, RD b) noexcept { return vsubq_f64(a, b); }
    static MATHPARSER_ALWAYS_INLINE RD mul(RD a, RD b) noexcept { return vmulq_f64(a, b); }
    static MATHPARSER_ALWAYS_INLINE RD div(RD a, RD b) noexcept { return vdivq_f64(a, b); }
    // vfmaq_f64 takes the addend first: it computes c + a * b, rounded once.
    static MATHPARSER_ALWAYS_INLINE RD fma(RD a, RD b, RD c) noexcept { return vfmaq_f64(c, a, b); }
    static MATHPARSER_ALWAYS_INLINE RI bits(RD a) noexcept { return vreinterpretq_u64_f64(a); }
    static MATHPARSER_ALWAYS_INLINE RD fromBits(RI a) noexcept { return vreinterpretq_f64_u64(a); }
    static MATHPARSER_ALWAYS_INLINE RI iadd(RI a, RI b) noexcept { return vaddq_u64(a, b); }
    static MATHPARSER_ALWAYS_INLINE RI isub(RI a, RI b) noexcept { return vsubq_u64(a, b); }
    static MATHPARSER_ALWAYS_INLINE RI iand(RI a, RI b) noexcept { return vandq_u64(a, b); }
    static MATHPARSER_ALWAYS_INLINE RI ior(RI a, RI b) noexcept { return vorrq_u64(a, b); }
    static MATHPARSER_ALWAYS_INLINE RI ixor(RI a, RI b) noexcept { return veorq_u64(a, b); }
    // The right shift's immediate must be from 1 to 64, so n = 0 does not compile here.
    template <int n> static MATHPARSER_ALWAYS_INLINE RI srl(RI a) noexcept { return vshrq_n_u64(a, n); }
    template <int n> static MATHPARSER_ALWAYS_INLINE RI sll(RI a) noexcept { return vshlq_n_u64(a, n); }
    // A lane compared with a NaN comes out all zeros, as the scalar comparison gives false.
    static MATHPARSER_ALWAYS_INLINE RM lt(RD a, RD b) noexcept { return vcltq_f64(a, b); }
    static MATHPARSER_ALWAYS_INLINE RM le(RD a, RD b) noexcept { return vcleq_f64(a, b); }
    static MATHPARSER_ALWAYS_INLINE RM eq(RD a, RD b) noexcept { return vceqq_f64(a, b); }
    static MATHPARSER_ALWAYS_INLINE RM mand(RM a, RM b) noexcept { return vandq_u64(a, b); }
    static MATHPARSER_ALWAYS_INLINE RM mor(RM a, RM b) noexcept { return vorrq_u64(a, b); }
    static MATHPARSER_ALWAYS_INLINE RM mnot(RM a) noexcept {
        // The complement is done on 32-bit pieces; it works bit by bit, so the piece size does not
        // affect the result.
        return vreinterpretq_u64_u32(vmvnq_u32(vreinterpretq_u32_u64(a)));
    }
    static MATHPARSER_ALWAYS_INLINE unsigned maskBits(RM a) noexcept {
        // One bit of each lane is enough, since its bits are all alike. Lane 1 alone set gives 0 |
        // 1 << 1 = 2.
        return static_cast<unsigned>(vgetq_lane_u64(a, 0) & 1u) | static_cast<unsigned>(vgetq_lane_u64(a, 1) & 1u) << 1;
    }
    // Selects bit by bit, a where the mask has ones, so a partly set mask lane would mix the bits
    // of a and b.
    static MATHPARSER_ALWAYS_INLINE RD select(RM m, RD a, RD b) noexcept { return vbslq_f64(m, a, b); }
    static MATHPARSER_ALWAYS_INLINE RD gather(const double* table, RI index) noexcept {
        return gatherByLane<RD, RI, N>(table, index, [](const double* v) { return vld1q_f64(v); });
    }
    static MATHPARSER_ALWAYS_INLINE void columns4(const double* table, RI index, RD (&out)[4]) noexcept {
        const std::uint64_t a = vgetq_lane_u64(index, 0), b = vgetq_lane_u64(index, 1);
        // A row of four fills two registers per lane, so table[a] to table[a + 3] must be
        // readable, and likewise for b.
        const RD a01 = vld1q_f64(table + a), a23 = vld1q_f64(table + a + 2);
        const RD b01 = vld1q_f64(table + b), b23 = vld1q_f64(table + b + 2);
        // zip1 pairs the lower elements and zip2 the upper: with a = 4 and b = 12, out[0] =
        // (table[4], table[12]) and out[3] = (table[7], table[15]).
        out[0] = vzip1q_f64(a01, b01);
        out[1] = vzip2q_f64(a01, b01);
        out[2] = vzip1q_f64(a23, b23);
        out[3] = vzip2q_f64(a23, b23);
    }
};

} // namespace MathParser::CorrectlyRounded::Lanes

#endif
