#include "compile/Compiler.h"
#include <mathparser/MathParserNode.h>
#include <mathparser/SlotMap.h>
#include "compile/Interpreter.h"

#include <algorithm>
#include <cstring>
#include <optional>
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

// The tree as a graph of its distinct parts: subtrees of the same operator
// over the same parts are one part, leaves that read the same number or hold
// the same constant (bit for bit: -0.0 is not 0.0, nor one NaN another) too.
// A part that more than one part uses is computed once a row.
struct Part {
    static constexpr std::uint32_t None = ~std::uint32_t(0);
    Operand operand{};                       // of a leaf
    std::uint32_t left = None, right = None; // its operands' parts; right None for one operand
    std::uint32_t uses = 0;                  // by other parts, each use counted, and by the root
    bool leaf = true;
    Operation operation{};                   // of an operator
    bool remembered = false;                 // whether its value is remembered, to be recalled where it occurs again
};

// What makes parts the same: a leaf's operand, bit for bit, or an operator
// and its operands' parts.
std::uint64_t bitsOf(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}
double valueOf(std::uint64_t bits) {
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}
bool same(const Part& a, const Part& b) {
    if (a.leaf != b.leaf)
        return false;
    if (a.leaf)
        return a.operand.var == b.operand.var &&
               (a.operand.var ? a.operand.index == b.operand.index
                              : bitsOf(a.operand.constant) == bitsOf(b.operand.constant));
    return a.operation == b.operation && a.left == b.left && a.right == b.right;
}
std::uint64_t hashOf(const Part& p) {
    const std::uint64_t what = p.leaf ? (p.operand.var ? 1u : 0u) : 2u + static_cast<std::uint64_t>(p.operation);
    const std::uint64_t first = p.leaf ? (p.operand.var ? p.operand.index : bitsOf(p.operand.constant)) : p.left;
    const std::uint64_t second = p.leaf ? 0u : p.right;
    // Mixed so that every bit counts in the low ones the table looks at:
    // constants such as 1.0 have none of their own there.
    std::uint64_t h = what * 0x9E3779B97F4A7C15u ^ first * 0xC2B2AE3D27D4EB4Fu ^ second * 0x165667B19E3779F9u;
    h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9u;
    h = (h ^ (h >> 27)) * 0x94D049BB133111EBu;
    return h ^ (h >> 31);
}

// The parts found so far by what they are: open addressing over their
// indexes in parts, at most half full, so that a part is found in a few
// steps. Each slot holds its part's hash too, so that a search looks at
// parts only where the hashes agree: large trees then stay out of the caches'
// way.
class PartTable {
public:
    // The index of the part the same as p, p being added to parts where there is none yet.
    std::uint32_t find(const Part& p, std::vector<Part>& parts) {
        if (2 * (parts.size() + 1) > mSlots.size())
            grow(parts);
        const std::uint64_t hash = hashOf(p);
        const std::uint32_t tag = static_cast<std::uint32_t>(hash >> 32);
        for (std::size_t at = hash & mask();; at = (at + 1) & mask()) {
            Slot& slot = mSlots[at];
            if (slot.part == Part::None) {
                slot = {static_cast<std::uint32_t>(parts.size()), tag};
                parts.push_back(p);
                return slot.part;
            }
            if (slot.tag == tag && same(parts[slot.part], p))
                return slot.part;
        }
    }

private:
    struct Slot {
        std::uint32_t part = Part::None; // its index in parts, or None for an empty slot
        std::uint32_t tag = 0;           // its hash's high half
    };
    std::size_t mask() const { return mSlots.size() - 1; }
    void grow(const std::vector<Part>& parts) {
        mSlots.assign(std::max<std::size_t>(64, 2 * mSlots.size()), Slot{});
        for (std::uint32_t i = 0; i < parts.size(); ++i) {
            const std::uint64_t hash = hashOf(parts[i]);
            std::size_t at = hash & mask();
            while (mSlots[at].part != Part::None)
                at = (at + 1) & mask();
            mSlots[at] = {i, static_cast<std::uint32_t>(hash >> 32)};
        }
    }

    std::vector<Slot> mSlots;
};

// An operand that reads no computed number: a number, by its index, or a
// constant, by its bits (a leaf's, or a constant part's folded value), or a
// constant part whose value is an error.
struct Plain {
    enum Kind : unsigned char { Constant, Number, Failed } kind;
    std::uint64_t bits;
};

// An operator over plain operands (right null for one operand), as a number
// that is the same for the same operator over the same operands (and rarely for others).
std::uint64_t keyOf(Operation operation, const Plain& left, const Plain* right) {
    const unsigned rightKind = right ? static_cast<unsigned>(right->kind) : 3u;
    const std::uint64_t what = static_cast<std::uint64_t>(operation) << 4 | rightKind << 2 | left.kind;
    std::uint64_t h = what * 0x9E3779B97F4A7C15u ^ left.bits * 0xC2B2AE3D27D4EB4Fu ^
                      (right ? right->bits : 0u) * 0x165667B19E3779F9u;
    h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9u;
    h = (h ^ (h >> 27)) * 0x94D049BB133111EBu;
    return h ^ (h >> 31);
}

// The keys met so far: open addressing, at most half full, in place while
// few. Two keys that differ only in their lowest bit count as the same
// (0 marks a free slot): a false alarm only costs compiling the tree as
// parts, which then finds nothing to remember.
class SeenKeys {
public:
    // Whether key was met before; it is met from now on.
    bool seen(std::uint64_t key) {
        key |= 1;
        if (2 * (mCount + 1) > mCapacity)
            grow();
        std::uint64_t* const slots = this->slots();
        for (std::size_t at = key & (mCapacity - 1);; at = (at + 1) & (mCapacity - 1)) {
            if (slots[at] == 0) {
                slots[at] = key;
                ++mCount;
                return false;
            }
            if (slots[at] == key)
                return true;
        }
    }

private:
    std::uint64_t* slots() { return mHeap.empty() ? mInline : mHeap.data(); }
    void grow() {
        std::vector<std::uint64_t> next(2 * mCapacity, 0);
        const std::uint64_t* const old = slots();
        for (std::size_t i = 0; i < mCapacity; ++i)
            if (old[i] != 0) {
                std::size_t at = old[i] & (next.size() - 1);
                while (next[at] != 0)
                    at = (at + 1) & (next.size() - 1);
                next[at] = old[i];
            }
        mHeap.swap(next);
        mCapacity = mHeap.size();
    }

    std::uint64_t mInline[32] = {};
    std::vector<std::uint64_t> mHeap;
    std::size_t mCapacity = 32, mCount = 0;
};

// A stack that keeps its room once grown, its pushes short enough to stay
// inline in the walks (each node pushes and pops several times).
template <class T>
class Stack {
public:
    bool empty() const noexcept { return mSize == 0; }
    T& back() noexcept { return mItems[mSize - 1]; }
    void pop_back() noexcept { --mSize; }
    void push_back(const T& item) {
        if (mSize == mRoom)
            grow();
        mItems[mSize++] = item;
    }

private:
    void grow() {
        mItems.resize(std::max<std::size_t>(16, 2 * mRoom));
        mRoom = mItems.size();
    }

    std::vector<T> mItems;
    std::size_t mSize = 0, mRoom = 0;
};

class Compiler {
public:
    Compiler(const std::vector<std::string>& names, const Rules& rules) {
        mProgram.rules = rules;
        // Sorted by name, then position, so that the first of repeated names is found.
        mPosition.reserve(names.size());
        for (std::size_t i = 0; i < names.size(); ++i)
            mPosition.push_back({names[i], static_cast<std::uint32_t>(i)});
        std::sort(mPosition.begin(), mPosition.end(), [](const Named& a, const Named& b) {
            return before(a.name, b.name) || (a.name == b.name && a.position < b.position);
        });
        mProgram.code.reserve(32);
    }

    Program run(MathParserNode* root);

private:
    // Generates the merged parts' code without recursion: a task generates a
    // part, emits an instruction already decided, or closes a part (close).
    enum class Task { Generate, Emit, Close };
    struct Item {
        Task task;
        std::uint32_t part;
        Instruction instruction;
        std::size_t start;         // Close: where the part's code begins
        std::size_t readsAtStart;  // Close: instructions reading numbers before it
        std::size_t failedAtStart; // Close: folds that failed before it
    };

    // A name missing from names reads as one missing from a slot table: 0.0.
    Operand operand(const Shape& leaf) const {
        if (leaf.kind == Shape::Kind::Const)
            return {false, 0, leaf.value};
        const std::string_view name = *leaf.name;
        const auto it = std::lower_bound(mPosition.begin(), mPosition.end(), name,
                                         [](const Named& a, std::string_view n) { return before(a.name, n); });
        if (it == mPosition.end() || before(name, it->name))
            return {false, 0, 0.0};
        return {true, it->position, 0.0};
    }
    static Source sourceOf(const Operand& o) { return o.var ? Source::Var : Source::Const; }

    bool generateTree(MathParserNode* root);
    std::uint32_t partsOf(MathParserNode* root);
    void generateParts(std::uint32_t root);
    void emit(const Instruction& i) {
        mProgram.code.push_back(i);
        mReads += readsNumbers(i) ? 1 : 0;
        if (i.op == Op::Push)
            mProgram.depth = std::max(mProgram.depth, ++mDepth);
        else if (isBinary(i.op) && leftOf(formOf(i.op)) == Source::Pop)
            --mDepth;
    }
    void later(const Instruction& i) { mWork.push_back({Task::Emit, 0, i, 0, 0, 0}); }
    void generate(std::uint32_t part) { mWork.push_back({Task::Generate, part, {}, 0, 0, 0}); }
    bool close(std::size_t start, std::size_t readsAtStart, std::size_t failedAtStart);
    void generateOperator(const Part& part);
    std::optional<double> foldedValue(const Part& part);
    void emitOverLeaves(Operation o, const Operand& l, const Operand& r);
    void placeRemembered();

    // An order of names that is quick on short ones: by length, then by
    // their first character, then by the rest.
    static bool before(std::string_view a, std::string_view b) {
        if (a.size() != b.size())
            return a.size() < b.size();
        if (a.empty() || a[0] != b[0])
            return !a.empty() && static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
        return a.size() > 1 && std::memcmp(a.data() + 1, b.data() + 1, a.size() - 1) < 0;
    }
    struct Named {
        std::string_view name;
        std::uint32_t position;
    };
    std::vector<Named> mPosition;
    std::vector<Part> mParts;
    bool mRemembers = false; // whether any part's value is remembered
    Program mProgram;
    Stack<Item> mWork;
    std::vector<ExpressionValue> mScratch;
    std::size_t mReads = 0;  // instructions emitted so far that read numbers
    std::size_t mFailed = 0; // constant subtrees whose value is an error
    std::size_t mDepth = 0;  // values pushed now
};

// The program of the tree, generated in one walk without recursion, as long
// as no part that reads numbers is repeated; returns false, the walk left
// unfinished, when two operators that read numbers over plain operands alone
// are the same (or, rarely, seem to be): every repeated part that reads
// numbers holds one, and the tree is then compiled as parts. Repeated
// constant parts are folded each time, as the parts would be.
bool Compiler::generateTree(MathParserNode* root) {
    // A node is visited, then each operand, then it is finished as the
    // operator it was found to be; finished operands wait on done for their
    // operator: a leaf's operand, or a computed value in the accumulator.
    struct Visit {
        MathParserNode* node;   // null once visited
        std::uint32_t start;    // finishing: where the operator's code begins (parts are counted in 32 bits)
        std::uint32_t readsAtStart, failedAtStart;
        Operation operation;
        bool binary;            // finishing
        bool alone;             // a leaf, or a part folded, here is loaded on its own: the root, a one-operand operator's operand
        bool right;             // the right operand of its operator
        bool pushed;            // finishing a right operand: its left one's value was pushed for it
    };
    struct Done {
        std::uint64_t bits; // of a leaf or a constant part, as Plain
        Plain::Kind kind;
        bool leaf;
        bool reads; // computed from the numbers
        Plain plain() const { return {kind, bits}; }
        Operand operand() const {
            return kind == Plain::Number ? Operand{true, static_cast<std::uint32_t>(bits), 0.0}
                                         : Operand{false, 0, valueOf(bits)};
        }
    };
    Stack<Visit> visits;
    Stack<Done> done;
    SeenKeys plainOperators;
    std::vector<Instruction>& code = mProgram.code;
    visits.push_back({root, 0, 0, 0, {}, false, true, false, false});
    while (!visits.empty()) {
        const Visit v = visits.back();
        visits.pop_back();
        if (v.node) {
            const Shape shape(v.node);
            if (shape.leaf()) {
                const Operand o = operand(shape);
                if (v.alone)
                    emit(o.var ? Instruction{Op::LoadVar, o.index, 0, 0.0} : Instruction{Op::LoadConst, 0, 0, o.constant});
                done.push_back(o.var ? Done{o.index, Plain::Number, true, false}
                                     : Done{bitsOf(o.constant), Plain::Constant, true, false});
                continue;
            }
            // Both operands computed: the left one's value waits on the stack.
            const bool pushed = v.right && !done.back().leaf;
            if (pushed)
                emit({Op::Push, 0, 0, 0.0});
            const bool binary = shape.right != nullptr;
            visits.push_back({nullptr, static_cast<std::uint32_t>(code.size()), static_cast<std::uint32_t>(mReads),
                              static_cast<std::uint32_t>(mFailed), shape.operation, binary, v.alone, v.right, pushed});
            if (binary)
                visits.push_back({shape.right, 0, 0, 0, {}, false, false, true, false});
            visits.push_back({shape.left, 0, 0, 0, {}, false, !binary, false, false});
            continue;
        }
        const Operation o = v.operation;
        Done r{};
        if (v.binary) {
            r = done.back();
            done.pop_back();
        }
        const Done l = done.back();
        if (!v.binary) {
            emit({unaryOp(o), 0, 0, 0.0});
        } else {
            if (l.leaf && r.leaf) {
                emitOverLeaves(o, l.operand(), r.operand());
            } else if (r.leaf) {
                const Operand right = r.operand();
                emit({binaryOp(o, formFor(Source::Acc, sourceOf(right))), right.index, 0, right.constant});
            } else if (l.leaf) {
                const Operand left = l.operand();
                emit({binaryOp(o, formFor(sourceOf(left), Source::Acc)), left.index, 0, left.constant});
            } else {
                emit({binaryOp(o, Form::PopAcc), 0, 0, 0.0});
            }
        }
        Done& result = done.back();
        result = {0, Plain::Failed, false, close(v.start, v.readsAtStart, v.failedAtStart)};
        if (result.reads) {
            const Plain right = r.plain();
            if (!l.reads && !r.reads && plainOperators.seen(keyOf(o, l.plain(), v.binary ? &right : nullptr)))
                return false;
        } else if (mFailed == v.failedAtStart && code.size() - v.start == 1 && code.back().op == Op::LoadConst) {
            result.kind = Plain::Constant; // folded
            result.bits = bitsOf(code.back().constant);
            // An operand folded is a constant as a leaf is, so that its
            // operator takes it as one: X^-1 is then a power by -1. The
            // left operand's value then stays in the accumulator.
            if (!v.alone) {
                code.pop_back();
                if (v.pushed) {
                    code.pop_back();
                    --mDepth;
                }
                result.leaf = true;
            }
        }
    }
    return true;
}

// The parts of the tree under root, without recursion; returns the root's.
std::uint32_t Compiler::partsOf(MathParserNode* root) {
    PartTable table;
    // A node is visited, then each operand, then it is finished as the
    // operator it was found to be; finished parts wait on done for their parent.
    struct Visit {
        MathParserNode* node; // null once visited
        Operation operation;
        bool binary;
    };
    Stack<Visit> visits;
    Stack<std::uint32_t> done;
    std::vector<std::uint32_t> numbers(mPosition.size(), Part::None); // the leaf of each number read
    mParts.reserve(32);
    visits.push_back({root, {}, false});
    while (!visits.empty()) {
        const Visit v = visits.back();
        visits.pop_back();
        Part part;
        if (v.node) {
            const Shape shape(v.node);
            if (!shape.leaf()) {
                visits.push_back({nullptr, shape.operation, shape.right != nullptr});
                if (shape.right)
                    visits.push_back({shape.right, {}, false});
                visits.push_back({shape.left, {}, false});
                continue;
            }
            part.operand = operand(shape);
        } else {
            part.leaf = false;
            part.operation = v.operation;
            if (v.binary) {
                part.right = done.back();
                done.pop_back();
            }
            part.left = done.back();
            done.pop_back();
            // An operator over constants alone is its value, unless that is
            // an error, as generateTree folds it: X^-1 is a power by -1.
            if (const std::optional<double> value = foldedValue(part)) {
                part = Part{};
                part.operand = {false, 0, *value};
            }
        }
        const std::size_t before = mParts.size();
        std::uint32_t found;
        if (part.leaf && part.operand.var) {
            // A number's leaf is found by its index.
            std::uint32_t& known = numbers[part.operand.index];
            if (known == Part::None) {
                known = static_cast<std::uint32_t>(mParts.size());
                mParts.push_back(part);
            }
            found = known;
        } else {
            found = table.find(part, mParts);
        }
        if (mParts.size() > before && !part.leaf) {
            // A new part uses its operands; a repeated one's operands were counted when first seen.
            ++mParts[part.left].uses;
            if (part.right != Part::None)
                ++mParts[part.right].uses;
        }
        done.push_back(found);
    }
    ++mParts[done.back()].uses;
    return done.back();
}

Program Compiler::run(MathParserNode* root) {
    if (!generateTree(root)) {
        mProgram.code.clear();
        mProgram.depth = mDepth = mReads = mFailed = 0;
        generateParts(partsOf(root));
    }
    mProgram.code.push_back({Op::End, 0, 0, 0.0});
    placeRemembered();
    mProgram.code.shrink_to_fit();
    return std::move(mProgram);
}

// The parts' code, each computed where it first occurs and, where other
// parts use it again and it reads numbers, remembered there and recalled after.
void Compiler::generateParts(std::uint32_t root) {
    generate(root);
    while (!mWork.empty()) {
        const Item item = mWork.back();
        mWork.pop_back();
        switch (item.task) {
        case Task::Emit: emit(item.instruction); break;
        case Task::Close:
            // The same number, and the same record on the exact path, as
            // computing it again where it occurs again.
            if (close(item.start, item.readsAtStart, item.failedAtStart) && mParts[item.part].uses > 1) {
                mParts[item.part].remembered = mRemembers = true;
                emit({Op::Remember, item.part, 0, 0.0});
            }
            break;
        case Task::Generate: {
            const Part& part = mParts[item.part];
            if (part.leaf) {
                const Operand& o = part.operand;
                emit(o.var ? Instruction{Op::LoadVar, o.index, 0, 0.0} : Instruction{Op::LoadConst, 0, 0, o.constant});
            } else if (part.remembered) {
                emit({Op::Recall, item.part, 0, 0.0}); // the index placed at the end
            } else {
                mWork.push_back({Task::Close, item.part, {}, mProgram.code.size(), mReads, mFailed});
                generateOperator(part);
            }
            break;
        }
        }
    }
}

// An operator over two leaves: one instruction, or over two constants a load
// and the operator, folded on closing.
void Compiler::emitOverLeaves(Operation o, const Operand& l, const Operand& r) {
    if (!l.var && !r.var) {
        // Two constants: folded on closing, unless their value is an error.
        emit({Op::LoadConst, 0, 0, l.constant});
        emit({binaryOp(o, Form::AccConst), 0, 0, r.constant});
    } else {
        const Form f = formFor(sourceOf(l), l.var && r.var ? Source::Var2 : sourceOf(r));
        const Operand& first = l.var || !r.var ? l : r; // the var operand, by its index
        emit({binaryOp(o, f), first.index, r.index, l.var ? r.constant : l.constant});
    }
}

void Compiler::generateOperator(const Part& part) {
    const Operation o = part.operation;
    if (part.right == Part::None) {
        later({unaryOp(o), 0, 0, 0.0});
        generate(part.left);
        return;
    }
    const Part& left = mParts[part.left];
    const Part& right = mParts[part.right];
    if (left.leaf && right.leaf) {
        emitOverLeaves(o, left.operand, right.operand);
    } else if (right.leaf) {
        const Operand r = right.operand;
        later({binaryOp(o, formFor(Source::Acc, sourceOf(r))), r.index, 0, r.constant});
        generate(part.left);
    } else if (left.leaf) {
        const Operand l = left.operand;
        later({binaryOp(o, formFor(sourceOf(l), Source::Acc)), l.index, 0, l.constant});
        generate(part.right);
    } else {
        later({binaryOp(o, Form::PopAcc), 0, 0, 0.0});
        generate(part.right);
        later({Op::Push, 0, 0, 0.0});
        generate(part.left);
    }
}

// The value of an operator part over constant leaves, or nothing where an
// operand is not one or the value is an error.
std::optional<double> Compiler::foldedValue(const Part& part) {
    const auto constantAt = [this](std::uint32_t p) { return mParts[p].leaf && !mParts[p].operand.var; };
    if (!constantAt(part.left) || (part.right != Part::None && !constantAt(part.right)))
        return std::nullopt;
    const double l = mParts[part.left].operand.constant;
    const Instruction code[] = {
        {Op::LoadConst, 0, 0, l},
        part.right == Part::None ? Instruction{unaryOp(part.operation), 0, 0, 0.0}
                                 : Instruction{binaryOp(part.operation, Form::AccConst), 0, 0,
                                               mParts[part.right].operand.constant},
        {Op::End, 0, 0, 0.0}};
    RowLanes<ExpressionValue> lanes(nullptr, nullptr, nullptr, mProgram.rules);
    interpret(code, lanes);
    if (lanes.acc.res() != ExpressionOk)
        return std::nullopt;
    return lanes.acc.val();
}

// Closes a part's code, which began at start: folds it into one constant
// when it reads no numbers and computes without an error. Returns whether it
// reads numbers.
bool Compiler::close(std::size_t start, std::size_t readsAtStart, std::size_t failedAtStart) {
    std::vector<Instruction>& code = mProgram.code;
    if (mReads != readsAtStart)
        return true;
    if (code.size() - start <= 1)
        return false;
    // A failed operand fails its node, so a constant node over a failed
    // constant subtree is not run again: folding stays linear.
    if (mFailed > failedAtStart) {
        ++mFailed;
        return false;
    }
    code.push_back({Op::End, 0, 0, 0.0});
    mScratch.resize(std::max(mScratch.size(), mProgram.depth));
    RowLanes<ExpressionValue> lanes(nullptr, mScratch.data(), nullptr, mProgram.rules);
    interpret(code.data() + start, lanes);
    code.pop_back();
    if (lanes.acc.res() == ExpressionOk) {
        code.resize(start);
        code.push_back({Op::LoadConst, 0, 0, lanes.acc.val()});
    } else {
        ++mFailed;
    }
    return false;
}

// Remembered values by part become indexes, each free again after its last
// recall, so that the program remembers as few at once as it can.
void Compiler::placeRemembered() {
    std::vector<Instruction>& code = mProgram.code;
    if (!mRemembers)
        return;
    constexpr std::size_t Never = ~std::size_t(0);
    std::vector<std::size_t> lastRecall(mParts.size(), Never);
    for (std::size_t i = 0; i < code.size(); ++i)
        if (code[i].op == Op::Recall)
            lastRecall[code[i].index] = i;
    std::vector<std::uint32_t> index(mParts.size()), free;
    for (std::size_t i = 0; i < code.size(); ++i) {
        Instruction& ins = code[i];
        if (ins.op == Op::Remember) {
            if (free.empty())
                free.push_back(static_cast<std::uint32_t>(mProgram.remembered++));
            const std::uint32_t part = ins.index;
            ins.index = index[part] = free.back();
            free.pop_back();
            if (lastRecall[part] == Never)
                free.push_back(ins.index); // not recalled
        } else if (ins.op == Op::Recall) {
            const std::uint32_t part = ins.index;
            ins.index = index[part];
            if (lastRecall[part] == i)
                free.push_back(ins.index);
        }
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
