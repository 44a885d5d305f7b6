#ifndef MATHPARSER_TOOLS_FORMULA_H
#define MATHPARSER_TOOLS_FORMULA_H

#include "Options.h"

#include <mathparser/CompiledFormula.h>
#include <mathparser/MathParserNode.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Tool {

// A formula as every mode uses it: read once, its names bound to numbers (a
// fixed one or a table's column each), computed as often as asked, and able
// to say why a value failed.
class Formula {
public:
    using Backend = MathParser::CompiledFormula::Backend;

    // Nothing when the text is no formula. The engine reads up to the first
    // zero byte, as the facade does. The formula computes by rules, and says
    // why it failed by them.
    static std::unique_ptr<Formula> read(const std::string& text, Backend backend, MathParser::Rules rules);

    const std::string& text() const { return mText; }
    // In the facade's order, greatest first.
    const std::vector<std::string>& names() const { return mCompiled.names(); }

    // Where a name takes its number from a table: its position among names()
    // and its column.
    struct Column {
        std::size_t position;
        std::size_t column;
    };
    // Binds every name: to the column columnOf finds for it (when given), else
    // to the last assignment naming it, as they are applied in order, else to
    // 0 when zero is set. Returns the first name left without a number, or null.
    using ColumnOf = std::function<std::optional<std::size_t>(const std::string& name)>;
    const std::string* bind(const std::vector<Assignment>& assignments, bool zero, const ColumnOf& columnOf = {});
    const std::vector<Column>& columns() const { return mColumns; }
    void set(std::size_t position, double value) { mNumbers[position] = value; }

    // The value for the numbers now bound, or nothing after an evaluation error.
    std::optional<double> value() const;
    // Why the numbers now bound fail the formula: "division by zero in 1/X
    // with X=0"; empty when nothing can be said.
    std::string whyFailed() const;

private:
    Formula(std::string text, std::unique_ptr<MathParser::MathParserNode> tree, Backend backend,
            MathParser::Rules rules);

    std::string mText;
    std::unique_ptr<MathParser::MathParserNode> mTree;
    MathParser::CompiledFormula mCompiled;
    std::vector<double> mNumbers;
    std::vector<Column> mColumns;
};

} // namespace Tool

#endif
