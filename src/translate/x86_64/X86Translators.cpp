// The single-row adapter (scalar SSE2, AVX's three-operand forms where
// allowed) and what the processor offers; the batch adapters are in
// X86Packed.cpp.

#include "translate/x86_64/X86Translators.h"
#include <mathparser/CompiledFormula.h>
#include "translate/Translation.h"
#include "translate/x86_64/X86Convention.h"
#include "translate/x86_64/X86Emitter.h"
#include "translate/x86_64/Win64Unwind.h"

#if defined(__GNUC__) && defined(__x86_64__)
#endif

#include <algorithm>
#include <cstddef>
#include <functional>
#include <utility>

namespace MathParser::detail::x86 {

namespace {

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
          mNumbers(!mLeaf ? Gpr::Rbx : Win64 ? Gpr::Rdx : Gpr::Rdi),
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
            mAsm.mov(at32(Gpr::Rsp, mResultSlot), Gpr::Rcx);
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
        case Place::Number: return at32(mNumbers, p.disp);
        case Place::Stacked: return at32(Gpr::Rsp, p.disp);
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
            mAsm.andpd(Xmm{hi}, mAsm.packedConstant(magnitudeBits()));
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
    Mem saveSlot(std::size_t i) const { return at32(Gpr::Rsp, mSaveArea + 16 * static_cast<std::int32_t>(i)); }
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
                mAsm.mov(Gpr::Rcx, at32(Gpr::Rsp, mResultSlot));
            constexpr auto valueAt = static_cast<std::int32_t>(offsetof(FastResult, value)),
                           flagAt = static_cast<std::int32_t>(offsetof(FastResult, zero));
            mAsm.movsd(at32(Gpr::Rcx, valueAt), Xmm{Acc});
            mAsm.mov(at32(Gpr::Rcx, flagAt), Gpr::Rax);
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
    const Gpr mNumbers; // the register holding the numbers' address
    const std::vector<int> mSaved; // callee-saved registers the code uses
    const std::int32_t mResultSlot; // Windows x64: where the result's address is kept
    const std::int32_t mSaveArea;
    const std::uint32_t mFrame; // keeps rsp 16-byte aligned at calls
    Emitter mAsm;
    Win64Unwind mUnwind;
    const Label mFailure;
};

} // namespace

std::vector<std::uint8_t> translateScalar(const Program& program, bool fma, bool avx) {
    ScalarSse2 isa(program, fma, avx);
    return translateWith(program, isa);
}

} // namespace MathParser::detail::x86
