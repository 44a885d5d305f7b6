#include "translate/aarch64/A64Translators.h"
#include "translate/aarch64/A64Emitter.h"
#include "translate/Translation.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <utility>

namespace MathParser::detail::a64 {

namespace {

// The AAPCS64: arguments in x0-x7 and v0-v7, a double result in d0 and a
// 16-byte struct of a double and an integer in x0 and x1; x19-x28, x29, x30
// and the low 64 bits of v8-v15 kept across calls; x16 and x17 free for any
// code between calls; sp 16-byte aligned wherever memory is reached through it.
constexpr X Arg0{0}, Arg1{1}, Arg2{2}, Arg3{3}, Arg4{4}, Arg5{5}, Fp{29}, Lr{30};
constexpr X Scratch{16}, Scratch2{17};
// Kept by the code across its calls: the numbers (or columns), the pool.
constexpr X Numbers{19}, Pool{20};

// The register of the accumulator (a call's first argument and its result)
// and of the second operand (a call's second argument).
constexpr int AccId = 0, OtherId = 1;

struct Operand {
    int reg; // every operand of an AArch64 operation is a register
};

const void* address(BinaryFunction f) { return reinterpret_cast<const void*>(f); }
const void* address(UnaryFunction f) { return reinterpret_cast<const void*>(f); }

std::int32_t roundUp16(std::int32_t n) { return (n + 15) / 16 * 16; }

// Scalar doubles: f(numbers in x0) returns the FastResult in x0 (the value's
// bits) and x1 (whether a zero test fired). The tests fire into x21, which
// the code carries on to the end: the value then means nothing, and the rest
// of the program computes harmlessly. The frame, from sp: the saved d8-d15
// the program may use, then the pushed values; above it x19-x21 and the
// frame record.
class ScalarA64 {
public:
    using Operand = a64::Operand;
    static constexpr int Acc = AccId, Other = OtherId;

    explicit ScalarA64(const Program& program)
        : mSaved(std::min<std::size_t>(program.depth, CalleeSaved)),
          mPushArea(roundUp16(static_cast<std::int32_t>(8 * mSaved))),
          mFrame(roundUp16(mPushArea + static_cast<std::int32_t>(8 * frameValues(program)))) {
        mAsm.reserve(2 * program.code.size() + 32);
    }

    void prologue() {
        mAsm.stpPre(Fp, Lr, Sp, -48);
        mAsm.add(Fp, Sp, 0); // the frame record, for debuggers and profilers
        mAsm.stp(Numbers, Pool, Sp, 16);
        mAsm.str(Zero, Sp, 32);
        if (mFrame)
            mAsm.sub(Sp, Sp, static_cast<std::uint32_t>(mFrame));
        saveOrRestore(true);
        mAsm.mov(Numbers, Arg0);
        mAsm.poolBase(Pool);
        mAsm.movz(Zero, 0);
    }
    std::vector<std::uint8_t> finish() { return mAsm.finish(); }

    // d8-d15 first: they survive calls. Then those that do not.
    int keptRegister(std::size_t depth) const { return KeptRegisters[depth]; }
    std::size_t keptRegisterCount() const { return KeptRegisterCount; }
    bool keptAcrossCalls(std::size_t depth) const { return depth < CalleeSaved; }
    Place stacked(std::size_t depth) const {
        return {Place::Stacked, 0, mPushArea + static_cast<std::int32_t>(8 * depth), 0.0};
    }

    Operand reg(int r) const { return {r}; }
    Operand operand(const Place& p, int spare) {
        if (p.kind == Place::Register)
            return {p.reg};
        into(spare, p);
        return {spare};
    }
    void into(int r, const Place& p) {
        const V d{r};
        switch (p.kind) {
        case Place::Register:
            if (p.reg != r)
                mAsm.fmovD(d, V{p.reg});
            break;
        case Place::Number: mAsm.ldrD(d, Numbers, static_cast<std::uint32_t>(p.disp)); break;
        case Place::Stacked: mAsm.ldrD(d, Sp, static_cast<std::uint32_t>(p.disp)); break;
        case Place::Constant: mAsm.ldrD(d, Pool, mAsm.constant(p.constant)); break;
        }
    }
    void store(const Place& slot, int r) { mAsm.strD(V{r}, Sp, static_cast<std::uint32_t>(slot.disp)); }
    void apply(Machine m, int dst, const Operand& src) {
        const V d{dst}, s{src.reg};
        switch (m) {
        case Machine::Add: mAsm.faddD(d, d, s); break;
        case Machine::Subtract: mAsm.fsubD(d, d, s); break;
        case Machine::Multiply: mAsm.fmulD(d, d, s); break;
        case Machine::Divide: mAsm.fdivD(d, d, s); break;
        case Machine::SquareRoot: mAsm.fsqrtD(d, s); break;
        case Machine::Negate: mAsm.fnegD(d, s); break;
        case Machine::Call:
        case Machine::Pow: break;
        }
    }
    // Notes a zero test fired when the number is 0.0 or -0.0, all its bits
    // but the sign clear: x21 = ne ? x21 : 1. Integer instructions, which an
    // emulator runs far faster than a floating-point comparison.
    void zeroTest(const Place& p, const Operand& where) {
        if (p.kind == Place::Constant) {
            if (p.constant == 0.0)
                mAsm.movz(Zero, 1);
            return;
        }
        mAsm.fmovToX(Scratch, V{where.reg});
        mAsm.tstMagnitude(Scratch);
        mAsm.csinc(Zero, Zero, Xzr, Cond::Ne);
    }
    // The same when the number at zero is 0.0 or -0.0 and the one at other is
    // not greater than 0 (NaN included): other is compared only where zero is
    // zero; elsewhere the flags say greater.
    void zeroTestUnlessPositive(const Place& zero, const Operand& zeroAt, const Place&, const Operand& otherAt) {
        if (zero.kind == Place::Constant) {
            mAsm.fcmpZeroD(V{otherAt.reg});
        } else {
            mAsm.moviZeroD(ZeroValue);
            mAsm.fcmpZeroD(V{zeroAt.reg});
            mAsm.fccmpD(V{otherAt.reg}, ZeroValue, 0, Cond::Eq);
        }
        mAsm.csinc(Zero, Zero, Xzr, Cond::Gt);
    }
    // function(d0, d1).
    std::pair<Operand, Operand> callArguments(const Place& l, const Place& r) {
        return argumentsInRegisters(*this, l, r);
    }
    void call(BinaryFunction f) { callAt(address(f)); }
    void call(UnaryFunction f, const Place&) { callAt(address(f)); }
    // Inline powers: registers no call keeps (nothing stays in them across
    // calls); every AArch64 has fused multiply-adds.
    static constexpr int PowerRegisters[5] = {1, 2, 3, 4, 5};
    bool fusedMultiplyAdds() const { return true; }
    void multiply(int dst, int a, const Operand& b) { mAsm.fmulD(V{dst}, V{a}, V{b.reg}); }
    void binade(int dst, int a) {
        mAsm.ldrD(V{dst}, Pool, mAsm.constant(exponentBits())); // its upper half cleared
        mAsm.and16b(V{dst}, V{a}, V{dst});
    }
    void fused(int dst, int a, const Operand& b, Fused how) {
        const V d{dst};
        switch (how) {
        case Fused::Add: mAsm.fmaddD(d, V{a}, V{b.reg}, d); break;
        case Fused::Subtract: mAsm.fmsubD(d, V{a}, V{b.reg}, d); break;
        case Fused::Reversed: mAsm.fnmsubD(d, V{a}, V{b.reg}, d); break;
        }
    }
    // Acc = value where the window's ends agree within the range; else pow(x,
    // n), x still in Acc, whose zero test runs there. hi and down are spent.
    static constexpr bool PowerBaseTestedWhereCalled = true;
    void inlinePower(BinaryFunction pow, int n, int hi, int up, int down, int value,
                     const std::function<void()>& zeroTest) {
        const Label call = mAsm.newLabel(), done = mAsm.newLabel();
        const V h{hi}, d{down};
        mAsm.fcmpD(V{up}, d);
        mAsm.bcond(Cond::Ne, call);
        if (n % 2 != 0)
            mAsm.fabsD(h, h);
        mAsm.ldrD(d, Pool, mAsm.constant(PowerLowest));
        mAsm.fcmpD(h, d);
        mAsm.bcond(Cond::Lt, call);
        mAsm.ldrD(d, Pool, mAsm.constant(PowerHighest));
        mAsm.fcmpD(h, d);
        mAsm.bcond(Cond::Gt, call);
        mAsm.fmovD(V{Acc}, V{value});
        mAsm.b(done);
        mAsm.bind(call);
        zeroTest();
        mAsm.ldrD(V{Other}, Pool, mAsm.constant(n));
        callAt(address(pow));
        mAsm.bind(done);
    }
    void end() {
        mAsm.fmovToX(Arg0, V{Acc});
        mAsm.mov(Arg1, Zero);
        saveOrRestore(false);
        if (mFrame)
            mAsm.add(Sp, Sp, static_cast<std::uint32_t>(mFrame));
        mAsm.ldr(Zero, Sp, 32);
        mAsm.ldp(Numbers, Pool, Sp, 16);
        mAsm.ldpPost(Fp, Lr, Sp, 48);
        mAsm.ret();
    }

private:
    static constexpr std::size_t CalleeSaved = 8; // d8-d15
    static constexpr int KeptRegisters[] = {8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                            23, 24, 25, 26, 27, 28, 29, 30, 31, 2,  3,  4,  5,  6};
    static constexpr std::size_t KeptRegisterCount = sizeof KeptRegisters / sizeof KeptRegisters[0];
    static constexpr X Zero{21};        // whether a zero test fired
    static constexpr V ZeroValue{7};    // 0.0, for the tests' comparisons

    void callAt(const void* function) {
        mAsm.ldr(Scratch, Pool, mAsm.address(function));
        mAsm.blr(Scratch);
    }
    // The callee-saved d registers the program may use, in pairs.
    void saveOrRestore(bool save) {
        for (std::size_t i = 0; i < mSaved; i += 2) {
            const auto at = static_cast<std::int32_t>(8 * i);
            const V a{static_cast<int>(8 + i)}, b{static_cast<int>(9 + i)};
            if (i + 1 < mSaved)
                save ? mAsm.stpD(a, b, Sp, at) : mAsm.ldpD(a, b, Sp, at);
            else
                save ? mAsm.strD(a, Sp, static_cast<std::uint32_t>(at)) : mAsm.ldrD(a, Sp, static_cast<std::uint32_t>(at));
        }
    }

    const std::size_t mSaved;
    const std::int32_t mPushArea; // where pushed values start
    const std::int32_t mFrame;
    Emitter mAsm;
};

// NEON: each value is one vector of two doubles (groups of two rows) or a
// pair of them, v(n) and v(n + 16) (groups of four rows); one per row.
// Numbers come from the columns, [columns[i] + 8 * row]; library functions
// are called once per row; a zero test fired in a row sets that row's lane
// of v3 (v19), which becomes the group's mask bit. f(columns in x0, first row
// in x1, groups in x2, out in x3, masks in x4, codes in x5): a loop over the
// groups, with x19 the columns, x21 the groups left, x22 the row's byte
// offset (x28 that of the group's second pair), x23 where the group goes and
// x24 where its mask goes. The columns the program reads are loaded into x25-x27 once
// (and, where no function is called, x5-x15), so that a number is one load
// per vector. Calls keep only the low halves of v8-v15, so no value stays in
// a register across them. The frame, from sp: the pushed values, then three
// scratch values (a call's operands and results) and the mask while calls
// run, the codes' base; values of four rows take 32 bytes.
//
// Under an emulator every floating-point instruction costs a call per lane,
// and each instruction waits for the one before it through the emulated
// registers: what needs no rounding (negation, the zero tests, the loop) is
// integer work, a program without zero tests keeps no mask, and four rows
// run as two independent chains, the second pair's instruction after the
// first's.
class PackedA64 {
public:
    using Operand = a64::Operand;
    static constexpr int Acc = AccId, Other = OtherId;

    PackedA64(const Program& program, int lanes)
        : mHalves(lanes / 2), mScratch(static_cast<std::int32_t>(16 * mHalves * frameValues(program))),
          mFrame(mScratch + 4 * 16 * mHalves + 16), mMasks(testsZero(program)) {
        mAsm.reserve(2 * mHalves * program.code.size() + 64);
        placeColumns(program);
    }

    void prologue() {
        mAsm.stpPre(Fp, Lr, Sp, -SaveArea);
        mAsm.add(Fp, Sp, 0);
        mAsm.stp(Numbers, Pool, Sp, 16);
        mAsm.stp(Groups, Row, Sp, 32);
        mAsm.stp(Out, Masks, Sp, 48);
        mAsm.stp(X{25}, X{26}, Sp, 64);
        mAsm.stp(X{27}, RowHigh, Sp, 80);
        for (int d = 8; d < 16; d += 2)
            mAsm.stpD(V{d}, V{d + 1}, Sp, 96 + 8 * (d - 8));
        mAsm.sub(Sp, Sp, static_cast<std::uint32_t>(mFrame));
        mAsm.mov(Numbers, Arg0);
        mAsm.addShifted(Row, Xzr, Arg1, 3);
        mAsm.add(RowHigh, Row, 16);
        mAsm.mov(Groups, Arg2);
        mAsm.mov(Out, Arg3);
        mAsm.mov(Masks, Arg4);
        // The codes' base, indexed by the row's byte offset halved: codes
        // less first rows' worth, or 0 for no codes. Read before x5 takes a
        // column.
        const Label noCodes = mAsm.newLabel();
        mAsm.cbz(Arg5, noCodes);
        mAsm.subShiftedRight(Arg5, Arg5, Row, 1);
        mAsm.bind(noCodes);
        mAsm.str(Arg5, Sp, codesSlot());
        mAsm.poolBase(Pool);
        for (const auto& [column, reg] : mColumns)
            mAsm.ldr(reg, Numbers, static_cast<std::uint32_t>(8 * column));
        mAsm.cbz(Groups, mDone);
        mAsm.bind(mGroup);
    }
    std::vector<std::uint8_t> finish() {
        for (int h = 0; h < mHalves; ++h)
            mAsm.strQPost(read(Acc, h), Out, 16);
        if (mMasked) {
            // Lane i all ones where a test fired: bit i of the mask byte.
            for (int h = 0; h < mHalves; ++h)
                mAsm.ushr2d(v(MaskId, h), v(MaskId, h), 63);
            mAsm.umovD(Scratch, v(MaskId, 0), 0);
            for (int lane = 1; lane < 2 * mHalves; ++lane) {
                mAsm.umovD(Scratch2, v(MaskId, lane / 2), lane % 2);
                mAsm.orrShifted(Scratch, Scratch, Scratch2, lane);
            }
            mAsm.strbPost(Scratch, Masks, 1);
        } else if (mMasks) {
            mAsm.strbPost(Xzr, Masks, 1);
        } // a program that cannot meet a zero test writes no masks
        storeCodes();
        mAsm.add(Row, Row, static_cast<std::uint32_t>(16 * mHalves));
        if (mHalves > 1)
            mAsm.add(RowHigh, RowHigh, static_cast<std::uint32_t>(16 * mHalves));
        mAsm.sub(Groups, Groups, 1);
        // cbnz reaches a group's start up to 1 MiB back; b reaches any.
        if (mAsm.reachesBack(mGroup)) {
            mAsm.cbnz(Groups, mGroup);
        } else {
            mAsm.cbz(Groups, mDone);
            mAsm.b(mGroup);
        }
        mAsm.bind(mDone);
        mAsm.add(Sp, Sp, static_cast<std::uint32_t>(mFrame));
        for (int d = 8; d < 16; d += 2)
            mAsm.ldpD(V{d}, V{d + 1}, Sp, 96 + 8 * (d - 8));
        mAsm.ldp(X{27}, RowHigh, Sp, 80);
        mAsm.ldp(X{25}, X{26}, Sp, 64);
        mAsm.ldp(Out, Masks, Sp, 48);
        mAsm.ldp(Groups, Row, Sp, 32);
        mAsm.ldp(Numbers, Pool, Sp, 16);
        mAsm.ldpPost(Fp, Lr, Sp, SaveArea);
        mAsm.ret();
        return mAsm.finish();
    }

    // Values of four rows: v5-v15 and their pairs v21-v31 (v8-v15 saved by
    // the prologue); of two rows: v5-v7 and v16-v31, which need no saving.
    int keptRegister(std::size_t depth) const {
        return mHalves > 1 ? static_cast<int>(5 + depth) : KeptRegisters[depth];
    }
    std::size_t keptRegisterCount() const { return mHalves > 1 ? 11 : KeptRegisterCount; }
    bool keptAcrossCalls(std::size_t) const { return false; }
    Place stacked(std::size_t depth) const {
        return {Place::Stacked, 0, static_cast<std::int32_t>(16 * mHalves * depth), 0.0};
    }

    Operand reg(int r) const { return {r}; }
    Operand operand(const Place& p, int spare) {
        if (p.kind == Place::Register)
            return {p.reg};
        into(spare, p);
        return {spare};
    }
    void into(int r, const Place& p) {
        if (r == mPending)
            settle(); // Acc's value is about to go
        if (r == Acc && !(p.kind == Place::Register && p.reg == Acc))
            mPending = NoPending;
        switch (p.kind) {
        case Place::Register:
            if (r == Other && p.reg == Acc) {
                // Other is free whenever it is written: the two swap
                // registers instead, a move fewer on the group's chain.
                settle();
                std::swap(mAccAt, mOtherAt);
                break;
            }
            if (r == Acc && p.reg >= FirstKept) {
                // Moved only if the next operation does not read it where it is.
                mPending = p.reg;
                break;
            }
            if (p.reg != r)
                for (int h = 0; h < mHalves; ++h)
                    mAsm.movV(v(r, h), read(p.reg, h));
            break;
        case Place::Number: {
            const auto column = mColumns.find(static_cast<std::size_t>(p.disp / 8));
            X base = Scratch;
            if (column != mColumns.end())
                base = column->second;
            else
                mAsm.ldr(Scratch, Numbers, static_cast<std::uint32_t>(p.disp));
            for (int h = 0; h < mHalves; ++h)
                mAsm.ldrQIndexed(v(r, h), base, h ? RowHigh : Row);
            break;
        }
        case Place::Stacked:
            for (int h = 0; h < mHalves; ++h)
                mAsm.ldrQ(v(r, h), Sp, static_cast<std::uint32_t>(p.disp + 16 * h));
            break;
        case Place::Constant:
            for (int h = 0; h < mHalves; ++h)
                mAsm.ldrQ(v(r, h), Pool, mAsm.constant(p.constant));
            break;
        }
    }
    void store(const Place& slot, int r) {
        for (int h = 0; h < mHalves; ++h)
            mAsm.strQ(read(r, h), Sp, static_cast<std::uint32_t>(slot.disp + 16 * h));
    }
    void apply(Machine m, int dst, const Operand& src) {
        if (m == Machine::Negate) // the sign bit flipped, as fneg does, NaNs included
            mAsm.ldrQ(v(TestId, 0), Pool, mAsm.constant(-0.0));
        for (int h = 0; h < mHalves; ++h) {
            const V d = v(dst, h), l = read(dst, h), s = read(src.reg, h);
            switch (m) {
            case Machine::Add: mAsm.fadd2d(d, l, s); break;
            case Machine::Subtract: mAsm.fsub2d(d, l, s); break;
            case Machine::Multiply: mAsm.fmul2d(d, l, s); break;
            case Machine::Divide: mAsm.fdiv2d(d, l, s); break;
            case Machine::SquareRoot: mAsm.fsqrt2d(d, s); break;
            case Machine::Negate: mAsm.eor16b(d, s, v(TestId, 0)); break;
            case Machine::Call:
            case Machine::Pow: break;
            }
        }
        if (dst == Acc)
            mPending = NoPending;
    }
    // Marks each row whose value is 0.0 or -0.0: zero once the sign is
    // shifted out (integer instructions, as for single rows).
    void zeroTest(const Place& p, const Operand& where) {
        if (p.kind == Place::Constant) {
            if (p.constant == 0.0) {
                for (int h = 0; h < mHalves; ++h)
                    mAsm.moviOnes2d(v(MaskId, h));
                mMasked = true;
            }
            return;
        }
        for (int h = 0; h < mHalves; ++h) {
            if (!mMasked) { // the first test writes the mask itself
                zeroRows(v(MaskId, h), read(where.reg, h));
                continue;
            }
            zeroRows(v(TestId, h), read(where.reg, h));
            mAsm.orr16b(v(MaskId, h), v(MaskId, h), v(TestId, h));
        }
        mMasked = true;
    }
    void zeroRows(V to, V value) {
        mAsm.shl2d(to, value, 1);
        mAsm.cmeqZero2d(to, to);
    }
    // Marks each row whose value at zero is 0.0 or -0.0 and whose value at
    // other is not greater than 0 (NaN included).
    void zeroTestUnlessPositive(const Place& zero, const Operand& zeroAt, const Place&, const Operand& otherAt) {
        const bool first = !mMasked;
        if (zero.kind == Place::Constant)
            masked();
        for (int h = 0; h < mHalves; ++h) {
            const V test = v(TestId, h), test2 = v(Test2Id, h), mask = v(MaskId, h);
            mAsm.fcmgtZero2d(test, read(otherAt.reg, h));
            if (zero.kind == Place::Constant) {
                mAsm.orn16b(mask, mask, test);
                continue;
            }
            zeroRows(test2, read(zeroAt.reg, h));
            if (first) { // the first test writes the mask itself
                mAsm.bic16b(mask, test2, test);
                continue;
            }
            mAsm.bic16b(test2, test2, test);
            mAsm.orr16b(mask, mask, test2);
        }
        mMasked = true;
    }
    // Each row's arguments in v0 and v1, as for scalar calls.
    std::pair<Operand, Operand> callArguments(const Place& l, const Place& r) {
        return argumentsInRegisters(*this, l, r);
    }
    void call(BinaryFunction f) { callPerRow(address(f), true); }
    void call(UnaryFunction f, const Place&) { callPerRow(address(f), false); }
    // Inline powers: registers no call keeps, v3 (the mask) apart, with their
    // pairs for the second half. No kept value is live across a power (it may
    // call), so those among the kept registers are free. Acc's pending move
    // is made first: its kept register may be one of them.
    static constexpr int PowerRegisters[5] = {1, 2, 4, 5, 6};
    bool fusedMultiplyAdds() const { return true; }
    void multiply(int dst, int a, const Operand& b) {
        settle();
        for (int h = 0; h < mHalves; ++h)
            mAsm.fmul2d(v(dst, h), read(a, h), read(b.reg, h));
    }
    void binade(int dst, int a) {
        settle();
        for (int h = 0; h < mHalves; ++h) {
            mAsm.ldrQ(v(dst, h), Pool, mAsm.constant(exponentBits()));
            mAsm.and16b(v(dst, h), read(a, h), v(dst, h));
        }
    }
    void fused(int dst, int a, const Operand& b, Fused how) {
        settle();
        for (int h = 0; h < mHalves; ++h) {
            const V d = v(dst, h), x = read(a, h), y = read(b.reg, h);
            switch (how) {
            case Fused::Add: mAsm.fmla2d(d, x, y); break;
            case Fused::Subtract: mAsm.fmls2d(d, x, y); break;
            case Fused::Reversed: // -(d - a*b): negating is exact
                mAsm.fmls2d(d, x, y);
                mAsm.fneg2d(d, d);
                break;
            }
        }
    }
    // The mask's first test writes it (mMasked, known as the code is
    // emitted), which a test on some groups only could not: the base is
    // tested before the power.
    static constexpr bool PowerBaseTestedWhereCalled = false;
    void inlinePower(BinaryFunction pow, int n, int hi, int up, int down, int value, const std::function<void()>&);
    void end() {} // the loop over groups stores the result

private:
    static constexpr X Groups{21}, Row{22}, Out{23}, Masks{24}, RowHigh{28};
    static constexpr int TestId = 2, MaskId = 3, Test2Id = 4, FirstKept = 5, NoPending = -1;
    static constexpr int KeptRegisters[] = {5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
    static constexpr std::size_t KeptRegisterCount = sizeof KeptRegisters / sizeof KeptRegisters[0];
    static constexpr std::int32_t SaveArea = 160; // x19-x30 and d8-d15

    // The codes' base: the frame's last 16 bytes.
    std::uint32_t codesSlot() const { return static_cast<std::uint32_t>(mFrame - 16); }
    // ExpressionOk for each row of the group, where there are codes: rows a
    // zero test met get theirs from the exact path afterwards.
    void storeCodes() {
        const double twoOk = twoCodesOk();
        const Label none = mAsm.newLabel();
        // x17: a far pool entry's load takes x16.
        mAsm.ldr(Scratch2, Sp, codesSlot());
        mAsm.cbz(Scratch2, none);
        mAsm.addShiftedRight(Scratch2, Scratch2, Row, 1);
        mAsm.ldrQ(V{TestId}, Pool, mAsm.constant(twoOk));
        if (mHalves > 1)
            mAsm.strQ(V{TestId}, Scratch2, 0);
        else
            mAsm.strD(V{TestId}, Scratch2, 0);
        mAsm.bind(none);
    }

    // Register r's vector of half h of the group (Acc and Other where they are now).
    V v(int r, int h) const { return V{(r == Acc ? mAccAt : r == Other ? mOtherAt : r) + 16 * h}; }
    // The vector holding register r's value: for Acc, the kept register it
    // stands for until moved.
    V read(int r, int h) const { return v(r == Acc && mPending != NoPending ? mPending : r, h); }
    // The move into Acc that was left pending.
    void settle() {
        if (mPending == NoPending)
            return;
        for (int h = 0; h < mHalves; ++h)
            mAsm.movV(v(Acc, h), v(mPending, h));
        mPending = NoPending;
    }

    // Which columns the program reads go to registers, in the order first read.
    void placeColumns(const Program& program) {
        const std::vector<std::size_t> read = columnsRead(program);
        static constexpr int Kept[] = {25, 26, 27}, Free[] = {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
        std::vector<int> regs(std::begin(Kept), std::end(Kept));
        if (!callsAny(program))
            regs.insert(regs.end(), std::begin(Free), std::end(Free));
        for (std::size_t i = 0; i < read.size() && i < regs.size(); ++i)
            mColumns.emplace(read[i], X{regs[i]});
    }
    // The first zero test clears the mask: until then it holds nothing.
    void masked() {
        if (!mMasked)
            for (int h = 0; h < mHalves; ++h)
                mAsm.moviZero2d(v(MaskId, h));
        mMasked = true;
    }
    void saveMask(bool save) {
        if (mMasked)
            for (int h = 0; h < mHalves; ++h)
                save ? mAsm.strQ(v(MaskId, h), Sp, scratch(3, 2 * h)) : mAsm.ldrQ(v(MaskId, h), Sp, scratch(3, 2 * h));
    }

    // Scratch value k in the frame, after the pushed values (3: the mask
    // while calls run), or its lane (0-3 over both halves).
    std::uint32_t scratch(int k, int lane = 0) const {
        return static_cast<std::uint32_t>(mScratch + 16 * mHalves * k + 8 * lane);
    }
    void storeScratch(int k, int r) {
        for (int h = 0; h < mHalves; ++h)
            mAsm.strQ(v(r, h), Sp, scratch(k, 2 * h));
    }
    void loadScratch(int r, int k) {
        for (int h = 0; h < mHalves; ++h)
            mAsm.ldrQ(v(r, h), Sp, scratch(k, 2 * h));
    }
    void callAt(const void* function) {
        mAsm.ldr(Scratch, Pool, mAsm.address(function));
        mAsm.blr(Scratch);
    }
    // function of each row's values in v0 (and v1), into v0.
    void callPerRow(const void* function, bool binary) {
        settle();
        storeScratch(0, Acc);
        if (binary)
            storeScratch(1, Other);
        saveMask(true);
        const bool inPlace = mAccAt == Acc;
        for (int lane = 0; lane < 2 * mHalves; ++lane) {
            if (lane > 0 || !inPlace) { // lane 0 may be in d0 and d1 already
                mAsm.ldrD(V{Acc}, Sp, scratch(0, lane));
                if (binary)
                    mAsm.ldrD(V{Other}, Sp, scratch(1, lane));
            }
            callAt(function);
            mAsm.strD(V{Acc}, Sp, scratch(2, lane));
        }
        mAccAt = Acc;
        mOtherAt = Other;
        loadScratch(Acc, 2);
        saveMask(false);
    }

    const int mHalves; // vectors per value: 1 for groups of two rows, 2 for four
    std::map<std::size_t, X> mColumns; // the columns kept in registers
    bool mMasked = false;              // whether a zero test has marked the mask yet
    int mAccAt = Acc, mOtherAt = Other; // the registers of Acc and Other now: v0 and v1 either way
    int mPending = NoPending;           // the kept register whose value Acc has, not yet moved
    const std::int32_t mScratch;
    const std::int32_t mFrame;
    const bool mMasks; // whether masks are written: testsZero(program)
    Emitter mAsm;
    const Label mGroup = mAsm.newLabel(), mDone = mAsm.newLabel();
};

// Acc = value in the rows whose window's ends agree within the range, pow(x, n)
// in the others (translate/InlinePowers.h), over each half of the group. hi
// and down are spent; v6 and v7 (and their pairs) change, the mask is kept.
void PackedA64::inlinePower(BinaryFunction pow, int n, int hi, int up, int down, int value,
                            const std::function<void()>&) {
    settle();
    constexpr int InRange = 6, Bound = 7;
    for (int h = 0; h < mHalves; ++h) {
        const V x = v(hi, h), u = v(up, h), d = v(down, h), inRange = v(InRange, h), bound = v(Bound, h);
        if (n % 2 != 0) // an even power is not negative
            mAsm.fabs2d(x, x);
        mAsm.ldrQ(bound, Pool, mAsm.constant(PowerLowest));
        mAsm.fcmge2d(inRange, x, bound);
        mAsm.ldrQ(bound, Pool, mAsm.constant(PowerHighest));
        mAsm.fcmge2d(bound, bound, x);
        mAsm.and16b(inRange, inRange, bound);
        mAsm.fcmeq2d(d, u, d);
        mAsm.and16b(inRange, inRange, d); // the rows computed inline
    }
    mAsm.umovD(Scratch, v(InRange, 0), 0);
    for (int lane = 1; lane < 2 * mHalves; ++lane) {
        mAsm.umovD(Scratch2, v(InRange, lane / 2), lane % 2);
        mAsm.andRegister(Scratch, Scratch, Scratch2);
    }
    mAsm.cmn(Scratch, 1); // equal: every row inline
    const Label done = mAsm.newLabel();
    mAsm.bcond(Cond::Eq, done);
    storeScratch(0, Acc);
    storeScratch(1, InRange);
    storeScratch(2, value);
    saveMask(true);
    for (int lane = 0; lane < 2 * mHalves; ++lane) {
        const Label next = mAsm.newLabel();
        mAsm.ldr(Scratch, Sp, scratch(1, lane));
        mAsm.cbnz(Scratch, next);
        mAsm.ldrD(V{Acc}, Sp, scratch(0, lane));
        mAsm.ldrD(V{Other}, Pool, mAsm.constant(n));
        callAt(address(pow));
        mAsm.strD(V{Acc}, Sp, scratch(2, lane));
        mAsm.bind(next);
    }
    loadScratch(value, 2);
    saveMask(false);
    mAsm.bind(done);
    for (int h = 0; h < mHalves; ++h)
        mAsm.movV(v(Acc, h), v(value, h));
}

} // namespace

std::vector<std::uint8_t> translateScalar(const Program& program) {
    ScalarA64 isa(program);
    return translateWith(program, isa);
}

std::vector<std::uint8_t> translatePacked(const Program& program, int lanes) {
    PackedA64 isa(program, lanes);
    return translateWith(program, isa);
}

std::vector<std::uint8_t> returning(std::uint16_t value) {
    Emitter a;
    a.movz(Arg0, value);
    a.ret();
    return a.finish();
}

} // namespace MathParser::detail::a64
