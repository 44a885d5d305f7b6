#ifndef MATHPARSER_CORRECT_VECTORINSTANCE_H
#define MATHPARSER_CORRECT_VECTORINSTANCE_H

// One instruction set's Functions table (Vector.h), for the unit that builds
// it with its target flags. Included once per such unit, inside its own
// namespace, so that nothing built for one instruction set is shared with
// another's code.

#include "correct/CorrectlyRounded.h"
#include "correct/Vector.h"
#include "correct/VectorMath.h"

namespace MathParser::CorrectlyRounded::VectorMath {

// Lanes over one vector of Isa, inlined into the block loops (where the
// constants then load once a block). (Blocks of two vectors side by side, to run
// two independent chains of operations at once, measured no faster: the
// registers do not hold both.)
template <class Isa> struct Kernels {
    static MATHPARSER_ALWAYS_INLINE unsigned log(const double* in, double* out) noexcept { return VectorMath::log<Isa>(in, out); }
    static MATHPARSER_ALWAYS_INLINE unsigned sin(const double* in, double* out) noexcept { return trig<Isa, Trig::Sin>(in, out); }
    static MATHPARSER_ALWAYS_INLINE unsigned cos(const double* in, double* out) noexcept { return trig<Isa, Trig::Cos>(in, out); }
    static MATHPARSER_ALWAYS_INLINE unsigned tan(const double* in, double* out) noexcept { return trig<Isa, Trig::Tan>(in, out); }
    static MATHPARSER_ALWAYS_INLINE unsigned pow(const double* x, const double* y, double* out) noexcept { return VectorMath::pow<Isa>(x, y, out); }
};

template <class Isa> struct Instance {
    using K = Kernels<Isa>;
    static constexpr Vector::Functions functions{
        Isa::N,
        K::log,
        K::sin,
        K::cos,
        K::tan,
        K::pow,
        block<Isa, K::log, CorrectlyRounded::log>,
        block<Isa, K::sin, CorrectlyRounded::sin>,
        block<Isa, K::cos, CorrectlyRounded::cos>,
        block<Isa, K::tan, CorrectlyRounded::tan>,
        block2<Isa, K::pow, CorrectlyRounded::pow>,
    };
};

} // namespace MathParser::CorrectlyRounded::VectorMath

#endif
