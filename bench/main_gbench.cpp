// The benchmark suite in linux32, on Google Benchmark: each case a benchmark
// of 15 repetitions (5 for the stores and reads of 256 MiB) whose counters
// are the library's and the floor's time an iteration and their ratio; the
// table at the end shows the medians.
//
//   tamrix_bench [--quick] [--rounds=N] [--folder=DIR] [Google Benchmark's options]
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <stdexcept>

#include "cases.h"
#include "machine.h"

namespace {

// Keeps the median of each benchmark's repetitions (the one run of a single
// repetition) as it reports them, in a table without colours.
class collecting_reporter : public benchmark::ConsoleReporter {
public:
    collecting_reporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            if (!run.error_occurred &&
                (run.run_type == Run::RT_Aggregate ? run.aggregate_name == "median" : run.repetitions == 1))
                medians[run.run_name.function_name] = run.counters;
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, benchmark::UserCounters> medians;
};

} // namespace

int main(int argc, char **argv)
{
    bench::settings options = bench::take_options(argc, argv);
    benchmark::Initialize(&argc, argv);
    try {
        bench::suite suite(options);
        // Why each case failed: the first failure of a case ends it.
        std::map<std::string, std::string> failures;
        // Each case's iterations over all its rounds, so that the library
        // and the floor take turns first across rounds of one iteration too.
        std::map<std::string, int> turns;
        for (bench::bench_case &c : suite.cases()) {
            auto *b = benchmark::RegisterBenchmark(c.name.c_str(), [&c, &failures, &turns](benchmark::State &state) {
                auto failed = failures.find(c.name);
                if (failed != failures.end()) {
                    state.SkipWithError(failed->second.c_str());
                    return;
                }
                double library = 0, floor = 0, library_syncs = 0, floor_syncs = 0;
                int i = 0;
                std::string failure = bench::run_round(c, [&] {
                    for (auto _ : state) {
                        bench::sample s = c.run(turns[c.name]++);
                        ++i;
                        state.SetIterationTime(s.library);
                        library += s.library;
                        floor += s.floor;
                        library_syncs += s.library_syncs;
                        floor_syncs += s.floor_syncs;
                    }
                });
                if (!failure.empty()) {
                    failures[c.name] = failure;
                    state.SkipWithError(failures[c.name].c_str());
                    return;
                }
                state.counters["library_us"] = library / i * 1e6;
                state.counters["floor_us"] = floor / i * 1e6;
                state.counters["ratio"] = library / floor;
                state.counters["library_syncs"] = library_syncs < 0 ? -1 : library_syncs / i;
                state.counters["floor_syncs"] = floor_syncs < 0 ? -1 : floor_syncs / i;
            });
            b->UseManualTime()->Unit(benchmark::kMicrosecond)->ReportAggregatesOnly(true);
            b->Repetitions(bench::rounds(options, c));
            if (c.slow || c.iterations > 0)
                b->Iterations(c.slow ? 1 : c.iterations);
            else
                b->MinTime(options.quick ? 0.005 : 0.05);
        }
        collecting_reporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);

        std::vector<bench::outcome> outcomes;
        bool suite_failed = false;
        for (bench::bench_case &c : suite.cases()) {
            auto failed = failures.find(c.name);
            if (failed != failures.end()) {
                suite_failed = suite_failed || !c.failure_is_finding;
                outcomes.push_back({&c, 0, 0, 0, -1, -1, -1, failed->second});
                continue;
            }
            auto found = reporter.medians.find(c.name);
            if (found == reporter.medians.end())
                continue; // not chosen by --benchmark_filter
            long long peak = -1;
            std::string failure;
            if (c.once)
                failure = bench::run_round(c, [&] {
                    bench::machine::reset_peak();
                    c.once();
                    peak = bench::machine::peak_growth();
                });
            suite_failed = suite_failed || (!failure.empty() && !c.failure_is_finding);
            const benchmark::UserCounters &counters = found->second;
            outcomes.push_back({&c, counters.at("library_us"), counters.at("floor_us"), counters.at("ratio"), peak,
                                counters.at("library_syncs"), counters.at("floor_syncs"), failure});
        }
        bench::print_table(bench::heading(options, "linux32 lane: libtamrix.so on the posix platform layer",
                                          "Google Benchmark"),
                           outcomes);
        return suite_failed ? 1 : 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "tamrix_bench: %s\n", e.what());
        return 1;
    }
}
