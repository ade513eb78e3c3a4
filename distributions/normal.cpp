// Normal distribution numerics.
#include "normal.h"

#include <cmath>
#include <limits>

namespace {

// Algorithm AS 241 (Wichura 1988), PPND16: the coefficients of the three
// rational approximations, constant term first, as published.
// Central region |p - 0.5| <= 0.425, in r = 0.180625 - q^2.
constexpr double kA[8] = {
    3.3871328727963666080e0,  1.3314166789178437745e+2, 1.9715909503065514427e+3,
    1.3731693765509461125e+4, 4.5921953931549871457e+4, 6.7265770927008700853e+4,
    3.3430575583588128105e+4, 2.5090809287301226727e+3,
};
constexpr double kB[8] = {
    1.0,                      4.2313330701600911252e+1, 6.8718700749205790830e+2,
    5.3941960214247511077e+3, 2.1213794301586595867e+4, 3.9307895800092710610e+4,
    2.8729085735721942674e+4, 5.2264952788528545610e+3,
};
// Intermediate tail, r = sqrt(-ln(min(p, 1 - p))) <= 5, in r - 1.6.
constexpr double kC[8] = {
    1.42343711074968357734e0, 4.63033784615654529590e0, 5.76949722146069140550e0,
    3.64784832476320460504e0, 1.27045825245236838258e0, 2.41780725177450611770e-1,
    2.27238449892691845833e-2, 7.74545014278341407640e-4,
};
constexpr double kD[8] = {
    1.0,                       2.05319162663775882187e0,  1.67638483018380384940e0,
    6.89767334985100004550e-1, 1.48103976427480074590e-1, 1.51986665636164571966e-2,
    5.47593808499534494600e-4, 1.05075007164441684324e-9,
};
// Far tail, r > 5, in r - 5.
constexpr double kE[8] = {
    6.65790464350110377720e0,  5.46378491116411436990e0,  1.78482653991729133580e0,
    2.96560571828504891230e-1, 2.65321895265761230930e-2, 1.24266094738807843860e-3,
    2.71155556874348757815e-5, 2.01033439929228813265e-7,
};
constexpr double kF[8] = {
    1.0,                       5.99832206555887937690e-1, 1.36929880922735805310e-1,
    1.48753612908506148525e-2, 7.86869131145613259100e-4, 1.84631831751005468180e-5,
    1.42151175831644588870e-7, 2.04426310338993978564e-15,
};
constexpr double kSplit1 = 0.425;
constexpr double kSplit2 = 5.0;
constexpr double kConst1 = 0.180625;
constexpr double kConst2 = 1.6;

// Algorithm AS 66 (Hill 1973): branch points and continued-fraction constants.
constexpr double kLtone = 1.28;   // central formula up to here
constexpr double kUtzero = 12.7;  // upper tail taken as 0 beyond here

}  // namespace

double normal_01_cdf(double x)
{
    const double ax = std::fabs(x);
    const double y = 0.5 * x * x;
    double q;
    if (ax <= kLtone) {
        q = 0.5 - ax * (0.398942280444 - 0.399903438504 * y /
                        (y + 5.75885480458 - 29.8213557808 /
                         (y + 2.62433121679 + 48.6959930692 / (y + 5.92885724438))));
    } else if (ax <= kUtzero) {
        q = std::exp(-y) * 0.398942280385 /
            (ax - 3.8052e-08 + 1.00000615302 /
             (ax + 0.000398064794 + 1.98615381364 /
              (ax - 0.151679116635 + 5.29330324926 /
               (ax + 4.8385912808 - 15.1508972451 /
                (ax + 0.742380924027 + 30.789933034 / (ax + 3.99019417011))))));
    } else {
        q = 0.0;  // also for NaN: both range tests fail
    }
    return x < 0 ? q : 1.0 - q;
}

double normal_cdf(double x, double mean, double sd)
{
    return normal_01_cdf((x - mean) / sd);
}

double normal_cdf_sb(double x, double gamma, double delta, double lambda, double xi)
{
    return normal_01_cdf(gamma + delta * std::log((x - xi) / (xi + lambda - x)));
}

double d_huge()
{
    return std::numeric_limits<double>::infinity();
}

double dpoly_value(int n, const double *a, double x)
{
    if (n <= 0) return 0.0;
    // Starting from the highest coefficient rather than from 0 * x keeps
    // a[0] for n = 1 at every x (0 * inf would be NaN); otherwise the same.
    double value = a[n - 1];
    for (int i = n - 2; i >= 0; --i) value = value * x + a[i];
    return value;
}

double normal_01_cdf_inv(double p)
{
    if (p <= 0) return -d_huge();
    if (p >= 1) return d_huge();
    const double q = p - 0.5;
    if (std::fabs(q) <= kSplit1) {
        const double r = kConst1 - q * q;
        return q * dpoly_value(8, kA, r) / dpoly_value(8, kB, r);
    }
    double r = q < 0 ? p : 1.0 - p;
    r = std::sqrt(-std::log(r));
    double value;
    if (r <= kSplit2) {
        r = r - kConst2;
        value = dpoly_value(8, kC, r) / dpoly_value(8, kD, r);
    } else {
        r = r - kSplit2;
        value = dpoly_value(8, kE, r) / dpoly_value(8, kF, r);
    }
    if (q < 0) value = -value;
    return value;
}

double normal_cdf_inv(double p, double mean, double sd)
{
    if (p < 0 || p > 1) return std::numeric_limits<double>::quiet_NaN();
    return sd * normal_01_cdf_inv(p) + mean;
}
