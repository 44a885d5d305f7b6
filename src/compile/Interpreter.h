#ifndef MATHPARSER_COMPILE_INTERPRETER_H
#define MATHPARSER_COMPILE_INTERPRETER_H

// The program's interpreter, written once over the kind of value it carries:
// plain numbers noting zero tests (the fast path), records combined as the tree
// walker combines them (the exact path, and folding), or blocks of rows.

#include <mathparser/ExpressionValue.h>
#include "compile/EvaluationRules.h"
#include "compile/Program.h"
#include "translate/InlinePowers.h"

#include <algorithm>
#include <cstddef>
#include <type_traits>

// What the compiler may assume is never reached.
#if defined(__GNUC__)
#define MATHPARSER_UNREACHABLE() __builtin_unreachable()
#elif defined(_MSC_VER)
#define MATHPARSER_UNREACHABLE() __assume(0)
#else
#define MATHPARSER_UNREACHABLE() (void)0
#endif

namespace MathParser::detail {

// Runs code up to its End. Lanes holds the accumulator, the stack and the
// remembered values and says what load, remember, recall, push and each
// operator do to its kind of value. Inlined into each caller (one each), so
// that lanes local to it can live in registers: a row's accumulator then
// stays in one from instruction to instruction.
template <class Lanes>
[[gnu::always_inline]] inline void interpret(const Instruction* ip, Lanes& lanes) {
    for (;; ++ip) {
        switch (ip->op) {
        case Op::LoadVar: lanes.template load<Source::Var>(*ip); break;
        case Op::LoadConst: lanes.template load<Source::Const>(*ip); break;
        case Op::Recall: lanes.recall(*ip); break;
        case Op::Remember: lanes.remember(*ip); break;
        case Op::Push: lanes.push(); break;
#define MATHPARSER_FORM_CASE(Name, F, L, R)                                                 \
    case binaryOp(Operation::Name, Form::F):                                                \
        lanes.template binary<Operation::Name, Source::L, Source::R>(*ip);                  \
        break;
#define MATHPARSER_BINARY_CASES(Name, ...) MATHPARSER_OPERAND_FORMS(MATHPARSER_FORM_CASE, Name)
        MATHPARSER_BINARY_OPERATORS(MATHPARSER_BINARY_CASES)
#define MATHPARSER_UNARY_CASE(Name, ...) \
    case unaryOp(Operation::Name): lanes.template unary<Operation::Name>(); break;
        MATHPARSER_UNARY_OPERATORS(MATHPARSER_UNARY_CASE)
#undef MATHPARSER_FORM_CASE
#undef MATHPARSER_BINARY_CASES
#undef MATHPARSER_UNARY_CASE
        case Op::End: return;
        default: MATHPARSER_UNREACHABLE(); // every code is a case: no range test
        }
    }
}

// Whether i, of operator O and operands L and R, is x^0 or 1^y, whose value
// is 1 on every row: the test costs nothing where it cannot hold.
template <Operation O, Source L, Source R>
[[gnu::always_inline]] inline bool oneWithoutCall(const Instruction& i) noexcept {
    if constexpr (O == Operation::Power && (L == Source::Const || R == Source::Const))
        return powerOfOne(i);
    (void)i;
    return false;
}

// O's number on l and r, instruction i's: a power by a constant through the
// inline powers where plain arithmetic has fused multiply-adds (numberPower,
// the machine code's algorithm), every other one as number says.
template <Operation O, Source L, Source R>
[[gnu::always_inline]] inline double numberOf(double l, double r, const Instruction& i, const Rules& rules) noexcept {
    if (oneWithoutCall<O, L, R>(i))
        return 1.0;
    if constexpr (O == Operation::Power && R == Source::Const && NumberFusedMultiplyAdds)
        return numberPower(l, r, rules);
    return number<O>(l, r, rules);
}

// One row: Value is double for the fast path, which notes whether a zero test
// fired (the numbers are then meaningless), or ExpressionValue for the exact
// path, under rules. stack must hold the program's depth, remembered its
// remembered values.
template <class Value>
class RowLanes {
public:
    RowLanes(const double* numbers, Value* stack, Value* remembered, const Rules& rules) noexcept
        : mNumbers(numbers), mSp(stack), mRemembered(remembered), mRules(rules) {}

    Value acc{};
    bool zero = false;

    template <Source S>
    void load(const Instruction& i) noexcept { acc = get<S>(i); }
    void recall(const Instruction& i) noexcept { acc = mRemembered[i.index]; }
    void remember(const Instruction& i) noexcept { mRemembered[i.index] = acc; }
    void push() noexcept { *mSp++ = acc; }
    template <Operation O, Source L, Source R>
    void binary(const Instruction& i) noexcept {
        const Value l = get<L>(i);
        const Value r = get<R>(i);
        if constexpr (std::is_same_v<Value, double>) {
            zero |= zeroFails<O>(l, r, mRules);
            acc = numberOf<O, L, R>(l, r, i, mRules);
        } else {
            acc = combine<O>(l, r, mRules);
        }
    }
    template <Operation O>
    void unary() noexcept {
        if constexpr (std::is_same_v<Value, double>)
            acc = number<O>(acc, mRules);
        else
            acc = apply<O>(acc, mRules);
    }

private:
    template <Source S>
    Value get(const Instruction& i) noexcept {
        if constexpr (S == Source::Acc)
            return acc;
        else if constexpr (S == Source::Pop)
            return *--mSp;
        else if constexpr (S == Source::Var)
            return Value(mNumbers[i.index]);
        else if constexpr (S == Source::Var2)
            return Value(mNumbers[i.index2]);
        else
            return Value(i.constant);
    }

    const double* mNumbers;
    Value* mSp;
    Value* mRemembered;
    const Rules mRules;
};

// A row's number and whether it met a zero test (the number is then meaningless).
struct RowResult {
    double acc;
    bool zero;
};

// One row of the fast path. Under GNU C each instruction's code jumps to the
// next one's itself (a computed goto, threaded code): every instruction has
// its own indirect branch to predict, where a switch that g++ compiles to one
// shared jump mispredicts from formula to formula, and the row's values stay
// in registers, the lanes being local. Elsewhere the switch of interpret.
// Not inlined: the table of the labels' addresses belongs to this function.
#if defined(__GNUC__)
[[gnu::noinline]]
#endif
inline RowResult interpretRow(const Instruction* ip, const double* numbers, double* stack, double* remembered,
                              const Rules& rules) noexcept {
    RowLanes<double> lanes(numbers, stack, remembered, rules);
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#define MATHPARSER_LABEL(Name, F, L, R) &&Name##F,
#define MATHPARSER_BINARY_LABELS(Name, ...) MATHPARSER_OPERAND_FORMS(MATHPARSER_LABEL, Name)
#define MATHPARSER_UNARY_LABEL(Name, ...) &&Name,
    static const void* const code[] = {&&LoadVar, &&LoadConst, &&Recall, &&Remember, &&Push,
                                       MATHPARSER_BINARY_OPERATORS(MATHPARSER_BINARY_LABELS)
                                           MATHPARSER_UNARY_OPERATORS(MATHPARSER_UNARY_LABEL) &&End};
    static_assert(sizeof code / sizeof code[0] == static_cast<std::size_t>(Op::End) + 1);
#define MATHPARSER_NEXT() goto* code[static_cast<std::size_t>((++ip)->op)]
    goto* code[static_cast<std::size_t>(ip->op)];
LoadVar:
    lanes.template load<Source::Var>(*ip);
    MATHPARSER_NEXT();
LoadConst:
    lanes.template load<Source::Const>(*ip);
    MATHPARSER_NEXT();
Recall:
    lanes.recall(*ip);
    MATHPARSER_NEXT();
Remember:
    lanes.remember(*ip);
    MATHPARSER_NEXT();
Push:
    lanes.push();
    MATHPARSER_NEXT();
#define MATHPARSER_FORM_CODE(Name, F, L, R)                                \
    Name##F:                                                               \
    lanes.template binary<Operation::Name, Source::L, Source::R>(*ip);     \
    MATHPARSER_NEXT();
#define MATHPARSER_BINARY_CODE(Name, ...) MATHPARSER_OPERAND_FORMS(MATHPARSER_FORM_CODE, Name)
    MATHPARSER_BINARY_OPERATORS(MATHPARSER_BINARY_CODE)
#define MATHPARSER_UNARY_CODE(Name, ...) \
    Name:                                \
    lanes.template unary<Operation::Name>(); \
    MATHPARSER_NEXT();
    MATHPARSER_UNARY_OPERATORS(MATHPARSER_UNARY_CODE)
End:
#undef MATHPARSER_LABEL
#undef MATHPARSER_BINARY_LABELS
#undef MATHPARSER_UNARY_LABEL
#undef MATHPARSER_NEXT
#undef MATHPARSER_FORM_CODE
#undef MATHPARSER_BINARY_CODE
#undef MATHPARSER_UNARY_CODE
#pragma GCC diagnostic pop
#else
    interpret(ip, lanes);
#endif
    return {lanes.acc, lanes.zero};
}

// Up to Size rows at once, each instruction over the whole block, so that
// dispatch is paid once a block. The stack holds the program's depth times
// Size, remembered its remembered values times Size.
class BlockLanes {
public:
    static constexpr std::size_t Size = 128;

    BlockLanes(const double* const* columns, std::size_t first, std::size_t rows, double* stack, double* remembered,
               const Rules& rules) noexcept
        : mColumns(columns), mFirst(first), mRows(rows), mSp(stack), mRemembered(remembered), mRules(rules) {
        std::fill(zero, zero + rows, 0);
    }

    double acc[Size];
    unsigned char zero[Size]; // whether row r met a zero test

    template <Source S>
    void load(const Instruction& i) noexcept {
        const auto v = get<S>(i);
        for (std::size_t r = 0; r < mRows; ++r)
            acc[r] = v[r];
    }
    void recall(const Instruction& i) noexcept { std::copy(rememberedAt(i), rememberedAt(i) + mRows, acc); }
    void remember(const Instruction& i) noexcept { std::copy(acc, acc + mRows, rememberedAt(i)); }
    void push() noexcept {
        std::copy(acc, acc + mRows, mSp);
        mSp += Size;
    }
    template <Operation O, Source L, Source R>
    void binary(const Instruction& i) noexcept {
        const auto l = get<L>(i);
        const auto r = get<R>(i);
        for (std::size_t k = 0; k < mRows; ++k) {
            const double a = l[k], b = r[k];
            zero[k] |= zeroFails<O>(a, b, mRules);
            acc[k] = numberOf<O, L, R>(a, b, i, mRules);
        }
    }
    template <Operation O>
    void unary() noexcept {
        for (std::size_t k = 0; k < mRows; ++k)
            acc[k] = number<O>(acc[k], mRules);
    }

private:
    struct Column {
        const double* p;
        double operator[](std::size_t r) const noexcept { return p[r]; }
    };
    struct Same {
        double k;
        double operator[](std::size_t) const noexcept { return k; }
    };
    double* rememberedAt(const Instruction& i) const noexcept { return mRemembered + i.index * Size; }
    template <Source S>
    auto get(const Instruction& i) noexcept {
        if constexpr (S == Source::Acc)
            return Column{acc};
        else if constexpr (S == Source::Pop)
            return Column{mSp -= Size};
        else if constexpr (S == Source::Var)
            return Column{mColumns[i.index] + mFirst};
        else if constexpr (S == Source::Var2)
            return Column{mColumns[i.index2] + mFirst};
        else
            return Same{i.constant};
    }

    const double* const* mColumns;
    std::size_t mFirst, mRows;
    double* mSp;
    double* mRemembered;
    const Rules mRules;
};

} // namespace MathParser::detail

#endif
