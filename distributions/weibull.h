// Weibull diameter distributions: the class generators of the species
// models, a Weibull distribution of basal area over diameter
// F(d) = 1 - exp(-((d - a)/b)^c) from d_min = a up to d_max.
#pragma once

// Rows (mid-diameter, stems per ha) of n_classes classes of class_width
// from d_min to d_max whose basal area adds up to BA; classes below
// min_class_N are dropped.  Returns the row count (at most n_classes).
int construct_diamdist_using_Weibull(double a, double b, double c, double class_width, double BA,
                                     double d_min, double d_max, int n_classes, double min_class_N,
                                     double *result);

// The same classes with their stems normalised so that they add up to N.
int construct_diamdist_using_Weibull_only_N_measured(double a, double b, double c, double class_width,
                                                     double BA, double N, double d_min, double d_max,
                                                     int n_classes, double min_class_N, double *result);
