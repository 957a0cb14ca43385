#include "tool_fixture.h"

#include <algorithm>

#include "process.h"

namespace tamrix::test {

Outcome Tool::tamrix(const std::vector<std::string> &args, const std::string &input)
{
    write_file(path("tool.in"), input);
    const Streams streams{path("tool.in"), path("tool.out"), path("tool.err")};
    Outcome run;
    run.status = wait_program(start_program(program_directory() + tool_name, args, streams));
    // The runtime's text mode ends lines with CR LF on Windows; the tests
    // compare lines.
    auto lines = [&](const std::string &name) {
        std::string text = read_file(name);
        if (separator == '\\')
            std::erase(text, '\r');
        return text;
    };
    run.out = lines(streams.out);
    run.err = lines(streams.err);
    return run;
}

} // namespace tamrix::test
