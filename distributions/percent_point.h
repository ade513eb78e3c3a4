// Percent-point diameter distributions: twelve percentile diameters with a
// distribution function linear between them.
#pragma once

// Percentile table: the diameters D0, D10, ..., D90, D95, D100 (cm), the
// cumulative proportions at them, and the proportion steps from the
// previous point.
struct PercentPointTable {
    double d[12];
    double p[12];
    double dp[12];
};

// The constant part of the table (proportions and steps), diameters zero.
extern const PercentPointTable kPercentPointTemplate;

// The distribution function at diameter x: linear interpolation of the
// cumulative proportion on the first segment whose upper diameter is at
// least x; 0 on a segment of no positive width.  Above D100 the whole
// distribution lies below x and the value is 1; NaN gives NaN.
double get_percent_point_cdf_value(double x, const PercentPointTable &table);

// Writes the class rows (mid-diameter, stems per ha) of n_classes classes
// of class_width from D0 to D100 that add up to N, dropping classes below
// min_class_N; returns the row count (at most n_classes).
int construct_diamdist_using_percent_point(double class_width, const PercentPointTable &table, double N,
                                           int n_classes, double min_class_N, double *result);
