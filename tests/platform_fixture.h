// What the direct tests of the posix platform layer share: a fresh directory
// per test, file helpers that go around the layer, and a file held open by
// another process through the layer's CreateFileA.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"
#include "posix/testing.h"

#include "file_time.h"

namespace tamrix::platform_test {

namespace fs = std::filesystem;

// A test with a directory of its own, removed afterwards, and no pending
// injected failure.
class ScratchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::random_device random;
        dir_ = fs::temp_directory_path() / ("tamrix-platform-" + std::to_string(random()) + std::to_string(getpid()));
        fs::create_directories(dir_);
        tamrix_platform::reset_calls();
    }

    void TearDown() override
    {
        tamrix_platform::reset_calls();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    std::string path(std::string_view name) const { return (dir_ / name).string(); }

    // Writes `bytes` as the whole file `name`, bypassing the layer.
    std::string put(std::string_view name, std::string_view bytes) const
    {
        std::string file = path(name);
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        EXPECT_TRUE(out.good()) << file;
        return file;
    }

    // The whole content of the file `file`, bypassing the layer.
    static std::string content(const std::string &file)
    {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // The names in the test's directory.
    std::vector<std::string> names() const
    {
        std::vector<std::string> found;
        for (const auto &entry : fs::directory_iterator(dir_))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }

    fs::path dir_;
};

// The value of `key` in `section` of `file` as the profile read answers it,
// "(default)" when it answers the default; its length is checked too.
inline std::string read_value(const std::string &file, const char *section, const char *key)
{
    char buffer[MAX_PATH];
    DWORD length = GetPrivateProfileStringA(section, key, "(default)", buffer, sizeof buffer, file.c_str());
    EXPECT_EQ(length, strlen(buffer));
    return buffer;
}

inline HANDLE open_for_reading(const std::string &file)
{
    return CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

inline HANDLE create_for_writing(const std::string &file)
{
    return CreateFileA(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

// An existing file held open through CreateFileA by a child process, for
// reading or for writing (OPEN_EXISTING either way, so its content stays),
// until the holder is destroyed.
class HeldByChild {
public:
    HeldByChild(const std::string &file, bool for_writing)
    {
        int answer[2], release[2];
        if (pipe(answer) != 0 || pipe(release) != 0)
            return;
        child_ = fork();
        if (child_ == 0) {
            close(answer[0]);
            close(release[1]);
            HANDLE h = CreateFileA(file.c_str(), for_writing ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            char held = h != INVALID_HANDLE_VALUE ? 1 : 0;
            (void)!write(answer[1], &held, 1);
            char ignored;
            (void)!read(release[0], &ignored, 1); // until the parent closes its end
            if (held)
                CloseHandle(h);
            _exit(0);
        }
        close(answer[1]);
        close(release[0]);
        release_ = release[1];
        char held = 0;
        held_ = child_ > 0 && read(answer[0], &held, 1) == 1 && held == 1;
        close(answer[0]);
    }

    ~HeldByChild() { let_go(); }

    HeldByChild(const HeldByChild &) = delete;
    HeldByChild &operator=(const HeldByChild &) = delete;

    bool held() const { return held_; }

    // Makes the child close the file and waits until it is gone.
    void let_go()
    {
        if (release_ >= 0)
            close(release_);
        release_ = -1;
        if (child_ > 0)
            waitpid(child_, nullptr, 0);
        child_ = -1;
        held_ = false;
    }

private:
    pid_t child_ = -1;
    int release_ = -1;
    bool held_ = false;
};

} // namespace tamrix::platform_test
