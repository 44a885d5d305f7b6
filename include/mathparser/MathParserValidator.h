#ifndef MATHPARSER_MATHPARSERVALIDATOR_H
#define MATHPARSER_MATHPARSERVALIDATOR_H

#include <mathparser/Export.h>
#include <mathparser/MathParserVisitor.h>
#include <mathparser/SlotMap.h>

#include <string>
#include <vector>

namespace MathParser {

class MathParserNode;

// Collects the names a tree uses into a slot table, each once with 0.0 and
// ExpressionOk. Walks add to what the table already holds; nothing is emptied.
// Trees of any depth are walked in constant stack space, and in time
// O(n log n) for n names.
class MATHPARSER_API MathParserValidator : public MathParserVisitor {
public:
    // Starts from a copy of slots; the caller's table is not referred to later.
    explicit MathParserValidator(const SlotMap& slots);
    ~MathParserValidator() override;

    // Walks the tree under root and returns a copy of the collected table.
    SlotMap GetSlots(MathParserNode* root);
    // Walks the tree under root and returns the validity flag: true for every tree.
    bool isValid(MathParserNode* root);

    MATHPARSER_VISITOR_OVERRIDES

private:
    void walk(MathParserNode* root);
    void later(MathParserNode* operand);
    void later(MathParser_A2Oper* node);

    SlotMap mSlots;
    bool mValid = true;
    // Nodes still to visit, so that the walk needs no recursion.
    std::vector<MathParserNode*> mPending;
    // Names met by the walk, stored into mSlots at once when it ends.
    std::vector<const std::string*> mSeen;
    bool mWalking = false;
};

} // namespace MathParser

#endif
