// The choice of instruction set for the vector functions, once, by the
// processor's features (Cpu.h).
#include "correct/Vector.h"

#include "correct/Cpu.h"

#include <initializer_list>

namespace MathParser::CorrectlyRounded::Vector {

namespace {

// Asks only about the processor, not the build. AVX2 needs FMA as well, because its unit is
// compiled with both flags.
bool runs(Width width) noexcept {
    switch (width) {
    case Width::Avx2:
        return MathParser::detail::x86::hasAvx2() && MathParser::detail::x86::hasFma();
    case Width::Avx512:
        return MathParser::detail::x86::hasAvx512();
    default:
        return true; // the baselines of their targets
    }
}

// Null when the unit was compiled without its instruction set; the lookup runs no vector code, so
// it may precede the processor check.
const Functions* built(Width width) noexcept {
    switch (width) {
    case Width::Portable8:
        return detail::portable8();
    case Width::Sse2:
        return detail::sse2();
    case Width::Avx2:
        return detail::avx2();
    case Width::Avx512:
        return detail::avx512();
    case Width::Neon:
        return detail::neon();
    }
    return nullptr;
}

// The order is the preference: the first width both built and runnable wins, so AVX-512 comes
// before AVX2. Portable8 is the fallback, built everywhere and hence dereferenced unchecked.
const Functions& choose() noexcept {
    for (Width width : {Width::Avx512, Width::Avx2, Width::Sse2, Width::Neon})
        if (const Functions* f = functions(width))
            return *f;
    return *detail::portable8();
}

} // namespace

const Functions* functions(Width width) noexcept { return built(width) && runs(width) ? built(width) : nullptr; }

// The build is tested first, so a width that is neither built nor supported reports the build.
const char* unavailableBecause(Width width) noexcept {
    if (!built(width))
        return "not built for this target";
    return runs(width) ? "available" : "this processor lacks it";
}

const Functions& best() noexcept {
    // Initialised once, on the first call, even with concurrent callers; later calls reuse the
    // choice.
    static const Functions& chosen = choose();
    return chosen;
}

// With 4 lanes and n = 10, the block runs two full groups, then a padded tail of 2.
void log(const double* x, double* y, std::size_t n) noexcept { best().logBlock(x, y, n); }
void sin(const double* x, double* y, std::size_t n) noexcept { best().sinBlock(x, y, n); }
void cos(const double* x, double* y, std::size_t n) noexcept { best().cosBlock(x, y, n); }
void tan(const double* x, double* y, std::size_t n) noexcept { best().tanBlock(x, y, n); }
void pow(const double* x, const double* y, double* out, std::size_t n) noexcept { best().powBlock(x, y, out, n); }

} // namespace MathParser::CorrectlyRounded::Vector
