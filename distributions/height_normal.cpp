// Normal height distributions of young stands: a tree list by height
// class, mean H_gM and a standard deviation of 8 % or 13 % of it, with or
// without a breast-height diameter per class.
#include <cmath>
#include <cstddef>

#include "class_engine.h"
#include "frame.h"
#include "height_calibration.h"
#include "height_generators.h"
#include "height_stems.h"
#include "normal.h"

namespace {

// Tail probabilities that bound the height range.
constexpr double kPlainLowTail = 1e-15;
constexpr double kPlainHighTail = 0.999999999999999;
constexpr double kDiameterLowTail = 1e-10;
constexpr double kDiameterHighTail = 0.9999999999;

// Breast height and the band around it whose classes are written at it.
constexpr double kBreastHeight = 1.3;
constexpr double kBreastHeightBand = 0.0001;
constexpr double kAboveBreastHeight = 1.3002;
constexpr double kBreastHeightDiameter = 0.1;

// Height-diameter curve d = exp(ln(h - 1.3) * slope + intercept + bias);
// the bias is a separate addition after the intercept.
struct HeightDiameterCurve {
    double slope, intercept, bias;
};

// The height-diameter curves of the normal height distributions with
// diameters: pine, spruce, and every other species.  Each bias is a
// computed value, s * s / 2 (the correction of a logarithmic curve for its
// residual deviation s): s = 0.0539 (pine), 0.0385 (spruce) and 0.07637
// (others) give these doubles bit for bit; 0.0014526050000000003 is not the
// double of 0.001452605.
//                                         slope    intercept  bias
constexpr HeightDiameterCurve kCurvePine{0.8973, 0.7305, 0.0014526050000000003};
constexpr HeightDiameterCurve kCurveSpruce{0.8352, 0.7204, 0.000741125};
constexpr HeightDiameterCurve kCurveOther{1.6042, -0.6607, 0.0029161884499999996};

double curve_diameter(const HeightDiameterCurve &k, double h)
{
    return std::exp(std::log(h - kBreastHeight) * k.slope + k.intercept + k.bias);
}

// Pine 1 and 8, spruce 2; the curve of the other species serves 2 < species
// < 8 and 9, and also any code outside these groups.
const HeightDiameterCurve &curve_of(double species)
{
    if (species == 1.0 || species == 8.0) return kCurvePine;
    if (species == 2.0) return kCurveSpruce;
    return kCurveOther;
}

struct NormalHeights {
    double mean, sd;
    double cdf(double x) const { return normal_cdf(x, mean, sd); }
};

struct PlainNormalFamily : TailCorrectedStems, NormalHeights {
    static constexpr int kColumns = 5;

    void write_row(double *row, double mid, double stems) const
    {
        row[0] = mid;
        row[2] = stems;
    }
};

struct NormalWithDiametersFamily : StemsScaledToN, NormalHeights {
    static constexpr int kColumns = 5;
    double species;

    void write_row(double *row, double mid, double stems) const
    {
        const HeightAndDiameter hd = normal_class_height_and_diameter(mid, species);
        const bool below = hd.height < kBreastHeight;
        row[0] = hd.height;
        row[1] = hd.diameter;
        row[2] = stems;
        row[3] = below ? 1.0 : 0.0;
        row[4] = below ? 0.0 : 1.0;
    }
};

struct HeightRange {
    double sd, h_min, h_max, width;
    int count;
};

// The distribution and its classes: the range between two quantiles cut
// into HEIGHT_CLASS_NUM classes, the width cut down to five decimals.
HeightRange normal_height_range(double H_gM, double sd_code, double HEIGHT_CLASS_NUM, double p_low,
                                double p_high)
{
    HeightRange r;
    r.sd = sd_code == 1.0 ? 0.08 * H_gM : 0.13 * H_gM;
    r.h_min = normal_cdf_inv(p_low, H_gM, r.sd);
    r.h_max = normal_cdf_inv(p_high, H_gM, r.sd);
    r.width = std::floor((r.h_max * 100000 - r.h_min * 100000) / HEIGHT_CLASS_NUM) / 100000;
    r.count = static_cast<int>(HEIGHT_CLASS_NUM);
    return r;
}

// The checks both models share.  The class count is HEIGHT_CLASS_NUM
// truncated, so it must lie between 1 and the largest int.
void check_normal_inputs(Checks &checks, double H_gM, double N, double HEIGHT_CLASS_NUM)
{
    checks.fail_if(N <= 0, "N<=0(N=", N);
    checks.fail_if(H_gM <= 0, "H_gM<=0(H_gM=", H_gM);
    checks.fail_if(HEIGHT_CLASS_NUM <= 0, "HEIGHT_CLASS_NUM<=0(HEIGHT_CLASS_NUM=", HEIGHT_CLASS_NUM);
    if (HEIGHT_CLASS_NUM >= 2147483648.0)
        checks.add("HEIGHT_CLASS_NUM>2147483647(HEIGHT_CLASS_NUM=", HEIGHT_CLASS_NUM);
    else if (!(HEIGHT_CLASS_NUM <= 0) && !(HEIGHT_CLASS_NUM >= 1))
        checks.add("HEIGHT_CLASS_NUM<1(HEIGHT_CLASS_NUM=", HEIGHT_CLASS_NUM);
}

// Classes narrower than the five decimals of the width (a width cut down
// to 0), or too narrow to move a mid-height at the top of the range, would
// all lie on one height: such a class count is refused.  A NaN width (from
// a range that cannot be computed) is left to give its rows as it does.
void check_class_width(Checks &checks, const HeightRange &r, double HEIGHT_CLASS_NUM)
{
    const double top = std::fabs(r.h_max);
    if (r.width == r.width && !(top + r.width > top))
        checks.add("HEIGHT_CLASS_NUM>(h_max-h_min)*100000(HEIGHT_CLASS_NUM=", HEIGHT_CLASS_NUM);
}

}  // namespace

HeightAndDiameter normal_class_height_and_diameter(double h, double species)
{
    if (h < kBreastHeight - kBreastHeightBand) return {h, 0.0};
    if (h <= kBreastHeight) return {kBreastHeight, kBreastHeightDiameter};
    if (h <= kBreastHeight + kBreastHeightBand) return {kAboveBreastHeight, kBreastHeightDiameter};
    return {h, curve_diameter(curve_of(species), h)};
}

int construct_heightdist_using_normaldist(double mean, double sd, double N, double w, double h_min,
                                          double h_max, int n, double *result)
{
    PlainNormalFamily fam{};
    fam.mean = mean;
    fam.sd = sd;
    fam.N = N;
    set_tail_correction(fam, h_min, h_max);
    return generate_classes(fam, ClassRange{h_min, w, h_max, n}, 0.0, result);
}

int construct_heightdist_using_normaldist_with_diameters(double mean, double sd, double N, double w,
                                                         double h_min, double h_max, double species,
                                                         double D_gM, int n, double min_class_N,
                                                         double *result)
{
    NormalWithDiametersFamily fam{};
    fam.mean = mean;
    fam.sd = sd;
    fam.N = N;
    fam.species = species;
    return classes_with_calibrated_diameters(fam, ClassRange{h_min, w, h_max, n}, min_class_N, 1,
                                             diameter_target(D_gM, species), result);
}

// Tree list by height class from a normal distribution of heights.
int Normal_height_distribution(double H_gM, double N, double HEIGHT_CLASS_NUM, double sd_code,
                               double unused, MODEL_TAIL)
{
    Checks checks;
    check_normal_inputs(checks, H_gM, N, HEIGHT_CLASS_NUM);
    if (!checks.ok) return checks.report(err_text);

    const HeightRange r = normal_height_range(H_gM, sd_code, HEIGHT_CLASS_NUM, kPlainLowTail, kPlainHighTail);
    check_class_width(checks, r, HEIGHT_CLASS_NUM);
    if (!checks.ok) return checks.report(err_text);
    construct_heightdist_using_normaldist(H_gM, r.sd, N, r.width, r.h_min, r.h_max, r.count, result);
    *n_rows = r.count;
    return 1;
}

// The same with a breast-height diameter per class, calibrated so that the
// basal-area-weighted mean diameter of the list meets D_gM.
int Normal_height_distribution_with_diameters(double H_gM, double sd_code, double N,
                                              double HEIGHT_CLASS_NUM, double species, double D_gM,
                                              double unused, double min_class_N, MODEL_TAIL)
{
    Checks checks;
    check_normal_inputs(checks, H_gM, N, HEIGHT_CLASS_NUM);
    if (!checks.ok) return checks.report(err_text);

    const HeightRange r =
        normal_height_range(H_gM, sd_code, HEIGHT_CLASS_NUM, kDiameterLowTail, kDiameterHighTail);
    check_class_width(checks, r, HEIGHT_CLASS_NUM);
    if (!checks.ok) return checks.report(err_text);
    *n_rows = construct_heightdist_using_normaldist_with_diameters(
        H_gM, r.sd, N, r.width, r.h_min, r.h_max, species, D_gM, r.count, min_class_N, result);
    return 1;
}
