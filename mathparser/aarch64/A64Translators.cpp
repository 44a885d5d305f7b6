#include "mathparser/aarch64/A64Translators.h"
#include "mathparser/aarch64/A64Emitter.h"
#include "mathparser/internal/Translation.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace MathParser::detail::a64 {

namespace {

// The AAPCS64: arguments in x0-x7 and v0-v7, a double result in d0 and a
// 16-byte struct of a double and an integer in x0 and x1; x19-x28, x29, x30
// and the low 64 bits of v8-v15 kept across calls; x16 and x17 free for any
// code between calls; sp 16-byte aligned wherever memory is reached through it.
constexpr X Arg0{0}, Arg1{1}, Arg2{2}, Arg3{3}, Arg4{4}, Fp{29}, Lr{30};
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
          mFrame(roundUp16(mPushArea + static_cast<std::int32_t>(8 * program.depth))) {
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
        if (r.kind == Place::Register && r.reg == Acc) {
            into(Other, r);
            into(Acc, l);
        } else {
            into(Acc, l);
            into(Other, r);
        }
        return {{Acc}, {Other}};
    }
    void call(BinaryFunction f) { callAt(address(f)); }
    void call(UnaryFunction f) { callAt(address(f)); }
    // Inline powers: registers no call keeps (nothing stays in them across
    // calls); every AArch64 has fused multiply-adds.
    static constexpr int PowerRegisters[5] = {1, 2, 3, 4, 5};
    bool fusedMultiplyAdds() const { return true; }
    void multiply(int dst, int a, const Operand& b) { mAsm.fmulD(V{dst}, V{a}, V{b.reg}); }
    void fused(int dst, int a, const Operand& b, Fused how) {
        const V d{dst};
        switch (how) {
        case Fused::Add: mAsm.fmaddD(d, V{a}, V{b.reg}, d); break;
        case Fused::Subtract: mAsm.fmsubD(d, V{a}, V{b.reg}, d); break;
        case Fused::Reversed: mAsm.fnmsubD(d, V{a}, V{b.reg}, d); break;
        }
    }
    // Acc = up where the window's ends agree within the range; else pow(x,
    // n), x still in Acc. hi and down are spent.
    void inlinePower(BinaryFunction pow, int n, int hi, int up, int down) {
        const Label call = mAsm.newLabel(), done = mAsm.newLabel();
        const V h{hi}, d{down};
        mAsm.fcmpD(V{up}, d);
        mAsm.bcond(Cond::Ne, call);
        mAsm.fabsD(h, h);
        mAsm.ldrD(d, Pool, mAsm.constant(PowerLowest));
        mAsm.fcmpD(h, d);
        mAsm.bcond(Cond::Lt, call);
        mAsm.ldrD(d, Pool, mAsm.constant(PowerHighest));
        mAsm.fcmpD(h, d);
        mAsm.bcond(Cond::Gt, call);
        mAsm.fmovD(V{Acc}, V{up});
        mAsm.b(done);
        mAsm.bind(call);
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

// NEON: each value is a vector of two doubles, one per row. Numbers come from
// the columns, [columns[i] + 8 * row]; library functions are called once per
// row; a zero test fired in a row sets that row's lane of v3, which becomes
// the group's mask bit. f(columns in x0, first row in x1, groups in x2, out in
// x3, masks in x4): a loop over the groups, with x19 the columns, x21 the
// groups left, x22 the row's byte offset, x23 where the group goes and x24
// where its mask goes. Calls keep only the low halves of v8-v15, so no value
// stays in a register across them. The frame, from sp: the pushed values,
// then three scratch vectors (a call's operands and results) and the mask
// while calls run.
class PackedA64 {
public:
    using Operand = a64::Operand;
    static constexpr int Acc = AccId, Other = OtherId;

    explicit PackedA64(const Program& program)
        : mScratch(static_cast<std::int32_t>(16 * program.depth)), mFrame(mScratch + 4 * 16) {
        mAsm.reserve(2 * program.code.size() + 48);
    }

    void prologue() {
        mAsm.stpPre(Fp, Lr, Sp, -64);
        mAsm.add(Fp, Sp, 0);
        mAsm.stp(Numbers, Pool, Sp, 16);
        mAsm.stp(Groups, Row, Sp, 32);
        mAsm.stp(Out, Masks, Sp, 48);
        mAsm.sub(Sp, Sp, static_cast<std::uint32_t>(mFrame));
        mAsm.mov(Numbers, Arg0);
        mAsm.addShifted(Row, Xzr, Arg1, 3);
        mAsm.mov(Groups, Arg2);
        mAsm.mov(Out, Arg3);
        mAsm.mov(Masks, Arg4);
        mAsm.poolBase(Pool);
        mAsm.cbnz(Groups, mGroup);
        mAsm.b(mDone);
        mAsm.bind(mGroup);
        mAsm.moviZero2d(Mask);
    }
    std::vector<std::uint8_t> finish() {
        mAsm.strQPost(V{Acc}, Out, 16);
        // Lane i all ones where a test fired: bit i of the mask byte.
        mAsm.ushr2d(Mask, Mask, 63);
        mAsm.umovD(Scratch, Mask, 0);
        mAsm.umovD(Scratch2, Mask, 1);
        mAsm.orrShifted(Scratch, Scratch, Scratch2, 1);
        mAsm.strbPost(Scratch, Masks, 1);
        mAsm.add(Row, Row, 16);
        mAsm.subs(Groups, Groups, 1);
        // b reaches any group's start, b.ne would not past 1 MiB.
        mAsm.bcond(Cond::Eq, mDone);
        mAsm.b(mGroup);
        mAsm.bind(mDone);
        mAsm.add(Sp, Sp, static_cast<std::uint32_t>(mFrame));
        mAsm.ldp(Out, Masks, Sp, 48);
        mAsm.ldp(Groups, Row, Sp, 32);
        mAsm.ldp(Numbers, Pool, Sp, 16);
        mAsm.ldpPost(Fp, Lr, Sp, 64);
        mAsm.ret();
        return mAsm.finish();
    }

    int keptRegister(std::size_t depth) const { return KeptRegisters[depth]; }
    std::size_t keptRegisterCount() const { return KeptRegisterCount; }
    bool keptAcrossCalls(std::size_t) const { return false; }
    Place stacked(std::size_t depth) const { return {Place::Stacked, 0, static_cast<std::int32_t>(16 * depth), 0.0}; }

    Operand reg(int r) const { return {r}; }
    Operand operand(const Place& p, int spare) {
        if (p.kind == Place::Register)
            return {p.reg};
        into(spare, p);
        return {spare};
    }
    void into(int r, const Place& p) {
        const V v{r};
        switch (p.kind) {
        case Place::Register:
            if (p.reg != r)
                mAsm.movV(v, V{p.reg});
            break;
        case Place::Number:
            mAsm.ldr(Scratch, Numbers, static_cast<std::uint32_t>(p.disp));
            mAsm.ldrQIndexed(v, Scratch, Row);
            break;
        case Place::Stacked: mAsm.ldrQ(v, Sp, static_cast<std::uint32_t>(p.disp)); break;
        case Place::Constant: mAsm.ldrQ(v, Pool, mAsm.constant(p.constant)); break;
        }
    }
    void store(const Place& slot, int r) { mAsm.strQ(V{r}, Sp, static_cast<std::uint32_t>(slot.disp)); }
    void apply(Machine m, int dst, const Operand& src) {
        const V d{dst}, s{src.reg};
        switch (m) {
        case Machine::Add: mAsm.fadd2d(d, d, s); break;
        case Machine::Subtract: mAsm.fsub2d(d, d, s); break;
        case Machine::Multiply: mAsm.fmul2d(d, d, s); break;
        case Machine::Divide: mAsm.fdiv2d(d, d, s); break;
        case Machine::SquareRoot: mAsm.fsqrt2d(d, s); break;
        case Machine::Negate: mAsm.fneg2d(d, s); break;
        case Machine::Call:
        case Machine::Pow: break;
        }
    }
    // Marks each row whose value is 0.0 or -0.0: zero once the sign is
    // shifted out (integer instructions, as for single rows).
    void zeroTest(const Place& p, const Operand& where) {
        if (p.kind == Place::Constant) {
            if (p.constant == 0.0)
                mAsm.moviOnes2d(Mask);
            return;
        }
        zeroRows(Test, V{where.reg});
        mAsm.orr16b(Mask, Mask, Test);
    }
    void zeroRows(V to, V value) {
        mAsm.shl2d(to, value, 1);
        mAsm.cmeqZero2d(to, to);
    }
    // Marks each row whose value at zero is 0.0 or -0.0 and whose value at
    // other is not greater than 0 (NaN included).
    void zeroTestUnlessPositive(const Place& zero, const Operand& zeroAt, const Place&, const Operand& otherAt) {
        mAsm.fcmgtZero2d(Test, V{otherAt.reg});
        if (zero.kind == Place::Constant) {
            mAsm.orn16b(Mask, Mask, Test);
            return;
        }
        zeroRows(Test2, V{zeroAt.reg});
        mAsm.bic16b(Test2, Test2, Test);
        mAsm.orr16b(Mask, Mask, Test2);
    }
    // Each row's arguments in v0 and v1, as for scalar calls.
    std::pair<Operand, Operand> callArguments(const Place& l, const Place& r) {
        if (r.kind == Place::Register && r.reg == Acc) {
            into(Other, r);
            into(Acc, l);
        } else {
            into(Acc, l);
            into(Other, r);
        }
        return {{Acc}, {Other}};
    }
    void call(BinaryFunction f) { callPerRow(address(f), true); }
    void call(UnaryFunction f) { callPerRow(address(f), false); }
    // Inline powers: registers no call keeps, v3 (the mask) apart.
    static constexpr int PowerRegisters[5] = {1, 2, 4, 5, 6};
    bool fusedMultiplyAdds() const { return true; }
    void multiply(int dst, int a, const Operand& b) { mAsm.fmul2d(V{dst}, V{a}, V{b.reg}); }
    void fused(int dst, int a, const Operand& b, Fused how) {
        const V d{dst};
        switch (how) {
        case Fused::Add: mAsm.fmla2d(d, V{a}, V{b.reg}); break;
        case Fused::Subtract: mAsm.fmls2d(d, V{a}, V{b.reg}); break;
        case Fused::Reversed: // -(d - a*b): negating is exact
            mAsm.fmls2d(d, V{a}, V{b.reg});
            mAsm.fneg2d(d, d);
            break;
        }
    }
    void inlinePower(BinaryFunction pow, int n, int hi, int up, int down);
    void end() {} // the loop over groups stores the result

private:
    static constexpr X Groups{21}, Row{22}, Out{23}, Masks{24};
    static constexpr V Test{2}, Mask{3}, Test2{4};
    static constexpr int KeptRegisters[] = {5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
    static constexpr std::size_t KeptRegisterCount = sizeof KeptRegisters / sizeof KeptRegisters[0];

    // Scratch vector k in the frame, after the pushed values (3: the mask
    // while calls run), or its lane.
    std::uint32_t scratch(int k, int lane = 0) const { return static_cast<std::uint32_t>(mScratch + 16 * k + 8 * lane); }
    void callAt(const void* function) {
        mAsm.ldr(Scratch, Pool, mAsm.address(function));
        mAsm.blr(Scratch);
    }
    // function of each row's values in v0 (and v1), into v0.
    void callPerRow(const void* function, bool binary) {
        mAsm.strQ(V{Acc}, Sp, scratch(0));
        if (binary)
            mAsm.strQ(V{Other}, Sp, scratch(1));
        mAsm.strQ(Mask, Sp, scratch(3));
        for (int lane = 0; lane < 2; ++lane) {
            if (lane > 0) { // lane 0 is in d0 and d1 already
                mAsm.ldrD(V{Acc}, Sp, scratch(0, lane));
                if (binary)
                    mAsm.ldrD(V{Other}, Sp, scratch(1, lane));
            }
            callAt(function);
            mAsm.strD(V{Acc}, Sp, scratch(2, lane));
        }
        mAsm.ldrQ(V{Acc}, Sp, scratch(2));
        mAsm.ldrQ(Mask, Sp, scratch(3));
    }

    const std::int32_t mScratch;
    const std::int32_t mFrame;
    Emitter mAsm;
    const Label mGroup = mAsm.newLabel(), mDone = mAsm.newLabel();
};

// Acc = up in the rows whose window's ends agree within the range, pow(x, n)
// in the others (internal/InlinePowers.h). hi and down are spent; v6 and v7
// change, v3 (the mask) is kept.
void PackedA64::inlinePower(BinaryFunction pow, int n, int hi, int up, int down) {
    const V acc{Acc}, h{hi}, u{up}, d{down}, inRange{6}, bound{7};
    mAsm.fabs2d(h, h);
    mAsm.ldrQ(bound, Pool, mAsm.constant(PowerLowest));
    mAsm.fcmge2d(inRange, h, bound);
    mAsm.ldrQ(bound, Pool, mAsm.constant(PowerHighest));
    mAsm.fcmge2d(bound, bound, h);
    mAsm.and16b(inRange, inRange, bound);
    mAsm.fcmeq2d(d, u, d);
    mAsm.and16b(inRange, inRange, d); // the rows computed inline
    const Label done = mAsm.newLabel();
    mAsm.umovD(Scratch, inRange, 0);
    mAsm.umovD(Scratch2, inRange, 1);
    mAsm.andRegister(Scratch, Scratch, Scratch2);
    mAsm.cmn(Scratch, 1); // equal: both rows inline
    mAsm.bcond(Cond::Eq, done);
    mAsm.strQ(acc, Sp, scratch(0));
    mAsm.strQ(inRange, Sp, scratch(1));
    mAsm.strQ(u, Sp, scratch(2));
    mAsm.strQ(Mask, Sp, scratch(3));
    for (int lane = 0; lane < 2; ++lane) {
        const Label next = mAsm.newLabel();
        mAsm.ldr(Scratch, Sp, scratch(1, lane));
        mAsm.cbnz(Scratch, next);
        mAsm.ldrD(acc, Sp, scratch(0, lane));
        mAsm.ldrD(V{Other}, Pool, mAsm.constant(n));
        callAt(address(pow));
        mAsm.strD(acc, Sp, scratch(2, lane));
        mAsm.bind(next);
    }
    mAsm.ldrQ(u, Sp, scratch(2));
    mAsm.ldrQ(Mask, Sp, scratch(3));
    mAsm.bind(done);
    mAsm.movV(acc, u);
}

template <class Isa>
std::vector<std::uint8_t> translateWith(const Program& program, Isa& isa) {
    isa.prologue();
    Strategy<Isa>(program, isa).run();
    return isa.finish();
}

} // namespace

std::vector<std::uint8_t> translateScalar(const Program& program) {
    ScalarA64 isa(program);
    return translateWith(program, isa);
}

std::vector<std::uint8_t> translatePacked(const Program& program) {
    PackedA64 isa(program);
    return translateWith(program, isa);
}

std::vector<std::uint8_t> returning(std::uint16_t value) {
    Emitter a;
    a.movz(Arg0, value);
    a.ret();
    return a.finish();
}

} // namespace MathParser::detail::a64
