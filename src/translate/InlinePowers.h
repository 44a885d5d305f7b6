#ifndef MATHPARSER_TRANSLATE_INLINEPOWERS_H
#define MATHPARSER_TRANSLATE_INLINEPOWERS_H

// x^n for the constant exponents 1, 2, 3, 4, -1 and -2 computed inline with the
// bits of the engine's ^, written once for every instruction set: the
// translation's strategy (translate/Translation.h) emits it through the
// adapter's instructions.
//
// Why the bits are pow's. The exact power r = x^n is computed as a
// double-double hi + lo, products and remainders exact through fused
// multiply-adds (the error of x*x, of p*x, of 1 - q*x is itself a double), so
// that |hi + lo - r| <= 2^-102 |r| (below). pow rounds once a value within
// E of r; if every number within s >= E + 2^-102 |r| of hi + lo rounds to one
// double R, pow(x, n) is R. Rounding is monotone: it is enough that both ends,
// hi + (lo + s) and hi + (lo - s), round to R, which is then hi + lo rounded.
// (lo + s rounded once moves the end by at most 2^-53 |lo + s| <= 2^-104 |hi|,
// which s covers too.) A row whose ends round apart, near a rounding boundary,
// calls pow; so does a row whose |hi| is outside [2^-128, 2^128] (its bound
// below does not hold; zero, infinite and NaN results included), and every row
// while the rounding mode is not to nearest: the bound and the ends' rounding
// are to-nearest arguments. The mode is probed by arithmetic, which is far
// cheaper than reading the control register (MXCSR, FPCR) at every power:
// 2^52 + 0.25 + 0.75 - 2^52, each step rounded (the numbers near 2^52 are
// integers), is exactly 1 when rounding to nearest (2^52 + 0.25 rounds down,
// 2^52 + 0.75 up), 2 upwards (up, then up again) and 0 downwards or towards
// zero. The lower end is multiplied by it: under any other mode it is then
// twice the upper end's magnitude, or zero (|hi| is at least 2^-128), and the
// row calls.
//
// No row computed inline has a zero base: for n > 0 its |hi| is then 0, for
// n < 0 infinite, both outside the range. An adapter may therefore test the
// base for zero only on the rows that call pow, off the inline rows' path
// (PowerBaseTestedWhereCalled).
//
// E for glibc's pow (since 2.28, on x86-64 with FMA3 and on AArch64 alike):
// it rounds once a result within 0.009 ulp + |ln r| * 1.3 * 2^-15 ulp of the
// exact one: below 0.0126 ulp, that is 0.0126 * 2^-52 |r|, for r within
// [2^-128, 2^128]. ulp(r) <= 2^-52 |r| and |r| < (1 + 2^-51) |hi|, so
// s = 0.0127 * 2^-52 |hi| covers it, the double-double's error and the
// rounding of lo + s (each below 2^-101 |hi|), and s's own rounding. A square
// takes a narrower window, s = 0.0127 ulp(hi): its hi is r rounded, which
// keeps r within hi's binade or below it, so ulp(r) <= ulp(hi), and
// ulp(hi) is 2^-52 times |hi| with its fraction cleared (the binade's
// power of two, exact, as s then is). (Of squares of numbers spread evenly
// over [0.5, 2.5], 2.5% then call pow; 3.6% with the wider window.)
// Elsewhere (another C library, no fused multiply-add) every x^n calls pow.
// E for the engine's correctly rounded pow (Rules::correctlyRounded) is 0: it
// rounds r itself, so s = 2^-100 |hi| covers the double-double's error alone,
// and a row calls pow where r may lie within that of a rounding boundary (a
// midpoint, where ties go to even, included). Its x^2 is x*x, with no window
// (see squaresExactly in translate/Translation.h).
//
// The double-doubles (u = 2^-53; each error is relative to |r|):
//   x^1  x itself, exact: its ends are x + s and x - s, each rounded once.
//   x^2  p = x*x, e = x*x - p exactly. The ends are x*x + s and x*x - s each
//        rounded once by a fused multiply-add: no error of the double-double.
//   x^3  p, e as above; h = p*x, l = p*x - h exactly; x^3 = h + l + e*x, and
//        lo = l + e*x rounded once: |lo| <= 2^-52 |r|, error <= 2^-105.
//   x^4  p, e; h = p*p, l = p*p - h exactly; x^4 = h + l + 2p*e + e^2, lo =
//        l + 2p*e rounded once: e^2 <= u^2 p^2, error <= 4 u^2 = 2^-104.
//   1/x  q = 1/x rounded, d = 1 - q*x exactly (|d| <= u); 1/x = q + d/x, lo =
//        d*q: d/x - d*q = d^2/x, and d*q rounds: error <= 2 u^2 = 2^-105.
//   1/x^2 p, e; q = 1/p rounded, d = 1 - q*p exactly; 1/(p + e) = q + d/p -
//        e/p^2 + e^2/p^3..., lo = q * (d - e*q), each step rounded once: the
//        terms left out and the roundings, below 8.1 u^2 = 2^-103.

#include "translate/Place.h"
#include "compile/Program.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>

namespace MathParser::detail {

// Whether the platform's pow is one whose error the argument above bounds.
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 28)
constexpr bool PowErrorBounded = true;
#else
constexpr bool PowErrorBounded = false;
#endif

// The results whose rows the bound covers, by their |hi|.
constexpr double PowerLowest = 0x1p-128, PowerHighest = 0x1p128;

// A double's exponent bits, as a double: the mask of binade below.
inline double exponentBits() noexcept {
    const std::uint64_t bits = std::uint64_t(0x7FF) << 52;
    double mask;
    std::memcpy(&mask, &bits, sizeof mask);
    return mask;
}

// The exponent of ins where it is a power by one of the constants computed
// inline: 1, 2, 3, 4, -1 or -2.
inline std::optional<int> inlineExponent(const Instruction& ins) {
    if (!isBinary(ins.op) || traitsOf(operationOf(ins.op)).machine != Machine::Pow ||
        rightOf(formOf(ins.op)) != Source::Const)
        return std::nullopt;
    for (const int n : {1, 2, 3, 4, -1, -2})
        if (ins.constant == n)
            return n;
    return std::nullopt;
}

// Whether the rules' pow is the engine's own, correctly rounded.
inline bool roundsItself(const Rules& rules) { return rules.correctlyRounded; }

// How a fused multiply-add combines: d + a*b, d - a*b or a*b - d, rounded once.
enum class Fused : unsigned char { Add, Subtract, Reversed };

// The adapter, beside what the strategy asks of it (translate/Translation.h):
//   fusedMultiplyAdds()        whether the code may use them
//   PowerRegisters[5]          five registers beside Acc that hold nothing
//                              wherever a function may be called
//   multiply(d, a, b)          d = a * b (b an operand)
//   fused(d, a, b, how)        d as Fused says, b an operand
//   binade(d, a)               d = |a| with its fraction cleared: the power
//                              of two at or below it for a normal a (d apart
//                              from a)
//   inlinePower(pow, n, hi, up, down, value, zeroTest)
//                              Acc = value in the rows where up equals down,
//                              and |hi| is within [PowerLowest, PowerHighest];
//                              pow(x, n) elsewhere, x being the base, still in
//                              Acc; down may change, and hi where n is odd
//                              (hi is not negative where n is even: no
//                              magnitude to take); value (a register apart
//                              from them) is what the rows computed inline
//                              give. Where PowerBaseTestedWhereCalled, it
//                              emits zeroTest (the base's, the base in Acc)
//                              on the rows that call before they call
//   PowerBaseTestedWhereCalled whether it does; else the base is tested
//                              before the power
template <class Isa>
class InlinePowers {
public:
    InlinePowers(Isa& isa, const Rules& rules)
        : mIsa(isa), mOn((PowErrorBounded || roundsItself(rules)) && isa.fusedMultiplyAdds()),
          mWindow(roundsItself(rules) ? 0x1p-100 : 0.0127 * 0x1p-52) {}

    // The exponent of ins where its power is computed inline here.
    std::optional<int> exponent(const Instruction& ins) const { return mOn ? inlineExponent(ins) : std::nullopt; }

    // Acc^n into Acc, the base in Acc; zeroTest emits the base's zero test.
    void emit(int n, BinaryFunction pow, const std::function<void()>& zeroTest) {
        if (!Isa::PowerBaseTestedWhereCalled)
            zeroTest();
        power(n, {pow, zeroTest});
    }

private:
    // What the rows that are not computed inline do: call pow, the base
    // tested for zero first where the adapter tests it there.
    struct Fallback {
        BinaryFunction pow;
        const std::function<void()>& zeroTest;
    };

    void power(int n, const Fallback& pow) {
        const int x = Isa::Acc, a = Isa::PowerRegisters[0], b = Isa::PowerRegisters[1], c = Isa::PowerRegisters[2],
                  d = Isa::PowerRegisters[3];
        const auto reg = [this](int r) { return mIsa.reg(r); };
        switch (n) {
        case 1:
            // hi in b: an adapter may take a move into a (its Other) as
            // leave to swap it with Acc, which must keep the base.
            mIsa.into(b, inRegister(x));                       // hi
            mIsa.multiply(a, b, constant(mWindow, c));         // s
            mIsa.into(c, inRegister(b));
            mIsa.apply(Machine::Add, c, reg(a));               // x + s
            mIsa.into(d, inRegister(b));
            mIsa.apply(Machine::Subtract, d, reg(a));          // x - s
            result(pow, n, b, c, d, b);
            return;
        case 2:
            mIsa.multiply(a, x, reg(x));                       // p: hi
            mIsa.binade(b, a);
            mIsa.multiply(b, b, constant(mWindow, c));         // s = 0.0127 ulp(p)
            mIsa.into(c, inRegister(b));
            mIsa.fused(c, x, reg(x), Fused::Add);              // x*x + s
            mIsa.fused(b, x, reg(x), Fused::Reversed);         // x*x - s
            // Where the ends agree, the square is p itself: taking p rather
            // than an end leaves the window's test off the value's path.
            result(pow, n, a, c, b, a);
            return;
        case 3:
            mIsa.multiply(a, x, reg(x));                       // p
            error(b, a, x, x);                                 // e
            mIsa.multiply(c, a, reg(x));                       // h: hi
            error(d, c, a, x);                                 // l
            mIsa.fused(d, b, reg(x), Fused::Add);              // lo = l + e*x
            ends(pow, n, c, d, a, b);
            return;
        case 4:
            mIsa.multiply(a, x, reg(x));                       // p
            error(b, a, x, x);                                 // e
            mIsa.multiply(c, a, reg(a));                       // h: hi
            error(d, c, a, a);                                 // l
            mIsa.apply(Machine::Add, a, reg(a));               // 2p, exactly
            mIsa.fused(d, a, reg(b), Fused::Add);              // lo = l + 2p*e
            ends(pow, n, c, d, a, b);
            return;
        case -1:
            mIsa.into(a, one());
            mIsa.apply(Machine::Divide, a, reg(x));            // q: hi
            mIsa.into(b, one());
            mIsa.fused(b, a, reg(x), Fused::Subtract);         // d = 1 - q*x
            mIsa.apply(Machine::Multiply, b, reg(a));          // lo = d*q
            ends(pow, n, a, b, c, d);
            return;
        default: // -2
            mIsa.multiply(a, x, reg(x));                       // p
            error(b, a, x, x);                                 // e
            mIsa.into(c, one());
            mIsa.apply(Machine::Divide, c, reg(a));            // q: hi
            mIsa.into(d, one());
            mIsa.fused(d, c, reg(a), Fused::Subtract);         // d = 1 - q*p
            mIsa.fused(d, b, reg(c), Fused::Subtract);         // d - e*q
            mIsa.apply(Machine::Multiply, d, reg(c));          // lo = q * (d - e*q)
            ends(pow, n, c, d, a, b);
            return;
        }
    }

    static Place one() { return {Place::Constant, 0, 0, 1.0}; }
    // The constant k as an operand, loaded into spare where the instruction set needs it.
    typename Isa::Operand constant(double k, int spare) { return mIsa.operand({Place::Constant, 0, 0, k}, spare); }
    // into = f*g - product exactly, product being f*g rounded.
    void error(int into, int product, int f, int g) {
        mIsa.into(into, inRegister(product));
        mIsa.fused(into, f, mIsa.reg(g), Fused::Reversed);
    }
    // The ends hi + (lo + s) and hi + (lo - s) of the window, each step
    // rounded once, in spare and lo; then the result.
    void ends(const Fallback& pow, int n, int hi, int lo, int spare, int constantSpare) {
        const typename Isa::Operand k = constant(mWindow, constantSpare);
        mIsa.into(spare, inRegister(lo));
        mIsa.fused(spare, hi, k, Fused::Add);
        mIsa.fused(lo, hi, k, Fused::Subtract);
        mIsa.apply(Machine::Add, spare, mIsa.reg(hi));
        mIsa.apply(Machine::Add, lo, mIsa.reg(hi));
        result(pow, n, hi, spare, lo, spare);
    }
    // The lower end multiplied by the rounding mode's probe, then the result.
    void result(const Fallback& pow, int n, int hi, int up, int down, int value) {
        int free[2], k = 0;
        for (const int r : Isa::PowerRegisters)
            if (r != hi && r != up && r != down && r != value && k < 2)
                free[k++] = r;
        const int probe = free[0], spare = free[1];
        mIsa.into(probe, {Place::Constant, 0, 0, 0x1p52});
        mIsa.apply(Machine::Add, probe, constant(0.25, spare));
        mIsa.apply(Machine::Add, probe, constant(0.75, spare));
        mIsa.apply(Machine::Subtract, probe, constant(0x1p52, spare));
        mIsa.apply(Machine::Multiply, down, mIsa.reg(probe));
        // The adapter may take the magnitude of hi in its register (where n
        // is odd): a copy where that is the value.
        if (hi == value && n % 2 != 0) {
            mIsa.into(probe, inRegister(hi));
            hi = probe;
        }
        mIsa.inlinePower(pow.pow, n, hi, up, down, value, pow.zeroTest);
    }

    Isa& mIsa;
    const bool mOn;
    const double mWindow; // s / |hi|, for squares s / (2^52 ulp(hi))
};

} // namespace MathParser::detail

#endif
