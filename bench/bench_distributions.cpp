// Cost of one percent-point and one Weibull tree list of each variant for a
// typical stand (25 to 30 classes; MELA: its 10), as ratios to 30 calls of
// std::exp measured in the same run.
#include "ratio_bench.h"

#include <cmath>

#include "growcalc.h"

namespace {

constexpr int kRows = 60;

void reference_30_exp(benchmark::State &state) { ratio_bench::reference_exp(state, 30); }

template <class Model>
void run_model(benchmark::State &state, Model model)
{
    ratio_bench::run_model<kRows, 2>(state, 20.0, model);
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

}  // namespace

int main(int argc, char **argv)
{
    return ratio_bench::main(argc, argv, "reference_30_exp", "ratio to 30 std::exp calls (target at most 4):");
}
