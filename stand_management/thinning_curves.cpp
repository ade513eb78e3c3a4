/*
 * Evaluates the two cubics of one table row at a height held within that row's range.
 */
#include "thinning_curves.h"

#include <cmath>

void thinning_curve(ThinningCurveId curve, double H, double *out)
{
    const ThinningCurve &c = kThinningCurves[curve];
    double Hc = H;
    // Both comparisons are false for NaN, which therefore passes through; with limits 12 and 22, a
    // height of 25 becomes 22.
    if (H < c.H_lo)
        Hc = c.H_lo;
    else if (H > c.H_hi)
        Hc = c.H_hi;
    const double A = c.a3 * std::pow(Hc, 3) + c.a2 * std::pow(Hc, 2) + c.a1 * Hc + c.a0;
    const double B = c.b3 * std::pow(Hc, 3) + c.b2 * std::pow(Hc, 2) + c.b1 * Hc + c.b0;
    out[0] = A;
    out[1] = B + 1;
    out[2] = B - 1;
}
