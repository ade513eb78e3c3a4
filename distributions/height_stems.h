// How the height lists turn class probabilities into stems: the two ways
// the height families share, as bases of their class families (see
// class_engine.h), and the generation step of the lists with diameters.
#pragma once

#include "class_engine.h"
#include "height_calibration.h"

// Every class kept as it is, its probability times the tail correction
// t = 1 / (1 - (F(h_min) + (1 - F(h_max)))) times N, so the rows add up to N.
struct TailCorrectedStems : ClassFamilyDefaults {
    static constexpr bool kDropsThinClasses = false;
    double N, tail;

    double raw_stems(double p, double) const { return p * tail * N; }
};

// Sets the tail correction of a family from its distribution function.
template <class Family>
void set_tail_correction(Family &fam, double h_min, double h_max)
{
    fam.tail = 1 / (1 - (fam.cdf(h_min) + (1 - fam.cdf(h_max))));
}

// Classes of N * p stems; those below min_class_N are dropped and the rest
// scaled by N / (N - dropped), the three-row fallback sharing N.
struct StemsScaledToN : ClassFamilyDefaults {
    double N;

    double raw_stems(double p, double) const { return N * p; }
    double kept_scale(double dropped, double) const { return N / (N - dropped); }
    double fallback_stems(double, int share, double) const { return N / share; }
};

// Generates the rows of a list with diameters, then calibrates the
// diameter column (stems in column 2) towards `target`.  Returns the rows
// written.
template <class Family>
int classes_with_calibrated_diameters(const Family &fam, ClassRange range, double min_class_N,
                                      int diameter_column, double target, double *result)
{
    const int rows = generate_classes(fam, range, min_class_N, result);
    if (rows > 0) calibrate_diameters(result, rows, Family::kColumns, diameter_column, 2, target);
    return rows;
}
