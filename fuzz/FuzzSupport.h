#ifndef MATHPARSER_FUZZ_FUZZSUPPORT_H
#define MATHPARSER_FUZZ_FUZZSUPPORT_H

#include <mathparser/MathParser.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace Fuzz {

// Stops the run on a broken property, so that libFuzzer keeps the input.
inline void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "property violated: %s\n", what);
        std::abort();
    }
}

// Writes a tree as a formula that reads back as the same tree: every operator
// in parentheses and between blanks (so that the name 1E and "-1" cannot merge
// into the number 1E-1), infinity as 1e999. faithful, when asked, tells
// whether every name reads back as itself: a name cut to 75 characters may no
// longer read as a name (75 digits read as a number).
class Writer {
public:
    static std::string write(MathParser::MathParserNode* root, bool* faithful = nullptr) {
        MathParser::PrintOptions options;
        options.parenthesiseAll = true;
        options.spaced = true;
        options.infinity = "1e999";
        bool all = true;
        options.name = [&all](const std::string& name) {
            std::unique_ptr<MathParser::MathParserNode> alone(MathParser::MathParserNode::parse(name.c_str()));
            const MathParser::NodeParts parts = alone ? MathParser::partsOf(alone.get()) : MathParser::NodeParts();
            all = all && parts.name && parts.name->slotName() == name;
            return name;
        };
        std::string out = MathParser::printTree(root, options);
        if (faithful)
            *faithful = all;
        return out;
    }
};

// Numbers that make the evaluator's special cases happen.
constexpr double interesting[] = {0.0, -0.0, 1.0, -1.0, 0.5, 2.0, 1e308, 1e-308, NAN, INFINITY, -INFINITY, 3.0};

// Which NaN comes out where two meet is the machine's choice: a NaN is a NaN.
inline bool sameBits(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
}

} // namespace Fuzz

#endif
