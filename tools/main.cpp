// mathparser: evaluates formulas from the command line, from standard input,
// or over the rows of a CSV table. A host of the library like any other.
// This file only picks the mode; each lives in a file of its own.

#include "Messages.h"
#include "Modes.h"
#include "Options.h"
#include "Platform.h"

#include <cstdio>
#include <exception>

namespace {

int run(int argc, char** argv) {
    const Tool::Options options = Tool::parseOptions(argc, argv);
    switch (options.mode) {
    case Tool::Options::Mode::Help: std::fputs(Tool::help().c_str(), stdout); return Tool::Ok;
    case Tool::Options::Mode::Version: std::fputs(Tool::version().c_str(), stdout); return Tool::Ok;
    case Tool::Options::Mode::Names: return Tool::listNames(options);
    case Tool::Options::Mode::One: return Tool::evaluateOne(options);
    case Tool::Options::Mode::Lines: return Tool::evaluateLines(options);
    case Tool::Options::Mode::Table: return Tool::evaluateTable(options);
    }
    return Tool::Refused;
}

} // namespace

int main(int argc, char** argv) {
    Tool::preparePlatform(argc, argv);
    int status;
    bool writeFailed = false;
    try {
        status = run(argc, argv);
    } catch (const Tool::UsageError& e) {
        std::fprintf(stderr, "mathparser: %s\n%s", e.reason.c_str(), Tool::usage());
        status = Tool::Refused;
    } catch (const Tool::WriteFailed&) {
        writeFailed = true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mathparser: %s\n", e.what());
        status = Tool::Refused;
    }
    // Said once, whoever finds it first: a run stops at the first failed write.
    if (writeFailed || std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "mathparser: error writing standard output\n");
        return Tool::Refused;
    }
    return status;
}
