#ifndef MATHPARSER_READER_READERINTERNAL_H
#define MATHPARSER_READER_READERINTERNAL_H

// Shared by the generated scanner and parser and the reader's entry; not installed.

#include <mathparser/MathParserNode.h>

#include <cstddef>
#include <exception>

struct mathparser_buffer_state;

namespace MathParser::detail {

// The value of a number token (digits, optional fraction, optional exponent),
// exactly as atof reads it in the C locale, whatever the process locale.
double readNumber(const char* text, std::size_t length) noexcept;

// Offset of the scanner's last token from the start of its current text, or -1
// when no text is current.
std::ptrdiff_t lastTokenOffset() noexcept;

// Where the scanner's buffers and the parser's grown stacks come from:
// std::malloc, released with std::free. Tests put counting routines here.
extern void* (*scannerAllocate)(std::size_t size);
extern void* (*parserAllocate)(std::size_t size);

// Raises std::bad_alloc: the scanner's fatal errors, which must not end the host.
[[noreturn]] void scannerOutOfMemory();

// Releases a buffer as mathparser__delete_buffer does; when it was current,
// also clears every scanner variable that pointed into it and releases the
// buffer stack, so that nothing is kept from one text to the next.
void releaseInput(mathparser_buffer_state* b) noexcept;

// The scanner's buffer loader, which the generator keeps private.
void loadBufferState() noexcept;

// An exception thrown while a node was built, kept until the parser has
// released its stacks; the reader's entry rethrows it.
extern std::exception_ptr pendingFailure;

inline void discard(MathParserNode* operand) noexcept { delete operand; }
inline void discard(double) noexcept {}
inline void discard(const char*) noexcept {}

// Builds a node from its operands, or returns null when that throws; the
// operands are then released and the exception is kept in pendingFailure.
template <class Node, class... Args>
MathParserNode* build(Args... args) noexcept {
    try {
        return new Node(args...);
    } catch (...) {
        pendingFailure = std::current_exception();
        (discard(args), ...);
        return nullptr;
    }
}

} // namespace MathParser::detail

#endif
