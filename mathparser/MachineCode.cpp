#include "mathparser/MachineCode.h"
#include "mathparser/CompiledForms.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#if defined(__x86_64__) && !defined(__ILP32__) && defined(__linux__)
#define MATHPARSER_X86_64_TRANSLATOR 1
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace MathParser::detail {

#ifdef MATHPARSER_X86_64_TRANSLATOR

namespace {

using Op = CompiledFormula::Op;
using Instruction = CompiledFormula::Instruction;

// Programs beyond these are left to the interpreter: the stack lives in the
// machine stack frame, and displacements must fit 32 bits.
constexpr std::size_t MaxDepth = 512;
constexpr std::size_t MaxInstructions = std::size_t(1) << 16;

// Every translated formula is a mapping of its own. Their number is bounded,
// far below the kernel's limit on mappings per process (65,530 by default),
// which the host's own allocations need as well.
std::atomic<std::size_t> liveMappings{0};

// The library functions the program calls, by address; each is the call the
// interpreter makes, so that both get the same numbers.
double callPow(double l, double r) { return std::pow(l, r); }
double callLog(double v) { return std::log(v); }
double callTan(double v) { return std::tan(v); }
double callSin(double v) { return std::sin(v); }
double callCos(double v) { return std::cos(v); }

// Where an operand is: the accumulator xmm0, a register, one of the numbers
// ([rbx + disp]), a pushed value ([rsp + disp]) or a constant ([rip + disp]).
struct Place {
    enum Kind { Register, Number, Stacked, Constant } kind;
    int reg = 0;             // Register
    std::int32_t disp = 0;   // Number, Stacked
    double constant = 0.0;   // Constant
};

constexpr int Acc = 0, Other = 1, Zero = 7; // xmm registers in use
// Registers that hold pushed values, by depth, where no call intervenes.
constexpr int StackRegisters[] = {2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr std::size_t StackRegisterCount = sizeof StackRegisters / sizeof StackRegisters[0];

Place reg(int r) { return {Place::Register, r, 0, 0.0}; }
bool isAcc(const Place& p) { return p.kind == Place::Register && p.reg == Acc; }

// Emits SSE2 code for System V x86-64 with xmm0 as the accumulator: numbers in
// rbx, pushed values in registers or in the frame, constants in a pool after
// the code.
class Assembler {
public:
    std::vector<std::uint8_t> bytes;

    void byte(std::uint8_t b) { bytes.push_back(b); }
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            byte(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void u64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i)
            byte(static_cast<std::uint8_t>(v >> (8 * i)));
    }

    // prefix 0F opcode modrm...: reg is the xmm register field.
    void sse(std::uint8_t prefix, std::uint8_t opcode, int r, const Place& m) {
        byte(prefix);
        // REX after the legacy prefix, for xmm8-xmm15; memory operands use
        // only rbx, rsp and rip.
        const bool highR = r >= 8, highB = m.kind == Place::Register && m.reg >= 8;
        if (highR || highB)
            byte(static_cast<std::uint8_t>(0x40 | (highR ? 4 : 0) | (highB ? 1 : 0)));
        byte(0x0F);
        byte(opcode);
        const std::uint8_t field = static_cast<std::uint8_t>((r & 7) << 3);
        switch (m.kind) {
        case Place::Register: byte(static_cast<std::uint8_t>(0xC0 | field | (m.reg & 7))); break;
        case Place::Number: byte(0x80 | field | 3); u32(static_cast<std::uint32_t>(m.disp)); break;
        case Place::Stacked: byte(0x80 | field | 4); byte(0x24); u32(static_cast<std::uint32_t>(m.disp)); break;
        case Place::Constant:
            byte(field | 5);
            mConstantUses.push_back({bytes.size(), mPool.size()});
            mPool.push_back(m.constant);
            u32(0);
            break;
        }
    }
    void load(int r, const Place& m) {
        if (m.kind == Place::Register) {
            if (m.reg != r)
                sse(0x66, 0x28, r, m); // movapd
        } else {
            sse(0xF2, 0x10, r, m); // movsd
        }
    }
    void store(const Place& m, int r) { sse(0xF2, 0x11, r, m); }

    // Leaves with the zero flag when the number at m is 0.0 or -0.0 (NaN not).
    void failIfZero(const Place& m) {
        if (m.kind == Place::Constant) {
            if (m.constant == 0.0) {
                byte(0xE9); // jmp
                jumpToFailure();
            }
            return;
        }
        sse(0x66, 0x57, Zero, reg(Zero)); // xorpd
        sse(0x66, 0x2E, Zero, m);         // ucomisd: ZF for equal or unordered, PF for unordered
        byte(0x7A);                       // jp over the je
        byte(6);
        byte(0x0F);
        byte(0x84); // je
        jumpToFailure();
    }

    void call(std::uintptr_t address) {
        byte(0x48);
        byte(0xB8); // mov rax, imm64
        u64(address);
        byte(0xFF);
        byte(0xD0); // call rax
    }

    void negate() {
        // xorpd wants an aligned 16-byte operand: the pool's first two slots.
        byte(0x66);
        byte(0x0F);
        byte(0x57);
        byte(Acc << 3 | 5);
        mConstantUses.push_back({bytes.size(), SignMask});
        u32(0);
    }

    void prologue(std::uint32_t frame) {
        // endbr64: a valid target of indirect calls where the process enforces
        // branch tracking; a no-op elsewhere.
        byte(0xF3); byte(0x0F); byte(0x1E); byte(0xFA);
        byte(0x53);                        // push rbx
        byte(0x48); byte(0x89); byte(0xFB); // mov rbx, rdi
        if (frame) {
            byte(0x48); byte(0x81); byte(0xEC); // sub rsp, imm32
            u32(frame);
        }
    }
    void epilogue(std::uint32_t frame, bool zero) {
        if (zero) {
            byte(0xB8); // mov eax, 1
            u32(1);
        } else {
            byte(0x31); byte(0xC0); // xor eax, eax
        }
        if (frame) {
            byte(0x48); byte(0x81); byte(0xC4); // add rsp, imm32
            u32(frame);
        }
        byte(0x5B); // pop rbx
        byte(0xC3); // ret
    }
    void placeFailure() { mFailure = bytes.size(); }

    // The code, its jumps and constant references resolved, with the pool
    // after it at a 16-byte boundary.
    std::vector<std::uint8_t> finish() {
        for (const std::size_t at : mFailureJumps)
            patch(at, static_cast<std::int64_t>(mFailure) - static_cast<std::int64_t>(at + 4));
        while (bytes.size() % 16)
            byte(0xCC);
        const std::size_t pool = bytes.size();
        u64(std::uint64_t(1) << 63);
        u64(0);
        for (const double c : mPool) {
            std::uint64_t bits;
            std::memcpy(&bits, &c, sizeof bits);
            u64(bits);
        }
        for (const auto& use : mConstantUses) {
            const std::size_t slot = use.slot == SignMask ? 0 : use.slot + 2;
            patch(use.at, static_cast<std::int64_t>(pool + 8 * slot) - static_cast<std::int64_t>(use.at + 4));
        }
        return std::move(bytes);
    }

private:
    static constexpr std::size_t SignMask = ~std::size_t(0);
    struct ConstantUse {
        std::size_t at;   // of the 32-bit displacement, the instruction's last field
        std::size_t slot; // in mPool, or SignMask
    };

    void jumpToFailure() {
        mFailureJumps.push_back(bytes.size());
        u32(0);
    }
    void patch(std::size_t at, std::int64_t value) {
        const auto v = static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }

    std::vector<double> mPool;
    std::vector<ConstantUse> mConstantUses;
    std::vector<std::size_t> mFailureJumps;
    std::size_t mFailure = 0;
};

bool calls(const Instruction& ins) {
    switch (ins.op) {
    case Op::Ln: case Op::Tan: case Op::Sin: case Op::Cos: return true;
    default: return isBinary(ins.op) && arithOf(ins.op) == Arith::Pow;
    }
}

// Which pushed values can stay in a register: those of the first depths that
// no call meets between their push and their pop, since calls may change
// every xmm register. Marks both the push and its pop.
std::vector<bool> inRegisters(const std::vector<Instruction>& code) {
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
        if (isBinary(op) && formOf(op) == Form::PopAcc) {
            const Pushed p = pushed.back();
            pushed.pop_back();
            marks[p.at] = marks[i] = pushed.size() < StackRegisterCount && p.callsBefore == callCount;
        }
        if (calls(code[i]))
            ++callCount;
    }
    return marks;
}

std::vector<std::uint8_t> assemble(const std::vector<Instruction>& code, std::size_t depth) {
    Assembler a;
    // The frame keeps rsp 16-byte aligned at calls: the return address and rbx
    // take 16 bytes.
    const auto frame = static_cast<std::uint32_t>((depth * 8 + 15) / 16 * 16);
    a.prologue(frame);
    const std::vector<bool> inRegister = inRegisters(code);
    std::vector<Place> pushed; // where each pushed value is
    for (std::size_t i = 0; i < code.size(); ++i) {
        const Instruction& ins = code[i];
        const Op op = ins.op;
        const Place number{Place::Number, 0, static_cast<std::int32_t>(8 * ins.index), 0.0};
        const Place constant{Place::Constant, 0, 0, ins.constant};
        if (isBinary(op)) {
            Place l = reg(Acc), r = reg(Acc);
            switch (formOf(op)) {
            case Form::AccVar: r = number; break;
            case Form::AccConst: r = constant; break;
            case Form::VarAcc: l = number; break;
            case Form::ConstAcc: l = constant; break;
            case Form::PopAcc: l = pushed.back(); pushed.pop_back(); break;
            case Form::VarVar:
                l = number;
                r = {Place::Number, 0, static_cast<std::int32_t>(8 * ins.index2), 0.0};
                break;
            case Form::VarConst: l = number; r = constant; break;
            case Form::ConstVar: l = constant; r = number; break;
            }
            const Arith arith = arithOf(op);
            if (arith == Arith::Pow) {
                // pow(xmm0, xmm1) after the zero-base test.
                if (isAcc(r)) {
                    a.load(Other, r);
                    a.load(Acc, l);
                } else {
                    a.load(Acc, l);
                    a.load(Other, r);
                }
                a.failIfZero(l.kind == Place::Constant ? l : reg(Acc));
                a.call(reinterpret_cast<std::uintptr_t>(&callPow));
                continue;
            }
            static const std::uint8_t opcodes[] = {0x58, 0x5C, 0x59, 0x5E}; // add, sub, mul, div
            const std::uint8_t opcode = opcodes[static_cast<int>(arith)];
            const bool commutes = arith == Arith::Add || arith == Arith::Mul;
            if (isAcc(l)) {
                if (arith == Arith::Div)
                    a.failIfZero(r);
                a.sse(0xF2, opcode, Acc, r);
            } else if (isAcc(r) && commutes) {
                // The same number either way round; only which of two NaNs
                // comes out may differ, as it may for any compiler.
                a.sse(0xF2, opcode, Acc, l);
            } else if (isAcc(r)) {
                a.load(Other, r);
                if (arith == Arith::Div)
                    a.failIfZero(reg(Other));
                a.load(Acc, l);
                a.sse(0xF2, opcode, Acc, reg(Other));
            } else {
                if (arith == Arith::Div)
                    a.failIfZero(r);
                a.load(Acc, l);
                a.sse(0xF2, opcode, Acc, r);
            }
            continue;
        }
        switch (op) {
        case Op::LoadVar: a.load(Acc, number); break;
        case Op::LoadConst: a.load(Acc, constant); break;
        case Op::Push: {
            const std::size_t k = pushed.size();
            pushed.push_back(inRegister[i] ? reg(StackRegisters[k])
                                           : Place{Place::Stacked, 0, static_cast<std::int32_t>(8 * k), 0.0});
            if (inRegister[i])
                a.load(StackRegisters[k], reg(Acc));
            else
                a.store(pushed.back(), Acc);
            break;
        }
        case Op::Neg: a.negate(); break;
        case Op::Sqrt: a.sse(0xF2, 0x51, Acc, reg(Acc)); break; // sqrtsd: correctly rounded, as std::sqrt
        case Op::Ln: a.call(reinterpret_cast<std::uintptr_t>(&callLog)); break;
        case Op::Tan: a.call(reinterpret_cast<std::uintptr_t>(&callTan)); break;
        case Op::Sin: a.call(reinterpret_cast<std::uintptr_t>(&callSin)); break;
        case Op::Cos: a.call(reinterpret_cast<std::uintptr_t>(&callCos)); break;
        case Op::End: a.epilogue(frame, false); break;
        default: break;
        }
    }
    a.placeFailure();
    a.epilogue(frame, true);
    return a.finish();
}

} // namespace

std::shared_ptr<const MachineCode> MachineCode::translate(const std::vector<CompiledFormula::Instruction>& code,
                                                          std::size_t depth) {
    if (depth > MaxDepth || code.size() > MaxInstructions)
        return nullptr;
    if (liveMappings.fetch_add(1) >= CompiledFormula::MachineCodeLimit) {
        liveMappings.fetch_sub(1);
        return nullptr;
    }
    struct Slot {
        bool kept = false;
        ~Slot() {
            if (!kept)
                liveMappings.fetch_sub(1);
        }
    } slot;
    const std::vector<std::uint8_t> bytes = assemble(code, depth);
    const long page = sysconf(_SC_PAGESIZE);
    const std::size_t pageSize = page > 0 ? static_cast<std::size_t>(page) : 4096;
    const std::size_t size = (bytes.size() + pageSize - 1) / pageSize * pageSize;
    // Written while writable, executed once no longer writable: never both.
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return nullptr;
    std::memcpy(memory, bytes.data(), bytes.size());
    if (mprotect(memory, size, PROT_READ | PROT_EXEC) != 0) {
        munmap(memory, size);
        return nullptr;
    }
    // Once the object exists, its destructor releases the mapping and the slot,
    // should making the shared pointer fail as well.
    std::unique_ptr<const MachineCode> made(new (std::nothrow) MachineCode(memory, size));
    if (!made) {
        munmap(memory, size);
        throw std::bad_alloc();
    }
    slot.kept = true;
    return std::shared_ptr<const MachineCode>(std::move(made));
}

MachineCode::MachineCode(void* memory, std::size_t size) noexcept
    : mMemory(memory), mSize(size),
      mFunction(reinterpret_cast<FastFunction>(reinterpret_cast<std::uintptr_t>(memory))) {}

MachineCode::~MachineCode() {
    munmap(mMemory, mSize);
    liveMappings.fetch_sub(1);
}

#else

std::shared_ptr<const MachineCode> MachineCode::translate(const std::vector<CompiledFormula::Instruction>&,
                                                          std::size_t) {
    return nullptr;
}

MachineCode::MachineCode(void* memory, std::size_t size) noexcept
    : mMemory(memory), mSize(size), mFunction(nullptr) {}

MachineCode::~MachineCode() = default;

#endif

} // namespace MathParser::detail
