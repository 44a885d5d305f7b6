/*
 * Explains failures to a user: which part of a formula divided by zero or had a zero base, and why
 * a text did not parse. For the first, a walk over the tree with its own stack recomputes the
 * values in the engine's order until a zero test fails, and the result is then put into words. For
 * the second, the characters before and at the offending token choose the message. Control bytes
 * are shown as four-character escapes, which the caret position takes into account.
 */
#include <mathparser/Diagnostics.h>
#include <mathparser/MathParserNode.h>
#include <mathparser/Printer.h>
#include "compile/FloatGuard.h"
#include "compile/Operators.h"

#include <algorithm>
#include <set>

namespace MathParser {

namespace {

// The entry's position is the operation, so op must refer into the catalogue and not to a copy.
detail::Operation operationOf(const OperatorInfo& op) {
    return static_cast<detail::Operation>(&op - operators().data());
}

// The names under node, each once, in byte order; without recursion.
std::set<std::string> namesUnder(MathParserNode* node) {
    // The set sorts and removes duplicates, so the order in which the stack is emptied does not
    // matter.
    std::set<std::string> names;
    std::vector<MathParserNode*> todo{node};
    while (!todo.empty()) {
        const NodeParts parts = partsOf(todo.back());
        todo.pop_back();
        if (parts.name)
            names.insert(parts.name->slotName());
        for (MathParserNode* operand : parts.operands)
            if (operand)
                todo.push_back(operand);
    }
    return names;
}

} // namespace

// numbers runs parallel to names: numbers[i] is the value of names[i], and a name that is not
// listed counts as 0.0. The first failure in evaluation order ends the walk; if there is none,
// part is returned as it was constructed.
FailingPart findFailingPart(MathParserNode* root, const std::vector<std::string>& names, const double* numbers,
                            std::size_t textLimit, Rules rules) {
    const detail::FloatGuard guard; // its walk makes the engine's zero tests
    const auto number = [&](const std::string& name) {
        const auto at = std::find(names.begin(), names.end(), name);
        return at == names.end() ? 0.0 : numbers[at - names.begin()];
    };
    // The walk of the engine: each operator's operands in its order, its zero
    // test as soon as the operand it looks at is known.
    struct Frame {
        MathParserNode* node;
        NodeParts parts;
        // Counts the resumptions: 0 before any operand is computed, 1 when the first is in last, 2
        // when the second is.
        int stage;
        double firstValue;
    };
    std::vector<Frame> frames{{root, partsOf(root), 0, 0.0}};
    double last = 0.0; // the value of the frame last finished
    FailingPart part;
    const auto fail = [&](const Frame& f, detail::Side zero) {
        part.failure = zero == detail::Side::Right ? FailingPart::Failure::ZeroDivisor : FailingPart::Failure::ZeroBase;
        part.op = f.parts.op;
        part.node = f.node;
        PrintOptions options;
        options.limit = textLimit;
        part.text = printTree(f.node, options);
        for (const std::string& name : namesUnder(f.node))
            part.numbers.emplace_back(name, number(name));
    };
    // The push may move the frames, so a reference to the current frame is dead after this call;
    // each caller therefore raises its stage beforehand and continues the loop at once.
    const auto enter = [&](MathParserNode* node) { frames.push_back({node, partsOf(node), 0, 0.0}); };
    while (!frames.empty()) {
        Frame& f = frames.back();
        if (f.parts.number || f.parts.name) {
            last = f.parts.number ? f.parts.number->getValue() : number(f.parts.name->slotName());
            frames.pop_back();
            continue;
        }
        const detail::Operation op = operationOf(*f.parts.op);
        const detail::OperatorTraits& traits = detail::traitsOf(op);
        if (!traits.binary) {
            if (f.stage++ == 0) {
                enter(f.parts.operands[0]);
                continue;
            }
            last = detail::unaryFunction(op, rules)(last);
            frames.pop_back();
            continue;
        }
        // Anything but Right counts as Left, so an operator that states no order has its left
        // operand computed first.
        const detail::Side firstSide = traits.first == detail::Side::Right ? detail::Side::Right : detail::Side::Left;
        const detail::Side secondSide = firstSide == detail::Side::Right ? detail::Side::Left : detail::Side::Right;
        const auto operand = [&](detail::Side side) { return f.parts.operands[side == detail::Side::Right ? 1 : 0]; };
        switch (f.stage++) {
        case 0: enter(operand(firstSide)); continue;
        case 1:
            // The walk of the second operand overwrites last, so the first value is kept in the
            // frame.
            f.firstValue = last;
            // A failure here leaves the second operand unvisited, so a zero division inside that
            // one is not reported. The comparison also holds for -0.0.
            if (traits.zero == firstSide && last == 0.0)
                return fail(f, firstSide), part;
            enter(operand(secondSide));
            continue;
        default: {
            // Puts the values back in written order: for 6/3 computed right side first, firstValue
            // is 3 and last is 6, which gives l = 6 and r = 3.
            const double l = firstSide == detail::Side::Left ? f.firstValue : last;
            const double r = firstSide == detail::Side::Left ? last : f.firstValue;
            if (traits.zero == secondSide && detail::zeroFails(op, l, r, rules))
                return fail(f, secondSide), part;
            last = detail::binaryFunction(op, rules)(l, r);
            frames.pop_back();
        }
        }
    }
    return part;
}

// A tab, byte 0x09, becomes the four characters \x09, high half first. Bytes from 0x80 up pass
// unchanged, so UTF-8 text stays readable.
std::string visibleText(std::string_view text) {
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

// Must agree with visibleText on the width of each byte: for A, tab, B and offset 2 the column is
// 1 + 4 = 5. An offset past the end counts as the end.
std::size_t caretColumn(std::string_view text, std::size_t offset) {
    std::size_t column = 0;
    for (std::size_t i = 0; i < std::min(offset, text.size()); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F)
            column += 4; // shown as \xNN
        else if ((byte & 0xC0) != 0x80) // one column per UTF-8 character
            ++column;
    }
    return column;
}

namespace {

// The spellings of the operators that have a property, in catalogue order.
std::string spellingsOf(bool OperatorInfo::*property) {
    std::string out;
    for (const OperatorInfo& op : operators())
        if (op.*property)
            out += (out.empty() ? "" : " ") + std::string(op.spelling);
    return out;
}

} // namespace

std::string functionList() { return spellingsOf(&OperatorInfo::word); }

std::string roundedOperatorList() { return spellingsOf(&OperatorInfo::rounded); }

namespace {

// A character that is the spelling of a binary operator, as in 2* or *2.
bool isOperator(char c) { return c != '\0' && findOperator(std::string_view(&c, 1), 2); }
// A binary operator's sign that cannot also stand before an operand.
bool binaryOnly(int token) {
    // Tokens that are no operator, such as NUMBER, find no entry and give false.
    const OperatorInfo* op = operatorOfToken(token);
    return op && op->arity == 2 && !op->word && !findOperator(op->spelling, 1);
}
bool isFunction(std::string_view word) {
    const OperatorInfo* op = findOperator(word, 1);
    return op && op->word;
}
// Lower-case letters are left out because they spell functions, after which an operand is still
// due. The '\0' that stands for no previous character gives false too.
bool endsOperand(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '$' || c == ')' || c == '.';
}
bool isLower(char c) { return c >= 'a' && c <= 'z'; }

std::string quoted(char c) { return "'" + visibleText(std::string_view(&c, 1)) + "'"; }

// The bytes of the UTF-8 character that starts at offset at of text: one for
// ASCII and for a byte that starts no well-formed character, so that a message
// never shows half of one.
std::string_view characterAt(std::string_view text, std::size_t at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    // Bytes of 0xF5 and above fall into the 3-byte case of this chain, so the next test has to
    // catch them. Continuation bytes and 0xC0 and 0xC1 get length 1.
    const std::size_t length = byte >= 0xF0 && byte <= 0xF4 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 1;
    if (byte >= 0xF5 || at + length > text.size())
        return text.substr(at, 1);
    for (std::size_t i = 1; i < length; ++i)
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80)
            return text.substr(at, 1);
    return text.substr(at, length);
}

// The upper-case word that ends at offset end of text, as SIN in SIN(X).
std::string_view upperWordBefore(std::string_view text, std::size_t end) {
    std::size_t start = end;
    while (start > 0 && text[start - 1] >= 'A' && text[start - 1] <= 'Z')
        --start;
    return text.substr(start, end - start);
}

// The token's name in a message.
std::string tokenName(const SyntaxError& e) {
    if (e.token == NUMBER)
        return "the number " + e.text;
    if (e.token == SLOT)
        return "the name " + e.text;
    if (const OperatorInfo* op = operatorOfToken(e.token); op && op->word)
        return "the function " + e.text;
    return e.text.size() == 1 ? quoted(e.text[0]) : "'" + e.text + "'";
}

} // namespace

// The tests run from the specific to the general, and the first that fits gives the message, so
// their order matters. A negative offset gives an empty text.
std::string explainSyntaxError(std::string_view text, const SyntaxError& error) {
    if (error.offset < 0)
        return {};
    const std::size_t at = std::min(static_cast<std::size_t>(error.offset), text.size());
    // What stands before the token: the last character that is not a blank, the
    // function word it may end, and how many '(' are open.
    std::size_t before = at;
    // In "2 * )" the token is at offset 4; skipping the blank gives before = 3 and previous = '*',
    // hence a missing operand after '*'.
    while (before > 0 && (text[before - 1] == ' ' || text[before - 1] == '\t' || text[before - 1] == '\r' ||
                          text[before - 1] == '\n'))
        --before;
    const char previous = before > 0 ? text[before - 1] : '\0';
    // Counts only what precedes the token, so a ')' that is itself the error is not included: in
    // "2)" open is 0.
    int open = 0;
    for (std::size_t i = 0; i < at; ++i)
        open += text[i] == '(' ? 1 : text[i] == ')' ? -1 : 0;
    std::size_t wordStart = before;
    while (wordStart > 0 && isLower(text[wordStart - 1]))
        --wordStart;
    const std::string word(text.substr(wordStart, before - wordStart));
    const bool afterFunction = isFunction(word);
    const std::string missingAfter =
        afterFunction ? "missing operand after '" + word + "'" : "missing operand after " + quoted(previous);

    if (error.token == 0) {
        if (before == 0)
            return "there is no formula, only " + std::string(at == 0 ? "an empty text" : "blanks");
        // Tested before the open parenthesis: "(2*" lacks both an operand and a ')', and the
        // operand is what is due next.
        if (isOperator(previous) || afterFunction)
            return missingAfter;
        if (open > 0)
            return "'(' is never closed";
        return "unexpected end";
    }
    if (error.token == ')') {
        if (previous == '(')
            return "unexpected ')': nothing between '(' and ')'";
        if (isOperator(previous) || afterFunction)
            return missingAfter;
        return open > 0 ? "unexpected ')'" : "unexpected ')': no '(' is open";
    }
    if (binaryOnly(error.token)) {
        // Has to come before the next test, which would also accept '*' as the previous operator
        // and report a missing operand for 2**3.
        if (error.token == '*' && previous == '*')
            return "'**' is no operator: use ^ for powers";
        if (isOperator(previous) || afterFunction)
            return missingAfter;
        if (before == 0 || previous == '(')
            return "missing operand before " + quoted(static_cast<char>(error.token));
        return "unexpected " + quoted(static_cast<char>(error.token));
    }
    if (error.token == INVALID) {
        const char c = error.text.empty() ? '\0' : error.text[0];
        // Only a comma directly between two digits, as in 1,5, is taken for a decimal point; the
        // bounds are checked before either neighbour is read.
        if (c == ',' && at > 0 && at + 1 < text.size() && text[at - 1] >= '0' && text[at - 1] <= '9' &&
            text[at + 1] >= '0' && text[at + 1] <= '9')
            return "unknown character ',': the decimal point is '.'";
        if (isLower(c)) {
            std::size_t end = at;
            while (end < text.size() && (isLower(text[end]) || (text[end] >= '0' && text[end] <= '9')))
                ++end;
            const std::string w(text.substr(at, end - at));
            std::size_t next = end;
            while (next < text.size() && text[next] == ' ')
                ++next;
            // Stands before the test for a following '(' so that log(X) gets this hint and not the
            // list of functions.
            if (w == "log")
                return "unknown name 'log': the natural logarithm is ln";
            if (w == "pi" || w == "e")
                return "unknown name '" + w + "': " + (w == "pi" ? "PI" : "E") + " is a name; give it a value";
            // Blanks before the parenthesis are skipped, so "foo (" is taken for a function call
            // as "foo(" is.
            if (next < text.size() && text[next] == '(')
                return "'" + w + "' is no function: the functions are " + functionList();
            std::string upper = w;
            for (char& ch : upper)
                ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
            return "'" + w + "': names are upper-case letters and digits, as " + upper;
        }
        // The character is cut from text, where its following bytes can be read; the bound matters
        // because characterAt reads text[at] unchecked.
        if (static_cast<unsigned char>(c) >= 0x80 && at < text.size())
            return "unknown character '" + visibleText(characterAt(text, at)) + "'";
        return "unknown character " + quoted(c);
    }
    // SIN(X) or SIN X: a function written in capitals reads as a name.
    if (error.token == '(' || error.token == NUMBER || error.token == SLOT) {
        std::string lower(upperWordBefore(text, before));
        for (char& ch : lower)
            ch = static_cast<char>(ch - 'A' + 'a');
        // In 2*SIN(X) the word follows '*', so the hint applies. In A2SIN(X) the digit before SIN
        // shows that it is only the tail of a longer name. The size test keeps the index from
        // going below the start of the text.
        if (isFunction(lower) && (before == lower.size() || !endsOperand(text[before - lower.size() - 1])))
            return "'" + std::string(text.substr(before - lower.size(), lower.size())) +
                   "' is a name: the functions are lower-case, as " + lower;
    }
    // An operand, a '(' or a function where an operator was due.
    if (endsOperand(previous))
        return "two operands side by side: " + tokenName(error) + " follows an operand with no operator between";
    return "unexpected " + tokenName(error);
}

// Gives an empty text when nothing failed. Otherwise the names follow the part, as in "division by
// zero in 1/(A-B) with A=2, B=2".
std::string describeFailingPart(const FailingPart& part) {
    if (part.failure == FailingPart::Failure::None)
        return {};
    std::string message = part.failure == FailingPart::Failure::ZeroDivisor ? "division by zero in " : "zero base in ";
    message += part.text;
    for (std::size_t i = 0; i < part.numbers.size(); ++i)
        message += (i == 0 ? " with " : ", ") + part.numbers[i].first + "=" + numberText(part.numbers[i].second);
    return message;
}

} // namespace MathParser
