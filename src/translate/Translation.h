#ifndef MATHPARSER_TRANSLATE_TRANSLATION_H
#define MATHPARSER_TRANSLATE_TRANSLATION_H

// How a program becomes machine code, written once for every instruction set:
// where each value is, the operand order of binary operators, pushes and the
// values they leave pending, zero tests and calls of the number functions.
// An instruction-set adapter (one per instruction set, in its architecture's
// folder) supplies the instructions.
//
// An adapter Isa provides:
//   Isa::Operand              a source operand: a register or memory
//   Isa::Acc, Isa::Other      the accumulator (a call's first argument and its
//                             result) and a second register (a call's second
//                             argument), as register numbers
//   keptRegister(depth)       the register holding a pushed value at that
//                             depth; keptRegisterCount() of them
//   keptAcrossCalls(depth)    whether that register survives calls
//   stacked(depth)            where a pushed value at that depth goes in the
//                             frame; remembered values go there too, above
//                             the pushed ones: a frame holds
//                             frameValues(program) values, not program.depth
//   rememberedRegister(i)     (optional) the register holding remembered
//                             value i where the program calls nothing, for i
//                             below rememberedRegisterCount(): registers that
//                             hold nothing else
//   reg(r)                    register r as an operand
//   into(r, place)            loads the value at place into register r
//   store(place, r)           stores register r at a stacked place
//   operand(place, spare)     the value at place as a source operand, loaded
//                             into spare where the instruction set needs it
//   apply(machine, dst, src)  dst = dst op src, an operation of the operator
//                             table's machine column other than Call and Pow
//                             (SquareRoot and Negate take dst's value)
//   zeroTest(place, where)    the failure of a zero at place, whose value is
//                             now at where (a constant place is known now)
//   zeroTestUnlessPositive(zero, zeroWhere, other, otherWhere)
//                             the failure of a zero at zero where the value
//                             at other is not greater than 0 (NaN included);
//                             other is never a constant, zero is only the
//                             constant 0 (then only other is tested)
//   callArguments(l, r)       places l and r as the arguments of a call (in
//                             registers: argumentsInRegisters below), and
//                             says where each is now
//   call(binary), call(unary, place)
//                             the number function on the arguments (on Acc
//                             for one operand, whose value is at place too:
//                             the column Acc was loaded from, or Acc), the
//                             result in Acc
//   applyThree(machine, dst, a, src), threeOperands()
//                             (optional) dst = a op src, a a register, where
//                             threeOperands() says the instructions take
//                             three operands: a value is then not moved out
//                             of Acc to be the right operand
//   and what inline powers need (translate/InlinePowers.h); a formula
//   computed by Rules::correctlyRounded squares by Multiply without asking
//   (see squaresExactly)
//   end()                     after the last instruction
//   prologue(), finish()      before the program, and the bytes after it
//                             (translateWith below)
// translateWith checks at compile time that the adapter offers each of them
// (offersStrategy below), each missing one failing with its name.

#include <mathparser/ExpressionValue.h>
#include "translate/InlinePowers.h"
#include "translate/Place.h"
#include "compile/Program.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace MathParser::detail {

// Whether ins is x^2 under Rules::correctlyRounded with the engine's own pow:
// the correctly rounded pow(x, 2) is the product x*x rounded once, so machine
// code multiplies, on every row and every platform, with no call and no
// window to test.
inline bool squaresExactly(const Instruction& ins, const Rules& rules) {
    return roundsItself(rules) && isBinary(ins.op) && traitsOf(operationOf(ins.op)).machine == Machine::Pow &&
           rightOf(formOf(ins.op)) == Source::Const && ins.constant == 2.0;
}

inline bool callsFunction(const Instruction& ins, const Rules& rules) {
    return (isBinary(ins.op) || isUnary(ins.op)) && calls(traitsOf(operationOf(ins.op)).machine) &&
           !squaresExactly(ins, rules) && !powerOfOne(ins);
}

// Two codes ExpressionOk side by side, as a double's bits: from their constant
// pool, batches store them beside each group's numbers.
inline double twoCodesOk() noexcept {
    static_assert(sizeof(ExpressionResult) == 4 && ExpressionOk == 1);
    const std::uint64_t bits = 0x0000000100000001;
    double twoOk;
    std::memcpy(&twoOk, &bits, sizeof twoOk);
    return twoOk;
}

// Whether a row of the program may call a library function: where none can,
// no register needs to survive calls.
inline bool callsAny(const Program& program) {
    for (const Instruction& ins : program.code)
        if (callsFunction(ins, program.rules))
            return true;
    return false;
}

// The columns the program reads, in the order it first reads them: those an
// adapter keeps in registers are the first.
inline std::vector<std::size_t> columnsRead(const Program& program) {
    std::vector<std::size_t> read;
    const auto note = [&read](std::size_t column) {
        for (const std::size_t c : read)
            if (c == column)
                return;
        read.push_back(column);
    };
    for (const Instruction& ins : program.code) {
        if (ins.op == Op::LoadVar)
            note(ins.index);
        if (isBinary(ins.op)) {
            const Form f = formOf(ins.op);
            for (const Source s : {leftOf(f), rightOf(f)}) {
                if (s == Source::Var)
                    note(ins.index);
                else if (s == Source::Var2)
                    note(ins.index2);
            }
        }
    }
    return read;
}

// Which pushed values can stay in a register: those pushed at a depth below
// registers that no call meets between their push and their pop, or whose
// register survives calls. Marks both the push and its pop.
template <class Survives>
std::vector<bool> keptInRegisters(const Program& program, std::size_t registers, Survives survives) {
    const std::vector<Instruction>& code = program.code;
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
            const std::size_t depth = pushed.size();
            marks[p.at] = marks[i] = depth < registers && (p.callsBefore == callCount || survives(depth));
        }
        if (callsFunction(code[i], program.rules))
            ++callCount;
    }
    return marks;
}

// For an adapter whose calls take their arguments in Acc and Other: l into
// Acc and r into Other, in the order that keeps r when it is in Acc.
template <class Isa>
std::pair<typename Isa::Operand, typename Isa::Operand> argumentsInRegisters(Isa& isa, const Place& l, const Place& r) {
    if (r.kind == Place::Register && r.reg == Isa::Acc) {
        isa.into(Isa::Other, r);
        isa.into(Isa::Acc, l);
    } else {
        isa.into(Isa::Acc, l);
        isa.into(Isa::Other, r);
    }
    return {isa.reg(Isa::Acc), isa.reg(Isa::Other)};
}

// Whether the adapter has the optional applyThree, and rememberedRegister.
template <class I, class = void>
struct HasThreeOperands : std::false_type {};
template <class I>
struct HasThreeOperands<I, std::void_t<decltype(&I::applyThree)>> : std::true_type {};
template <class I, class = void>
struct HasRememberedRegisters : std::false_type {};
template <class I>
struct HasRememberedRegisters<I, std::void_t<decltype(&I::rememberedRegister)>> : std::true_type {};

// The remembered values a program keeps in the adapter's registers: none
// where it calls a function, or where the adapter has none to spare.
template <class Isa>
std::size_t rememberedInRegisters(const Program& program, const Isa& isa) {
    if constexpr (HasRememberedRegisters<Isa>::value)
        return callsAny(program) ? 0 : isa.rememberedRegisterCount();
    return 0;
}

template <class Isa>
class Strategy {
public:
    Strategy(const Program& program, Isa& isa)
        : mCode(program.code), mRules(program.rules), mDepth(program.depth), mIsa(isa), mPowers(isa, program.rules),
          mKept(keptInRegisters(program, isa.keptRegisterCount(),
                                [&isa](std::size_t depth) { return isa.keptAcrossCalls(depth); })),
          mRememberedInRegisters(rememberedInRegisters(program, isa)) {}

    // Emits the program through the adapter, instruction by instruction.
    void run() {
        for (std::size_t i = 0; i < mCode.size(); ++i) {
            const Instruction& ins = mCode[i];
            if (isBinary(ins.op))
                binary(ins);
            else if (isUnary(ins.op))
                unary(operationOf(ins.op), i > 0 && mCode[i - 1].op == Op::LoadVar ? source(Source::Var, mCode[i - 1])
                                                                                   : inRegister(Isa::Acc));
            else if (ins.op == Op::Push)
                push(i);
            else if (ins.op == Op::Remember)
                remember(remembered(ins));
            else if (ins.op == Op::Recall)
                recall(i);
            else if (ins.op == Op::End)
                mIsa.end();
            else
                mIsa.into(Isa::Acc, source(ins.op == Op::LoadVar ? Source::Var : Source::Const, ins));
        }
    }

private:
    using Operand = typename Isa::Operand;

    static bool isAcc(const Place& p) { return p.kind == Place::Register && p.reg == Isa::Acc; }

    // Where a Remember or Recall instruction's value is: in a register of
    // its own, else in the frame, above the pushed values.
    Place remembered(const Instruction& ins) const {
        if constexpr (HasRememberedRegisters<Isa>::value)
            if (ins.index < mRememberedInRegisters)
                return inRegister(mIsa.rememberedRegister(ins.index));
        return mIsa.stacked(mDepth + ins.index);
    }
    // A value recalled from a register for the next instruction's right
    // operand is taken there (see source), not moved into Acc first.
    void recall(std::size_t i) {
        const Place p = remembered(mCode[i]);
        if (p.kind == Place::Register && i + 1 < mCode.size() && isBinary(mCode[i + 1].op) &&
            rightOf(formOf(mCode[i + 1].op)) == Source::Acc) {
            mAccIn = p;
            return;
        }
        mIsa.into(Isa::Acc, p);
    }
    void remember(const Place& p) {
        if (p.kind == Place::Register)
            mIsa.into(p.reg, inRegister(Isa::Acc));
        else
            mIsa.store(p, Isa::Acc);
    }

    // Where an operand of ins is; a popped value leaves pushed.
    Place source(Source s, const Instruction& ins) {
        switch (s) {
        case Source::Acc:
            if (mAccIn) {
                const Place p = *mAccIn;
                mAccIn.reset();
                return p;
            }
            return inRegister(Isa::Acc);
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

    // The operator's zero test under the program's rules, on the operands l
    // and r now at left and right. What constants decide is decided here.
    void zeroTests(Operation o, const Place& l, const Operand& left, const Place& r, const Operand& right) {
        const Side side = traitsOf(o).zero;
        if (side == Side::None)
            return;
        const bool onLeft = side == Side::Left;
        const Place& zero = onLeft ? l : r;
        const Operand& zeroAt = onLeft ? left : right;
        if (!softened(o, mRules)) {
            mIsa.zeroTest(zero, zeroAt);
            return;
        }
        const Place& other = onLeft ? r : l;
        if (other.kind == Place::Constant) {
            if (!(other.constant > 0.0))
                mIsa.zeroTest(zero, zeroAt);
            return;
        }
        if (zero.kind == Place::Constant && zero.constant != 0.0)
            return;
        mIsa.zeroTestUnlessPositive(zero, zeroAt, other, onLeft ? right : left);
    }

    void push(std::size_t at) {
        const std::size_t k = mPushed.size();
        if (mKept[at]) {
            const int r = mIsa.keptRegister(k);
            mPushed.push_back(inRegister(r));
            mIsa.into(r, inRegister(Isa::Acc));
        } else {
            mPushed.push_back(mIsa.stacked(k));
            mIsa.store(mPushed.back(), Isa::Acc);
        }
    }

    // o on Acc, whose value is at argument too.
    void unary(Operation o, const Place& argument) {
        const OperatorTraits& t = traitsOf(o);
        if (calls(t.machine))
            mIsa.call(unaryFunction(o, mRules), argument);
        else
            mIsa.apply(t.machine, Isa::Acc, mIsa.reg(Isa::Acc));
    }

    void binary(const Instruction& ins) {
        const Operation o = operationOf(ins.op);
        const OperatorTraits& t = traitsOf(o);
        const Form f = formOf(ins.op);
        const Place l = source(leftOf(f), ins);
        const Place r = source(rightOf(f), ins);
        const Operand acc = mIsa.reg(Isa::Acc);
        if (powerOfOne(ins)) {
            // 1, no call: x^0's base is still tested for zero (1^y's is 1).
            if (rightOf(f) == Source::Const) {
                mIsa.into(Isa::Acc, l);
                zeroTests(o, l, acc, r, acc);
            }
            mIsa.into(Isa::Acc, {Place::Constant, 0, 0, 1.0});
            return;
        }
        if (squaresExactly(ins, mRules)) {
            // The correctly rounded x^2 is x*x: inline on every platform, no window.
            mIsa.into(Isa::Acc, l);
            zeroTests(o, l, acc, r, acc);
            mIsa.apply(Machine::Multiply, Isa::Acc, acc);
            return;
        }
        if (const std::optional<int> n = mPowers.exponent(ins)) {
            mIsa.into(Isa::Acc, l);
            mPowers.emit(*n, binaryFunction(o, mRules), [&] { zeroTests(o, l, acc, r, acc); });
            return;
        }
        if (calls(t.machine)) {
            const std::pair<Operand, Operand> at = mIsa.callArguments(l, r);
            zeroTests(o, l, at.first, r, at.second);
            mIsa.call(binaryFunction(o, mRules));
            return;
        }
        if (isAcc(l)) {
            const Operand right = mIsa.operand(r, Isa::Other);
            zeroTests(o, l, acc, r, right);
            mIsa.apply(t.machine, Isa::Acc, right);
        } else if (isAcc(r) && t.commutes) {
            // The same number either way round; only which of two NaNs comes
            // out may differ, as it may for any compiler.
            const Operand left = mIsa.operand(l, Isa::Other);
            zeroTests(o, l, left, r, acc);
            mIsa.apply(t.machine, Isa::Acc, left);
        } else if (isAcc(r) && threeOperands()) {
            // Acc = l op Acc, l in a register: its own, or Other.
            const int a = l.kind == Place::Register ? l.reg : Isa::Other;
            if (a == Isa::Other)
                mIsa.into(Isa::Other, l);
            zeroTests(o, l, mIsa.reg(a), r, acc);
            applyThree(t.machine, a, acc);
        } else if (isAcc(r)) {
            const Operand other = mIsa.reg(Isa::Other);
            mIsa.into(Isa::Other, r);
            mIsa.into(Isa::Acc, l);
            zeroTests(o, l, acc, r, other);
            mIsa.apply(t.machine, Isa::Acc, other);
        } else if (l.kind == Place::Register && threeOperands()) {
            const Operand right = mIsa.operand(r, Isa::Other);
            zeroTests(o, l, mIsa.reg(l.reg), r, right);
            applyThree(t.machine, l.reg, right);
        } else {
            mIsa.into(Isa::Acc, l);
            const Operand right = mIsa.operand(r, Isa::Other);
            zeroTests(o, l, acc, r, right);
            mIsa.apply(t.machine, Isa::Acc, right);
        }
    }

    bool threeOperands() const {
        if constexpr (HasThreeOperands<Isa>::value)
            return mIsa.threeOperands();
        return false;
    }
    void applyThree(Machine m, int a, const Operand& src) {
        if constexpr (HasThreeOperands<Isa>::value)
            mIsa.applyThree(m, Isa::Acc, a, src);
    }

    const std::vector<Instruction>& mCode;
    const Rules mRules;
    const std::size_t mDepth; // pushed values at most: remembered values are stacked above them
    Isa& mIsa;
    InlinePowers<Isa> mPowers;
    const std::vector<bool> mKept;
    const std::size_t mRememberedInRegisters; // remembered values below this index are in registers
    std::vector<Place> mPushed; // where each pushed value is
    std::optional<Place> mAccIn; // where the next instruction's Acc operand is, when not in Acc
};

// Whether an adapter Isa has the primitive that use names: use takes the
// adapter, a place and an operand, and its return type is well-formed only
// where the call is.
template <class Isa, class Use>
constexpr bool offers(Use) {
    return std::is_invocable_v<Use, Isa&, const Place&, const typename Isa::Operand&>;
}
template <class I, class = void>
struct HasOperandType : std::false_type {};
template <class I>
struct HasOperandType<I, std::void_t<typename I::Operand, decltype(I::Acc), decltype(I::Other)>> : std::true_type {};

template <class I, class = void>
struct HasPowerConstants : std::false_type {};
template <class I>
struct HasPowerConstants<I, std::void_t<decltype(int{I::PowerRegisters[4]}), decltype(bool{I::PowerBaseTestedWhereCalled})>>
    : std::bool_constant<std::extent_v<decltype(I::PowerRegisters)> == 5> {};

// Whether Isa offers every primitive the strategy and inline powers call
// (the lists above and in translate/InlinePowers.h): a missing one fails
// here with its name rather than deep inside the strategy.
template <class Isa>
constexpr bool offersStrategy() {
    static_assert(HasOperandType<Isa>::value, "adapter: Operand, Acc, Other");
    if constexpr (HasOperandType<Isa>::value) {
        using std::size_t;
        static_assert(offers<Isa>([](auto& i, auto&, auto&) -> decltype(void(i.keptRegister(size_t{}))) {}),
                      "adapter: keptRegister(depth)");
        static_assert(offers<Isa>([](auto& i, auto&, auto&) -> decltype(void(size_t{i.keptRegisterCount()})) {}),
                      "adapter: keptRegisterCount()");
        static_assert(offers<Isa>([](auto& i, auto&, auto&) -> decltype(void(bool{i.keptAcrossCalls(size_t{})})) {}),
                      "adapter: keptAcrossCalls(depth)");
        static_assert(offers<Isa>([](auto& i, auto&, auto&) -> decltype(void(Place{i.stacked(size_t{})})) {}),
                      "adapter: stacked(depth)");
        static_assert(offers<Isa>([](auto& i, auto&, auto& o) -> decltype(void(std::decay_t<decltype(o)>(i.reg(0)))) {}), "adapter: reg(r)");
        static_assert(offers<Isa>([](auto& i, auto& p, auto&) -> decltype(void(i.into(0, p))) {}),
                      "adapter: into(r, place)");
        static_assert(offers<Isa>([](auto& i, auto& p, auto&) -> decltype(void(i.store(p, 0))) {}),
                      "adapter: store(place, r)");
        static_assert(offers<Isa>([](auto& i, auto& p, auto& o) -> decltype(void(std::decay_t<decltype(o)>(i.operand(p, 0)))) {}),
                      "adapter: operand(place, spare)");
        static_assert(offers<Isa>([](auto& i, auto&, auto& o) -> decltype(void(i.apply(Machine::Add, 0, o))) {}),
                      "adapter: apply(machine, dst, src)");
        static_assert(offers<Isa>([](auto& i, auto& p, auto& o) -> decltype(void(i.zeroTest(p, o))) {}),
                      "adapter: zeroTest(place, where)");
        static_assert(
            offers<Isa>([](auto& i, auto& p, auto& o) -> decltype(void(i.zeroTestUnlessPositive(p, o, p, o))) {}),
            "adapter: zeroTestUnlessPositive(zero, zeroWhere, other, otherWhere)");
        static_assert(offers<Isa>([](auto& i, auto& p, auto& o) -> decltype(void(std::decay_t<decltype(o)>(i.callArguments(p, p).first))) {}),
                      "adapter: callArguments(l, r), giving a pair of operands");
        static_assert(offers<Isa>([](auto& i, auto&, auto&) -> decltype(void(i.call(BinaryFunction{}))) {}),
                      "adapter: call(binary)");
        static_assert(offers<Isa>([](auto& i, auto& p, auto&) -> decltype(void(i.call(UnaryFunction{}, p))) {}),
                      "adapter: call(unary, place)");
        static_assert(offers<Isa>([](auto& i, auto&, auto&) -> decltype(void(i.end())) {}), "adapter: end()");
        static_assert(offers<Isa>([](auto& i, auto&, auto&) -> decltype(void(i.prologue())) {}),
                      "adapter: prologue()");
        static_assert(offers<Isa>([](auto& i, auto&, auto&) -> decltype(void(std::vector<std::uint8_t>{i.finish()})) {}),
                      "adapter: finish(), giving the bytes");
        static_assert(HasThreeOperands<Isa>::value ==
                          offers<Isa>([](auto& i, auto&, auto&) -> decltype(void(bool{i.threeOperands()})) {}),
                      "adapter: applyThree(machine, dst, a, src) and threeOperands(), both or neither");
        static_assert(HasRememberedRegisters<Isa>::value ==
                          offers<Isa>([](auto& i, auto&, auto&) -> decltype(void(size_t{i.rememberedRegisterCount()})) {}),
                      "adapter: rememberedRegister(i) and rememberedRegisterCount(), both or neither");
        // Inline powers.
        static_assert(offers<Isa>([](auto& i, auto&, auto&) -> decltype(void(bool{i.fusedMultiplyAdds()})) {}),
                      "adapter: fusedMultiplyAdds()");
        static_assert(HasPowerConstants<Isa>::value, "adapter: PowerRegisters[5] and PowerBaseTestedWhereCalled");
        static_assert(offers<Isa>([](auto& i, auto&, auto& o) -> decltype(void(i.multiply(0, 0, o))) {}),
                      "adapter: multiply(d, a, b)");
        static_assert(offers<Isa>([](auto& i, auto&, auto& o) -> decltype(void(i.fused(0, 0, o, Fused::Add))) {}),
                      "adapter: fused(d, a, b, how)");
        static_assert(offers<Isa>([](auto& i, auto&, auto&) -> decltype(void(i.binade(0, 0))) {}),
                      "adapter: binade(d, a)");
        static_assert(offers<Isa>([](auto& i, auto&, auto&) -> decltype(void(i.inlinePower(
                                                                 BinaryFunction{}, 0, 0, 0, 0, 0,
                                                                 std::declval<const std::function<void()>&>()))) {}),
                      "adapter: inlinePower(pow, n, hi, up, down, value, zeroTest)");
    }
    return true;
}

// The program as machine code through the adapter: its prologue, the
// program's instructions, then what the adapter finishes with.
template <class Isa>
std::vector<std::uint8_t> translateWith(const Program& program, Isa& isa) {
    static_assert(offersStrategy<Isa>());
    isa.prologue();
    Strategy<Isa>(program, isa).run();
    return isa.finish();
}

} // namespace MathParser::detail

#endif
