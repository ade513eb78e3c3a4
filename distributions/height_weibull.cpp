// Weibull height distributions of young stands: young pine after
// Siipilehto (two-parameter Weibull, optionally with a diameter per class)
// and spruce after Valkonen (three-parameter Weibull, young plantations and
// understorey spruce).
#include <climits>
#include <cmath>

#include "class_engine.h"
#include "frame.h"
#include "height_calibration.h"
#include "height_generators.h"
#include "height_stems.h"

namespace {

// 1 - 0.999999999999999 as computed in double precision: the upper tail
// that bounds the height range.
constexpr double kUpperTail = 9.992007221626409e-16;

constexpr const char *kTooFewHeightClasses =
    "Number of generated height classes is too small! Check the relation of D_gM and BA!";
constexpr const char *kTooManyHeightClasses =
    "Number of generated height classes is too large! Check the relation of D_gM and BA!";
constexpr const char *kHeightClassesExceedMax =
    "Number of generated height classes exceeds the maximum allowed number of classes "
    "(set by MAX_CLASS_COUNT)!";

// The young pine models keep between 14 and 40 classes: a count of 13 or
// fewer halves the width, one above 40 doubles it, and the messages print
// the limits themselves, 14 and 40.
constexpr ClassWindow kYoungPineWindow{13, 40, kTooFewHeightClasses, 14, kTooManyHeightClasses, 40};

// The diameter target of the young pine list is at least this, cm.
constexpr double kYoungPineTargetBound = 0.6;

// The first class count of a range: its whole classes plus the one begun.
int first_class_count(double range, double width)
{
    return to_class_count(std::floor(range / width) + 1);
}

// ------------------------------------------------------------ families

struct Weibull2 {
    double b, c;
    double cdf(double x) const { return 1 - std::exp(-std::pow(x / b, c)); }
};

struct Weibull3 {
    double a, b, c;
    double cdf(double x) const
    {
        if (x <= a) return 0.0;
        return 1 - std::exp(-std::pow((x - a) / b, c));
    }
};

// Every class as it is, scaled by the tail correction to add up to N.
template <class Distribution>
struct TailCorrectedFamily : TailCorrectedStems, Distribution {};

template <class Distribution>
int tail_corrected_classes(TailCorrectedFamily<Distribution> &fam, double w, double N, double h_min,
                           double h_max, int n, double *result)
{
    fam.N = N;
    set_tail_correction(fam, h_min, h_max);
    return generate_classes(fam, ClassRange{h_min, w, h_max, n}, 0.0, result);
}

// Rows (diameter, mid-height, stems) of young pine.
struct YoungPineWithDiametersFamily : StemsScaledToN, Weibull2 {
    static constexpr int kColumns = 3;
    double D_gM, H_gM, H_x;

    void write_row(double *row, double mid, double stems) const
    {
        row[0] = young_pine_class_diameter(mid, D_gM, H_gM, H_x);
        row[1] = mid;
        row[2] = stems;
    }
};

// ------------------------------------------------------------ young pine

struct YoungPine {
    double b, c, h_min, h_max;
    ClassWidth classes;
};

// Parameters, range and a class width with 14 to 40 classes, checked
// against the rows the caller holds.
YoungPine young_pine(Checks &checks, double H_gM, double H_x, double N, double class_width,
                     double max_class_count)
{
    checks.fail_if(H_gM <= 0, "H_gM<=0(H_gM=", H_gM);
    checks.fail_if(N <= 0, "N<=0(N=", N);

    YoungPine p;
    const double lv = std::log(H_x / H_gM + 0.4);
    p.b = std::exp(std::log(H_gM) * 0.997 + 0.1556 - 0.0385 / lv);
    p.c = std::exp(1.2869 / lv + (std::log(N) * 0.2296 + (H_gM * 0.0744 - 2.3205 - H_x * 0.0469)));
    p.h_min = std::pow(-std::log(0.999999999999999), 1 / p.c) * p.b;
    p.h_max = std::pow(-std::log(kUpperTail), 1 / p.c) * p.b;

    const double range = p.h_max - p.h_min;
    p.classes = fit_class_width(range, ClassWidth{class_width, first_class_count(range, class_width)},
                                kYoungPineWindow, checks);
    check_class_capacity(p.classes.count, max_class_count, kHeightClassesExceedMax, checks);
    return p;
}

// ------------------------------------------------------------ spruce

struct Spruce {
    double a, b, c, h_min, h_max;
    int count;
};

// Range and class count of the three-parameter distribution, checked
// against the rows the caller holds.  A count below one class (a negative
// or NaN width, NaN parameters) is refused, and so is one beyond an int.
Spruce spruce_classes(Checks &checks, double a, double b, double c, double class_width,
                      double max_class_count)
{
    Spruce s{a, b, c, a, 0.0, 0};
    if (a == -1) s.h_min = std::pow(-std::log(1e-15), 1 / c) * b;
    s.h_max = std::pow(-std::log(kUpperTail), 1 / c) * b + a;
    const double count = std::floor((s.h_max - s.h_min) / class_width) + 1;
    if (!(count >= 1)) {
        // Only a count of its own: the checks of bad inputs already speak for theirs.
        if (checks.ok) checks.add("class_count<1(class_count=", count);
    } else if (!(count <= max_class_count) || count > INT_MAX)
        checks.add(kHeightClassesExceedMax, max_class_count);
    else
        s.count = static_cast<int>(count);
    return s;
}

int spruce_model(const Checks &checks, const Spruce &s, double N, double class_width, int *n_rows,
                 double *result, char *err_text)
{
    if (!checks.ok) return checks.report(err_text);
    *n_rows = construct_heightdist_using_Weibull_3_parameters(s.a, s.b, s.c, class_width, N, s.h_min,
                                                              s.h_max, s.count, result);
    return 1;
}

}  // namespace

double young_pine_class_diameter(double h, double D_gM, double H_gM, double H_x)
{
    if (h < 1.3 - 0.0001) return 0.0;
    return std::exp(std::log(h - 1) * 0.9119 + 0.3904 + h * 0.0532 - std::log(D_gM + 1) * 1.0845 +
                    std::log(H_gM) * 0.9468 - H_x * 0.0311 + 0.016395535);
}

int construct_heightdist_using_Weibull_2_parameters(double b, double c, double w, double N,
                                                    double h_min, double h_max, int n,
                                                    double *result)
{
    TailCorrectedFamily<Weibull2> fam{};
    fam.b = b;
    fam.c = c;
    return tail_corrected_classes(fam, w, N, h_min, h_max, n, result);
}

int construct_heightdist_using_Weibull_3_parameters(double a, double b, double c, double w,
                                                    double N, double h_min, double h_max, int n,
                                                    double *result)
{
    TailCorrectedFamily<Weibull3> fam{};
    fam.a = a;
    fam.b = b;
    fam.c = c;
    return tail_corrected_classes(fam, w, N, h_min, h_max, n, result);
}

int construct_heightdist_with_diameters_using_Weibull_2_parameters(double b, double c, double w,
                                                                   double N, double D_gM,
                                                                   double H_gM, double H_x,
                                                                   double h_min, double h_max,
                                                                   int n, double min_class_N,
                                                                   double *result)
{
    YoungPineWithDiametersFamily fam{};
    fam.b = b;
    fam.c = c;
    fam.N = N;
    fam.D_gM = D_gM;
    fam.H_gM = H_gM;
    fam.H_x = H_x;
    return classes_with_calibrated_diameters(fam, ClassRange{h_min, w, h_max, n}, min_class_N, 0,
                                             bounded_target(D_gM, kYoungPineTargetBound), result);
}

// Young pine heights from a two-parameter Weibull of H_gM, H_x and N.
int Height_distribution_young_pine_Weibull_Siipilehto(double H_gM, double H_x, double N,
                                                      double class_width, double max_class_count,
                                                      MODEL_TAIL)
{
    Checks checks;
    const YoungPine p = young_pine(checks, H_gM, H_x, N, class_width, max_class_count);
    if (!checks.ok) return checks.report(err_text);
    *n_rows = p.classes.count;
    construct_heightdist_using_Weibull_2_parameters(p.b, p.c, p.classes.width, N, p.h_min, p.h_max,
                                                    p.classes.count, result);
    return 1;
}

// The same list with a breast-height diameter per class, calibrated to D_gM.
int Height_distribution_young_pine_with_diameters_Weibull_Siipilehto(
    double H_gM, double H_x, double N, double D_gM, double class_width, double min_class_N,
    double max_class_count, MODEL_TAIL)
{
    Checks checks;
    const YoungPine p = young_pine(checks, H_gM, H_x, N, class_width, max_class_count);
    if (!checks.ok) return checks.report(err_text);
    *n_rows = construct_heightdist_with_diameters_using_Weibull_2_parameters(
        p.b, p.c, p.classes.width, N, D_gM, H_gM, H_x, p.h_min, p.h_max, p.classes.count, min_class_N,
        result);
    return 1;
}

// Young spruce plantations: a three-parameter Weibull of H_ari and N.
int Height_distribution_young_plantation_spruce_Valkonen(double N, double H_ari, double class_width,
                                                         double max_class_count, MODEL_TAIL)
{
    Checks checks;
    checks.fail_if(N <= 0, "N<=0(N=", N);
    checks.fail_if(H_ari <= 0, "H_ari<=0(H_ari=", H_ari);
    const double a = H_ari * 0.9279 / std::log(N);
    checks.fail_if(H_ari - a <= 0, "(H_ari-a)<=0((H_ari-a)=", H_ari - a);
    const double b = std::exp(std::log(H_ari - a) * 1.0438);
    const double c = H_ari * 0.127 + 1.883;
    const Spruce s = spruce_classes(checks, a, b, c, class_width, max_class_count);
    return spruce_model(checks, s, N, class_width, n_rows, result, err_text);
}

// Understorey spruce: a three-parameter Weibull of H_ari alone.
int Height_distribution_understorey_spruce_Valkonen(double N, double H_ari, double class_width,
                                                    double max_class_count, MODEL_TAIL)
{
    Checks checks;
    checks.fail_if(H_ari <= 0, "H_ari<=0(H_ari=", H_ari);
    const Spruce s = spruce_classes(checks, H_ari * 0.1251, H_ari * 0.9412, 1.226, class_width,
                                    max_class_count);
    return spruce_model(checks, s, N, class_width, n_rows, result, err_text);
}
