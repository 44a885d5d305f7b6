#include "mathparser/internal/Compiler.h"
#include <mathparser/MathParserNode.h>
#include <mathparser/SlotMap.h>
#include "mathparser/internal/Interpreter.h"

#include <algorithm>
#include <string_view>

namespace MathParser::detail {

namespace {

// What a node is and what it holds, found by one visit.
class Shape final : public MathParserVisitor {
public:
    explicit Shape(MathParserNode* node) { node->visit(this); }

    enum class Kind { Const, Slot, Operator } kind = Kind::Const;
    Operation operation{};
    MathParserNode* left = nullptr; // the operand of one-operand nodes too
    MathParserNode* right = nullptr;
    double value = 0.0;
    const std::string* name = nullptr;

    bool leaf() const noexcept { return kind != Kind::Operator; }

private:
    void visitConst(MathParser_Const* n) override {
        kind = Kind::Const;
        value = n->getValue();
    }
    void visitSlot(MathParser_Slot* n) override {
        kind = Kind::Slot;
        name = &n->slotName();
    }
#define MATHPARSER_VISIT_BINARY(Name, Node, ...)      \
    void visit##Name##Oper(Node* n) override {        \
        kind = Kind::Operator;                        \
        operation = Operation::Name;                  \
        left = n->getLeftNode();                      \
        right = n->getRightNode();                    \
    }
#define MATHPARSER_VISIT_UNARY(Name, Node, ...)       \
    void visit##Name##Oper(Node* n) override {        \
        kind = Kind::Operator;                        \
        operation = Operation::Name;                  \
        left = n->getSubNode();                       \
    }
    MATHPARSER_BINARY_OPERATORS(MATHPARSER_VISIT_BINARY)
    MATHPARSER_UNARY_OPERATORS(MATHPARSER_VISIT_UNARY)
#undef MATHPARSER_VISIT_BINARY
#undef MATHPARSER_VISIT_UNARY
};

// A leaf as an operand: a number's position, or a constant.
struct Operand {
    bool var;
    std::uint32_t index;
    double constant;
};

// The form of a binary instruction whose left and right operands are these,
// where each is a leaf (Var or Const) or computed (Acc, or Pop for a left one
// computed before the right).
Form formFor(Source left, Source right) {
    for (int f = 0; f < FormCount; ++f)
        if (leftOf(Form(f)) == left && rightOf(Form(f)) == right)
            return Form(f);
    return Form::PopAcc; // not reached: the compiler asks only for forms that exist
}

class Compiler {
public:
    Compiler(const std::vector<std::string>& names, const Rules& rules) {
        mProgram.rules = rules;
        // Sorted by name, and stably, so that the first of repeated names is found.
        mPosition.reserve(names.size());
        for (std::size_t i = 0; i < names.size(); ++i)
            mPosition.push_back({names[i], static_cast<std::uint32_t>(i)});
        std::stable_sort(mPosition.begin(), mPosition.end(),
                         [](const Named& a, const Named& b) { return a.name < b.name; });
        mWork.reserve(32);
        mProgram.code.reserve(32);
    }

    Program run(MathParserNode* root);

private:
    // Generates code without recursion: a task generates a node, emits an
    // instruction already decided, or closes a node, folding its code into one
    // constant when it reads no numbers and computes without an error.
    enum class Task { Generate, Emit, Close };
    struct Item {
        Task task;
        MathParserNode* node;
        Instruction instruction;
        std::size_t start;         // Close: where the node's code begins
        std::size_t readsAtStart;  // Close: instructions reading numbers before it
        std::size_t failedAtStart; // Close: folds that failed before it
    };

    // A name missing from names reads as one missing from a slot table: 0.0.
    Operand operand(const Shape& leaf) const {
        if (leaf.kind == Shape::Kind::Const)
            return {false, 0, leaf.value};
        const std::string_view name = *leaf.name;
        const auto it = std::lower_bound(mPosition.begin(), mPosition.end(), name,
                                         [](const Named& a, std::string_view n) { return a.name < n; });
        if (it == mPosition.end() || it->name != name)
            return {false, 0, 0.0};
        return {true, it->position, 0.0};
    }
    static Source sourceOf(const Operand& o) { return o.var ? Source::Var : Source::Const; }

    void emit(const Instruction& i) {
        mProgram.code.push_back(i);
        mReads += readsNumbers(i) ? 1 : 0;
        if (i.op == Op::Push)
            mProgram.depth = std::max(mProgram.depth, ++mDepth);
        else if (isBinary(i.op) && leftOf(formOf(i.op)) == Source::Pop)
            --mDepth;
    }
    void later(const Instruction& i) { mWork.push_back({Task::Emit, nullptr, i, 0, 0, 0}); }
    void generate(MathParserNode* node) { mWork.push_back({Task::Generate, node, {}, 0, 0, 0}); }
    void close(const Item& item);
    void generateOperator(MathParserNode* node, const Shape& shape);

    struct Named {
        std::string_view name;
        std::uint32_t position;
    };
    std::vector<Named> mPosition;
    Program mProgram;
    std::vector<Item> mWork;
    std::vector<ExpressionValue> mScratch;
    std::size_t mReads = 0;  // instructions emitted so far that read numbers
    std::size_t mFailed = 0; // constant subtrees whose value is an error
    std::size_t mDepth = 0;  // values pushed now
};

Program Compiler::run(MathParserNode* root) {
    generate(root);
    while (!mWork.empty()) {
        const Item item = mWork.back();
        mWork.pop_back();
        switch (item.task) {
        case Task::Emit: emit(item.instruction); break;
        case Task::Close: close(item); break;
        case Task::Generate: {
            const Shape shape(item.node);
            if (shape.leaf()) {
                const Operand o = operand(shape);
                emit(o.var ? Instruction{Op::LoadVar, o.index, 0, 0.0} : Instruction{Op::LoadConst, 0, 0, o.constant});
            } else {
                mWork.push_back({Task::Close, item.node, {}, mProgram.code.size(), mReads, mFailed});
                generateOperator(item.node, shape);
            }
            break;
        }
        }
    }
    mProgram.code.push_back({Op::End, 0, 0, 0.0});
    mProgram.code.shrink_to_fit();
    return std::move(mProgram);
}

void Compiler::generateOperator(MathParserNode*, const Shape& shape) {
    const Operation o = shape.operation;
    if (!shape.right) {
        later({unaryOp(o), 0, 0, 0.0});
        generate(shape.left);
        return;
    }
    const Shape left(shape.left), right(shape.right);
    if (left.leaf() && right.leaf()) {
        const Operand l = operand(left), r = operand(right);
        if (!l.var && !r.var) {
            // Two constants: folded on closing, unless their value is an error.
            emit({Op::LoadConst, 0, 0, l.constant});
            emit({binaryOp(o, Form::AccConst), 0, 0, r.constant});
        } else {
            const Form f = formFor(sourceOf(l), l.var && r.var ? Source::Var2 : sourceOf(r));
            const Operand& first = l.var || !r.var ? l : r; // the var operand, by its index
            emit({binaryOp(o, f), first.index, r.index, l.var ? r.constant : l.constant});
        }
    } else if (right.leaf()) {
        const Operand r = operand(right);
        later({binaryOp(o, formFor(Source::Acc, sourceOf(r))), r.index, 0, r.constant});
        generate(shape.left);
    } else if (left.leaf()) {
        const Operand l = operand(left);
        later({binaryOp(o, formFor(sourceOf(l), Source::Acc)), l.index, 0, l.constant});
        generate(shape.right);
    } else {
        later({binaryOp(o, Form::PopAcc), 0, 0, 0.0});
        generate(shape.right);
        later({Op::Push, 0, 0, 0.0});
        generate(shape.left);
    }
}

void Compiler::close(const Item& item) {
    std::vector<Instruction>& code = mProgram.code;
    if (mReads != item.readsAtStart || code.size() - item.start <= 1)
        return;
    // A failed operand fails its node, so a constant node over a failed
    // constant subtree is not run again: folding stays linear.
    if (mFailed > item.failedAtStart) {
        ++mFailed;
        return;
    }
    code.push_back({Op::End, 0, 0, 0.0});
    mScratch.resize(std::max(mScratch.size(), mProgram.depth));
    RowLanes<ExpressionValue> lanes(nullptr, mScratch.data(), mProgram.rules);
    interpret(code.data() + item.start, lanes);
    code.pop_back();
    if (lanes.acc.res() == ExpressionOk) {
        code.resize(item.start);
        code.push_back({Op::LoadConst, 0, 0, lanes.acc.val()});
    } else {
        ++mFailed;
    }
}

} // namespace

Program compile(MathParserNode* root, const std::vector<std::string>& names, const Rules& rules) {
    return Compiler(names, rules).run(root);
}

// The validator's names without building a slot table: they are its order.
std::vector<std::string> namesOf(MathParserNode* root) {
    std::vector<std::string_view> seen;
    std::vector<MathParserNode*> pending{root};
    while (!pending.empty()) {
        const Shape shape(pending.back());
        pending.pop_back();
        if (shape.kind == Shape::Kind::Slot)
            seen.push_back(*shape.name);
        if (shape.right)
            pending.push_back(shape.right);
        if (shape.left)
            pending.push_back(shape.left);
    }
    std::sort(seen.begin(), seen.end(), comp());
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    // Filled in place, not built from the range: libc++ before LLVM 16 leaks
    // a vector's storage when an element's copy throws in its constructor.
    std::vector<std::string> names;
    names.reserve(seen.size());
    for (const std::string_view name : seen)
        names.emplace_back(name);
    return names;
}

} // namespace MathParser::detail
