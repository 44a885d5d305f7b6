#include "Messages.h"
#include "Diagnose.h"

#include <mathparser/Reader.h>

#include <cstdio>

namespace Tool {

void checkOutput() {
    if (std::ferror(stdout))
        throw WriteFailed{};
}

std::string printable(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            static const char digits[] = "0123456789abcdef";
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 15];
        } else {
            out += c;
        }
    }
    return out;
}

std::string missingHint(const std::string& name) {
    std::string hint = "give " + name + "=VALUE";
    std::size_t digits = 0;
    while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9')
        ++digits;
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
    std::ptrdiff_t offset = error.offset;
    if (offset < 0 || offset > static_cast<std::ptrdiff_t>(seen.size()))
        offset = static_cast<std::ptrdiff_t>(seen.size());
    std::string marker(prefix.size(), ' ');
    for (std::ptrdiff_t i = 0; i < offset; ++i) {
        const unsigned char byte = static_cast<unsigned char>(seen[static_cast<std::size_t>(i)]);
        if (byte < 0x20 || byte == 0x7F)
            marker += "    "; // shown as \xNN
        else if ((byte & 0xC0) != 0x80) // one column per UTF-8 character
            marker += ' ';
    }
    std::fprintf(stderr, "%s%s\n%s^ %s\n", prefix.c_str(), printable(seen).c_str(), marker.c_str(),
                 printable(explainSyntaxError(seen, error)).c_str());
}

std::string evaluationError(const std::string& why) {
    return why.empty() ? "Evaluation error." : "Evaluation error: " + printable(why);
}

} // namespace Tool
