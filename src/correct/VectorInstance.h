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

template <class Isa> struct Instance {
    static unsigned log(const double* in, double* out) noexcept { return VectorMath::log<Isa>(in, out); }
    static unsigned sin(const double* in, double* out) noexcept { return trig<Isa, Trig::Sin>(in, out); }
    static unsigned cos(const double* in, double* out) noexcept { return trig<Isa, Trig::Cos>(in, out); }
    static unsigned tan(const double* in, double* out) noexcept { return trig<Isa, Trig::Tan>(in, out); }
    static constexpr Vector::Functions functions{
        Isa::N,
        log,
        sin,
        cos,
        tan,
        block<Isa, log, CorrectlyRounded::log>,
        block<Isa, sin, CorrectlyRounded::sin>,
        block<Isa, cos, CorrectlyRounded::cos>,
        block<Isa, tan, CorrectlyRounded::tan>,
    };
};

} // namespace MathParser::CorrectlyRounded::VectorMath

#endif
