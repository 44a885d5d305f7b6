/*
 * Turns an expression tree into a flat list of instructions around one accumulator and a stack,
 * and runs that list. The constructor walks the tree with an explicit work list, folds subtrees
 * that read no numbers into constants, closes the program with End and may then have it translated
 * to machine code. Evaluation first computes plain doubles and only notes zero divisors and zero
 * bases; when one was met, the same program runs again over value-and-code records, which decide
 * the result. The column version does this for blocks of rows and repeats just the rows that were
 * flagged. Every runner relies on End to stop and on mDepth as the bound of its stack.
 */
#include <mathparser/CompiledFormula.h>
#include <mathparser/MathParserNode.h>
#include <mathparser/MathParserValidator.h>
#include "mathparser/CompiledForms.h"
#include "mathparser/EvaluationRules.h"
#include "mathparser/MachineCode.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace MathParser {

using Op = CompiledFormula::Op;
using Instruction = CompiledFormula::Instruction;

namespace {

// ORDER NODE KINDS
enum class Kind { Const, Slot, Neg, Sum, Sub, Mul, Div, Power, Sqrt, Ln, Tan, Sin, Cos };

// What a node is and what it holds, found by one visit.
class Shape final : public MathParserVisitor {
public:
    // The visit calls back into the one override that fits the node, so the fields are filled when
    // construction ends. The node must not be null.
    explicit Shape(MathParserNode* node) { node->visit(this); }

    Kind kind = Kind::Const;
    MathParserNode* left = nullptr; // the operand of one-operand nodes too
    // Null for leaves and for one-operand nodes; the generator tells one-operand nodes from binary
    // ones by this.
    MathParserNode* right = nullptr;
    double value = 0.0;
    // Points at the name inside the slot node, so it is valid only while the tree lives, and it
    // stays null for other nodes.
    const std::string* name = nullptr;

    bool leaf() const noexcept { return kind == Kind::Const || kind == Kind::Slot; }

private:
    void one(Kind k, MathParserNode* sub) {
        kind = k;
        left = sub;
    }
    void two(Kind k, MathParser_A2Oper* n) {
        kind = k;
        left = n->getLeftNode();
        right = n->getRightNode();
    }
    // ORDER VISITOR OPERATIONS
    void visitConst(MathParser_Const* n) override {
        kind = Kind::Const;
        value = n->getValue();
    }
    void visitSlot(MathParser_Slot* n) override {
        kind = Kind::Slot;
        name = &n->slotName();
    }
    void visitNegOper(MathParser_NegOper* n) override { one(Kind::Neg, n->getSubNode()); }
    void visitSumOper(MathParser_SumOper* n) override { two(Kind::Sum, n); }
    void visitSubOper(MathParser_SubOper* n) override { two(Kind::Sub, n); }
    void visitMulOper(MathParser_MulOper* n) override { two(Kind::Mul, n); }
    void visitDivOper(MathParser_DivOper* n) override { two(Kind::Div, n); }
    void visitPowerOper(MathParser_PowerOper* n) override { two(Kind::Power, n); }
    void visitSqrtOper(MathParser_SqrtOper* n) override { one(Kind::Sqrt, n->getSubNode()); }
    void visitLnOper(MathParser_LnOper* n) override { one(Kind::Ln, n->getSubNode()); }
    void visitTanOper(MathParser_TanOper* n) override { one(Kind::Tan, n->getSubNode()); }
    void visitSinOper(MathParser_SinOper* n) override { one(Kind::Sin, n->getSubNode()); }
    void visitCosOper(MathParser_CosOper* n) override { one(Kind::Cos, n->getSubNode()); }
};

using detail::Arith;
using detail::Form;
using detail::arithOf;
using detail::binaryOp;
using detail::formOf;
using detail::isBinary;
// operation(Arith) converts by adding an offset, so both enums must list the binary operators in
// the same order. This checks the distance between the first and the last; the order of those
// between them is not checked here.
static_assert(int(detail::Operation::Power) - int(detail::Operation::Sum) == int(Arith::Pow));

// Asked only for nodes with two operands, so whatever is left for the default is Power.
Arith arithOf(Kind k) {
    switch (k) {
    case Kind::Sum: return Arith::Add;
    case Kind::Sub: return Arith::Sub;
    case Kind::Mul: return Arith::Mul;
    case Kind::Div: return Arith::Div;
    default: return Arith::Pow;
    }
}

// Asked only for nodes with one operand, so the default is Cos. A new one-operand kind needs its
// own case here, or it would be compiled as a cosine.
Op unaryOp(Kind kind) {
    switch (kind) {
    case Kind::Neg: return Op::Neg;
    case Kind::Sqrt: return Op::Sqrt;
    case Kind::Ln: return Op::Ln;
    case Kind::Tan: return Op::Tan;
    case Kind::Sin: return Op::Sin;
    default: return Op::Cos;
    }
}

// Tells whether an instruction takes an operand from the caller's numbers. Folding depends on it
// to recognise constant code, and the column evaluation to know when index refers to a column.
// AccConst, ConstAcc and PopAcc do not read numbers, and their index is just 0.
bool readsNumbers(const Instruction& i) {
    if (i.op == Op::LoadVar)
        return true;
    if (!isBinary(i.op))
        return false;
    const Form f = formOf(i.op);
    return f == Form::AccVar || f == Form::VarAcc || f == Form::VarVar || f == Form::VarConst ||
           f == Form::ConstVar;
}

// The fast path's arithmetic: plain doubles, noting a zero divisor or a zero base.
template <Arith A>
inline double arith(double l, double r, bool& zero) {
    if constexpr (A == Arith::Add)
        return l + r;
    else if constexpr (A == Arith::Sub)
        return l - r;
    else if constexpr (A == Arith::Mul)
        return l * r;
    else if constexpr (A == Arith::Div) {
        zero |= r == 0.0; // -0.0 too, NaN not
        return l / r;
    } else {
        // Any zero base is noted, whatever the exponent: 0 to the power 2 gives a plain 0 here,
        // yet the flag still sends the evaluation to the exact path, where the shared rule
        // decides.
        zero |= l == 0.0;
        return std::pow(l, r);
    }
}

// The same arithmetic for a block of rows, where each row has a flag of one byte. The flag is
// or-ed in, so a zero met by an earlier instruction stays noted to the end of the program.
template <Arith A>
inline double arith(double l, double r, unsigned char& zero) {
    bool z = false;
    const double v = arith<A>(l, r, z);
    zero |= z;
    return v;
}

// The shared rule of an operator.
detail::Operation operation(Arith a) {
    // Shifts by position: Arith::Mul is 2, so it becomes the Operation two places after Sum.
    return static_cast<detail::Operation>(static_cast<int>(detail::Operation::Sum) + static_cast<int>(a));
}
// Reached only with one-operand instructions, since exactRun handles binary ones, loads, Push and
// End before it; hence Cos as the default.
detail::Operation operation(Op op) {
    switch (op) {
    case Op::Neg: return detail::Operation::Neg;
    case Op::Sqrt: return detail::Operation::Sqrt;
    case Op::Ln: return detail::Operation::Ln;
    case Op::Tan: return detail::Operation::Tan;
    case Op::Sin: return detail::Operation::Sin;
    default: return detail::Operation::Cos;
    }
}

// The program over records, combining them as the tree walker does; code ends
// with End. Used when the fast path met a zero test, and to fold constants.
ExpressionValue exactRun(const Instruction* code, const double* numbers, std::vector<ExpressionValue>& stack) {
    ExpressionValue acc;
    for (const Instruction* ip = code;; ++ip) {
        const Op op = ip->op;
        if (isBinary(op)) {
            // The numbers are null while the constructor folds constants. Code being folded has no
            // instruction that reads them, so the 0.0 put in their place never becomes an operand.
            const ExpressionValue var(numbers ? numbers[ip->index] : 0.0), constant(ip->constant);
            ExpressionValue l, r;
            switch (formOf(op)) {
            case Form::AccVar: l = acc; r = var; break;
            case Form::AccConst: l = acc; r = constant; break;
            case Form::VarAcc: l = var; r = acc; break;
            case Form::ConstAcc: l = constant; r = acc; break;
            // The left operand was computed first and pushed, and the right one is still in acc.
            // Taking them the other way round would reverse subtraction, division and power.
            case Form::PopAcc: l = stack.back(); stack.pop_back(); r = acc; break;
            case Form::VarVar: l = var; r = ExpressionValue(numbers[ip->index2]); break;
            case Form::VarConst: l = var; r = constant; break;
            case Form::ConstVar: l = constant; r = var; break;
            }
            acc = detail::combine(operation(arithOf(op)), l, r);
            continue;
        }
        switch (op) {
        case Op::LoadVar: acc = ExpressionValue(numbers[ip->index]); break;
        case Op::LoadConst: acc = ExpressionValue(ip->constant); break;
        case Op::Push: stack.push_back(acc); break;
        case Op::End: return acc;
        default: acc = detail::apply(operation(op), acc); break;
        }
    }
}

} // namespace

// Asks the validator, given an empty slot table, for the slots of the tree and keeps the keys in
// the order its result is iterated. That order fixes the positions when the list is passed to the
// constructor.
std::vector<std::string> CompiledFormula::namesOf(MathParserNode* root) {
    std::vector<std::string> names;
    for (const auto& entry : MathParserValidator(SlotMap()).GetSlots(root))
        names.push_back(entry.first);
    return names;
}

CompiledFormula::CompiledFormula(MathParserNode* root, std::vector<std::string> names, Backend backend)
    : mNames(std::move(names)) {
    // The keys are views into the strings of mNames, which must therefore stay unchanged while
    // this map is in use. Filling from the back lets the lowest position be written last: for x,
    // y, x the name x gets 2 and then 0.
    std::unordered_map<std::string_view, std::uint32_t> position;
    for (std::size_t i = mNames.size(); i-- > 0;)
        position[mNames[i]] = static_cast<std::uint32_t>(i); // the first of repeated names wins
    // A leaf as an operand: a number's position, or a constant. A name missing
    // from names reads as a name missing from a slot table: 0.0.
    struct Operand {
        bool var;
        std::uint32_t index;
        double constant;
    };
    // Because a missing name becomes a constant, it counts as one in folding too: a subtree made
    // only of constants and missing names shrinks to a single LoadConst.
    const auto operand = [&position](const Shape& leaf) -> Operand {
        if (leaf.kind == Kind::Const)
            return {false, 0, leaf.value};
        const auto it = position.find(*leaf.name);
        if (it == position.end())
            return {false, 0, 0.0};
        return {true, it->second, 0.0};
    };

    // Generates code without recursion: a task generates a node, emits an
    // instruction already decided, or closes a node, folding its code into one
    // constant when it reads no numbers and computes without an error.
    enum class Task { Generate, Emit, Close };
    struct Item {
        Task task;
        MathParserNode* node;
        Instruction instruction;
        std::size_t start;          // Close: where the node's code begins
        std::size_t readsAtStart;   // Close: instructions reading numbers before it
        std::size_t failedAtStart;  // Close: folds that failed before it
    };
    std::size_t reads = 0;  // instructions emitted so far that read numbers
    std::size_t failed = 0; // constant subtrees whose value is an error
    std::size_t depth = 0;
    // Each Push is later matched by one PopAcc, so depth returns to its former value once a node
    // is complete. mDepth keeps the highest level seen and is not lowered when code is folded
    // away, so it may exceed what the final program needs but never falls short of it.
    const auto emit = [&](const Instruction& i) {
        mCode.push_back(i);
        reads += readsNumbers(i) ? 1 : 0;
        if (i.op == Op::Push)
            mDepth = std::max(mDepth, ++depth);
        else if (isBinary(i.op) && formOf(i.op) == Form::PopAcc)
            --depth;
    };

    std::vector<ExpressionValue> scratch;
    // The work list is a stack: what is pushed last is done first. The pushes below therefore
    // stand in the reverse of the order in which the code comes out.
    std::vector<Item> work{{Task::Generate, root, {}, 0, 0, 0}};
    while (!work.empty()) {
        // Copied, not referred to: the item is popped at once, and the pushes that follow may move
        // the list's storage.
        const Item item = work.back();
        work.pop_back();
        if (item.task == Task::Emit) {
            emit(item.instruction);
            continue;
        }
        if (item.task == Task::Close) {
            // An unchanged count of reads means that the node's code is constant. For (2+3)*4 the
            // inner node has already become LoadConst 5, so closing the outer one runs LoadConst
            // 5, MulAccConst 4 and leaves LoadConst 20.
            if (reads == item.readsAtStart && mCode.size() - item.start > 1) {
                // A failed operand fails its node, so a constant node over a
                // failed constant subtree is not run again: folding stays linear.
                if (failed > item.failedAtStart) {
                    ++failed;
                    continue;
                }
                // exactRun stops only at End, so one is lent to the unfinished program. The node's
                // code can run by itself from item.start: it begins with its own load and pops all
                // that it pushes, which also leaves scratch empty for the next fold.
                mCode.push_back({Op::End, 0, 0, 0.0});
                const ExpressionValue v = exactRun(mCode.data() + item.start, nullptr, scratch);
                mCode.pop_back();
                if (v.res() == ExpressionOk) {
                    // Replacing the code bypasses emit on purpose: the removed instructions read
                    // no numbers and their pushes and pops cancel out, so reads and depth are
                    // still right.
                    mCode.resize(item.start);
                    mCode.push_back({Op::LoadConst, 0, 0, v.val()});
                } else {
                    // The instructions of a failed node stay in the program, so that each
                    // evaluation arrives at the same error and carries it upwards. A folded double
                    // could not hold the error code.
                    ++failed;
                }
            }
            continue;
        }
        const Shape shape(item.node);
        if (shape.leaf()) {
            const Operand o = operand(shape);
            // A leaf is a single instruction already and gets no Close. This is reached for a tree
            // that is one leaf and for the leaf operand of a one-operand node; leaves under binary
            // nodes are put into the instruction's form.
            emit(o.var ? Instruction{Op::LoadVar, o.index, 0, 0.0} : Instruction{Op::LoadConst, 0, 0, o.constant});
            continue;
        }
        // Pushed before the tasks of the operands, so it comes up after them all. The three
        // counters are taken now, before any code of this node exists, to be compared on closing.
        work.push_back({Task::Close, item.node, {}, mCode.size(), reads, failed});
        if (!shape.right) {
            work.push_back({Task::Emit, nullptr, {unaryOp(shape.kind), 0, 0, 0.0}, 0, 0, 0});
            work.push_back({Task::Generate, shape.left, {}, 0, 0, 0});
            continue;
        }
        const Arith a = arithOf(shape.kind);
        // Looking one level down lets a leaf operand become part of the binary instruction, which
        // saves a load and often a push.
        const Shape left(shape.left), right(shape.right);
        if (left.leaf() && right.leaf()) {
            const Operand l = operand(left), r = operand(right);
            if (!l.var && !r.var) {
                // Two constants: their value, unless it is an error.
                emit({Op::LoadConst, 0, 0, l.constant});
                // Both instructions go out at once, and the Close already waiting folds them: 2+3
                // is LoadConst 2, AddAccConst 3 for a moment and then LoadConst 5.
                emit({binaryOp(a, Form::AccConst), 0, 0, r.constant});
            } else if (l.var && r.var) {
                emit({binaryOp(a, Form::VarVar), l.index, r.index, 0.0});
            } else if (l.var) {
                emit({binaryOp(a, Form::VarConst), l.index, 0, r.constant});
            } else {
                // The number's position goes into index although it is the right operand, because
                // ConstVar has just one number. With x at position 1, 2-x becomes SubConstVar with
                // index 1 and constant 2.
                emit({binaryOp(a, Form::ConstVar), r.index, 0, l.constant});
            }
        } else if (right.leaf()) {
            const Operand r = operand(right);
            // Index and constant are both filled from the operand, the unused one being 0; the
            // form tells the runners which of them counts.
            work.push_back({Task::Emit, nullptr, {binaryOp(a, r.var ? Form::AccVar : Form::AccConst), r.index, 0, r.constant}, 0, 0, 0});
            work.push_back({Task::Generate, shape.left, {}, 0, 0, 0});
        } else if (left.leaf()) {
            const Operand l = operand(left);
            // The right side is computed first although the leaf stands on the left, which needs
            // no push, and the form keeps the sides apart: x-(y*z) becomes MulVarVar y z, then
            // SubVarAcc x.
            work.push_back({Task::Emit, nullptr, {binaryOp(a, l.var ? Form::VarAcc : Form::ConstAcc), l.index, 0, l.constant}, 0, 0, 0});
            work.push_back({Task::Generate, shape.right, {}, 0, 0, 0});
        } else {
            // The result of the left side must be saved before the right side overwrites acc.
            // (a+b)*(c+d) comes out as AddVarVar a b, Push, AddVarVar c d, MulPopAcc, with one
            // value on the stack at most.
            work.push_back({Task::Emit, nullptr, {binaryOp(a, Form::PopAcc), 0, 0, 0.0}, 0, 0, 0});
            work.push_back({Task::Generate, shape.right, {}, 0, 0, 0});
            work.push_back({Task::Emit, nullptr, {Op::Push, 0, 0, 0.0}, 0, 0, 0});
            work.push_back({Task::Generate, shape.left, {}, 0, 0, 0});
        }
    }
    mCode.push_back({Op::End, 0, 0, 0.0});
    mCode.shrink_to_fit();
    if (backend == Backend::MachineCode)
        mMachine = detail::MachineCode::translate(mCode, mDepth);
    // Stays null when no machine code was asked for or none was obtained; evaluate then goes to
    // the interpreter.
    mFast = mMachine ? mMachine->function() : nullptr;
}

namespace {

// A stack for the fast path: on the caller's stack when small enough.
constexpr std::size_t LocalDepth = 64;

} // namespace

// The eight forms of one operator as switch cases. They use acc, numbers, ip, sp and zero of the
// function they are expanded in. sp points just past the top value, so PopAcc steps back before it
// reads.
#define MATHPARSER_FAST_CASES(Name, A)                                                              \
    case Op::Name##AccVar: acc = arith<A>(acc, numbers[ip->index], zero); break;                   \
    case Op::Name##AccConst: acc = arith<A>(acc, ip->constant, zero); break;                       \
    case Op::Name##VarAcc: acc = arith<A>(numbers[ip->index], acc, zero); break;                   \
    case Op::Name##ConstAcc: acc = arith<A>(ip->constant, acc, zero); break;                       \
    case Op::Name##PopAcc: --sp; acc = arith<A>(*sp, acc, zero); break;                            \
    case Op::Name##VarVar: acc = arith<A>(numbers[ip->index], numbers[ip->index2], zero); break;   \
    case Op::Name##VarConst: acc = arith<A>(numbers[ip->index], ip->constant, zero); break;        \
    case Op::Name##ConstVar: acc = arith<A>(ip->constant, numbers[ip->index], zero); break;

// The fast path, in machine code or here, computes plain doubles and notes
// whether a zero divisor or a zero base was met; without one no record can
// carry ExpressionError, and the numbers are those of the tree walker. With
// one, the exact path decides.
CompiledFormula::CompiledFormula(CompiledFormula&& other) noexcept
    : mNames(std::move(other.mNames)), mCode(std::move(other.mCode)), mDepth(std::exchange(other.mDepth, 0)),
      mMachine(std::move(other.mMachine)), mFast(std::exchange(other.mFast, nullptr)) {
    // The source must not keep the entry of code it no longer owns.
    other.mNames.clear();
    // A moved-from vector need not be empty by itself, and program() recognises a moved-from
    // formula by its empty code.
    other.mCode.clear();
}

CompiledFormula& CompiledFormula::operator=(CompiledFormula&& other) noexcept {
    // Without this test, assigning a formula to itself would end with the clearing below and lose
    // its program.
    if (this != &other) {
        mNames = std::move(other.mNames);
        mCode = std::move(other.mCode);
        mDepth = std::exchange(other.mDepth, 0);
        // mFast is an entry into the code that mMachine owns, so the two must be replaced
        // together; the old entry may have no owner left after this line.
        mMachine = std::move(other.mMachine);
        mFast = std::exchange(other.mFast, nullptr);
        other.mNames.clear();
        other.mCode.clear();
    }
    return *this;
}

// A compiled program has at least End in it, so empty code occurs only after a move. The
// substitute is static, so the pointer stays valid after the call.
const CompiledFormula::Instruction* CompiledFormula::program() const noexcept {
    static const Instruction zero[] = {{Op::LoadConst, 0, 0, 0.0}, {Op::End, 0, 0, 0.0}};
    return mCode.empty() ? zero : mCode.data();
}

// Called by evaluate in two cases: machine code has flagged a zero, or there is no machine code.
// In the first case the fast path has already run, and repeating it here would only find the same
// zero.
ExpressionValue CompiledFormula::evaluateOtherwise(const double* numbers) const {
    if (mFast)
        return exact(numbers); // machine code met a zero test
    // Left uninitialised: a slot is written by Push before PopAcc reads it.
    double local[LocalDepth];
    std::unique_ptr<double[]> heap;
    double* stack = local;
    if (mDepth > LocalDepth) {
        heap.reset(new double[mDepth]);
        stack = heap.get();
    }
    double* sp = stack;
    double acc = 0.0;
    bool zero = false;
    for (const Instruction* ip = program();; ++ip) {
        switch (ip->op) {
        case Op::LoadVar: acc = numbers[ip->index]; break;
        case Op::LoadConst: acc = ip->constant; break;
        case Op::Push: *sp++ = acc; break;
        MATHPARSER_FAST_CASES(Add, Arith::Add)
        MATHPARSER_FAST_CASES(Sub, Arith::Sub)
        MATHPARSER_FAST_CASES(Mul, Arith::Mul)
        MATHPARSER_FAST_CASES(Div, Arith::Div)
        MATHPARSER_FAST_CASES(Pow, Arith::Pow)
        case Op::Neg: acc = -acc; break;
        // The one-operand functions set no flag. The square root of a negative number is NaN and
        // the logarithm of 0 is minus infinity, and both travel on as ordinary numbers.
        case Op::Sqrt: acc = std::sqrt(acc); break;
        case Op::Ln: acc = std::log(acc); break;
        case Op::Tan: acc = std::tan(acc); break;
        case Op::Sin: acc = std::sin(acc); break;
        case Op::Cos: acc = std::cos(acc); break;
        // The flag is looked at only here, so a zero met anywhere makes the whole program run
        // again from its start with the original numbers.
        case Op::End: return zero ? exact(numbers) : ExpressionValue(acc);
        }
    }
}
#undef MATHPARSER_FAST_CASES

// The stack is local to the call, so threads sharing the formula do not meet in it. Reserving
// mDepth places spares it from growing during the run.
ExpressionValue CompiledFormula::exact(const double* numbers) const {
    std::vector<ExpressionValue> stack;
    stack.reserve(mDepth);
    return exactRun(program(), numbers, stack);
}

// The batch counterpart of the cases above: each case loops over the n rows of the block, with c1
// and c2 as the columns of the number operands, k as the constant and one flag per row.
#define MATHPARSER_BATCH_CASES(Name, A)                                                                     \
    case Op::Name##AccVar: for (std::size_t r = 0; r < n; ++r) acc[r] = arith<A>(acc[r], c1[r], zero[r]); break; \
    case Op::Name##AccConst: for (std::size_t r = 0; r < n; ++r) acc[r] = arith<A>(acc[r], k, zero[r]); break;   \
    case Op::Name##VarAcc: for (std::size_t r = 0; r < n; ++r) acc[r] = arith<A>(c1[r], acc[r], zero[r]); break; \
    case Op::Name##ConstAcc: for (std::size_t r = 0; r < n; ++r) acc[r] = arith<A>(k, acc[r], zero[r]); break;   \
    case Op::Name##PopAcc:                                                                                  \
        sp -= Block;                                                                                        \
        for (std::size_t r = 0; r < n; ++r) acc[r] = arith<A>(sp[r], acc[r], zero[r]);                      \
        break;                                                                                              \
    case Op::Name##VarVar: for (std::size_t r = 0; r < n; ++r) acc[r] = arith<A>(c1[r], c2[r], zero[r]); break;  \
    case Op::Name##VarConst: for (std::size_t r = 0; r < n; ++r) acc[r] = arith<A>(c1[r], k, zero[r]); break;    \
    case Op::Name##ConstVar: for (std::size_t r = 0; r < n; ++r) acc[r] = arith<A>(k, c1[r], zero[r]); break;

void CompiledFormula::evaluate(const double* const* columns, std::size_t rows, double* values,
                               ExpressionResult* codes) const {
    // Rows go through the program a block at a time, each instruction over the
    // whole block, so that dispatch is paid once a block.
    constexpr std::size_t Block = 128;
    // A stack level holds one double for each row of a block, so a depth of 2 takes 256 doubles.
    // It is allocated once and reused by every block.
    std::vector<double> stackStorage(mDepth * Block);
    std::vector<double> row(mNames.size());
    double acc[Block];
    unsigned char zero[Block];
    // The last block may be shorter: 300 rows run as 128, 128 and 44. With no rows, nothing is
    // written.
    for (std::size_t first = 0; first < rows; first += Block) {
        const std::size_t n = std::min(Block, rows - first);
        std::fill(zero, zero + n, 0);
        double* sp = stackStorage.data();
        for (const Instruction* ip = program(); ip->op != Op::End; ++ip) {
            const bool reads = readsNumbers(*ip);
            // Columns are looked up only for instructions that read numbers. Elsewhere index is a
            // mere 0, and a formula without names has no column 0 to look up.
            const double* c1 = reads ? columns[ip->index] + first : nullptr;
            const double* c2 = isBinary(ip->op) && formOf(ip->op) == Form::VarVar ? columns[ip->index2] + first : nullptr;
            const double k = ip->constant;
            switch (ip->op) {
            case Op::LoadVar: std::copy(c1, c1 + n, acc); break;
            case Op::LoadConst: std::fill(acc, acc + n, k); break;
            // The stack moves by a full Block even when n is smaller, to match the step back in
            // PopAcc.
            case Op::Push: std::copy(acc, acc + n, sp); sp += Block; break;
            MATHPARSER_BATCH_CASES(Add, Arith::Add)
            MATHPARSER_BATCH_CASES(Sub, Arith::Sub)
            MATHPARSER_BATCH_CASES(Mul, Arith::Mul)
            MATHPARSER_BATCH_CASES(Div, Arith::Div)
            MATHPARSER_BATCH_CASES(Pow, Arith::Pow)
            case Op::Neg: for (std::size_t r = 0; r < n; ++r) acc[r] = -acc[r]; break;
            case Op::Sqrt: for (std::size_t r = 0; r < n; ++r) acc[r] = std::sqrt(acc[r]); break;
            case Op::Ln: for (std::size_t r = 0; r < n; ++r) acc[r] = std::log(acc[r]); break;
            case Op::Tan: for (std::size_t r = 0; r < n; ++r) acc[r] = std::tan(acc[r]); break;
            case Op::Sin: for (std::size_t r = 0; r < n; ++r) acc[r] = std::sin(acc[r]); break;
            case Op::Cos: for (std::size_t r = 0; r < n; ++r) acc[r] = std::cos(acc[r]); break;
            // The loop ends before End is dispatched; the case is here so that the switch names
            // every operation.
            case Op::End: break;
            }
        }
        for (std::size_t r = 0; r < n; ++r) {
            if (zero[r]) {
                // The exact path wants one row's numbers side by side in the order of the names,
                // so they are gathered from the columns. Only flagged rows pay for this, and their
                // neighbours in the block keep their fast results.
                for (std::size_t i = 0; i < mNames.size(); ++i)
                    row[i] = columns[i][first + r];
                const ExpressionValue v = exact(row.data());
                values[first + r] = v.val();
                codes[first + r] = v.res();
            } else {
                values[first + r] = acc[r];
                codes[first + r] = ExpressionOk;
            }
        }
    }
}
#undef MATHPARSER_BATCH_CASES

} // namespace MathParser
