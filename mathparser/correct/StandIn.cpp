// Placeholder until the engine's own functions land: forwards to the C library.
#include "mathparser/internal/CorrectlyRounded.h"

#include <cmath>

namespace MathParser::CorrectlyRounded {
double log(double x) noexcept { return std::log(x); }
double sin(double x) noexcept { return std::sin(x); }
double cos(double x) noexcept { return std::cos(x); }
double tan(double x) noexcept { return std::tan(x); }
double pow(double x, double y) noexcept { return std::pow(x, y); }
bool standingIn() noexcept { return true; }
namespace Accurate {
double log(double x) noexcept { return std::log(x); }
double sin(double x) noexcept { return std::sin(x); }
double cos(double x) noexcept { return std::cos(x); }
double tan(double x) noexcept { return std::tan(x); }
double pow(double x, double y) noexcept { return std::pow(x, y); }
} // namespace Accurate
} // namespace MathParser::CorrectlyRounded
