#include "mathparser/internal/MachineCode.h"
#include "mathparser/internal/X86Emitter.h"

#include <atomic>
#include <limits>
#include <new>
#include <utility>

namespace MathParser::detail {

namespace {

using namespace x86;

// Where a value is: a register, one of the numbers ([rbx + disp]), a pushed
// value in the frame ([rsp + disp]) or a constant (in the pool).
struct Place {
    enum Kind { Register, Number, Stacked, Constant } kind;
    int reg = 0;           // Register
    std::int32_t disp = 0; // Number, Stacked
    double constant = 0.0; // Constant
};

// xmm0 is the accumulator, as it holds a double result under System V;
// xmm1 the second argument of calls.
constexpr Xmm Acc{0}, Other{1}, Zero{7};
// Registers that hold pushed values, by depth, where no call intervenes.
constexpr int StackRegisters[] = {2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr std::size_t StackRegisterCount = sizeof StackRegisters / sizeof StackRegisters[0];

Place inRegister(Xmm r) { return {Place::Register, r.id, 0, 0.0}; }
bool isAcc(const Place& p) { return p.kind == Place::Register && p.reg == Acc.id; }

bool calls(Op op) {
    return (isBinary(op) || isUnary(op)) && calls(traitsOf(operationOf(op)).machine);
}

// Where an operand of ins is; a popped value leaves pushed. Numbers are given
// by their byte offset: in the row for single evaluations, among the column
// pointers for batches.
Place sourcePlace(Source s, const Instruction& ins, std::vector<Place>& pushed) {
    switch (s) {
    case Source::Acc: return inRegister(Acc);
    case Source::Pop: {
        const Place p = pushed.back();
        pushed.pop_back();
        return p;
    }
    case Source::Var: return {Place::Number, 0, static_cast<std::int32_t>(8 * ins.index), 0.0};
    case Source::Var2: return {Place::Number, 0, static_cast<std::int32_t>(8 * ins.index2), 0.0};
    default: return {Place::Constant, 0, 0, ins.constant};
    }
}

// Which pushed values can stay in a register: those of the first depths that
// no call meets between their push and their pop, since calls may change
// every xmm register. Marks both the push and its pop.
std::vector<bool> keptInRegisters(const std::vector<Instruction>& code) {
    std::vector<bool> marks(code.size(), false);
    struct Pushed {
        std::size_t at;
        std::size_t callsBefore;
    };
    std::vector<Pushed> pushed;
    std::size_t callCount = 0;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const Op op = code[i].op;
        if (op == Op::Push) {
            pushed.push_back({i, callCount});
            continue;
        }
        if (isBinary(op) && leftOf(formOf(op)) == Source::Pop) {
            const Pushed p = pushed.back();
            pushed.pop_back();
            marks[p.at] = marks[i] = pushed.size() < StackRegisterCount && p.callsBefore == callCount;
        }
        if (calls(op))
            ++callCount;
    }
    return marks;
}

// Hands each instruction of code, in order, to the translator's step for its
// kind; both translators walk the program the same way.
template <class T>
void translateEach(const std::vector<Instruction>& code, T& t) {
    for (std::size_t i = 0; i < code.size(); ++i) {
        const Instruction& ins = code[i];
        if (isBinary(ins.op))
            t.binary(ins);
        else if (isUnary(ins.op))
            t.unary(operationOf(ins.op));
        else if (ins.op == Op::Push)
            t.push(i);
        else if (ins.op == Op::End)
            t.end();
        else
            t.loadAcc(t.source(ins.op == Op::LoadVar ? Source::Var : Source::Const, ins));
    }
}

// SSE2 code for System V x86-64: numbers in rbx, the result in xmm0 and the
// zero flag in rax.
class Translator {
public:
    explicit Translator(const Program& program)
        : mCode(program.code), mRules(program.rules),
          mFrame(static_cast<std::uint32_t>((program.depth * 8 + 15) / 16 * 16)), mKept(keptInRegisters(program.code)),
          mFailure(mAsm.newLabel()) {}

    std::vector<std::uint8_t> run();

private:
    Operand operand(const Place& p) {
        switch (p.kind) {
        case Place::Register: return Xmm{p.reg};
        case Place::Number: return Mem{Mem::Base::Rbx, p.disp};
        case Place::Stacked: return Mem{Mem::Base::Rsp, p.disp};
        default: return mAsm.constant(p.constant);
        }
    }
    void load(Xmm r, const Place& p) {
        if (p.kind != Place::Register)
            mAsm.movsd(r, operand(p).mem);
        else if (p.reg != r.id)
            mAsm.movapd(r, Xmm{p.reg});
    }
    Place source(Source s, const Instruction& ins) { return sourcePlace(s, ins, mPushed); }
    // Leaves for the failure exit when the number at p is 0.0 or -0.0 (NaN not).
    void failIfZero(const Place& p) {
        if (p.kind == Place::Constant) {
            if (p.constant == 0.0)
                mAsm.jmp(mFailure);
            return;
        }
        const Label notZero = mAsm.newLabel();
        mAsm.xorpd(Zero, Zero);
        mAsm.ucomisd(Zero, operand(p));
        mAsm.jp(notZero);
        mAsm.je(mFailure);
        mAsm.bind(notZero);
    }
    // The softened test: leaves for the failure exit when the number at zero
    // is 0.0 or -0.0 and the one at other is not greater than 0 (NaN included).
    void failIfZeroUnlessPositive(const Place& zero, const Place& other) {
        if (other.kind == Place::Constant) {
            if (!(other.constant > 0.0))
                failIfZero(zero);
            return;
        }
        if (zero.kind == Place::Constant && zero.constant != 0.0)
            return;
        const Label pass = mAsm.newLabel();
        mAsm.xorpd(Zero, Zero);
        if (zero.kind != Place::Constant) {
            mAsm.ucomisd(Zero, operand(zero));
            mAsm.jp(pass);
            mAsm.jne(pass);
        }
        mAsm.ucomisd(Zero, operand(other)); // passes only for 0 < other
        mAsm.jp(mFailure);
        mAsm.jae(mFailure);
        mAsm.bind(pass);
    }
    void arithmetic(Machine m, Xmm dst, Operand src) {
        switch (m) {
        case Machine::Addsd: mAsm.addsd(dst, src); break;
        case Machine::Subsd: mAsm.subsd(dst, src); break;
        case Machine::Mulsd: mAsm.mulsd(dst, src); break;
        case Machine::Divsd: mAsm.divsd(dst, src); break;
        case Machine::Sqrtsd: mAsm.sqrtsd(dst, src); break;
        case Machine::Negate: mAsm.xorpd(dst, mAsm.signMask()); break;
        case Machine::Call:
        case Machine::Pow: break;
        }
    }
    template <class T>
    friend void translateEach(const std::vector<Instruction>& code, T& t);
    void binary(const Instruction& ins);
    void unary(Operation o);
    void push(std::size_t at);
    void end() { epilogue(false); }
    void loadAcc(const Place& p) { load(Acc, p); }
    void epilogue(bool zero) {
        if (zero)
            mAsm.mov32(Gpr::Rax, 1);
        else
            mAsm.xor32(Gpr::Rax, Gpr::Rax);
        if (mFrame)
            mAsm.add(Gpr::Rsp, mFrame);
        mAsm.pop(Gpr::Rbx);
        mAsm.ret();
    }

    const std::vector<Instruction>& mCode;
    const Rules mRules;
    const std::uint32_t mFrame; // keeps rsp 16-byte aligned at calls
    const std::vector<bool> mKept;
    Emitter mAsm;
    const Label mFailure;
    std::vector<Place> mPushed; // where each pushed value is
};

std::vector<std::uint8_t> Translator::run() {
    mAsm.reserve(mCode.size());
    mAsm.endbr64();
    mAsm.push(Gpr::Rbx); // with the return address, 16 bytes: rsp stays aligned
    mAsm.mov(Gpr::Rbx, Gpr::Rdi);
    if (mFrame)
        mAsm.sub(Gpr::Rsp, mFrame);
    translateEach(mCode, *this);
    mAsm.bind(mFailure);
    epilogue(true);
    return mAsm.finish();
}

void Translator::push(std::size_t at) {
    const std::size_t k = mPushed.size();
    if (mKept[at]) {
        mPushed.push_back(inRegister(Xmm{StackRegisters[k]}));
        load(Xmm{StackRegisters[k]}, inRegister(Acc));
    } else {
        mPushed.push_back({Place::Stacked, 0, static_cast<std::int32_t>(8 * k), 0.0});
        mAsm.movsd(operand(mPushed.back()).mem, Acc);
    }
}

void Translator::unary(Operation o) {
    const OperatorTraits& t = traitsOf(o);
    if (calls(t.machine))
        mAsm.call(reinterpret_cast<const void*>(unaryFunction(o)));
    else
        arithmetic(t.machine, Acc, Acc);
}

void Translator::binary(const Instruction& ins) {
    const Operation o = operationOf(ins.op);
    const OperatorTraits& t = traitsOf(o);
    const Form f = formOf(ins.op);
    const Place l = source(leftOf(f), ins);
    const Place r = source(rightOf(f), ins);
    const auto zeroTest = [&](const Place& left, const Place& right) {
        if (t.zero == Side::None)
            return;
        const Place& zero = t.zero == Side::Left ? left : right;
        if (softened(o, mRules))
            failIfZeroUnlessPositive(zero, t.zero == Side::Left ? right : left);
        else
            failIfZero(zero);
    };
    if (calls(t.machine)) {
        // function(xmm0, xmm1) after the zero test.
        if (isAcc(r)) {
            load(Other, r);
            load(Acc, l);
        } else {
            load(Acc, l);
            load(Other, r);
        }
        zeroTest(l.kind == Place::Constant ? l : inRegister(Acc), r.kind == Place::Constant ? r : inRegister(Other));
        mAsm.call(reinterpret_cast<const void*>(binaryFunction(o)));
        return;
    }
    if (isAcc(l)) {
        zeroTest(l, r);
        arithmetic(t.machine, Acc, operand(r));
    } else if (isAcc(r) && t.commutes) {
        // The same number either way round; only which of two NaNs comes out
        // may differ, as it may for any compiler.
        zeroTest(l, r);
        arithmetic(t.machine, Acc, operand(l));
    } else if (isAcc(r)) {
        load(Other, r);
        zeroTest(l, inRegister(Other)); // l is still in its place
        load(Acc, l);
        arithmetic(t.machine, Acc, Other);
    } else {
        zeroTest(l, r);
        load(Acc, l);
        arithmetic(t.machine, Acc, operand(r));
    }
}

// The same program over rows in groups: each value is a group of doubles, one
// per row, two in SSE2 registers or four in AVX ones. Numbers come from the
// columns, [columns[i] + row]; library functions are called once per row; a
// zero test fired in a row sets that row's bit of the group's mask. Calling
// convention (System V): f(columns in rdi, first row in rsi, groups in rdx,
// out in rcx, masks in r8), a loop over the groups that stores each group's
// numbers at out and its mask byte at masks.
class PackedTranslator {
public:
    PackedTranslator(const Program& program, int lanes, bool squares)
        : mCode(program.code), mRules(program.rules), mLanes(lanes), mAvx(lanes == 4), mSquares(mAvx && squares),
          mWidth(8 * lanes),
          mPushArea(static_cast<std::int32_t>(std::size_t(mWidth) * program.depth)),
          // Six pushes and the return address leave rsp 8 bytes off a 16-byte
          // boundary: the frame puts it back for calls and aligned slots.
          mFrame(static_cast<std::uint32_t>(mPushArea + 3 * mWidth + 8)), mKept(keptInRegisters(program.code)) {
        mAsm.setPackedWidth(lanes);
    }

    std::vector<std::uint8_t> run();

private:
    // Scratch groups in the frame, after the pushed values: a call's operands and result.
    Mem scratch(int k, int lane = 0) const { return {Mem::Base::Rsp, mPushArea + mWidth * k + 8 * lane}; }

    // The packed moves and operations, SSE2 or AVX: SSE2 memory operands are
    // aligned but for the columns' and the output's.
    void load(Xmm r, const Operand& src) {
        const bool unaligned = !src.isRegister && (src.mem.base == Mem::Base::RaxRow || src.mem.base == Mem::Base::R14);
        if (mAvx)
            mAsm.vmovupd(r, src);
        else if (unaligned)
            mAsm.movupd(r, src.mem);
        else
            mAsm.movapd(r, src);
    }
    void store(const Mem& dst, Xmm r) {
        if (mAvx)
            mAsm.vmovupd(dst, r);
        else if (dst.base == Mem::Base::R14)
            mAsm.movupd(dst, r);
        else
            mAsm.movapd(dst, r);
    }
    void arithmetic(Machine m, Xmm dst, const Operand& src) {
        switch (m) {
        case Machine::Addsd: mAvx ? mAsm.vaddpd(dst, dst, src) : mAsm.addpd(dst, src); break;
        case Machine::Subsd: mAvx ? mAsm.vsubpd(dst, dst, src) : mAsm.subpd(dst, src); break;
        case Machine::Mulsd: mAvx ? mAsm.vmulpd(dst, dst, src) : mAsm.mulpd(dst, src); break;
        case Machine::Divsd: mAvx ? mAsm.vdivpd(dst, dst, src) : mAsm.divpd(dst, src); break;
        case Machine::Sqrtsd: mAvx ? mAsm.vsqrtpd(dst, src) : mAsm.sqrtpd(dst, src); break;
        case Machine::Negate:
            mAvx ? mAsm.vxorpd(dst, dst, Emitter::packedSignMask()) : mAsm.xorpd(dst, Emitter::packedSignMask());
            break;
        case Machine::Call:
        case Machine::Pow: break;
        }
    }

    void into(Xmm r, const Place& p) {
        switch (p.kind) {
        case Place::Register:
            if (p.reg != r.id)
                load(r, Xmm{p.reg});
            break;
        case Place::Number:
            mAsm.mov(Gpr::Rax, Mem{Mem::Base::Rbx, p.disp});
            load(r, Mem{Mem::Base::RaxRow, 0});
            break;
        case Place::Stacked: load(r, Mem{Mem::Base::Rsp, p.disp}); break;
        case Place::Constant: load(r, mAsm.packedConstant(p.constant)); break;
        }
    }
    // p as the source of a packed instruction: numbers, being unaligned, are
    // loaded into spare first.
    Operand operand(const Place& p, Xmm spare) {
        switch (p.kind) {
        case Place::Register: return Xmm{p.reg};
        case Place::Stacked: return Mem{Mem::Base::Rsp, p.disp};
        case Place::Constant: return mAsm.packedConstant(p.constant);
        default: into(spare, p); return spare;
        }
    }
    // Sets the mask bit of each row whose value at where is 0.0 or -0.0 (NaN not).
    void zeroTest(const Place& original, const Operand& where) {
        if (original.kind == Place::Constant) {
            if (original.constant == 0.0)
                mAsm.or32(Gpr::R13, std::uint8_t((1 << mLanes) - 1));
            return;
        }
        if (mAvx) {
            mAsm.vxorpd(Zero, Zero, Zero);
            mAsm.vcmpeqpd(Zero, Zero, where);
            mAsm.vmovmskpd(Gpr::Rax, Zero);
        } else {
            mAsm.xorpd(Zero, Zero);
            mAsm.cmpeqpd(Zero, where);
            mAsm.movmskpd(Gpr::Rax, Zero);
        }
        mAsm.or32(Gpr::R13, Gpr::Rax);
    }
    // The softened test: sets the mask bit of each row whose value at zero is
    // 0.0 or -0.0 and whose value at other is not greater than 0 (NaN
    // included). Only xmm7, rax and rcx change.
    void zeroTestUnlessPositive(const Place& zeroPlace, const Operand& zero, const Place& otherPlace,
                                const Operand& other) {
        if (otherPlace.kind == Place::Constant) {
            if (!(otherPlace.constant > 0.0))
                zeroTest(zeroPlace, zero);
            return;
        }
        if (zeroPlace.kind == Place::Constant && zeroPlace.constant != 0.0)
            return;
        // rcx: the rows whose other is not greater than 0.
        if (mAvx) {
            mAsm.vxorpd(Zero, Zero, Zero);
            mAsm.vcmppd(Zero, Zero, other, Compare::NotLessU);
            mAsm.vmovmskpd(Gpr::Rcx, Zero);
        } else {
            mAsm.xorpd(Zero, Zero);
            mAsm.cmpnltpd(Zero, other);
            mAsm.movmskpd(Gpr::Rcx, Zero);
        }
        if (zeroPlace.kind != Place::Constant) {
            if (mAvx) {
                mAsm.vxorpd(Zero, Zero, Zero);
                mAsm.vcmpeqpd(Zero, Zero, zero);
                mAsm.vmovmskpd(Gpr::Rax, Zero);
            } else {
                mAsm.xorpd(Zero, Zero);
                mAsm.cmpeqpd(Zero, zero);
                mAsm.movmskpd(Gpr::Rax, Zero);
            }
            mAsm.and32(Gpr::Rcx, Gpr::Rax);
        }
        mAsm.or32(Gpr::R13, Gpr::Rcx);
    }
    void storePlace(Mem slot, const Place& p) {
        if (p.kind == Place::Register) {
            store(slot, Xmm{p.reg});
        } else {
            into(Other, p);
            store(slot, Other);
        }
    }
    // function of each row's values in scratch 0 (and 1), into Acc.
    void callPerRow(const void* function, bool binary) {
        if (mAvx)
            mAsm.vzeroupper(); // the library's SSE code runs at full speed
        for (int lane = 0; lane < mLanes; ++lane) {
            mAsm.movsd(Acc, scratch(0, lane));
            if (binary)
                mAsm.movsd(Other, scratch(1, lane));
            mAsm.call(function);
            mAsm.movsd(scratch(2, lane), Acc);
        }
        load(Acc, scratch(2));
    }
    template <class T>
    friend void translateEach(const std::vector<Instruction>& code, T& t);
    Place source(Source s, const Instruction& ins) { return sourcePlace(s, ins, mPushed); }
    void binary(const Instruction& ins);
    void unary(Operation o);
    void push(std::size_t at);
    void end() {} // the loop over groups stores the result
    void loadAcc(const Place& p) { into(Acc, p); }
    void square(const void* pow);

    const std::vector<Instruction>& mCode;
    const Rules mRules;
    const int mLanes;
    const bool mAvx;
    const bool mSquares; // whether x^2 may be squared inline (AVX with FMA3)
    const std::int32_t mWidth; // bytes of a packed value
    const std::int32_t mPushArea;
    const std::uint32_t mFrame;
    const std::vector<bool> mKept;
    Emitter mAsm;
    std::vector<Place> mPushed;
};

std::vector<std::uint8_t> PackedTranslator::run() {
    mAsm.reserve(2 * mCode.size());
    mAsm.endbr64();
    // rbx the columns, r12 the row, r15 the groups left, r14 where the group
    // goes, rbp where its mask goes, r13 the mask: all kept across calls.
    for (const Gpr r : {Gpr::Rbx, Gpr::Rbp, Gpr::R12, Gpr::R13, Gpr::R14, Gpr::R15})
        mAsm.push(r);
    mAsm.mov(Gpr::Rbx, Gpr::Rdi);
    mAsm.mov(Gpr::R12, Gpr::Rsi);
    mAsm.mov(Gpr::R15, Gpr::Rdx);
    mAsm.mov(Gpr::R14, Gpr::Rcx);
    mAsm.mov(Gpr::Rbp, Gpr::R8);
    mAsm.sub(Gpr::Rsp, mFrame);
    const Label group = mAsm.newLabel(), done = mAsm.newLabel();
    mAsm.add(Gpr::R15, 0); // sets the zero flag for no groups
    mAsm.je(done);
    mAsm.bind(group);
    mAsm.xor32(Gpr::R13, Gpr::R13);
    translateEach(mCode, *this);
    store(Mem{Mem::Base::R14, 0}, Acc);
    mAsm.mov8(Mem{Mem::Base::Rbp, 0}, Gpr::R13);
    mAsm.add(Gpr::R12, static_cast<std::uint32_t>(mLanes));
    mAsm.add(Gpr::R14, static_cast<std::uint32_t>(mWidth));
    mAsm.add(Gpr::Rbp, 1);
    mAsm.sub(Gpr::R15, 1);
    mAsm.jne(group);
    mAsm.bind(done);
    if (mAvx)
        mAsm.vzeroupper(); // the caller's SSE code runs at full speed
    mAsm.add(Gpr::Rsp, mFrame);
    for (const Gpr r : {Gpr::R15, Gpr::R14, Gpr::R13, Gpr::R12, Gpr::Rbp, Gpr::Rbx})
        mAsm.pop(r);
    mAsm.ret();
    return mAsm.finish();
}

// Acc^2 into Acc. The product x*x rounded, hi, is pow(x, 2) for a row when
// every number within s = ulp(hi)/64 of the exact square rounds to hi, that
// is, when fma(x, x, s) equals fma(x, x, -s). glibc's pow (since 2.28, as
// musl's) rounds once a result within 0.009 ulp + |ln x^2| * 1.3 * 2^-15 ulp
// of the exact one: below 0.0125 ulp for squares in [2^-128, 2^128], inside
// s. Rows near a rounding boundary, and those whose hi is NaN, infinite or
// outside that range, call pow; the other rows never do.
void PackedTranslator::square(const void* pow) {
    store(scratch(0), Acc);
    mAsm.vmulpd(Other, Acc, Acc);
    load(Zero, mAsm.packedConstant(0x1p-128));
    mAsm.vcmppd(Zero, Zero, Other, Compare::NotLessU);
    mAsm.vmovmskpd(Gpr::Rcx, Zero);
    load(Zero, mAsm.packedConstant(0x1p128));
    mAsm.vcmppd(Zero, Zero, Other, Compare::LessOrEqualO);
    mAsm.vmovmskpd(Gpr::Rdx, Zero);
    mAsm.or32(Gpr::Rcx, Gpr::Rdx);
    // s: hi's exponent bits alone (hi is not negative) are 2^e; ulp(hi) is 2^(e-52).
    mAsm.vandpd(Other, Other, mAsm.packedConstant(std::numeric_limits<double>::infinity()));
    mAsm.vmulpd(Other, Other, mAsm.packedConstant(0x1p-58));
    load(Zero, Other);
    mAsm.vfmadd231pd(Other, Acc, Acc);
    mAsm.vfmsub231pd(Zero, Acc, Acc);
    mAsm.vcmppd(Zero, Zero, Other, Compare::NotEqualU);
    mAsm.vmovmskpd(Gpr::Rdx, Zero);
    load(Acc, Other);
    mAsm.or32(Gpr::Rcx, Gpr::Rdx); // the rows that call pow; the zero flag for none
    const Label done = mAsm.newLabel();
    mAsm.je(done);
    // Calls keep r13, where the row mask sits above the group's zero tests.
    mAsm.shl32(Gpr::Rcx, 8);
    mAsm.or32(Gpr::R13, Gpr::Rcx);
    store(scratch(2), Acc);
    mAsm.vzeroupper();
    for (int lane = 0; lane < mLanes; ++lane) {
        const Label next = mAsm.newLabel();
        mAsm.test32(Gpr::R13, 1u << (8 + lane));
        mAsm.je(next);
        mAsm.movsd(Acc, scratch(0, lane));
        mAsm.movsd(Other, mAsm.constant(2.0));
        mAsm.call(pow);
        mAsm.movsd(scratch(2, lane), Acc);
        mAsm.bind(next);
    }
    load(Acc, scratch(2));
    mAsm.and32(Gpr::R13, 0xFF);
    mAsm.bind(done);
}

void PackedTranslator::push(std::size_t at) {
    const std::size_t k = mPushed.size();
    if (mKept[at]) {
        mPushed.push_back(inRegister(Xmm{StackRegisters[k]}));
        load(Xmm{StackRegisters[k]}, Acc);
    } else {
        mPushed.push_back({Place::Stacked, 0, static_cast<std::int32_t>(mWidth * static_cast<std::int32_t>(k)), 0.0});
        store(Mem{Mem::Base::Rsp, mPushed.back().disp}, Acc);
    }
}

void PackedTranslator::unary(Operation o) {
    const OperatorTraits& t = traitsOf(o);
    if (!calls(t.machine)) {
        arithmetic(t.machine, Acc, Acc);
        return;
    }
    store(scratch(0), Acc);
    callPerRow(reinterpret_cast<const void*>(unaryFunction(o)), false);
}

void PackedTranslator::binary(const Instruction& ins) {
    const Operation o = operationOf(ins.op);
    const OperatorTraits& t = traitsOf(o);
    const Form f = formOf(ins.op);
    const Place l = source(leftOf(f), ins);
    const Place r = source(rightOf(f), ins);
    const bool soft = softened(o, mRules);
    const auto test = [&](const Operand& left, const Operand& right) {
        if (t.zero == Side::Left)
            soft ? zeroTestUnlessPositive(l, left, r, right) : zeroTest(l, left);
        else if (t.zero == Side::Right)
            soft ? zeroTestUnlessPositive(r, right, l, left) : zeroTest(r, right);
    };
    if (t.machine == Machine::Pow && mSquares && r.kind == Place::Constant && r.constant == 2.0) {
        into(Acc, l);
        test(Acc, Acc);
        square(reinterpret_cast<const void*>(binaryFunction(o)));
        return;
    }
    if (calls(t.machine)) {
        storePlace(scratch(0), l);
        storePlace(scratch(1), r);
        test(scratch(0), scratch(1));
        callPerRow(reinterpret_cast<const void*>(binaryFunction(o)), true);
        return;
    }
    if (isAcc(l)) {
        const Operand right = operand(r, Other);
        test(Acc, right);
        arithmetic(t.machine, Acc, right);
    } else if (isAcc(r) && t.commutes) {
        const Operand left = operand(l, Other);
        test(left, Acc);
        arithmetic(t.machine, Acc, left);
    } else if (isAcc(r)) {
        load(Other, Acc);
        into(Acc, l);
        test(Acc, Other);
        arithmetic(t.machine, Acc, Other);
    } else {
        into(Acc, l);
        const Operand right = operand(r, Other);
        test(Acc, right);
        arithmetic(t.machine, Acc, right);
    }
}

} // namespace

ExecutableMemory MachineCode::translate(const Program& program) {
    if (!ExecutableMemory::Available || program.depth > MaxDepth || program.code.size() > MaxInstructions)
        return {};
    return ExecutableMemory::make(Translator(program).run());
}

namespace {
std::atomic<int> forcedLanes{0};
}

void MachineCode::forceBatchLanesForTesting(int lanes) noexcept { forcedLanes = lanes; }

int MachineCode::batchLanes() noexcept {
    if (const int forced = forcedLanes.load())
        return forced;
#if defined(__GNUC__) && defined(__x86_64__)
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return avx2 ? 4 : 2;
#else
    return 2;
#endif
}

// Whether the batch form may square inline: it needs FMA3, and a pow whose
// error before rounding is as small as glibc's.
bool MachineCode::squaresInline() noexcept {
#if defined(__GNUC__) && defined(__x86_64__) && defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 28)
    static const bool fma = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("fma") != 0;
    }();
    return fma;
#else
    return false;
#endif
}

ExecutableMemory MachineCode::translateBatch(const Program& program, int lanes) {
    if (!ExecutableMemory::Available || program.depth > MaxDepth || program.code.size() > MaxInstructions)
        return {};
    return ExecutableMemory::make(PackedTranslator(program, lanes, squaresInline()).run());
}

} // namespace MathParser::detail
