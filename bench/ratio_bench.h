// Shared pieces of the model benchmarks: a reference of n std::exp calls,
// a loop that runs one model call per iteration, and a main that prints every
// benchmark's time as a ratio to the reference measured in the same run
// (absolute times drift on shared machines; ratios much less so).
#pragma once

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace ratio_bench {

// n calls of std::exp on arguments the optimiser cannot see.
inline void reference_exp(benchmark::State &state, int n)
{
    std::vector<double> x(n);
    for (int i = 0; i < n; ++i) x[i] = -3.0 + 6.0 * i / (n > 1 ? n - 1 : 1);
    for (auto _ : state) {
        double sum = 0.0;
        for (int i = 0; i < n; ++i) {
            benchmark::DoNotOptimize(x[i]);
            sum += std::exp(x[i]);
        }
        benchmark::DoNotOptimize(sum);
    }
}

// One model call per iteration.  `model(opaque, n_rows, result, err_text)`
// receives one input value hidden from the optimiser and the call's storage
// (`rows` rows of `cols` doubles); the row count goes into a counter.
template <int rows, int cols, class Model>
void run_model(benchmark::State &state, double opaque, Model model)
{
    double result[rows * cols];
    int n_rows = 0;
    char err[2048] = {};
    for (auto _ : state) {
        benchmark::DoNotOptimize(opaque);
        int rc = model(opaque, &n_rows, result, err);
        benchmark::DoNotOptimize(rc);
        benchmark::ClobberMemory();
        err[0] = '\0';
    }
    state.counters["rows"] = n_rows;
}

// The console table, and each benchmark's time per iteration (the median
// when repetitions are asked for).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ns;

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred) continue;
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
                ns[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
    }
};

// Runs the registered benchmarks and prints their ratios to `reference`.
inline int main(int argc, char **argv, const char *reference, const char *title)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    auto ref = reporter.ns.find(reference);
    if (ref == reporter.ns.end() || ref->second <= 0) return 0;
    std::printf("\n%s\n", title);
    for (const auto &[name, t] : reporter.ns)
        if (name != ref->first) std::printf("  %-44s %7.2f\n", name.c_str(), t / ref->second);
    return 0;
}

}  // namespace ratio_bench
