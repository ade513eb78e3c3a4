// Lists of (diameter, stems) rows as the height models with diameters give
// them, for the calibration tests and bench/bench_calibration.cpp.
#pragma once

#include <cmath>
#include <vector>

#include "height_generators.h"

// `classes` classes from h_low to h_low + h_range m with the diameters of
// the normal list's species curve (0 below breast height, 0.1 at it) and
// `stems` in all, shared by a bell exp(-(h - peak)^2 / spread).
inline std::vector<double> curve_list(int classes, double h_low, double h_range, double species, double stems,
                                      double peak, double spread)
{
    std::vector<double> v;
    for (int k = 0; k < classes; ++k) {
        const double h = h_low + k * (h_range / (classes - 1));
        v.push_back(normal_class_height_and_diameter(h, species).diameter);
        v.push_back(stems / classes * std::exp(-(h - peak) * (h - peak) / spread));
    }
    return v;
}

// The list of the normal model with diameters for H_gM 1 m, N 1e303 and
// 100000 classes of 0.00001 m (a call the fuzzers found), cut down to 100
// classes: one above breast height (0.0388 cm, 9.2e301 stems) among
// classes below it.
inline std::vector<double> top_of_range_list()
{
    std::vector<double> v;
    for (int k = 0; k < 99; ++k) {
        v.push_back(0.0);
        v.push_back(5.0e289 * (1 + 0.001 * k));
    }
    v.push_back(0.038805);
    v.push_back(9.2e301);
    return v;
}
