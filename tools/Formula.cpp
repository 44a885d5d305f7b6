/*
 * Parses a formula, compiles it and evaluates it over one array of numbers, mNumbers, ordered like
 * names(). bind() fills that array and must be followed by set() for each entry of columns()
 * before value() means anything; whyFailed() examines the same numbers through the tree.
 */
#include "Formula.h"
#include "Diagnose.h"

#include <utility>

namespace Tool {

std::unique_ptr<Formula> Formula::read(const std::string& text, Backend backend, MathParser::Rules rules) {
    std::unique_ptr<MathParser::MathParserNode> tree(MathParser::MathParserNode::parse(text.c_str()));
    if (!tree)
        return nullptr;
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<Formula>(new Formula(text, std::move(tree), backend, rules));
}

// Members are initialised in declaration order: mTree must precede mCompiled, which reads it, and
// mCompiled must precede mNumbers, which takes its size.
Formula::Formula(std::string text, std::unique_ptr<MathParser::MathParserNode> tree, Backend backend,
                 MathParser::Rules rules)
    : mText(std::move(text)), mTree(std::move(tree)),
      mCompiled(mTree.get(), MathParser::CompiledFormula::namesOf(mTree.get()), backend, rules),
      mNumbers(mCompiled.names().size(), 0.0) {}

const std::string* Formula::bind(const std::vector<Assignment>& assignments, bool zero, const ColumnOf& columnOf) {
    mColumns.clear();
    const std::string* missing = nullptr;
    for (std::size_t position = 0; position < names().size(); ++position) {
        const std::string& name = names()[position];
        mNumbers[position] = 0.0;
        if (columnOf) {
            if (const std::optional<std::size_t> column = columnOf(name)) {
                mColumns.push_back({position, *column});
                continue;
            }
        }
        const Assignment* given = nullptr;
        // There is no break, so with X=1 X=2 the later assignment wins.
        for (const Assignment& a : assignments)
            if (a.name == name)
                given = &a;
        if (given)
            mNumbers[position] = given->value;
        else if (!zero && !missing)
            missing = &name;
    }
    // Points into names(), so it must not outlive the formula.
    return missing;
}

std::optional<double> Formula::value() const {
    const MathParser::ExpressionValue v = mCompiled.evaluate(mNumbers.data());
    if (v.res() == MathParser::ExpressionError)
        return std::nullopt;
    return v.val();
}

std::string Formula::whyFailed() const {
    const MathParser::Rules rules = mCompiled.rules();
    return describeFailure(MathParser::findFailingPart(mTree.get(), names(), mNumbers.data(), FailingTextLimit, rules),
                           rules);
}

} // namespace Tool
