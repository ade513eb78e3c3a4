// The stump diameter that the Repola and Repola-Ojansuu equations and the
// stem density models start from.
#pragma once

// d_s = 2 + 1.25 * d (cm), evaluated as d * 1.25 + 2.
inline double stump_diameter(double d)
{
    return d * 1.25 + 2;
}
