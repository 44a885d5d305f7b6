#include <mathparser/MathParserNode.h>
#include <mathparser/Reader.h>
#include "reader/ReaderInternal.h"
#include "compile/FloatGuard.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

namespace MathParser {

std::exception_ptr detail::pendingFailure;
void* (*detail::scannerAllocate)(std::size_t) = std::malloc;
void* (*detail::parserAllocate)(std::size_t) = std::malloc;

void detail::scannerOutOfMemory() { throw std::bad_alloc(); }

namespace {

// Gives the scanner its copy of a text, and releases it when the reading ends,
// however it ends, so that no buffer outlives its parse.
class ScannerInput {
public:
    explicit ScannerInput(const char* text) {
        const std::size_t length = std::strlen(text);
        if (length > MaxTextLength)
            throw std::length_error("MathParserNode::parse: the text is longer than MaxTextLength bytes");
        mBuffer = mathparser__scan_bytes(text, static_cast<int>(length));
        if (!mBuffer)
            throw std::bad_alloc();
    }
    ~ScannerInput() { detail::releaseInput(mBuffer); }
    ScannerInput(const ScannerInput&) = delete;
    ScannerInput& operator=(const ScannerInput&) = delete;

private:
    mathparser_buffer_state* mBuffer = nullptr;
};

// Reads a text; on failure returns null and, when asked, where reading stopped
// and at which token.
MathParserNode* read(const char* text, SyntaxError* error) {
    const detail::FloatGuard guard; // numbers are converted here
    ScannerInput input(text);
    detail::pendingFailure = nullptr;
    MathParserNode* root = nullptr;
    const int result = mathparser_parse(&root);
    if (result == 0)
        return root;
    // A token after a complete formula is found only once the formula is stored.
    delete root;
    if (detail::pendingFailure)
        std::rethrow_exception(std::exchange(detail::pendingFailure, nullptr));
    if (error) {
        error->offset = detail::lastTokenOffset();
        error->token = mathparser_char > 0 ? mathparser_char : 0;
        // The lookahead was the last token scanned; its text goes with the input.
        if (error->token != 0 && mathparser_text)
            error->text.assign(mathparser_text, static_cast<std::size_t>(mathparser_leng));
    }
    return nullptr;
}

} // namespace

// A null pointer is no text, and so no formula.
MathParserNode* MathParserNode::parse(const char* exprStr) {
    return exprStr ? read(exprStr, nullptr) : nullptr;
}

std::ptrdiff_t findSyntaxError(const char* exprStr) { return describeSyntaxError(exprStr).offset; }

SyntaxError describeSyntaxError(const char* exprStr) {
    SyntaxError error;
    if (!exprStr) {
        error.offset = 0;
        return error;
    }
    delete read(exprStr, &error);
    return error;
}

} // namespace MathParser

void mathparser__load_buffer_state() { MathParser::detail::loadBufferState(); }
