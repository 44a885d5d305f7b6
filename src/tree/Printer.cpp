#include <mathparser/Catalogue.h>
#include <mathparser/MathParserNode.h>
#include <mathparser/Printer.h>
#include "compile/Operators.h"

#include <charconv>
#include <cmath>
#include <vector>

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

std::string numberText(double value) {
    if (std::isnan(value))
        return "nan";
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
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
