// The diameter calibration as the height lists define it, pass after pass.
//
//   L = sum (d/2)^2 (s pi) d / sum (d/2)^2 (s pi), the basal-area-weighted
//   mean diameter of the rows;
//   repeat:
//     L below the target by more than the tolerance: every diameter that is
//     not 0 grows by a step;
//     L above the target by more than the tolerance: every diameter above a
//     step shrinks by a step;
//     L computed again;
//   until L lies within the tolerance (the first pass always runs);
//   finally every diameter strictly between 0 and 0.1 is set to 0.1.
//
// Where the loop ends otherwise: after kMaxCalibrationPasses passes; after a
// pass that moves no diameter (every later pass would leave the list as it
// is); when L is beyond the double range (stem numbers near it), the list
// left as it is; and a list whose stem numbers are all subnormal (below
// about 2.2e-308 a class) has basal areas of rounding alone, so its L is
// taken as NaN and it is not calibrated.
//
// calibrate_passes is that loop.  A `Runs` policy may make many passes in
// one go where it is certain of them (height_calibration_runs.cpp), or stop
// at a work limit; calibrate_pass_by_pass, with none, is the definition
// itself and the oracle of the tests.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstddef>

#include "class_engine.h"
#include "height_calibration.h"

inline double &calibration_diameter(const CalibrationRows &list, int k)
{
    return list.rows[static_cast<std::size_t>(k) * list.stride + list.d_col];
}

inline double calibration_stems(const CalibrationRows &list, int k)
{
    return list.rows[static_cast<std::size_t>(k) * list.stride + list.s_col];
}

// L: NaN when no row has basal area.
inline double weighted_mean_diameter(const CalibrationRows &list)
{
    double weighted = 0.0;
    double basal = 0.0;
    for (int k = 0; k < list.count; ++k) {
        const double d = calibration_diameter(list, k);
        const double half = d / 2;
        const double g = (half * half) * (calibration_stems(list, k) * kPi);
        weighted += g * d;
        basal += g;
    }
    return weighted / basal;
}

// One pass up or down (or neither); true when it moved a diameter.
inline bool calibration_pass(const CalibrationRows &list, bool up, bool down)
{
    bool moved = false;
    if (up) {
        for (int k = 0; k < list.count; ++k) {
            double &d = calibration_diameter(list, k);
            if (d != 0) {
                d = d + kCalibrationStep;
                moved = true;
            }
        }
    }
    if (down) {
        for (int k = 0; k < list.count; ++k) {
            double &d = calibration_diameter(list, k);
            if (d > kCalibrationStep) {
                d = d - kCalibrationStep;
                moved = true;
            }
        }
    }
    return moved;
}

// The loop.  Before a pass that would move the list toward the target it
// asks `runs`:
//   int certain_passes(up, list, mean, target, passes_left)
//       how many passes from here (at most passes_left) are certain to move
//       the diameters and nothing else; 0 for none;
//   double advance(up, list, run)
//       makes them and returns L after them;
//   bool may_pass(list)
//       whether one more pass may be made alone (the first is made anyway);
//       false ends the calibration as stopped.
template <class Runs>
CalibrationOutcome calibrate_passes(const CalibrationRows &list, double target, int max_passes, Runs &runs)
{
    CalibrationOutcome out;
    if (list.count <= 0) return out;
    double largest_stems = 0.0;  // NaN rows count as 0
    for (int k = 0; k < list.count; ++k) largest_stems = std::fmax(largest_stems, calibration_stems(list, k));
    double mean = largest_stems < DBL_MIN ? NAN : weighted_mean_diameter(list);
    do {
        const bool up = mean < target && std::fabs(mean - target) > kCalibrationTolerance;
        const bool down = mean > target && std::fabs(mean - target) > kCalibrationTolerance;
        if (up || down) {
            if (!(std::fabs(mean) < INFINITY)) break;
            const int run = runs.certain_passes(up, list, mean, target, max_passes - out.passes);
            if (run > 0) {
                mean = runs.advance(up, list, run);
                out.passes += run;
                continue;
            }
            if (!runs.may_pass(list) && out.passes > 0) {  // the first pass is always made
                out.stopped = true;
                break;
            }
        }
        const bool moved = calibration_pass(list, up, down);
        mean = weighted_mean_diameter(list);
        ++out.passes;
        if (!moved) break;
    } while (!(std::fabs(mean - target) <= kCalibrationTolerance) && out.passes < max_passes);
    out.converged = std::fabs(mean - target) <= kCalibrationTolerance;

    for (int k = 0; k < list.count; ++k) {
        double &d = calibration_diameter(list, k);
        if (d > 0 && d < kCalibrationFloor) d = kCalibrationFloor;
    }
    return out;
}

// No runs, no limit.
struct NoRuns {
    int certain_passes(bool, const CalibrationRows &, double, double, int) { return 0; }
    double advance(bool, const CalibrationRows &, int) { return NAN; }
    bool may_pass(const CalibrationRows &) { return true; }
};

// The definition: every pass made, at most max_passes of them.
inline CalibrationOutcome calibrate_pass_by_pass(const CalibrationRows &list, double target,
                                                 int max_passes = kMaxCalibrationPasses)
{
    NoRuns none;
    return calibrate_passes(list, target, max_passes, none);
}
