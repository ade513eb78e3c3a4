// Diameter calibration of the height class lists.
#include "height_calibration.h"

#include <cmath>
#include <cstddef>

#include "class_engine.h"

double weighted_mean_diameter(const double *rows, int count, int stride, int d_col, int s_col)
{
    double weighted = 0.0;
    double basal = 0.0;
    for (int k = 0; k < count; ++k) {
        const double *row = rows + static_cast<std::size_t>(k) * stride;
        const double d = row[d_col];
        const double half = d / 2;
        const double g = (half * half) * (row[s_col] * kPi);
        weighted += g * d;
        basal += g;
    }
    return weighted / basal;
}

CalibrationOutcome calibrate_diameters(double *rows, int count, int stride, int d_col, int s_col,
                                       double target)
{
    CalibrationOutcome out{0, false};
    if (count <= 0) return out;
    double mean = weighted_mean_diameter(rows, count, stride, d_col, s_col);
    do {
        bool moved = false;
        if (mean < target && std::fabs(mean - target) > kCalibrationTolerance) {
            for (int k = 0; k < count; ++k) {
                double &d = rows[static_cast<std::size_t>(k) * stride + d_col];
                if (d != 0) {
                    d = d + kCalibrationStep;
                    moved = true;
                }
            }
        }
        if (mean > target && std::fabs(mean - target) > kCalibrationTolerance) {
            for (int k = 0; k < count; ++k) {
                double &d = rows[static_cast<std::size_t>(k) * stride + d_col];
                if (d > kCalibrationStep) {
                    d = d - kCalibrationStep;
                    moved = true;
                }
            }
        }
        mean = weighted_mean_diameter(rows, count, stride, d_col, s_col);
        ++out.passes;
        if (!moved) break;
    } while (!(std::fabs(mean - target) <= kCalibrationTolerance) && out.passes < kMaxCalibrationPasses);
    out.converged = std::fabs(mean - target) <= kCalibrationTolerance;

    for (int k = 0; k < count; ++k) {
        double &d = rows[static_cast<std::size_t>(k) * stride + d_col];
        if (d > 0 && d < 0.1) d = 0.1;
    }
    return out;
}

double diameter_target(double D_gM, double species)
{
    if (species == 1.0 || species == 8.0 || species == 2.0) return bounded_target(D_gM, 0.6);
    if ((species > 2 && species < 8) || species == 9.0) return bounded_target(D_gM, 0.15);
    return D_gM;
}
