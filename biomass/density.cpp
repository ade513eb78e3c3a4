// Basic density of the stem (kg/m3), Repola-Ojansuu: falls with d / a, and
// rises with the temperature sum for pine, falls with the stump diameter for
// spruce and rises with its logarithm for birch.
#include <cmath>

#include "frame.h"
#include "stump_diameter.h"

namespace {

enum class DensityForm { pine, spruce, birch };

// pine:   rho = b0 - d * b1 / a + s * b2
// spruce: rho = b0 - d_s * b2 - d * b1 / a
// birch:  rho = ln d_s * b2 + b0 - d * b1 / a
struct Density {
    double b0, b1, b2;
    DensityForm form;
};

// Inlined into each export, so that the form is chosen at compile time.
[[gnu::always_inline]] inline int density_model(const Density &c, double d, double a, double s,
                                                int *n_rows, double *result, char *err_text,
                                                double multiplier)
{
    double d_s = stump_diameter(d);
    const bool bad_a = a <= 0;
    const bool bad_d_s = c.form == DensityForm::birch && d_s <= 0;
    if (bad_a || bad_d_s) {  // the message text is only set up for a failing call
        Checks checks;
        checks.fail_if(bad_a, "a<=0(a=", a);
        checks.fail_if(bad_d_s, "d_s<=0(d_s=", d_s);
        return checks.report(err_text);
    }
    double rho;
    switch (c.form) {
    case DensityForm::pine:
        rho = c.b0 - (d * c.b1) / a + s * c.b2;
        break;
    case DensityForm::spruce:
        rho = c.b0 - d_s * c.b2 - (d * c.b1) / a;
        break;
    default:
        rho = std::log(d_s) * c.b2 + c.b0 - (d * c.b1) / a;
        break;
    }
    return store_scalar(rho, multiplier, n_rows, result);
}

// Families "Stem basic density of pine" and "Stem basic density of spruce
// and birch" (source: Repola_Ojansuu): stem wood without bark and stem of
// each species, in the digits of the published equations.
//                                  b0      b1      b2      form
constexpr Density kWoodPine{        373.61, 98.272, 0.066,  DensityForm::pine};
constexpr Density kStemPine{        378.39, 78.829, 0.039,  DensityForm::pine};
constexpr Density kWoodSpruce{      447.77, 101.84, 0.659,  DensityForm::spruce};
constexpr Density kStemSpruce{      442.03, 82.695, 0.904,  DensityForm::spruce};
constexpr Density kWoodBirch{       396.74, 67.086, 37.234, DensityForm::birch};
constexpr Density kStemBirch{       431.43, 52.203, 28.054, DensityForm::birch};

}  // namespace

// Pine models take the temperature sum s as well.
#define DENSITY_DAS(name, coefficients) \
    int name(double d, double a, double s, MODEL_TAIL) \
    { \
        return density_model(coefficients, d, a, s, n_rows, result, err_text, multiplier); \
    }
#define DENSITY_DA(name, coefficients) \
    int name(double d, double a, MODEL_TAIL) \
    { \
        return density_model(coefficients, d, a, 0, n_rows, result, err_text, multiplier); \
    }

DENSITY_DAS(Density_stem_wood_without_bark_pine_Repola_Ojansuu, kWoodPine)
DENSITY_DAS(Density_stem_pine_Repola_Ojansuu,                   kStemPine)
DENSITY_DA(Density_stem_wood_without_bark_spruce_Repola_Ojansuu, kWoodSpruce)
DENSITY_DA(Density_stem_spruce_Repola_Ojansuu,                   kStemSpruce)
DENSITY_DA(Density_stem_wood_without_bark_birch_Repola_Ojansuu,  kWoodBirch)
DENSITY_DA(Density_stem_birch_Repola_Ojansuu,                    kStemBirch)

#undef DENSITY_DAS
#undef DENSITY_DA
