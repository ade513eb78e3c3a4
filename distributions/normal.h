// Normal distribution numerics: the standard normal distribution function
// (continued fractions of Algorithm AS 66), its inverse (Algorithm AS 241,
// PPND16), the normal distribution with a given mean and standard deviation,
// and the distribution function of Johnson's SB distribution.
//
// Pure functions of their arguments; infinities and NaN pass through the
// arithmetic, nothing is reported and nothing ends the process.
#pragma once

// Phi(x).  The tail is cut at |x| = 12.7 (0 or 1 beyond); NaN gives 1.
double normal_01_cdf(double x);

// Phi((x - mean) / sd); sd is not checked.
double normal_cdf(double x, double mean, double sd);

// Johnson SB distribution function: Phi(gamma + delta * ln((x - xi) / (xi + lambda - x))).
// xi is the lower end, lambda the range (upper end xi + lambda), gamma and
// delta the shape parameters.  0 at xi, 1 at xi + lambda, and 1 outside the
// range (the logarithm is NaN there).
double normal_cdf_sb(double x, double gamma, double delta, double lambda, double xi);

// Positive infinity.
double d_huge();

// a[0] + a[1] x + ... + a[n-1] x^(n-1) by Horner's rule from the highest
// coefficient down; 0 for n <= 0.
double dpoly_value(int n, const double *a, double x);

// The standard normal quantile z with Phi(z) = p (AS 241, PPND16, about
// 1 part in 1e16).  -inf for p <= 0, +inf for p >= 1, NaN for NaN.
double normal_01_cdf_inv(double p);

// mean + sd * normal_01_cdf_inv(p).  A probability outside [0, 1] has no
// quantile and gives NaN.
double normal_cdf_inv(double p, double mean, double sd);
