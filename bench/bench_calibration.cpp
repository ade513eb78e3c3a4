// The diameter calibration made in certified runs against the same
// calibration pass by pass (the definition), on lists as the height models
// give them: for each list the time of the runs as a ratio to the time of
// the passes measured in the same run, with the pass count, the runs tried,
// the row steps of the passes made alone and whether both end with the same
// diameters bit for bit.  The last
// list cannot be made in runs (a row with a negative stem number) and shows
// the work limit: 100000 rows stop after 671 passes.
#include "ratio_bench.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "calibration_lists.h"
#include "height_calibration.h"
#include "height_calibration_passes.h"

namespace {

struct List {
    const char *name;
    std::vector<double> rows;  // (diameter, stems)
    double target;
};

std::vector<double> with_negative_stem(std::vector<double> v)
{
    v[1] = -1;
    return v;
}

const std::vector<List> &lists()
{
    static const std::vector<List> all = {
        {"pine_400_to_60cm", curve_list(400, 0.5, 29.5, 1, 360000, 12, 18), 60},
        {"other_400_to_1000cm", curve_list(400, 0.5, 29.5, 5, 360000, 12, 18), 1000},
        {"other_800_tall_to_0.15cm", curve_list(800, 4.2, 41.8, 5, 900, 25, 21.125), 0.15},
        {"other_800_tall_unreachable", curve_list(800, 4.2, 41.8, 5, 900, 25, 21.125), 1e300},
        {"top_of_range_100_to_1000cm", top_of_range_list(), 1000},
        {"pine_100000_to_30cm", curve_list(100000, 0.5, 29.5, 1, 2000, 12, 18), 30},
        {"negative_stem_100000_limit", with_negative_stem(curve_list(100000, 0.5, 29.5, 1, 2000, 12, 18)), 1e300},
    };
    return all;
}

CalibrationRows rows_of(std::vector<double> &v)
{
    return CalibrationRows{v.data(), static_cast<int>(v.size() / 2), 2, 0, 1};
}

void runs(benchmark::State &state, const List *list)
{
    std::vector<double> v;
    for (auto _ : state) {
        v = list->rows;
        benchmark::DoNotOptimize(calibrate_in_runs(rows_of(v), list->target));
        benchmark::ClobberMemory();
    }
}

// The passes the definition is run for: all of them, or as many as the
// runs made where they stopped at the work limit.
int passes_to_compare(const List &list)
{
    std::vector<double> v = list.rows;
    const CalibrationOutcome a = calibrate_in_runs(rows_of(v), list.target);
    return a.stopped ? a.passes : kMaxCalibrationPasses;
}

void passes(benchmark::State &state, const List *list)
{
    const int most = passes_to_compare(*list);
    std::vector<double> v;
    for (auto _ : state) {
        v = list->rows;
        benchmark::DoNotOptimize(calibrate_pass_by_pass(rows_of(v), list->target, most));
        benchmark::ClobberMemory();
    }
}

}  // namespace

int main(int argc, char **argv)
{
    for (const List &list : lists()) {
        benchmark::RegisterBenchmark(("runs/" + std::string(list.name)).c_str(), runs, &list);
        benchmark::RegisterBenchmark(("passes/" + std::string(list.name)).c_str(), passes, &list);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ratio_bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\ncertified runs against pass by pass, same list, same run:\n");
    std::printf("  %-30s %7s %6s %5s %10s %8s %9s %9s %5s\n", "list", "rows", "passes", "runs", "alone",
                "stopped", "runs ms", "runs/pass", "same");
    for (const List &list : lists()) {
        const auto r = reporter.ns.find("runs/" + std::string(list.name));
        const auto p = reporter.ns.find("passes/" + std::string(list.name));
        if (r == reporter.ns.end() || p == reporter.ns.end() || p->second <= 0) continue;
        std::vector<double> fast = list.rows, slow = list.rows;
        const CalibrationOutcome a = calibrate_in_runs(rows_of(fast), list.target);
        const CalibrationOutcome b = calibrate_pass_by_pass(rows_of(slow), list.target, passes_to_compare(list));
        const bool same = a.passes == b.passes && std::memcmp(fast.data(), slow.data(), fast.size() * 8) == 0;
        std::printf("  %-30s %7zu %6d %5d %10lld %8s %9.3f %9.5f %5s\n", list.name, list.rows.size() / 2, a.passes,
                    a.runs_tried, a.work, a.stopped ? "yes" : "no", r->second * 1e-6, r->second / p->second,
                    same ? "yes" : "NO");
    }
    return 0;
}
