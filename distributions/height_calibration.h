// Diameter calibration of the height class lists: the breast-height
// diameters of the rows are shifted in steps of 0.01 cm until the
// basal-area-weighted mean diameter of the list lies within 0.01 cm of a
// target, and diameters left between 0 and 0.1 cm are raised to 0.1.
//
// Three files: this one, what the models call; height_calibration_passes.h,
// the calibration as it is defined, pass after pass (the tests' oracle);
// height_calibration_runs.cpp, which makes the same passes as certified runs
// within a bounded amount of work.
#pragma once

// Step of one pass and the accepted distance from the target, cm.
inline constexpr double kCalibrationStep = 0.01;
inline constexpr double kCalibrationTolerance = 0.01;
// The least diameter a calibrated class above breast height keeps, cm.
inline constexpr double kCalibrationFloor = 0.1;

// Most passes a calibration makes.  Each pass moves the weighted mean
// diameter by at most about one step, so the bound covers a distance of
// some 1000 cm between the list and its target: every list a tree stand
// can give converges well within it.  A list that has not converged by
// then keeps the diameters of its last pass.
inline constexpr int kMaxCalibrationPasses = 100000;

// The work of a calibration, beyond setting up (generating its rows, one
// walk to check them, one sort): the passes made one at a time cost the
// list's row count each and take at most kCalibrationWorkLimit row steps in
// all; at most kMaxCalibrationRuns runs of certified passes are tried, each
// a few walks over the rows.  The first pass is always made.  A list of at
// most kCalibrationWorkLimit / kMaxCalibrationPasses = 671 rows can make
// every pass one at a time and never meets the limit; a longer list meets
// it only where its passes cannot be certified as runs (see
// height_calibration_runs.cpp: stems near either end of the double range,
// rows with negative stems, no working memory for the runs).  It then keeps
// the diameters of the last pass made, as at kMaxCalibrationPasses.
inline constexpr long long kCalibrationWorkLimit = 1LL << 26;
inline constexpr int kMaxCalibrationRuns = 32;

// The rows a calibration works on: `count` rows of `stride` doubles, the
// diameter in column d_col, the stems in column s_col.
struct CalibrationRows {
    double *rows;
    int count, stride, d_col, s_col;
};

struct CalibrationOutcome {
    int passes = 0;          // passes made (at least 1 when there are rows)
    bool converged = false;  // the weighted mean ended within the tolerance
    bool stopped = false;    // ended by the work limit (runs only)
    long long work = 0;      // row steps of the passes made alone (runs only)
    int runs_tried = 0;      // runs tried, made or not (runs only)
};

// Calibrates the diameters of the rows in place towards `target`, with the
// diameters the passes as defined give (height_calibration_passes.h) up to
// the work limit.  What the models call.
void calibrate_diameters(double *rows, int count, int stride, int d_col, int s_col, double target);

// The same, telling how it ended (the tests and benchmarks ask).
CalibrationOutcome calibrate_in_runs(const CalibrationRows &list, double target);

// At least `bound`: D_gM when it is not below `bound` (NaN included).
inline double bounded_target(double D_gM, double bound)
{
    return D_gM < bound ? bound : D_gM;
}

// The target of the normal height distributions' calibration: D_gM, but at
// least 0.6 cm for pine (1, 8) and spruce (2), at least 0.15 cm for the
// other tree species (2 < species < 8, 9); D_gM itself for any other code.
// A NaN D_gM stays NaN (the list then keeps its curve diameters).
inline double diameter_target(double D_gM, double species)
{
    if (species == 1.0 || species == 8.0 || species == 2.0) return bounded_target(D_gM, 0.6);
    if ((species > 2 && species < 8) || species == 9.0) return bounded_target(D_gM, 0.15);
    return D_gM;
}
