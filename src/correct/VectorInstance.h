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

// Lanes over one vector of Isa.
template <class Isa> struct Kernels {
    static unsigned log(const double* in, double* out) noexcept { return VectorMath::log<Isa>(in, out); }
    static unsigned sin(const double* in, double* out) noexcept { return trig<Isa, Trig::Sin>(in, out); }
    static unsigned cos(const double* in, double* out) noexcept { return trig<Isa, Trig::Cos>(in, out); }
    static unsigned tan(const double* in, double* out) noexcept { return trig<Isa, Trig::Tan>(in, out); }
};

// The blocks run Group lanes at a time: one vector of Isa (two side by side
// measured no faster: the registers do not hold both chains).
template <class Isa, class Group = Isa> struct Instance {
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
        block<Group, Kernels<Group>::log, CorrectlyRounded::log>,
        block<Group, Kernels<Group>::sin, CorrectlyRounded::sin>,
        block<Group, Kernels<Group>::cos, CorrectlyRounded::cos>,
        block<Group, Kernels<Group>::tan, CorrectlyRounded::tan>,
    };
};

} // namespace MathParser::CorrectlyRounded::VectorMath

#endif
