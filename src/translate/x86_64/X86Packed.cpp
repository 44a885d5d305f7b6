// The batch adapters: packed SSE2, AVX and AVX-512, one class each over a
// base holding what they share.

#include "translate/Translation.h"
#include "translate/x86_64/Win64Unwind.h"
#include "translate/x86_64/X86Convention.h"
#include "translate/x86_64/X86Emitter.h"
#include "translate/x86_64/X86Translators.h"

#include <functional>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

namespace MathParser::detail::x86 {

namespace {

// Each value is a group of doubles, one per row: two in SSE2 registers, four
// in AVX ones, eight in AVX-512 ones. Numbers come from the columns,
// [columns[i] + row]; library functions are called once per row; a zero test
// fired in a row sets that row's bit of the group's mask (in r13, and under
// AVX-512 in k7 too until the next calls, which change every mask register:
// the group's mask is r13 | k7). f(columns, first row, groups, out, masks,
// codes): in rdi, rsi, rdx, rcx, r8 and r9 under System V, in rcx, rdx, r8, r9
// and on the stack under Windows x64; a loop over the groups that stores each
// group's numbers at out, its mask byte at masks and its rows' codes at codes.
// The frame: the shadow space, the pushed and remembered values, three scratch
// groups, the saved registers, the codes' base.
//
// The base serves the strategy but for the arithmetic (apply, multiply,
// binade, fused, keptAcrossCalls and the optional three-operand forms, which
// each instruction set gives), through what Isa supplies:
//   Lanes                          doubles in a group
//   load(r, src), storePacked(dst, r)
//                                  a group's moves
//   storeForLanes(slot, r)         r stored at slot for reads a lane at a time
//   packed(c), broadcast(r, c)     the constant c in every lane, as a source
//                                  operand and into r
//   numberOperand(p, spare)        the column at p as a source operand
//   numberArgument(k, p, column)   the column at p as call argument k: where
//                                  the zero tests read it (column is free)
//   storeCodesOk(codes)            ExpressionOk for each row of the group
//   clearUpper()                   before calls and on returning
//   markZeroRows(where), markZeroRowsUnlessPositive(zero, zeroAt, otherAt)
//                                  the zero tests on a value
//   callingRows(odd, hi, up, down) rcx: the rows an inline power calls pow for
//   clearZeroRows(), foldZeroRows(), afterCalls(), storeMasks()
//                                  the group's mask: emptied, gathered in r13,
//                                  after a row's calls, stored
template <class Isa>
class PackedX86 {
public:
    using Operand = x86::Operand;
    static constexpr int Acc = AccId, Other = OtherId;

    PackedX86(const Program& program, bool fma)
        : mFma(fma), mPushArea(static_cast<std::int32_t>(std::size_t(Width) * frameValues(program))),
          mSaved(savedRegisters(program.depth)), mSaveArea(ShadowSpace + mPushArea + 3 * Width),
          // Six pushes and the return address leave rsp 8 bytes off a 16-byte
          // boundary: the frame puts it back for calls and aligned slots.
          mFrame(static_cast<std::uint32_t>(mSaveArea + 16 * static_cast<std::int32_t>(mSaved.size()) + 8)),
          mMasks(testsZero(program)), mCalls(callsAny(program)), mColumns(columnRegisters(program, mCalls)),
          mCodes(codesRegister(mCalls, mColumns)) {
        mAsm.setPackedWidth(Isa::Lanes);
        mAsm.reserve(2 * program.code.size());
    }

    void prologue() {
        mAsm.endbr64();
        // rbx the columns, r12 the row, r15 the groups left, r14 the output
        // (indexed by the row), rbp where the group's mask goes, r13 the mask:
        // all kept across calls.
        for (const Gpr r : {Gpr::Rbx, Gpr::Rbp, Gpr::R12, Gpr::R13, Gpr::R14, Gpr::R15}) {
            mAsm.push(r);
            mUnwind.pushed(mAsm.size(), static_cast<int>(r));
        }
        if (Win64) {
            mAsm.mov(Gpr::Rbx, Gpr::Rcx);
            mAsm.mov(Gpr::R12, Gpr::Rdx);
            mAsm.mov(Gpr::R15, Gpr::R8);
            mAsm.mov(Gpr::R14, Gpr::R9);
            mAsm.mov(Gpr::Rbp, at32(Gpr::Rsp, 6 * 8 + 8 + ShadowSpace)); // above the pushes and the return address
            mAsm.mov(Gpr::Rcx, at32(Gpr::Rsp, 6 * 8 + 8 + ShadowSpace + 8));
        } else {
            mAsm.mov(Gpr::Rbx, Gpr::Rdi);
            mAsm.mov(Gpr::R12, Gpr::Rsi);
            mAsm.mov(Gpr::R15, Gpr::Rdx);
            mAsm.mov(Gpr::R14, Gpr::Rcx);
            mAsm.mov(Gpr::Rbp, Gpr::R8);
            mAsm.mov(Gpr::Rcx, Gpr::R9);
        }
        // Out and the codes' base, indexed by the row as the columns are:
        // each less first rows' worth, codes 0 for none.
        mAsm.mov(Gpr::Rax, Gpr::R12);
        mAsm.shl(Gpr::Rax, 3);
        mAsm.sub(Gpr::R14, Gpr::Rax);
        const Label noCodes = mAsm.newLabel();
        mAsm.add(Gpr::Rcx, 0); // sets the zero flag for none
        mAsm.je(noCodes);
        mAsm.mov(Gpr::Rax, Gpr::R12);
        mAsm.shl(Gpr::Rax, 2);
        mAsm.sub(Gpr::Rcx, Gpr::Rax);
        mAsm.bind(noCodes);
        probeFrame(mAsm, mFrame);
        mAsm.sub(Gpr::Rsp, mFrame);
        mUnwind.allocated(mAsm.size(), mFrame);
        mAsm.mov(codesSlot(), Gpr::Rcx);
        for (const auto& [column, reg] : mColumns)
            mAsm.mov(reg, at32(Gpr::Rbx, 8 * static_cast<std::int32_t>(column)));
        if (mCodes)
            mAsm.mov(*mCodes, Gpr::Rcx);
        for (std::size_t i = 0; i < mSaved.size(); ++i) {
            mAsm.movapd(saveSlot(i), Xmm{mSaved[i]});
            mUnwind.savedXmm(mAsm.size(), mSaved[i], static_cast<std::uint32_t>(saveSlot(i).disp));
        }
        mAsm.add(Gpr::R15, 0); // sets the zero flag for no groups
        mAsm.je(mDone);
        self().clearZeroRows();
        mAsm.bind(mGroup);
    }
    std::vector<std::uint8_t> finish() {
        self().storePacked(rowOf(Gpr::R14), Xmm{Acc});
        // A program that cannot meet a zero test writes no masks.
        self().storeMasks();
        storeCodes();
        mAsm.add(Gpr::R12, static_cast<std::uint32_t>(Isa::Lanes));
        if (mMasks)
            mAsm.add(Gpr::Rbp, 1);
        mAsm.sub(Gpr::R15, 1);
        mAsm.jne(mGroup);
        mAsm.bind(mDone);
        self().clearUpper(); // the caller's SSE code runs at full speed
        for (std::size_t i = 0; i < mSaved.size(); ++i)
            mAsm.movapd(Xmm{mSaved[i]}, saveSlot(i));
        mAsm.add(Gpr::Rsp, mFrame);
        for (const Gpr r : {Gpr::R15, Gpr::R14, Gpr::R13, Gpr::R12, Gpr::Rbp, Gpr::Rbx})
            mAsm.pop(r);
        mAsm.ret();
        std::vector<std::uint8_t> code = mAsm.finish();
        if (Win64)
            mUnwind.append(code);
        return code;
    }

    int keptRegister(std::size_t depth) const { return KeptRegisters[depth]; }
    std::size_t keptRegisterCount() const { return KeptRegisterCount; }
    Place stacked(std::size_t depth) const {
        return {Place::Stacked, 0, ShadowSpace + Width * static_cast<std::int32_t>(depth), 0.0};
    }

    Operand reg(int r) const { return Xmm{r}; }
    void into(int r, const Place& p) {
        const Xmm x{r};
        switch (p.kind) {
        case Place::Register:
            if (p.reg != r)
                self().load(x, Xmm{p.reg});
            break;
        case Place::Number: self().load(x, number(p)); break;
        case Place::Stacked: self().load(x, at32(Gpr::Rsp, p.disp)); break;
        case Place::Constant: self().broadcast(r, p.constant); break;
        }
    }
    void store(const Place& slot, int r) { self().storePacked(at32(Gpr::Rsp, slot.disp), Xmm{r}); }
    Operand operand(const Place& p, int spare) {
        switch (p.kind) {
        case Place::Register: return Xmm{p.reg};
        case Place::Stacked: return at32(Gpr::Rsp, p.disp);
        case Place::Constant: return self().packed(p.constant);
        default: return self().numberOperand(p, spare);
        }
    }
    // Sets the mask bit of each row whose value is 0.0 or -0.0 (NaN not).
    void zeroTest(const Place& p, const Operand& where) {
        mTested = true;
        if (p.kind == Place::Constant) {
            if (p.constant == 0.0) {
                // or32's byte is sign-extended: for eight lanes it would set
                // more. Rcx, since rax may hold a column (see operand).
                mAsm.mov32(Gpr::Rcx, (1u << Isa::Lanes) - 1);
                mAsm.or32(Gpr::R13, Gpr::Rcx);
                mGathered = true;
            }
            return;
        }
        self().markZeroRows(where);
    }
    // Sets the mask bit of each row whose value at zero is 0.0 or -0.0 and
    // whose value at other is not greater than 0 (NaN included). Only Zero,
    // rax, rcx and k1 change.
    void zeroTestUnlessPositive(const Place& zero, const Operand& zeroAt, const Place&, const Operand& otherAt) {
        mTested = true;
        self().markZeroRowsUnlessPositive(zero, zeroAt, otherAt);
    }
    // The arguments where each row's are read: a column or a constant where
    // the operand is one, else scratch 0 and 1 (see Argument). A column's
    // group is in r10 or r11 meanwhile, for the zero tests.
    std::pair<Operand, Operand> callArguments(const Place& l, const Place& r) {
        return {argument(0, l, Gpr::R10), argument(1, r, Gpr::R11)};
    }
    void call(BinaryFunction f) { callPerRow(address(f), true); }
    // Acc's value, read from the column where argument is one (no zero
    // test reads it).
    void call(UnaryFunction f, const Place& argument) {
        if (argument.kind == Place::Number)
            mArguments[0] = {Place::Number, argument.disp, 0.0};
        else
            this->argument(0, inRegister(Acc), Gpr::R10);
        callPerRow(address(f), false);
    }
    // Inline powers: the registers no call keeps (no value stays in them
    // across calls).
    static constexpr int PowerRegisters[5] = {1, 2, 3, 4, 5};
    bool fusedMultiplyAdds() const { return mFma; }
    static constexpr bool PowerBaseTestedWhereCalled = true;
    // Acc = value in the rows whose window's ends agree within the range,
    // pow(x, n) in the others (translate/InlinePowers.h); rcx gathers the rows
    // that call, down and hi are spent. Calls keep r13, where those rows sit
    // above the group's zero tests while the calls run. The base's zero test
    // runs where some row calls: only such rows can have a zero base.
    void inlinePower(BinaryFunction pow, int n, int hi, int up, int down, int value,
                     const std::function<void()>& zeroTest) {
        const Xmm acc{Acc}, result{value};
        // An even power is not negative: no magnitude to take.
        self().callingRows(n % 2 != 0, hi, up, down);
        const Label done = mAsm.newLabel();
        mAsm.or32(Gpr::Rcx, Gpr::Rcx); // the zero flag for no calls
        mAsm.je(done);
        mAsm.shl32(Gpr::Rcx, 8);
        mAsm.or32(Gpr::R13, Gpr::Rcx);
        zeroTest(); // after rcx is spent: a zero constant's test takes it
        self().storeForLanes(scratch(0), acc);
        self().storePacked(scratch(2), result);
        beforeCalls();
        for (int lane = 0; lane < Isa::Lanes; ++lane) {
            const Label next = mAsm.newLabel();
            mAsm.test32(Gpr::R13, 1u << (8 + lane));
            mAsm.je(next);
            mAsm.movsd(acc, scratch(0, lane));
            mAsm.movsd(Xmm{Other}, mAsm.constant(n));
            mAsm.call(address(pow));
            mAsm.movsd(scratch(2, lane), acc);
            mAsm.bind(next);
        }
        self().afterCalls();
        self().load(result, scratch(2));
        mAsm.and32(Gpr::R13, 0xFF);
        mAsm.bind(done);
        self().load(acc, result);
    }
    void end() {} // the loop over groups stores the result

protected:
    static constexpr std::int32_t Width = 8 * Isa::Lanes; // bytes of a packed value

    Isa& self() { return static_cast<Isa&>(*this); }

    // The group's rows of an array indexed by the row, its base in r.
    static Mem rowOf(Gpr r) { return at(r, Gpr::R12, 8); }
    // The group's rows of the column at p: through the column's register, or
    // through rax, which nothing changes before the operand is used.
    Mem number(const Place& p) {
        for (const auto& [column, reg] : mColumns)
            if (8 * static_cast<std::int32_t>(column) == p.disp)
                return rowOf(reg);
        mAsm.mov(Gpr::Rax, at32(Gpr::Rbx, p.disp));
        return rowOf(Gpr::Rax);
    }
    // Scratch groups in the frame, after the pushed values: a call's operands and result.
    Mem scratch(int k, int lane = 0) const {
        return at32(Gpr::Rsp, ShadowSpace + mPushArea + Width * k + 8 * lane);
    }
    // The value at p stored in scratch k for reads a lane at a time.
    void staged(int k, const Place& p) {
        if (p.kind != Place::Register) {
            into(Other, p);
            self().storeForLanes(scratch(k), Xmm{Other});
            return;
        }
        self().storeForLanes(scratch(k), Xmm{p.reg});
    }
    // The mask byte of the group from r13, for the next group emptied.
    void storeMaskByte() {
        if (!mMasks)
            return;
        if (mTested)
            self().foldZeroRows();
        mAsm.mov8(at(Gpr::Rbp), Gpr::R13);
        if (mTested)
            self().clearZeroRows();
    }
    // d as how says: the emitter's fused multiply-adds on registers of type R
    // (width: VEX.128's flag, where R's width is not the adapter's).
    template <class R, class... Size>
    void fusedAs(R d, R a, const Operand& b, Fused how, Size... width) {
        switch (how) {
        case Fused::Add: mAsm.vfmadd231pd(d, a, b, width...); break;
        case Fused::Subtract: mAsm.vfnmadd231pd(d, a, b, width...); break;
        case Fused::Reversed: mAsm.vfmsub231pd(d, a, b, width...); break;
        }
    }

    const bool mFma; // whether the processor has FMA3
    const std::int32_t mPushArea;
    const std::vector<int> mSaved; // callee-saved registers the code uses
    const std::int32_t mSaveArea;
    const std::uint32_t mFrame;
    Emitter mAsm;
    Win64Unwind mUnwind;
    const Label mGroup = mAsm.newLabel(), mDone = mAsm.newLabel();
    const bool mMasks;      // whether masks are written: testsZero(program)
    const bool mCalls;      // whether the program calls a function
    const std::vector<std::pair<std::size_t, Gpr>> mColumns; // the columns kept in registers
    const std::optional<Gpr> mCodes; // the codes' base, where kept in a register
    bool mTested = false;   // whether a zero test is emitted
    bool mGathered = false; // whether rows of the mask may be in r13 at the group's end

private:
    // The columns a program that calls nothing reads are kept in registers
    // no call would keep (but those the prologue still needs, and rax and
    // rcx, which the code uses): a number is then one load, not two. Under
    // Windows x64 rsi and rdi are the caller's.
    static constexpr Gpr Free[] = {Gpr::R10, Gpr::R11, Gpr::Rdx, Gpr::R8, Gpr::R9, Gpr::Rsi, Gpr::Rdi};
    static constexpr std::size_t UsableFree = std::size(Free) - (Win64 ? 2 : 0);
    static std::vector<std::pair<std::size_t, Gpr>> columnRegisters(const Program& program, bool calls) {
        std::vector<std::pair<std::size_t, Gpr>> kept;
        if (calls)
            return kept;
        const std::vector<std::size_t> read = columnsRead(program);
        for (std::size_t i = 0; i < read.size() && i < UsableFree; ++i)
            kept.emplace_back(read[i], Free[i]);
        return kept;
    }
    // The codes' base kept in the next of those registers where one is left
    // (a group's codes are then stored without a load from the frame).
    static std::optional<Gpr> codesRegister(bool calls, const std::vector<std::pair<std::size_t, Gpr>>& columns) {
        if (calls || columns.size() >= UsableFree)
            return std::nullopt;
        return Free[columns.size()];
    }

    // The codes' base: in the frame's last 8 bytes, which keep rsp aligned.
    Mem codesSlot() const { return at32(Gpr::Rsp, mSaveArea + 16 * static_cast<std::int32_t>(mSaved.size())); }
    // ExpressionOk for each row of the group, where there are codes: rows a
    // zero test met get theirs from the exact path afterwards. Acc is free:
    // the group's numbers are stored.
    void storeCodes() {
        const Label none = mAsm.newLabel();
        const Gpr base = mCodes ? *mCodes : Gpr::Rax;
        if (!mCodes)
            mAsm.mov(Gpr::Rax, codesSlot());
        mAsm.add(base, 0);
        mAsm.je(none);
        self().storeCodesOk(at(base, Gpr::R12, 4));
        mAsm.bind(none);
    }

    // Before a row's calls of library functions.
    void beforeCalls() {
        self().foldZeroRows();
        mGathered = true;
        self().clearUpper();
    }
    Mem saveSlot(std::size_t i) const { return at32(Gpr::Rsp, mSaveArea + 16 * static_cast<std::int32_t>(i)); }

    // Where each row's argument k of a call is read, a lane at a time: the
    // column's or the constant pool's number, else the value stored in
    // scratch k (Stacked). Reading a group stored whole back a lane at a
    // time waits until the store is done, which holds each group's calls
    // back behind the previous group's: a column's numbers are read where
    // they are.
    struct Argument {
        Place::Kind kind;
        std::int32_t disp;
        double constant;
    };
    // Argument k of the next call, at p; the operand a zero test reads.
    Operand argument(int k, const Place& p, Gpr column) {
        switch (p.kind) {
        case Place::Number:
            mArguments[k] = {Place::Number, p.disp, 0.0};
            return self().numberArgument(k, p, column);
        case Place::Constant:
            mArguments[k] = {Place::Constant, 0, p.constant};
            return self().packed(p.constant);
        default:
            // The zero tests read the value where it was (the scratch group,
            // stored in parts, would be read whole only once they are done).
            mArguments[k] = {Place::Stacked, 0, 0.0};
            staged(k, p);
            if (p.kind == Place::Register)
                return Xmm{p.reg};
            return at32(Gpr::Rsp, p.disp);
        }
    }
    // Row lane's argument k into r; rax changes.
    void laneArgument(int r, int k, int lane) {
        const Argument& a = mArguments[k];
        switch (a.kind) {
        case Place::Number: {
            mAsm.mov(Gpr::Rax, at32(Gpr::Rbx, a.disp));
            // A lane past the first takes a 32-bit offset, as the frame's operands do.
            mAsm.movsd(Xmm{r}, lane ? at(Gpr::Rax, Gpr::R12, 8, 8 * lane).withDisp32() : rowOf(Gpr::Rax));
            return;
        }
        case Place::Constant: mAsm.movsd(Xmm{r}, mAsm.constant(a.constant)); return;
        default: mAsm.movsd(Xmm{r}, scratch(k, lane)); return;
        }
    }
    // function of each row's arguments (see Argument), into Acc.
    void callPerRow(const void* function, bool binary) {
        beforeCalls();
        for (int lane = 0; lane < Isa::Lanes; ++lane) {
            laneArgument(Acc, 0, lane);
            if (binary)
                laneArgument(Other, 1, lane);
            mAsm.call(function);
            mAsm.movsd(scratch(2, lane), Xmm{Acc});
        }
        self().afterCalls();
        self().load(Xmm{Acc}, scratch(2));
    }

    Argument mArguments[2] = {}; // the next call's
};

// SSE2 and AVX: the zero tests compare, and the comparisons' sign bits go to
// r13 directly; a constant is in the pool once per lane, and a column's
// group is loaded before an operation takes it. Isa supplies the comparisons
// in place: xorWith, andWith, orWith (d = d op src), compareWith (d = d c
// src, lane by lane) and signsOf (a register's sign bits into a general one).
template <class Isa>
class GeneralMasks : public PackedX86<Isa> {
public:
    using PackedX86<Isa>::PackedX86;

    Mem packed(double c) { return this->mAsm.packedConstant(c); }
    void broadcast(int r, double c) { this->self().load(Xmm{r}, this->mAsm.packedConstant(c)); }
    Operand numberOperand(const Place& p, int spare) {
        this->into(spare, p);
        return Xmm{spare};
    }
    void markZeroRows(const Operand& where) {
        rowsWhere(Gpr::Rax, Compare::Equal, where);
        this->mAsm.or32(Gpr::R13, Gpr::Rax);
    }
    void markZeroRowsUnlessPositive(const Place& zero, const Operand& zeroAt, const Operand& otherAt) {
        // rcx: the rows whose other is not greater than 0.
        rowsWhere(Gpr::Rcx, Compare::NotLessU, otherAt);
        if (zero.kind != Place::Constant) {
            rowsWhere(Gpr::Rax, Compare::Equal, zeroAt);
            this->mAsm.and32(Gpr::Rcx, Gpr::Rax);
        }
        this->mAsm.or32(Gpr::R13, Gpr::Rcx);
    }
    void callingRows(bool odd, int hi, int up, int down) {
        Isa& isa = this->self();
        const Xmm h{hi}, u{up}, d{down};
        if (odd)
            isa.andWith(h, packed(magnitudeBits()));
        isa.load(Zero, packed(PowerLowest));
        isa.compareWith(Zero, h, Compare::NotLessOrEqualU);
        isa.compareWith(d, u, Compare::NotEqualU);
        isa.orWith(d, Zero);
        isa.load(Zero, packed(PowerHighest));
        isa.compareWith(Zero, h, Compare::Less);
        isa.orWith(d, Zero);
        isa.signsOf(Gpr::Rcx, d);
    }
    void clearZeroRows() { this->mAsm.xor32(Gpr::R13, Gpr::R13); }
    void foldZeroRows() {} // r13 has them all
    void afterCalls() {}
    void storeMasks() { this->storeMaskByte(); }

private:
    // Sets bit i of to where 0 c row i of the value at where.
    void rowsWhere(Gpr to, Compare c, const Operand& where) {
        Isa& isa = this->self();
        isa.xorWith(Zero, Zero);
        isa.compareWith(Zero, where, c);
        isa.signsOf(to, Zero);
    }
};

// AVX and AVX-512: three operands, memory operands unaligned, Vector (Xmm
// for AVX's ymm, Zmm) the registers; a value does not survive calls, which
// keep the low 128 bits alone, and the upper halves are cleared before
// calls and on returning, for the SSE code after. Isa supplies signs() (the
// sign bits of every lane, as an operand) and extract (128 bits of a
// register into memory).
template <class Isa, class Vector, class Base>
class Wide : public Base {
public:
    using Base::Base;
    using Operand = x86::Operand;

    bool keptAcrossCalls(std::size_t) const { return false; }
    bool threeOperands() const { return true; }
    void applyThree(Machine m, int dst, int a, const Operand& src) {
        const Vector d{dst}, x{a};
        switch (m) {
        case Machine::Add: this->mAsm.vaddpd(d, x, src); break;
        case Machine::Subtract: this->mAsm.vsubpd(d, x, src); break;
        case Machine::Multiply: this->mAsm.vmulpd(d, x, src); break;
        case Machine::Divide: this->mAsm.vdivpd(d, x, src); break;
        default: break; // the binary operations only
        }
    }
    void apply(Machine m, int dst, const Operand& src) {
        const Vector d{dst};
        switch (m) {
        case Machine::Add:
        case Machine::Subtract:
        case Machine::Multiply:
        case Machine::Divide: applyThree(m, dst, dst, src); break;
        case Machine::SquareRoot: this->mAsm.vsqrtpd(d, src); break;
        case Machine::Negate: this->mAsm.vxorpd(d, d, this->self().signs()); break;
        case Machine::Call:
        case Machine::Pow: break;
        }
    }
    void multiply(int dst, int a, const Operand& b) { this->mAsm.vmulpd(Vector{dst}, Vector{a}, b); }
    void binade(int dst, int a) { this->mAsm.vandpd(Vector{dst}, Vector{a}, this->self().packed(exponentBits())); }
    void fused(int dst, int a, const Operand& b, Fused how) { this->fusedAs(Vector{dst}, Vector{a}, b, how); }

    void load(Xmm r, const Operand& src) { this->mAsm.vmovupd(Vector{r.id}, src); }
    void storePacked(const Mem& dst, Xmm r) { this->mAsm.vmovupd(dst, Vector{r.id}); }
    // 16 bytes at a time: a load of 8 is served from a 16-byte store at
    // once, from a wider one only once that is done.
    void storeForLanes(const Mem& slot, Xmm r) {
        this->mAsm.vmovupdLow(slot, r);
        for (std::uint8_t k = 1; k < Isa::Lanes / 2; ++k) {
            Mem part = slot;
            part.disp += 16 * k;
            this->self().extract(part, r, k);
        }
    }
    Operand numberArgument(int, const Place& p, Gpr column) {
        this->mAsm.mov(column, at32(Gpr::Rbx, p.disp));
        return this->rowOf(column);
    }
    void clearUpper() { this->mAsm.vzeroupper(); }
};

// Packed SSE2, two doubles a group: two operands, the memory operands of
// arithmetic and comparisons aligned.
class PackedSse2 final : public GeneralMasks<PackedSse2> {
public:
    static constexpr int Lanes = 2;
    using GeneralMasks::GeneralMasks;

    bool keptAcrossCalls(std::size_t depth) const { return calleeSaved(KeptRegisters[depth]); }
    void apply(Machine m, int dst, const Operand& src) {
        const Xmm d{dst};
        switch (m) {
        case Machine::Add: mAsm.addpd(d, src); break;
        case Machine::Subtract: mAsm.subpd(d, src); break;
        case Machine::Multiply: mAsm.mulpd(d, src); break;
        case Machine::Divide: mAsm.divpd(d, src); break;
        case Machine::SquareRoot: mAsm.sqrtpd(d, src); break;
        case Machine::Negate: mAsm.xorpd(d, Emitter::packedSignMask()); break;
        case Machine::Call:
        case Machine::Pow: break;
        }
    }
    void multiply(int dst, int a, const Operand& b) {
        if (dst != a)
            mAsm.movapd(Xmm{dst}, Xmm{a});
        mAsm.mulpd(Xmm{dst}, b);
    }
    void binade(int dst, int a) {
        mAsm.movapd(Xmm{dst}, Xmm{a});
        mAsm.andpd(Xmm{dst}, packed(exponentBits()));
    }
    // FMA3's VEX.128 forms.
    void fused(int dst, int a, const Operand& b, Fused how) { fusedAs(Xmm{dst}, Xmm{a}, b, how, false); }

    // The columns' rows (through rax or a register of their own) and the
    // output's are unaligned.
    void load(Xmm r, const Operand& src) {
        if (!src.isRegister && src.mem.index)
            mAsm.movupd(r, src.mem);
        else
            mAsm.movapd(r, src);
    }
    void storePacked(const Mem& dst, Xmm r) {
        if (dst.index)
            mAsm.movupd(dst, r);
        else
            mAsm.movapd(dst, r);
    }
    void storeForLanes(const Mem& slot, Xmm r) { mAsm.movapd(slot, r); }
    // The comparisons take aligned memory alone: a copy for them.
    Operand numberArgument(int k, const Place& p, Gpr) {
        staged(k, p);
        return scratch(k);
    }
    void storeCodesOk(const Mem& codes) {
        mAsm.movsd(Xmm{Acc}, mAsm.constant(twoCodesOk()));
        mAsm.movsd(codes, Xmm{Acc});
    }
    void clearUpper() {}

    void xorWith(Xmm d, const Operand& src) { mAsm.xorpd(d, src); }
    void andWith(Xmm d, const Operand& src) { mAsm.andpd(d, src); }
    void orWith(Xmm d, const Operand& src) { mAsm.orpd(d, src); }
    void compareWith(Xmm d, const Operand& src, Compare c) { mAsm.cmppd(d, src, c); }
    void signsOf(Gpr to, Xmm r) { mAsm.movmskpd(to, r); }
};

// AVX (and AVX2's processors), four doubles a group in the ymm registers.
class PackedAvx final : public Wide<PackedAvx, Xmm, GeneralMasks<PackedAvx>> {
public:
    static constexpr int Lanes = 4;
    using Wide::Wide;

    Mem signs() const { return Emitter::packedSignMask(); }
    void extract(const Mem& part, Xmm r, std::uint8_t k) { mAsm.vextractf128(part, r, k); }
    void storeCodesOk(const Mem& codes) {
        mAsm.vmovupd(Xmm{Acc}, mAsm.packedConstant(twoCodesOk()));
        mAsm.vmovupdLow(codes, Xmm{Acc});
    }

    void xorWith(Xmm d, const Operand& src) { mAsm.vxorpd(d, d, src); }
    void andWith(Xmm d, const Operand& src) { mAsm.vandpd(d, d, src); }
    void orWith(Xmm d, const Operand& src) { mAsm.vorpd(d, d, src); }
    void compareWith(Xmm d, const Operand& src, Compare c) { mAsm.vcmppd(d, d, src, c); }
    void signsOf(Gpr to, Xmm r) { mAsm.vmovmskpd(to, r); }
};

// AVX-512 (F and DQ), eight doubles a group: the memory operands of any
// instruction may be a column's rows or a constant broadcast from one
// double, and the zero tests write mask registers.
class PackedAvx512 final : public Wide<PackedAvx512, Zmm, PackedX86<PackedAvx512>> {
public:
    static constexpr int Lanes = 8;
    using Wide::Wide;

    // zmm16-zmm31, which nothing else uses.
    int rememberedRegister(std::size_t i) const { return 16 + static_cast<int>(i); }
    std::size_t rememberedRegisterCount() const { return 16; }

    Mem packed(double c) {
        return mAsm.constant(c).broadcasting();
    }
    void broadcast(int r, double c) { mAsm.vbroadcastsd(Zmm{r}, mAsm.constant(c)); }
    Mem signs() { return packed(-0.0); }
    void extract(const Mem& part, Xmm r, std::uint8_t k) { mAsm.vextractf64x2(part, Zmm{r.id}, k); }
    // The operand is the column's rows (the zero tests of eight lanes leave
    // rax alone).
    Operand numberOperand(const Place& p, int) { return number(p); }
    void storeCodesOk(const Mem& codes) {
        mAsm.vbroadcastsd(Zmm{Acc}, mAsm.constant(twoCodesOk()));
        mAsm.vmovupd(codes, Xmm{Acc}); // 256 bits: eight codes
    }

    void markZeroRows(const Operand& where) {
        if (firstZeroRows()) {
            mAsm.vfpclasspd(ZeroRows, where, FpClass::PositiveZero | FpClass::NegativeZero);
            return;
        }
        mAsm.vfpclasspd(Scratch, where, FpClass::PositiveZero | FpClass::NegativeZero);
        mAsm.korb(ZeroRows, ZeroRows, Scratch);
    }
    void markZeroRowsUnlessPositive(const Place& zero, const Operand& zeroAt, const Operand& otherAt) {
        // k1: the rows whose other is not greater than 0, of those the rows whose zero is 0.
        mAsm.vxorpd(Zmm{Zero.id}, Zmm{Zero.id}, Zmm{Zero.id});
        mAsm.vcmppd(Scratch, Zmm{Zero.id}, otherAt, Compare::NotLessU);
        if (zero.kind != Place::Constant)
            mAsm.vfpclasspd(Scratch, Scratch, zeroAt, FpClass::PositiveZero | FpClass::NegativeZero);
        mAsm.korb(ZeroRows, firstZeroRows() ? Scratch : ZeroRows, Scratch);
    }
    // k1: the rows computed inline, whose complement calls.
    void callingRows(bool odd, int hi, int up, int down) {
        const Zmm h{hi}, u{up}, d{down};
        if (odd)
            mAsm.vandpd(h, h, packed(magnitudeBits()));
        mAsm.vcmppd(Scratch, h, packed(PowerLowest), Compare::GreaterOrEqualO);
        mAsm.vcmppd(Scratch, Scratch, h, packed(PowerHighest), Compare::LessOrEqualO);
        mAsm.vcmppd(Scratch, Scratch, u, d, Compare::Equal);
        mAsm.knotb(Scratch, Scratch);
        mAsm.kmovb(Gpr::Rcx, Scratch);
    }
    void clearZeroRows() {
        mAsm.xor32(Gpr::R13, Gpr::R13);
        mAsm.kxorb(ZeroRows, ZeroRows, ZeroRows);
    }
    void foldZeroRows() {
        mAsm.kmovb(Gpr::Rax, ZeroRows);
        mAsm.or32(Gpr::R13, Gpr::Rax);
    }
    void afterCalls() { mAsm.kxorb(ZeroRows, ZeroRows, ZeroRows); }
    // The mask is k7 alone where no calls and no constant zero moved rows
    // to r13.
    void storeMasks() {
        if (!mTested || mGathered) {
            storeMaskByte();
            return;
        }
        mAsm.kmovb(at(Gpr::Rbp), ZeroRows);
        if (mCalls) // else the next group's first test writes k7 afresh
            mAsm.kxorb(ZeroRows, ZeroRows, ZeroRows);
    }

private:
    // The zero tests' rows since the last calls, and a mask for one test.
    static constexpr K ZeroRows{7}, Scratch{1};

    // Whether the test about to be emitted is the group's first to write k7
    // in a program that calls nothing: it then writes k7 rather than adding
    // to it, and k7 needs no clearing between groups. (Calls clear k7 on
    // the paths that make them, so a program that calls adds to it always.)
    bool firstZeroRows() {
        const bool first = !mCalls && !mZeroRowsWritten;
        mZeroRowsWritten = true;
        return first;
    }

    bool mZeroRowsWritten = false; // whether a zero test wrote k7 yet
};

template <class Isa>
std::vector<std::uint8_t> translateAs(const Program& program, bool fma) {
    Isa isa(program, fma);
    return translateWith(program, isa);
}

} // namespace

std::vector<std::uint8_t> translatePacked(const Program& program, int lanes, bool fma) {
    if (lanes == 8)
        return translateAs<PackedAvx512>(program, fma);
    if (lanes == 4)
        return translateAs<PackedAvx>(program, fma);
    return translateAs<PackedSse2>(program, fma);
}

} // namespace MathParser::detail::x86
