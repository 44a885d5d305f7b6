/*
 * Words the messages about missing names, texts that are no formula and failed evaluations, and
 * turns a failed standard output into an exception. Input is made printable either here or by the
 * caller: missingHint returns its hint raw.
 */
#include "Messages.h"

#include <mathparser/Diagnostics.h>

#include <cstdio>

namespace Tool {

void checkOutput() {
    // The error flag of a stream stays set, so one call after several writes also catches a
    // failure in an earlier one.
    if (std::ferror(stdout))
        throw WriteFailed{};
}

std::string printable(std::string_view text) { return MathParser::visibleText(text); }

std::string missingHint(const std::string& name, const std::vector<Assignment>& given) {
    std::string hint = "give " + name + "=VALUE";
    for (const Assignment& a : given) {
        std::string upper = a.name;
        for (char& c : upper)
            c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        if (upper == name && a.name != name)
            return hint + "; " + a.name + "= is given, but names are upper-case";
    }
    std::size_t digits = 0;
    while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9')
        ++digits;
    // 2X gives "2X is one name; for 2 times X write 2*X". A name of digits alone leaves nothing to
    // multiply and gets no such hint.
    if (digits > 0 && digits < name.size())
        hint += "; " + name + " is one name; for " + name.substr(0, digits) + " times " + name.substr(digits) +
                " write " + name.substr(0, digits) + "*" + name.substr(digits);
    return hint;
}

void reportNotAFormula(const std::string& text) {
    const std::string prefix = "mathparser: not a formula: ";
    // The engine reads up to the first zero byte, so the position is found in that.
    const std::string seen(text.c_str());
    const MathParser::SyntaxError error = MathParser::describeSyntaxError(seen.c_str());
    const std::size_t offset = error.offset < 0 ? seen.size() : static_cast<std::size_t>(error.offset);
    // The prefix and the text share a line, so the caret is moved right by the prefix as well as
    // by its column in the text.
    const std::string marker(prefix.size() + MathParser::caretColumn(seen, offset), ' ');
    std::fprintf(stderr, "%s%s\n%s^ %s\n", prefix.c_str(), printable(seen).c_str(), marker.c_str(),
                 printable(MathParser::explainSyntaxError(seen, error)).c_str());
}

std::string evaluationError(const std::string& why) {
    return why.empty() ? "Evaluation error." : "Evaluation error: " + printable(why);
}

} // namespace Tool
