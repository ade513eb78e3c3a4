// Cost of one height class list of each height model for a typical young
// stand, as ratios to 30 calls of std::exp measured in the same run.
#include "ratio_bench.h"

#include <cmath>

#include "growcalc.h"

namespace {

constexpr int kRows = 60;

void reference_30_exp(benchmark::State &state) { ratio_bench::reference_exp(state, 30); }

template <class Model>
void run_model(benchmark::State &state, Model model)
{
    ratio_bench::run_model<kRows, 5>(state, 2000.0, model);
}

// H_gM 3 m, narrow distribution, 20 classes.
void normal_height(benchmark::State &state)
{
    run_model(state, [](double N, int *n, double *r, char *e) {
        return Normal_height_distribution(3.0, N, 20, 1.0, 0, n, r, e, 0, 0.0, 1.0);
    });
}

// The same stand of pine with diameters calibrated to D_gM 2 cm, classes
// below 5 stems dropped: 12 rows of 20.
void normal_height_with_diameters(benchmark::State &state)
{
    run_model(state, [](double N, int *n, double *r, char *e) {
        return Normal_height_distribution_with_diameters(3.0, 1.0, N, 20, 1.0, 2.0, 0, 5, n, r, e, 0, 0.0, 1.0);
    });
}

// Young pine, H_gM 3 m, H_x 3.5 m, width 0.2 m: 22 classes.
void young_pine(benchmark::State &state)
{
    run_model(state, [](double N, int *n, double *r, char *e) {
        return Height_distribution_young_pine_Weibull_Siipilehto(3.0, 3.5, N, 0.2, kRows, n, r, e, 0, 0.0, 1.0);
    });
}

// The same with diameters, D_gM 2 cm, classes below 5 stems dropped: 11 rows.
void young_pine_with_diameters(benchmark::State &state)
{
    run_model(state, [](double N, int *n, double *r, char *e) {
        return Height_distribution_young_pine_with_diameters_Weibull_Siipilehto(3.0, 3.5, N, 2.0, 0.2, 5, kRows,
                                                                                n, r, e, 0, 0.0, 1.0);
    });
}

// Young spruce plantation, H_ari 2 m, width 0.2 m: 48 classes.
void young_plantation_spruce(benchmark::State &state)
{
    run_model(state, [](double N, int *n, double *r, char *e) {
        return Height_distribution_young_plantation_spruce_Valkonen(N, 2.0, 0.2, kRows, n, r, e, 0, 0.0, 1.0);
    });
}

// Understorey spruce, H_ari 1.5 m, width 0.5 m.
void understorey_spruce(benchmark::State &state)
{
    run_model(state, [](double N, int *n, double *r, char *e) {
        return Height_distribution_understorey_spruce_Valkonen(N, 1.5, 0.5, kRows, n, r, e, 0, 0.0, 1.0);
    });
}

BENCHMARK(reference_30_exp);
BENCHMARK(normal_height);
BENCHMARK(normal_height_with_diameters);
BENCHMARK(young_pine);
BENCHMARK(young_pine_with_diameters);
BENCHMARK(young_plantation_spruce);
BENCHMARK(understorey_spruce);

}  // namespace

int main(int argc, char **argv)
{
    return ratio_bench::main(argc, argv, "reference_30_exp", "ratio to 30 std::exp calls:");
}
