// Development class of a stand, and the interpolated regeneration limit of
// its mean diameter.
#include <limits>

#include "frame.h"

namespace {

// Rules in order, a later one that holds overriding an earlier one; maturity
// for regeneration (rule of class 6) overrides every other.  No rule holds
// only when an input is NaN, and the class is then NaN too.
double development_class(double T, double H, double D, double D_lim, double T_lim)
{
    double c = std::numeric_limits<double>::quiet_NaN();
    if (H < 1.3) c = 2;
    if (H >= 1.3 && D < 8) c = 3;
    if (D >= 8 && D < 16) c = 4;
    if (D >= 16 && D < D_lim && T < T_lim) c = 5;
    if (D >= D_lim || T >= T_lim) c = 6;
    return c;
}

}  // namespace

int Development_class_KV_ZRV(double T, double H, double D, double D_lim, double T_lim, MODEL_TAIL)
{
    return store_scalar(development_class(T, H, D, D_lim, T_lim), multiplier, n_rows, result);
}

// L1 + (L2 - L1) * w; w outside 0 to 1 extrapolates.
int Regeneration_dgm_limit_KV(double L1, double L2, double w, MODEL_TAIL)
{
    const double diff = L2 - L1;
    const double limit = diff * w + L1;
    *n_rows = 1;
    result[0] = limit;
    return 1;
}
