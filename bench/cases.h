// The benchmark cases of both lanes: each times the connector, called
// through its exports as the host calls it, and the floor of the same work
// done directly by the machine, in the same iterations, and reports the
// ratio. Google Benchmark runs them in linux32, a small harness in win32
// (Debian ships no Google Benchmark for mingw-w64); both print the same table.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace bench {

// One iteration's times, in seconds, and the syncs that each part made
// (-1 where the lane cannot count them).
struct sample {
    double library = 0;
    double floor = 0;
    double library_syncs = -1;
    double floor_syncs = -1;
    double library_calls = -1; // the file calls, where the lane counts them (win32)
    double floor_calls = -1;
};

struct bench_case {
    std::string name;  // for the command line and Google Benchmark
    std::string title; // for the table
    double goal;       // the ratio to reach; 0: none
    bool slow;         // one iteration a round (the stores and reads of 256 MiB)
    // Before a round's iterations, untimed (the cabinet opened on the case's
    // exchange); throws std::runtime_error when the connector or the floor
    // does not do the work as expected, as run does.
    std::function<void()> prepare;
    // One iteration: the library and the floor, in turns first
    // (`iteration` counts over all of the case's rounds).
    std::function<sample(int iteration)> run;
    // The library's work once, for its peak memory; empty where the suite's
    // own work shares the process meanwhile (the scanner's thread).
    std::function<void()> once;
    double document;            // the bytes that the peak memory is a multiple of
    long long memory_goal;      // the peak growth to stay within, in bytes
    std::string memory_goal_text;
    // After a round, whether it failed or not (the neighbour stopped); throws
    // as prepare does when the round measured nothing.
    std::function<void()> finish = {};
    // The connector failing this case is what the table reports, not a
    // fault of the suite (a store beside a neighbour that it cannot wait out).
    bool failure_is_finding = false;
    // The iterations of a round when the case fixes them (0: as many as the
    // round's time takes; a slow case makes one).
    int iterations = 0;
};

struct settings {
    std::string folder; // where the exchanges lie, in the lane's path form
    bool quick = false; // small documents, for a run that only shows the suite works
    bool write_files = true; // false where another run of the suite wrote them
    std::string memory_case; // win32: measure this case's peak memory only
    std::string only_case;   // win32: run this case only (linux32: --benchmark_filter)
    int rounds = 0;          // the rounds of every case, when given
};

// Takes the suite's own options out of the command line, leaving the rest:
// --quick, --rounds=N, --folder=DIR (by default "bench-data", or
// "bench-quick" for a quick run, beside the program; made when missing),
// --memory=CASE, --case=CASE.
settings take_options(int &argc, char **argv);

// The rounds of a case: its median is taken over them.
int rounds(const settings &options, const bench_case &which);

// The table's heading: the lane, the runner and how the figures were taken.
std::string heading(const settings &options, const std::string &lane, const std::string &runner);

class suite {
public:
    // Loads the connector beside the program and writes the exchanges.
    explicit suite(const settings &options);
    ~suite();
    std::vector<bench_case> &cases();

private:
    struct state;
    std::unique_ptr<state> state_;
    std::vector<bench_case> cases_;
};

// One case's outcome, for the table.
struct outcome {
    const bench_case *which;
    double library_us;
    double floor_us;
    double ratio;
    long long peak = -1; // the peak growth in bytes, -1 when not measured
    double library_syncs = -1, floor_syncs = -1; // a call's, -1 when not counted
    std::string failure; // why the case failed, empty when it ran
    double library_calls = -1, floor_calls = -1; // a call's kernel32 file calls, -1 when not counted
};

// Runs a round of `which`: prepare, `iterations` (the work of each run
// by the runner), finish; answers why it failed, or the empty text.
template <class Iterations> std::string run_round(const bench_case &which, Iterations &&iterations)
{
    std::string failure;
    try {
        which.prepare();
        iterations();
    } catch (const std::exception &e) {
        failure = e.what();
    }
    try {
        if (which.finish)
            which.finish();
    } catch (const std::exception &e) {
        if (failure.empty())
            failure = e.what();
    }
    return failure;
}

// Prints the table of ratios: one line a case, the goals beside them.
void print_table(const std::string &heading, const std::vector<outcome> &outcomes);

// The median of `values` (not empty).
double median(std::vector<double> values);

} // namespace bench
