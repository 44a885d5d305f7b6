#ifndef MATHPARSER_CORRECT_LANES_H
#define MATHPARSER_CORRECT_LANES_H

// A thin lane type over one instruction set's vectors of doubles, so that the
// vector fast paths (VectorMath.h) are written once for every width. An
// instruction set is a struct Isa of static functions on its raw types:
//   RD (doubles), RI (64-bit unsigned integers), RM (a lane mask);
//   N lanes; Fused: whether fma() is the hardware's fused multiply-add.
// D<Isa>, I<Isa> and M<Isa> wrap them with operators. Every operation is the
// IEEE operation of each lane (nothing fuses unless fma is written), so a lane
// computes what the scalar code computes, bit for bit.
//
// Each instruction set's adapter is compiled in its own translation unit with
// its target flags (VectorSse2.cpp, VectorAvx2.cpp, ...); a header defining an
// adapter is included only by those units. Everything here is always inlined
// and templated by the instruction set, so no function built for a wider one
// is shared, through the linker, with a narrower one's code.

#include "correct/DoubleDouble.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace MathParser::CorrectlyRounded::Lanes {

template <class Isa> struct I;
template <class Isa> struct M;

template <class Isa> struct D {
    typename Isa::RD r;
    static MATHPARSER_ALWAYS_INLINE D load(const double* p) noexcept { return {Isa::load(p)}; }
    static MATHPARSER_ALWAYS_INLINE D all(double a) noexcept { return {Isa::broadcast(a)}; }
    MATHPARSER_ALWAYS_INLINE void store(double* p) const noexcept { Isa::store(p, r); }
    friend MATHPARSER_ALWAYS_INLINE D operator+(D a, D b) noexcept { return {Isa::add(a.r, b.r)}; }
    friend MATHPARSER_ALWAYS_INLINE D operator-(D a, D b) noexcept { return {Isa::sub(a.r, b.r)}; }
    friend MATHPARSER_ALWAYS_INLINE D operator*(D a, D b) noexcept { return {Isa::mul(a.r, b.r)}; }
    friend MATHPARSER_ALWAYS_INLINE D operator/(D a, D b) noexcept { return {Isa::div(a.r, b.r)}; }
    friend MATHPARSER_ALWAYS_INLINE D operator+(D a, double b) noexcept { return a + all(b); }
    friend MATHPARSER_ALWAYS_INLINE D operator-(D a, double b) noexcept { return a - all(b); }
    friend MATHPARSER_ALWAYS_INLINE D operator*(D a, double b) noexcept { return a * all(b); }
    friend MATHPARSER_ALWAYS_INLINE D operator*(double a, D b) noexcept { return all(a) * b; }
    friend MATHPARSER_ALWAYS_INLINE D operator+(double a, D b) noexcept { return all(a) + b; }
    friend MATHPARSER_ALWAYS_INLINE D operator-(double a, D b) noexcept { return all(a) - b; }
    friend MATHPARSER_ALWAYS_INLINE D operator/(double a, D b) noexcept { return all(a) / b; }
    // Negation flips the sign bit, as the scalar -a does.
    MATHPARSER_ALWAYS_INLINE D operator-() const noexcept;
    friend MATHPARSER_ALWAYS_INLINE M<Isa> operator<(D a, D b) noexcept { return {Isa::lt(a.r, b.r)}; }
    friend MATHPARSER_ALWAYS_INLINE M<Isa> operator<=(D a, D b) noexcept { return {Isa::le(a.r, b.r)}; }
    friend MATHPARSER_ALWAYS_INLINE M<Isa> operator==(D a, D b) noexcept { return {Isa::eq(a.r, b.r)}; }
    friend MATHPARSER_ALWAYS_INLINE M<Isa> operator<(D a, double b) noexcept { return a < all(b); }
    friend MATHPARSER_ALWAYS_INLINE M<Isa> operator<=(D a, double b) noexcept { return a <= all(b); }
    friend MATHPARSER_ALWAYS_INLINE M<Isa> operator<(double a, D b) noexcept { return all(a) < b; }
    friend MATHPARSER_ALWAYS_INLINE M<Isa> operator<=(double a, D b) noexcept { return all(a) <= b; }
};

template <class Isa> struct I {
    typename Isa::RI r;
    static MATHPARSER_ALWAYS_INLINE I all(std::uint64_t a) noexcept { return {Isa::broadcastBits(a)}; }
    friend MATHPARSER_ALWAYS_INLINE I operator+(I a, I b) noexcept { return {Isa::iadd(a.r, b.r)}; }
    friend MATHPARSER_ALWAYS_INLINE I operator-(I a, I b) noexcept { return {Isa::isub(a.r, b.r)}; }
    friend MATHPARSER_ALWAYS_INLINE I operator&(I a, I b) noexcept { return {Isa::iand(a.r, b.r)}; }
    friend MATHPARSER_ALWAYS_INLINE I operator|(I a, I b) noexcept { return {Isa::ior(a.r, b.r)}; }
    friend MATHPARSER_ALWAYS_INLINE I operator^(I a, I b) noexcept { return {Isa::ixor(a.r, b.r)}; }
    friend MATHPARSER_ALWAYS_INLINE I operator+(I a, std::uint64_t b) noexcept { return a + all(b); }
    friend MATHPARSER_ALWAYS_INLINE I operator-(I a, std::uint64_t b) noexcept { return a - all(b); }
    friend MATHPARSER_ALWAYS_INLINE I operator&(I a, std::uint64_t b) noexcept { return a & all(b); }
    friend MATHPARSER_ALWAYS_INLINE I operator|(I a, std::uint64_t b) noexcept { return a | all(b); }
    // Logical shifts by a constant.
    template <int n> MATHPARSER_ALWAYS_INLINE I shiftRight() const noexcept { return {Isa::template srl<n>(r)}; }
    template <int n> MATHPARSER_ALWAYS_INLINE I shiftLeft() const noexcept { return {Isa::template sll<n>(r)}; }
};

template <class Isa> struct M {
    typename Isa::RM r;
    friend MATHPARSER_ALWAYS_INLINE M operator&(M a, M b) noexcept { return {Isa::mand(a.r, b.r)}; }
    friend MATHPARSER_ALWAYS_INLINE M operator|(M a, M b) noexcept { return {Isa::mor(a.r, b.r)}; }
    MATHPARSER_ALWAYS_INLINE M operator~() const noexcept { return {Isa::mnot(r)}; }
    // Bit i set where lane i is.
    MATHPARSER_ALWAYS_INLINE unsigned bits() const noexcept { return Isa::maskBits(r); }
};

template <class Isa> MATHPARSER_ALWAYS_INLINE I<Isa> bitsOf(D<Isa> a) noexcept { return {Isa::bits(a.r)}; }
template <class Isa> MATHPARSER_ALWAYS_INLINE D<Isa> fromBits(I<Isa> a) noexcept { return {Isa::fromBits(a.r)}; }

template <class Isa> MATHPARSER_ALWAYS_INLINE D<Isa> D<Isa>::operator-() const noexcept {
    return fromBits(bitsOf(*this) ^ I<Isa>::all(std::uint64_t(1) << 63));
}

template <class Isa> MATHPARSER_ALWAYS_INLINE D<Isa> fabs(D<Isa> a) noexcept {
    return fromBits(bitsOf(a) & ~(std::uint64_t(1) << 63));
}

// m ? a : b, lane by lane.
template <class Isa> MATHPARSER_ALWAYS_INLINE D<Isa> select(M<Isa> m, D<Isa> a, D<Isa> b) noexcept {
    return {Isa::select(m.r, a.r, b.r)};
}

// a b + c rounded once: only where Isa::Fused.
template <class Isa> MATHPARSER_ALWAYS_INLINE D<Isa> fma(D<Isa> a, D<Isa> b, D<Isa> c) noexcept {
    static_assert(Isa::Fused, "a fused multiply-add where the hardware has one");
    return {Isa::fma(a.r, b.r, c.r)};
}

// table[index] in each lane (index below 2^31).
template <class Isa> MATHPARSER_ALWAYS_INLINE D<Isa> gather(const double* table, I<Isa> index) noexcept {
    return {Isa::gather(table, index.r)};
}

// table[index + j] for j = 0..3 in each lane, as four vectors (a row of four
// per lane, transposed).
template <class Isa> MATHPARSER_ALWAYS_INLINE void columns4(const double* table, I<Isa> index, D<Isa> (&out)[4]) noexcept {
    typename Isa::RD raw[4];
    Isa::columns4(table, index.r, raw);
    for (int j = 0; j < 4; ++j)
        out[j].r = raw[j];
}

// Lanes loaded one by one, for the instruction sets without a gather.
template <class RD, class RI, int N, class Load>
MATHPARSER_ALWAYS_INLINE RD gatherByLane(const double* table, RI index, Load load) noexcept {
    std::uint64_t at[N];
    std::memcpy(at, &index, sizeof at);
    double values[N];
    for (int k = 0; k < N; ++k)
        values[k] = table[at[k]];
    return load(values);
}

// One lane: the portable instruction set, and the parts of the wide one below.
struct Scalar {
    static constexpr int N = 1;
    static constexpr bool Fused = false;
    using RD = double;
    using RI = std::uint64_t;
    using RM = bool;
    static MATHPARSER_ALWAYS_INLINE RD load(const double* p) noexcept { return *p; }
    static MATHPARSER_ALWAYS_INLINE void store(double* p, RD a) noexcept { *p = a; }
    static MATHPARSER_ALWAYS_INLINE RD broadcast(double a) noexcept { return a; }
    static MATHPARSER_ALWAYS_INLINE RI broadcastBits(std::uint64_t a) noexcept { return a; }
    static MATHPARSER_ALWAYS_INLINE RD add(RD a, RD b) noexcept { return a + b; }
    static MATHPARSER_ALWAYS_INLINE RD sub(RD a, RD b) noexcept { return a - b; }
    static MATHPARSER_ALWAYS_INLINE RD mul(RD a, RD b) noexcept { return a * b; }
    static MATHPARSER_ALWAYS_INLINE RD div(RD a, RD b) noexcept { return a / b; }
    static MATHPARSER_ALWAYS_INLINE RI bits(RD a) noexcept { return DoubleDouble::bitsOf(a); }
    static MATHPARSER_ALWAYS_INLINE RD fromBits(RI a) noexcept { return DoubleDouble::fromBits(a); }
    static MATHPARSER_ALWAYS_INLINE RI iadd(RI a, RI b) noexcept { return a + b; }
    static MATHPARSER_ALWAYS_INLINE RI isub(RI a, RI b) noexcept { return a - b; }
    static MATHPARSER_ALWAYS_INLINE RI iand(RI a, RI b) noexcept { return a & b; }
    static MATHPARSER_ALWAYS_INLINE RI ior(RI a, RI b) noexcept { return a | b; }
    static MATHPARSER_ALWAYS_INLINE RI ixor(RI a, RI b) noexcept { return a ^ b; }
    template <int n> static MATHPARSER_ALWAYS_INLINE RI srl(RI a) noexcept { return a >> n; }
    template <int n> static MATHPARSER_ALWAYS_INLINE RI sll(RI a) noexcept { return a << n; }
    static MATHPARSER_ALWAYS_INLINE RM lt(RD a, RD b) noexcept { return a < b; }
    static MATHPARSER_ALWAYS_INLINE RM le(RD a, RD b) noexcept { return a <= b; }
    static MATHPARSER_ALWAYS_INLINE RM eq(RD a, RD b) noexcept { return a == b; }
    static MATHPARSER_ALWAYS_INLINE RM mand(RM a, RM b) noexcept { return a && b; }
    static MATHPARSER_ALWAYS_INLINE RM mor(RM a, RM b) noexcept { return a || b; }
    static MATHPARSER_ALWAYS_INLINE RM mnot(RM a) noexcept { return !a; }
    static MATHPARSER_ALWAYS_INLINE unsigned maskBits(RM a) noexcept { return a ? 1u : 0u; }
    static MATHPARSER_ALWAYS_INLINE RD select(RM m, RD a, RD b) noexcept { return m ? a : b; }
    static MATHPARSER_ALWAYS_INLINE RD fma(RD, RD, RD) noexcept { return 0; } // never called: not Fused
    static MATHPARSER_ALWAYS_INLINE RD gather(const double* table, RI index) noexcept { return table[index]; }
    static MATHPARSER_ALWAYS_INLINE void columns4(const double* table, RI index, RD (&out)[4]) noexcept {
        for (int j = 0; j < 4; ++j)
            out[j] = table[index + static_cast<RI>(j)];
    }
};

// K vectors of a narrower instruction set side by side: the portable 8-lane
// instance (Wide<Scalar, 8>), which runs the 8-lane logic on every machine.
template <class Base, int K> struct Wide {
    static constexpr int N = Base::N * K;
    static constexpr bool Fused = Base::Fused;
    struct RD { typename Base::RD p[K]; };
    struct RI { typename Base::RI p[K]; };
    struct RM { typename Base::RM p[K]; };
#define MATHPARSER_WIDE_EACH(Type, expression) \
    Type out;                                 \
    for (int k = 0; k < K; ++k)               \
        out.p[k] = expression;                \
    return out
    static MATHPARSER_ALWAYS_INLINE RD load(const double* p) noexcept { MATHPARSER_WIDE_EACH(RD, Base::load(p + k * Base::N)); }
    static MATHPARSER_ALWAYS_INLINE void store(double* p, RD a) noexcept {
        for (int k = 0; k < K; ++k)
            Base::store(p + k * Base::N, a.p[k]);
    }
    static MATHPARSER_ALWAYS_INLINE RD broadcast(double a) noexcept { MATHPARSER_WIDE_EACH(RD, Base::broadcast(a)); }
    static MATHPARSER_ALWAYS_INLINE RI broadcastBits(std::uint64_t a) noexcept { MATHPARSER_WIDE_EACH(RI, Base::broadcastBits(a)); }
    static MATHPARSER_ALWAYS_INLINE RD add(RD a, RD b) noexcept { MATHPARSER_WIDE_EACH(RD, Base::add(a.p[k], b.p[k])); }
    static MATHPARSER_ALWAYS_INLINE RD sub(RD a, RD b) noexcept { MATHPARSER_WIDE_EACH(RD, Base::sub(a.p[k], b.p[k])); }
    static MATHPARSER_ALWAYS_INLINE RD mul(RD a, RD b) noexcept { MATHPARSER_WIDE_EACH(RD, Base::mul(a.p[k], b.p[k])); }
    static MATHPARSER_ALWAYS_INLINE RD div(RD a, RD b) noexcept { MATHPARSER_WIDE_EACH(RD, Base::div(a.p[k], b.p[k])); }
    static MATHPARSER_ALWAYS_INLINE RD fma(RD a, RD b, RD c) noexcept { MATHPARSER_WIDE_EACH(RD, Base::fma(a.p[k], b.p[k], c.p[k])); }
    static MATHPARSER_ALWAYS_INLINE RI bits(RD a) noexcept { MATHPARSER_WIDE_EACH(RI, Base::bits(a.p[k])); }
    static MATHPARSER_ALWAYS_INLINE RD fromBits(RI a) noexcept { MATHPARSER_WIDE_EACH(RD, Base::fromBits(a.p[k])); }
    static MATHPARSER_ALWAYS_INLINE RI iadd(RI a, RI b) noexcept { MATHPARSER_WIDE_EACH(RI, Base::iadd(a.p[k], b.p[k])); }
    static MATHPARSER_ALWAYS_INLINE RI isub(RI a, RI b) noexcept { MATHPARSER_WIDE_EACH(RI, Base::isub(a.p[k], b.p[k])); }
    static MATHPARSER_ALWAYS_INLINE RI iand(RI a, RI b) noexcept { MATHPARSER_WIDE_EACH(RI, Base::iand(a.p[k], b.p[k])); }
    static MATHPARSER_ALWAYS_INLINE RI ior(RI a, RI b) noexcept { MATHPARSER_WIDE_EACH(RI, Base::ior(a.p[k], b.p[k])); }
    static MATHPARSER_ALWAYS_INLINE RI ixor(RI a, RI b) noexcept { MATHPARSER_WIDE_EACH(RI, Base::ixor(a.p[k], b.p[k])); }
    template <int n> static MATHPARSER_ALWAYS_INLINE RI srl(RI a) noexcept { MATHPARSER_WIDE_EACH(RI, Base::template srl<n>(a.p[k])); }
    template <int n> static MATHPARSER_ALWAYS_INLINE RI sll(RI a) noexcept { MATHPARSER_WIDE_EACH(RI, Base::template sll<n>(a.p[k])); }
    static MATHPARSER_ALWAYS_INLINE RM lt(RD a, RD b) noexcept { MATHPARSER_WIDE_EACH(RM, Base::lt(a.p[k], b.p[k])); }
    static MATHPARSER_ALWAYS_INLINE RM le(RD a, RD b) noexcept { MATHPARSER_WIDE_EACH(RM, Base::le(a.p[k], b.p[k])); }
    static MATHPARSER_ALWAYS_INLINE RM eq(RD a, RD b) noexcept { MATHPARSER_WIDE_EACH(RM, Base::eq(a.p[k], b.p[k])); }
    static MATHPARSER_ALWAYS_INLINE RM mand(RM a, RM b) noexcept { MATHPARSER_WIDE_EACH(RM, Base::mand(a.p[k], b.p[k])); }
    static MATHPARSER_ALWAYS_INLINE RM mor(RM a, RM b) noexcept { MATHPARSER_WIDE_EACH(RM, Base::mor(a.p[k], b.p[k])); }
    static MATHPARSER_ALWAYS_INLINE RM mnot(RM a) noexcept { MATHPARSER_WIDE_EACH(RM, Base::mnot(a.p[k])); }
    static MATHPARSER_ALWAYS_INLINE RD select(RM m, RD a, RD b) noexcept { MATHPARSER_WIDE_EACH(RD, Base::select(m.p[k], a.p[k], b.p[k])); }
    static MATHPARSER_ALWAYS_INLINE RD gather(const double* table, RI index) noexcept { MATHPARSER_WIDE_EACH(RD, Base::gather(table, index.p[k])); }
#undef MATHPARSER_WIDE_EACH
    static MATHPARSER_ALWAYS_INLINE void columns4(const double* table, RI index, RD (&out)[4]) noexcept {
        for (int k = 0; k < K; ++k) {
            typename Base::RD part[4];
            Base::columns4(table, index.p[k], part);
            for (int j = 0; j < 4; ++j)
                out[j].p[k] = part[j];
        }
    }
    static MATHPARSER_ALWAYS_INLINE unsigned maskBits(RM a) noexcept {
        unsigned out = 0;
        for (int k = 0; k < K; ++k)
            out |= Base::maskBits(a.p[k]) << (k * Base::N);
        return out;
    }
};

} // namespace MathParser::CorrectlyRounded::Lanes

#endif
