// Cost of one Johnson SB tree list and of one main-selector call for a
// typical stand (25 to 30 classes), as ratios to 30 calls of std::exp
// measured in the same run.
#include "ratio_bench.h"

#include <cmath>

#include "growcalc.h"
#include "normal.h"

namespace {

constexpr int kRows = 60;

void reference_30_exp(benchmark::State &state) { ratio_bench::reference_exp(state, 30); }

// The floor of an SB list: 30 evaluations of the SB distribution function
// (one per class limit) with the parameters of the pine stand below.
void sb_cdf_30(benchmark::State &state)
{
    double x[30];
    for (int i = 0; i < 30; ++i) x[i] = 1e-15 + 1.5 * i;
    for (auto _ : state) {
        double sum = 0.0;
        for (int i = 0; i < 30; ++i) {
            benchmark::DoNotOptimize(x[i]);
            sum += normal_cdf_sb(x[i], 0.215279, 1.181237, 43.998253, 0.0);
        }
        benchmark::DoNotOptimize(sum);
    }
}

// Pine with stem number, BA 20, D_gM 20, N 600, width 1.5 cm: 29 classes.
void johnson_sb_pine_with_stem_number(benchmark::State &state)
{
    ratio_bench::run_model<kRows, 2>(state, 20.0, [](double BA, int *n, double *r, char *e) {
        return Diameter_distribution_pine_with_stem_number_JohnsonSB_Siipilehto(
            BA, 20.0, 600.0, 1.5, kRows, 0.0, 0.0, n, r, e, 0, 0.0, 1.0);
    });
}

// A pine stratum whose stem number was not measured, D_gM 20 cm, A 35:
// the selector takes the pine SB model of basal area, 27 classes of 1.25 cm.
void diameter_distribution_zrv(benchmark::State &state)
{
    ratio_bench::run_model<kRows, 2>(state, 20.0, [](double BA, int *n, double *r, char *e) {
        return Diameter_distribution_ZRV(BA, 25.0, 20.0, 4.0, 50.0, 35.0, 700.0, 1.0, 0.0, 0.0, 2.0,
                                         1.25, kRows, 0.0, 0.0, n, r, e, 0, 0.0, 1.0);
    });
}

// Medians of five repetitions: the machines are shared and single runs drift.
BENCHMARK(reference_30_exp)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(sb_cdf_30)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(johnson_sb_pine_with_stem_number)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(diameter_distribution_zrv)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char **argv)
{
    return ratio_bench::main(argc, argv, "reference_30_exp", "ratio to 30 std::exp calls (target at most 4):");
}
