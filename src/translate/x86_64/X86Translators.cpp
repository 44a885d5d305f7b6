#include "translate/x86_64/X86Translators.h"
#include "translate/Translation.h"
#include "translate/x86_64/X86Emitter.h"
#include "translate/x86_64/Win64Unwind.h"

#if defined(__GNUC__) && defined(__x86_64__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>

namespace MathParser::detail::x86 {

namespace {

// The calling convention generated code follows: the one of the platform the
// library is built for. Both pass the first two doubles in xmm0 and xmm1 and
// return one in xmm0. Windows x64 passes the first four arguments in rcx, rdx,
// r8 and r9 (the fifth on the stack, above 32 bytes of shadow space that each
// caller leaves for its callee), returns a 16-byte struct through a hidden
// pointer in rcx, and keeps xmm6 to xmm15 across calls (their low 128 bits).
#if defined(_WIN64)
constexpr bool Win64 = true;
#else
constexpr bool Win64 = false;
#endif
constexpr std::int32_t ShadowSpace = Win64 ? 32 : 0;

// Xmm0 is the accumulator, xmm1 the second argument of calls, Zero the zero
// tests' scratch: one no convention keeps across calls.
constexpr int AccId = 0, OtherId = 1;
constexpr Xmm Zero{Win64 ? 5 : 7};
// Registers that hold pushed values, by depth.
#if defined(_WIN64)
constexpr int KeptRegisters[] = {2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
#else
constexpr int KeptRegisters[] = {2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15};
#endif
constexpr std::size_t KeptRegisterCount = sizeof KeptRegisters / sizeof KeptRegisters[0];
constexpr bool calleeSaved(int xmm) { return Win64 && xmm >= 6; }

// The callee-saved registers that a program of this depth may use: saved in
// the prologue, restored before returning.
std::vector<int> savedRegisters(std::size_t depth) {
    std::vector<int> saved;
    for (std::size_t k = 0; k < depth && k < KeptRegisterCount; ++k)
        if (calleeSaved(KeptRegisters[k]))
            saved.push_back(KeptRegisters[k]);
    return saved;
}

// Windows commits a thread's stack a page at a time, as code touches the
// guard page below the pages in use: before a frame of more than a page is
// allocated, each page it spans is touched in turn, downwards (a read does).
// System V stacks grow on any touch. Only rax changes.
void probeFrame(Emitter& a, std::uint32_t frame) {
    if (!Win64)
        return;
    constexpr std::uint32_t Page = 4096;
    for (std::uint32_t below = Page; below < frame; below += Page)
        a.mov(Gpr::Rax, Mem{Mem::Base::Rsp, -static_cast<std::int32_t>(below)});
}

const void* address(BinaryFunction f) { return reinterpret_cast<const void*>(f); }
const void* address(UnaryFunction f) { return reinterpret_cast<const void*>(f); }

// The bits of |v|.
const double Magnitude = [] {
    const std::uint64_t bits = ~(std::uint64_t(1) << 63);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}();

// Scalar SSE2: numbers in rbx, the result in xmm0 and the zero flag in rax.
// System V: f(row in rdi), the FastResult in xmm0 and rax. Windows x64:
// f(result in rcx, row in rdx), the FastResult stored at the result, which
// is returned in rax. The frame: the shadow space, the pushed and remembered values,
// the result's address, the saved registers. A program that calls nothing
// keeps the numbers in the argument's register (rdi, rdx) and the result's
// address in rcx, and pushes nothing.
class ScalarSse2 {
public:
    using Operand = x86::Operand;
    static constexpr int Acc = AccId, Other = OtherId;

    ScalarSse2(const Program& program, bool fma, bool avx)
        : mFma(fma), mAvx(avx), mDepth(program.depth), mLeaf(!callsAny(program)),
          mNumbers(!mLeaf ? Mem::Base::Rbx : Win64 ? Mem::Base::Rdx : Mem::Base::Rdi),
          mSaved(savedRegisters(program.depth + (mLeaf ? program.remembered : 0))),
          mResultSlot(ShadowSpace + static_cast<std::int32_t>(8 * frameValues(program))),
          mSaveArea((mResultSlot + (Win64 ? 8 : 0) + 15) / 16 * 16),
          // rsp is 8 off a 16-byte boundary on entry: pushing rbx aligns
          // it, or 8 bytes more of frame where nothing is pushed. System V
          // needs no frame where every value stays in a register and nothing
          // is called.
          mFrame(mLeaf && !Win64 && program.depth + program.remembered <= KeptRegisterCount
                     ? 0
                     : frameOf(mSaveArea + 16 * static_cast<std::int32_t>(mSaved.size()), mLeaf)),
          mFailure(mAsm.newLabel()) {
        mAsm.reserve(program.code.size());
    }

    void prologue() {
        mAsm.endbr64();
        if (!mLeaf) {
            mAsm.push(Gpr::Rbx); // with the return address, 16 bytes: rsp stays aligned
            mUnwind.pushed(mAsm.size(), 3);
        }
        if (mFrame) {
            probeFrame(mAsm, mFrame);
            mAsm.sub(Gpr::Rsp, mFrame);
            mUnwind.allocated(mAsm.size(), mFrame);
        }
        for (std::size_t i = 0; i < mSaved.size(); ++i) {
            mAsm.movapd(saveSlot(i), Xmm{mSaved[i]});
            mUnwind.savedXmm(mAsm.size(), mSaved[i], static_cast<std::uint32_t>(saveSlot(i).disp));
        }
        if (mLeaf)
            return;
        if (Win64) {
            mAsm.mov(Mem{Mem::Base::Rsp, mResultSlot}, Gpr::Rcx);
            mAsm.mov(Gpr::Rbx, Gpr::Rdx);
        } else {
            mAsm.mov(Gpr::Rbx, Gpr::Rdi);
        }
    }
    std::vector<std::uint8_t> finish() {
        mAsm.bind(mFailure);
        epilogue(true);
        std::vector<std::uint8_t> code = mAsm.finish();
        if (Win64)
            mUnwind.append(code);
        return code;
    }

    bool keptAcrossCalls(std::size_t depth) const { return calleeSaved(KeptRegisters[depth]); }
    Place stacked(std::size_t depth) const {
        return {Place::Stacked, 0, ShadowSpace + static_cast<std::int32_t>(8 * depth), 0.0};
    }
    int keptRegister(std::size_t depth) const { return KeptRegisters[depth]; }
    std::size_t keptRegisterCount() const { return KeptRegisterCount; }
    // The kept registers above those of the pushed values (saved, as they
    // are, where the caller keeps them).
    int rememberedRegister(std::size_t i) const { return KeptRegisters[mDepth + i]; }
    std::size_t rememberedRegisterCount() const { return KeptRegisterCount - std::min(mDepth, KeptRegisterCount); }

    Operand reg(int r) const { return Xmm{r}; }
    Operand operand(const Place& p, int = 0) {
        switch (p.kind) {
        case Place::Register: return Xmm{p.reg};
        case Place::Number: return Mem{mNumbers, p.disp};
        case Place::Stacked: return Mem{Mem::Base::Rsp, p.disp};
        default: return mAsm.constant(p.constant);
        }
    }
    void into(int r, const Place& p) {
        if (p.kind != Place::Register)
            mAsm.movsd(Xmm{r}, operand(p).mem);
        else if (p.reg != r)
            mAsm.movapd(Xmm{r}, Xmm{p.reg});
    }
    void store(const Place& slot, int r) { mAsm.movsd(operand(slot).mem, Xmm{r}); }
    void apply(Machine m, int dst, const Operand& src) {
        const Xmm d{dst};
        switch (m) {
        case Machine::Add: mAsm.addsd(d, src); break;
        case Machine::Subtract: mAsm.subsd(d, src); break;
        case Machine::Multiply: mAsm.mulsd(d, src); break;
        case Machine::Divide: mAsm.divsd(d, src); break;
        case Machine::SquareRoot: mAsm.sqrtsd(d, src); break;
        case Machine::Negate: mAsm.xorpd(d, mAsm.signMask()); break;
        case Machine::Call:
        case Machine::Pow: break;
        }
    }
    // With AVX, dst = a op src for the binary operations, which spares the
    // moves around an operator whose right operand is in Acc.
    bool threeOperands() const { return mAvx; }
    void applyThree(Machine m, int dst, int a, const Operand& src) {
        const Xmm d{dst}, x{a};
        switch (m) {
        case Machine::Add: mAsm.vaddsd(d, x, src); break;
        case Machine::Subtract: mAsm.vsubsd(d, x, src); break;
        case Machine::Multiply: mAsm.vmulsd(d, x, src); break;
        case Machine::Divide: mAsm.vdivsd(d, x, src); break;
        default: break; // one operand, or a call: never asked
        }
    }
    // Leaves for the failure exit when the number is 0.0 or -0.0 (NaN not).
    void zeroTest(const Place& p, const Operand& where) {
        if (p.kind == Place::Constant) {
            if (p.constant == 0.0)
                mAsm.jmp(mFailure);
            return;
        }
        if (!where.isRegister) {
            zeroByBits(where.mem);
            mAsm.je(mFailure);
            return;
        }
        const Label notZero = mAsm.newLabel();
        mAsm.xorpd(Zero, Zero);
        mAsm.ucomisd(Zero, where);
        mAsm.jp(notZero);
        mAsm.je(mFailure);
        mAsm.bind(notZero);
    }
    // Leaves for the failure exit when the number at zero is 0.0 or -0.0 and
    // the one at other is not greater than 0 (NaN included).
    void zeroTestUnlessPositive(const Place& zero, const Operand& zeroAt, const Place&, const Operand& otherAt) {
        const Label pass = mAsm.newLabel();
        if (zero.kind != Place::Constant && !zeroAt.isRegister) {
            zeroByBits(zeroAt.mem);
            mAsm.jne(pass);
        }
        mAsm.xorpd(Zero, Zero);
        if (zero.kind != Place::Constant && zeroAt.isRegister) {
            mAsm.ucomisd(Zero, zeroAt);
            mAsm.jp(pass);
            mAsm.jne(pass);
        }
        mAsm.ucomisd(Zero, otherAt); // passes only for 0 < other
        mAsm.jp(mFailure);
        mAsm.jae(mFailure);
        mAsm.bind(pass);
    }
    // function(xmm0, xmm1).
    std::pair<Operand, Operand> callArguments(const Place& l, const Place& r) {
        return argumentsInRegisters(*this, l, r);
    }
    void call(BinaryFunction f) { mAsm.call(address(f)); }
    void call(UnaryFunction f, const Place&) { mAsm.call(address(f)); }
    // Inline powers: the registers no call keeps (nothing stays in them
    // across a call), and the scalar forms of VEX's fused multiply-adds.
    static constexpr int PowerRegisters[5] = {1, 2, 3, 4, 5};
    bool fusedMultiplyAdds() const { return mFma; }
    void multiply(int dst, int a, const Operand& b) {
        if (mAvx) {
            mAsm.vmulsd(Xmm{dst}, Xmm{a}, b);
            return;
        }
        if (dst != a)
            mAsm.movapd(Xmm{dst}, Xmm{a});
        mAsm.mulsd(Xmm{dst}, b);
    }
    void binade(int dst, int a) {
        mAsm.movapd(Xmm{dst}, Xmm{a});
        mAsm.andpd(Xmm{dst}, mAsm.packedConstant(exponentBits()));
    }
    void fused(int dst, int a, const Operand& b, Fused how) {
        switch (how) {
        case Fused::Add: mAsm.vfmadd231sd(Xmm{dst}, Xmm{a}, b); break;
        case Fused::Subtract: mAsm.vfnmadd231sd(Xmm{dst}, Xmm{a}, b); break;
        case Fused::Reversed: mAsm.vfmsub231sd(Xmm{dst}, Xmm{a}, b); break;
        }
    }
    static constexpr bool PowerBaseTestedWhereCalled = true;
    void inlinePower(BinaryFunction pow, int n, int hi, int up, int down, int value,
                     const std::function<void()>& zeroTest) {
        const Label call = mAsm.newLabel(), done = mAsm.newLabel();
        mAsm.ucomisd(Xmm{up}, Xmm{down});
        mAsm.jp(call);
        mAsm.jne(call);
        if (n % 2 != 0)
            mAsm.andpd(Xmm{hi}, mAsm.packedConstant(Magnitude));
        mAsm.ucomisd(Xmm{hi}, mAsm.constant(PowerLowest));
        mAsm.jb(call);
        mAsm.ucomisd(Xmm{hi}, mAsm.constant(PowerHighest));
        mAsm.ja(call);
        mAsm.movapd(Xmm{Acc}, Xmm{value});
        mAsm.jmp(done);
        mAsm.bind(call);
        zeroTest();
        mAsm.movsd(Xmm{Other}, mAsm.constant(n));
        mAsm.call(address(pow));
        mAsm.bind(done);
    }
    void end() { epilogue(false); }

private:
    Mem saveSlot(std::size_t i) const { return {Mem::Base::Rsp, mSaveArea + 16 * static_cast<std::int32_t>(i)}; }
    // The zero flag set where the number at number is 0.0 or -0.0: tested by
    // its bits, off the floating-point pipes (zero once the sign is shifted out).
    void zeroByBits(const Mem& number) {
        mAsm.mov(Gpr::Rax, number);
        mAsm.shl(Gpr::Rax, 1);
    }
    void epilogue(bool zero) {
        if (zero)
            mAsm.mov32(Gpr::Rax, 1);
        else
            mAsm.xor32(Gpr::Rax, Gpr::Rax);
        if (Win64) {
            if (!mLeaf)
                mAsm.mov(Gpr::Rcx, Mem{Mem::Base::Rsp, mResultSlot});
            mAsm.movsd(Mem{Mem::Base::Rcx, 0}, Xmm{Acc});
            mAsm.mov(Mem{Mem::Base::Rcx, 8}, Gpr::Rax);
            mAsm.mov(Gpr::Rax, Gpr::Rcx);
        }
        for (std::size_t i = 0; i < mSaved.size(); ++i)
            mAsm.movapd(Xmm{mSaved[i]}, saveSlot(i));
        if (mFrame)
            mAsm.add(Gpr::Rsp, mFrame);
        if (!mLeaf)
            mAsm.pop(Gpr::Rbx);
        mAsm.ret();
    }
    static std::uint32_t frameOf(std::int32_t bytes, bool leaf) {
        return static_cast<std::uint32_t>(bytes > 0 && leaf ? bytes + 8 : bytes);
    }

    const bool mFma; // whether the processor has FMA3
    const bool mAvx; // whether the code may take AVX's three-operand forms
    const std::size_t mDepth; // pushed values at most
    const bool mLeaf; // whether the program calls nothing
    const Mem::Base mNumbers; // the register holding the numbers' address
    const std::vector<int> mSaved; // callee-saved registers the code uses
    const std::int32_t mResultSlot; // Windows x64: where the result's address is kept
    const std::int32_t mSaveArea;
    const std::uint32_t mFrame; // keeps rsp 16-byte aligned at calls
    Emitter mAsm;
    Win64Unwind mUnwind;
    const Label mFailure;
};

// Packed SSE2, AVX or AVX-512: each value is a group of doubles, one per row,
// two in SSE2 registers, four in AVX ones, eight in AVX-512 ones. Numbers
// come from the columns, [columns[i] + row]; library functions are called once
// per row; a zero test fired in a row sets that row's bit of the group's mask
// (in r13, and under AVX-512 in k7 too until the next calls, which change
// every mask register: the group's mask is r13 | k7). f(columns, first
// row, groups, out, masks, codes): in rdi, rsi, rdx, rcx, r8 and r9 under
// System V, in rcx, rdx, r8, r9 and on the stack under Windows x64; a loop
// over the groups that stores each group's numbers at out, its mask byte at
// masks and its rows' codes at codes. The frame: the shadow space, the pushed
// and remembered values, three scratch groups, the saved registers, the
// codes' base.
class PackedX86 {
public:
    using Operand = x86::Operand;
    static constexpr int Acc = AccId, Other = OtherId;

    PackedX86(const Program& program, int lanes, bool fma)
        : mLanes(lanes), mAvx(lanes >= 4), mEvex(lanes == 8), mFma(fma), mWidth(8 * lanes),
          mPushArea(static_cast<std::int32_t>(std::size_t(mWidth) * frameValues(program))),
          mSaved(savedRegisters(program.depth)), mSaveArea(ShadowSpace + mPushArea + 3 * mWidth),
          // Six pushes and the return address leave rsp 8 bytes off a 16-byte
          // boundary: the frame puts it back for calls and aligned slots.
          mFrame(static_cast<std::uint32_t>(mSaveArea + 16 * static_cast<std::int32_t>(mSaved.size()) + 8)),
          mMasks(testsZero(program)), mCalls(callsAny(program)), mColumns(columnRegisters(program, mCalls)),
          mCodes(codesRegister(mCalls, mColumns)) {
        mAsm.setPackedWidth(lanes);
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
            mAsm.mov(Gpr::Rbp, Mem{Mem::Base::Rsp, 6 * 8 + 8 + ShadowSpace}); // above the pushes and the return address
            mAsm.mov(Gpr::Rcx, Mem{Mem::Base::Rsp, 6 * 8 + 8 + ShadowSpace + 8});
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
            mAsm.mov(reg, Mem{Mem::Base::Rbx, 8 * static_cast<std::int32_t>(column)});
        if (mCodes)
            mAsm.mov(*mCodes, Gpr::Rcx);
        for (std::size_t i = 0; i < mSaved.size(); ++i) {
            mAsm.movapd(saveSlot(i), Xmm{mSaved[i]});
            mUnwind.savedXmm(mAsm.size(), mSaved[i], static_cast<std::uint32_t>(saveSlot(i).disp));
        }
        mAsm.add(Gpr::R15, 0); // sets the zero flag for no groups
        mAsm.je(mDone);
        clearZeroRows();
        mAsm.bind(mGroup);
    }
    std::vector<std::uint8_t> finish() {
        storePacked(rowOf(Gpr::R14), Xmm{Acc});
        // Without zero tests the mask stays 0: no need to gather and clear
        // it. Under AVX-512 it is k7 alone where no calls and no constant
        // zero moved rows to r13.
        // A program that cannot meet a zero test writes no masks.
        if (mTested && mEvex && !mGathered) {
            mAsm.kmovb(Mem{Mem::Base::Rbp, 0}, ZeroRows);
            if (mCalls) // else the next group's first test writes k7 afresh
                mAsm.kxorb(ZeroRows, ZeroRows, ZeroRows);
        } else if (mMasks) {
            if (mTested)
                foldZeroRows();
            mAsm.mov8(Mem{Mem::Base::Rbp, 0}, Gpr::R13);
            if (mTested)
                clearZeroRows();
        }
        storeCodes();
        mAsm.add(Gpr::R12, static_cast<std::uint32_t>(mLanes));
        if (mMasks)
            mAsm.add(Gpr::Rbp, 1);
        mAsm.sub(Gpr::R15, 1);
        mAsm.jne(mGroup);
        mAsm.bind(mDone);
        if (mAvx)
            mAsm.vzeroupper(); // the caller's SSE code runs at full speed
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
    // AVX-512's zmm16-zmm31, which nothing else uses; the other widths have
    // none to spare.
    int rememberedRegister(std::size_t i) const { return 16 + static_cast<int>(i); }
    std::size_t rememberedRegisterCount() const { return mEvex ? 16 : 0; }
    // Calls keep the low 128 bits alone: an AVX value does not survive them.
    bool keptAcrossCalls(std::size_t depth) const { return !mAvx && calleeSaved(KeptRegisters[depth]); }
    Place stacked(std::size_t depth) const {
        return {Place::Stacked, 0, ShadowSpace + mWidth * static_cast<std::int32_t>(depth), 0.0};
    }

    Operand reg(int r) const { return Xmm{r}; }
    void into(int r, const Place& p) {
        const Xmm x{r};
        switch (p.kind) {
        case Place::Register:
            if (p.reg != r)
                load(x, Xmm{p.reg});
            break;
        case Place::Number: load(x, number(p)); break;
        case Place::Stacked: load(x, Mem{Mem::Base::Rsp, p.disp}); break;
        case Place::Constant:
            if (mEvex)
                mAsm.vbroadcastsd(Zmm{r}, mAsm.constant(p.constant));
            else
                load(x, mAsm.packedConstant(p.constant));
            break;
        }
    }
    void store(const Place& slot, int r) { storePacked(Mem{Mem::Base::Rsp, slot.disp}, Xmm{r}); }
    // Numbers, being unaligned, are loaded into spare first, but for
    // AVX-512, whose operands may be unaligned: there the operand is the
    // column's rows (number; the zero tests of eight lanes leave rax alone).
    Operand operand(const Place& p, int spare) {
        switch (p.kind) {
        case Place::Register: return Xmm{p.reg};
        case Place::Stacked: return Mem{Mem::Base::Rsp, p.disp};
        case Place::Constant: return packed(p.constant);
        default:
            if (mEvex)
                return number(p);
            into(spare, p);
            return Xmm{spare};
        }
    }
    void apply(Machine m, int dst, const Operand& src) {
        const bool binary = m == Machine::Add || m == Machine::Subtract || m == Machine::Multiply || m == Machine::Divide;
        if (mAvx && binary) {
            applyThree(m, dst, dst, src);
            return;
        }
        if (mEvex) {
            applyEvex(m, Zmm{dst}, src);
            return;
        }
        const Xmm d{dst};
        switch (m) {
        case Machine::Add: mAsm.addpd(d, src); break;
        case Machine::Subtract: mAsm.subpd(d, src); break;
        case Machine::Multiply: mAsm.mulpd(d, src); break;
        case Machine::Divide: mAsm.divpd(d, src); break;
        case Machine::SquareRoot: mAvx ? mAsm.vsqrtpd(d, src) : mAsm.sqrtpd(d, src); break;
        case Machine::Negate:
            mAvx ? mAsm.vxorpd(d, d, Emitter::packedSignMask()) : mAsm.xorpd(d, Emitter::packedSignMask());
            break;
        case Machine::Call:
        case Machine::Pow: break;
        }
    }
    // AVX and AVX-512 take three operands: dst = a op src for the binary operations.
    bool threeOperands() const { return mAvx; }
    void applyThree(Machine m, int dst, int a, const Operand& src) {
        if (mEvex)
            emitThree(m, Zmm{dst}, Zmm{a}, src);
        else
            emitThree(m, Xmm{dst}, Xmm{a}, src);
    }
    // Sets the mask bit of each row whose value is 0.0 or -0.0 (NaN not).
    void zeroTest(const Place& p, const Operand& where) {
        mTested = true;
        if (p.kind == Place::Constant) {
            if (p.constant == 0.0) {
                // or32's byte is sign-extended: for eight lanes it would set
                // more. Rcx, since rax may hold a column (see operand).
                mAsm.mov32(Gpr::Rcx, (1u << mLanes) - 1);
                mAsm.or32(Gpr::R13, Gpr::Rcx);
                mGathered = true;
            }
            return;
        }
        if (mEvex) {
            if (firstZeroRows()) {
                mAsm.vfpclasspd(ZeroRows, where, FpClass::PositiveZero | FpClass::NegativeZero);
                return;
            }
            mAsm.vfpclasspd(Scratch, where, FpClass::PositiveZero | FpClass::NegativeZero);
            mAsm.korb(ZeroRows, ZeroRows, Scratch);
            return;
        }
        zeroRows(Gpr::Rax, where);
        mAsm.or32(Gpr::R13, Gpr::Rax);
    }
    // Sets bit i of to where row i of the value at where is 0.0 or -0.0.
    void zeroRows(Gpr to, const Operand& where) {
        if (mAvx) {
            mAsm.vxorpd(Zero, Zero, Zero);
            mAsm.vcmpeqpd(Zero, Zero, where);
            mAsm.vmovmskpd(to, Zero);
        } else {
            mAsm.xorpd(Zero, Zero);
            mAsm.cmpeqpd(Zero, where);
            mAsm.movmskpd(to, Zero);
        }
    }
    // Sets the mask bit of each row whose value at zero is 0.0 or -0.0 and
    // whose value at other is not greater than 0 (NaN included). Only Zero,
    // rax, rcx and k1 change.
    void zeroTestUnlessPositive(const Place& zero, const Operand& zeroAt, const Place&, const Operand& otherAt) {
        mTested = true;
        if (mEvex) {
            // k1: the rows whose other is not greater than 0, of those the rows whose zero is 0.
            mAsm.vxorpd(Zmm{Zero.id}, Zmm{Zero.id}, Zmm{Zero.id});
            mAsm.vcmppd(Scratch, Zmm{Zero.id}, otherAt, Compare::NotLessU);
            if (zero.kind != Place::Constant)
                mAsm.vfpclasspd(Scratch, Scratch, zeroAt, FpClass::PositiveZero | FpClass::NegativeZero);
            mAsm.korb(ZeroRows, firstZeroRows() ? Scratch : ZeroRows, Scratch);
            return;
        }
        // rcx: the rows whose other is not greater than 0.
        if (mAvx) {
            mAsm.vxorpd(Zero, Zero, Zero);
            mAsm.vcmppd(Zero, Zero, otherAt, Compare::NotLessU);
            mAsm.vmovmskpd(Gpr::Rcx, Zero);
        } else {
            mAsm.xorpd(Zero, Zero);
            mAsm.cmpnltpd(Zero, otherAt);
            mAsm.movmskpd(Gpr::Rcx, Zero);
        }
        if (zero.kind != Place::Constant) {
            zeroRows(Gpr::Rax, zeroAt);
            mAsm.and32(Gpr::Rcx, Gpr::Rax);
        }
        mAsm.or32(Gpr::R13, Gpr::Rcx);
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
    // across calls), fused multiply-adds of FMA3 (VEX.128 ones for two lanes,
    // EVEX ones for eight).
    static constexpr int PowerRegisters[5] = {1, 2, 3, 4, 5};
    bool fusedMultiplyAdds() const { return mFma; }
    void multiply(int dst, int a, const Operand& b) {
        if (mEvex) {
            mAsm.vmulpd(Zmm{dst}, Zmm{a}, b);
            return;
        }
        if (mAvx) {
            mAsm.vmulpd(Xmm{dst}, Xmm{a}, b);
            return;
        }
        if (dst != a)
            mAsm.movapd(Xmm{dst}, Xmm{a});
        mAsm.mulpd(Xmm{dst}, b);
    }
    void binade(int dst, int a) {
        if (mEvex) {
            mAsm.vandpd(Zmm{dst}, Zmm{a}, packed(exponentBits()));
        } else if (mAvx) {
            mAsm.vandpd(Xmm{dst}, Xmm{a}, packed(exponentBits()));
        } else {
            mAsm.movapd(Xmm{dst}, Xmm{a});
            mAsm.andpd(Xmm{dst}, packed(exponentBits()));
        }
    }
    void fused(int dst, int a, const Operand& b, Fused how) {
        if (mEvex) {
            const Zmm d{dst}, f{a};
            switch (how) {
            case Fused::Add: mAsm.vfmadd231pd(d, f, b); break;
            case Fused::Subtract: mAsm.vfnmadd231pd(d, f, b); break;
            case Fused::Reversed: mAsm.vfmsub231pd(d, f, b); break;
            }
            return;
        }
        switch (how) {
        case Fused::Add: mAsm.vfmadd231pd(Xmm{dst}, Xmm{a}, b, mAvx); break;
        case Fused::Subtract: mAsm.vfnmadd231pd(Xmm{dst}, Xmm{a}, b, mAvx); break;
        case Fused::Reversed: mAsm.vfmsub231pd(Xmm{dst}, Xmm{a}, b, mAvx); break;
        }
    }
    static constexpr bool PowerBaseTestedWhereCalled = true;
    void inlinePower(BinaryFunction pow, int n, int hi, int up, int down, int value,
                     const std::function<void()>& zeroTest);
    void end() {} // the loop over groups stores the result

private:
    // Under AVX-512, the zero tests' rows since the last calls, and a mask for
    // one test.
    static constexpr K ZeroRows{7}, Scratch{1};

    // The group's rows of an array indexed by the row, its base in r.
    static Mem rowOf(Gpr r) { return {Mem::Base::ColumnRow, static_cast<std::int32_t>(r)}; }
    // The group's rows of the column at p: through the column's register, or
    // through rax, which nothing changes before the operand is used.
    Mem number(const Place& p) {
        for (const auto& [column, reg] : mColumns)
            if (8 * static_cast<std::int32_t>(column) == p.disp)
                return rowOf(reg);
        mAsm.mov(Gpr::Rax, Mem{Mem::Base::Rbx, p.disp});
        return rowOf(Gpr::Rax);
    }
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
    Mem codesSlot() const { return {Mem::Base::Rsp, mSaveArea + 16 * static_cast<std::int32_t>(mSaved.size())}; }
    // ExpressionOk for each row of the group, where there are codes: rows a
    // zero test met get theirs from the exact path afterwards. Acc is free:
    // the group's numbers are stored.
    void storeCodes() {
        const double twoOk = twoCodesOk();
        const Label none = mAsm.newLabel();
        const Xmm acc{Acc};
        const Gpr base = mCodes ? *mCodes : Gpr::Rax;
        if (!mCodes)
            mAsm.mov(Gpr::Rax, codesSlot());
        mAsm.add(base, 0);
        mAsm.je(none);
        const Mem codes{Mem::Base::RowCode, static_cast<std::int32_t>(base)};
        if (mEvex) {
            mAsm.vbroadcastsd(Zmm{Acc}, mAsm.constant(twoOk));
            mAsm.vmovupd(codes, acc); // 256 bits: eight codes
        } else if (mAvx) {
            mAsm.vmovupd(acc, mAsm.packedConstant(twoOk));
            mAsm.vmovupdLow(codes, acc);
        } else {
            mAsm.movsd(acc, mAsm.constant(twoOk));
            mAsm.movsd(codes, acc);
        }
        mAsm.bind(none);
    }

    // Whether the test about to be emitted is the group's first to write k7
    // in a program that calls nothing: it then writes k7 rather than adding
    // to it, and k7 needs no clearing between groups. (Calls clear k7 on
    // the paths that make them, so a program that calls adds to it always.)
    bool firstZeroRows() {
        const bool first = !mCalls && !mZeroRowsWritten;
        mZeroRowsWritten = true;
        return first;
    }
    // The group's mask emptied, for the next group.
    void clearZeroRows() {
        mAsm.xor32(Gpr::R13, Gpr::R13);
        if (mEvex)
            mAsm.kxorb(ZeroRows, ZeroRows, ZeroRows);
    }
    // The group's zero rows all in r13, before calls and at the group's end.
    void foldZeroRows() {
        if (!mEvex)
            return;
        mAsm.kmovb(Gpr::Rax, ZeroRows);
        mAsm.or32(Gpr::R13, Gpr::Rax);
    }
    // Before a row's calls of library functions, and after them.
    void beforeCalls() {
        foldZeroRows();
        mGathered = true;
        if (mAvx)
            mAsm.vzeroupper(); // the library's SSE code runs at full speed
    }
    void afterCalls() {
        if (mEvex)
            mAsm.kxorb(ZeroRows, ZeroRows, ZeroRows);
    }
    // The constant c in every lane, as a source operand.
    Mem packed(double c) {
        if (!mEvex)
            return mAsm.packedConstant(c);
        const Mem slot = mAsm.constant(c);
        return {Mem::Base::Broadcast, slot.disp};
    }
    template <class R> // Xmm for AVX (ymm), Zmm for AVX-512
    void emitThree(Machine m, R d, R a, const Operand& src) {
        switch (m) {
        case Machine::Add: mAsm.vaddpd(d, a, src); break;
        case Machine::Subtract: mAsm.vsubpd(d, a, src); break;
        case Machine::Multiply: mAsm.vmulpd(d, a, src); break;
        case Machine::Divide: mAsm.vdivpd(d, a, src); break;
        default: break; // the binary operations only
        }
    }
    // AVX-512's one-operand operations.
    void applyEvex(Machine m, Zmm d, const Operand& src) {
        if (m == Machine::SquareRoot)
            mAsm.vsqrtpd(d, src);
        else if (m == Machine::Negate)
            mAsm.vxorpd(d, d, packed(-0.0));
    }

    // Scratch groups in the frame, after the pushed values: a call's operands and result.
    Mem scratch(int k, int lane = 0) const {
        return {Mem::Base::Rsp, ShadowSpace + mPushArea + mWidth * k + 8 * lane};
    }
    Mem saveSlot(std::size_t i) const { return {Mem::Base::Rsp, mSaveArea + 16 * static_cast<std::int32_t>(i)}; }

    // The packed moves, SSE2 or AVX: SSE2 memory operands are aligned but for
    // the columns' (through rax or a register of their own) and the output's.
    void load(Xmm r, const Operand& src) {
        const bool unaligned = !src.isRegister && src.mem.base == Mem::Base::ColumnRow;
        if (mEvex)
            mAsm.vmovupd(Zmm{r.id}, src);
        else if (mAvx)
            mAsm.vmovupd(r, src);
        else if (unaligned)
            mAsm.movupd(r, src.mem);
        else
            mAsm.movapd(r, src);
    }
    void storePacked(const Mem& dst, Xmm r) {
        if (mEvex)
            mAsm.vmovupd(dst, Zmm{r.id});
        else if (mAvx)
            mAsm.vmovupd(dst, r);
        else if (dst.base == Mem::Base::ColumnRow)
            mAsm.movupd(dst, r);
        else
            mAsm.movapd(dst, r);
    }
    // A group at a scratch slot that calls read a lane at a time, stored 16
    // bytes at a time: a load of 8 is served from a 16-byte store at once,
    // from a wider one only once that is done (see Argument).
    void storeForLanes(const Mem& slot, Xmm r) {
        if (!mAvx) {
            mAsm.movapd(slot, r);
            return;
        }
        mAsm.vmovupdLow(slot, r);
        for (std::uint8_t k = 1; k < mLanes / 2; ++k) {
            Mem part = slot;
            part.disp += 16 * k;
            mEvex ? mAsm.vextractf64x2(part, Zmm{r.id}, k) : mAsm.vextractf128(part, r, k);
        }
    }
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
            if (!mAvx) { // SSE2's comparisons take aligned memory alone: a copy for them
                staged(k, p);
                return scratch(k);
            }
            mAsm.mov(column, Mem{Mem::Base::Rbx, p.disp});
            return rowOf(column);
        case Place::Constant:
            mArguments[k] = {Place::Constant, 0, p.constant};
            return packed(p.constant);
        default:
            // The zero tests read the value where it was (the scratch group,
            // stored in parts, would be read whole only once they are done).
            mArguments[k] = {Place::Stacked, 0, 0.0};
            staged(k, p);
            if (p.kind == Place::Register)
                return Xmm{p.reg};
            return Mem{Mem::Base::Rsp, p.disp};
        }
    }
    // The value at p stored in scratch k for reads a lane at a time.
    void staged(int k, const Place& p) {
        if (p.kind != Place::Register) {
            into(Other, p);
            storeForLanes(scratch(k), Xmm{Other});
            return;
        }
        storeForLanes(scratch(k), Xmm{p.reg});
    }
    // Row lane's argument k into r; rax changes.
    void laneArgument(int r, int k, int lane) {
        const Argument& a = mArguments[k];
        switch (a.kind) {
        case Place::Number: {
            mAsm.mov(Gpr::Rax, Mem{Mem::Base::Rbx, a.disp});
            Mem row = rowOf(Gpr::Rax);
            row.offset = 8 * lane;
            mAsm.movsd(Xmm{r}, row);
            return;
        }
        case Place::Constant: mAsm.movsd(Xmm{r}, mAsm.constant(a.constant)); return;
        default: mAsm.movsd(Xmm{r}, scratch(k, lane)); return;
        }
    }
    // function of each row's arguments (see Argument), into Acc.
    void callPerRow(const void* function, bool binary) {
        beforeCalls();
        for (int lane = 0; lane < mLanes; ++lane) {
            laneArgument(Acc, 0, lane);
            if (binary)
                laneArgument(Other, 1, lane);
            mAsm.call(function);
            mAsm.movsd(scratch(2, lane), Xmm{Acc});
        }
        afterCalls();
        load(Xmm{Acc}, scratch(2));
    }

    const int mLanes;
    const bool mAvx;  // VEX or EVEX: the upper halves cleared before calls
    const bool mEvex; // AVX-512
    const bool mFma;  // whether the processor has FMA3
    const std::int32_t mWidth; // bytes of a packed value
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
    Argument mArguments[2] = {}; // the next call's
    bool mZeroRowsWritten = false; // whether a zero test wrote k7 yet
    bool mTested = false;   // whether a zero test is emitted
    bool mGathered = false; // whether rows of the mask may be in r13 at the group's end
};

// Acc = value in the rows whose window's ends agree within the range, pow(x, n)
// in the others (translate/InlinePowers.h); rcx gathers the rows that call,
// down and hi are spent. Calls keep r13, where those rows sit above the
// group's zero tests while the calls run. The base's zero test runs where
// some row calls: only such rows can have a zero base.
void PackedX86::inlinePower(BinaryFunction pow, int n, int hi, int up, int down, int value,
                            const std::function<void()>& zeroTest) {
    const Xmm acc{Acc}, h{hi}, u{up}, d{down}, result{value};
    const bool odd = n % 2 != 0; // an even power is not negative: no magnitude to take
    if (mEvex) {
        // k1: the rows computed inline, whose complement calls.
        const Zmm hz{hi}, uz{up}, dz{down};
        if (odd)
            mAsm.vandpd(hz, hz, packed(Magnitude));
        mAsm.vcmppd(Scratch, hz, packed(PowerLowest), Compare::GreaterOrEqualO);
        mAsm.vcmppd(Scratch, Scratch, hz, packed(PowerHighest), Compare::LessOrEqualO);
        mAsm.vcmppd(Scratch, Scratch, uz, dz, Compare::Equal);
        mAsm.knotb(Scratch, Scratch);
        mAsm.kmovb(Gpr::Rcx, Scratch);
    } else if (mAvx) {
        if (odd)
            mAsm.vandpd(h, h, packed(Magnitude));
        load(Zero, packed(PowerLowest));
        mAsm.vcmppd(Zero, Zero, h, Compare::NotLessOrEqualU);
        mAsm.vcmppd(d, d, u, Compare::NotEqualU);
        mAsm.vorpd(d, d, Zero);
        load(Zero, packed(PowerHighest));
        mAsm.vcmppd(Zero, Zero, h, Compare::Less);
        mAsm.vorpd(d, d, Zero);
        mAsm.vmovmskpd(Gpr::Rcx, d);
    } else {
        if (odd)
            mAsm.andpd(h, packed(Magnitude));
        load(Zero, packed(PowerLowest));
        mAsm.cmppd(Zero, h, Compare::NotLessOrEqualU);
        mAsm.cmppd(d, u, Compare::NotEqualU);
        mAsm.orpd(d, Zero);
        load(Zero, packed(PowerHighest));
        mAsm.cmppd(Zero, h, Compare::Less);
        mAsm.orpd(d, Zero);
        mAsm.movmskpd(Gpr::Rcx, d);
    }
    const Label done = mAsm.newLabel();
    mAsm.or32(Gpr::Rcx, Gpr::Rcx); // the zero flag for no calls
    mAsm.je(done);
    mAsm.shl32(Gpr::Rcx, 8);
    mAsm.or32(Gpr::R13, Gpr::Rcx);
    zeroTest(); // after rcx is spent: a zero constant's test takes it
    storeForLanes(scratch(0), acc);
    storePacked(scratch(2), result);
    beforeCalls();
    for (int lane = 0; lane < mLanes; ++lane) {
        const Label next = mAsm.newLabel();
        mAsm.test32(Gpr::R13, 1u << (8 + lane));
        mAsm.je(next);
        mAsm.movsd(acc, scratch(0, lane));
        mAsm.movsd(Xmm{Other}, mAsm.constant(n));
        mAsm.call(address(pow));
        mAsm.movsd(scratch(2, lane), acc);
        mAsm.bind(next);
    }
    afterCalls();
    load(result, scratch(2));
    mAsm.and32(Gpr::R13, 0xFF);
    mAsm.bind(done);
    load(acc, result);
}

} // namespace

std::vector<std::uint8_t> translateScalar(const Program& program, bool fma, bool avx) {
    ScalarSse2 isa(program, fma, avx);
    return translateWith(program, isa);
}

std::vector<std::uint8_t> translatePacked(const Program& program, int lanes, bool fma) {
    PackedX86 isa(program, lanes, fma);
    return translateWith(program, isa);
}

// CPUID leaf 7 (EBX bit 16 AVX512F, bit 17 AVX512DQ) says what the processor
// has; the OS saves the mask and zmm registers across context switches only
// where it enables them in XCR0 (bits 1 and 2 the SSE and AVX state, 5 the
// opmask, 6 and 7 the zmm registers' upper halves and zmm16 to zmm31), which
// it says by setting OSXSAVE (leaf 1, ECX bit 27) and xgetbv reads.
bool hasAvx512() noexcept {
#if defined(__GNUC__) && defined(__x86_64__)
    static const bool avx512 = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & 1u << 27))
            return false;
        unsigned xcr0 = 0, high = 0;
        __asm__("xgetbv" : "=a"(xcr0), "=d"(high) : "c"(0));
        constexpr unsigned state = 1u << 1 | 1u << 2 | 1u << 5 | 1u << 6 | 1u << 7;
        if ((xcr0 & state) != state)
            return false;
        if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
            return false;
        constexpr unsigned features = 1u << 16 | 1u << 17;
        return (b & features) == features;
    }();
    return avx512;
#else
    return false;
#endif
}

bool hasAvx2() noexcept {
#if defined(__GNUC__) && defined(__x86_64__)
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return avx2;
#else
    return false;
#endif
}

} // namespace MathParser::detail::x86
