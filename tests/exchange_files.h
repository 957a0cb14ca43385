// What the tests of the exchange's files share: the folder's entries as
// bytes, the connector's own names beside the exchange, a fixture whose test seam starts and ends clean, the calls an action
// makes through the seam and, in the linux32 lane, an action ended by a crash
// at a chosen call.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "fixture.h"
#include "platform/testing.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix/testing.h"
#endif

namespace tamrix::test {

// A directory's entries: name to bytes, "<dir>" for a directory and
// "<special>" for what is neither a directory nor a plain file (a pipe, a
// socket), which is never opened.
inline std::map<std::string, std::string> contents_of(const std::filesystem::path &dir)
{
    std::map<std::string, std::string> out;
    for (const auto &item : std::filesystem::directory_iterator(dir)) {
        std::string &bytes = out[item.path().filename().string()];
        if (item.is_directory()) {
            bytes = "<dir>";
        } else if (!item.is_regular_file()) {
            bytes = "<special>";
        } else {
            std::ifstream in(item.path(), std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    return out;
}

// The endings of the names that only the connector makes beside the
// exchange: its journals, its new files and the earlier ones aside, its
// INI file's work file, its lock and its removal names.
inline const std::vector<std::string> own_endings = {"jn~", "jw~", "js~", "je~", "da~", "ht~",
                                                     "in~", "d~~", "h~~", "lk~", "r0~", "r1~"};

// A test of the connector whose seam has no failure pending, before it and
// after it.
class SeamTest : public ConnectorTest {
protected:
    void SetUp() override
    {
        ConnectorTest::SetUp();
        tamrix_platform::reset_calls();
    }
    void TearDown() override
    {
        tamrix_platform::reset_calls();
        ConnectorTest::TearDown();
    }

    // Empties the test's directory.
    void clear_directory()
    {
        for (const auto &item : std::filesystem::directory_iterator(dir_))
            std::filesystem::remove_all(item.path());
    }
};

// An operation of the test seam by its name in platform/operations.h.
inline const char *operation_name(tamrix_platform::op which)
{
    static const char *const names[] = {
#define TAMRIX_OPERATION(name) #name,
#include "platform/operations.h"
    };
    static_assert(std::size(names) == static_cast<std::size_t>(tamrix_platform::op::count_));
    return names[static_cast<int>(which)];
}

// One call of an operation: the nth call of that operation since the start
// of an action.
struct Call {
    tamrix_platform::op which;
    int nth;
};

inline std::ostream &operator<<(std::ostream &out, const Call &call)
{
    return out << operation_name(call.which) << " #" << call.nth;
}

// The calls that `action` makes when none fails, in order, each numbered per
// operation; the seam is reset before and after.
inline std::vector<Call> calls_of(const std::function<void()> &action)
{
    tamrix_platform::reset_calls();
    tamrix_platform::trace_calls();
    action();
    std::vector<Call> calls;
    std::map<tamrix_platform::op, int> seen;
    for (tamrix_platform::op which : tamrix_platform::calls_made())
        calls.push_back({which, ++seen[which]});
    tamrix_platform::reset_calls();
    return calls;
}

#ifndef _WIN32
// Runs `action` in a child process that a crash ends at the nth platform
// call; answers whether it ended so.
inline bool crashes_at(int nth, const std::function<void()> &action)
{
    pid_t child = fork();
    if (child == 0) {
        tamrix_platform::set_boxes_to_stderr(false);
        tamrix_platform::reset_calls();
        tamrix_platform::crash_at_call(nth);
        action();
        _exit(0);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}
#endif

} // namespace tamrix::test
