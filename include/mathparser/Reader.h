#ifndef MATHPARSER_READER_H
#define MATHPARSER_READER_H

// The reader's low-level interface: token codes, the value record, the scanner
// and the parser. Most callers need only MathParserNode::parse.
//
// All of the reader's state is process-wide (the scanner's buffers and position,
// the token text, the value record, the parser's lookahead). It is not
// re-entrant: only one text may be read at a time in the whole process, so a
// multi-threaded host must serialise every use of the reader, for instance with
// one mutex held around each MathParserNode::parse or Eval::Evaluator::GetConstants.

#include <mathparser/Export.h>
#include <mathparser/Tokens.h>

#include <cstddef>
#include <string>

namespace MathParser {

// Finds where a text stops being a formula: -1 when it is one, otherwise the byte
// offset of the token at which reading failed (the text's length when it ended
// too early). Returns what MathParserNode::parse would decide, and like it is
// not re-entrant.
MATHPARSER_API std::ptrdiff_t findSyntaxError(const char* exprStr);

// Where a text stops being a formula and the token found there, from the same
// parse: offset as findSyntaxError gives it (-1 for a formula), token the
// token's code (0 for the end of the text, the character itself for
// single-character tokens, a TokenCode otherwise) and text its bytes.
struct SyntaxError {
    std::ptrdiff_t offset = -1;
    int token = 0;
    std::string text;
};
MATHPARSER_API SyntaxError describeSyntaxError(const char* exprStr);

} // namespace MathParser

// The scanner. A buffer holds the scanner's own copy of a text. The buffer
// makers return null when memory runs out or the text is longer than
// MathParser::MaxTextLength; nothing is then left allocated or made current.
struct mathparser_buffer_state;

// Makes a copy of the zero-terminated text the current input. The caller
// releases the buffer with mathparser__delete_buffer.
MATHPARSER_API mathparser_buffer_state* mathparser__scan_string(const char* yy_str);
// As mathparser__scan_string, for len bytes; null for a negative len.
MATHPARSER_API mathparser_buffer_state* mathparser__scan_bytes(const char* bytes, int len);
// Scans a block of size bytes in place; it must end in two zero bytes, else
// returns null. The block is written to while scanned and must outlive the buffer.
MATHPARSER_API mathparser_buffer_state* mathparser__scan_buffer(char* base, unsigned int size);
MATHPARSER_API void mathparser__switch_to_buffer(mathparser_buffer_state* new_buffer);
MATHPARSER_API void mathparser__load_buffer_state();
// Releases a buffer; null does nothing. Deleting the current one leaves none
// current, and nothing of the scanner then refers to it.
MATHPARSER_API void mathparser__delete_buffer(mathparser_buffer_state* b);
// The code of the next token, 0 at the end of the text or when no text is
// current; NUMBER and SLOT leave their value in mathparser_lval.
MATHPARSER_API int mathparser_lex();
// The last token, in place and zero-terminated, and its length; null and 0
// once its text is released.
MATHPARSER_API extern char* mathparser_text;
MATHPARSER_API extern int mathparser_leng;

// The parser.
MATHPARSER_API extern MathParser::YYSTYPE mathparser_lval;
MATHPARSER_API extern int mathparser_char;
// Parses the current input; result points to a MathParserNode* that receives the
// tree. Returns 0 on success, 1 on a syntax error, 2 when memory is exhausted;
// on 1 and 2 the variable may still hold a tree that the caller must delete.
MATHPARSER_API int mathparser_parse(void* result);
// Receives "syntax error" or "memory exhausted"; records nothing and returns 0.
MATHPARSER_API int mathparser_error(const char* message);

#endif
