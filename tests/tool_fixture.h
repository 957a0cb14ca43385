// The tamrix tool run as its users run it, for the tests of the tool: a
// separate program beside the library, given a command line, answering on
// standard output and standard error with an exit status. Each test has its
// own directory (the fixture's).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fixture.h"

namespace tamrix::test {

#ifdef _WIN32
inline const std::string tool_name = "tamrix.exe";
inline const char separator = '\\';
#else
inline const std::string tool_name = "tamrix";
inline const char separator = '/';
#endif

// What one run of the tool gave.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// A file of the sample exchange, beside the tests in the build folder.
inline std::string sample(std::string_view name) { return program_directory() + "tool-sample" + separator + std::string(name); }

class Tool : public ConnectorTest {
protected:
    // Runs the tool with `args` (UTF-8) and `input` on its standard input,
    // and waits for it.
    Outcome tamrix(const std::vector<std::string> &args, const std::string &input = {});

    // Puts the sample exchange's INI file at the test's exchange base path.
    void copy_sample() { write_file(base() + ".ini", read_file(sample("exchange.ini"))); }

    std::string ini_text() const { return read_file(base() + ".ini"); }

    // The tool's work files left in the test's folder.
    std::vector<std::string> work_files() const
    {
        std::vector<std::string> found;
        for (const auto &entry : fs::directory_iterator(path("")))
            if (entry.path().filename().string().ends_with(".tw~"))
                found.push_back(entry.path().string());
        return found;
    }

    // The record as the connector reads it back in this process.
    RecordInfo stored_record()
    {
        open_cabinet(base());
        RecordInfo info;
        api().RecordExtCreate(&info);
        RecordCursor *cursor = api().RecordOpen();
        char *data = nullptr;
        EXPECT_EQ(api().RecordReadNext(cursor, &data, &info, 0), 1);
        api().RecordClose(cursor);
        return info;
    }
};

} // namespace tamrix::test
