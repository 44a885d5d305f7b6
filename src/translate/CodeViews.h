#ifndef MATHPARSER_TRANSLATE_CODEVIEWS_H
#define MATHPARSER_TRANSLATE_CODEVIEWS_H

// The system's part of executable memory: a memory object mapped twice,
// writable at one address and executable at another, so that no address is
// ever both, and what tells one process from another. Each platform has its
// own in platform/; the rest of executable memory is portable.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace MathParser::detail {

struct CodeViews {
    std::uint8_t* writable = nullptr; // null once unmapped
    const std::uint8_t* executable = nullptr;
    std::size_t size = 0;
};

// Maps a new memory object of at least bytes bytes (the size rounded up to the
// system's unit) twice, and keeps no handle to it once both views are mapped:
// the views alone keep it. Where codeMappedOnce(), maps private memory once. Returns false, with nothing mapped, where the system
// refuses.
bool mapCodeViews(std::size_t bytes, CodeViews& views) noexcept;
// Unmaps the writable view alone (or, mapped once, makes it executable
// alone): the code stays where it runs.
void unmapWritableView(CodeViews& views) noexcept;
// Whether chunks are mapped once, writable and executable (writable ==
// executable): where code rewritten through a second view would not run as
// rewritten, which is what qemu-user does. Decided once, by trying.
bool codeMappedOnce() noexcept;
// Unmaps both views.
void unmapCodeViews(CodeViews& views) noexcept;

// Makes the code just placed at code (size bytes, as placed) known to what
// the system needs to know of code: the instruction cache (AArch64), on
// Windows x64 the stack walks, through the function table entry that ends
// each piece of code there. Returns false
// where the system refuses; the code must not run then. withdrawCode undoes
// it before the space is placed again.
bool publishCode(const std::uint8_t* code, std::size_t size) noexcept;
void withdrawCode(const std::uint8_t* code, std::size_t size) noexcept;

// The code of a function of no arguments that returns value (an int), in
// this machine's instructions; empty where there is no translator. The
// translator supplies it (MachineCode.cpp), so that a platform can try what
// the system makes of code rewritten in place without knowing any
// instruction set. Raises std::bad_alloc when memory runs out.
std::vector<std::uint8_t> codeReturning(std::uint16_t value);

// This process, told apart from any made by a fork of any kind.
std::uint64_t currentProcess() noexcept;
// Has prepare called before a fork that runs the fork handlers, and parent and
// child after it; nothing where the system has no fork. Returns false where
// the handlers cannot be registered.
bool callAroundFork(void (*prepare)(), void (*parent)(), void (*child)()) noexcept;

} // namespace MathParser::detail

#endif
