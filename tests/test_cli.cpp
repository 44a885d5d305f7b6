// Runs the command-line tool end to end: arguments and standard input in,
// standard output, standard error and exit status out.

#include <mathparser/Diagnostics.h>
#include <mathparser/MathParser.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <random>
#include <memory>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace {

// The tool's command: under an emulator (a cross build's tests), the emulator
// runs it, since a foreign program cannot be started directly.
std::vector<std::string> toolCommand() {
    std::vector<std::string> words;
    std::istringstream emulator(MATHPARSER_EMULATOR);
    for (std::string word; emulator >> word;)
        words.push_back(word);
    words.push_back(MATHPARSER_TOOL);
    return words;
}
[[maybe_unused]] std::string toolShellCommand() {
    std::string command;
    for (const std::string& word : toolCommand())
        command += (command.empty() ? "'" : " '") + word + "'";
    return command;
}
constexpr bool emulated = sizeof(MATHPARSER_EMULATOR) > 1;

struct Result {
    std::string out, err;
    int status = -1;
};

#ifdef _WIN32
std::wstring wide(const std::string& utf8) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
    return out;
}

// The argument quoted so that CommandLineToArgvW reads it back as it was.
std::wstring quoted(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    for (auto it = arg.begin();; ++it) {
        std::size_t backslashes = 0;
        for (; it != arg.end() && *it == L'\\'; ++it)
            ++backslashes;
        if (it == arg.end()) {
            out.append(backslashes * 2, L'\\');
            break;
        }
        out.append(*it == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        out.push_back(*it);
    }
    return out + L"\"";
}
#endif

// Runs a program with standard input, output and error on the named files;
// its exit status, 128 + the signal that ended it, or -1 when it did not start.
int runProgram(std::vector<std::string> command, const std::string& in, const std::string& out,
               const std::string& err) {
#ifdef _WIN32
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const auto open = [&](const std::string& path, bool writing) {
        return CreateFileW(wide(path).c_str(), writing ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ, &inherited,
                           writing ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = open(in, false);
    startup.hStdOutput = open(out, true);
    startup.hStdError = open(err, true);
    std::wstring line;
    for (const std::string& word : command)
        line += (line.empty() ? L"" : L" ") + quoted(wide(word));
    PROCESS_INFORMATION process{};
    int status = -1;
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        status = static_cast<int>(code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    for (HANDLE h : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
        CloseHandle(h);
    return status;
#else
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    for (std::string& a : command)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        return -1;
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
#endif
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A program with its standard input and output on pipes of ours, standard
// error shared.
class Coprocess {
public:
    explicit Coprocess(std::vector<std::string> command) {
#ifdef _WIN32
        SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE childIn = nullptr, childOut = nullptr;
        if (!CreatePipe(&childIn, &mIn, &inherited, 0))
            return;
        if (!CreatePipe(&mOut, &childOut, &inherited, 0)) {
            CloseHandle(childIn);
            return;
        }
        // Our ends stay ours: the child holding one would keep the pipe open.
        SetHandleInformation(mIn, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(mOut, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = childIn;
        startup.hStdOutput = childOut;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        std::wstring line;
        for (const std::string& word : command)
            line += (line.empty() ? L"" : L" ") + quoted(wide(word));
        PROCESS_INFORMATION process{};
        if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
            CloseHandle(process.hThread);
            mProcess = process.hProcess;
        }
        CloseHandle(childIn);
        CloseHandle(childOut);
#else
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0)
            return;
        if (pipe(fromChild) != 0) {
            close(toChild[0]);
            close(toChild[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        posix_spawn_file_actions_addclose(&actions, toChild[1]);
        posix_spawn_file_actions_addclose(&actions, fromChild[0]);
        std::vector<char*> argv;
        for (std::string& word : command)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&mPid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            mPid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(toChild[0]);
        close(fromChild[1]);
        mIn = toChild[1];
        mOut = fromChild[0];
#endif
    }
    ~Coprocess() { finish(); }
    Coprocess(const Coprocess&) = delete;
    Coprocess& operator=(const Coprocess&) = delete;

    bool started() const {
#ifdef _WIN32
        return mProcess != nullptr;
#else
        return mPid > 0;
#endif
    }

    bool send(const std::string& text) {
#ifdef _WIN32
        DWORD written = 0;
        return WriteFile(mIn, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
               written == text.size();
#else
        return ::write(mIn, text.data(), text.size()) == static_cast<ssize_t>(text.size());
#endif
    }

    // The next byte the program writes, or nothing when none comes within the seconds.
    std::optional<char> receive(int seconds) {
        char c;
#ifdef _WIN32
        for (int waited = 0; waited <= seconds * 100; ++waited) {
            DWORD available = 0;
            if (!PeekNamedPipe(mOut, nullptr, 0, nullptr, &available, nullptr))
                return std::nullopt;
            DWORD got = 0;
            if (available > 0)
                return ReadFile(mOut, &c, 1, &got, nullptr) && got == 1 ? std::optional<char>(c) : std::nullopt;
            Sleep(10);
        }
        return std::nullopt;
#else
        pollfd ready{mOut, POLLIN, 0};
        if (poll(&ready, 1, seconds * 1000) != 1 || read(mOut, &c, 1) != 1)
            return std::nullopt;
        return c;
#endif
    }

    // Ends the program's input and waits for it: its exit status, 128 + the
    // signal that ended it, or -1 when it never started. Once only.
    int finish() {
        int status = -1;
#ifdef _WIN32
        // Its output is closed only after it ends, so that no late write fails.
        if (mIn)
            CloseHandle(std::exchange(mIn, nullptr));
        if (mProcess) {
            WaitForSingleObject(mProcess, INFINITE);
            DWORD code = 0;
            GetExitCodeProcess(mProcess, &code);
            status = static_cast<int>(code);
            CloseHandle(std::exchange(mProcess, nullptr));
        }
        if (mOut)
            CloseHandle(std::exchange(mOut, nullptr));
#else
        // Its output is closed only after it ends, so that no late write fails.
        if (mIn >= 0)
            close(std::exchange(mIn, -1));
        if (mPid > 0) {
            int wstatus = 0;
            waitpid(std::exchange(mPid, -1), &wstatus, 0);
            status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        }
        if (mOut >= 0)
            close(std::exchange(mOut, -1));
#endif
        return status;
    }

private:
#ifdef _WIN32
    HANDLE mIn = nullptr, mOut = nullptr, mProcess = nullptr;
#else
    int mIn = -1, mOut = -1;
    pid_t mPid = -1;
#endif
};


// Sets a variable of the environment the tool starts in; an empty value removes it.
void setEnvironment(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    if (value.empty())
        unsetenv(name);
    else
        setenv(name, value.c_str(), 1);
#endif
}

// A table of 0 rows and 1 thread the same as of many: the chunk size (a hidden
// knob for tests) cuts small tables often, at every kind of byte.
constexpr const char* ChunkBytes = "MATHPARSER_CHUNK_BYTES";

class Cli : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
#ifdef _WIN32
        dir = (std::filesystem::temp_directory_path() / ("mathparser-cli-" + std::to_string(GetCurrentProcessId())))
                  .string();
        std::filesystem::create_directories(dir);
#else
        char pattern[] = "/tmp/mathparser-cli-XXXXXX";
        dir = mkdtemp(pattern);
#endif
        write("table.csv", "A,label,B\r\n1,\"x, y\",2\r\n3,\"say \"\"hi\"\"\",0\r\n5,\"two\r\nlines\",x\r\n7,plain,1\r\n");
        write("plain.csv", "X,Y\n1,2\n-3,0.5\n");
        write("prix-\xc3\xa9t\xc3\xa9.csv", "P\n1.5\n");
        // Two gzip members, read as one stream: "A\n1\n" and "2\n".
        write("two.gz", std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x73\xe4\x32\xe4\x02\x00\x3e\x8b\xf3\x29\x04"
                                    "\x00\x00\x00\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x33\xe2\x02\x00\x90\xaf\x7c\x4c"
                                    "\x02\x00\x00\x00", 46));
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(dir); }

    // The name in UTF-8, on every platform.
    static void write(const std::string& name, const std::string& content) {
        std::ofstream(std::filesystem::u8path(dir + "/" + name), std::ios::binary) << content;
    }

    // Runs the tool; "@" at the start of an argument stands for the fixture folder.
    static Result run(std::vector<std::string> args, const std::string& input) {
        write("stdin", input);
        const std::string in = dir + "/stdin", out = dir + "/stdout", err = dir + "/stderr";
        std::vector<std::string> full = toolCommand();
        for (std::string& a : args)
            full.push_back(!a.empty() && a[0] == '@' ? dir + "/" + a.substr(1) : a);
        Result r;
        r.status = runProgram(full, in, out, err);
        if (r.status == -1)
            return r;
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }

    static std::string dir;
};
std::string Cli::dir;

struct Row {
    std::vector<std::string> args;
    std::string input;
    std::string out;
    std::string err; // a regular expression that must match all of standard error
    int status;
};

const std::string usage = "[\\s\\S]*usage: mathparser FORMULA[\\s\\S]*";

// The tool's invocations, each with what it must give.
const std::vector<Row>& invocations() {
    static const std::vector<Row> rows = {
        // One formula.
        {{"A*X^2+B", "A=2", "X=3", "B=1"}, "", "19\n", "", 0},
        {{"1+2*3"}, "", "7\n", "", 0},
        {{"X", "X=0.1"}, "", "0.1\n", "", 0},
        {{"X", "X=1e300"}, "", "1e+300\n", "", 0},
        {{"X", "X=-0"}, "", "-0\n", "", 0},
        {{"-0"}, "", "-0\n", "", 0},
        {{"sqrt(-1)"}, "", "nan\n", "", 0},
        {{"X", "X=-nan"}, "", "nan\n", "", 0},
        {{"ln 0"}, "", "-inf\n", "", 0},
        {{"X*Y", "X=INF", "Y=+2"}, "", "inf\n", "", 0},
        {{"X", "X=Infinity"}, "", "inf\n", "", 0},
        {{"X", "X=2.5E-3"}, "", "0.0025\n", "", 0},
        {{"2^3^2"}, "", "64\n", "", 0},
        {{"A+1", "A=0", "UNUSED=5"}, "", "1\n", "", 0},
        {{"X", "X= 3 "}, "", "3\n", "", 0},
        {{"X", "X=\t-2.5e1"}, "", "-25\n", "", 0},
        {{"X", "X=NaN"}, "", "nan\n", "", 0},
        {{"X", "X=1e400"}, "", "inf\n", "", 0},
        {{"X", "X=-1e-400"}, "", "-0\n", "", 0},
        {{"X", "X=.5"}, "", "0.5\n", "", 0},
        // --zero: names without a value read 0, as in the library; -- ends the options.
        {{"--zero", "A*B", "A=2"}, "", "0\n", "", 0},
        {{"--zero", "PI*2"}, "", "0\n", "", 0},
        {{"--", "-2"}, "", "-2\n", "", 0},
        {{"--zero", "--", "-X"}, "", "-0\n", "", 0},
        // A name longer than names are kept reaches the name the formula uses.
        {{std::string(80, 'N'), std::string(80, 'N') + "=4"}, "", "4\n", "", 0},
        {{"1/3"}, "", "0.3333333333333333\n", "", 0},
        // Errors.
        {{"X/Y", "X=1", "Y=0"}, "", "", "mathparser: Evaluation error: division by zero in X/Y with X=1, Y=0\n", 1},
        {{"1/(X-1)", "X=1"}, "", "", "mathparser: Evaluation error: division by zero in 1/\\(X-1\\) with X=1\n", 1},
        {{"2+0^2"}, "", "", "mathparser: Evaluation error: zero base in 0\\^2 \\(--zero-base computes 0\\^y for y > 0\\)\n", 1},
        {{"1/X", "X=1", "X=0"}, "", "", "mathparser: Evaluation error: division by zero in 1/X with X=0\n", 1},
        {{"ln(A^X)*sqrt(B)", "A=0", "B=-1", "X=2"}, "", "", "mathparser: Evaluation error: zero base in A\\^X with A=0, X=2 \\(--zero-base computes 0\\^y for y > 0\\)\n", 1},
        // --zero-base: a zero base with an exponent above 0 is pow's value, in every mode.
        {{"--zero-base", "0^2"}, "", "0\n", "", 0},
        {{"--zero-base", "sqrt(A^2+B^2)", "A=0", "B=3"}, "", "3\n", "", 0},
        {{"--zero-base", "X^3", "X=-0"}, "", "-0\n", "", 0},
        {{"--zero-base", "0^-1"}, "", "",
         "mathparser: Evaluation error: zero base in 0\\^-1 \\(an exponent not above 0 fails with --zero-base too\\)\n", 1},
        {{"--zero-base", "X^2/X", "X=0"}, "", "", "mathparser: Evaluation error: division by zero in \\(X\\^2\\)/X with X=0\n", 1},
        {{"--zero-base", "-"}, "0^2\n0^0\n", "0\nerror: Evaluation error.\n", "", 1},
        {{"--zero-base", "--csv", "-", "sqrt(A^2+B^2)"}, "A,B\n0,3\n0,0\n", "A,B,result\n0,3,3\n0,0,0\n", "", 0},
        // --correctly-rounded, in every mode, with the other options (at
        // numbers whose values every C library gives too).
        {{"--correctly-rounded", "sin(X)+cos(X)", "X=0"}, "", "1\n", "", 0},
        {{"--correctly-rounded", "--zero-base", "X^2+ln(Y)", "X=0", "Y=1"}, "", "0\n", "", 0},
        {{"--correctly-rounded", "-"}, "2^0.5\n1/0\n", "1.4142135623730951\nerror: Evaluation error.\n", "", 1},
        {{"--csv", "-", "X^Y+tan(X-2)", "--correctly-rounded"}, "X,Y\n2,10\n2,0.5\n",
         "X,Y,result\n2,10,1024\n2,0.5,1.4142135623730951\n", "", 0},
        {{"--correctly-rounded", "0^2"}, "", "",
         "mathparser: Evaluation error: zero base in 0\\^2 \\(--zero-base computes 0\\^y for y > 0\\)\n", 1},
        // A name without a value is refused, naming it.
        {{"PI*2"}, "", "", "mathparser: no value for PI \\(give PI=VALUE\\)\n", 2},
        {{"A*B", "A=2"}, "", "", "mathparser: no value for B \\(give B=VALUE\\)\n", 2},
        {{"2X+1", "X=5"}, "", "",
         "mathparser: no value for 2X \\(give 2X=VALUE; 2X is one name; for 2 times X write 2\\*X\\)\n", 2},
        {{"X", "X=0x10"}, "", "", "mathparser: not a number in 'X=0x10'\n" + usage, 2},
        {{"X", "X=1 2"}, "", "", "mathparser: not a number in 'X=1 2'\n" + usage, 2},
        {{"X", "X=nan(1)"}, "", "", "mathparser: not a number in 'X=nan\\(1\\)'\n" + usage, 2},
        {{"1+*2"}, "", "", "mathparser: not a formula: 1\\+\\*2\n {29}\\^ missing operand after '\\+'\n", 2},
        {{"1+"}, "", "", "mathparser: not a formula: 1\\+\n {29}\\^ missing operand after '\\+'\n", 2},
        {{"(X+1)(X-1)"}, "", "",
         "mathparser: not a formula: \\(X\\+1\\)\\(X-1\\)\n {32}\\^ two operands side by side: '\\(' follows an operand "
         "with no operator between\n", 2},
        {{"sqrt x"}, "", "",
         "mathparser: not a formula: sqrt x\n {32}\\^ 'x': names are upper-case letters and digits, as X\n", 2},
        {{""}, "", "", "mathparser: not a formula: \n {27}\\^ there is no formula, only an empty text\n", 2},
        // What is wrong, from the parse that decided: one row per message.
        {{"2**3"}, "", "", "[\\s\\S]*\\^ '\\*\\*' is no operator: use \\^ for powers\n", 2},
        {{"2,5"}, "", "", "[\\s\\S]*\\^ unknown character ',': the decimal point is '\\.'\n", 2},
        {{"log(X)"}, "", "", "[\\s\\S]*\\^ unknown name 'log': the natural logarithm is ln\n", 2},
        {{"pi*2"}, "", "", "[\\s\\S]*\\^ unknown name 'pi': PI is a name; give it a value\n", 2},
        {{"exp(X)"}, "", "", "[\\s\\S]*\\^ 'exp' is no function: the functions are sqrt ln tan cos sin\n", 2},
        {{"(1+2"}, "", "", "[\\s\\S]*\\^ '\\(' is never closed\n", 2},
        {{"1+2)"}, "", "", "[\\s\\S]*\\^ unexpected '\\)': no '\\(' is open\n", 2},
        {{"2 3"}, "", "", "[\\s\\S]*\\^ two operands side by side: the number 3 follows an operand with no operator between\n", 2},
        {{"A%B"}, "", "", "[\\s\\S]*\\^ unknown character '%'\n", 2},
        {{"SIN(X)", "X=1"}, "", "", "[\\s\\S]*\\^ 'SIN' is a name: the functions are lower-case, as sin\n", 2},
        {{"1+\xc3\xa9"}, "", "", "mathparser: not a formula: 1\\+\xc3\xa9\n {29}\\^ unknown character '\xc3\xa9'\n", 2},
        // Lower-case NAME=VALUE arguments are taken and, as no formula's name, ignored.
        {{"X+1", "X=1", "x=5"}, "", "2\n", "", 0},
        {{"sqrt"}, "", "", "[\\s\\S]*\\^ missing operand after 'sqrt'\n", 2},
        {{"*2"}, "", "", "[\\s\\S]*\\^ missing operand before '\\*'\n", 2},
        {{}, "", "", "mathparser: no formula given\n" + usage, 2},
        {{"X", "X=abc"}, "", "", "mathparser: not a number in 'X=abc'\n" + usage, 2},
        {{"X", "X=1,5"}, "", "", "mathparser: not a number in 'X=1,5' \\(values take a decimal point: X=1\\.5\\)\n" + usage, 2},
        {{"X", "X=--5"}, "", "", "mathparser: not a number in 'X=--5'\n" + usage, 2},
        {{"X", "X=+-5"}, "", "", "mathparser: not a number in 'X=\\+-5'\n" + usage, 2},
        {{"X", "X=-+inf"}, "", "", "mathparser: not a number in 'X=-\\+inf'\n" + usage, 2},
        {{"X", "X="}, "", "", "mathparser: not a number in 'X='\n" + usage, 2},
        {{"X", "X"}, "", "", "mathparser: expected NAME=VALUE, got 'X'\n" + usage, 2},
        {{"X", "=1"}, "", "", "mathparser: expected NAME=VALUE, got '=1'\n" + usage, 2},
        {{"--frobnicate"}, "", "", "mathparser: unknown option '--frobnicate'\n" + usage, 2},
        {{"--names"}, "", "", "mathparser: --names takes exactly one FORMULA\n" + usage, 2},
        {{"--csv", "-"}, "", "", "mathparser: --csv needs a FILE and a FORMULA\n" + usage, 2},
        // Names.
        {{"--names", "A*X^2+B"}, "", "X\nB\nA\n", "", 0},
        {{"--names", "sqrt(2)"}, "", "", "", 0},
        {{"--names", "A A"}, "", "",
         "mathparser: not a formula: A A\n {29}\\^ two operands side by side: the name A follows an operand with no "
         "operator between\n", 2},
        // Standard input.
        {{"-"}, "1+1\n1/0\n2 3\r\nsqrt(-1)\n\nX*2", "2\nerror: Evaluation error.\nerror: not a formula\nnan\nerror: not a formula\nerror: no value for X\n", "", 1},
        {{"--zero", "-"}, "X*2\n", "0\n", "", 0},
        {{"--max-line", "8", "-"}, "1+1\n1+1+1+1+1\n2*3", "2\nerror: line longer than 8 bytes\n6\n", "", 1},
        {{"--max-line", "4", "-"}, "1234\r\n12345\r\n1+1\n12345", "1234\nerror: line longer than 4 bytes\n2\nerror: line longer than 4 bytes\n", "", 1},
        {{"--max-line", "x", "-"}, "", "", "mathparser: --max-line takes a number of bytes\n" + usage, 2},
        {{"-", "X=1"}, std::string("X+1\n1+\0" "2\nX\n", 11), "2\nerror: not a formula\n1\n", "", 1},
        {{"-", "X=4"}, "X*2\r\nX/2\n", "8\n2\n", "", 0},
        {{"-"}, "", "", "", 0},
        {{"-", "X=q"}, "", "", "mathparser: not a number in 'X=q'\n" + usage, 2},
        // CSV tables.
        {{"--csv", "@plain.csv", "X*Y"}, "", "X,Y,result\n1,2,2\n-3,0.5,-1.5\n", "", 0},
        {{"--csv", "-", "X+Y+Z", "Z=10"}, "X,Y\n1,2\n", "X,Y,result\n1,2,13\n", "", 0},
        {{"--csv", "-", "X"}, "X\n-5\n--5\n+-5\n", "X,result\n-5,-5\n--5,\n+-5,\n",
         "mathparser: row 2 \\(line 3\\): column X: not a number: '--5'\n"
         "mathparser: row 3 \\(line 4\\): column X: not a number: '\\+-5'\n"
         "mathparser: 2 of 3 rows without a value\n", 1},
        {{"--csv", "@table.csv", "A/B"}, "",
         "A,label,B,result\r\n1,\"x, y\",2,0.5\r\n3,\"say \"\"hi\"\"\",0,\r\n5,\"two\r\nlines\",x,\r\n7,plain,1,7\r\n",
         "mathparser: row 2 \\(line 3\\): Evaluation error: division by zero in A/B with A=3, B=0\n"
         "mathparser: row 3 \\(line 4\\): column B: not a number: 'x'\n"
         "mathparser: 2 of 4 rows without a value\n", 1},
        {{"--csv", "@table.csv", "A/C"}, "", "",
         "mathparser: .*table\\.csv: no column and no NAME=VALUE for the name C \\(give C=VALUE\\)\n", 2},
        {{"--zero", "--csv", "@plain.csv", "X+C"}, "", "X,Y,result\n1,2,1\n-3,0.5,-3\n", "", 0},
        // No lost rows: a quote left open in the header, rows of the wrong width.
        {{"--csv", "-", "A"}, "A,\"B\n1,2\n", "", "mathparser: -: line 1: a quoted field of the header is not closed\n", 2},
        {{"--csv", "-", "A+B"}, "A,B\n1\n1,2,3\n4,5\n", "A,B,result\n1,,\n1,2,3,\n4,5,9\n",
         "mathparser: row 1 \\(line 2\\): has 1 fields, the header 2\n"
         "mathparser: row 2 \\(line 3\\): has 3 fields, the header 2\n"
         "mathparser: 2 of 3 rows without a value\n", 1},
        // Real tables: other headers, more output columns, other delimiters, no header.
        {{"--csv", "-", "(P-C)/C", "--bind", "P=price", "--bind", "C=unit cost", "--as", "margin"},
         "price,unit cost\n1,0.5\n3,1\n", "price,unit cost,margin\n1,0.5,1\n3,1,2\n", "", 0},
        {{"--csv", "-", "X+1", "--column", "D=X*2", "--column", "Q=1/X"}, "X\n2\n0\n",
         "X,result,D,Q\n2,3,4,0.5\n0,1,0,\n", "mathparser: row 2 \\(line 3\\): Q: Evaluation error: division by zero in 1/X with X=0\n"
         "mathparser: 1 of 2 rows without a value\n", 1},
        {{"--csv", "-", "A*B", "--delimiter", ";"}, "A;B\n1.5;2\n\"x;y\";1\n", "A;B;result\n1.5;2;3\n\"x;y\";1;\n",
         "mathparser: row 2 \\(line 3\\): column A: not a number: 'x;y'\n"
         "mathparser: 1 of 2 rows without a value\n", 1},
        {{"--csv", "-", "A-B", "--tab"}, "A\tB\n5\t2\n", "A\tB\tresult\n5\t2\t3\n", "", 0},
        {{"--csv", "-", "C1*C2", "--no-header"}, "2,3\n4,5\n", "2,3,6\n4,5,20\n", "", 0},
        {{"--csv", "-", "A", "--no-header"}, "", "", "", 0},
        {{"--csv", "-", "A"}, "A,result\n1,2\n", "",
         "mathparser: -: the output column 'result' is already a column \\(name it with --as NAME or --column "
         "NAME=FORMULA\\)\n", 2},
        {{"--csv", "-", "A", "--column", "A2=A", "--column", "A2=2*A"}, "A\n1\n", "",
         "mathparser: -: the output column 'A2' is already a column .*\n", 2},
        {{"X", "X=1", "--tab"}, "", "", "mathparser: --tab goes with --csv\n" + usage, 2},
        {{"--csv", "-", "A", "--bind", "A"}, "", "", "mathparser: --bind takes NAME=HEADER, got 'A'\n" + usage, 2},
        {{"--csv", "-", "A", "--delimiter", "ab"}, "", "",
         "mathparser: --delimiter takes one character other than a quote or a line break\n" + usage, 2},
        // Messages show control characters escaped; the output keeps the data.
        {{"--csv", "-", "A"}, "A\n\x1b[31m\n", "A,result\n\x1b[31m,\n",
         "mathparser: row 1 \\(line 2\\): column A: not a number: '\\\\x1b\\[31m'\n"
         "mathparser: 1 of 1 row without a value\n", 1},
        {{"1+\x1b"}, "", "", "mathparser: not a formula: 1\\+\\\\x1b\n {29}\\^ unknown character '\\\\x1b'\n", 2},
        {{"--csv", "-", "X*2"}, "X\n 3\n3 \n0x1\n", "X,result\n 3,6\n3 ,6\n0x1,\n",
         "mathparser: row 3 \\(line 4\\): column X: not a number: '0x1'\n"
         "mathparser: 1 of 3 rows without a value\n", 1},
        {{"--csv", "@missing.csv", "A"}, "", "", "mathparser: cannot open .*missing\\.csv: No such file or directory\n", 2},
        {{"--csv", "-", "A"}, "", "", "mathparser: -: no header row\n", 2},
        {{"--csv", "-", "A+"}, "A\n1\n", "", "mathparser: not a formula: A\\+\n {29}\\^ missing operand after '\\+'\n", 2},
        // Blank lines are skipped, and counted at the end; a row's problems on one line; a closing summary.
        {{"--csv", "-", "A*2"}, "A\n1\n\n2\n", "A,result\n1,2\n2,4\n", "mathparser: 1 blank line skipped\n", 0},
        {{"--csv", "-", "1/A"}, "\r\nA\r\n0\r\n\r\n\r\n2\r\n", "A,result\r\n0,\r\n2,0.5\r\n",
         R"re(mathparser: row 1 \(line 3\): Evaluation error: division by zero in 1/A with A=0\n)re"
         R"re(mathparser: 1 of 2 rows without a value; 3 blank lines skipped\n)re", 1},
        {{"--csv", "-", "X+1", "--column", "D=X*2", "--column", "Q=1/X"}, "X\nx\n", "X,result,D,Q\nx,,,\n",
         R"re(mathparser: row 1 \(line 2\): result, D, Q: column X: not a number: 'x'\n)re"
         R"re(mathparser: 1 of 1 row without a value\n)re", 1},
        {{"--csv", "-", "X+Y", "--column", "Q=1/Y"}, "X,Y\nx,0\n", "X,Y,result,Q\nx,0,,\n",
         R"re(mathparser: row 1 \(line 2\): result: column X: not a number: 'x'; )re"
         R"re(Q: Evaluation error: division by zero in 1/Y with Y=0\nmathparser: 1 of 1 row without a value\n)re", 1},
        // Text after a closing quote is no number, nor a header.
        {{"--csv", "-", "A+B"}, "A,B\n\"1\"2,3\n\"4\",5\n", "A,B,result\n12,3,\n4,5,9\n",
         R"re(mathparser: row 1 \(line 2\): column A: text after the closing quote of a quoted field\n)re"
         R"re(mathparser: 1 of 2 rows without a value\n)re", 1},
        {{"--csv", "-", "A"}, "\"A\"x,B\n1,2\n", "",
         "mathparser: -: line 1: field 1 of the header has text after its closing quote\n", 2},
        // A record is bounded by --max-line, its line break apart; a longer one stops the run.
        {{"--csv", "-", "A", "--max-line", "4"}, "A\n1234\r\n12345\n1\n", "A,result\n1234,1234\n",
         R"re(mathparser: -: line 3: a record longer than 4 bytes; the run stops \(--max-line BYTES allows longer ones\)\n)re", 2},
        {{"--csv", "/dev/zero", "A", "--max-line", "1000"}, "", "",
         R"re(mathparser: /dev/zero: line 1: a record longer than 1000 bytes; .*\n)re", 2},
        // Options that contradict each other, unknown options, names that are no names.
        {{"--csv", "-", "P", "--bind", "P=a", "--bind", "P=b"}, "", "", "mathparser: --bind gives P twice\n" + usage, 2},
        {{"--csv", "-", "A", "--as", "X", "--as", "Y"}, "", "", "mathparser: --as is given twice\n" + usage, 2},
        {{"--csv", "-", "A", "--tab", "--delimiter", ";"}, "", "",
         "mathparser: one delimiter only: --delimiter and --tab are given twice or together\n" + usage, 2},
        {{"--csv", "-", "A", "--decimal-comma"}, "", "",
         R"re(mathparser: --decimal-comma needs a delimiter other than ',' \(--delimiter ';' or --tab\)\n)re" + usage, 2},
        {{"--csv", "-", "A", "--bind", "q=price"}, "", "",
         R"re(mathparser: --bind takes NAME=HEADER: 'q' is no name \(names are upper-case letters and digits, as Q\)\n)re" +
             usage, 2},
        {{"--csv", "-", "A", "--colum", "D=A"}, "", "", "mathparser: unknown option '--colum'\n" + usage, 2},
        {{"X", "--csv"}, "", "", "mathparser: --csv comes first, before the FORMULA\n" + usage, 2},
        {{"--", "--help"}, "", "", "mathparser: not a formula: --help\n[\\s\\S]*", 2},
        {{"--csv", "-", "--", "-A"}, "A\n2\n", "A,result\n2,-2\n", "", 0},
        // Columns that are not there, a header that another delimiter would split.
        {{"--csv", "-", std::string(80, 'N') + "*2", "--bind", std::string(80, 'N') + "=price"}, "price\n2\n",
         "price,result\n2,4\n", "", 0},
        {{"--csv", "-", "P", "--bind", "P=nosuch"}, "A\n1\n", "", "mathparser: -: no column 'nosuch' for P\n", 2},
        {{"--csv", "-", "A*B"}, "A;B\n1;2\n", "",
         R"re(mathparser: -: no column and no NAME=VALUE for the name B \(give B=VALUE; the header is one column )re"
         R"re('A;B': for columns separated by ';' give --delimiter ';'\)\n)re", 2},
        {{"--csv", "-", "A*B"}, "A\tB\n1\t2\n", "",
         R"re(mathparser: -: no column .* for the name B \(.*: for tab-separated columns give --tab\)\n)re", 2},
        {{"--csv", "-", "A+B"}, "\xEF\xBB\xBF\"A\",B\r\n1,2\r\n", "\xEF\xBB\xBF" "A,B,result\r\n1,2,3\r\n", "", 0},
        // Decimal commas: in cells and results, not in NAME=VALUE.
        {{"--csv", "-", "A*B", "--delimiter", ";", "--decimal-comma", "B=0.5"}, "A\n1,5\n3\n1.5\n",
         "A;result\n1,5;0,75\n3;1,5\n1.5;\n",
         R"re(mathparser: row 3 \(line 4\): column A: not a number: '1.5'\nmathparser: 1 of 3 rows without a value\n)re", 1},
        {{"--csv", "-", "A", "--tab", "--decimal-comma"}, "A\tB\n-2,25\tx\n", "A\tB\tresult\n-2,25\tx\t-2,25\n", "", 0},
        {{"--csv", "-", "A", "--delimiter", ";"}, "A\n1,5\n", "A;result\n1,5;\n",
         R"re(mathparser: row 1 \(line 2\): column A: not a number: '1,5' \(for decimal commas give --decimal-comma\)\n)re"
         R"re(mathparser: 1 of 1 row without a value\n)re", 1},
        // The columns written: --keep and --drop, in the table's order; the results last.
        {{"--csv", "-", "A+B", "--keep", "B"}, "A,B,C\n1,2,x\n", "B,result\n2,3\n", "", 0},
        {{"--csv", "-", "A+B", "--keep", "C,A"}, "A,B,C\n1,2,x\n", "A,C,result\n1,x,3\n", "", 0},
        {{"--csv", "-", "A+B", "--drop", "A,C"}, "A,B,C\n1,2,x\n", "B,result\n2,3\n", "", 0},
        {{"--csv", "-", "A*2", "--drop", "A"}, "A\n1\n", "result\n2\n", "", 0},
        {{"--csv", "-", "A*2", "--drop", "A", "--keep", "A"}, "", "",
         "mathparser: --keep and --drop are given together: give the columns to write, or those not to\n" + usage, 2},
        {{"--csv", "@table.csv", "A/B", "--keep", "label"}, "",
         "label,result\r\n\"x, y\",0.5\r\n\"say \"\"hi\"\"\",\r\n\"two\r\nlines\",\r\nplain,7\r\n",
         "mathparser: row 2 \\(line 3\\): Evaluation error: division by zero in A/B with A=3, B=0\n"
         "mathparser: row 3 \\(line 4\\): column B: not a number: 'x'\n"
         "mathparser: 2 of 4 rows without a value\n", 1},
        {{"--csv", "-", "A", "--keep", "C"}, "A,B,C\n1\n", "C,result\n,\n",
         "mathparser: row 1 \\(line 2\\): has 1 fields, the header 3\nmathparser: 1 of 1 row without a value\n", 1},
        {{"--csv", "-", "C1", "--no-header", "--keep", "C2"}, "1,2\n", "2,1\n", "", 0},
        {{"--csv", "-", "A", "--keep", "nosuch"}, "A\n1\n", "", "mathparser: -: no column 'nosuch' to keep\n", 2},
        {{"--csv", "-", "A", "--drop", "x"}, "a;b\n1\n", "",
         "mathparser: -: no column 'x' to drop; the header is one column 'a;b': for columns separated by ';' "
         "give --delimiter ';'\n", 2},
        {{"--csv", "-", "A", "--keep", "A,,B"}, "", "",
         "mathparser: --keep takes headers separated by commas, got 'A,,B'\n" + usage, 2},
        {{"--csv", "-", "A", "--keep"}, "", "",
         "mathparser: --keep takes the headers of the columns to write, as --keep 'price,unit cost'\n" + usage, 2},
        // --upper: headers bind the upper-cased name of their letters and digits.
        {{"--csv", "-", "UNITCOST*QTY", "--upper"}, "unit cost,qty\n2,3\n", "unit cost,qty,result\n2,3,6\n", "", 0},
        {{"--csv", "-", "UNITCOST", "--upper"}, "unit cost,Unit-Cost\n1,2\n", "",
         "mathparser: -: with --upper the headers 'unit cost' and 'Unit-Cost' \\(columns 1 and 2\\) all bind to "
         "UNITCOST: give --bind UNITCOST=HEADER for the one it takes\n", 2},
        {{"--csv", "-", "X*2", "--upper"}, "unit cost,unit-cost,x\n1,2,3\n", "unit cost,unit-cost,x,result\n1,2,3,6\n",
         "", 0},
        {{"--csv", "-", "UNITCOST", "--upper", "--bind", "UNITCOST=unit-cost"}, "unit cost,unit-cost\n1,2\n",
         "unit cost,unit-cost,result\n1,2,2\n", "", 0},
        {{"--csv", "-", "B", "--upper"}, "%,a\n1,2\n", "",
         "mathparser: -: no column and no NAME=VALUE for the name B \\(give B=VALUE; with --upper no name binds to "
         "the header '%'\\)\n", 2},
        {{"--csv", "-", "PRICE*2"}, "price\n2\n", "",
         "mathparser: -: no column and no NAME=VALUE for the name PRICE \\(give PRICE=VALUE; the header 'price' "
         "binds to it with --upper\\)\n", 2},
        // --empty: an empty cell fails its row (the default), reads 0, or leaves the row's results empty.
        {{"--csv", "-", "A+B"}, "A,B\n1,\n", "A,B,result\n1,,\n",
         "mathparser: row 1 \\(line 2\\): column B: not a number: ''\nmathparser: 1 of 1 row without a value\n", 1},
        {{"--csv", "-", "A+B", "--empty", "zero"}, "A,B\n1,\n2,3\n4, \n", "A,B,result\n1,,1\n2,3,5\n4, ,4\n",
         "mathparser: 2 rows with an empty cell read as 0\n", 0},
        {{"--csv", "-", "A+B", "--empty", "skip"}, "A,B\n1,\n2,3\n", "A,B,result\n1,,\n2,3,5\n",
         "mathparser: 1 row with an empty cell skipped\n", 0},
        {{"--csv", "-", "A+B", "--empty", "skip", "--column", "D=A*2"}, "A,B\n1,\nx,2\n\n", "A,B,result,D\n1,,,2\nx,2,,\n",
         "mathparser: row 2 \\(line 3\\): result, D: column A: not a number: 'x'\n"
         "mathparser: 1 of 2 rows without a value; 1 row with an empty cell skipped; 1 blank line skipped\n", 1},
        {{"--csv", "-", "A", "--empty", "maybe"}, "", "", "mathparser: --empty takes error, zero or skip\n" + usage, 2},
        {{"--csv", "-", "A", "--empty", "zero", "--empty", "skip"}, "", "",
         "mathparser: --empty is given twice\n" + usage, 2},
        // --threads: any number gives the same output.
        {{"--csv", "-", "A*2", "--threads", "3"}, "A\n1\n2\n", "A,result\n1,2\n2,4\n", "", 0},
        {{"--csv", "-", "A", "--threads", "0"}, "", "",
         "mathparser: --threads takes a number of threads from 1 to 1024\n" + usage, 2},
        {{"--csv", "-", "A", "--threads", "2.5"}, "", "",
         "mathparser: --threads takes a number of threads from 1 to 1024\n" + usage, 2},
        {{"--csv", "-", "A", "--threads", "2", "--threads", "2"}, "", "", "mathparser: --threads is given twice\n" + usage, 2},
        {{"X", "--threads", "2"}, "", "", "mathparser: --threads goes with --csv\n" + usage, 2},
        // Compressed input, told by its first bytes: from standard input and from a file, members concatenated.
#if MATHPARSER_TOOL_ZLIB
        {{"--csv", "-", "A+B"}, std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x73\xd4\x71\xe2\xe5\x32\xd4\x31\xe2"
                                            "\xe5\x32\xd6\xa9\xe0\xe5\x02\x00\x71\xc5\x3f\x05\x0f\x00\x00\x00", 35),
         "A,B,result\r\n1,2,3\r\n3,x,\r\n",
         "mathparser: row 2 \\(line 3\\): column B: not a number: 'x'\nmathparser: 1 of 2 rows without a value\n", 1},
        {{"--csv", "@two.gz", "A*3"}, "", "A,result\n1,3\n2,6\n", "", 0},
        {{"--csv", "-", "A"}, std::string("\x1f\x8bxxxxxxxxxx"), "",
         "mathparser: cannot read standard input: the compressed data is damaged \\(.*\\)\n", 2},
        {{"--csv", "-", "A"}, std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x73\xe4\x32\xe4\x02\x00", 16),
         "A,result\n1,1\n", "mathparser: cannot read standard input: the compressed data ends early\n", 2},
#else
        {{"--csv", "@two.gz", "A*3"}, "", "",
         "mathparser: .*two\\.gz: the input is gzip-compressed, and this build of the tool reads no compressed "
         "input .*\n", 2},
#endif
        // Edges: a header given twice, CR-only line ends, contradictions, hints.
        {{"--csv", "-", "A+B"}, "A,B,A\n1,10,100\n", "",
         "mathparser: -: the header 'A' is given twice or more \\(columns 1 and 3\\), so the column A takes is not "
         "clear: rename one in the table\n", 2},
        {{"--csv", "-", "B*2"}, "A,B,A\n1,10,100\n", "A,B,A,result\n1,10,100,20\n", "", 0},
        {{"--csv", "-", "X", "--bind", "X=A"}, "A,B,A\n1,10,100\n", "",
         "mathparser: -: the header 'A' is given twice or more \\(columns 1 and 3\\), so the column X takes .*\n", 2},
        {{"--csv", "-", "A+B"}, "A,B\r1,2\r3,4\r", "",
         "mathparser: -: line 1: the header holds a carriage return \\(CR\\) alone; lines ended by CR alone \\(old "
         "Mac line ends\\) are not read as lines: convert them to LF or CRLF\n", 2},
        {{"--csv", "-", "A+B"}, "A,B\r\n\"1\r2\",2\r\n", "A,B,result\r\n\"1\r2\",2,\r\n",
         "mathparser: row 1 \\(line 2\\): column A: not a number: '1\\\\x0d2'\nmathparser: 1 of 1 row without a value\n", 1},
        {{"--csv", "-", "A", "--max-line", "10", "--max-line", "20"}, "", "",
         "mathparser: --max-line is given twice\n" + usage, 2},
        {{"--csv", "-", "A", "--as", ""}, "", "",
         "mathparser: --as takes a name for the output column, not an empty text\n" + usage, 2},
        {{"--csv", "-", "A+B", "B=1,5"}, "", "",
         "mathparser: not a number in 'B=1,5' \\(values take a decimal point: B=1\\.5\\)\n" + usage, 2},
        {{"A+1", "a=2"}, "", "", "mathparser: no value for A \\(give A=VALUE; a= is given, but names are upper-case\\)\n", 2},
        {{"--csv", "-", "A*B", "a=2"}, "B\n3\n", "",
         "mathparser: -: no column and no NAME=VALUE for the name A \\(give A=VALUE; a= is given, but names are "
         "upper-case\\)\n", 2},
        // A file whose name is not ASCII (on Windows: a wide-character name).
        {{"--csv", "@prix-\xc3\xa9t\xc3\xa9.csv", "P*2"}, "", "P,result\n1.5,3\n", "", 0},
        // Help and version.
        // The version, and the functions the build computes with.
#if defined(_WIN32)
        {{"--version"}, "", "mathparser " MATHPARSER_VERSION "\n^ ln tan cos sin: correctly rounded\n", "", 0},
#else
        {{"--version"}, "", "mathparser " MATHPARSER_VERSION
                            "\n^ ln tan cos sin: the C library's (correctly rounded with --correctly-rounded)\n", "", 0},
#endif
    };
    return rows;
}

TEST_F(Cli, Invocations) {
    for (const Row& r : invocations()) {
        std::string label;
        for (const std::string& a : r.args)
            label += " '" + a + "'";
        const Result got = run(r.args, r.input);
        EXPECT_EQ(got.out, r.out) << label;
        EXPECT_TRUE(std::regex_match(got.err, std::regex(r.err))) << label << "\nstandard error:\n" << got.err;
        EXPECT_EQ(got.status, r.status) << label;
    }
}

// The table rows again on one thread and on four, in chunks of a few bytes:
// standard output, standard error and the status the same as in one piece.
TEST_F(Cli, TablesAreTheSameOnAnyThreadsAndChunks) {
    // Fewer where each run is slow: under an emulator, or wine.
#ifdef _WIN32
    const bool slow = true;
#else
    const bool slow = emulated;
#endif
    const std::vector<std::pair<const char*, const char*>> runs =
        slow ? std::vector<std::pair<const char*, const char*>>{{"4", "1"}, {"4", "7"}}
             : std::vector<std::pair<const char*, const char*>>{{"1", "1"}, {"4", "1"}, {"4", "7"}, {"4", ""}};
    std::size_t tried = 0;
    for (const Row& r : invocations()) {
        // The rows whose mode is --csv: options, then --csv.
        const auto csv = std::find(r.args.begin(), r.args.end(), "--csv");
        if (csv == r.args.end() || std::find(r.args.begin(), r.args.end(), "--threads") != r.args.end() ||
            std::any_of(r.args.begin(), csv, [](const std::string& a) { return a.rfind("--", 0) != 0; }))
            continue;
        ++tried;
        for (const auto& [threads, chunk] : runs) {
            setEnvironment(ChunkBytes, chunk);
            std::vector<std::string> args = {"--threads", threads};
            args.insert(args.end(), r.args.begin(), r.args.end());
            std::string label = std::string("threads ") + threads + ", chunk " + chunk + ":";
            for (const std::string& a : r.args)
                label += " '" + a + "'";
            const Result got = run(args, r.input);
            EXPECT_EQ(got.out, r.out) << label;
            EXPECT_TRUE(std::regex_match(got.err, std::regex(r.err))) << label << "\nstandard error:\n" << got.err;
            EXPECT_EQ(got.status, r.status) << label;
        }
    }
    setEnvironment(ChunkBytes, "");
    EXPECT_GT(tried, 50u);
}

// Quoted fields with commas, quotes and line breaks, cut at every place by
// small chunks: every cut gives the same output, and Python's csv module reads
// it as the input's rows with their sums.
TEST_F(Cli, QuotedFieldsAcrossChunksReadAsPythonsCsvReadsThem) {
    std::mt19937 random(43);
    const char* const pieces[] = {",", "\"", "\r\n", "\n", "x", "yz", " ", ";", "\r"};
    std::string table = "A,text,B\r\n";
    for (int row = 0; row < 300; ++row) {
        std::string text;
        for (unsigned n = random() % 7; n > 0; --n)
            text += pieces[random() % (sizeof pieces / sizeof *pieces)];
        std::string cell = "\"";
        for (const char c : text)
            cell += c == '"' ? std::string("\"\"") : std::string(1, c);
        cell += "\"";
        // Quoted where it must be, and at times where it need not.
        if (text.find_first_of(",\"\r\n") == std::string::npos && random() % 2)
            cell = text;
        table += std::to_string(row) + "," + cell + "," + std::to_string(random() % 1000) + "\r\n";
        if (row % 37 == 5)
            table += "\r\n";
    }
    write("generated.csv", table);
    setEnvironment(ChunkBytes, "");
    const Result whole = run({"--csv", "@generated.csv", "A+B", "--threads", "1"}, "");
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(whole.err, "mathparser: 8 blank lines skipped\n");
    for (const char* chunk : {"1", "2", "3", "5", "8", "13", "64"}) {
        for (const char* threads : {"1", "4"}) {
            setEnvironment(ChunkBytes, chunk);
            const Result cut = run({"--csv", "@generated.csv", "A+B", "--threads", threads}, "");
            EXPECT_EQ(cut.out, whole.out) << "chunk " << chunk << ", threads " << threads;
            EXPECT_EQ(cut.err, whole.err) << "chunk " << chunk << ", threads " << threads;
            EXPECT_EQ(cut.status, whole.status) << "chunk " << chunk << ", threads " << threads;
        }
    }
    setEnvironment(ChunkBytes, "");
    if (!*MATHPARSER_CLI_PYTHON)
        GTEST_SKIP() << "no Python here to read the table with (a cross build's tests)";
    write("generated.out", whole.out);
    write("check.py", "import csv, sys\n"
                      "rows = [r for r in csv.reader(open(sys.argv[1], newline='')) if r]\n"
                      "out = list(csv.reader(open(sys.argv[2], newline='')))\n"
                      "assert out[0] == rows[0] + ['result'], out[0]\n"
                      "assert len(out) == len(rows), (len(out), len(rows))\n"
                      "for given, got in zip(rows[1:], out[1:]):\n"
                      "    assert got[:-1] == given, (given, got)\n"
                      "    assert float(got[-1]) == float(given[0]) + float(given[2]), (given, got)\n"
                      "print(len(rows) - 1)\n");
    const std::string command = std::string("'") + MATHPARSER_CLI_PYTHON + "' '" + dir + "/check.py' '" + dir +
                                "/generated.csv' '" + dir + "/generated.out' > '" + dir + "/check.txt' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << slurp(dir + "/check.txt");
    EXPECT_EQ(slurp(dir + "/check.txt"), "300\n");
}

// Why the tool cannot run here under `ulimit -v KB`, or empty where it can.
static std::string whyNoAddressLimit(const char* kb) {
#if defined(__SANITIZE_ADDRESS__)
    (void)kb;
    return "the sanitizers reserve more address space than the limit allows";
#elif defined(_WIN32)
    (void)kb;
    return "the memory limit is set with the POSIX shell's ulimit";
#else
    if (emulated)
        return "the emulator reserves more address space than the limit allows";
    if (std::system(("ulimit -v " + std::string(kb) + " 2>/dev/null").c_str()) != 0)
        return "this system's shell cannot limit the address space (ulimit -v; macOS's cannot)";
    return "";
#endif
}

// A table larger than the memory the tool may take, through a pipe on two
// threads: it streams through, a few chunks at a time. (330 MB of wide rows:
// enough to outgrow the limit, little enough for a few seconds on two cores.)
TEST_F(Cli, ALargeTableFromAPipeRunsInBoundedMemory) {
    if (const std::string why = whyNoAddressLimit("300000"); !why.empty())
        GTEST_SKIP() << why;
#if !defined(__SANITIZE_ADDRESS__) && !defined(_WIN32)
    const long rows = 330000; // of 1001 bytes: 330 MB, over the 300 MB limit
    const std::string out = dir + "/large.out", err = dir + "/large.err";
    const std::string command = "ulimit -v 300000 && { printf 'A,B,C\\n'; yes '1,2,'" + std::string(996, 'x') +
                                "; } | head -n " + std::to_string(rows + 1) + " | { " + toolShellCommand() +
                                " --csv - A+B --threads 2 2> '" + err + "'; echo $? > '" + out +
                                ".status'; } | wc -c > '" + out + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(slurp(out + ".status"), "0\n");
    EXPECT_EQ(slurp(err), "");
    EXPECT_EQ(std::stol(slurp(out)), 13 + rows * 1003L) << "bytes written";
#endif
}

// A failed write (here a full disk) stops the run at once, exit 2.
TEST_F(Cli, AFailedWriteStopsTheRun) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no full device (/dev/full) to write to";
#else
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "this system has no full device (/dev/full) to write to (macOS has none)";
    write("many.csv", [] {
        std::string t = "X\n";
        for (int i = 0; i < 100000; ++i)
            t += std::to_string(i) + "\n";
        return t;
    }());
    for (const std::string& mode : {"--csv '" + dir + "/many.csv' X*2", std::string("- < '") + dir + "/many.csv'"}) {
        const int status = std::system((toolShellCommand() + " " + mode + " > /dev/full 2> '" + dir +
                                        "/full.err'").c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << mode << ": " << status;
        EXPECT_EQ(slurp(dir + "/full.err"), "mathparser: error writing standard output\n") << mode;
    }
#endif
}

// The - mode as a coprocess: each answer comes before the next line is sent.
TEST_F(Cli, TheLineModeAnswersAsACoprocess) {
    std::vector<std::string> command = toolCommand();
    command.push_back("-");
    command.push_back("X=2");
    Coprocess tool(command);
    ASSERT_TRUE(tool.started());
    const struct { const char* ask; const char* answer; } exchanges[] = {
        {"X+1\n", "3\n"}, {"1/0\n", "error: Evaluation error.\n"}, {"2 3\n", "error: not a formula\n"}, {"X^10\n", "1024\n"}};
    for (const auto& e : exchanges) {
        ASSERT_TRUE(tool.send(e.ask)) << e.ask;
        std::string got;
        while (got.empty() || got.back() != '\n') {
            const std::optional<char> c = tool.receive(10);
            ASSERT_TRUE(c) << "no answer to " << e.ask;
            got += *c;
        }
        EXPECT_EQ(got, e.answer);
    }
    EXPECT_EQ(tool.finish(), 1);
}

// Endless input without a line break ends with an error in bounded memory.
TEST_F(Cli, EndlessInputRunsInBoundedMemory) {
    if (const std::string why = whyNoAddressLimit("400000"); !why.empty())
        GTEST_SKIP() << why;
#if !defined(__SANITIZE_ADDRESS__) && !defined(_WIN32)
    const std::string out = dir + "/endless.out";
    const int status = std::system(("ulimit -v 400000 && head -c 300000000 /dev/zero | " + toolShellCommand() +
                                    " - > '" + out + "'").c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(slurp(out), "error: line longer than 67108864 bytes\n");
    // A table's record too, at the same default limit.
    const int table = std::system(("ulimit -v 400000 && head -c 300000000 /dev/zero | " + toolShellCommand() +
                                   " --csv - A 2> '" + out + "'").c_str());
    EXPECT_TRUE(WIFEXITED(table) && WEXITSTATUS(table) == 2) << table;
    EXPECT_EQ(slurp(out), "mathparser: -: line 1: a record longer than 67108864 bytes; the run stops "
                          "(--max-line BYTES allows longer ones)\n");
#endif
}

// Standard input closed, not merely empty: the run says it could not read it.
TEST_F(Cli, ClosedStandardInputIsSaid) {
#ifdef _WIN32
    GTEST_SKIP() << "standard input is closed with the POSIX shell's <&-";
#else
    const std::string err = dir + "/closed.err";
    const int status = std::system((toolShellCommand() + " --csv - A <&- 2> '" + err + "'").c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    EXPECT_EQ(slurp(err), "mathparser: cannot read standard input: Bad file descriptor\n");
#endif
}

// A line without end is reported when it crosses the limit, not when it ends;
// the rest of it is skipped and the next line is read as usual.
TEST_F(Cli, TheLineModeReportsAnEndlessLineAtOnce) {
    std::vector<std::string> command = toolCommand();
    for (const char* word : {"--max-line", "1000", "-"})
        command.push_back(word);
    Coprocess tool(command);
    ASSERT_TRUE(tool.started());
    const auto answer = [&tool] {
        std::string got;
        while (got.empty() || got.back() != '\n') {
            const std::optional<char> c = tool.receive(10);
            if (!c)
                return got + "(no answer)";
            got += *c;
        }
        return got;
    };
    ASSERT_TRUE(tool.send(std::string(5000, '1')));
    EXPECT_EQ(answer(), "error: line longer than 1000 bytes\n");
    ASSERT_TRUE(tool.send(std::string(3000, '1') + "\n2+3\n"));
    EXPECT_EQ(answer(), "5\n");
    EXPECT_EQ(tool.finish(), 1);
}

TEST_F(Cli, HelpListsEveryMode) {
    const Result r = run({"--help"}, "");
    EXPECT_EQ(r.status, 0);
    // Anywhere before "--", whatever else the command line holds.
    const std::vector<std::string> elsewhere[] = {
        {"X", "X=1", "--help"}, {"--csv", "-", "A", "--colum", "--help"}, {"--zero", "-h", "--"}};
    for (const std::vector<std::string>& args : elsewhere) {
        const Result other = run(args, "");
        EXPECT_EQ(other.out, r.out) << args[0];
        EXPECT_EQ(other.status, 0) << args[0];
    }
    for (const char* mode : {"--names", "--csv", "--version", "NAME=VALUE", "mathparser - ", "--zero", "--zero-base",
                             "--correctly-rounded", "--bind",
                             "2^3^2 is 64", "raising zero to any power", "Exit status"})
        EXPECT_NE(r.out.find(mode), std::string::npos) << mode;
}

// The manual page: the sections of one, the options of --help, the operators
// and functions of the catalogue.
TEST_F(Cli, TheManualPageMatchesHelpAndTheCatalogue) {
    std::string page = slurp(MATHPARSER_MAN_PAGE);
    ASSERT_FALSE(page.empty()) << MATHPARSER_MAN_PAGE;
    for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "EXAMPLES"})
        EXPECT_NE(page.find("\n.SH " + std::string(section) + "\n"), std::string::npos) << section;
    // As the page reads once typeset: troff's \- is a -, \fB and \fR change the font.
    page = std::regex_replace(page, std::regex(R"(\\f[BIR])"), "");
    page = std::regex_replace(page, std::regex(R"(\\-)"), "-");
    const auto options = [](const std::string& text) {
        std::set<std::string> found;
        const std::regex option("--[a-z][a-z-]*");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it)
            found.insert(it->str());
        return found;
    };
    std::set<std::string> described;
    const std::regex item(R"(\.TP\n\.BI? ([^\n]*))");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), item); it != std::sregex_iterator(); ++it)
        for (const std::string& o : options((*it)[1].str()))
            described.insert(o);
    // Every option of --help is described, and nothing else; the modes are in the synopsis.
    std::set<std::string> helped = options(run({"--help"}, "").out);
    for (const char* mode : {"--csv", "--names"}) {
        EXPECT_EQ(helped.erase(mode), 1u) << mode;
        EXPECT_NE(page.find("mathparser --" + std::string(mode).substr(2)), std::string::npos) << mode;
    }
    described.insert("--"); // the regex wants a letter after the dashes
    helped.insert("--");
    EXPECT_EQ(described, helped);
    std::string binary;
    for (const MathParser::OperatorInfo& op : MathParser::operators())
        if (op.arity == 2)
            binary += (binary.empty() ? "" : " ") + std::string(op.spelling);
    EXPECT_NE(page.find("The operators are " + binary + ","), std::string::npos) << binary;
    EXPECT_NE(page.find("the functions are\n" + MathParser::functionList() + " (radians)"), std::string::npos);
}

// Every operator of the catalogue through the tool, in the one-formula and
// the line modes: the value the library gives the same text, and --help names it.
TEST_F(Cli, EveryOperatorOfTheCatalogue) {
    // The words of --help, a trailing comma apart.
    std::set<std::string> words;
    std::istringstream help(run({"--help"}, "").out);
    for (std::string word; help >> word;)
        words.insert(word.back() == ',' ? word.substr(0, word.size() - 1) : word);
    std::string lines, expected;
    for (const MathParser::OperatorInfo& op : MathParser::operators()) {
        const std::string text = op.arity == 2 ? std::string("5") + op.spelling + "2" : op.spelling + std::string("(2)");
        const std::unique_ptr<MathParser::MathParserNode> tree(MathParser::MathParserNode::parse(text.c_str()));
        ASSERT_TRUE(tree) << text;
        const MathParser::ExpressionValue v = MathParser::MathParserEvaluator(MathParser::SlotMap()).evaluate(tree.get());
        ASSERT_EQ(v.res(), MathParser::ExpressionOk) << text;
        char buffer[64];
        const std::string value(buffer, std::to_chars(buffer, buffer + sizeof buffer, v.val()).ptr);
        const Result r = run({text}, "");
        EXPECT_EQ(r.out, value + "\n") << text;
        EXPECT_EQ(r.status, 0) << text;
        lines += text + "\n";
        expected += value + "\n";
        EXPECT_EQ(words.count(op.spelling), 1u) << op.spelling;
    }
    EXPECT_EQ(run({"-"}, lines).out, expected);
}

// The operators whose function --correctly-rounded changes, named where the
// tool says what it computes with: --version, the rounding line of --help and
// the page's --correctly-rounded item name each of the catalogue's rounded
// operators, and no other.
TEST_F(Cli, TheRoundedOperatorsAreNamedFromTheCatalogue) {
    // The words of text from after start to before end.
    const auto words = [](const std::string& text, const std::string& start, const std::string& end) {
        std::set<std::string> out;
        const std::size_t from = text.find(start);
        if (from == std::string::npos)
            return out;
        const std::size_t to = text.find(end, from + start.size());
        std::istringstream in(text.substr(from + start.size(), to == std::string::npos ? 0 : to - from - start.size()));
        for (std::string word; in >> word;)
            out.insert(word);
        return out;
    };
    const std::string page = std::regex_replace(slurp(MATHPARSER_MAN_PAGE), std::regex(R"(\\f[BIR])"), "");
    const struct { const char* where; std::set<std::string> named; } places[] = {
        {"--version", words(run({"--version"}, "").out, MATHPARSER_VERSION "\n", ":")},
        {"--help", words(run({"--help"}, "").out, "  rounding  ", " are ")},
        {"the manual page", words(page, ".B \\-\\-correctly\\-rounded\n", " are computed")},
    };
    for (const auto& place : places) {
        EXPECT_FALSE(place.named.empty()) << place.where;
        std::size_t rounded = 0;
        for (const MathParser::OperatorInfo& op : MathParser::operators()) {
            EXPECT_EQ(place.named.count(op.spelling), op.rounded ? 1u : 0u) << place.where << ": " << op.spelling;
            rounded += op.rounded;
        }
        EXPECT_EQ(place.named.size(), rounded) << place.where;
    }
}

TEST_F(Cli, ManyLinesStreamThrough) {
    std::string input, expected;
    for (int i = 0; i < 20000; ++i) {
        input += std::to_string(i) + "*2\n";
        expected += std::to_string(i * 2) + "\n";
    }
    const Result r = run({"-"}, input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected);
}

} // namespace
