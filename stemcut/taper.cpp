#include "taper.h"

#include <cmath>

namespace stemcut {

namespace {

// Laasasenaho's taper polynomial in x = 1 - h/H:
// b1 x + b2 x^2 + b3 x^3 + b5 x^5 [+ b8 x^8] + b13 x^13 + b21 x^21 + b34 x^34.
// The spruce curve has no x^8 term at all (not a zero coefficient).
struct TaperCurve {
    double b1, b2, b3, b5, b8, b13, b21, b34;
    bool has_x8;
};

//                                b1       b2        b3       b5       b8       b13     b21      b34
constexpr TaperCurve kPine   = {2.1288,  -0.63157, -1.6082,  2.4886, -2.4147,  2.3619, -1.7539,  1.0817, true};
constexpr TaperCurve kSpruce = {2.3366,  -3.2684,   3.6513, -2.2608,  0,       2.1501, -2.7412,  1.8876, false};
constexpr TaperCurve kBirch  = {0.93838,  4.106,   -7.8517,  7.8993, -7.5018,  6.3863, -4.3918,  2.1604, true};

const TaperCurve &taper_curve(int species)
{
    if (species == 1 || species == 8) return kPine;
    if (species == 2) return kSpruce;
    return kBirch;
}

double taper_polynomial(const TaperCurve &b, double x)
{
    double sum = b.b1 * x;
    sum = sum + b.b2 * std::pow(x, 2.0);
    sum = sum + b.b3 * std::pow(x, 3.0);
    sum = sum + b.b5 * std::pow(x, 5.0);
    if (b.has_x8) sum = sum + b.b8 * std::pow(x, 8.0);
    sum = sum + b.b13 * std::pow(x, 13.0);
    sum = sum + b.b21 * std::pow(x, 21.0);
    sum = sum + b.b34 * std::pow(x, 34.0);
    return sum;
}

// The constant of the volume formula, with exactly these digits.
constexpr double kPi = 3.14159265;

}  // namespace

double stump_height(int species, double dbh, double height)
{
    double s;
    if (species == 1)
        s = (0.4456 * dbh + 0.0952 * height) / 100;
    else if (species == 2)
        s = (0.5089 * dbh + 0.56 * height) / 100;
    else
        s = (0.4862 * dbh + 0.4979 * height) / 100;
    return s < 0.1 ? 0.1 : s;
}

double taper_ratio(int species, double h, double H)
{
    return taper_polynomial(taper_curve(species), 1 - h / H);
}

double frustum_volume(double L, double D1, double D2)
{
    double r1 = D1 * 0.5;
    double r2 = D2 * 0.5;
    return ((std::pow(r1, 2.0) + r1 * r2) + std::pow(r2, 2.0)) * (kPi * L) / 3;
}

double compute_treestem(StridedMatrix stem, int species, int n_sections, double dbh,
                        double height, double step)
{
    double s = stump_height(species, dbh, height);
    double reference_diameter = dbh / taper_ratio(species, 1.3, height);
    double u = s + step;
    double d_prev = taper_ratio(species, s, height) * reference_diameter;
    double v = 0;
    for (int i = 0; i < n_sections; ++i) {
        double d = taper_ratio(species, u, height) * reference_diameter;
        // Every section counts its full length, also one cut back to the top.
        v = v + frustum_volume(step, d_prev, d);
        stem.set(i, kStemHeight, u);
        stem.set(i, kStemDiameter, d);
        stem.set(i, kStemVolume, v);
        u = u + step;
        if (u > height) u = height;
        d_prev = d;
    }
    return v;
}

namespace {

// frustum_volume(L, D1, D2) with r = D / 2 and the squares of r given.
double frustum_of_radii(double L, double r1, double r1_squared, double r2, double r2_squared)
{
    return ((r1_squared + r1 * r2) + r2_squared) * (kPi * L) / 3;
}

// taper_polynomial at x, where x = 0 (the top) gives +0 as every term does.
double taper_at(const TaperCurve &b, double x)
{
    return x == 0 ? 0.0 : taper_polynomial(b, x);
}

}  // namespace

double profile_from_stump(double *rows, int species, int n_sections, double dbh, double height,
                          double step)
{
    const TaperCurve &curve = taper_curve(species);
    const double s = stump_height(species, dbh, height);
    const double reference_diameter = dbh / taper_at(curve, 1 - 1.3 / height);
    const double d_stump = taper_at(curve, 1 - s / height) * reference_diameter;
    const double r_stump = d_stump * 0.5, r_stump_squared = std::pow(r_stump, 2.0);
    {   // compute_treestem with one section of length 0
        const double u = s + 0.0;
        const double d = taper_at(curve, 1 - u / height) * reference_diameter;
        const double r = d * 0.5;
        double v = 0;
        v = v + frustum_of_radii(0.0, r_stump, r_stump_squared, r, std::pow(r, 2.0));
        rows[0] = u;
        rows[1] = d;
        rows[2] = v;
    }
    double u = s + step;
    double r_prev = r_stump, r_prev_squared = r_stump_squared;
    double v = 0;
    for (int i = 0; i < n_sections; ++i) {
        const double d = taper_at(curve, 1 - u / height) * reference_diameter;
        const double r = d * 0.5, r_squared = std::pow(r, 2.0);
        v = v + frustum_of_radii(step, r_prev, r_prev_squared, r, r_squared);
        double *row = rows + 3 * (i + 1);
        row[0] = u;
        row[1] = d;
        row[2] = v;
        u = u + step;
        if (u > height) u = height;
        r_prev = r;
        r_prev_squared = r_squared;
    }
    return v;
}

}  // namespace stemcut
