// Diameter calibration of the height class lists: the breast-height
// diameters of the rows are shifted in steps of 0.01 cm until the
// basal-area-weighted mean diameter of the list lies within 0.01 cm of a
// target, and diameters left between 0 and 0.1 cm are raised to 0.1.
#pragma once

// Step of one pass and the accepted distance from the target, cm.
inline constexpr double kCalibrationStep = 0.01;
inline constexpr double kCalibrationTolerance = 0.01;

// Most passes a calibration makes.  Each pass moves the weighted mean
// diameter by at most about one step, so the bound covers a distance of
// some 1000 cm between the list and its target: every list a tree stand
// can give converges well within it.  A list that has not converged by
// then keeps the diameters of its last pass.  The passes are what the
// result is defined by; where many of them are certain to move every
// diameter alike they are made as runs (height_calibration.cpp), so that a
// long list with a far target costs a few walks over its rows, not 100000.
// The runs take working memory of about 100 bytes a row; where that cannot
// be had, the passes are made one at a time.
inline constexpr int kMaxCalibrationPasses = 100000;

struct CalibrationOutcome {
    int passes;       // passes made (at least 1 when there are rows)
    bool converged;   // the weighted mean ended within the tolerance
};

// The basal-area-weighted mean diameter of `count` rows of `stride` doubles,
// diameter in column d_col, stems in column s_col:
// sum (d/2)^2 (s pi) d / sum (d/2)^2 (s pi).  NaN when no row has basal area.
double weighted_mean_diameter(const double *rows, int count, int stride, int d_col, int s_col);

// Calibrates the diameters of the rows in place towards `target`:
//   repeat: below the target by more than the tolerance, every diameter
//   that is not 0 grows by a step; above it by more than the tolerance,
//   every diameter above a step shrinks by a step; until the weighted mean
//   lies within the tolerance (the first pass always runs).
// Diameters of 0 (classes below breast height) never move.  A pass that
// moves no diameter leaves the list as it is for every later pass, so the
// loop ends there; otherwise it ends after kMaxCalibrationPasses.  Finally
// every diameter strictly between 0 and 0.1 is set to 0.1.
CalibrationOutcome calibrate_diameters(double *rows, int count, int stride, int d_col, int s_col,
                                       double target);

// The target of the normal height distributions' calibration: D_gM, but at
// least 0.6 cm for pine (1, 8) and spruce (2), at least 0.15 cm for the
// other tree species (2 < species < 8, 9); D_gM itself for any other code.
// A NaN D_gM stays NaN (the list then keeps its curve diameters).
double diameter_target(double D_gM, double species);

// At least `bound`: D_gM when it is not below `bound` (NaN included).
inline double bounded_target(double D_gM, double bound)
{
    return D_gM < bound ? bound : D_gM;
}
