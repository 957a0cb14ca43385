// Programs that the tests start beside them, as their users start them: the
// tamrix tool, and the hosts that store on one exchange at once. In the win32
// lane they run under Wine too, with the system's own processes and kills.
#pragma once

#include <string>
#include <vector>

namespace tamrix::test {

// A started program.
struct Child {
    long long id = 0; // the process handle or id; 0 when the start failed
    explicit operator bool() const { return id != 0; }
};

// Where a program's standard streams go: files by name, or the test's own
// streams for an empty name.
struct Streams {
    std::string in, out, err;
};

// Starts `program` with `args` (UTF-8).
Child start_program(const std::string &program, const std::vector<std::string> &args, const Streams &streams = {});

// Ends the program at once, as a kill does.
void kill_program(const Child &child);

// Waits for the program to end and answers its exit status (on Linux 128 and
// the signal's number for a program that a signal ended), or -1.
int wait_program(const Child &child);

} // namespace tamrix::test
