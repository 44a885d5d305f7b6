/* mathparser's C interface: parse a formula once, list its names, evaluate it
 * against numbers given by name or by position. Every function returns
 * normally, whatever happens: failures come back as status codes.
 *
 * The reader is process-wide and not re-entrant: calls of mp_parse must not
 * overlap, on any thread; a multi-threaded host holds one lock around them.
 * Evaluation uses only its own handle and may run on several threads at once
 * for different handles, or for one compiled handle; it runs on the calling
 * thread alone but in mp_compiled_evaluate_parallel. */
#ifndef MATHPARSER_C_H
#define MATHPARSER_C_H

#include <stddef.h>

#if defined(_WIN32)
#define MP_API __declspec(dllexport)
#elif defined(__GNUC__)
#define MP_API __attribute__((visibility("default")))
#else
#define MP_API
#endif

#ifdef __cplusplus
extern "C" {
#define MP_NOEXCEPT noexcept
#else
#define MP_NOEXCEPT
#endif

typedef enum mp_status {
    MP_OK = 0,
    MP_EVALUATION_ERROR = 1, /* a zero divisor or a zero base; the number is that of the error record */
    MP_NOT_A_FORMULA = 2,
    MP_OUT_OF_MEMORY = 3,
    MP_INVALID_ARGUMENT = 4  /* a null pointer where data was promised, or an index out of range */
} mp_status;

/* The longest text mp_parse takes, in bytes: 2^31 - 3. */
#define MP_MAX_TEXT_LENGTH ((size_t)2147483645u)

/* A parsed formula, and a formula compiled for evaluation by position. */
typedef struct mp_formula mp_formula;
typedef struct mp_compiled mp_compiled;

/* Parses length bytes of text (the text ends at its first zero byte, if any).
 * Returns the formula, or null with *status MP_NOT_A_FORMULA, MP_OUT_OF_MEMORY
 * or MP_INVALID_ARGUMENT (text null with length > 0, or a text longer than
 * MP_MAX_TEXT_LENGTH bytes); status may be null. */
MP_API mp_formula* mp_parse(const char* text, size_t length, mp_status* status) MP_NOEXCEPT;

/* Releases a formula; null does nothing. */
MP_API void mp_free(mp_formula* formula) MP_NOEXCEPT;

/* How many names the formula uses; 0 for null. */
MP_API size_t mp_name_count(const mp_formula* formula) MP_NOEXCEPT;

/* The index-th name, greatest byte order first, and its length in *length.
 * Valid while the formula lives. Null (and *length 0) for a null formula or an
 * index out of range. */
MP_API const char* mp_name(const mp_formula* formula, size_t index, size_t* length) MP_NOEXCEPT;

/* Evaluates against count triples: names[i] (lengths[i] bytes, any byte values)
 * with numbers[i]. A name the formula uses but the triples lack reads 0; of two
 * equal names the first counts. *value receives the number, also on
 * MP_EVALUATION_ERROR. Returns MP_INVALID_ARGUMENT for a null formula or
 * value, or null arrays with count > 0, or a null name with a length > 0. */
MP_API mp_status mp_evaluate(const mp_formula* formula, const char* const* names, const size_t* lengths,
                             const double* numbers, size_t count, double* value) MP_NOEXCEPT;

/* As mp_evaluate, with the names packed one after another in one block:
 * name i is lengths[i] bytes long and follows name i - 1. */
MP_API mp_status mp_evaluate_packed(const mp_formula* formula, const char* packed_names, const size_t* lengths,
                                    const double* numbers, size_t count, double* value) MP_NOEXCEPT;

/* Compiles a formula; its numbers are then given by position, in the order of
 * mp_name. Returns null with *status MP_OUT_OF_MEMORY or MP_INVALID_ARGUMENT. */
MP_API mp_compiled* mp_compile(const mp_formula* formula, mp_status* status) MP_NOEXCEPT;

/* Options of mp_compile_with and mp_failing_part_with, or-ed together.
 * MP_OPTION_ZERO_BASE: zero bases by choice: a zero base (0 or -0) raised to
 * an exponent greater than 0 gives pow's value (0, or -0 for (-0)^3) instead
 * of MP_EVALUATION_ERROR; with an exponent <= 0 or NaN it still fails, and so
 * does a zero divisor. */
#define MP_OPTION_ZERO_BASE 1u
/* MP_OPTION_CORRECTLY_ROUNDED: the functions that the C library would compute
 * (those `mathparser --version` names) are the engine's own, correctly rounded
 * to nearest, so that every operator and function is correctly rounded and a
 * formula gives the same results on every platform and CPU. Without it they are the C library's, whose results may differ
 * between machines; Windows builds compute correctly rounded always, as if the
 * option were given. */
#define MP_OPTION_CORRECTLY_ROUNDED 2u

/* As mp_compile, computing by options; MP_INVALID_ARGUMENT also for an
 * option this library does not know. */
MP_API mp_compiled* mp_compile_with(const mp_formula* formula, unsigned options, mp_status* status) MP_NOEXCEPT;

/* The options a compiled formula computes by, or-ed together: those it was
 * compiled with and those the build gives every formula (on Windows,
 * MP_OPTION_CORRECTLY_ROUNDED); 0 for null. */
MP_API unsigned mp_compiled_options(const mp_compiled* compiled) MP_NOEXCEPT;

/* Releases a compiled formula; null does nothing. */
MP_API void mp_compiled_free(mp_compiled* compiled) MP_NOEXCEPT;

/* Evaluates with numbers[i] for the formula's i-th name; count must be the
 * number of names, else MP_INVALID_ARGUMENT. */
MP_API mp_status mp_compiled_evaluate(const mp_compiled* compiled, const double* numbers, size_t count,
                                      double* value) MP_NOEXCEPT;

/* Evaluates rows independently: columns[i][r] is the i-th name's number in row
 * r; values[r] and codes[r] (MP_OK or MP_EVALUATION_ERROR) receive row r's
 * result. column_count must be the number of names, else MP_INVALID_ARGUMENT;
 * so for null pointers where rows > 0 (columns, one of them, values or
 * codes). With 0 rows nothing is read or written and null pointers are
 * accepted, as mp_evaluate accepts them with count 0. values may overlap the
 * columns in any way (in place, or shifted by some rows): each row reads the
 * numbers it had before the call. codes must not overlap values. */
MP_API mp_status mp_compiled_evaluate_batch(const mp_compiled* compiled, const double* const* columns,
                                            size_t column_count, size_t rows, double* values,
                                            int* codes) MP_NOEXCEPT;

/* The number of processors this process may run on: its affinity mask on
 * Linux, its processor groups and affinity on Windows; at least 1. The thread
 * count mp_compiled_evaluate_parallel takes for 0. */
MP_API unsigned mp_usable_cores(void) MP_NOEXCEPT;

/* As mp_compiled_evaluate_batch, on threads threads (0 for mp_usable_cores()),
 * the calling thread among them: the values and codes are those of
 * mp_compiled_evaluate_batch bit for bit, whatever the count. Rows go to the
 * threads in blocks of 32,768, so a batch of no more rows runs on the calling
 * thread alone. The library keeps its threads between calls (one call at a time
 * uses them, others start threads of their own); the work has ended when the
 * call returns, and a thread that cannot be started leaves its rows to the
 * others. No other function of the library starts threads.
 * Returns MP_INVALID_ARGUMENT as mp_compiled_evaluate_batch does, and for
 * codes overlapping values or a column; MP_OUT_OF_MEMORY when memory runs out
 * (values and codes then undefined). */
MP_API mp_status mp_compiled_evaluate_parallel(const mp_compiled* compiled, const double* const* columns,
                                               size_t column_count, size_t rows, double* values, int* codes,
                                               unsigned threads) MP_NOEXCEPT;

/* What fails a formula: the first operator whose zero test fires, in the
 * engine's order of operands. */
typedef enum mp_failure {
    MP_NO_FAILURE = 0,
    MP_ZERO_DIVISOR = 1, /* the right operand of a quotient was zero (-0 too) */
    MP_ZERO_BASE = 2     /* the left operand of a power was zero (-0 too), whatever the exponent
                            (but for one above 0 under MP_OPTION_ZERO_BASE) */
} mp_failure;

/* Finds what fails the formula with numbers[i] for its i-th name (in the order
 * of mp_name; count must be the number of names). *failure receives what
 * fails, MP_NO_FAILURE when nothing does; text (capacity bytes, may be null
 * when capacity is 0) receives the failing subexpression in the formula's
 * syntax, zero-terminated, cut to fit and then ending in "..."; empty when
 * nothing fails. Returns MP_INVALID_ARGUMENT for a null formula or failure,
 * a wrong count, null numbers with count > 0 or null text with capacity > 0. */
MP_API mp_status mp_failing_part(const mp_formula* formula, const double* numbers, size_t count,
                                 mp_failure* failure, char* text, size_t capacity) MP_NOEXCEPT;

/* As mp_failing_part for the formula compiled with options (with
 * MP_OPTION_ZERO_BASE, 0^2 does not fail); MP_INVALID_ARGUMENT also for an
 * option this library does not know. */
MP_API mp_status mp_failing_part_with(const mp_formula* formula, unsigned options, const double* numbers,
                                      size_t count, mp_failure* failure, char* text, size_t capacity) MP_NOEXCEPT;

/* How many evaluations a managed facade (the .NET class) walks a tree before
 * it compiles the tree; the reasons are in eval/Policy.h. */
MP_API unsigned mp_managed_compile_after(void) MP_NOEXCEPT;

/* Why length bytes of text (read as mp_parse reads them: up to the first zero
 * byte) are no formula, as the command-line tool says it: *offset receives the
 * byte offset where the text stops being a formula (the text's length when it
 * ends too soon), hint (capacity bytes, may be null when capacity is 0) what is
 * wrong there, zero-terminated and cut to fit, with control bytes as \xNN;
 * *hint_length (may be null) the hint's whole length. Returns MP_NOT_A_FORMULA
 * with these, MP_OK (*offset the length, the hint empty) when the text is a
 * formula, MP_INVALID_ARGUMENT as mp_parse does or for a null offset, and
 * MP_OUT_OF_MEMORY. It uses the reader: calls must not overlap mp_parse's. */
MP_API mp_status mp_syntax_error(const char* text, size_t length, size_t* offset, char* hint, size_t capacity,
                                 size_t* hint_length) MP_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
