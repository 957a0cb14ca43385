// The benchmark suite in win32, run under Wine: the same cases and counters
// as Google Benchmark gives them in linux32. A case runs in rounds (15, or 5
// for the stores and reads of 256 MiB); a round of a quick case repeats it
// until the library has taken 50 ms; the table shows the medians of the
// rounds. Windows cannot reset a process's peak memory, so each case's peak
// is measured in a process of its own: the program runs itself with
// --memory=CASE, which prints the peak growth in bytes.
//
//   tamrix_bench.exe [--quick] [--rounds=N] [--folder=DIR] [--case=CASE]
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cases.h"
#include "machine.h"
#include "process.h"

namespace {

// The library's time that a round of a quick case lasts at least.
constexpr double round_seconds = 0.05;

bench::outcome time_case(const bench::settings &options, bench::bench_case &c)
{
    // A calibration round: iterations enough for the round's time, unless
    // the case fixes them.
    int iterations = c.slow ? 1 : c.iterations > 0 ? c.iterations : 1;
    // The iterations over all rounds, so that the library and the floor
    // take turns first across rounds of one iteration too.
    int turn = 0;
    std::string failure;
    if (!c.slow && c.iterations == 0)
        failure = bench::run_round(c, [&] {
            for (double target = options.quick ? round_seconds / 10 : round_seconds;; iterations *= 2) {
                double spent = 0;
                for (int i = 0; i < iterations; ++i)
                    spent += c.run(turn++).library;
                if (spent >= target)
                    break;
            }
        });
    std::vector<double> library, floor, ratio, library_syncs, floor_syncs, library_calls, floor_calls;
    for (int round = 0; failure.empty() && round < bench::rounds(options, c); ++round) {
        double l = 0, f = 0, ls = 0, fs = 0, lc = 0, fc = 0;
        failure = bench::run_round(c, [&] {
            for (int i = 0; i < iterations; ++i) {
                bench::sample s = c.run(turn++);
                l += s.library;
                f += s.floor;
                ls += s.library_syncs;
                fs += s.floor_syncs;
                lc += s.library_calls;
                fc += s.floor_calls;
            }
        });
        library.push_back(l / iterations * 1e6);
        floor.push_back(f / iterations * 1e6);
        ratio.push_back(l / f);
        library_syncs.push_back(ls < 0 ? -1 : ls / iterations);
        floor_syncs.push_back(fs < 0 ? -1 : fs / iterations);
        library_calls.push_back(lc < 0 ? -1 : lc / iterations);
        floor_calls.push_back(fc < 0 ? -1 : fc / iterations);
    }
    if (!failure.empty()) {
        std::printf("%-24s fails: %s\n", c.name.c_str(), failure.c_str());
        std::fflush(stdout);
        return {&c, 0, 0, 0, -1, -1, -1, failure};
    }
    bench::outcome o{&c,
                     bench::median(library),
                     bench::median(floor),
                     bench::median(ratio),
                     -1,
                     bench::median(library_syncs),
                     bench::median(floor_syncs),
                     "",
                     bench::median(library_calls),
                     bench::median(floor_calls)};
    std::printf("%-24s %8d iterations  library %12.2f us  floor %12.2f us  ratio %6.3f\n", c.name.c_str(),
                iterations, o.library_us, o.floor_us, o.ratio);
    std::fflush(stdout);
    return o;
}

// Runs this program again with --memory=CASE, as the tests start programs,
// its output going to a file in the suite's folder, and answers the peak
// growth that it printed, or -1 when it failed.
long long peak_apart(const bench::settings &options, const bench::bench_case &c)
{
    char program[MAX_PATH];
    GetModuleFileNameA(nullptr, program, sizeof program);
    std::vector<std::string> arguments = {"--memory=" + c.name, "--folder=" + options.folder};
    if (options.quick)
        arguments.push_back("--quick");
    std::string out = options.folder + bench::machine::separator() + "peak-" + c.name + ".txt";
    tamrix::test::Child child = tamrix::test::start_program(program, arguments, {"", out, ""});
    if (tamrix::test::wait_program(child) != 0)
        return -1;
    std::ifstream printed(out);
    long long peak = -1;
    printed >> peak;
    return printed ? peak : -1;
}

} // namespace

int main(int argc, char **argv)
{
    try {
        bench::settings options = bench::take_options(argc, argv);
        if (argc > 1)
            throw std::runtime_error(std::string("unknown option ") + argv[1]);
        if (!options.memory_case.empty()) {
            options.write_files = false; // the first run wrote them
            bench::suite suite(options);
            for (bench::bench_case &c : suite.cases()) {
                if (c.name != options.memory_case)
                    continue;
                long long peak = -1;
                std::string failure = bench::run_round(c, [&] {
                    bench::machine::reset_peak();
                    c.once();
                    peak = bench::machine::peak_growth();
                });
                if (!failure.empty())
                    throw std::runtime_error(failure);
                std::printf("%lld\n", peak);
                return 0;
            }
            throw std::runtime_error("no case " + options.memory_case);
        }

        bench::suite suite(options);
        std::vector<bench::outcome> outcomes;
        bool suite_failed = false;
        for (bench::bench_case &c : suite.cases()) {
            if (!options.only_case.empty() && c.name != options.only_case)
                continue;
            outcomes.push_back(time_case(options, c));
            suite_failed = suite_failed || (!outcomes.back().failure.empty() && !c.failure_is_finding);
        }
        if (outcomes.empty())
            throw std::runtime_error("no case " + options.only_case);
        for (bench::outcome &o : outcomes)
            if (o.failure.empty() && o.which->once)
                o.peak = peak_apart(options, *o.which);
        std::printf("\n");
        bench::print_table(bench::heading(options, "win32 lane: tamrix.dll on Wine", "the suite's own harness"),
                           outcomes);
        return suite_failed ? 1 : 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "tamrix_bench: %s\n", e.what());
        return 1;
    }
}
