// What the tests of the exchange's files share: the folder's entries as
// bytes, a fixture whose test seam starts and ends clean and, in the linux32
// lane, an action ended by a crash at a chosen call.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>

#include "fixture.h"
#include "platform/testing.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix/testing.h"
#endif

namespace tamrix::test {

// A directory's entries: name to bytes, "<dir>" for a directory.
inline std::map<std::string, std::string> contents_of(const std::filesystem::path &dir)
{
    std::map<std::string, std::string> out;
    for (const auto &item : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(item.path(), std::ios::binary);
        out[item.path().filename().string()] =
            item.is_directory() ? "<dir>"
                                : std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
}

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
