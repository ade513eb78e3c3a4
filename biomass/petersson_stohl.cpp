// Petersson and Ståhl's functions of stump with roots, of the diameter in
// millimetres; the published functions give grams.
#include <cmath>

#include "frame.h"

namespace {

// D = d * 10, y = exp(D / (D + k) * b1 + b0) / 1000 (grams to kilograms).
struct StumpAndRoots {
    double k, b1, b0;
};

double stump_and_roots(const StumpAndRoots &c, double d)
{
    double D = d * 10;
    double y = std::exp((D / (D + c.k)) * c.b1 + c.b0) / 1000;
    return y;
}

// Family "Petersson_Stohl stump and roots" (source: Petersson_Stohl): pine,
// spruce and birch, in the digits of the published equations (grams).
//                                    k    b1        b0
constexpr StumpAndRoots kPine{        113, 11.06537, 3.44275};
constexpr StumpAndRoots kSpruce{      138, 10.44035, 4.58761};
constexpr StumpAndRoots kBirch{       225, 10.01111, 6.1708};

}  // namespace

#define STUMP_AND_ROOTS(name, coefficients) \
    int name(double d, MODEL_TAIL) \
    { \
        return store_scalar(stump_and_roots(coefficients, d), multiplier, n_rows, result); \
    }

STUMP_AND_ROOTS(Biomass_stump_and_roots_pine_Petersson_Stohl,   kPine)
STUMP_AND_ROOTS(Biomass_stump_and_roots_spruce_Petersson_Stohl, kSpruce)
STUMP_AND_ROOTS(Biomass_stump_and_roots_birch_Petersson_Stohl,  kBirch)

#undef STUMP_AND_ROOTS
