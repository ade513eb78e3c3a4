// Marklund's biomass functions: components of pine, spruce and birch of
// diameter and height, stump and little roots of diameter, and big roots as
// a coarse-root term plus the little-root function.
#include <cmath>

#include "frame.h"
#include "height_check.h"

namespace {

// Diameter and height, with an optional linear height term:
// t = d / (d + k) * b1 + h * b2, y = exp(ln h * b3 + t + b0).
// Where the height term is absent (has_b2 false) no h * b2 is formed at all,
// so h = inf gives what the function without the term gives.
struct MarklundDH {
    double k, b1, b2, b3, b0;
    bool has_b2;
};

double marklund_dh(const MarklundDH &c, double d, double h)
{
    double t = (d / (d + c.k)) * c.b1;
    if (c.has_b2) t = t + h * c.b2;
    double y = std::exp(std::log(h) * c.b3 + t + c.b0);
    return y;
}

int marklund_dh_model(const MarklundDH &c, double d, double h, int *n_rows, double *result,
                      char *err_text, double multiplier)
{
    // The message text is only set up for a failing call.
    if (h <= 0) return report_height_not_positive(h, err_text);
    return store_scalar(marklund_dh(c, d, h), multiplier, n_rows, result);
}

// Diameter only: y = exp(d / (d + k) * b1 + b0).
struct MarklundD {
    double k, b1, b0;
};

double marklund_d(const MarklundD &c, double d)
{
    double y = std::exp((d / (d + c.k)) * c.b1 + c.b0);
    return y;
}

// Big roots: the coarse-root term plus the little-root function of the
// same species, e = exp(d / (d + k) * b1 + b0), y = little(d) + e.
struct MarklundBigRoots {
    MarklundD coarse;
    const MarklundD *little;
};

double marklund_big_roots(const MarklundBigRoots &c, double d)
{
    double e = std::exp((d / (d + c.coarse.k)) * c.coarse.b1 + c.coarse.b0);
    double y = std::exp((d / (d + c.little->k)) * c.little->b1 + c.little->b0) + e;
    return y;
}

// Family "Marklund biomass of diameter and height" (source: Marklund):
// stem wood (without bark), stem bark, living and dead branches of pine,
// spruce and birch, in the order and digits of the published equations.  A row without b2 has no
// height term (has_b2 false, its 0 is never used).
//                                                k   b1       b2       b3       b0       has_b2
constexpr MarklundDH kStemPine{                   14, 7.6066,  0.02,    0.8658,  -2.6864, true};
constexpr MarklundDH kBarkPine{                   16, 7.2482,  0,       0.4487,  -3.2765, false};
constexpr MarklundDH kLivingBranchesPine{         10, 13.3955, 0,       -1.1955, -2.5413, false};
constexpr MarklundDH kDeadBranchesPine{           10, 7.127,   -0.0465, 1.106,   -5.8926, true};
constexpr MarklundDH kStemSpruce{                 14, 7.2309,  0.0355,  0.703,   -2.3032, true};
constexpr MarklundDH kBarkSpruce{                 15, 8.3089,  0.0147,  0.2295,  -3.402,  true};
constexpr MarklundDH kLivingBranchesSpruce{       13, 10.9708, -0.0124, -0.4923, -1.2063, true};
constexpr MarklundDH kDeadBranchesSpruce{         18, 3.6518,  0.0493,  1.0129,  -4.6351, true};
constexpr MarklundDH kStemBirch{                  11, 8.1184,  0,       0.9783,  -3.3045, false};
constexpr MarklundDH kBarkBirch{                  14, 8.3019,  0,       0.7433,  -4.0778, false};
constexpr MarklundDH kFoliageBirch{               7,  12.1095, 0.0413,  -1.565,  -3.4781, true};
constexpr MarklundDH kDeadBranchesBirch{          30, 11.2872, -0.3081, 2.6821,  -6.6237, true};

// Family "Marklund biomass of diameter" (source: Marklund): stump and
// little roots of pine and spruce; birch uses the pine rows.
//                                 k   b1       b0
constexpr MarklundD kStumpPine{        15, 11.0481, -3.9657};
constexpr MarklundD kLittleRootsPine{  10, 8.8795,  -3.8375};
constexpr MarklundD kStumpSpruce{      17, 10.6686, -3.3645};
constexpr MarklundD kLittleRootsSpruce{12, 7.6283,  -2.5706};

// Family "Marklund big roots" (source: Marklund): the coarse-root term of
// pine and spruce with the little-root row of the same species; birch uses
// the pine row.
//                                       coarse: k  b1       b0       little roots
constexpr MarklundBigRoots kBigRootsPine{       {9, 13.2902, -6.3413}, &kLittleRootsPine};
constexpr MarklundBigRoots kBigRootsSpruce{     {8, 13.3703, -6.3851}, &kLittleRootsSpruce};

}  // namespace

#define MARKLUND_DH(name, coefficients) \
    int name(double d, double h, MODEL_TAIL) \
    { \
        return marklund_dh_model(coefficients, d, h, n_rows, result, err_text, multiplier); \
    }

MARKLUND_DH(Biomass_stem_pine_Marklund,                            kStemPine)
MARKLUND_DH(Biomass_bark_of_stem_pine_Marklund,                    kBarkPine)
MARKLUND_DH(Biomass_living_branches_with_needles_pine_Marklund,    kLivingBranchesPine)
MARKLUND_DH(Biomass_dead_branches_pine_Marklund,                   kDeadBranchesPine)
MARKLUND_DH(Biomass_stem_spruce_Marklund,                          kStemSpruce)
MARKLUND_DH(Biomass_bark_of_stem_spruce_Marklund,                  kBarkSpruce)
MARKLUND_DH(Biomass_living_branches_with_needles_spruce_Marklund,  kLivingBranchesSpruce)
MARKLUND_DH(Biomass_dead_branches_spruce_Marklund,                 kDeadBranchesSpruce)
MARKLUND_DH(Biomass_stem_birch_Marklund,                           kStemBirch)
MARKLUND_DH(Biomass_bark_of_stem_birch_Marklund,                   kBarkBirch)
// The living branches of birch carry the coefficients of its stem bark.
MARKLUND_DH(Biomass_living_branches_without_leaves_birch_Marklund, kBarkBirch)
MARKLUND_DH(Biomass_foliage_birch_Marklund,                        kFoliageBirch)
MARKLUND_DH(Biomass_dead_branches_birch_Marklund,                  kDeadBranchesBirch)

#undef MARKLUND_DH

#define MARKLUND_D(name, coefficients) \
    int name(double d, MODEL_TAIL) \
    { \
        return store_scalar(marklund_d(coefficients, d), multiplier, n_rows, result); \
    }

MARKLUND_D(Biomass_stump_pine_Marklund,          kStumpPine)
MARKLUND_D(Biomass_little_roots_pine_Marklund,   kLittleRootsPine)
MARKLUND_D(Biomass_stump_spruce_Marklund,        kStumpSpruce)
MARKLUND_D(Biomass_little_roots_spruce_Marklund, kLittleRootsSpruce)
// Stump and little roots of birch carry the pine coefficients.
MARKLUND_D(Biomass_stump_birch_Marklund,         kStumpPine)
MARKLUND_D(Biomass_little_roots_birch_Marklund,  kLittleRootsPine)

#undef MARKLUND_D

#define MARKLUND_BIG_ROOTS(name, coefficients) \
    int name(double d, MODEL_TAIL) \
    { \
        return store_scalar(marklund_big_roots(coefficients, d), multiplier, n_rows, result); \
    }

MARKLUND_BIG_ROOTS(Biomass_big_roots_pine_Marklund,   kBigRootsPine)
MARKLUND_BIG_ROOTS(Biomass_big_roots_spruce_Marklund, kBigRootsSpruce)
// Big roots of birch: the pine function, little-root term included.
MARKLUND_BIG_ROOTS(Biomass_big_roots_birch_Marklund,  kBigRootsPine)

#undef MARKLUND_BIG_ROOTS
