// The one-formula modes: a value, or the names a formula uses.
#include "Formula.h"
#include "Messages.h"
#include "Modes.h"
#include "Numbers.h"

#include <cstdio>

namespace Tool {

namespace {

// A formula evaluated once is interpreted: translating it into machine code
// would cost more than it saves.
std::unique_ptr<Formula> readOrReport(const Options& options) {
    const std::string& text = options.formula;
    std::unique_ptr<Formula> formula =
        Formula::read(text, Formula::Backend::Interpreter, options.rules());
    if (!formula)
        reportNotAFormula(text);
    return formula;
}

} // namespace

int evaluateOne(const Options& options) {
    const std::unique_ptr<Formula> formula = readOrReport(options);
    if (!formula)
        return Refused;
    if (const std::string* missing = formula->bind(options.assignments, options.zero)) {
        std::fprintf(stderr, "mathparser: no value for %s (%s)\n", printable(*missing).c_str(),
                     printable(missingHint(*missing, options.assignments)).c_str());
        return Refused;
    }
    const std::optional<double> value = formula->value();
    if (!value) {
        std::fprintf(stderr, "mathparser: %s\n", evaluationError(formula->whyFailed()).c_str());
        return Failed;
    }
    std::printf("%s\n", formatNumber(*value).c_str());
    return Ok;
}

int listNames(const Options& options) {
    const std::unique_ptr<Formula> formula = readOrReport(options);
    if (!formula)
        return Refused;
    for (const std::string& name : formula->names())
        std::printf("%s\n", name.c_str());
    return Ok;
}

} // namespace Tool
