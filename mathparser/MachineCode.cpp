#include "mathparser/internal/MachineCode.h"
#include "mathparser/internal/X86Emitter.h"

#include <new>
#include <utility>

namespace MathParser::detail {

namespace {

using namespace x86;

// Where a value is: a register, one of the numbers ([rbx + disp]), a pushed
// value in the frame ([rsp + disp]) or a constant (in the pool).
struct Place {
    enum Kind { Register, Number, Stacked, Constant } kind;
    int reg = 0;           // Register
    std::int32_t disp = 0; // Number, Stacked
    double constant = 0.0; // Constant
};

// xmm0 is the accumulator, as it holds a double result under System V;
// xmm1 the second argument of calls.
constexpr Xmm Acc{0}, Other{1}, Zero{7};
// Registers that hold pushed values, by depth, where no call intervenes.
constexpr int StackRegisters[] = {2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr std::size_t StackRegisterCount = sizeof StackRegisters / sizeof StackRegisters[0];

Place inRegister(Xmm r) { return {Place::Register, r.id, 0, 0.0}; }
bool isAcc(const Place& p) { return p.kind == Place::Register && p.reg == Acc.id; }

bool calls(Op op) {
    return (isBinary(op) || isUnary(op)) && traitsOf(operationOf(op)).machine == Machine::Call;
}

// Which pushed values can stay in a register: those of the first depths that
// no call meets between their push and their pop, since calls may change
// every xmm register. Marks both the push and its pop.
std::vector<bool> keptInRegisters(const std::vector<Instruction>& code) {
    std::vector<bool> marks(code.size(), false);
    struct Pushed {
        std::size_t at;
        std::size_t callsBefore;
    };
    std::vector<Pushed> pushed;
    std::size_t callCount = 0;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const Op op = code[i].op;
        if (op == Op::Push) {
            pushed.push_back({i, callCount});
            continue;
        }
        if (isBinary(op) && leftOf(formOf(op)) == Source::Pop) {
            const Pushed p = pushed.back();
            pushed.pop_back();
            marks[p.at] = marks[i] = pushed.size() < StackRegisterCount && p.callsBefore == callCount;
        }
        if (calls(op))
            ++callCount;
    }
    return marks;
}

// SSE2 code for System V x86-64: numbers in rbx, the result in xmm0 and the
// zero flag in rax.
class Translator {
public:
    explicit Translator(const Program& program)
        : mCode(program.code), mFrame(static_cast<std::uint32_t>((program.depth * 8 + 15) / 16 * 16)),
          mKept(keptInRegisters(program.code)), mFailure(mAsm.newLabel()) {}

    std::vector<std::uint8_t> run();

private:
    Operand operand(const Place& p) {
        switch (p.kind) {
        case Place::Register: return Xmm{p.reg};
        case Place::Number: return Mem{Mem::Base::Rbx, p.disp};
        case Place::Stacked: return Mem{Mem::Base::Rsp, p.disp};
        default: return mAsm.constant(p.constant);
        }
    }
    void load(Xmm r, const Place& p) {
        if (p.kind != Place::Register)
            mAsm.movsd(r, operand(p).mem);
        else if (p.reg != r.id)
            mAsm.movapd(r, Xmm{p.reg});
    }
    Place source(Source s, const Instruction& ins) {
        switch (s) {
        case Source::Acc: return inRegister(Acc);
        case Source::Pop: {
            const Place p = mPushed.back();
            mPushed.pop_back();
            return p;
        }
        case Source::Var: return {Place::Number, 0, static_cast<std::int32_t>(8 * ins.index), 0.0};
        case Source::Var2: return {Place::Number, 0, static_cast<std::int32_t>(8 * ins.index2), 0.0};
        default: return {Place::Constant, 0, 0, ins.constant};
        }
    }
    // Leaves for the failure exit when the number at p is 0.0 or -0.0 (NaN not).
    void failIfZero(const Place& p) {
        if (p.kind == Place::Constant) {
            if (p.constant == 0.0)
                mAsm.jmp(mFailure);
            return;
        }
        const Label notZero = mAsm.newLabel();
        mAsm.xorpd(Zero, Zero);
        mAsm.ucomisd(Zero, operand(p));
        mAsm.jp(notZero);
        mAsm.je(mFailure);
        mAsm.bind(notZero);
    }
    void arithmetic(Machine m, Xmm dst, Operand src) {
        switch (m) {
        case Machine::Addsd: mAsm.addsd(dst, src); break;
        case Machine::Subsd: mAsm.subsd(dst, src); break;
        case Machine::Mulsd: mAsm.mulsd(dst, src); break;
        case Machine::Divsd: mAsm.divsd(dst, src); break;
        case Machine::Sqrtsd: mAsm.sqrtsd(dst, src); break;
        case Machine::Negate: mAsm.xorpd(dst, mAsm.signMask()); break;
        case Machine::Call: break;
        }
    }
    void call(const void* function) {
        mAsm.movabs(Gpr::Rax, reinterpret_cast<std::uintptr_t>(function));
        mAsm.call(Gpr::Rax);
    }
    void binary(const Instruction& ins);
    void unary(Operation o);
    void push(std::size_t at);
    void epilogue(bool zero) {
        if (zero)
            mAsm.mov32(Gpr::Rax, 1);
        else
            mAsm.xor32(Gpr::Rax, Gpr::Rax);
        if (mFrame)
            mAsm.add(Gpr::Rsp, mFrame);
        mAsm.pop(Gpr::Rbx);
        mAsm.ret();
    }

    const std::vector<Instruction>& mCode;
    const std::uint32_t mFrame; // keeps rsp 16-byte aligned at calls
    const std::vector<bool> mKept;
    Emitter mAsm;
    const Label mFailure;
    std::vector<Place> mPushed; // where each pushed value is
};

std::vector<std::uint8_t> Translator::run() {
    mAsm.reserve(mCode.size());
    mAsm.endbr64();
    mAsm.push(Gpr::Rbx); // with the return address, 16 bytes: rsp stays aligned
    mAsm.mov(Gpr::Rbx, Gpr::Rdi);
    if (mFrame)
        mAsm.sub(Gpr::Rsp, mFrame);
    for (std::size_t i = 0; i < mCode.size(); ++i) {
        const Instruction& ins = mCode[i];
        if (isBinary(ins.op))
            binary(ins);
        else if (isUnary(ins.op))
            unary(operationOf(ins.op));
        else if (ins.op == Op::Push)
            push(i);
        else if (ins.op == Op::End)
            epilogue(false);
        else
            load(Acc, source(ins.op == Op::LoadVar ? Source::Var : Source::Const, ins));
    }
    mAsm.bind(mFailure);
    epilogue(true);
    return mAsm.finish();
}

void Translator::push(std::size_t at) {
    const std::size_t k = mPushed.size();
    if (mKept[at]) {
        mPushed.push_back(inRegister(Xmm{StackRegisters[k]}));
        load(Xmm{StackRegisters[k]}, inRegister(Acc));
    } else {
        mPushed.push_back({Place::Stacked, 0, static_cast<std::int32_t>(8 * k), 0.0});
        mAsm.movsd(operand(mPushed.back()).mem, Acc);
    }
}

void Translator::unary(Operation o) {
    const OperatorTraits& t = traitsOf(o);
    if (t.machine == Machine::Call)
        call(reinterpret_cast<const void*>(unaryFunction(o)));
    else
        arithmetic(t.machine, Acc, Acc);
}

void Translator::binary(const Instruction& ins) {
    const Operation o = operationOf(ins.op);
    const OperatorTraits& t = traitsOf(o);
    const Form f = formOf(ins.op);
    const Place l = source(leftOf(f), ins);
    const Place r = source(rightOf(f), ins);
    const auto zeroTest = [&](const Place& left, const Place& right) {
        if (t.zero != Side::None)
            failIfZero(t.zero == Side::Left ? left : right);
    };
    if (t.machine == Machine::Call) {
        // function(xmm0, xmm1) after the zero test.
        if (isAcc(r)) {
            load(Other, r);
            load(Acc, l);
        } else {
            load(Acc, l);
            load(Other, r);
        }
        zeroTest(l.kind == Place::Constant ? l : inRegister(Acc), r.kind == Place::Constant ? r : inRegister(Other));
        call(reinterpret_cast<const void*>(binaryFunction(o)));
        return;
    }
    if (isAcc(l)) {
        zeroTest(l, r);
        arithmetic(t.machine, Acc, operand(r));
    } else if (isAcc(r) && t.commutes) {
        // The same number either way round; only which of two NaNs comes out
        // may differ, as it may for any compiler.
        zeroTest(l, r);
        arithmetic(t.machine, Acc, operand(l));
    } else if (isAcc(r)) {
        load(Other, r);
        zeroTest(l, inRegister(Other)); // l is still in its place
        load(Acc, l);
        arithmetic(t.machine, Acc, Other);
    } else {
        zeroTest(l, r);
        load(Acc, l);
        arithmetic(t.machine, Acc, operand(r));
    }
}

} // namespace

ExecutableMemory MachineCode::translate(const Program& program) {
    if (!ExecutableMemory::Available || program.depth > MaxDepth || program.code.size() > MaxInstructions)
        return {};
    return ExecutableMemory::make(Translator(program).run());
}

} // namespace MathParser::detail
