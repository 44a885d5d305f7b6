#ifndef MATHPARSER_TESTS_HOSTENVIRONMENT_H
#define MATHPARSER_TESTS_HOSTENVIRONMENT_H

// Floating-point environments a host may set (flush-to-zero, denormals-are-
// zero, a rounding mode, enabled traps), set by the registers themselves, and
// the registers read whole, flags included, to tell whether a call left them
// as they were. MATHPARSER_HOST_ENVIRONMENT=ftz-daz or =traps has a suite run
// under one of them (a global environment set before its tests): the
// differential suites, whose references come from the library alone.

#include <gtest/gtest.h>

#include <cfenv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <ostream>
#include <string>

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__) || defined(_M_IX86)
#include <xmmintrin.h>
#define MATHPARSER_TEST_X86 1
#elif defined(__aarch64__)
#define MATHPARSER_TEST_AARCH64 1
#endif

namespace TestUtil {

// The thread's floating-point registers: control and status.
struct FloatRegisters {
    std::uint64_t control = 0, status = 0, x87 = 0;

    static FloatRegisters read() {
        FloatRegisters r;
#if defined(MATHPARSER_TEST_X86)
        r.control = _mm_getcsr();
#if defined(__GNUC__)
        std::uint16_t cw = 0, sw = 0;
        __asm__ __volatile__("fnstcw %0" : "=m"(cw));
        __asm__ __volatile__("fnstsw %0" : "=m"(sw));
        // The control word and the exception flags; on 32-bit x86 without
        // the denormal flag, which returning a subnormal double in st(0)
        // raises after any function has returned.
#if defined(__i386__)
        sw = static_cast<std::uint16_t>(sw & ~0x02);
#endif
        r.x87 = cw | std::uint64_t(sw & 0x3F) << 16;
#endif
#elif defined(MATHPARSER_TEST_AARCH64)
        __asm__ __volatile__("mrs %0, fpcr" : "=r"(r.control));
        __asm__ __volatile__("mrs %0, fpsr" : "=r"(r.status));
#else
        r.control = static_cast<std::uint64_t>(std::fegetround());
        r.status = static_cast<std::uint64_t>(std::fetestexcept(FE_ALL_EXCEPT));
#endif
        return r;
    }
    friend bool operator==(const FloatRegisters& a, const FloatRegisters& b) {
        return a.control == b.control && a.status == b.status && a.x87 == b.x87;
    }
    friend bool operator!=(const FloatRegisters& a, const FloatRegisters& b) { return !(a == b); }
    friend std::ostream& operator<<(std::ostream& out, const FloatRegisters& r) {
        return out << std::hex << "control " << r.control << ", status " << r.status << ", x87 " << r.x87 << std::dec;
    }
};

#if defined(MATHPARSER_TEST_X86) && defined(__GNUC__)
inline void setX87Control(std::uint16_t cw) { __asm__ __volatile__("fldcw %0" : : "m"(cw)); }
inline std::uint16_t x87Control() {
    std::uint16_t cw = 0;
    __asm__ __volatile__("fnstcw %0" : "=m"(cw));
    return cw;
}
#endif

// A host's setting: set() changes the calling thread's environment and
// returns why this machine cannot have it (empty where it is set).
struct HostSetting {
    const char* name;
    std::string (*set)();
};

inline std::string setRounding(int mode) {
    return std::fesetround(mode) == 0 ? std::string() : "this machine has no such rounding mode";
}

// Flush-to-zero of results; on AArch64 FZ, which flushes inputs too.
inline std::string setFlushToZero() {
#if defined(MATHPARSER_TEST_X86)
    _mm_setcsr(_mm_getcsr() | 0x8000);
    return {};
#elif defined(MATHPARSER_TEST_AARCH64)
    std::uint64_t fpcr;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(fpcr));
    fpcr |= std::uint64_t(1) << 24;
    __asm__ __volatile__("msr fpcr, %0" : : "r"(fpcr));
    return {};
#else
    return "no flush-to-zero control known on this machine";
#endif
}

// Denormals-are-zero, x86's alone (AArch64's FZ flushes inputs as it flushes results).
inline std::string setDenormalsAreZero() {
#if defined(MATHPARSER_TEST_X86)
    _mm_setcsr(_mm_getcsr() | 0x0040);
    return {};
#else
    return "denormals-are-zero is x86's; AArch64's FZ, its own row, flushes inputs too";
#endif
}

inline std::string setFlushBoth() {
    std::string why = setFlushToZero();
    if (why.empty())
        why = setDenormalsAreZero();
    return why;
}

// Traps on division by zero, invalid operations and overflow. The flags are
// cleared first, as a host does: the x87 traps at its next instruction on a
// flag raised before its trap was enabled.
inline std::string setTraps() {
    std::feclearexcept(FE_ALL_EXCEPT);
#if defined(MATHPARSER_TEST_X86)
    _mm_setcsr(_mm_getcsr() & ~0x0680u); // the invalid, zero-divide and overflow masks
#if defined(__GNUC__)
    setX87Control(static_cast<std::uint16_t>(x87Control() & ~0x000Du));
#endif
    return {};
#elif defined(MATHPARSER_TEST_AARCH64)
    std::uint64_t fpcr;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(fpcr));
    const std::uint64_t wanted = fpcr | 0x700; // IOE, DZE, OFE
    __asm__ __volatile__("msr fpcr, %0" : : "r"(wanted));
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(fpcr));
    return fpcr == wanted ? std::string() : "this processor (or emulator) has no floating-point traps";
#else
    return "no trap control known on this machine";
#endif
}

inline const HostSetting* hostSettings(std::size_t& count) {
    static const HostSetting settings[] = {
#if defined(MATHPARSER_TEST_AARCH64)
        {"FZ", setFlushToZero},
#else
        {"FTZ", setFlushToZero},
#endif
        {"DAZ", setDenormalsAreZero},
        {"FTZ+DAZ", setFlushBoth},
        {"rounding upwards", [] { return setRounding(FE_UPWARD); }},
        {"rounding downwards", [] { return setRounding(FE_DOWNWARD); }},
        {"rounding towards zero", [] { return setRounding(FE_TOWARDZERO); }},
        {"traps on division, invalid and overflow", setTraps},
    };
    count = sizeof settings / sizeof settings[0];
    return settings;
}

// MATHPARSER_HOST_ENVIRONMENT=ftz-daz (x86's FTZ and DAZ, AArch64's FZ) or
// =traps, for the whole run of a suite.
class HostEnvironmentFromVariable : public ::testing::Environment {
public:
    void SetUp() override {
        const char* const wanted = std::getenv("MATHPARSER_HOST_ENVIRONMENT");
        if (!wanted || !*wanted)
            return;
        std::string why;
        if (std::strcmp(wanted, "ftz-daz") == 0) {
            why = setFlushToZero();
            setDenormalsAreZero(); // where there is one
        } else if (std::strcmp(wanted, "traps") == 0) {
            why = setTraps();
        } else {
            why = "unknown MATHPARSER_HOST_ENVIRONMENT";
        }
        if (!why.empty())
            GTEST_SKIP() << "MATHPARSER_HOST_ENVIRONMENT=" << wanted << ": " << why;
        std::cout << "under the host environment " << wanted << " (" << FloatRegisters::read() << ")\n";
    }
};

inline const bool hostEnvironmentRegistered =
    (::testing::AddGlobalTestEnvironment(new HostEnvironmentFromVariable), true);

} // namespace TestUtil

#endif
