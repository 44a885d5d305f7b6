#ifndef MATHPARSER_TOOLS_MESSAGES_H
#define MATHPARSER_TOOLS_MESSAGES_H

#include "Options.h"

#include <string>
#include <string_view>
#include <vector>

namespace Tool {

// Exit statuses.
constexpr int Ok = 0;
constexpr int Failed = 1;  // an evaluation error, or a line or row without a value
constexpr int Refused = 2; // usage errors, texts that are no formula, unreadable input

// A command line the tool cannot follow; main prints the reason and the usage.
struct UsageError {
    std::string reason;
};

// Standard output could not be written: the run stops, and main says so once.
struct WriteFailed {};

// Raises WriteFailed when standard output has failed.
void checkOutput();

// Input as it may appear in a message: bytes below 0x20 and 0x7F as \xNN, so
// that no hostile text can drive the terminal. Standard output keeps the data.
std::string printable(std::string_view text);

// "give X=VALUE", and for a name that starts with digits, how to write a product;
// for a name given in lower case (x=1 for X), that names are upper-case.
std::string missingHint(const std::string& name, const std::vector<Assignment>& given);

// Reports a text that is no formula on standard error: a caret under where it
// stops being one, and what is wrong there.
void reportNotAFormula(const std::string& text);

// "Evaluation error." or "Evaluation error: division by zero in ...", why is
// empty or says what failed.
std::string evaluationError(const std::string& why);

} // namespace Tool

#endif
