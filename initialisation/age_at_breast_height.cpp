// Age at breast height of a stand from its site type, median diameter and age.
#include "frame.h"

namespace {

// The share of the stand age spent below breast height: by the median
// diameter, and on the poorer sites (code above 3) larger for small trees.
double breast_height_share(double site, double D_gM)
{
    const bool fertile = site <= 3;
    if (D_gM <= 2) return fertile ? 0.1 : 0.2;
    if (D_gM > 2 && D_gM <= 5) return fertile ? 0.2 : 0.3;
    if (D_gM > 5 && D_gM <= 10) return 0.5;
    return 0.6;
}

}  // namespace

// The site code is compared as given, not truncated.  The estimate is never
// below the median diameter.
int Fix_age_at_breast_height_ZRV(double site, double D_gM, double Age, MODEL_TAIL)
{
    const double f = Age * breast_height_share(site, D_gM);
    *n_rows = 1;
    result[0] = D_gM > f ? D_gM : f;
    return 1;
}
