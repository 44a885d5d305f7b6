// Writes the machine code the translators make for each formula of a file
// (its first tab-separated column; a first line "formula" is a header), one
// line per formula, rule set and form, as hex:
//   mathparser_codedump FORMULAS.tsv > dump.txt
// Every form is translated whatever this processor runs: x86-64 single rows
// (SSE2 and AVX forms, with and without FMA3), batches of 2, 4 and 8 lanes,
// and AArch64 single rows and batches of 2 and 4. The addresses of the number
// functions that the code calls are written as "<fN>", so that two builds of
// different code give the same dump for the same translation.

#include <mathparser/MathParser.h>
#include "translate/aarch64/A64Translators.h"
#include "compile/Compiler.h"
#include "compile/Operators.h"
#include "translate/x86_64/X86Translators.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace MathParser;
using namespace MathParser::detail;

namespace {

// Every address a translation may call, under either rule.
std::vector<std::uint64_t> functionAddresses() {
    std::vector<std::uint64_t> addresses;
    for (const bool rounded : {false, true}) {
        Rules rules;
        rules.correctlyRounded = rounded;
        for (int o = 0; o < OperationCount; ++o) {
            const auto op = static_cast<Operation>(o);
            if (!calls(traitsOf(op).machine))
                continue;
            const std::uint64_t a = o < BinaryCount ? reinterpret_cast<std::uintptr_t>(binaryFunction(op, rules))
                                                    : reinterpret_cast<std::uintptr_t>(unaryFunction(op, rules));
            addresses.push_back(a);
        }
    }
    return addresses;
}

std::string hex(const std::vector<std::uint8_t>& code, const std::vector<std::uint64_t>& functions) {
    std::string out;
    char byte[3];
    for (std::size_t i = 0; i < code.size();) {
        if (i + 8 <= code.size()) {
            std::uint64_t word;
            std::memcpy(&word, code.data() + i, 8);
            bool named = false;
            for (std::size_t f = 0; f < functions.size() && !named; ++f)
                if (word == functions[f]) {
                    out += "<f" + std::to_string(f) + ">";
                    named = true;
                }
            if (named) {
                i += 8;
                continue;
            }
        }
        std::snprintf(byte, sizeof byte, "%02x", code[i]);
        out += byte;
        ++i;
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: mathparser_codedump FORMULAS.tsv\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "mathparser_codedump: cannot read %s\n", argv[1]);
        return 2;
    }
    const std::vector<std::uint64_t> functions = functionAddresses();
    using Translation = std::pair<const char*, std::function<std::vector<std::uint8_t>(const Program&)>>;
    const std::vector<Translation> forms = {
        {"x86 row sse2", [](const Program& p) { return x86::translateScalar(p, true, false); }},
        {"x86 row avx", [](const Program& p) { return x86::translateScalar(p, true, true); }},
        {"x86 row nofma", [](const Program& p) { return x86::translateScalar(p, false, false); }},
        {"x86 batch 2", [](const Program& p) { return x86::translatePacked(p, 2, true); }},
        {"x86 batch 4", [](const Program& p) { return x86::translatePacked(p, 4, true); }},
        {"x86 batch 8", [](const Program& p) { return x86::translatePacked(p, 8, true); }},
        {"x86 batch 4 nofma", [](const Program& p) { return x86::translatePacked(p, 4, false); }},
        {"a64 row", [](const Program& p) { return a64::translateScalar(p); }},
        {"a64 batch 2", [](const Program& p) { return a64::translatePacked(p, 2); }},
        {"a64 batch 4", [](const Program& p) { return a64::translatePacked(p, 4); }},
    };
    std::string line;
    while (std::getline(in, line)) {
        const std::string text = line.substr(0, line.find('\t'));
        if (text.empty() || text == "formula")
            continue;
        const std::unique_ptr<MathParserNode> tree(MathParserNode::parse(text.c_str()));
        if (!tree) {
            std::printf("%s\tnot a formula\n", text.c_str());
            continue;
        }
        const std::vector<std::string> names = namesOf(tree.get());
        for (int r = 0; r < 4; ++r) {
            Rules rules;
            rules.correctlyRounded = (r & 1) != 0;
            rules.zeroBase = (r & 2) != 0;
            const Program program = compile(tree.get(), names, rules);
            for (const Translation& form : forms)
                std::printf("%s\trules %d\t%s\t%s\n", text.c_str(), r, form.first,
                            hex(form.second(program), functions).c_str());
        }
    }
    return 0;
}
