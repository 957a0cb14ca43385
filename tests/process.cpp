#include "process.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
extern char **environ;
#endif

namespace tamrix::test {

#ifdef _WIN32

namespace {

std::wstring wide(const std::string &utf8)
{
    std::wstring out(utf8.size(), L'\0');
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(),
                                static_cast<int>(out.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// One argument as the runtime's command-line parser takes it back.
std::wstring quoted(const std::wstring &arg)
{
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            ++i;
            ++backslashes;
        }
        if (i == arg.size()) {
            out.append(backslashes * 2, L'\\');
            break;
        }
        out.append(arg[i] == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        out += arg[i];
    }
    return out + L"\"";
}

// An inheritable handle of the file `name`, or the test's own stream.
HANDLE stream(const std::string &name, bool writing, DWORD own)
{
    if (name.empty())
        return GetStdHandle(own);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileA(name.c_str(), writing ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ, &inherit,
                       writing ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void close_stream(const std::string &name, HANDLE handle)
{
    if (!name.empty() && handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
}

} // namespace

Child start_program(const std::string &program, const std::vector<std::string> &args, const Streams &streams)
{
    std::wstring line = quoted(wide(program));
    for (const std::string &arg : args)
        line += L" " + quoted(wide(arg));
    HANDLE in = stream(streams.in, false, STD_INPUT_HANDLE);
    HANDLE out = stream(streams.out, true, STD_OUTPUT_HANDLE);
    HANDLE err = stream(streams.err, true, STD_ERROR_HANDLE);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    Child child;
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        CloseHandle(process.hThread);
        child.id = reinterpret_cast<long long>(process.hProcess);
    }
    close_stream(streams.in, in);
    close_stream(streams.out, out);
    close_stream(streams.err, err);
    return child;
}

void kill_program(const Child &child) { TerminateProcess(reinterpret_cast<HANDLE>(child.id), 137); }

int wait_program(const Child &child)
{
    HANDLE process = reinterpret_cast<HANDLE>(child.id);
    if (!process || WaitForSingleObject(process, 120000) != WAIT_OBJECT_0)
        return -1;
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return static_cast<int>(code);
}

#else

Child start_program(const std::string &program, const std::vector<std::string> &args, const Streams &streams)
{
    std::vector<std::string> copies{program};
    copies.insert(copies.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &arg : copies)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!streams.in.empty())
        posix_spawn_file_actions_addopen(&actions, 0, streams.in.c_str(), O_RDONLY, 0);
    if (!streams.out.empty())
        posix_spawn_file_actions_addopen(&actions, 1, streams.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!streams.err.empty())
        posix_spawn_file_actions_addopen(&actions, 2, streams.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    Child child;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0)
        child.id = pid;
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

void kill_program(const Child &child) { kill(static_cast<pid_t>(child.id), SIGKILL); }

int wait_program(const Child &child)
{
    int status = 0;
    if (!child || waitpid(static_cast<pid_t>(child.id), &status, 0) < 0)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

#endif

} // namespace tamrix::test
