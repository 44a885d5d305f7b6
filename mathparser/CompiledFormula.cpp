#include <mathparser/CompiledFormula.h>
#include <mathparser/MathParserNode.h>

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
    explicit Shape(MathParserNode* node) { node->visit(this); }

    Kind kind = Kind::Const;
    MathParserNode* left = nullptr; // the operand of one-operand nodes too
    MathParserNode* right = nullptr;
    double value = 0.0;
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

// The operation for a binary node: base is the Var form of its family, and the
// families are laid out Var, Const for each operator in the order Add, Sub,
// Mul, Div, Pow.
Op binaryOp(Op family, Kind kind, bool constant) {
    int offset = 0;
    switch (kind) {
    case Kind::Sum: offset = 0; break;
    case Kind::Sub: offset = 2; break;
    case Kind::Mul: offset = 4; break;
    case Kind::Div: offset = 6; break;
    default: offset = 8; break; // Power
    }
    return static_cast<Op>(static_cast<int>(family) + offset + (constant ? 1 : 0));
}

Op popOp(Kind kind) {
    switch (kind) {
    case Kind::Sum: return Op::AddPop;
    case Kind::Sub: return Op::SubPop;
    case Kind::Mul: return Op::MulPop;
    case Kind::Div: return Op::DivPop;
    default: return Op::PowPop;
    }
}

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

// Error records as the tree walker makes them. Operands are pure, so
// computing one that the walker would skip changes nothing: what matters is
// which record is passed on.
ExpressionValue combine(Op op, const ExpressionValue& l, const ExpressionValue& r) {
    const auto ok = [&](double v) { return ExpressionValue(v, std::min(l.res(), r.res())); };
    switch (op) {
    case Op::AddPop:
    case Op::SubPop:
    case Op::MulPop:
        if (l.res() == ExpressionError)
            return l;
        if (r.res() == ExpressionError)
            return r;
        return ok(op == Op::AddPop ? l.val() + r.val() : op == Op::SubPop ? l.val() - r.val() : l.val() * r.val());
    case Op::DivPop:
        if (r.res() == ExpressionError)
            return r;
        if (r.val() == 0.0)
            return ExpressionValue(0.0, ExpressionError);
        if (l.res() == ExpressionError)
            return l;
        return ok(l.val() / r.val());
    default: // PowPop
        if (r.res() == ExpressionError)
            return r;
        if (l.res() == ExpressionError)
            return l;
        if (l.val() == 0.0)
            return ExpressionValue(0.0, ExpressionError);
        return ok(std::pow(l.val(), r.val()));
    }
}

// The Pop form of an operation that takes one operand from the instruction.
Op asPop(Op op) {
    const int v = static_cast<int>(op);
    const int family = v >= static_cast<int>(Op::RAddVar) ? static_cast<int>(Op::RAddVar) : static_cast<int>(Op::AddVar);
    return static_cast<Op>(static_cast<int>(Op::AddPop) + (v - family) / 2);
}

// For the operations from AddVar to RPowConst, which come in Var, Const pairs.
bool isConstOperand(Op op) { return (static_cast<int>(op) - static_cast<int>(Op::AddVar)) % 2 == 1; }

bool takesName(Op op) {
    return op == Op::LoadVar || (op >= Op::AddVar && op <= Op::RPowConst && !isConstOperand(op));
}

} // namespace

CompiledFormula::CompiledFormula(MathParserNode* root, std::vector<std::string> names) : mNames(std::move(names)) {
    // Generates code for a subtree without recursion: a task either generates a
    // node or emits an instruction already decided.
    struct Task {
        MathParserNode* node; // null: emit
        Instruction instruction;
    };
    std::unordered_map<std::string_view, std::uint32_t> position;
    for (std::size_t i = mNames.size(); i-- > 0;)
        position[mNames[i]] = static_cast<std::uint32_t>(i); // the first of repeated names wins
    const auto operand = [&position](const Shape& leaf, Op varForm) -> Instruction {
        const auto constForm = static_cast<Op>(static_cast<int>(varForm) + 1);
        if (leaf.kind == Kind::Const)
            return {constForm, 0, leaf.value};
        const auto it = position.find(*leaf.name);
        if (it == position.end()) // reads as a name missing from the table: 0.0
            return {constForm, 0, 0.0};
        return {varForm, it->second, 0.0};
    };

    std::vector<Task> tasks{{root, {}}};
    std::size_t depth = 0;
    while (!tasks.empty()) {
        const Task task = tasks.back();
        tasks.pop_back();
        if (!task.node) {
            mCode.push_back(task.instruction);
            if (task.instruction.op == Op::Push)
                mDepth = std::max(mDepth, ++depth);
            else if (task.instruction.op >= Op::AddPop && task.instruction.op <= Op::PowPop)
                --depth;
            continue;
        }
        const Shape shape(task.node);
        if (shape.leaf()) {
            mCode.push_back(operand(shape, Op::LoadVar));
        } else if (!shape.right) {
            tasks.push_back({nullptr, {unaryOp(shape.kind), 0, 0.0}});
            tasks.push_back({shape.left, {}});
        } else if (const Shape right(shape.right); right.leaf()) {
            Instruction i = operand(right, Op::AddVar);
            i.op = binaryOp(Op::AddVar, shape.kind, isConstOperand(i.op));
            tasks.push_back({nullptr, i});
            tasks.push_back({shape.left, {}});
        } else if (const Shape left(shape.left); left.leaf()) {
            Instruction i = operand(left, Op::RAddVar);
            i.op = binaryOp(Op::RAddVar, shape.kind, isConstOperand(i.op));
            tasks.push_back({nullptr, i});
            tasks.push_back({shape.right, {}});
        } else {
            tasks.push_back({nullptr, {popOp(shape.kind), 0, 0.0}});
            tasks.push_back({shape.right, {}});
            tasks.push_back({nullptr, {Op::Push, 0, 0.0}});
            tasks.push_back({shape.left, {}});
        }
    }
    mCode.push_back({Op::End, 0, 0.0});
    mCode.shrink_to_fit();
}

namespace {

// A stack for the fast path: on the caller's stack when small enough.
constexpr std::size_t LocalDepth = 64;

} // namespace

// The fast path computes plain doubles and notes whether a zero divisor or a
// zero base was met; without one no record can carry ExpressionError, and the
// numbers are those of the tree walker. With one, the exact path decides.
ExpressionValue CompiledFormula::evaluate(const double* numbers) const {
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
    for (const Instruction* ip = mCode.data();; ++ip) {
        switch (ip->op) {
        case Op::LoadVar: acc = numbers[ip->index]; break;
        case Op::LoadConst: acc = ip->constant; break;
        case Op::AddVar: acc = acc + numbers[ip->index]; break;
        case Op::AddConst: acc = acc + ip->constant; break;
        case Op::SubVar: acc = acc - numbers[ip->index]; break;
        case Op::SubConst: acc = acc - ip->constant; break;
        case Op::MulVar: acc = acc * numbers[ip->index]; break;
        case Op::MulConst: acc = acc * ip->constant; break;
        case Op::DivVar: zero |= numbers[ip->index] == 0.0; acc = acc / numbers[ip->index]; break;
        case Op::DivConst: zero |= ip->constant == 0.0; acc = acc / ip->constant; break;
        case Op::PowVar: zero |= acc == 0.0; acc = std::pow(acc, numbers[ip->index]); break;
        case Op::PowConst: zero |= acc == 0.0; acc = std::pow(acc, ip->constant); break;
        case Op::RAddVar: acc = numbers[ip->index] + acc; break;
        case Op::RAddConst: acc = ip->constant + acc; break;
        case Op::RSubVar: acc = numbers[ip->index] - acc; break;
        case Op::RSubConst: acc = ip->constant - acc; break;
        case Op::RMulVar: acc = numbers[ip->index] * acc; break;
        case Op::RMulConst: acc = ip->constant * acc; break;
        case Op::RDivVar: zero |= acc == 0.0; acc = numbers[ip->index] / acc; break;
        case Op::RDivConst: zero |= acc == 0.0; acc = ip->constant / acc; break;
        case Op::RPowVar: zero |= numbers[ip->index] == 0.0; acc = std::pow(numbers[ip->index], acc); break;
        case Op::RPowConst: zero |= ip->constant == 0.0; acc = std::pow(ip->constant, acc); break;
        case Op::Push: *sp++ = acc; break;
        case Op::AddPop: acc = *--sp + acc; break;
        case Op::SubPop: acc = *--sp - acc; break;
        case Op::MulPop: acc = *--sp * acc; break;
        case Op::DivPop: zero |= acc == 0.0; acc = *--sp / acc; break;
        case Op::PowPop: --sp; zero |= *sp == 0.0; acc = std::pow(*sp, acc); break;
        case Op::Neg: acc = -acc; break;
        case Op::Sqrt: acc = std::sqrt(acc); break;
        case Op::Ln: acc = std::log(acc); break;
        case Op::Tan: acc = std::tan(acc); break;
        case Op::Sin: acc = std::sin(acc); break;
        case Op::Cos: acc = std::cos(acc); break;
        case Op::End: return zero ? exact(numbers) : ExpressionValue(acc);
        }
    }
}

// The same program over records, combining them as the tree walker does.
ExpressionValue CompiledFormula::exact(const double* numbers) const {
    std::vector<ExpressionValue> stack;
    stack.reserve(mDepth);
    ExpressionValue acc;
    for (const Instruction* ip = mCode.data();; ++ip) {
        const Op op = ip->op;
        const auto given = [&] {
            return ExpressionValue(isConstOperand(op) ? ip->constant : numbers[ip->index]);
        };
        switch (op) {
        case Op::LoadVar: acc = ExpressionValue(numbers[ip->index]); break;
        case Op::LoadConst: acc = ExpressionValue(ip->constant); break;
        case Op::AddVar: case Op::AddConst: case Op::SubVar: case Op::SubConst: case Op::MulVar:
        case Op::MulConst: case Op::DivVar: case Op::DivConst: case Op::PowVar: case Op::PowConst:
            acc = combine(asPop(op), acc, given());
            break;
        case Op::RAddVar: case Op::RAddConst: case Op::RSubVar: case Op::RSubConst: case Op::RMulVar:
        case Op::RMulConst: case Op::RDivVar: case Op::RDivConst: case Op::RPowVar: case Op::RPowConst:
            acc = combine(asPop(op), given(), acc);
            break;
        case Op::Push: stack.push_back(acc); break;
        case Op::AddPop: case Op::SubPop: case Op::MulPop: case Op::DivPop: case Op::PowPop:
            acc = combine(op, stack.back(), acc);
            stack.pop_back();
            break;
        case Op::Neg: acc = ExpressionValue(-acc.val(), acc.res()); break;
        case Op::Sqrt: acc = ExpressionValue(std::sqrt(acc.val()), acc.res()); break;
        case Op::Ln: acc = ExpressionValue(std::log(acc.val()), acc.res()); break;
        case Op::Tan: acc = ExpressionValue(std::tan(acc.val()), acc.res()); break;
        case Op::Sin: acc = ExpressionValue(std::sin(acc.val()), acc.res()); break;
        case Op::Cos: acc = ExpressionValue(std::cos(acc.val()), acc.res()); break;
        case Op::End: return acc;
        }
    }
}

void CompiledFormula::evaluate(const double* const* columns, std::size_t rows, double* values,
                               ExpressionResult* codes) const {
    // Rows go through the program a block at a time, each instruction over the
    // whole block, so that dispatch is paid once a block.
    constexpr std::size_t Block = 128;
    std::vector<double> stackStorage(mDepth * Block);
    std::vector<double> row(mNames.size());
    double acc[Block];
    unsigned char zero[Block];
    for (std::size_t first = 0; first < rows; first += Block) {
        const std::size_t n = std::min(Block, rows - first);
        std::fill(zero, zero + n, 0);
        double* sp = stackStorage.data();
        for (const Instruction* ip = mCode.data(); ip->op != Op::End; ++ip) {
            const double* col = takesName(ip->op) ? columns[ip->index] + first : nullptr;
            const double k = ip->constant;
            switch (ip->op) {
            case Op::LoadVar: for (std::size_t r = 0; r < n; ++r) acc[r] = col[r]; break;
            case Op::LoadConst: for (std::size_t r = 0; r < n; ++r) acc[r] = k; break;
            case Op::AddVar: for (std::size_t r = 0; r < n; ++r) acc[r] = acc[r] + col[r]; break;
            case Op::AddConst: for (std::size_t r = 0; r < n; ++r) acc[r] = acc[r] + k; break;
            case Op::SubVar: for (std::size_t r = 0; r < n; ++r) acc[r] = acc[r] - col[r]; break;
            case Op::SubConst: for (std::size_t r = 0; r < n; ++r) acc[r] = acc[r] - k; break;
            case Op::MulVar: for (std::size_t r = 0; r < n; ++r) acc[r] = acc[r] * col[r]; break;
            case Op::MulConst: for (std::size_t r = 0; r < n; ++r) acc[r] = acc[r] * k; break;
            case Op::DivVar:
                for (std::size_t r = 0; r < n; ++r) {
                    zero[r] |= col[r] == 0.0;
                    acc[r] = acc[r] / col[r];
                }
                break;
            case Op::DivConst:
                for (std::size_t r = 0; r < n; ++r) {
                    zero[r] |= k == 0.0;
                    acc[r] = acc[r] / k;
                }
                break;
            case Op::PowVar:
                for (std::size_t r = 0; r < n; ++r) {
                    zero[r] |= acc[r] == 0.0;
                    acc[r] = std::pow(acc[r], col[r]);
                }
                break;
            case Op::PowConst:
                for (std::size_t r = 0; r < n; ++r) {
                    zero[r] |= acc[r] == 0.0;
                    acc[r] = std::pow(acc[r], k);
                }
                break;
            case Op::RAddVar: for (std::size_t r = 0; r < n; ++r) acc[r] = col[r] + acc[r]; break;
            case Op::RAddConst: for (std::size_t r = 0; r < n; ++r) acc[r] = k + acc[r]; break;
            case Op::RSubVar: for (std::size_t r = 0; r < n; ++r) acc[r] = col[r] - acc[r]; break;
            case Op::RSubConst: for (std::size_t r = 0; r < n; ++r) acc[r] = k - acc[r]; break;
            case Op::RMulVar: for (std::size_t r = 0; r < n; ++r) acc[r] = col[r] * acc[r]; break;
            case Op::RMulConst: for (std::size_t r = 0; r < n; ++r) acc[r] = k * acc[r]; break;
            case Op::RDivVar:
                for (std::size_t r = 0; r < n; ++r) {
                    zero[r] |= acc[r] == 0.0;
                    acc[r] = col[r] / acc[r];
                }
                break;
            case Op::RDivConst:
                for (std::size_t r = 0; r < n; ++r) {
                    zero[r] |= acc[r] == 0.0;
                    acc[r] = k / acc[r];
                }
                break;
            case Op::RPowVar:
                for (std::size_t r = 0; r < n; ++r) {
                    zero[r] |= col[r] == 0.0;
                    acc[r] = std::pow(col[r], acc[r]);
                }
                break;
            case Op::RPowConst:
                for (std::size_t r = 0; r < n; ++r) {
                    zero[r] |= k == 0.0;
                    acc[r] = std::pow(k, acc[r]);
                }
                break;
            case Op::Push: std::copy(acc, acc + n, sp); sp += Block; break;
            case Op::AddPop: sp -= Block; for (std::size_t r = 0; r < n; ++r) acc[r] = sp[r] + acc[r]; break;
            case Op::SubPop: sp -= Block; for (std::size_t r = 0; r < n; ++r) acc[r] = sp[r] - acc[r]; break;
            case Op::MulPop: sp -= Block; for (std::size_t r = 0; r < n; ++r) acc[r] = sp[r] * acc[r]; break;
            case Op::DivPop:
                sp -= Block;
                for (std::size_t r = 0; r < n; ++r) {
                    zero[r] |= acc[r] == 0.0;
                    acc[r] = sp[r] / acc[r];
                }
                break;
            case Op::PowPop:
                sp -= Block;
                for (std::size_t r = 0; r < n; ++r) {
                    zero[r] |= sp[r] == 0.0;
                    acc[r] = std::pow(sp[r], acc[r]);
                }
                break;
            case Op::Neg: for (std::size_t r = 0; r < n; ++r) acc[r] = -acc[r]; break;
            case Op::Sqrt: for (std::size_t r = 0; r < n; ++r) acc[r] = std::sqrt(acc[r]); break;
            case Op::Ln: for (std::size_t r = 0; r < n; ++r) acc[r] = std::log(acc[r]); break;
            case Op::Tan: for (std::size_t r = 0; r < n; ++r) acc[r] = std::tan(acc[r]); break;
            case Op::Sin: for (std::size_t r = 0; r < n; ++r) acc[r] = std::sin(acc[r]); break;
            case Op::Cos: for (std::size_t r = 0; r < n; ++r) acc[r] = std::cos(acc[r]); break;
            case Op::End: break;
            }
        }
        for (std::size_t r = 0; r < n; ++r) {
            if (zero[r]) {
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

} // namespace MathParser
