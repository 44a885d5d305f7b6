#ifndef MATHPARSER_TOOLS_MODES_H
#define MATHPARSER_TOOLS_MODES_H

#include "Options.h"

namespace Tool {

// The tool's modes; each returns the exit status and raises WriteFailed when
// standard output fails.
int evaluateOne(const Options& options);   // FORMULA [NAME=VALUE ...]
int listNames(const Options& options);     // --names FORMULA
int evaluateLines(const Options& options); // - [NAME=VALUE ...]
int evaluateTable(const Options& options); // --csv FILE FORMULA [NAME=VALUE ...]

} // namespace Tool

#endif
