// Cost of one percent-point and one Weibull tree list of each variant for a
// typical stand (25 to 30 classes; MELA: its 10), as ratios to 30 calls of
// std::exp measured in the same run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "growcalc.h"

namespace {

constexpr int kRows = 60;

void reference_30_exp(benchmark::State &state)
{
    double x[30];
    for (int i = 0; i < 30; ++i) x[i] = -3.0 + 0.2 * i;
    for (auto _ : state) {
        double sum = 0.0;
        for (int i = 0; i < 30; ++i) {
            benchmark::DoNotOptimize(x[i]);
            sum += std::exp(x[i]);
        }
        benchmark::DoNotOptimize(sum);
    }
}

// Runs one model call per iteration; `model` receives BA (kept opaque to
// the optimiser) and the call's storage.
template <class Model>
void run_model(benchmark::State &state, Model model)
{
    double result[2 * kRows];
    int n_rows = 0;
    char err[1024] = {};
    double BA = 20.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(BA);
        int rc = model(BA, &n_rows, result, err);
        benchmark::DoNotOptimize(rc);
        benchmark::ClobberMemory();
    }
    state.counters["classes"] = n_rows;
}

// Pine, BA 20, D_gM 20, Age 60, N 1000, width 1 cm: 25 classes.
void percent_point_pine(benchmark::State &state)
{
    run_model(state, [](double BA, int *n, double *r, char *e) {
        return Diameter_distribution_pine_percent_point_KangasMaltamo(BA, 20, 60, 1000, 1, kRows, 0, n, r,
                                                                     e, 0, 0.0, 1.0);
    });
}

// Spruce, BA 20, D_gM 20, width 2 cm: 26 classes.
void weibull_spruce(benchmark::State &state)
{
    run_model(state, [](double BA, int *n, double *r, char *e) {
        return Diameter_distribution_spruce_Weibull_Kilkki(BA, 20, 2, kRows, 0, n, r, e, 0, 0.0, 1.0);
    });
}

// The same stand with thin classes (below 5 stems) dropped: 10 rows of 26 classes.
void weibull_spruce_dropping(benchmark::State &state)
{
    run_model(state, [](double BA, int *n, double *r, char *e) {
        return Diameter_distribution_spruce_Weibull_Kilkki(BA, 20, 2, kRows, 5, n, r, e, 0, 0.0, 1.0);
    });
}

void weibull_spruce_only_N_measured(benchmark::State &state)
{
    run_model(state, [](double BA, int *n, double *r, char *e) {
        return Diameter_distribution_spruce_Weibull_only_N_measured_Kilkki(BA, 20, 1000, 2, kRows, 0, n, r, e,
                                                                          0, 0.0, 1.0);
    });
}

void weibull_spruce_integer_class(benchmark::State &state)
{
    run_model(state, [](double BA, int *n, double *r, char *e) {
        return Diameter_distribution_spruce_Weibull_integer_class_Kilkki(BA, 20, 2, kRows, 0, n, r, e, 0, 0.0,
                                                                        1.0);
    });
}

void weibull_spruce_MELA(benchmark::State &state)
{
    run_model(state, [](double BA, int *n, double *r, char *e) {
        return Diameter_distribution_spruce_Weibull_MELA_Kilkki(BA, 20, 0, n, r, e, 0, 0.0, 1.0);
    });
}

// Pine, BA 20, D_gM 20, width 1.5 cm: 29 classes.
void weibull_pine(benchmark::State &state)
{
    run_model(state, [](double BA, int *n, double *r, char *e) {
        return Diameter_distribution_pine_Weibull_Mykkanen(BA, 20, 1.5, kRows, 0, n, r, e, 0, 0.0, 1.0);
    });
}

// Birch, BA 20, D_gM 20, A 30, width 2 cm: 27 classes.
void weibull_birch(benchmark::State &state)
{
    run_model(state, [](double BA, int *n, double *r, char *e) {
        return Diameter_distribution_birch_Weibull_Siipilehto(BA, 20, 30, 2, kRows, 0, n, r, e, 0, 0.0, 1.0);
    });
}

// Grey alder, BA 20, D_gM 20, width 1.5 cm: 27 classes.
void weibull_grey_alder(benchmark::State &state)
{
    run_model(state, [](double BA, int *n, double *r, char *e) {
        return Diameter_distribution_grey_alder_Weibull_Karkiym(BA, 20, 1.5, kRows, 0, n, r, e, 0, 0.0, 1.0);
    });
}

BENCHMARK(reference_30_exp);
BENCHMARK(percent_point_pine);
BENCHMARK(weibull_spruce);
BENCHMARK(weibull_spruce_dropping);
BENCHMARK(weibull_spruce_only_N_measured);
BENCHMARK(weibull_spruce_integer_class);
BENCHMARK(weibull_spruce_MELA);
BENCHMARK(weibull_pine);
BENCHMARK(weibull_birch);
BENCHMARK(weibull_grey_alder);

// Prints the usual table and remembers each benchmark's time per iteration.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ns;

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                ns[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
};

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    auto reference = reporter.ns.find("reference_30_exp");
    if (reference == reporter.ns.end() || reference->second <= 0) return 0;
    std::printf("\nratio to 30 std::exp calls (target at most 4):\n");
    for (const auto &[name, t] : reporter.ns)
        if (name != reference->first)
            std::printf("  %-36s %6.2f\n", name.c_str(), t / reference->second);
    return 0;
}
