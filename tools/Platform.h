#ifndef MATHPARSER_TOOLS_PLATFORM_H
#define MATHPARSER_TOOLS_PLATFORM_H

namespace Tool {

// Makes the process behave as on POSIX, before anything is read or written.
// On Windows: standard input, output and error pass bytes as they are (no
// CRLF translation, so a CRLF table comes back CRLF), and argv is replaced by
// the arguments in UTF-8, taken from the wide command line. Elsewhere it does
// nothing. On failure (no memory for the arguments) argv stays as it was.
void preparePlatform(int& argc, char**& argv);

} // namespace Tool

#endif
