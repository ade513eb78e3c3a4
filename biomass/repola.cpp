// Repola's biomass equations and the earlier Repola-Ojansuu set: components
// of pine, spruce and birch of the stump diameter d_s and the height.  Both
// sets share three forms.  The constant c is added inside the exponential,
// except in the rows marked c_multiplies, where the exponential is
// multiplied by c.
#include <cmath>

#include "frame.h"
#include "height_check.h"
#include "stump_diameter.h"

namespace {

// Stump diameter and height, no check:
// y = exp(d_s / (d_s + k1) * b1 + b0 + h / (h + k2) * b2 + c).
struct RepolaSH {
    double k1, b1, b0, k2, b2, c;
};

double repola_sh(const RepolaSH &r, double d, double h)
{
    double d_s = stump_diameter(d);
    double y = std::exp((d_s / (d_s + r.k1)) * r.b1 + r.b0 + (h / (h + r.k2)) * r.b2 + r.c);
    return y;
}

// Stump diameter and logarithm of height, check h > 0:
// t = d_s / (d_s + k1) * b1 + b0, y = exp(ln h * b3 + t + h * b2 + c), the
// h * b2 term only where has_b2; y = exp(ln h * b3 + t) * c where c_multiplies.
struct RepolaLnH {
    double k1, b1, b0, b3, b2, c;
    bool has_b2, c_multiplies;
};

double repola_ln_h(const RepolaLnH &r, double d, double h)
{
    double d_s = stump_diameter(d);
    double t = (d_s / (d_s + r.k1)) * r.b1 + r.b0;
    double x = std::log(h) * r.b3 + t;
    if (r.has_b2) x = x + h * r.b2;
    double y = r.c_multiplies ? std::exp(x) * r.c : std::exp(x + r.c);
    return y;
}

int repola_ln_h_model(const RepolaLnH &r, double d, double h, int *n_rows, double *result,
                      char *err_text, double multiplier)
{
    // The message text is only set up for a failing call.
    if (h <= 0) return report_height_not_positive(h, err_text);
    return store_scalar(repola_ln_h(r, d, h), multiplier, n_rows, result);
}

// Stump diameter only, no check: y = exp(d_s / (d_s + k1) * b1 + b0 + c), or
// y = exp(d_s / (d_s + k1) * b1 + b0) * c where c_multiplies.
struct RepolaS {
    double k1, b1, b0, c;
    bool c_multiplies;
};

double repola_s(const RepolaS &r, double d)
{
    double d_s = stump_diameter(d);
    double x = (d_s / (d_s + r.k1)) * r.b1 + r.b0;
    double y = r.c_multiplies ? std::exp(x) * r.c : std::exp(x + r.c);
    return y;
}

// Constants c written with 16 or 17 significant digits (0.07050000000000001)
// are doubles of computed values, kept to every digit: the short decimal
// (0.0705) is another double and is not used in their place.  The published
// tables give only the results, not the terms they were computed from, so
// they stand as those digits.

// Source Repola_Ojansuu: the earlier set of pine, spruce and birch equations.
namespace repola_ojansuu {

// Family "Repola biomass of stump diameter and height" (form R1).

//                                        k1  b1      b0      k2  b2      c
constexpr RepolaSH kStemWoodPine{         14, 8.294,  -3.778, 12, 4.949,  0.006};
constexpr RepolaSH kLivingBranchesPine{   12, 15.289, -6.024, 12, -3.202, 0.081};
constexpr RepolaSH kNeedlesPine{          6,  15.066, -5.007, 1,  -5.896, 0.1585};
constexpr RepolaSH kAbovegroundPine{      12, 9.764,  -3.215, 20, 2.889,  0.0075};
constexpr RepolaSH kLivingBranchesSpruce{ 13, 15.22,  -3.914, 5,  -4.35,  0.0665};
constexpr RepolaSH kNeedlesSpruce{        10, 12.752, -2.394, 1,  -4.47,  0.1565};
constexpr RepolaSH kStemBarkBirch{        12, 9.967,  -5.449, 20, 2.894,  0.033};
constexpr RepolaSH kLivingBranchesBirch{  16, 14.731, -4.279, 10, -3.139, 0.07050000000000001};
constexpr RepolaSH kAbovegroundBirch{     12, 10.329, -3.662, 22, 3.411,  0.0045000000000000005};

// Family "Repola biomass of stump diameter and log height" (form R2).  A
// row without b2 has no h term (has_b2 false); c_multiplies marks the row
// whose published c multiplies the exponential.
//                                        k1  b1     b0      b3     b2     c      has_b2 c_multiplies
constexpr RepolaLnH kStemBarkPine{        12, 8.616, -3.756, 0.277, 0,     0.04,  false, false};
constexpr RepolaLnH kStemWoodSpruce{      14, 7.942, -3.655, 0.907, 0.018, 0.01,  true,  false};
constexpr RepolaLnH kStemBarkSpruce{      18, 9.879, -4.349, 0.274, 0,     0.034, false, false};
constexpr RepolaLnH kDeadBranchesSpruce{  18, 6.252, -5.467, 1.068, 0,     1.181, false, true};
constexpr RepolaLnH kAbovegroundSpruce{   20, 9.697, -1.729, 0.398, 0,     0.0115, false, false};
constexpr RepolaLnH kStemWoodBirch{       12, 9.284, -5.001, 1.143, 0,     0.0055, false, false};
constexpr RepolaLnH kRootsBirch{          22, 7.204, -3.183, 0.892, 0,     0.0605, false, false};

// Family "Repola biomass of stump diameter" (form R3).
//                                      k1  b1      b0       c       c_multiplies
constexpr RepolaS kDeadBranchesPine{    16, 10.789, -5.334,  1.242,  true};
constexpr RepolaS kStumpPine{           12, 12.658, -6.739,  0.031,  false};
constexpr RepolaS kRootsPine{           8,  15.931, -9.601,  0.0325, false};
constexpr RepolaS kStumpSpruce{         26, 11.725, -3.962,  0.094,  false};
constexpr RepolaS kRootsSpruce{         24, 10.649, -2.295,  0.162,  false};
constexpr RepolaS kFoliageBirch{        2,  33.372, -29.566, 0.0385, false};
constexpr RepolaS kDeadBranchesBirch{   16, 11.362, -7.742,  2.245,  true};
constexpr RepolaS kStumpBirch{          26, 11.537, -3.677,  0.044,  false};

}  // namespace repola_ojansuu

// Source Repola: the later set, the same three forms.
namespace repola {

// Family "Repola biomass of stump diameter and height" (form R1).

//                                        k1  b1      b0      k2  b2      c
constexpr RepolaSH kStemWoodPine{         14, 8.103,  -3.721, 12, 5.066,  0.0065};
constexpr RepolaSH kLivingBranchesPine{   12, 15.075, -6.162, 12, -2.618, 0.08549999999999999};
constexpr RepolaSH kNeedlesPine{          6,  14.472, -6.303, 1,  -3.976, 0.16799999999999998};
constexpr RepolaSH kAbovegroundPine{      12, 9.547,  -3.198, 20, 3.241,  0.013999999999999999};
constexpr RepolaSH kLivingBranchesSpruce{ 13, 14.508, -4.214, 5,  -3.277, 0.0795};
constexpr RepolaSH kNeedlesSpruce{        10, 12.251, -2.994, 1,  -3.215, 0.1515};
constexpr RepolaSH kStemBarkBirch{        12, 10.061, -5.401, 20, 2.657,  0.032};
constexpr RepolaSH kLivingBranchesBirch{  16, 15.874, -4.152, 10, -4.407, 0.0655};
constexpr RepolaSH kAbovegroundBirch{     12, 10.582, -3.654, 22, 3.018,  0.0045000000000000005};

// Family "Repola biomass of stump diameter and log height" (form R2).
//                                        k1  b1     b0      b3     b2     c                    has_b2 c_multiplies
constexpr RepolaLnH kStemBarkPine{        12, 7.997, -4.548, 0.357, 0,     0.0455,              false, false};
constexpr RepolaLnH kStemWoodSpruce{      14, 8.042, -3.555, 0.869, 0.015, 0.013499999999999998, true, false};
constexpr RepolaLnH kStemBarkSpruce{      18, 9.448, -4.548, 0.436, 0,     0.0435,              false, false};
constexpr RepolaLnH kDeadBranchesSpruce{  18, 7.702, -4.85,  0.513, 0,     0.5429999999999999,  false, false};
constexpr RepolaLnH kAbovegroundSpruce{   20, 9.482, -1.808, 0.469, 0,     0.0125,              false, false};
constexpr RepolaLnH kStemWoodBirch{       12, 9.651, -4.879, 1.012, 0,     0.0055,              false, false};
constexpr RepolaLnH kRootsBirch{          22, 6.497, -3.223, 1.033, 0,     0.0615,              false, false};

// Family "Repola biomass of stump diameter" (form R3).
//                                      k1  b1      b0       c       c_multiplies
constexpr RepolaS kDeadBranchesPine{    16, 10.574, -5.201,  0.434,  false};
constexpr RepolaS kStumpPine{           12, 12.681, -6.753,  0.032,  false};
constexpr RepolaS kRootsPine{           15, 13.408, -5.55,   0.0395, false};
constexpr RepolaS kStumpSpruce{         26, 11.73,  -3.964,  0.094,  false};
constexpr RepolaS kRootsSpruce{         24, 10.646, -2.294,  0.162,  false};
constexpr RepolaS kDeadBranchesBirch{   16, 12.402, -8.335,  2.4545, false};
constexpr RepolaS kStumpBirch{          26, 11.304, -3.574,  0.0445, false};
// Birch foliage: the same equation in both sets.
constexpr const RepolaS &kFoliageBirch = repola_ojansuu::kFoliageBirch;

}  // namespace repola

}  // namespace

#define REPOLA_SH(name, coefficients) \
    int name(double d, double h, MODEL_TAIL) \
    { \
        return store_scalar(repola_sh(coefficients, d, h), multiplier, n_rows, result); \
    }

REPOLA_SH(Biomass_stem_wood_pine_Repola_Ojansuu,          repola_ojansuu::kStemWoodPine)
REPOLA_SH(Biomass_living_branches_pine_Repola_Ojansuu,    repola_ojansuu::kLivingBranchesPine)
REPOLA_SH(Biomass_needles_pine_Repola_Ojansuu,            repola_ojansuu::kNeedlesPine)
REPOLA_SH(Biomass_aboveground_total_pine_Repola_Ojansuu,  repola_ojansuu::kAbovegroundPine)
REPOLA_SH(Biomass_living_branches_spruce_Repola_Ojansuu,  repola_ojansuu::kLivingBranchesSpruce)
REPOLA_SH(Biomass_needles_spruce_Repola_Ojansuu,          repola_ojansuu::kNeedlesSpruce)
REPOLA_SH(Biomass_stem_bark_birch_Repola_Ojansuu,         repola_ojansuu::kStemBarkBirch)
REPOLA_SH(Biomass_living_branches_birch_Repola_Ojansuu,   repola_ojansuu::kLivingBranchesBirch)
REPOLA_SH(Biomass_aboveground_total_birch_Repola_Ojansuu, repola_ojansuu::kAbovegroundBirch)
REPOLA_SH(Biomass_stem_wood_pine_Repola,                  repola::kStemWoodPine)
REPOLA_SH(Biomass_living_branches_pine_Repola,            repola::kLivingBranchesPine)
REPOLA_SH(Biomass_needles_pine_Repola,                    repola::kNeedlesPine)
REPOLA_SH(Biomass_aboveground_total_pine_Repola,          repola::kAbovegroundPine)
REPOLA_SH(Biomass_living_branches_spruce_Repola,          repola::kLivingBranchesSpruce)
REPOLA_SH(Biomass_needles_spruce_Repola,                  repola::kNeedlesSpruce)
REPOLA_SH(Biomass_stem_bark_birch_Repola,                 repola::kStemBarkBirch)
REPOLA_SH(Biomass_living_branches_birch_Repola,           repola::kLivingBranchesBirch)
REPOLA_SH(Biomass_aboveground_total_birch_Repola,         repola::kAbovegroundBirch)

#undef REPOLA_SH

#define REPOLA_LN_H(name, coefficients) \
    int name(double d, double h, MODEL_TAIL) \
    { \
        return repola_ln_h_model(coefficients, d, h, n_rows, result, err_text, multiplier); \
    }

REPOLA_LN_H(Biomass_stem_bark_pine_Repola_Ojansuu,           repola_ojansuu::kStemBarkPine)
REPOLA_LN_H(Biomass_stem_wood_spruce_Repola_Ojansuu,         repola_ojansuu::kStemWoodSpruce)
REPOLA_LN_H(Biomass_stem_bark_spruce_Repola_Ojansuu,         repola_ojansuu::kStemBarkSpruce)
REPOLA_LN_H(Biomass_dead_branches_spruce_Repola_Ojansuu,     repola_ojansuu::kDeadBranchesSpruce)
REPOLA_LN_H(Biomass_aboveground_total_spruce_Repola_Ojansuu, repola_ojansuu::kAbovegroundSpruce)
REPOLA_LN_H(Biomass_stem_wood_birch_Repola_Ojansuu,          repola_ojansuu::kStemWoodBirch)
REPOLA_LN_H(Biomass_roots_birch_Repola_Ojansuu,              repola_ojansuu::kRootsBirch)
REPOLA_LN_H(Biomass_stem_bark_pine_Repola,                   repola::kStemBarkPine)
REPOLA_LN_H(Biomass_stem_wood_spruce_Repola,                 repola::kStemWoodSpruce)
REPOLA_LN_H(Biomass_stem_bark_spruce_Repola,                 repola::kStemBarkSpruce)
REPOLA_LN_H(Biomass_dead_branches_spruce_Repola,             repola::kDeadBranchesSpruce)
REPOLA_LN_H(Biomass_aboveground_total_spruce_Repola,         repola::kAbovegroundSpruce)
REPOLA_LN_H(Biomass_stem_wood_birch_Repola,                  repola::kStemWoodBirch)
REPOLA_LN_H(Biomass_roots_birch_Repola,                      repola::kRootsBirch)

#undef REPOLA_LN_H

#define REPOLA_S(name, coefficients) \
    int name(double d, MODEL_TAIL) \
    { \
        return store_scalar(repola_s(coefficients, d), multiplier, n_rows, result); \
    }

REPOLA_S(Biomass_dead_branches_pine_Repola_Ojansuu,  repola_ojansuu::kDeadBranchesPine)
REPOLA_S(Biomass_stump_pine_Repola_Ojansuu,          repola_ojansuu::kStumpPine)
REPOLA_S(Biomass_roots_pine_Repola_Ojansuu,          repola_ojansuu::kRootsPine)
REPOLA_S(Biomass_stump_spruce_Repola_Ojansuu,        repola_ojansuu::kStumpSpruce)
REPOLA_S(Biomass_roots_spruce_Repola_Ojansuu,        repola_ojansuu::kRootsSpruce)
REPOLA_S(Biomass_foliage_birch_Repola_Ojansuu,       repola_ojansuu::kFoliageBirch)
REPOLA_S(Biomass_dead_branches_birch_Repola_Ojansuu, repola_ojansuu::kDeadBranchesBirch)
REPOLA_S(Biomass_stump_birch_Repola_Ojansuu,         repola_ojansuu::kStumpBirch)
REPOLA_S(Biomass_dead_branches_pine_Repola,          repola::kDeadBranchesPine)
REPOLA_S(Biomass_stump_pine_Repola,                  repola::kStumpPine)
REPOLA_S(Biomass_roots_pine_Repola,                  repola::kRootsPine)
REPOLA_S(Biomass_stump_spruce_Repola,                repola::kStumpSpruce)
REPOLA_S(Biomass_roots_spruce_Repola,                repola::kRootsSpruce)
REPOLA_S(Biomass_foliage_birch_Repola,               repola::kFoliageBirch)
REPOLA_S(Biomass_dead_branches_birch_Repola,         repola::kDeadBranchesBirch)
REPOLA_S(Biomass_stump_birch_Repola,                 repola::kStumpBirch)

#undef REPOLA_S
