// Stem profile of one tree from Laasasenaho's taper curve: section heights,
// diameters and the cumulative stem volume.
#pragma once

#include "strided.h"

namespace stemcut {

// Columns of a stem profile row.
constexpr int kStemHeight = 0;    // height of the section's upper end
constexpr int kStemDiameter = 1;  // stem diameter at that height
constexpr int kStemVolume = 2;    // cumulative volume from the stump up to it
constexpr int kStemColumns = 3;

// Height of the stump, at least 0.1.  Species 1 and 2 have formulas of their
// own; every other code (8 included) shares the third.
double stump_height(int species, double dbh, double height);

// Diameter at height h of a tree of height H relative to the diameter at one
// fifth of the height; the pine curve serves codes 1 and 8, spruce code 2 and
// birch every other code.
double taper_ratio(int species, double h, double H);

// Volume of a truncated cone of length L with end diameters D1 and D2.
double frustum_volume(double L, double D1, double D2);

// Fills rows 0 .. n_sections - 1 of `stem` with (upper height, diameter,
// cumulative volume) of sections of length `step` from the stump upward and
// returns the total volume (0 when n_sections <= 0).  The caller guarantees
// n_sections rows of three columns.
double compute_treestem(StridedMatrix stem, int species, int n_sections, double dbh,
                        double height, double step);

// The stem from the stump itself, as the package's bucking takes it: row 0 is
// the stump (its height, the diameter there and volume 0), exactly what
// compute_treestem writes for one section of length 0, and rows 1 ..
// n_sections exactly what it writes for n_sections sections of `step`.
// `rows` holds n_sections + 1 contiguous rows of three doubles.  The same
// arithmetic in the same order; only the square of each section's end
// radius is computed once for the two sections it bounds, and a point at
// the very top (relative distance 0) takes the curve's value there, 0,
// without evaluating its terms.  Returns the total volume.
double profile_from_stump(double *rows, int species, int n_sections, double dbh, double height,
                          double step);

}  // namespace stemcut
