#ifndef MATHPARSER_TRANSLATE_INLINEPOWERS_H
#define MATHPARSER_TRANSLATE_INLINEPOWERS_H

// x^n for a constant integer exponent, 0 < |n| <= 1024, computed inline with
// the bits of the engine's ^, written once for every instruction set: the
// translation's strategy (translate/Translation.h) emits it through the
// adapter's instructions, and the interpreter runs it on plain doubles
// (NumberPowers, below) where they have fused multiply-adds.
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
//   other n (general below), m = |n| >= 3: x^m by squaring from m's leading
//        bit, the value V = h + l, |l| <= u |h|, kept normalized: p + e
//        becomes h = p + e rounded, l = e - (h - p), exactly (|e| < |p|).
//        The first square is x*x = p + e exactly, as for x^2. A square of
//        h + l: p = h*h, e = (h*h - p) + 2h*l rounded once (2h exact); it
//        leaves out l^2 <= u^2 h^2 and rounds e, |e| <= 3u h^2, by at most
//        3u^2 h^2: an error eta <= 4u^2 h^2 / V^2 <= 4.001 u^2. A product by
//        x: p = h*x, e = (h*x - p) + l*x rounded once, |e| <= 2u |hx|: an
//        error eta' <= 2.001 u^2, nothing left out. V = x^k (1 + d_k):
//        squaring gives d_2k <= 2 d_k + d_k^2 + eta (1 + d_k)^2, a product
//        d_(k+1) <= d_k + eta' (1 + d_k); from d_2 = 0, by induction,
//        d_k <= 4.01 (k - 1) u^2 (the squares of d_k, below 2^-187 for
//        k <= 1024, fit in the 0.01). The last step, where n > 0, is not
//        normalized: |e| <= 3.01u |p|, so |r| < (1 + 2^-51) |p| still. For
//        n < 0 the reciprocal of the normalized V adds, as for 1/x^2, at
//        most 8.1 u^2. In all: below 4.01 (m - 1) u^2 + 8.1 u^2, for
//        m <= 64 below 262 u^2 < 2^-97.9, for m <= 1024 below 4111 u^2 <
//        2^-93.9. Intermediate powers lie between x and x^m, so where |hi|
//        is within [2^-128, 2^128] none overflows or loses its error term to
//        underflow (each |e| is at least 2^-128 * 2^-106). The correctly
//        rounded rule's window is therefore s = 2^-96 |hi| for m <= 64 and
//        2^-92 |hi| beyond, each covering the error, the rounding of lo + s
//        (2^-104 |hi|) and |r| < (1 + 2^-51) |hi|; the C library's stays
//        0.0127 * 2^-52 |hi|, whose margin over E, 0.0001 * 2^-52 > 2^-66,
//        is far above 2^-93.9.

#include "translate/Place.h"
#include "compile/Program.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>

namespace MathParser::detail {

// Whether the platform's pow is one whose error the argument above bounds
// (glibc's 32-bit x86 pow is another, of its own).
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 28) && (defined(__x86_64__) || defined(__aarch64__))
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

// The largest |n| computed inline: the bounds below are proved up to it.
constexpr int InlineExponentLimit = 1024;

// The integer n where k is one computed inline: 0 < |n| <= InlineExponentLimit.
inline std::optional<int> inlineExponent(double k) {
    if (!(k >= -InlineExponentLimit && k <= InlineExponentLimit) || k == 0.0 || k != static_cast<int>(k))
        return std::nullopt;
    return static_cast<int>(k);
}

// The exponent of ins where it is a power by a constant computed inline.
inline std::optional<int> inlineExponent(const Instruction& ins) {
    if (!isBinary(ins.op) || traitsOf(operationOf(ins.op)).machine != Machine::Pow ||
        rightOf(formOf(ins.op)) != Source::Const)
        return std::nullopt;
    return inlineExponent(ins.constant);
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
          mCorrectlyRounded(roundsItself(rules)), mWindow(roundsItself(rules) ? 0x1p-100 : 0.0127 * 0x1p-52) {}

    // The exponent of ins, or the constant k, where its power is computed inline here.
    std::optional<int> exponent(const Instruction& ins) const { return mOn ? inlineExponent(ins) : std::nullopt; }
    std::optional<int> exponent(double k) const { return mOn ? inlineExponent(k) : std::nullopt; }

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
        case -2:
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
        default:
            general(n, pow);
            return;
        }
    }

    // Any other n: x^|n| by squaring from the exponent's leading bit, as a
    // double-double (h, l) normalized after each step but the last, then
    // its reciprocal where n < 0 (as for 1/x^2, from a normalized one).
    void general(int n, const Fallback& pow) {
        const int x = Isa::Acc, h = Isa::PowerRegisters[0], l = Isa::PowerRegisters[1], p = Isa::PowerRegisters[2],
                  e = Isa::PowerRegisters[3], t = Isa::PowerRegisters[4];
        const auto reg = [this](int r) { return mIsa.reg(r); };
        // p + e into h + l, exactly: |e| is below |p| (fast two-sum).
        const auto normalize = [&] {
            mIsa.into(h, inRegister(p));
            mIsa.apply(Machine::Add, h, reg(e));               // h = p + e rounded
            mIsa.into(l, inRegister(p));
            mIsa.apply(Machine::Subtract, l, reg(h));          // p - h, exact
            mIsa.apply(Machine::Add, l, reg(e));               // l = e - (h - p), exact
        };
        const unsigned m = static_cast<unsigned>(n < 0 ? -n : n);
        int top = 0;
        while (m >> (top + 1))
            ++top;
        // The exponent's two leading bits: x^2 exactly, p*p and its error.
        mIsa.multiply(h, x, reg(x));
        error(l, h, x, x);
        bool normalized = true; // whether the power is in h + l, else in p + e
        for (int bit = top - 1; bit >= 0; --bit) {
            const bool multiplies = (m >> bit & 1) != 0;
            const bool last = bit == 0;
            if (bit != top - 1) {
                mIsa.multiply(p, h, reg(h));                   // h*h
                error(e, p, h, h);
                mIsa.into(t, inRegister(h));
                mIsa.apply(Machine::Add, t, reg(h));           // 2h, exactly
                mIsa.fused(e, t, reg(l), Fused::Add);          // e = (h*h - p) + 2h*l
                normalized = !(last && !multiplies && n > 0);
                if (normalized)
                    normalize();
            }
            if (multiplies) {
                mIsa.multiply(p, h, reg(x));                   // h*x
                error(e, p, h, x);
                mIsa.fused(e, l, reg(x), Fused::Add);          // e = (h*x - p) + l*x
                normalized = !(last && n > 0);
                if (normalized)
                    normalize();
            }
        }
        const double s = window(n);
        if (n > 0) {
            if (normalized)
                ends(pow, n, h, l, p, e, s);
            else
                ends(pow, n, p, e, h, l, s);
            return;
        }
        mIsa.into(p, one());
        mIsa.apply(Machine::Divide, p, reg(h));                // q: hi
        mIsa.into(e, one());
        mIsa.fused(e, p, reg(h), Fused::Subtract);             // d = 1 - q*h
        mIsa.fused(e, l, reg(p), Fused::Subtract);             // d - l*q
        mIsa.apply(Machine::Multiply, e, reg(p));              // lo = q * (d - l*q)
        ends(pow, n, p, e, h, l, s);
    }

    // The window s / |hi| of the powers computed by general: the C library's
    // covers their error as it does the others'; the correctly rounded one
    // widens with |n|.
    double window(int n) const {
        if (!mCorrectlyRounded)
            return mWindow;
        return n >= -64 && n <= 64 ? 0x1p-96 : 0x1p-92;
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
        ends(pow, n, hi, lo, spare, constantSpare, mWindow);
    }
    void ends(const Fallback& pow, int n, int hi, int lo, int spare, int constantSpare, double window) {
        const typename Isa::Operand k = constant(window, constantSpare);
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
    const bool mCorrectlyRounded;
    const double mWindow; // s / |hi|, for squares s / (2^52 ulp(hi))
};

// Whether plain C++ arithmetic here has fused multiply-adds as single
// instructions (std::fma elsewhere is a slow call) and evaluates doubles as
// doubles: the interpreter then computes inline powers too (numberPower).
#if (defined(__FMA__) || defined(__aarch64__) || defined(_M_ARM64)) && FLT_EVAL_METHOD == 0
constexpr bool NumberFusedMultiplyAdds = true;
#else
constexpr bool NumberFusedMultiplyAdds = false;
#endif

// The adapter that runs the inline powers on plain doubles, each instruction
// done as it is emitted: the interpreter's instance of the one algorithm.
// Constants are read through a volatile, so that the compiler cannot fold
// the rounding mode's probe to its value under rounding to nearest.
class NumberPowers {
public:
    using Operand = double;
    static constexpr int Acc = 0;
    static constexpr int PowerRegisters[5] = {1, 2, 3, 4, 5};
    static constexpr bool PowerBaseTestedWhereCalled = true;

    explicit NumberPowers(double x) noexcept { mR[Acc] = x; }
    double result() const noexcept { return mR[Acc]; }

    bool fusedMultiplyAdds() const noexcept { return NumberFusedMultiplyAdds; }
    double reg(int r) const noexcept { return mR[r]; }
    double operand(const Place& p, int) const noexcept {
        if (p.kind == Place::Register)
            return mR[p.reg];
        const volatile double k = p.constant;
        return k;
    }
    void into(int r, const Place& p) noexcept { mR[r] = operand(p, r); }
    void apply(Machine m, int d, double s) noexcept {
        switch (m) {
        case Machine::Add: mR[d] += s; break;
        case Machine::Subtract: mR[d] -= s; break;
        case Machine::Multiply: mR[d] *= s; break;
        case Machine::Divide: mR[d] /= s; break;
        default: break; // the powers use no other
        }
    }
    void multiply(int d, int a, double b) noexcept { mR[d] = mR[a] * b; }
    void fused(int d, int a, double b, Fused how) noexcept {
        switch (how) {
        case Fused::Add: mR[d] = std::fma(mR[a], b, mR[d]); break;
        case Fused::Subtract: mR[d] = std::fma(-mR[a], b, mR[d]); break;
        case Fused::Reversed: mR[d] = std::fma(mR[a], b, -mR[d]); break;
        }
    }
    void binade(int d, int a) noexcept {
        std::uint64_t bits, mask;
        const double m = operand({Place::Constant, 0, 0, exponentBits()}, d);
        std::memcpy(&bits, &mR[a], sizeof bits);
        std::memcpy(&mask, &m, sizeof mask);
        bits &= mask;
        std::memcpy(&mR[d], &bits, sizeof bits);
    }
    void inlinePower(BinaryFunction pow, int n, int hi, int up, int down, int value,
                     const std::function<void()>&) {
        const double h = std::fabs(mR[hi]);
        mR[Acc] = mR[up] == mR[down] && h >= PowerLowest && h <= PowerHighest ? mR[value] : pow(mR[Acc], n);
    }

private:
    double mR[6] = {};
};

// x^k on plain doubles under rules: inline, with the machine code's bits,
// where k is an exponent computed inline and NumberFusedMultiplyAdds; else
// the rules' pow. Flattened, so that the adapter's registers become the
// compiler's: its register numbers are constants once all is inlined.
[[gnu::flatten]] inline double numberPower(double x, double k, const Rules& rules) {
    static const std::function<void()> noZeroTest; // the interpreter tests zeros itself
    const BinaryFunction pow = binaryFunction(Operation::Power, rules);
    NumberPowers isa(x);
    InlinePowers<NumberPowers> powers(isa, rules);
    const std::optional<int> n = powers.exponent(k);
    if (!n)
        return pow(x, k);
    powers.emit(*n, pow, noZeroTest);
    return isa.result();
}

} // namespace MathParser::detail

#endif
