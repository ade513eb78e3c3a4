// Height class generators of the young-stand tree lists: normal and
// Weibull height distributions laid out by the class engine, with and
// without a breast-height diameter per class.
//
// Every generator lays out n classes of width w from h_min: the first with
// its mid at h_min + w/2, each next one w higher, the last one the remainder
// up to h_max (a single class runs from h_min to h_max).  It writes its rows
// from result[0] on and never more than n rows.
#pragma once

// ------------------------------------------------------------ normal heights

// Rows of five: mid-height (m), diameter (cm), stems/ha, 1 below 1.3 m,
// 1 from 1.3 m up.  Stems (F(upper) - F(lower)) * t * N with the tail
// correction t = 1 / (1 - (F(h_min) + (1 - F(h_max)))), so the rows add up
// to N; columns 1, 3 and 4 are left as the caller had them.  Returns n.
int construct_heightdist_using_normaldist(double mean, double sd, double N, double w, double h_min,
                                          double h_max, int n, double *result);

// The same layout with every column written: classes below min_class_N
// stems are dropped and the rest scaled to N (or the three-row fallback),
// diameters from the species curve, then calibrated towards the target of
// D_gM.  Returns the rows written (nothing is allocated, whatever n).
int construct_heightdist_using_normaldist_with_diameters(double mean, double sd, double N, double w,
                                                         double h_min, double h_max, double species,
                                                         double D_gM, int n, double min_class_N,
                                                         double *result);

// A class of the normal list with diameters: the mid-height it is written
// with and the diameter it starts the calibration from.
struct HeightAndDiameter {
    double height;
    double diameter;
};

// Below 1.2999 m: diameter 0.  1.2999 to 1.3 m: written as 1.3 m with 0.1
// cm; above 1.3 up to 1.3001 m: written as 1.3002 m with 0.1 cm.  Higher:
// the height-diameter curve of pine (1, 8), spruce (2) or the other species
// (2 < species < 8, 9; also every code outside these groups).
HeightAndDiameter normal_class_height_and_diameter(double h, double species);

// ------------------------------------------------------------ Weibull heights

// Rows of two: mid-height (m), stems/ha, from F(x) = 1 - exp(-(x/b)^c) with
// the tail correction; the rows add up to N.  Returns n.
int construct_heightdist_using_Weibull_2_parameters(double b, double c, double w, double N,
                                                    double h_min, double h_max, int n,
                                                    double *result);

// Rows of two from F(x) = 1 - exp(-((x - a)/b)^c), F = 0 at and below a,
// with the tail correction.  Returns n.
int construct_heightdist_using_Weibull_3_parameters(double a, double b, double c, double w,
                                                    double N, double h_min, double h_max, int n,
                                                    double *result);

// Rows of three: diameter (cm), mid-height (m), stems/ha, from the
// two-parameter Weibull without tail correction; classes below min_class_N
// dropped and the rest scaled to N (or the three-row fallback); diameters
// from the young-pine curve, calibrated towards max(D_gM, 0.6).  Returns
// the rows written.
int construct_heightdist_with_diameters_using_Weibull_2_parameters(double b, double c, double w,
                                                                   double N, double D_gM,
                                                                   double H_gM, double H_x,
                                                                   double h_min, double h_max,
                                                                   int n, double min_class_N,
                                                                   double *result);

// Young-pine diameter of a class of mid-height h: 0 below 1.2999 m.
double young_pine_class_diameter(double h, double D_gM, double H_gM, double H_x);
