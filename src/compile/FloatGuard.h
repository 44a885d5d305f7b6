#ifndef MATHPARSER_COMPILE_FLOATGUARD_H
#define MATHPARSER_COMPILE_FLOATGUARD_H

// The default floating-point environment for the length of a computation,
// whatever the host has set: a FloatGuard at each entry point that computes
// reads the control register and, only where it differs from the default,
// sets the default and on leaving (returning or unwinding) loads the saved
// register back exactly, the status flags included. So a host's rounding
// mode, flush-to-zero or denormals-are-zero bits and enabled traps change no
// value or code and raise no signal, and the flags a host checks are those it
// left: nothing is re-raised (as feupdateenv would, which traps where traps
// are enabled). In the default environment the cost is the read and a branch,
// and the flags the computation raises stay raised, as after any arithmetic
// of the host's own. Guards nest: an inner one finds the default set.

#include <mathparser/FloatEnvironment.h>

namespace MathParser::detail {

class FloatGuard {
public:
    FloatGuard() noexcept {
        if (!defaultFloatEnvironment())
            enter();
    }
    ~FloatGuard() {
        if (mSwitched)
            leave();
    }
    FloatGuard(const FloatGuard&) = delete;
    FloatGuard& operator=(const FloatGuard&) = delete;

    // Whether the host's environment was not the default one.
    bool switched() const noexcept { return mSwitched; }

private:
    // The "memory" clobbers keep the computation's loads and stores, and so
    // its arithmetic, between the switches.
    void enter() noexcept {
        mSwitched = true;
#if defined(MATHPARSER_FLOAT_X86)
        mMxcsr = readMxcsr();
#if defined(MATHPARSER_FLOAT_X87) && defined(__GNUC__)
        // fnstenv masks every x87 exception as it saves.
        __asm__ __volatile__("fnstenv %0" : "=m"(mX87) : : "memory");
        const std::uint16_t cw = X87Default;
        __asm__ __volatile__("fldcw %0" : : "m"(cw) : "memory");
#endif
        setMxcsr(MxcsrDefault);
#elif defined(MATHPARSER_FLOAT_AARCH64)
        __asm__ __volatile__("mrs %0, fpcr" : "=r"(mFpcr));
        __asm__ __volatile__("mrs %0, fpsr" : "=r"(mFpsr));
        const std::uint64_t fpcr = mFpcr & ~FpcrControl;
        __asm__ __volatile__("msr fpcr, %0" : : "r"(fpcr) : "memory");
#else
        std::feholdexcept(&mEnv); // saves, clears the flags, masks every trap it can
        std::fesetround(FE_TONEAREST);
#endif
    }
    void leave() noexcept {
#if defined(MATHPARSER_FLOAT_X86)
        setMxcsr(mMxcsr);
#if defined(MATHPARSER_FLOAT_X87) && defined(__GNUC__)
        __asm__ __volatile__("fldenv %0" : : "m"(mX87) : "memory");
#endif
#elif defined(MATHPARSER_FLOAT_AARCH64)
        __asm__ __volatile__("msr fpcr, %0" : : "r"(mFpcr) : "memory");
        __asm__ __volatile__("msr fpsr, %0" : : "r"(mFpsr) : "memory");
#else
        std::fesetenv(&mEnv);
#endif
    }

#if defined(MATHPARSER_FLOAT_X86)
    static void setMxcsr(std::uint32_t csr) noexcept {
#if defined(__GNUC__)
        __asm__ __volatile__("ldmxcsr %0" : : "m"(csr) : "memory");
#else
        _mm_setcsr(csr);
#endif
    }
    std::uint32_t mMxcsr = 0;
#if defined(MATHPARSER_FLOAT_X87) && defined(__GNUC__)
    unsigned char mX87[28] = {}; // the 32-bit protected-mode layout fnstenv writes
#endif
#elif defined(MATHPARSER_FLOAT_AARCH64)
    std::uint64_t mFpcr = 0, mFpsr = 0;
#else
    std::fenv_t mEnv;
#endif
    bool mSwitched = false;
};

} // namespace MathParser::detail

#endif
