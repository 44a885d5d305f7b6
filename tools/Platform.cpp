/*
 * On Windows, switches the standard streams to binary and rebuilds argv from the wide command line
 * as UTF-8 strings in static storage; elsewhere it compiles to an empty function.
 */
#include "Platform.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>
#endif

namespace Tool {

#ifdef _WIN32

namespace {

std::string utf8(const wchar_t* text) {
    // The length -1 makes the size include the terminating zero: é gives 3, two bytes and the
    // zero.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // An argument that cannot be converted becomes an empty one, so the others keep their
    // positions.
    if (size <= 0)
        return std::string();
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.pop_back(); // the terminating zero
    return out;
}

} // namespace

void preparePlatform(int& argc, char**& argv) {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);

    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return;
    // Kept for the whole run, as argv is.
    static std::vector<std::string> arguments;
    static std::vector<char*> pointers;
    try {
        for (int i = 0; i < count; ++i)
            arguments.push_back(utf8(wide[i]));
        // A second loop, because a growing vector moves its strings and could leave earlier
        // pointers dangling.
        for (std::string& a : arguments)
            pointers.push_back(a.data());
        // Keeps argv[argc] null, as C programs expect.
        pointers.push_back(nullptr);
    } catch (...) {
        LocalFree(wide);
        return;
    }
    LocalFree(wide);
    // Set only once everything is built, so a failure above leaves both untouched.
    argc = count;
    argv = pointers.data();
}

#else

void preparePlatform(int&, char**&) {}

#endif

} // namespace Tool
