#include <mathparser/MathParserNode.h>
#include <mathparser/MathParserValidator.h>
#include "compile/Operators.h"

#include <algorithm>

namespace MathParser {

MathParserValidator::MathParserValidator(const SlotMap& slots) : mSlots(slots) {}
MathParserValidator::~MathParserValidator() = default;

// Visits nodes from a list instead of recursing; a visit operation only puts
// the node's operands on the list. Operations reached from outside a walk
// start one of their own.
void MathParserValidator::walk(MathParserNode* root) {
    mValid = true;
    mWalking = true;
    struct Stop {
        MathParserValidator& v;
        ~Stop() {
            v.mWalking = false;
            v.mPending.clear();
            v.mSeen.clear();
        }
    } stop{*this};
    root->visit(this);
    while (!mPending.empty()) {
        MathParserNode* node = mPending.back();
        mPending.pop_back();
        node->visit(this);
    }
    // Each name once, in the table's order, stored as ExpressionValue(0.0) by one merge.
    std::vector<std::string_view> names;
    names.reserve(mSeen.size());
    for (const std::string* name : mSeen)
        names.push_back(*name);
    std::sort(names.begin(), names.end(), comp());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    mSlots.assignAll(names, ExpressionValue(0.0));
}

void MathParserValidator::later(MathParserNode* operand) {
    if (mWalking)
        mPending.push_back(operand);
    else
        walk(operand);
}

void MathParserValidator::later(MathParser_A2Oper* node) {
    // Right first on the list, so that the left operand is visited first.
    later(node->getRightNode());
    later(node->getLeftNode());
}

SlotMap MathParserValidator::GetSlots(MathParserNode* root) {
    walk(root);
    return mSlots;
}

bool MathParserValidator::isValid(MathParserNode* root) {
    walk(root);
    return mValid;
}

void MathParserValidator::visitConst(MathParser_Const*) {}

void MathParserValidator::visitSlot(MathParser_Slot* node) {
    if (mWalking) {
        mSeen.push_back(&node->slotName());
    } else {
        mSlots[node->slotName()] = ExpressionValue(0.0);
    }
}

#define MATHPARSER_VISIT_BINARY(Name, Node, ...) \
    void MathParserValidator::visit##Name##Oper(Node* node) { later(node); }
#define MATHPARSER_VISIT_UNARY(Name, Node, ...) \
    void MathParserValidator::visit##Name##Oper(Node* node) { later(node->getSubNode()); }
MATHPARSER_BINARY_OPERATORS(MATHPARSER_VISIT_BINARY)
MATHPARSER_UNARY_OPERATORS(MATHPARSER_VISIT_UNARY)
#undef MATHPARSER_VISIT_BINARY
#undef MATHPARSER_VISIT_UNARY

} // namespace MathParser
