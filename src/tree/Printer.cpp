#include <mathparser/Catalogue.h>
#include <mathparser/MathParserNode.h>
#include <mathparser/Printer.h>
#include "compile/FloatGuard.h"
#include "compile/Operators.h"
#include "reader/DecimalText.h"
#include "tree/ShortestDecimal.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

// std::to_chars for double: libstdc++ says so by its feature macro; libc++ has
// it from version 14, but Apple's marks it unavailable before macOS 13.3.
#if defined(__cpp_lib_to_chars) || (defined(_LIBCPP_VERSION) && _LIBCPP_VERSION >= 14000 && !defined(__APPLE__))
#define MATHPARSER_HAS_DOUBLE_TO_CHARS 1
#else
#define MATHPARSER_HAS_DOUBLE_TO_CHARS 0
#endif

namespace MathParser {

namespace {

std::string literal(double value, const PrintOptions& options) {
    const bool engine = options.dialect == Dialect::Engine;
    if (std::isnan(value))
        return options.dialect == Dialect::Cpp ? "NAN" : "nan";
    if (std::isinf(value)) {
        const char* word = options.infinity ? options.infinity : options.dialect == Dialect::Cpp ? "HUGE_VAL" : "inf";
        return value < 0 ? (engine ? "-" : "(-") + std::string(word) + (engine ? "" : ")") : word;
    }
    std::string text = numberText(value);
    // A C++ literal without a point or an exponent would be an int: 1/2 is 0 there.
    if (options.dialect == Dialect::Cpp && text.find_first_of(".e") == std::string::npos)
        text += ".0";
    return !engine && std::signbit(value) ? "(" + text + ")" : text;
}

// What stands for an operator in the dialect.
const char* spellingOf(const OperatorInfo& op, Dialect dialect) {
    const detail::OperatorTraits& t = detail::Traits[&op - operators().data()];
    return dialect == Dialect::Cpp ? t.cpp : dialect == Dialect::NumPy ? t.numpy : t.spelling;
}
bool isCall(const char* spelling) { return (spelling[0] >= 'a' && spelling[0] <= 'z'); }

} // namespace

std::string detail::shortestDecimal(double value) {
    const bool negative = std::signbit(value);
    const double magnitude = std::fabs(value);
    if (magnitude == 0.0)
        return negative ? "-0" : "0";
    // Significant digits and the decimal exponent of the first: the closest
    // decimal of the fewest digits that reads back. Where value is a power of
    // two its lower neighbour is nearer, and the closest decimal of n digits
    // may miss while the one above it does not: that one is tried too.
    std::string digits;
    int exponent = 0;
    const auto readsBack = [&](const std::string& d, int e) {
        const std::string text = d + "e" + std::to_string(e - static_cast<int>(d.size()) + 1);
        double back = 0.0;
        return readDecimal(text.data(), text.data() + text.size(), back) && back == magnitude;
    };
    for (int precision = 1; precision <= 17; ++precision) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.*e", precision - 1, magnitude);
        digits.clear();
        const char* p = buffer;
        for (; *p != '\0' && *p != 'e'; ++p)
            if (*p >= '0' && *p <= '9') // whatever the locale's point
                digits += *p;
        exponent = *p == 'e' ? std::atoi(p + 1) : 0;
        if (readsBack(digits, exponent))
            break;
        std::string up = digits;
        std::size_t i = up.size();
        while (i > 0 && up[i - 1] == '9')
            up[--i] = '0';
        int upExponent = exponent;
        if (i == 0) {
            up.insert(up.begin(), '1');
            up.pop_back();
            ++upExponent;
        } else {
            ++up[i - 1];
        }
        if (readsBack(up, upExponent)) {
            digits = up;
            exponent = upExponent;
            break;
        }
    }
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    const int n = static_cast<int>(digits.size());
    std::string scientific = digits.substr(0, 1);
    if (n > 1)
        scientific += "." + digits.substr(1);
    const int e = exponent < 0 ? -exponent : exponent;
    scientific += std::string(exponent < 0 ? "e-" : "e+") + (e < 10 ? "0" : "") + std::to_string(e);
    std::string fixed;
    if (exponent >= n - 1) {
        // An integer: to_chars writes its exact digits.
        char buffer[400];
        std::snprintf(buffer, sizeof buffer, "%.0f", magnitude);
        fixed = buffer;
    } else if (exponent >= 0) {
        fixed = digits.substr(0, static_cast<std::size_t>(exponent) + 1) + "." +
                digits.substr(static_cast<std::size_t>(exponent) + 1);
    } else {
        fixed = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    }
    return (negative ? "-" : "") + (fixed.size() <= scientific.size() ? fixed : scientific);
}

std::string numberText(double value) {
    if (std::isnan(value))
        return "nan";
    const detail::FloatGuard guard; // the conversions follow the rounding mode
#if MATHPARSER_HAS_DOUBLE_TO_CHARS
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
#else
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    return detail::shortestDecimal(value);
#endif
}

std::string printTree(MathParserNode* root, const PrintOptions& options) {
    const bool all = options.parenthesiseAll || options.dialect != Dialect::Engine;
    // What is left to write, last first: a node to expand, or a piece of text.
    struct Item {
        MathParserNode* node;
        const char* text;
    };
    std::vector<Item> todo{{root, nullptr}};
    std::string out;
    const auto push = [&](const char* text) { todo.push_back({nullptr, text}); };
    const auto wrapped = [&](MathParserNode* node, bool wrap) {
        // Pushed in reverse: ")" node "(".
        if (wrap)
            push(")");
        todo.push_back({node, nullptr});
        if (wrap)
            push("(");
    };
    while (!todo.empty() && out.size() <= options.limit) {
        const Item item = todo.back();
        todo.pop_back();
        if (!item.node) {
            out += item.text;
            continue;
        }
        const NodeParts parts = partsOf(item.node);
        if (parts.number) {
            out += literal(parts.number->getValue(), options);
            continue;
        }
        if (parts.name) {
            out += options.name ? options.name(parts.name->slotName()) : parts.name->slotName();
            continue;
        }
        const char* spelling = spellingOf(*parts.op, options.dialect);
        if (parts.op->arity == 2) {
            if (isCall(spelling)) {
                push(")");
                wrapped(parts.operands[1], false);
                push(options.spaced ? ", " : ",");
                wrapped(parts.operands[0], false);
                push("(");
                push(spelling);
                continue;
            }
            const auto binary = [](MathParserNode* n) {
                const NodeParts p = partsOf(n);
                return p.op && p.op->arity == 2;
            };
            if (all)
                push(")");
            wrapped(parts.operands[1], !all && binary(parts.operands[1]));
            if (options.spaced)
                push(" ");
            push(spelling);
            if (options.spaced)
                push(" ");
            wrapped(parts.operands[0], !all && binary(parts.operands[0]));
            if (all)
                push("(");
            continue;
        }
        const NodeParts operand = partsOf(parts.operands[0]);
        const bool leaf = !operand.op;
        const bool call = isCall(spelling);
        // A sign: -X or -(X+1), -(X) with every operator in parentheses, and
        // (-(X)) in C++ and NumPy, where a sign binds otherwise than here.
        const bool outer = !call && options.dialect != Dialect::Engine;
        if (outer)
            push(")");
        wrapped(parts.operands[0], call || all || !leaf);
        push(spelling);
        if (outer)
            push("(");
    }
    if (out.size() > options.limit || !todo.empty()) {
        if (out.size() > options.limit)
            out.resize(options.limit);
        out += "...";
    }
    return out;
}

} // namespace MathParser
