// Every instruction form of the two emitters against binutils' disassemblers.
// Each row emits one form through the emitter's own calls and gives the text
// objdump prints for it; an instruction set's rows all go into one file,
// disassembled once, and each row's bytes must be exactly the instructions
// objdump reads there, its text the row's. Nothing here runs the code, so the
// rows need no CPU support (AVX-512 included) and run on any host.
#include "translate/aarch64/A64Emitter.h"
#include "translate/x86_64/X86Emitter.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the object representation, so doubles are compared bit for bit and not by value: 0.0 and
// -0.0 count as different, which == would hide. 1.5 gives 0x3ff8000000000000. memcpy avoids the
// undefined behaviour of reading a double through an integer pointer.
std::uint64_t bitsOf(double c) {
    std::uint64_t bits;
    std::memcpy(&bits, &c, sizeof bits);
    return bits;
}

// Lower case without leading zeros, and 0 gives "0x0". This is the form objdump prints addresses
// in, so a number in a failure message can be searched for in the listing.
std::string hex(std::uint64_t v) {
    std::ostringstream out;
    out << "0x" << std::hex << v;
    return out.str();
}

// Two digits per byte, separated by single spaces: {0xC3, 0x05} gives "c3 05", and an empty vector
// gives "". Different byte sequences always give different strings, so expectRows can compare the
// strings and get a readable difference when they disagree.
std::string hexBytes(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : bytes) {
        if (!out.empty())
            out += ' ';
        // The high half comes first, so 0xC3 is written as "c3".
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Whitespace runs as one space, none at the ends.
std::string normalised(const std::string& text) {
    // Builds the result in one pass, writing a space only after a character that is not a space.
    // Rows can then be written with single spaces, however objdump pads its columns with blanks
    // and tabs.
    std::string out;
    for (const char c : text) {
        // The cast matters: isspace is undefined for a negative value, which a plain char can hold
        // for bytes above 127.
        if (std::isspace(static_cast<unsigned char>(c))) {
            // An empty result means the text still leads with whitespace, and a space at the back
            // means this run already has its one space. Both cases add nothing.
            if (!out.empty() && out.back() != ' ')
                out += ' ';
        } else {
            out += c;
        }
    }
    // A trailing run has left at most one space, so removing a single character is enough.
    if (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// Whether text matches pattern, where each "{}" in pattern stands for a
// hexadecimal number (0x...), whose values go to numbers.
bool matches(const std::string& pattern, const std::string& text, std::vector<std::uint64_t>& numbers) {
    // Walks both strings in step without ever going back. A "{}" takes every hexadecimal digit
    // that follows 0x, so a pattern must not continue with a digit or a letter from a to f right
    // after it. On failure numbers may already hold the values matched so far. Example: pattern
    // "je {}" against "je 0x1a" succeeds and appends 26.
    std::size_t p = 0, t = 0;
    while (p < pattern.size()) {
        // Near the end of a string compare() looks at the characters that are left, so a lone "{"
        // as the last character of a pattern is an ordinary character. Masks such as "{k4}" and
        // the "{1to8}" of a broadcast are not "{}" either and must match literally.
        if (pattern.compare(p, 2, "{}") == 0) {
            if (text.compare(t, 2, "0x") != 0)
                return false;
            t += 2;
            const std::size_t digits = t;
            std::uint64_t value = 0;
            while (t < text.size() && std::isxdigit(static_cast<unsigned char>(text[t])))
                value = value * 16 + static_cast<std::uint64_t>(std::stoi(std::string(1, text[t++]), nullptr, 16));
            // "0x" with no digit after it is no number.
            if (t == digits)
                return false;
            numbers.push_back(value);
            p += 2;
        } else if (t < text.size() && pattern[p] == text[t]) {
            ++p, ++t;
        } else {
            return false;
        }
    }
    // The pattern is used up here, but text may go on. Leftover text is a mismatch, so a row that
    // expects one instruction does not accept that instruction followed by another.
    return t == text.size();
}

// An instruction as objdump read it.
struct Disassembled {
    // at is the offset in the image where the instruction starts, bytes are in memory order
    // whichever way objdump groups them, and text has had its whitespace normalised and its
    // remarks cut off.
    std::size_t at;
    Bytes bytes;
    std::string text;
};

// A binutils disassembler of raw bytes for one machine.
class Disassembler {
public:
    // words: objdump shows each instruction as one little-endian 32-bit word
    // (AArch64) rather than as its bytes; comment: where objdump's remarks
    // begin, which are left out of the text (none where empty).
    Disassembler(std::string tool, std::string package, std::string machine, std::string options, bool words,
                 std::string comment)
        : mTool(std::move(tool)), mPackage(std::move(package)), mMachine(std::move(machine)),
          mOptions(std::move(options)), mWords(words), mComment(std::move(comment)) {}

    // Why this host cannot disassemble with it (empty when it can).
    std::string unavailable() const {
        // The shell's own lookup decides, with its output discarded, so the answer follows the
        // same PATH that popen's shell will use later in run().
        if (std::system(("command -v " + mTool + " >/dev/null 2>&1").c_str()) != 0)
            return mTool + " is missing (Debian's " + mPackage + " provides it)";
        // A tool that is installed may still have been built without this machine, so a tiny image
        // is tried as well. Four bytes are one whole AArch64 word and are also enough for x86-64.
        // Success is judged by the exit status, and the output serves as the explanation when it
        // fails.
        std::string output;
        if (!run(Bytes{0xC3, 0xC3, 0xC3, 0xC3}, output))
            return mTool + " here does not disassemble " + mMachine + ": " + output;
        return {};
    }

    // The instructions objdump reads in image, in order; a failure of the
    // tool itself fails the test.
    std::vector<Disassembled> operator()(const Bytes& image) const {
        // Turns the printed listing back into offsets, bytes and text. The lines wanted hold an
        // offset, a colon and a tab, then the bytes, a tab, and the instruction; headings do not
        // have that shape and are passed over.
        std::string output;
        // This does not stop the function: whatever was printed is still parsed, and the rows then
        // fail on their own terms. The output includes the tool's error messages, because run()
        // joins both streams.
        EXPECT_TRUE(run(image, output)) << output;
        std::vector<Disassembled> out;
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            // "  offset:\tbytes\ttext"
            const std::size_t colon = line.find(":\t");
            if (colon == std::string::npos)
                continue;
            // The part before the colon must be purely lower-case hexadecimal once its padding is
            // removed. That also guarantees the stoul below has digits to read and cannot throw
            // for lack of them.
            const std::string offset = normalised(line.substr(0, colon));
            if (offset.empty() || offset.find_first_not_of("0123456789abcdef") != std::string::npos)
                continue;
            // The search starts after the ":\t" itself, two characters on, to find the tab that
            // closes the byte column. A line without one has bytes but no text and gives an empty
            // text, where substr(npos + 1) would have returned the whole line.
            const std::size_t tab = line.find('\t', colon + 2);
            std::string text = tab == std::string::npos ? "" : line.substr(tab + 1);
            // Cut before normalising, so the blanks in front of the remark go too. For AArch64,
            // "mov x0, #0x1234 // #4660" becomes "mov x0, #0x1234".
            if (!mComment.empty() && text.find(mComment) != std::string::npos)
                text.erase(text.find(mComment));
            Disassembled d{std::stoul(offset, nullptr, 16), {}, normalised(text)};
            // Just the byte column: it starts two characters after the colon and ends at the tab.
            // With the colon at 4 and the tab at 20, that is 14 characters from position 6.
            std::istringstream fields(line.substr(colon + 2, tab == std::string::npos ? std::string::npos : tab - colon - 2));
            for (std::string field; fields >> field;) {
                const auto value = std::stoul(field, nullptr, 16);
                // objdump prints an AArch64 instruction as a single number, while the emitter's
                // image holds its bytes with the lowest first. The word d65f03c0 is therefore
                // stored as c0 03 5f d6. For x86-64 each field is one byte already and keeps its
                // place.
                if (mWords)
                    for (int k = 0; k < 4; ++k)
                        d.bytes.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
                else
                    d.bytes.push_back(static_cast<std::uint8_t>(value));
            }
            out.push_back(std::move(d));
        }
        return out;
    }

private:
    // Writes image to a temporary file, runs the tool on it through the shell and appends
    // everything it prints to output. Returns true only when the tool was started and exited with
    // status 0. The temporary file is removed on both ways out.
    bool run(const Bytes& image, std::string& output) const {
        // The random number keeps test processes that run at the same time from sharing a file.
        // The machine's name is cut at its colon, so "i386:x86-64" contributes "i386"; "aarch64"
        // has no colon, find() returns npos, and the name is used whole.
        const std::string file = testing::TempDir() + "mathparser_encodings_" + mMachine.substr(0, mMachine.find(':')) +
                                 "_" + std::to_string(std::random_device{}()) + ".bin";
        {
            // The enclosing braces end the stream's life here, which flushes and closes the file.
            // Without them objdump could read a file that is still empty or cut short.
            std::ofstream out(file, std::ios::binary);
            out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        }
        // -z: runs of zero bytes are disassembled too, not shown as "...".
        const std::string command =
            mTool + " -D -z -b binary -m " + mMachine + " " + mOptions + " " + file + " 2>&1";
        // The command ends in 2>&1, so one pipe carries the listing as well as any complaint, and
        // the caller can show why the tool failed.
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) {
            output = "cannot start " + command;
            std::remove(file.c_str());
            return false;
        }
        char buffer[4096];
        // Reads until the end of the stream before pclose. Closing earlier could end the tool in
        // the middle of its writing and turn a good run into a failed one.
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            output.append(buffer, n);
        // pclose waits for the tool, so from here on it no longer needs the file. The status is 0
        // only for a normal exit with code 0; a signal, another exit code or pclose's own -1
        // counts as failure.
        const int status = pclose(pipe);
        std::remove(file.c_str());
        return status == 0;
    }

    // mMachine is the -m argument and also part of the temporary file's name. mPackage is used in
    // just one place, the message that tells what to install.
    std::string mTool, mPackage, mMachine, mOptions;
    bool mWords;
    std::string mComment;
};

// Intel syntax puts the destination first, as the rows' texts do. An x86-64 instruction has at
// most 15 bytes, so a width of 16 keeps each one on a single line; at the default width a long one
// would continue on a line of its own and be parsed as a second entry. The empty comment string
// leaves the "# address" remarks in the text, where the "{}" of a pool operand picks them up.
Disassembler x86Objdump() {
    // Its remarks, "# address" after a rip-relative operand, are checked.
    return {"objdump", "binutils", "i386:x86-64", "-M intel --insn-width=16", false, ""};
}
// This is the cross tool, by its full name, because the plain objdump of an x86-64 host often
// lacks AArch64. Words are on, since this objdump prints each instruction as one 32-bit number.
Disassembler a64Objdump() {
    // Its remarks repeat an immediate in decimal or name a condition's alias.
    return {"aarch64-linux-gnu-objdump", "binutils-aarch64-linux-gnu", "aarch64", "", true, "//"};
}

// Two labels for a table's jumps, one bound before them and one after.
template <class Emitter>
struct Labels {
    using Label = decltype(std::declval<Emitter&>().newLabel());
    // Both labels exist before the first row is emitted, so a jump to ahead can be emitted while
    // that label is still unbound. An emitter gets a single Labels object in expectRows, which
    // hands it to each row in turn.
    explicit Labels(Emitter& e) : back(e.newLabel()), ahead(e.newLabel()) {}
    // Notes the offset of the next instruction, then binds the label there. The offset can be
    // compared with objdump's jump targets directly, because a raw binary is disassembled as if it
    // were loaded at address 0.
    void bind(Emitter& e, Label label, std::size_t& at) {
        at = e.size();
        e.bind(label);
    }
    Label back, ahead;
    // These stay 0 until the row that binds the label has run. The checks read them after all rows
    // have been emitted, so they see the final offsets.
    std::size_t backAt = 0, aheadAt = 0;
};

// What a row's instructions turned out to point at: the numbers the row's
// "{}" matched, in order, and the finished image the row sits in at offset at.
struct Found {
    // A Found exists for the length of one check call and image refers to expectRows' own copy, so
    // a check must not keep either of them.
    std::vector<std::uint64_t> numbers;
    const Bytes& image;
    std::size_t at;
};

template <class Emitter>
using Check = std::function<testing::AssertionResult(const Found&, const Labels<Emitter>&)>;

// One form: the text objdump prints for it (several instructions joined by
// "; ", "{}" for a number checked by check) and the calls that emit it.
template <class Emitter>
struct Row {
    // emit gets the emitter and the labels that the other rows share, so a row may rely on what
    // earlier rows did, such as binding a label. With a null check, matching text and bytes are
    // all that is asked of the row.
    std::string text;
    std::function<void(Emitter&, Labels<Emitter>&)> emit;
    Check<Emitter> check = nullptr;
};

// The last number (a jump's target, or the address objdump notes for a
// rip-relative operand) is where the label was bound.
template <class Emitter>
Check<Emitter> reaches(std::size_t Labels<Emitter>::*at) {
    // Captures which member to read and not its value: when the rows are built no label has an
    // offset yet. The row's text needs at least one "{}", since back() on an empty vector is
    // undefined. A jump printed as "jmp 0x5a" passes if the label was bound at offset 90.
    return [at](const Found& found, const Labels<Emitter>& labels) {
        if (found.numbers.back() == labels.*at)
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "reaches " << hex(found.numbers.back()) << ", not the label at "
                                           << hex(labels.*at);
    };
}

// The pool's bytes at address: words, little-endian, and address a multiple of alignment.
testing::AssertionResult poolHolds(const Found& found, std::uint64_t address, const std::vector<std::uint64_t>& words,
                                   std::uint64_t alignment) {
    // The order of the tests matters: the contents may be read only once the range is known to lie
    // inside the image. The address is an offset into the image, so alignment is judged relative
    // to its start.
    if (address % alignment != 0)
        return testing::AssertionFailure() << "pool slot " << hex(address) << " is not " << alignment << "-byte aligned";
    // Two words at 0x40 need the bytes up to and including 0x4f, so an image of 0x50 bytes just
    // suffices.
    if (address + 8 * words.size() > found.image.size())
        return testing::AssertionFailure() << "pool slot " << hex(address) << " lies beyond the image";
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::uint64_t word = 0;
        // Goes from the most significant byte, the eighth, down to the first, so the first byte
        // ends up lowest, as a little-endian load would read it. The bytes 00 00 00 00 00 00 f8 3f
        // give 0x3ff8000000000000, the double 1.5. It also works on a big-endian host, since no
        // memory is reinterpreted.
        for (int k = 7; k >= 0; --k)
            word = word << 8 | found.image[address + 8 * i + static_cast<std::size_t>(k)];
        if (word != words[i])
            return testing::AssertionFailure() << "pool slot " << hex(address) << " word " << i << " is " << hex(word)
                                               << ", not " << hex(words[i]);
    }
    return testing::AssertionSuccess();
}

// The last number is the address of a pool slot holding words.
template <class Emitter>
Check<Emitter> holds(std::vector<std::uint64_t> words, std::uint64_t alignment) {
    // words is captured by value, because the check runs long after the table that built it is
    // gone. As with reaches, the row's text must contain a "{}" whose last match is the slot's
    // address; in the x86 rows that is the one in the remark after "#".
    return [words, alignment](const Found& found, const Labels<Emitter>&) {
        return poolHolds(found, found.numbers.back(), words, alignment);
    };
}

// Emits the rows one after another into one emitter, finishes it, and
// checks each row against the disassembly of the whole.
template <class Emitter>
void expectRows(const Disassembler& disassemble, const std::vector<Row<Emitter>>& rows,
                const std::function<void(Emitter&)>& setUp = nullptr) {
    // Emission comes first and checking second. Each row's offset and length are noted while it is
    // emitted, finish() is called once, the whole image goes through objdump in one run, and then
    // rows and instructions are walked side by side in order of offset. A bad row is reported and
    // the walk goes on, so one run shows every failing form. It returns void because ASSERT_FALSE
    // needs that.
    Emitter e;
    // Settings made here come before the first label and the first row, so they hold for the whole
    // image.
    if (setUp)
        setUp(e);
    Labels<Emitter> labels(e);
    // The offsets are taken before finish() and used on the finished image. That relies on
    // finish() leaving the code where it was emitted and putting the pool somewhere outside the
    // rows' spans.
    std::vector<std::pair<std::size_t, std::size_t>> spans; // offset, length
    for (const Row<Emitter>& row : rows) {
        // The difference in size before and after is the row's length, whatever number of
        // instructions its calls emit.
        const std::size_t at = e.size();
        row.emit(e, labels);
        spans.emplace_back(at, e.size() - at);
    }
    const Bytes image = e.finish();
    // Ends the function at once. An empty image has no bytes for the rows' spans to refer to.
    ASSERT_FALSE(image.empty());
    const std::vector<Disassembled> found = disassemble(image);
    // Moves only forward. Both lists are sorted by offset, so one pass over the instructions
    // serves every row.
    std::size_t next = 0; // of found
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row<Emitter>& row = rows[i];
        const auto [at, length] = spans[i];
        // Failures further down carry the row's number, text and offset through this trace,
        // including those reported by a check that does not know its row.
        SCOPED_TRACE("row " + std::to_string(i) + ": " + row.text + " (at " + hex(at) + ")");
        const Bytes bytes(image.begin() + static_cast<std::ptrdiff_t>(at),
                          image.begin() + static_cast<std::ptrdiff_t>(at + length));
        // Passes over instructions that an earlier row left unread. That happens after a row which
        // was out of step: its remaining instructions are dropped here, so the walk falls back
        // into step where an instruction and a row start together again.
        while (next < found.size() && found[next].at < at)
            ++next;
        // No instruction starts where the row does, which happens when the one before it swallowed
        // some of the row's bytes. Comparing text would then say nothing about this row, so the
        // bytes are reported instead.
        if (next == found.size() || found[next].at != at) {
            ADD_FAILURE() << "objdump reads no instruction at this row's offset (out of step after an earlier row); "
                          << "the row's bytes: " << hexBytes(bytes);
            continue;
        }
        // Everything that starts inside the row belongs to it. The last instruction may still run
        // past the row's end, and comparing the bytes shows that: if a row of 4 bytes is read as
        // one instruction of 5, consumed holds 5 bytes and the strings differ.
        Bytes consumed;
        std::string text;
        for (; next < found.size() && found[next].at < at + length; ++next) {
            consumed.insert(consumed.end(), found[next].bytes.begin(), found[next].bytes.end());
            text += (text.empty() ? "" : "; ") + found[next].text;
        }
        // Comes before the text and does not stop the row. Bytes can differ although the text
        // agrees, for example when objdump needed the first byte of the next row to complete the
        // instruction.
        EXPECT_EQ(hexBytes(consumed), hexBytes(bytes)) << "objdump read " << text;
        std::vector<std::uint64_t> numbers;
        // Joined with "; " in the loop above, text has the same shape as the text of a row with
        // several instructions.
        if (!matches(row.text, text, numbers)) {
            ADD_FAILURE() << "objdump reads " << text << "\n  expected      " << row.text
                          << "\n  from the bytes " << hexBytes(bytes);
            continue;
        }
        // Reached only when the text matched, so numbers holds one value for each "{}" in the row.
        // The checks depend on that when they call back() or use an index.
        if (row.check) {
            EXPECT_TRUE(row.check(Found{numbers, image, at}, labels));
        }
    }
}

// A suite of rows for one instruction set, skipped where its disassembler is missing.
template <Disassembler (*make)()>
class Encodings : public testing::Test {
protected:
    // googletest builds a new fixture for each test, so the tool is probed again every time.
    // Skipping in SetUp also keeps the test's body from running, and the body may therefore assume
    // that objdump works.
    void SetUp() override {
        if (const std::string why = objdump.unavailable(); !why.empty())
            GTEST_SKIP() << why;
    }
    // make is a template argument, so each instruction set has a fixture type, and thereby a test
    // suite, of its own. The member is ready before SetUp uses it.
    const Disassembler objdump = make();
};

// ---------------------------------------------------------------- x86-64

namespace x86 = MathParser::detail::x86;
using x86::Compare;
using x86::Gpr;
using x86::K;
using x86::Mem;
using x86::Operand;
using x86::Xmm;
using x86::Zmm;
using X86 = x86::Emitter;
using X86Row = Row<X86>;
using X86Encodings = Encodings<x86Objdump>;

using x86::at;

// 0x8000000000000000, the sign bit of a double; as a double it is -0.0.
const std::uint64_t Sign = std::uint64_t(1) << 63;

// A memory operand as objdump prints it (after the size), with what a
// rip-relative one must reach: note is the comment objdump ends the line with.
struct X86Memory {
    // make takes the emitter because a pool operand has to ask it for a slot; the operands built
    // from registers ignore it. note starts with a space and goes after everything else on the
    // line, an immediate included. check is null where the text has no "{}".
    std::string address;
    std::function<Mem(X86&)> make;
    std::string note;
    Check<X86> check;
};

// Every kind of memory operand; with pool slots where the pool is read
// (packedWidth: the doubles of a packed slot).
std::vector<X86Memory> x86Memories(bool pool, int packedWidth = 2) {
    // Entries that differ just by withDisp32() expect the same text, since objdump does not show
    // how wide a displacement is. Some offsets sit at edges: -0x80 still fits a signed byte and
    // -0x81 does not. AVX-512 scales a one-byte displacement by the operand's size, so an unscaled
    // 0x40 on a 64-byte operand would read back as 0x1000. generalRows takes the first seven
    // entries by position, so a new entry at the front changes what it tests.
    std::vector<X86Memory> out = {
        {"[rbx+0x10]", [](X86&) { return at(Gpr::Rbx, 16); }, "", nullptr},
        {"[rbx+0x10]", [](X86&) { return at(Gpr::Rbx, 16).withDisp32(); }, "", nullptr},
        {"[rbx-0x8]", [](X86&) { return at(Gpr::Rbx, -8); }, "", nullptr},
        {"[rsp+0x18]", [](X86&) { return at(Gpr::Rsp, 24); }, "", nullptr},
        {"[rsp+0x18]", [](X86&) { return at(Gpr::Rsp, 24).withDisp32(); }, "", nullptr},
        {"[rcx+0x8]", [](X86&) { return at(Gpr::Rcx, 8).withDisp32(); }, "", nullptr},
        {"[rdx+0x20]", [](X86&) { return at(Gpr::Rdx, 32).withDisp32(); }, "", nullptr},
        {"[rdi+0x28]", [](X86&) { return at(Gpr::Rdi, 40).withDisp32(); }, "", nullptr},
        {"[rbp+0x0]", [](X86&) { return at(Gpr::Rbp); }, "", nullptr},
        {"[rax+r12*8]", [](X86&) { return at(Gpr::Rax, Gpr::R12, 8); }, "", nullptr},
        {"[r9+r12*8+0x8]", [](X86&) { return at(Gpr::R9, Gpr::R12, 8, 8).withDisp32(); }, "", nullptr},
        {"[rsi+r12*4]", [](X86&) { return at(Gpr::Rsi, Gpr::R12, 4); }, "", nullptr},
        {"[r11+r12*4+0x4]", [](X86&) { return at(Gpr::R11, Gpr::R12, 4, 4).withDisp32(); }, "", nullptr},
        // The addressing's special cases: no displacement, r13 (as rbp) with a
        // zero one, r12 (as rsp) through SIB, the other scales, an index above
        // r8 with r13 as the base, displacements that need 32 bits.
        {"[rax]", [](X86&) { return at(Gpr::Rax); }, "", nullptr},
        {"[r13+0x0]", [](X86&) { return at(Gpr::R13); }, "", nullptr},
        {"[r12]", [](X86&) { return at(Gpr::R12); }, "", nullptr},
        {"[r12+0x40]", [](X86&) { return at(Gpr::R12, 64); }, "", nullptr},
        {"[rdx+rbx*1]", [](X86&) { return at(Gpr::Rdx, Gpr::Rbx, 1); }, "", nullptr},
        {"[r13+r15*2-0x80]", [](X86&) { return at(Gpr::R13, Gpr::R15, 2, -128); }, "", nullptr},
        {"[rbp+rax*4+0x1000]", [](X86&) { return at(Gpr::Rbp, Gpr::Rax, 4, 4096); }, "", nullptr},
        {"[r8-0x81]", [](X86&) { return at(Gpr::R8, -129); }, "", nullptr},
    };
    if (pool) {
        // As many equal words as a packed slot has lanes; with a width of 2 the slot must hold
        // 0xc002000000000000 twice. packedWidth has to agree with the emitter's own setting, or
        // the check compares the wrong number of words.
        const std::vector<std::uint64_t> packed(static_cast<std::size_t>(packedWidth), bitsOf(-2.25));
        const std::vector<std::uint64_t> signs(static_cast<std::size_t>(packedWidth), Sign);
        // Each of these texts has two "{}": the displacement in the operand and the address in the
        // remark. holds uses the last, so objdump does the addition. The literal "+" also demands
        // a pool that lies after the code. A scalar slot needs 8-byte alignment; the others need
        // 16, because SSE instructions such as addpd fault on an unaligned 16-byte operand.
        out.push_back({"[rip+{}]", [](X86& e) { return e.constant(1.5); }, " # {}", holds<X86>({bitsOf(1.5)}, 8)});
        out.push_back({"[rip+{}]", [](X86& e) { return e.packedConstant(-2.25); }, " # {}", holds<X86>(packed, 16)});
        // Sign bit in the low lane and zero in the high one, so a 16-byte operation with it leaves
        // the sign of the upper lane alone. The packed mask in the next entry has the bit in every
        // lane.
        out.push_back({"[rip+{}]", [](X86&) { return X86::signMask(); }, " # {}", holds<X86>({Sign, 0}, 16)});
        out.push_back({"[rip+{}]", [](X86&) { return X86::packedSignMask(); }, " # {}", holds<X86>(signs, 16)});
    }
    return out;
}

// A register as objdump names it: prefix ("xmm", "ymm", "zmm", "k") and number.
std::string reg(const char* prefix, int id) { return prefix + std::to_string(id); }

// "dst, src" forms, src a register or memory: name as objdump prints it,
// the registers' prefix, the memory operand's size; registerOnly and
// memoryOnly where the emitter takes only one.
struct X86Form2 {
    // prefix names both registers in the text and size is what objdump prints before a memory
    // operand. emit gets the destination as a bare number and wraps it in the register type its
    // call wants.
    std::string name, prefix, size;
    std::function<void(X86&, int dst, Operand src)> emit;
    // Set for the forms whose lambda reads src.mem, which has no meaning for a register operand;
    // x86Rows2 then makes no register rows.
    bool memoryOnly = false;
    std::string suffix = ""; // after the operands: an immediate
};

// Each form with register operands below and above 8 (and 16, zmm), and
// with each memory operand, the destination low and high.
std::vector<X86Row> x86Rows2(const std::vector<X86Form2>& forms, const std::vector<std::pair<int, int>>& registers,
                             const std::vector<int>& destinations, const std::vector<X86Memory>& memories) {
    // Each form gives one row for each register pair and one for each combination of destination
    // and memory operand. With 4 pairs, 2 destinations and 25 memory operands that is 54 rows, or
    // 50 for a form that takes memory only.
    std::vector<X86Row> rows;
    for (const X86Form2& f : forms) {
        // The source is wrapped as a Zmm even for xmm and ymm forms; the text takes its register
        // name from the form's prefix. The captures copy d and s explicitly because C++17 lambdas
        // cannot capture structured bindings by name.
        if (!f.memoryOnly)
            for (const auto& [d, s] : registers)
                rows.push_back({f.name + " " + reg(f.prefix.c_str(), d) + "," + reg(f.prefix.c_str(), s) + f.suffix,
                                [f, d = d, s = s](X86& e, auto&) { f.emit(e, d, Operand(Zmm{s})); }});
        // The form and the operand are copied into the row, as the row outlives both loops. make
        // runs when the row is emitted and not here, so the constant is requested from the very
        // emitter whose pool is checked later. The remark goes after the suffix, since objdump
        // puts it at the end of the line.
        for (const int d : destinations)
            for (const X86Memory& m : memories)
                rows.push_back({f.name + " " + reg(f.prefix.c_str(), d) + "," + f.size + " " + m.address + f.suffix + m.note,
                                [f, d, m](X86& e, auto&) { f.emit(e, d, Operand(m.make(e))); }, m.check});
    }
    return rows;
}

// "dst, a, b" forms, b a register or memory.
struct X86Form3 {
    // The counterpart of X86Form2 for encodings with a separate first source. a is always a
    // register; just the last operand may be memory.
    std::string name, prefix, size;
    std::function<void(X86&, int dst, int a, Operand b)> emit;
    std::string suffix = "";
};

std::vector<X86Row> x86Rows3(const std::vector<X86Form3>& forms, const std::vector<std::vector<int>>& registers,
                             const std::vector<std::pair<int, int>>& destinations,
                             const std::vector<X86Memory>& memories) {
    // Works as x86Rows2 does, with a second register that has to be encoded in a field of its own.
    // Five register triples, two destination pairs and 25 memory operands make 55 rows for a form.
    std::vector<X86Row> rows;
    for (const X86Form3& f : forms) {
        // Points into the current form's prefix. It is used to build the texts right here and is
        // not captured by the lambdas, so it does not outlive the form.
        const char* p = f.prefix.c_str();
        // Each inner list must hold three numbers: destination, first source and second source.
        for (const std::vector<int>& r : registers)
            rows.push_back({f.name + " " + reg(p, r[0]) + "," + reg(p, r[1]) + "," + reg(p, r[2]) + f.suffix,
                            [f, r](X86& e, auto&) { f.emit(e, r[0], r[1], Operand(Zmm{r[2]})); }});
        for (const auto& [d, a] : destinations)
            for (const X86Memory& m : memories)
                rows.push_back({f.name + " " + reg(p, d) + "," + reg(p, a) + "," + f.size + " " + m.address + f.suffix +
                                    m.note,
                                [f, d = d, a = a, m](X86& e, auto&) { f.emit(e, d, a, Operand(m.make(e))); }, m.check});
    }
    return rows;
}

// Stores "memory, src" (no pool slots: the pool is only read).
struct X86Store {
    // dst is a Mem and not an Operand, so these calls have no register variant. size describes the
    // memory side, which may be narrower than the register, as in vextractf128.
    std::string name, prefix, size;
    std::function<void(X86&, Mem dst, int src)> emit;
    std::string suffix = "";
};

std::vector<X86Row> x86Stores(const std::vector<X86Store>& forms, const std::vector<int>& sources) {
    // One row for each form, source register and memory operand: with 21 operands and 2 sources
    // that is 42 rows a form. They need no check, because without pool operands no text contains a
    // "{}".
    std::vector<X86Row> rows;
    for (const X86Store& f : forms)
        for (const int s : sources)
            for (const X86Memory& m : x86Memories(false))
                rows.push_back({f.name + " " + f.size + " " + m.address + "," + reg(f.prefix.c_str(), s) + f.suffix,
                                [f, s, m](X86& e, auto&) { f.emit(e, m.make(e), s); }});
    return rows;
}

template <class T>
void append(std::vector<T>& to, const std::vector<T>& rows) {
    // rows must not be the same vector as to: inserting a vector's own range into itself is
    // undefined.
    to.insert(to.end(), rows.begin(), rows.end());
}

// Every predicate, by the name objdump gives it between "cmp" and "pd".
const std::pair<const char*, Compare> Predicates[] = {
    {"eq", Compare::Equal},          {"lt", Compare::Less},           {"neq", Compare::NotEqualU},
    {"nlt", Compare::NotLessU},      {"nle", Compare::NotLessOrEqualU}, {"lt_oq", Compare::LessO},
    {"le_oq", Compare::LessOrEqualO}, {"ge_oq", Compare::GreaterOrEqualO}, {"gt_oq", Compare::GreaterO},
};
// The predicate goes in the middle: "vcmp" and "lt_oq" give "vcmplt_oqpd".
std::string compareName(const char* prefix, const char* predicate) { return prefix + std::string(predicate) + "pd"; }

// SSE instructions have two operands, and the destination is also the first source, so x86Rows2
// covers nearly all of them. What does not fit its shape, the stores and movmskpd, is appended
// afterwards.
std::vector<X86Row> sseRows() {
    const auto x = [](int id) { return Xmm{id}; };
    // movsd and movupd are marked as memory only and pass s.mem. cmpeqpd and cmpnltpd are calls of
    // their own, while the loop after this table reaches predicates through cmppd, so the same
    // text can appear for two different calls.
    std::vector<X86Form2> forms = {
        {"movsd", "xmm", "QWORD PTR", [x](X86& e, int d, Operand s) { e.movsd(x(d), s.mem); }, true},
        {"addsd", "xmm", "QWORD PTR", [x](X86& e, int d, Operand s) { e.addsd(x(d), s); }},
        {"subsd", "xmm", "QWORD PTR", [x](X86& e, int d, Operand s) { e.subsd(x(d), s); }},
        {"mulsd", "xmm", "QWORD PTR", [x](X86& e, int d, Operand s) { e.mulsd(x(d), s); }},
        {"divsd", "xmm", "QWORD PTR", [x](X86& e, int d, Operand s) { e.divsd(x(d), s); }},
        {"sqrtsd", "xmm", "QWORD PTR", [x](X86& e, int d, Operand s) { e.sqrtsd(x(d), s); }},
        {"ucomisd", "xmm", "QWORD PTR", [x](X86& e, int d, Operand s) { e.ucomisd(x(d), s); }},
        {"movapd", "xmm", "XMMWORD PTR", [x](X86& e, int d, Operand s) { e.movapd(x(d), s); }},
        {"movupd", "xmm", "XMMWORD PTR", [x](X86& e, int d, Operand s) { e.movupd(x(d), s.mem); }, true},
        {"addpd", "xmm", "XMMWORD PTR", [x](X86& e, int d, Operand s) { e.addpd(x(d), s); }},
        {"subpd", "xmm", "XMMWORD PTR", [x](X86& e, int d, Operand s) { e.subpd(x(d), s); }},
        {"mulpd", "xmm", "XMMWORD PTR", [x](X86& e, int d, Operand s) { e.mulpd(x(d), s); }},
        {"divpd", "xmm", "XMMWORD PTR", [x](X86& e, int d, Operand s) { e.divpd(x(d), s); }},
        {"sqrtpd", "xmm", "XMMWORD PTR", [x](X86& e, int d, Operand s) { e.sqrtpd(x(d), s); }},
        {"xorpd", "xmm", "XMMWORD PTR", [x](X86& e, int d, Operand s) { e.xorpd(x(d), s); }},
        {"andpd", "xmm", "XMMWORD PTR", [x](X86& e, int d, Operand s) { e.andpd(x(d), s); }},
        {"orpd", "xmm", "XMMWORD PTR", [x](X86& e, int d, Operand s) { e.orpd(x(d), s); }},
        {"cmpeqpd", "xmm", "XMMWORD PTR", [x](X86& e, int d, Operand s) { e.cmpeqpd(x(d), s); }},
        {"cmpnltpd", "xmm", "XMMWORD PTR", [x](X86& e, int d, Operand s) { e.cmpnltpd(x(d), s); }},
    };
    // cmppd takes the predicates below 8.
    for (const auto& [name, c] : Predicates)
        if (static_cast<int>(c) < 8)
            forms.push_back({compareName("cmp", name), "xmm", "XMMWORD PTR",
                             [x, c = c](X86& e, int d, Operand s) { e.cmppd(x(d), s, c); }});
    // The pairs set the extra register bit for neither operand, for the destination, for the
    // source and for both. A bit put in the wrong field thus changes a register's name in at least
    // one row. Destinations 3 and 12 do the same for the memory rows.
    std::vector<X86Row> rows = x86Rows2(forms, {{2, 5}, {10, 5}, {2, 13}, {11, 15}}, {3, 12}, x86Memories(true));
    // The same mnemonics in the other direction use a different opcode, so loads that pass say
    // nothing about stores. Sources 4 and 14 lie on either side of 8.
    append(rows, x86Stores({{"movsd", "xmm", "QWORD PTR", [x](X86& e, Mem m, int s) { e.movsd(m, x(s)); }},
                            {"movapd", "xmm", "XMMWORD PTR", [x](X86& e, Mem m, int s) { e.movapd(m, x(s)); }},
                            {"movupd", "xmm", "XMMWORD PTR", [x](X86& e, Mem m, int s) { e.movupd(m, x(s)); }}},
                           {4, 14}));
    // The mask goes to a general register, which objdump names in its 32-bit form: Gpr::R9 is
    // expected as r9d. The four rows cover low and high numbers on each side.
    append(rows, std::vector<X86Row>{
                     {"movmskpd eax,xmm1", [](X86& e, auto&) { e.movmskpd(Gpr::Rax, Xmm{1}); }},
                     {"movmskpd r9d,xmm2", [](X86& e, auto&) { e.movmskpd(Gpr::R9, Xmm{2}); }},
                     {"movmskpd ecx,xmm10", [](X86& e, auto&) { e.movmskpd(Gpr::Rcx, Xmm{10}); }},
                     {"movmskpd r15d,xmm15", [](X86& e, auto&) { e.movmskpd(Gpr::R15, Xmm{15}); }},
                 });
    return rows;
}

// packedWidth has to be the number of copies the emitter puts in a packed slot, as it decides what
// the pool checks expect. The caller passes 2 and changes no setting of the emitter.
std::vector<X86Row> avxRows(int packedWidth) {
    const auto x = [](int id) { return Xmm{id}; };
    // One high register at a time, in each of the three positions, then all three high. VEX stores
    // the extra bits in different places, and some of them inverted, so each needs a row that sets
    // it alone.
    const std::vector<std::vector<int>> registers = {{1, 2, 3}, {9, 2, 3}, {1, 10, 3}, {1, 2, 11}, {15, 14, 13}};
    const std::vector<std::pair<int, int>> destinations = {{1, 2}, {9, 10}};
    // The scalar and ymm forms share one shape. The three fused forms appear a second time under
    // xmm: a last argument of false selects their 128-bit version, and the text must change from
    // ymm and YMMWORD to xmm and XMMWORD.
    std::vector<X86Form3> forms = {
        {"vaddsd", "xmm", "QWORD PTR", [x](X86& e, int d, int a, Operand b) { e.vaddsd(x(d), x(a), b); }},
        {"vsubsd", "xmm", "QWORD PTR", [x](X86& e, int d, int a, Operand b) { e.vsubsd(x(d), x(a), b); }},
        {"vmulsd", "xmm", "QWORD PTR", [x](X86& e, int d, int a, Operand b) { e.vmulsd(x(d), x(a), b); }},
        {"vdivsd", "xmm", "QWORD PTR", [x](X86& e, int d, int a, Operand b) { e.vdivsd(x(d), x(a), b); }},
        {"vfmadd231sd", "xmm", "QWORD PTR", [x](X86& e, int d, int a, Operand b) { e.vfmadd231sd(x(d), x(a), b); }},
        {"vfmsub231sd", "xmm", "QWORD PTR", [x](X86& e, int d, int a, Operand b) { e.vfmsub231sd(x(d), x(a), b); }},
        {"vfnmadd231sd", "xmm", "QWORD PTR", [x](X86& e, int d, int a, Operand b) { e.vfnmadd231sd(x(d), x(a), b); }},
        {"vaddpd", "ymm", "YMMWORD PTR", [x](X86& e, int d, int a, Operand b) { e.vaddpd(x(d), x(a), b); }},
        {"vsubpd", "ymm", "YMMWORD PTR", [x](X86& e, int d, int a, Operand b) { e.vsubpd(x(d), x(a), b); }},
        {"vmulpd", "ymm", "YMMWORD PTR", [x](X86& e, int d, int a, Operand b) { e.vmulpd(x(d), x(a), b); }},
        {"vdivpd", "ymm", "YMMWORD PTR", [x](X86& e, int d, int a, Operand b) { e.vdivpd(x(d), x(a), b); }},
        {"vxorpd", "ymm", "YMMWORD PTR", [x](X86& e, int d, int a, Operand b) { e.vxorpd(x(d), x(a), b); }},
        {"vandpd", "ymm", "YMMWORD PTR", [x](X86& e, int d, int a, Operand b) { e.vandpd(x(d), x(a), b); }},
        {"vorpd", "ymm", "YMMWORD PTR", [x](X86& e, int d, int a, Operand b) { e.vorpd(x(d), x(a), b); }},
        {"vcmpeqpd", "ymm", "YMMWORD PTR", [x](X86& e, int d, int a, Operand b) { e.vcmpeqpd(x(d), x(a), b); }},
        {"vfmadd231pd", "ymm", "YMMWORD PTR", [x](X86& e, int d, int a, Operand b) { e.vfmadd231pd(x(d), x(a), b); }},
        {"vfmsub231pd", "ymm", "YMMWORD PTR", [x](X86& e, int d, int a, Operand b) { e.vfmsub231pd(x(d), x(a), b); }},
        {"vfnmadd231pd", "ymm", "YMMWORD PTR", [x](X86& e, int d, int a, Operand b) { e.vfnmadd231pd(x(d), x(a), b); }},
        {"vfmadd231pd", "xmm", "XMMWORD PTR",
         [x](X86& e, int d, int a, Operand b) { e.vfmadd231pd(x(d), x(a), b, false); }},
        {"vfmsub231pd", "xmm", "XMMWORD PTR",
         [x](X86& e, int d, int a, Operand b) { e.vfmsub231pd(x(d), x(a), b, false); }},
        {"vfnmadd231pd", "xmm", "XMMWORD PTR",
         [x](X86& e, int d, int a, Operand b) { e.vfnmadd231pd(x(d), x(a), b, false); }},
    };
    // Unlike the SSE table this takes every predicate, including those with the _oq suffix,
    // because the VEX form has room for more than the first eight.
    for (const auto& [name, c] : Predicates)
        forms.push_back({compareName("vcmp", name), "ymm", "YMMWORD PTR",
                         [x, c = c](X86& e, int d, int a, Operand b) { e.vcmppd(x(d), x(a), b, c); }});
    std::vector<X86Row> rows = x86Rows3(forms, registers, destinations, x86Memories(true, packedWidth));
    // These two have no first source. The VEX field for it must then hold its "unused" value, and
    // a wrong one would make objdump report a bad instruction.
    append(rows, x86Rows2({{"vmovupd", "ymm", "YMMWORD PTR", [x](X86& e, int d, Operand s) { e.vmovupd(x(d), s); }},
                           {"vsqrtpd", "ymm", "YMMWORD PTR", [x](X86& e, int d, Operand s) { e.vsqrtpd(x(d), s); }}},
                          {{2, 5}, {10, 5}, {2, 13}, {11, 15}}, {3, 12}, x86Memories(true, packedWidth)));
    // vmovupdLow stores the lower half of a ymm register, so its text names xmm. vextractf128
    // prints the full ymm register but a 16-byte memory operand, with the number of the half to
    // store, 0 or 1, as the suffix.
    append(rows,
           x86Stores({{"vmovupd", "ymm", "YMMWORD PTR", [x](X86& e, Mem m, int s) { e.vmovupd(m, x(s)); }},
                      {"vmovupd", "xmm", "XMMWORD PTR", [x](X86& e, Mem m, int s) { e.vmovupdLow(m, x(s)); }},
                      {"vextractf128", "ymm", "XMMWORD PTR",
                       [x](X86& e, Mem m, int s) { e.vextractf128(m, x(s), 1); }, ",0x1"},
                      {"vextractf128", "ymm", "XMMWORD PTR",
                       [x](X86& e, Mem m, int s) { e.vextractf128(m, x(s), 0); }, ",0x0"}},
                     {4, 14}));
    // vzeroupper takes no operands, so one row covers it. The others mirror the movmskpd rows of
    // the SSE table with ymm sources.
    append(rows, std::vector<X86Row>{
                     {"vmovmskpd eax,ymm1", [](X86& e, auto&) { e.vmovmskpd(Gpr::Rax, Xmm{1}); }},
                     {"vmovmskpd r9d,ymm2", [](X86& e, auto&) { e.vmovmskpd(Gpr::R9, Xmm{2}); }},
                     {"vmovmskpd ecx,ymm10", [](X86& e, auto&) { e.vmovmskpd(Gpr::Rcx, Xmm{10}); }},
                     {"vmovmskpd r15d,ymm15", [](X86& e, auto&) { e.vmovmskpd(Gpr::R15, Xmm{15}); }},
                     {"vzeroupper", [](X86& e, auto&) { e.vzeroupper(); }},
                 });
    return rows;
}

// Here registers go up to 31 and masks appear as operands, so the register choices are wider than
// for AVX. The arithmetic forms run twice, once with full 64-byte memory operands and once with a
// broadcast double.
std::vector<X86Row> avx512Rows() {
    const auto z = [](int id) { return Zmm{id}; };
    // Each register field's fourth and fifth bits, alone and together.
    const std::vector<std::vector<int>> registers = {{1, 2, 3},   {9, 10, 11},  {17, 2, 3},  {1, 18, 3},
                                                     {1, 2, 19},  {31, 30, 29}, {8, 16, 24}, {25, 9, 17}};
    // Pairs on either side of 8 and 16, so both additional bits of the destination and of the
    // first source are exercised next to a memory operand too.
    const std::vector<std::pair<int, int>> destinations = {{1, 2}, {9, 10}, {17, 26}, {30, 7}};
    // The default width of 2 applies, as in the other tables of the same image, which share one
    // pool.
    std::vector<X86Memory> memories = x86Memories(true);
    // A broadcast reads a single double and repeats it in all eight lanes, so one word with 8-byte
    // alignment is enough. The value 0.75 differs from the constants in x86Memories, so a
    // reference to one of their slots would fail the check.
    const X86Memory broadcastSlot{"[rip+{}]", [](X86& e) { return e.constant(0.75).broadcasting(); }, " # {}",
                                  holds<X86>({bitsOf(0.75)}, 8)};
    std::vector<X86Form3> forms = {
        {"vaddpd", "zmm", "ZMMWORD PTR", [z](X86& e, int d, int a, Operand b) { e.vaddpd(z(d), z(a), b); }},
        {"vsubpd", "zmm", "ZMMWORD PTR", [z](X86& e, int d, int a, Operand b) { e.vsubpd(z(d), z(a), b); }},
        {"vmulpd", "zmm", "ZMMWORD PTR", [z](X86& e, int d, int a, Operand b) { e.vmulpd(z(d), z(a), b); }},
        {"vdivpd", "zmm", "ZMMWORD PTR", [z](X86& e, int d, int a, Operand b) { e.vdivpd(z(d), z(a), b); }},
        {"vxorpd", "zmm", "ZMMWORD PTR", [z](X86& e, int d, int a, Operand b) { e.vxorpd(z(d), z(a), b); }},
        {"vandpd", "zmm", "ZMMWORD PTR", [z](X86& e, int d, int a, Operand b) { e.vandpd(z(d), z(a), b); }},
        {"vfmadd231pd", "zmm", "ZMMWORD PTR", [z](X86& e, int d, int a, Operand b) { e.vfmadd231pd(z(d), z(a), b); }},
        {"vfmsub231pd", "zmm", "ZMMWORD PTR", [z](X86& e, int d, int a, Operand b) { e.vfmsub231pd(z(d), z(a), b); }},
        {"vfnmadd231pd", "zmm", "ZMMWORD PTR",
         [z](X86& e, int d, int a, Operand b) { e.vfnmadd231pd(z(d), z(a), b); }},
    };
    // Built while the forms still say ZMMWORD PTR. Each row holds its finished text and a copy of
    // its form, so changing size afterwards does not touch these rows.
    std::vector<X86Row> rows = x86Rows3(forms, registers, destinations, memories);
    // A broadcast operand, objdump's "QWORD BCST", in each form that reads one.
    for (X86Form3& f : forms)
        f.size = "QWORD BCST";
    // With an empty register list x86Rows3 makes memory rows alone; the register rows exist
    // already and have nothing to do with broadcasting.
    append(rows, x86Rows3(forms, {}, destinations, {broadcastSlot}));
    std::vector<X86Form2> forms2 = {
        {"vmovupd", "zmm", "ZMMWORD PTR", [z](X86& e, int d, Operand s) { e.vmovupd(z(d), s); }},
        {"vsqrtpd", "zmm", "ZMMWORD PTR", [z](X86& e, int d, Operand s) { e.vsqrtpd(z(d), s); }},
    };
    // Either operand gets a number above 15 by itself, and the last pair has both at 31, with
    // every register bit set.
    append(rows, x86Rows2(forms2, {{1, 2}, {9, 3}, {4, 12}, {17, 5}, {6, 20}, {31, 31}}, {1, 9, 17, 28}, memories));
    // Of the two forms in forms2 just the square root reads a broadcast operand; vmovupd is a
    // plain move and has none.
    append(rows, x86Rows2({{"vsqrtpd", "zmm", "QWORD BCST", [z](X86& e, int d, Operand s) { e.vsqrtpd(z(d), s); }}},
                          {}, {1, 9, 17, 28}, {broadcastSlot}));
    // This instruction broadcasts by itself, so it takes the ordinary memory operands and prints
    // QWORD PTR and not QWORD BCST. It reads s.mem, hence the true for memoryOnly.
    append(rows, x86Rows2({{"vbroadcastsd", "zmm", "QWORD PTR",
                            [z](X86& e, int d, Operand s) { e.vbroadcastsd(z(d), s.mem); }, true}},
                          {}, {1, 9, 17, 28}, memories));
    // vextractf64x2 stores one of the four 128-bit parts of a zmm register; index 3 is the topmost
    // and appears as the suffix. The four sources cover the ranges below 8, from 8, from 16 and
    // from 24.
    append(rows, x86Stores({{"vmovupd", "zmm", "ZMMWORD PTR", [z](X86& e, Mem m, int s) { e.vmovupd(m, z(s)); }},
                            {"vextractf64x2", "zmm", "XMMWORD PTR",
                             [z](X86& e, Mem m, int s) { e.vextractf64x2(m, z(s), 3); }, ",0x3"}},
                           {4, 14, 21, 29}));

    // Comparisons and classes into mask registers, masked by another or not.
    for (const auto& [name, c] : Predicates) {
        // Each predicate is tried twice through two overloads. The first writes a plain mask, the
        // second has a further K argument, which objdump shows in braces after the destination.
        const std::string n = compareName("vcmp", name);
        rows.push_back({n + " k1,zmm2,zmm3", [c = c](X86& e, auto&) { e.vcmppd(K{1}, Zmm{2}, Zmm{3}, c); }});
        // The high registers 17 and 30 and the masks 7 and 6 fill different fields from the row
        // above, so a mask number that strays into a register field shows up.
        rows.push_back({n + " k7{k6},zmm17,zmm30",
                        [c = c](X86& e, auto&) { e.vcmppd(K{7}, K{6}, Zmm{17}, Zmm{30}, c); }});
    }
    // vfpclasspd's broadcast, which says no width, is shown with it too.
    const auto masked = [&rows](const X86Memory& m, const std::string& size, const std::string& lanes) {
        // Captures rows by reference, which is fine because masked does not leave this function;
        // the lambdas it stores outlive it and copy m. The four rows it adds for an operand are a
        // comparison and a classification, each with and without a mask.
        rows.push_back({"vcmpnltpd k2,zmm9," + size + " " + m.address + m.note,
                        [m](X86& e, auto&) { e.vcmppd(K{2}, Zmm{9}, m.make(e), Compare::NotLessU); }, m.check});
        rows.push_back({"vcmplt_oqpd k3{k4},zmm25," + size + " " + m.address + m.note,
                        [m](X86& e, auto&) { e.vcmppd(K{3}, K{4}, Zmm{25}, m.make(e), Compare::LessO); }, m.check});
        // The immediate is the set of classes asked for: positive zero prints as 0x2 and negative
        // zero as 0x4, so both together give 0x6. It follows the lane count and precedes the
        // remark.
        rows.push_back({"vfpclasspd k1," + size + " " + m.address + lanes + ",0x6" + m.note,
                        [m](X86& e, auto&) {
                            e.vfpclasspd(K{1}, m.make(e), x86::PositiveZero | x86::NegativeZero);
                        },
                        m.check});
        rows.push_back({"vfpclasspd k5{k1}," + size + " " + m.address + lanes + ",0x2" + m.note,
                        [m](X86& e, auto&) { e.vfpclasspd(K{5}, K{1}, m.make(e), x86::PositiveZero); }, m.check});
    };
    for (const X86Memory& m : memories)
        masked(m, "ZMMWORD PTR", "");
    // The width in front of the operand and the "{1to8}" after it must both appear for vfpclasspd.
    // The comparisons do not use lanes, so their expected text has no such suffix.
    masked(broadcastSlot, "QWORD BCST", "{1to8}");
    // The destination is a mask, so the zmm source is the one register to vary. The numbers sit on
    // both sides of 8 and at 16 and 31, where additional bits come into play.
    for (const int r : {0, 7, 8, 16, 31})
        rows.push_back({"vfpclasspd k1,zmm" + std::to_string(r) + ",0x4",
                        [r](X86& e, auto&) { e.vfpclasspd(K{1}, Zmm{r}, x86::NegativeZero); }});
    rows.push_back({"vfpclasspd k6{k7},zmm3,0x6",
                    [](X86& e, auto&) { e.vfpclasspd(K{6}, K{7}, Zmm{3}, x86::PositiveZero | x86::NegativeZero); }});

    // Mask to general register and general register to mask are separate encodings, so both have
    // rows with a low and a high general register. k0 appears as an ordinary source of korb; as a
    // write mask that number means "no mask", which is why no masked row here uses it.
    append(rows, std::vector<X86Row>{
                     {"kmovb k1,eax", [](X86& e, auto&) { e.kmovb(K{1}, Gpr::Rax); }},
                     {"kmovb k7,r9d", [](X86& e, auto&) { e.kmovb(K{7}, Gpr::R9); }},
                     {"kmovb eax,k2", [](X86& e, auto&) { e.kmovb(Gpr::Rax, K{2}); }},
                     {"kmovb r10d,k3", [](X86& e, auto&) { e.kmovb(Gpr::R10, K{3}); }},
                     {"korb k1,k2,k3", [](X86& e, auto&) { e.korb(K{1}, K{2}, K{3}); }},
                     {"korb k7,k0,k6", [](X86& e, auto&) { e.korb(K{7}, K{0}, K{6}); }},
                     {"kxorb k4,k5,k6", [](X86& e, auto&) { e.kxorb(K{4}, K{5}, K{6}); }},
                     {"knotb k1,k2", [](X86& e, auto&) { e.knotb(K{1}, K{2}); }},
                     {"knotb k7,k7", [](X86& e, auto&) { e.knotb(K{7}, K{7}); }},
                     {"kortestb k1,k2", [](X86& e, auto&) { e.kortestb(K{1}, K{2}); }},
                     {"kortestb k6,k6", [](X86& e, auto&) { e.kortestb(K{6}, K{6}); }},
                 });
    // Storing a mask of eight lanes takes one byte, hence BYTE PTR.
    for (const X86Memory& m : x86Memories(false))
        rows.push_back({"kmovb BYTE PTR " + m.address + ",k1", [m](X86& e, auto&) { e.kmovb(m.make(e), K{1}); }});
    return rows;
}

// Jumps back to a label and ahead to one, then the general-register instructions.
std::vector<X86Row> generalRows() {
    using L = Labels<X86>;
    // This row binds back at its own offset before emitting ret, so it has to come before the
    // jumps. The order of this vector is part of the test: a row that is moved changes which jumps
    // go backwards.
    std::vector<X86Row> rows = {{"ret", [](X86& e, L& l) {
                                     l.bind(e, l.back, l.backAt);
                                     e.ret();
                                 }}};
    // Pointers to member functions let one loop drive every jump, as they share a signature.
    const std::pair<const char*, void (X86::*)(x86::Label)> jumps[] = {
        {"jmp", &X86::jmp}, {"je", &X86::je}, {"jne", &X86::jne}, {"jp", &X86::jp},
        {"jae", &X86::jae}, {"jb", &X86::jb}, {"ja", &X86::ja},
    };
    for (const auto& [name, jump] : jumps) {
        // The target is already bound when this jump is emitted, so its distance is known at once.
        // In the next row the label is still open, and the distance has to be filled in later.
        // Both print the same text, and reaches tells them apart by the address.
        rows.push_back({std::string(name) + " {}", [jump = jump](X86& e, L& l) { (e.*jump)(l.back); },
                        reaches<X86>(&L::backAt)});
        rows.push_back({std::string(name) + " {}", [jump = jump](X86& e, L& l) { (e.*jump)(l.ahead); },
                        reaches<X86>(&L::aheadAt)});
    }
    // Binds ahead behind the last jump to it. Without this row the forward jumps would have no
    // target.
    rows.push_back({"ret", [](X86& e, L& l) {
                        l.bind(e, l.ahead, l.aheadAt);
                        e.ret();
                    }});
    // Some texts are not what the call suggests. add takes 0xFFFFFFF8 as a 32-bit immediate that
    // the processor extends with its sign, so r9 gets 0xfffffffffffffff8, which is -8. A byte
    // store from rsi needs a REX prefix to mean sil; without one the same register number means
    // dh. Calling a fixed address takes two instructions and overwrites rax.
    append(rows, std::vector<X86Row>{
                     {"push rbx", [](X86& e, auto&) { e.push(Gpr::Rbx); }},
                     {"push r12", [](X86& e, auto&) { e.push(Gpr::R12); }},
                     {"pop rbp", [](X86& e, auto&) { e.pop(Gpr::Rbp); }},
                     {"pop r15", [](X86& e, auto&) { e.pop(Gpr::R15); }},
                     {"mov rbx,rdi", [](X86& e, auto&) { e.mov(Gpr::Rbx, Gpr::Rdi); }},
                     {"mov r12,rdx", [](X86& e, auto&) { e.mov(Gpr::R12, Gpr::Rdx); }},
                     {"mov rbp,r8", [](X86& e, auto&) { e.mov(Gpr::Rbp, Gpr::R8); }},
                     {"mov r15,r9", [](X86& e, auto&) { e.mov(Gpr::R15, Gpr::R9); }},
                     {"movabs rax,0x123456789abcdef0", [](X86& e, auto&) { e.movabs(Gpr::Rax, 0x123456789abcdef0); }},
                     {"movabs r11,0x1", [](X86& e, auto&) { e.movabs(Gpr::R11, 1); }},
                     {"mov eax,0x12345678", [](X86& e, auto&) { e.mov32(Gpr::Rax, 0x12345678); }},
                     {"mov r10d,0xffffffff", [](X86& e, auto&) { e.mov32(Gpr::R10, 0xFFFFFFFF); }},
                     {"mov eax,ecx", [](X86& e, auto&) { e.mov32(Gpr::Rax, Gpr::Rcx); }},
                     {"mov r8d,r9d", [](X86& e, auto&) { e.mov32(Gpr::R8, Gpr::R9); }},
                     {"mov edx,r14d", [](X86& e, auto&) { e.mov32(Gpr::Rdx, Gpr::R14); }},
                     {"xor eax,eax", [](X86& e, auto&) { e.xor32(Gpr::Rax, Gpr::Rax); }},
                     {"xor r13d,ecx", [](X86& e, auto&) { e.xor32(Gpr::R13, Gpr::Rcx); }},
                     {"or r13d,ecx", [](X86& e, auto&) { e.or32(Gpr::R13, Gpr::Rcx); }},
                     {"or eax,r10d", [](X86& e, auto&) { e.or32(Gpr::Rax, Gpr::R10); }},
                     {"or eax,0x7f", [](X86& e, auto&) { e.or32(Gpr::Rax, std::uint8_t{0x7F}); }},
                     {"or r13d,0x1", [](X86& e, auto&) { e.or32(Gpr::R13, std::uint8_t{1}); }},
                     {"and eax,0x7ff00000", [](X86& e, auto&) { e.and32(Gpr::Rax, 0x7FF00000u); }},
                     {"and r12d,0x1", [](X86& e, auto&) { e.and32(Gpr::R12, 1u); }},
                     {"and ecx,edx", [](X86& e, auto&) { e.and32(Gpr::Rcx, Gpr::Rdx); }},
                     {"and r9d,r10d", [](X86& e, auto&) { e.and32(Gpr::R9, Gpr::R10); }},
                     {"test eax,0x1", [](X86& e, auto&) { e.test32(Gpr::Rax, 1); }},
                     {"test r13d,0xff", [](X86& e, auto&) { e.test32(Gpr::R13, 0xFF); }},
                     {"shl eax,0x3", [](X86& e, auto&) { e.shl32(Gpr::Rax, 3); }},
                     {"shl r8d,0x1f", [](X86& e, auto&) { e.shl32(Gpr::R8, 31); }},
                     {"mov BYTE PTR [rbp+0x0],r13b", [](X86& e, auto&) { e.mov8(at(Gpr::Rbp), Gpr::R13); }},
                     {"mov BYTE PTR [rbp+0x0],sil", [](X86& e, auto&) { e.mov8(at(Gpr::Rbp), Gpr::Rsi); }},
                     // The REX prefix mov8 always writes is spare for the first four registers.
                     {"rex mov BYTE PTR [rbp+0x0],al", [](X86& e, auto&) { e.mov8(at(Gpr::Rbp), Gpr::Rax); }},
                     {"rex mov BYTE PTR [rbx+0x10],cl", [](X86& e, auto&) { e.mov8(at(Gpr::Rbx, 16), Gpr::Rcx); }},
                     {"add rsp,0x28", [](X86& e, auto&) { e.add(Gpr::Rsp, 0x28); }},
                     {"add r9,0xfffffffffffffff8", [](X86& e, auto&) { e.add(Gpr::R9, 0xFFFFFFF8u); }},
                     {"sub rsp,0x38", [](X86& e, auto&) { e.sub(Gpr::Rsp, 0x38u); }},
                     {"sub r14,0x1000", [](X86& e, auto&) { e.sub(Gpr::R14, 0x1000u); }},
                     {"sub rax,rcx", [](X86& e, auto&) { e.sub(Gpr::Rax, Gpr::Rcx); }},
                     {"sub r12,r15", [](X86& e, auto&) { e.sub(Gpr::R12, Gpr::R15); }},
                     {"shl rax,0x20", [](X86& e, auto&) { e.shl(Gpr::Rax, 32); }},
                     {"shl r11,0x3", [](X86& e, auto&) { e.shl(Gpr::R11, 3); }},
                     {"call rax", [](X86& e, auto&) { e.call(Gpr::Rax); }},
                     {"call r11", [](X86& e, auto&) { e.call(Gpr::R11); }},
                     // An address that a 32-bit build's pointers hold too.
                     {"movabs rax,0x12345678; call rax",
                      [](X86& e, auto&) { e.call(reinterpret_cast<const void*>(std::uintptr_t(0x12345678))); }},
                     {"endbr64", [](X86& e, auto&) { e.endbr64(); }},
                 });
    // 64-bit loads and stores, through the bases the translators use them with.
    const std::vector<X86Memory> all = x86Memories(false);
    // Takes the first seven entries of x86Memories: the bases rbx, rsp, rcx and rdx, without an
    // index. rax and r14 differ in the extra register bit, and with a load and a store for each
    // this makes 28 rows. The first pair in the list is spelled out so that the compiler can
    // deduce the type of the second.
    for (const X86Memory& m : std::vector<X86Memory>(all.begin(), all.begin() + 7))
        for (const auto& [name, r] : {std::pair<const char*, Gpr>{"rax", Gpr::Rax}, {"r14", Gpr::R14}}) {
            rows.push_back({std::string("mov ") + name + ",QWORD PTR " + m.address,
                            [m, r = r](X86& e, auto&) { e.mov(r, m.make(e)); }});
            rows.push_back({"mov QWORD PTR " + m.address + "," + name,
                            [m, r = r](X86& e, auto&) { e.mov(m.make(e), r); }});
        }
    return rows;
}

// All x86-64 tables go into one image with one pool, at the emitter's default packed width, which
// is why avxRows gets 2. generalRows comes first, but it contains both of its labels' bindings, so
// its place among the tables does not matter to the jumps.
TEST_F(X86Encodings, EveryFormReadsBackAsObjdumpPrintsIt) {
    std::vector<X86Row> rows = generalRows();
    append(rows, sseRows());
    append(rows, avxRows(2));
    append(rows, avx512Rows());
    expectRows(objdump, rows);
}

// The 64-bit moves through a row ([base + r12 * 8]): REX.X carries the
// index's fourth bit, as for every other instruction.
TEST_F(X86Encodings, GeneralRegisterMovesThroughARow) {
    // r12 is number 12, whose low three bits are 4, and an index field of 4 without the extra bit
    // means "no index". If REX.X were missing, the first row would read back as [rcx*1] or [rcx]
    // and not as [rcx+r12*8], so the text exposes it.
    expectRows(objdump, std::vector<X86Row>{
                            {"mov rax,QWORD PTR [rcx+r12*8]", [](X86& e, auto&) { e.mov(Gpr::Rax, at(Gpr::Rcx, Gpr::R12, 8)); }},
                            {"mov r14,QWORD PTR [rdx+r12*8+0x10]",
                             [](X86& e, auto&) { e.mov(Gpr::R14, at(Gpr::Rdx, Gpr::R12, 8, 16)); }},
                            {"mov QWORD PTR [rdi+r12*8],rax", [](X86& e, auto&) { e.mov(at(Gpr::Rdi, Gpr::R12, 8), Gpr::Rax); }},
                        });
}

// The pool laid out for AVX: four copies of each packed constant and of the sign bit.
TEST_F(X86Encodings, PackedConstantsForFourLanes) {
    // Only pool operands have a check, so testing m.check selects exactly the four that read the
    // pool. The expected packed slots now hold four words, 32 bytes, which is what a ymm operand
    // reads.
    std::vector<X86Row> rows;
    for (const X86Memory& m : x86Memories(true, 4))
        if (m.check)
            rows.push_back({"vandpd ymm1,ymm2,YMMWORD PTR " + m.address + m.note,
                            [m](X86& e, auto&) { e.vandpd(Xmm{1}, Xmm{2}, m.make(e)); }, m.check});
    // The width is set in setUp, before the first constant is requested, and must equal the 4
    // given to x86Memories above.
    expectRows<X86>(objdump, rows, [](X86& e) { e.setPackedWidth(4); });
}

// ---------------------------------------------------------------- AArch64

namespace a64 = MathParser::detail::a64;
using a64::Cond;
using a64::V;
using A64 = a64::Emitter;
using A64Row = Row<A64>;
using A64Encodings = Encodings<a64Objdump>;
using a64::Sp;
using a64::Xzr;
using XReg = a64::X;

// The pool's base set by poolBase, then loads from three entries: adr names
// its own address and the two adds the distance to the pool, which holds each
// constant twice and an address once.
std::vector<A64Row> a64PoolRows(double low, double high, const void* function) {
    // One row of six instructions. The loads' offsets 0, 16 and 32 are written out in the text, so
    // these must be the first entries of the emitter's pool: the row has to precede any other that
    // asks for a constant or an address. Each entry takes 16 bytes. A constant is stored twice, so
    // ldrQ fills both lanes from the same entry that ldrD reads as a scalar.
    return {{"adr x1, {}; add x1, x1, #{}, lsl #12; add x1, x1, #{}; ldr d0, [x1]; ldr q1, [x1, #16]; ldr x2, [x1, #32]",
             [low, high, function](A64& e, auto&) {
                 e.poolBase(XReg{1});
                 e.ldrD(V{0}, XReg{1}, e.constant(low));
                 e.ldrQ(V{1}, XReg{1}, e.constant(high));
                 e.ldr(XReg{2}, XReg{1}, e.address(function));
             },
             [low, high, function](const Found& found, const Labels<A64>&) {
                 // objdump prints the address adr computes. Here it has to be the instruction's
                 // own offset, since the two adds count their distance from there.
                 if (found.numbers[0] != found.at)
                     return testing::AssertionFailure() << "adr does not name its own address";
                 // Repeats what the processor computes: the adr address, the upper part shifted by
                 // 12, and the lower part. For a distance of 0x1790 the two adds carry 1 and
                 // 0x790, and 0x1000 + 0x790 is the distance again.
                 const std::uint64_t pool = found.numbers[0] + (found.numbers[1] << 12) + found.numbers[2];
                 // Six words: two copies of each constant, then the address and a zero that fills
                 // its 16-byte entry.
                 return poolHolds(found, pool,
                                  {bitsOf(low), bitsOf(low), bitsOf(high), bitsOf(high),
                                   static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(function)), 0},
                                  16);
             }}};
}

// A value to be stored and compared, never called or read through. Its upper half is not zero, so
// a pool entry that kept just 32 bits would be noticed.
const void* const SomeFunction = reinterpret_cast<const void*>(std::uintptr_t(0x0000FFFF12345678));

std::vector<A64Row> a64BranchRows() {
    using L = Labels<A64>;
    // Follows the plan of generalRows: bind back, emit the branches, bind ahead. In the full
    // AArch64 test the pool row's six instructions come first, so back is bound at 24 and a branch
    // to it is expected to print 0x18.
    std::vector<A64Row> rows = {{"ret", [](A64& e, L& l) {
                                     l.bind(e, l.back, l.backAt);
                                     e.ret();
                                 }}};
    // Adds two rows for a branch, one to each label. emit is copied into both, as the
    // std::function passed in does not last beyond the call.
    const auto both = [&rows](const std::string& text, const std::function<void(A64&, a64::Label)>& emit) {
        rows.push_back({text, [emit](A64& e, L& l) { emit(e, l.back); }, reaches<A64>(&L::backAt)});
        rows.push_back({text, [emit](A64& e, L& l) { emit(e, l.ahead); }, reaches<A64>(&L::aheadAt)});
    };
    both("b {}", [](A64& e, a64::Label t) { e.b(t); });
    // b.cond keeps its condition in four bits of the instruction, so each condition listed gets
    // its own pair of rows.
    const std::pair<const char*, Cond> conditions[] = {
        {"eq", Cond::Eq}, {"ne", Cond::Ne}, {"lt", Cond::Lt}, {"gt", Cond::Gt}, {"le", Cond::Le}};
    for (const auto& [name, c] : conditions)
        both(std::string("b.") + name + " {}", [c = c](A64& e, a64::Label t) { e.bcond(c, t); });
    // Both compare-and-branch forms are tried with a low and a high register, which shows that the
    // register number and the distance do not overlap.
    both("cbnz x3, {}", [](A64& e, a64::Label t) { e.cbnz(XReg{3}, t); });
    both("cbnz x30, {}", [](A64& e, a64::Label t) { e.cbnz(XReg{30}, t); });
    both("cbz x0, {}", [](A64& e, a64::Label t) { e.cbz(XReg{0}, t); });
    both("cbz x29, {}", [](A64& e, a64::Label t) { e.cbz(XReg{29}, t); });
    // Binds the label the forward branches are waiting for; it must stay after the last of them.
    rows.push_back({"ret", [](A64& e, L& l) {
                        l.bind(e, l.ahead, l.aheadAt);
                        e.ret();
                    }});
    return rows;
}

// The expected text is what objdump prefers to print, which is often an alias. movz prints as mov,
// add of zero from sp as mov, subs into xzr as cmp. csinc of xzr with itself prints as cset with
// the opposite condition, so emitting Ne is expected as "cset x0, eq" and Lt as "ge".
std::vector<A64Row> a64IntegerRows() {
    // Low numbers and high ones, so every bit of a register field is used. 31 is left out on
    // purpose of the list: it means sp in some instructions and xzr in others, and the rows name
    // Sp or Xzr where they need it.
    const XReg x0{0}, x1{1}, x2{2}, x3{3}, x16{16}, x28{28}, x29{29}, x30{30};
    // Several calls emit a varying number of instructions. add and sub split an immediate above 12
    // bits: 0x12345 becomes 0x12 shifted by 12 and then 0x345, while 0x5000 needs the shifted part
    // alone, and 0 still emits one instruction. movImmediate starts with the lowest 16 bits and
    // adds a movk for each further part that is not zero, so 0x0001000000000000 takes two
    // instructions and 0 takes one.
    return {
        {"mov x0, x1", [=](A64& e, auto&) { e.mov(x0, x1); }},
        {"mov x29, x30", [=](A64& e, auto&) { e.mov(x29, x30); }},
        {"mov x0, #0x1234", [=](A64& e, auto&) { e.movz(x0, 0x1234); }},
        {"mov x1, #0x12340000", [=](A64& e, auto&) { e.movz(x1, 0x1234, 16); }},
        {"mov x2, #0x123400000000", [=](A64& e, auto&) { e.movz(x2, 0x1234, 32); }},
        {"mov x30, #0xffff000000000000", [=](A64& e, auto&) { e.movz(x30, 0xFFFF, 48); }},
        {"movk x3, #0x5678", [=](A64& e, auto&) { e.movk(x3, 0x5678, 0); }},
        {"movk x28, #0x5678, lsl #16", [=](A64& e, auto&) { e.movk(x28, 0x5678, 16); }},
        {"movk x0, #0x1, lsl #32", [=](A64& e, auto&) { e.movk(x0, 1, 32); }},
        {"movk x0, #0xffff, lsl #48", [=](A64& e, auto&) { e.movk(x0, 0xFFFF, 48); }},
        {"mov x5, #0xdef0; movk x5, #0x9abc, lsl #16; movk x5, #0x5678, lsl #32; movk x5, #0x1234, lsl #48",
         [](A64& e, auto&) { e.movImmediate(XReg{5}, 0x123456789ABCDEF0); }},
        {"mov x6, #0x0; movk x6, #0x1, lsl #48", [](A64& e, auto&) { e.movImmediate(XReg{6}, 0x0001000000000000); }},
        {"mov x7, #0x0", [](A64& e, auto&) { e.movImmediate(XReg{7}, 0); }},
        {"add x0, x1, #0x10", [=](A64& e, auto&) { e.add(x0, x1, 0x10); }},
        {"add x0, x1, #0x0", [=](A64& e, auto&) { e.add(x0, x1, 0); }},
        {"add x30, x29, #0xfff", [=](A64& e, auto&) { e.add(x30, x29, 0xFFF); }},
        {"add sp, sp, #0x20", [=](A64& e, auto&) { e.add(Sp, Sp, 0x20); }},
        {"mov x29, sp", [=](A64& e, auto&) { e.add(x29, Sp, 0); }},
        {"add x2, x3, #0x12, lsl #12; add x2, x2, #0x345", [=](A64& e, auto&) { e.add(x2, x3, 0x12345); }},
        {"add x2, x3, #0x5, lsl #12", [=](A64& e, auto&) { e.add(x2, x3, 0x5000); }},
        {"add x2, x3, #0xfff, lsl #12; add x2, x2, #0xfff", [=](A64& e, auto&) { e.add(x2, x3, 0xFFFFFF); }},
        {"sub sp, sp, #0x30", [=](A64& e, auto&) { e.sub(Sp, Sp, 0x30); }},
        {"sub x0, x1, #0x0", [=](A64& e, auto&) { e.sub(x0, x1, 0); }},
        {"sub x0, x1, #0x12, lsl #12; sub x0, x0, #0x345", [=](A64& e, auto&) { e.sub(x0, x1, 0x12345); }},
        {"sub x28, x30, #0x1, lsl #12", [=](A64& e, auto&) { e.sub(x28, x30, 0x1000); }},
        {"add x0, x1, x2", [=](A64& e, auto&) { e.addShifted(x0, x1, x2, 0); }},
        {"add x0, x1, x2, lsl #3", [=](A64& e, auto&) { e.addShifted(x0, x1, x2, 3); }},
        {"add x30, xzr, x29, lsl #63", [=](A64& e, auto&) { e.addShifted(x30, Xzr, x29, 63); }},
        {"orr x0, x1, x2, lsl #4", [=](A64& e, auto&) { e.orrShifted(x0, x1, x2, 4); }},
        {"orr x28, x29, x30, lsl #52", [=](A64& e, auto&) { e.orrShifted(x28, x29, x30, 52); }},
        {"add x0, x1, x2, lsr #52", [=](A64& e, auto&) { e.addShiftedRight(x0, x1, x2, 52); }},
        {"add x28, x29, x30, lsr #1", [=](A64& e, auto&) { e.addShiftedRight(x28, x29, x30, 1); }},
        {"sub x0, x1, x2, lsr #63", [=](A64& e, auto&) { e.subShiftedRight(x0, x1, x2, 63); }},
        {"sub x28, x29, x30, lsr #12", [=](A64& e, auto&) { e.subShiftedRight(x28, x29, x30, 12); }},
        {"subs x0, x1, #0x1", [=](A64& e, auto&) { e.subs(x0, x1, 1); }},
        {"subs x30, sp, #0xfff", [=](A64& e, auto&) { e.subs(x30, Sp, 0xFFF); }},
        {"cmp x3, #0x5", [=](A64& e, auto&) { e.subs(Xzr, x3, 5); }},
        {"csinc x0, x1, x2, eq", [=](A64& e, auto&) { e.csinc(x0, x1, x2, Cond::Eq); }},
        {"csinc x28, x29, x30, le", [=](A64& e, auto&) { e.csinc(x28, x29, x30, Cond::Le); }},
        {"cset x0, eq", [=](A64& e, auto&) { e.csinc(x0, Xzr, Xzr, Cond::Ne); }},
        {"cset x3, ge", [=](A64& e, auto&) { e.csinc(x3, Xzr, Xzr, Cond::Lt); }},
        {"and x0, x1, x2", [=](A64& e, auto&) { e.andRegister(x0, x1, x2); }},
        {"and x28, x29, x30", [=](A64& e, auto&) { e.andRegister(x28, x29, x30); }},
        {"cmn x1, #0x1", [=](A64& e, auto&) { e.cmn(x1, 1); }},
        {"cmn x30, #0xfff", [=](A64& e, auto&) { e.cmn(x30, 0xFFF); }},
        {"tst x3, #0x7fffffffffffffff", [=](A64& e, auto&) { e.tstMagnitude(x3); }},
        {"tst x30, #0x7fffffffffffffff", [=](A64& e, auto&) { e.tstMagnitude(x30); }},
        {"blr x16", [=](A64& e, auto&) { e.blr(x16); }},
        {"blr x0", [=](A64& e, auto&) { e.blr(x0); }},
        {"ret", [](A64& e, auto&) { e.ret(); }},
    };
}

// Loads and stores: the scaled offset at its ends, and offsets it cannot
// hold (too far, or not a multiple of the size) through x16.
std::vector<A64Row> a64MemoryRows() {
    using Load = void (A64::*)(V, XReg, std::uint32_t);
    using LoadX = void (A64::*)(XReg, XReg, std::uint32_t);
    // Two kinds of rows: a loop drives the six plain loads and stores through the same offsets,
    // and a list covers indexed, post-indexed and pair forms, each with its own rule for offsets.
    std::vector<A64Row> rows;
    // In each entry exactly one of x and v is set, because general and vector registers have
    // different types and so need different member pointers. size is both the bytes moved and the
    // unit of the offset field.
    const struct {
        const char* name;
        const char* reg;
        std::uint32_t size;
        LoadX x;
        Load v;
    } forms[] = {
        {"ldr", "x", 8, &A64::ldr, nullptr},     {"str", "x", 8, &A64::str, nullptr},
        {"ldr", "d", 8, nullptr, &A64::ldrD},    {"str", "d", 8, nullptr, &A64::strD},
        {"ldr", "q", 16, nullptr, &A64::ldrQ},   {"str", "q", 16, nullptr, &A64::strQ},
    };
    for (const auto& f : forms) {
        // Hides that difference: the rows below give a register number, and the pointer that is
        // set decides which type it is wrapped in.
        const auto emit = [f](A64& e, int r, XReg base, std::uint32_t offset) {
            if (f.x)
                (e.*f.x)(XReg{r}, base, offset);
            else
                (e.*f.v)(V{r}, base, offset);
        };
        const std::string name = std::string(f.name) + " " + f.reg;
        // The offset field has 12 bits and counts in units of size, so its largest value reaches
        // 32760 bytes for x and d registers and 65520 for q registers.
        const std::uint32_t top = 4095 * f.size;
        rows.push_back({name + "0, [x1]", [emit](A64& e, auto&) { emit(e, 0, XReg{1}, 0); }});
        // An offset of one unit, 1 in the field. An emitter that stored bytes without dividing
        // would print 64 or 256 here.
        rows.push_back({name + "30, [sp, #" + std::to_string(f.size) + "]",
                        [emit, f](A64& e, auto&) { emit(e, 30, Sp, f.size); }});
        rows.push_back({name + "2, [x29, #" + std::to_string(top) + "]",
                        [emit, top](A64& e, auto&) { emit(e, 2, XReg{29}, top); }});
        // One unit past the end of the field: 32760 + 8 is 0x8000, which one mov can load, and
        // 65520 + 16 is 0x10000, which needs mov and movk. The access then goes through x16, so
        // whatever x16 held is lost.
        rows.push_back({std::string(f.size == 8 ? "mov x16, #0x8000" : "mov x16, #0x0; movk x16, #0x1, lsl #16") +
                            "; " + name + "3, [x4, x16]",
                        [emit, top, f](A64& e, auto&) { emit(e, 3, XReg{4}, top + f.size); }});
        // 4 is small enough but not a multiple of 8 or 16, so it cannot be expressed in units.
        rows.push_back({"mov x16, #0x4; " + name + "30, [sp, x16]", [emit](A64& e, auto&) { emit(e, 30, Sp, 4); }});
        // Far beyond the field for both sizes, with both 16-bit halves in use: 0x125678 is 0x5678
        // plus 0x12 shifted by 16.
        rows.push_back({"mov x16, #0x5678; movk x16, #0x12, lsl #16; " + name + "5, [x6, x16]",
                        [emit](A64& e, auto&) { emit(e, 5, XReg{6}, 0x125678); }});
    }
    // The limits differ by form. Post-indexed steps are plain bytes from -256 to 255. Pair offsets
    // are signed 7-bit counts of 8 bytes, so they run from -512 to 504. The rows touch these ends,
    // and the death test below takes the values just outside. An offset of 0 prints no offset at
    // all, as in the last row.
    append(rows, std::vector<A64Row>{
                     {"ldr q1, [x2, x3]", [](A64& e, auto&) { e.ldrQIndexed(V{1}, XReg{2}, XReg{3}); }},
                     {"ldr q31, [sp, x30]", [](A64& e, auto&) { e.ldrQIndexed(V{31}, Sp, XReg{30}); }},
                     {"str q1, [x2], #16", [](A64& e, auto&) { e.strQPost(V{1}, XReg{2}, 16); }},
                     {"str q31, [x30], #-256", [](A64& e, auto&) { e.strQPost(V{31}, XReg{30}, -256); }},
                     {"str q0, [sp], #255", [](A64& e, auto&) { e.strQPost(V{0}, Sp, 255); }},
                     {"strb w1, [x2], #1", [](A64& e, auto&) { e.strbPost(XReg{1}, XReg{2}, 1); }},
                     {"strb w30, [x29], #-1", [](A64& e, auto&) { e.strbPost(XReg{30}, XReg{29}, -1); }},
                     {"stp x29, x30, [sp, #16]", [](A64& e, auto&) { e.stp(XReg{29}, XReg{30}, Sp, 16); }},
                     {"stp x0, x1, [x2, #-512]", [](A64& e, auto&) { e.stp(XReg{0}, XReg{1}, XReg{2}, -512); }},
                     {"stp x19, x20, [sp, #504]", [](A64& e, auto&) { e.stp(XReg{19}, XReg{20}, Sp, 504); }},
                     {"ldp x29, x30, [sp, #16]", [](A64& e, auto&) { e.ldp(XReg{29}, XReg{30}, Sp, 16); }},
                     {"ldp x0, x1, [x2, #-8]", [](A64& e, auto&) { e.ldp(XReg{0}, XReg{1}, XReg{2}, -8); }},
                     {"stp x29, x30, [sp, #-96]!", [](A64& e, auto&) { e.stpPre(XReg{29}, XReg{30}, Sp, -96); }},
                     {"stp x0, x1, [x2, #8]!", [](A64& e, auto&) { e.stpPre(XReg{0}, XReg{1}, XReg{2}, 8); }},
                     {"ldp x29, x30, [sp], #96", [](A64& e, auto&) { e.ldpPost(XReg{29}, XReg{30}, Sp, 96); }},
                     {"ldp x0, x1, [x2], #-16", [](A64& e, auto&) { e.ldpPost(XReg{0}, XReg{1}, XReg{2}, -16); }},
                     {"stp d8, d9, [sp, #32]", [](A64& e, auto&) { e.stpD(V{8}, V{9}, Sp, 32); }},
                     {"stp d30, d31, [x3, #-64]", [](A64& e, auto&) { e.stpD(V{30}, V{31}, XReg{3}, -64); }},
                     {"ldp d8, d9, [sp, #32]", [](A64& e, auto&) { e.ldpD(V{8}, V{9}, Sp, 32); }},
                     {"ldp d0, d31, [x30]", [](A64& e, auto&) { e.ldpD(V{0}, V{31}, XReg{30}, 0); }},
                 });
    return rows;
}

// Floating-point and vector instructions, each with registers low and high.
std::vector<A64Row> a64FloatRows() {
    using Two = void (A64::*)(V, V);
    using Three = void (A64::*)(V, V, V);
    using Four = void (A64::*)(V, V, V, V);
    // Most instructions here differ in name and arrangement alone, so tables of member pointers
    // are combined with sets of registers. Those with immediates, lanes or a general register are
    // listed singly at the end.
    std::vector<A64Row> rows;
    // The "{}" in these tables are not the ones matches() looks for. named fills them with decimal
    // register numbers, so no placeholder is left in a row's text and it is compared literally.
    const std::pair<const char*, Two> twos[] = {
        {"fmov d{}, d{}", &A64::fmovD},  {"fsqrt d{}, d{}", &A64::fsqrtD},
        {"fneg d{}, d{}", &A64::fnegD},  {"fabs d{}, d{}", &A64::fabsD},
        {"mov v{}.16b, v{}.16b", &A64::movV}, {"fsqrt v{}.2d, v{}.2d", &A64::fsqrt2d},
        {"fneg v{}.2d, v{}.2d", &A64::fneg2d}, {"fabs v{}.2d, v{}.2d", &A64::fabs2d},
        {"fcmgt v{}.2d, v{}.2d, #0.0", &A64::fcmgtZero2d}, {"cmeq v{}.2d, v{}.2d, #0", &A64::cmeqZero2d},
    };
    const std::pair<const char*, Three> threes[] = {
        {"fadd d{}, d{}, d{}", &A64::faddD},       {"fsub d{}, d{}, d{}", &A64::fsubD},
        {"fmul d{}, d{}, d{}", &A64::fmulD},       {"fdiv d{}, d{}, d{}", &A64::fdivD},
        {"fadd v{}.2d, v{}.2d, v{}.2d", &A64::fadd2d}, {"fsub v{}.2d, v{}.2d, v{}.2d", &A64::fsub2d},
        {"fmul v{}.2d, v{}.2d, v{}.2d", &A64::fmul2d}, {"fdiv v{}.2d, v{}.2d, v{}.2d", &A64::fdiv2d},
        {"fmla v{}.2d, v{}.2d, v{}.2d", &A64::fmla2d}, {"fmls v{}.2d, v{}.2d, v{}.2d", &A64::fmls2d},
        {"fcmgt v{}.2d, v{}.2d, v{}.2d", &A64::fcmgt2d}, {"fcmeq v{}.2d, v{}.2d, v{}.2d", &A64::fcmeq2d},
        {"fcmge v{}.2d, v{}.2d, v{}.2d", &A64::fcmge2d}, {"orr v{}.16b, v{}.16b, v{}.16b", &A64::orr16b},
        {"orn v{}.16b, v{}.16b, v{}.16b", &A64::orn16b}, {"bic v{}.16b, v{}.16b, v{}.16b", &A64::bic16b},
        {"and v{}.16b, v{}.16b, v{}.16b", &A64::and16b}, {"eor v{}.16b, v{}.16b, v{}.16b", &A64::eor16b},
    };
    // Destination first, then the two factors and the addend last, in the order of the assembly
    // text.
    const std::pair<const char*, Four> fours[] = {
        {"fmadd d{}, d{}, d{}, d{}", &A64::fmaddD},
        {"fmsub d{}, d{}, d{}, d{}", &A64::fmsubD},
        {"fnmsub d{}, d{}, d{}, d{}", &A64::fnmsubD},
    };
    // The pattern with its "{}" filled by the registers' numbers.
    const auto named = [](std::string pattern, const std::vector<int>& registers) {
        // Each number replaces the first "{}" that is left, so {31, 30, 29} turns "fadd d{}, d{},
        // d{}" into "fadd d31, d30, d29". There must not be more numbers than placeholders: find
        // would return npos and replace would throw. pattern is a copy, so the table's text stays
        // usable for the next set.
        for (const int r : registers)
            pattern.replace(pattern.find("{}"), 2, std::to_string(r));
        return pattern;
    };
    // The registers of a set differ from each other, so swapped fields change the text. The first
    // set is spelled out as a vector so that the type of the whole list can be deduced.
    for (const auto& [text, emit] : twos)
        for (const std::vector<int>& r : {std::vector<int>{0, 1}, {31, 30}, {7, 24}})
            rows.push_back({named(text, r), [emit = emit, r](A64& e, auto&) { (e.*emit)(V{r[0]}, V{r[1]}); }});
    // The two sources must stay different: objdump prints orr of a register with itself as mov,
    // and the expected "orr" would then not match.
    for (const auto& [text, emit] : threes)
        for (const std::vector<int>& r : {std::vector<int>{0, 1, 2}, {31, 30, 29}, {16, 8, 24}})
            rows.push_back(
                {named(text, r), [emit = emit, r](A64& e, auto&) { (e.*emit)(V{r[0]}, V{r[1]}, V{r[2]}); }});
    // Here the fourth register has a field of its own, so each set gives it a number the other
    // three do not have.
    for (const auto& [text, emit] : fours)
        for (const std::vector<int>& r : {std::vector<int>{0, 1, 2, 3}, {31, 30, 29, 28}, {16, 8, 24, 4}})
            rows.push_back({named(text, r),
                            [emit = emit, r](A64& e, auto&) { (e.*emit)(V{r[0]}, V{r[1]}, V{r[2]}, V{r[3]}); }});
    // Immediates are tried at both ends of their ranges. A right shift goes from 1 to 64 and a
    // left shift from 0 to 63, and the two are encoded differently, which is why 52 appears in
    // both. fccmp takes four flag bits, printed as #0x0 to #0xf. umov of a whole 64-bit lane
    // prints as mov.
    append(rows, std::vector<A64Row>{
                     {"fmov x0, d1", [](A64& e, auto&) { e.fmovToX(XReg{0}, V{1}); }},
                     {"fmov x30, d31", [](A64& e, auto&) { e.fmovToX(XReg{30}, V{31}); }},
                     {"fcmp d1, d2", [](A64& e, auto&) { e.fcmpD(V{1}, V{2}); }},
                     {"fcmp d31, d30", [](A64& e, auto&) { e.fcmpD(V{31}, V{30}); }},
                     {"fcmp d1, #0.0", [](A64& e, auto&) { e.fcmpZeroD(V{1}); }},
                     {"fcmp d31, #0.0", [](A64& e, auto&) { e.fcmpZeroD(V{31}); }},
                     {"fccmp d1, d2, #0x4, ne", [](A64& e, auto&) { e.fccmpD(V{1}, V{2}, 4, Cond::Ne); }},
                     {"fccmp d31, d30, #0xf, le", [](A64& e, auto&) { e.fccmpD(V{31}, V{30}, 15, Cond::Le); }},
                     {"fccmp d0, d0, #0x0, eq", [](A64& e, auto&) { e.fccmpD(V{0}, V{0}, 0, Cond::Eq); }},
                     {"movi d0, #0x0", [](A64& e, auto&) { e.moviZeroD(V{0}); }},
                     {"movi d31, #0x0", [](A64& e, auto&) { e.moviZeroD(V{31}); }},
                     {"movi v0.2d, #0x0", [](A64& e, auto&) { e.moviZero2d(V{0}); }},
                     {"movi v31.2d, #0x0", [](A64& e, auto&) { e.moviZero2d(V{31}); }},
                     {"movi v1.2d, #0xffffffffffffffff", [](A64& e, auto&) { e.moviOnes2d(V{1}); }},
                     {"movi v30.2d, #0xffffffffffffffff", [](A64& e, auto&) { e.moviOnes2d(V{30}); }},
                     {"ushr v0.2d, v1.2d, #1", [](A64& e, auto&) { e.ushr2d(V{0}, V{1}, 1); }},
                     {"ushr v31.2d, v30.2d, #52", [](A64& e, auto&) { e.ushr2d(V{31}, V{30}, 52); }},
                     {"ushr v2.2d, v3.2d, #64", [](A64& e, auto&) { e.ushr2d(V{2}, V{3}, 64); }},
                     {"shl v0.2d, v1.2d, #0", [](A64& e, auto&) { e.shl2d(V{0}, V{1}, 0); }},
                     {"shl v31.2d, v30.2d, #63", [](A64& e, auto&) { e.shl2d(V{31}, V{30}, 63); }},
                     {"shl v4.2d, v5.2d, #52", [](A64& e, auto&) { e.shl2d(V{4}, V{5}, 52); }},
                     {"mov x0, v1.d[0]", [](A64& e, auto&) { e.umovD(XReg{0}, V{1}, 0); }},
                     {"mov x30, v31.d[1]", [](A64& e, auto&) { e.umovD(XReg{30}, V{31}, 1); }},
                 });
    return rows;
}

// The AArch64 tables share one image and one pool. Unlike in the x86-64 test the order of the
// tables matters here.
TEST_F(A64Encodings, EveryFormReadsBackAsObjdumpPrintsIt) {
    // Has to be first: its text expects its entries at offsets 0, 16 and 32 of the pool.
    std::vector<A64Row> rows = a64PoolRows(2.5, -1.0, SomeFunction);
    append(rows, a64BranchRows());
    append(rows, a64IntegerRows());
    append(rows, a64MemoryRows());
    append(rows, a64FloatRows());
    expectRows(objdump, rows);
}

// A pool more than 4 KiB after its base: the upper add carries the distance's upper bits.
TEST_F(A64Encodings, PoolBeyondFourKilobytes) {
    // The pool row comes first and the filler after it. 1500 instructions of 4 bytes are 6000
    // bytes, so with the pool behind them its distance exceeds 4096 and the shifted add can no
    // longer be zero.
    std::vector<A64Row> rows = a64PoolRows(0.5, 3.0, SomeFunction);
    std::string moves;
    // The expected text of the filler, joined as expectRows joins what it reads. The count must
    // equal that of the loop which emits the moves.
    for (int i = 0; i < 1500; ++i)
        moves += std::string(moves.empty() ? "" : "; ") + "mov v0.16b, v1.16b";
    // One row for all the filler, so a mismatch is reported once and not 1500 times.
    rows.push_back({moves, [](A64& e, auto&) {
                        for (int i = 0; i < 1500; ++i)
                            e.movV(V{0}, V{1});
                    }});
    expectRows(objdump, rows);
}

// Whether a 19-bit branch emitted next reaches a label bound words back
// (its field holds up to 2^18 words back; reachesBack stops one short).
TEST(A64Emitter, ReachesBackWithinNineteenBits) {
    // The counts sit around the limit: 262143 words are still in reach and 262144 are not. The
    // last entry shows that an unbound label is answered with false, even though no distance
    // separates it from the branch.
    const struct {
        std::size_t wordsBetween; // after the label, before the branch
        bool bound, reaches;
    } rows[] = {
        {0, true, true}, {1000, true, true}, {(1u << 18) - 1, true, true}, {1u << 18, true, false}, {0, false, false},
    };
    for (const auto& row : rows) {
        // A fresh emitter for each entry, so the label lies at offset 0 and the distance is just
        // the filler. Nothing is finished or disassembled, so this test runs without objdump.
        A64 e;
        const a64::Label target = e.newLabel();
        if (row.bound)
            e.bind(target);
        // ret serves as filler of exactly one word. The largest entry emits 1 MiB of it.
        for (std::size_t i = 0; i < row.wordsBetween; ++i)
            e.ret();
        EXPECT_EQ(e.reachesBack(target), row.reaches) << row.wordsBetween << " words back, bound " << row.bound;
    }
}

// What the emitter refuses in debug builds: a branch to a label never bound
// when the code is finished, and immediates, offsets and shifts that do not
// fit their fields (which would otherwise be cut to fit, silently).
TEST(A64EmitterDeathTest, FieldsThatDoNotFitAreCaughtInDebugBuilds) {
#ifdef NDEBUG
    // Without assertions the calls below would return normally, and each EXPECT_DEATH would fail
    // because nothing died.
    GTEST_SKIP() << "the checks are assertions, which a release build leaves out";
#else
    const XReg x0{0}, x1{1};
    // Most entries take a value just outside a range whose last valid value has a row in the
    // tables above: 512 against 504, 256 against 255, 4096 against 0xFFF. Those for unbound labels
    // call finish(), because a label may still be bound until then. The last entry needs x16 to
    // hold an offset of 2^20 while x16 is also the base, so loading the offset would destroy the
    // address.
    const struct {
        const char* what;
        std::function<void(A64&)> emit;
        // A regular expression that must be found in what the dying process prints, so it has to
        // match part of the assertion's message. A death for another reason does not pass.
        const char* message;
    } rows[] = {
        {"branch to an unbound label", [](A64& e) { e.b(e.newLabel()), e.finish(); }, "never bound"},
        {"b.cond to an unbound label", [](A64& e) { e.bcond(Cond::Eq, e.newLabel()), e.finish(); }, "never bound"},
        {"cbz to an unbound label", [](A64& e) { e.cbz(XReg{2}, e.newLabel()), e.finish(); }, "never bound"},
        {"pair offset not a multiple of 8", [=](A64& e) { e.stp(x0, x1, Sp, 12); }, "pair offset"},
        {"pair offset beyond 504", [=](A64& e) { e.ldp(x0, x1, Sp, 512); }, "pair offset"},
        {"pair offset below -512", [=](A64& e) { e.stpPre(x0, x1, Sp, -520); }, "pair offset"},
        {"d pair offset beyond 504", [=](A64& e) { e.stpD(V{8}, V{9}, Sp, 1024); }, "pair offset"},
        {"post-index step beyond 255", [=](A64& e) { e.strQPost(V{0}, x1, 256); }, "post-index"},
        {"post-index step below -256", [=](A64& e) { e.strbPost(x0, x1, -257); }, "post-index"},
        {"subs immediate of 13 bits", [=](A64& e) { e.subs(x0, x1, 4096); }, "below 4096"},
        {"cmn immediate of 13 bits", [=](A64& e) { e.cmn(x1, 5000); }, "below 4096"},
        {"add immediate of 2^24", [=](A64& e) { e.add(x0, x1, 1u << 24); }, "add: "},
        {"sub immediate of 2^24", [=](A64& e) { e.sub(x0, x1, 1u << 24); }, "sub: "},
        {"register shift of 64", [=](A64& e) { e.addShifted(x0, x1, x1, 64); }, "shift: 0 to 63"},
        {"register shift right of 64", [=](A64& e) { e.subShiftedRight(x0, x1, x1, 64); }, "shift: 0 to 63"},
        {"movz shift of 8", [=](A64& e) { e.movz(x0, 1, 8); }, "move shift"},
        {"movk shift of 64", [=](A64& e) { e.movk(x0, 1, 64); }, "move shift"},
        {"ushr by 0", [](A64& e) { e.ushr2d(V{0}, V{1}, 0); }, "ushr"},
        {"shl by 64", [](A64& e) { e.shl2d(V{0}, V{1}, 64); }, "shl"},
        {"umov lane 2", [=](A64& e) { e.umovD(x0, V{1}, 2); }, "umov"},
        {"fccmp flags of 5 bits", [](A64& e) { e.fccmpD(V{0}, V{1}, 16, Cond::Eq); }, "nzcv"},
        {"far offset from x16", [](A64& e) { e.ldr(XReg{0}, XReg{16}, 1u << 20); }, "x16"},
    };
    // EXPECT_DEATH runs the block in a child process, so the loop goes on with the next entry
    // after each death. The emitter is created inside the block and does not carry over from one
    // entry to the next.
    for (const auto& row : rows)
        EXPECT_DEATH(
            {
                A64 e;
                row.emit(e);
            },
            row.message)
            << row.what;
#endif
}

} // namespace
