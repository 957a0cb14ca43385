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
            if (run.error_occurred)
                failed = true;
            else if (run.run_type == Run::RT_Aggregate ? run.aggregate_name == "median" : run.repetitions == 1)
                medians[run.run_name.function_name] = run.counters;
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, benchmark::UserCounters> medians;
    bool failed = false;
};

} // namespace

int main(int argc, char **argv)
{
    bench::settings options = bench::take_options(argc, argv);
    benchmark::Initialize(&argc, argv);
    try {
        bench::suite suite(options);
        for (bench::bench_case &c : suite.cases()) {
            auto *b = benchmark::RegisterBenchmark(c.name.c_str(), [&c](benchmark::State &state) {
                try {
                    c.prepare();
                } catch (const std::exception &e) {
                    state.SkipWithError(e.what());
                }
                double library = 0, floor = 0;
                int i = 0;
                for (auto _ : state) {
                    bench::sample s = c.run(i++);
                    state.SetIterationTime(s.library);
                    library += s.library;
                    floor += s.floor;
                }
                state.counters["library_us"] = library / i * 1e6;
                state.counters["floor_us"] = floor / i * 1e6;
                state.counters["ratio"] = library / floor;
            });
            b->UseManualTime()->Unit(benchmark::kMicrosecond)->ReportAggregatesOnly(true);
            b->Repetitions(bench::rounds(options, c));
            if (c.slow)
                b->Iterations(1);
            else
                b->MinTime(options.quick ? 0.005 : 0.05);
        }
        collecting_reporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);

        std::vector<bench::outcome> outcomes;
        for (bench::bench_case &c : suite.cases()) {
            auto found = reporter.medians.find(c.name);
            if (found == reporter.medians.end())
                continue;
            c.prepare();
            bench::machine::reset_peak();
            c.once();
            long long peak = bench::machine::peak_growth();
            const benchmark::UserCounters &counters = found->second;
            outcomes.push_back({&c, counters.at("library_us"), counters.at("floor_us"), counters.at("ratio"), peak});
        }
        bench::print_table(bench::heading(options, "linux32 lane: libtamrix.so on the posix platform layer",
                                          "Google Benchmark"),
                           outcomes);
        return reporter.failed ? 1 : 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "tamrix_bench: %s\n", e.what());
        return 1;
    }
}
