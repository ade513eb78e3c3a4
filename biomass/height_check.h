// The one check of the biomass equations that take the logarithm of the
// height (Marklund's of diameter and height, Repola's form with ln h).
#pragma once

#include "frame.h"

// Reports "h<=0(h=...) " for a failing call; returns 0.
inline int report_height_not_positive(double h, char *err_text)
{
    Checks checks;
    checks.add("h<=0(h=", h);
    return checks.report(err_text);
}
