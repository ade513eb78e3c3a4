// Weibull diameter distributions of basal area: Kilkki's spruce,
// Mykkanen's pine, Siipilehto's birch and Karkiym's grey alder models, each
// plain (rows scaled to BA), only-N-measured (rows scaled to N), with
// classes on whole centimetres, and for spruce and pine the MELA variant
// (ten classes over the whole range).
#include "weibull.h"

#include <cmath>
#include <limits>

#include "class_engine.h"
#include "check_texts.h"
#include "frame.h"
#include "tail_fractions.h"

namespace {

// Basal-area distribution over diameter; no basal area below a.
double weibull_cdf(double d, double a, double b, double c)
{
    if (d < a) return 0.0;
    return 1.0 - std::exp(-std::pow((d - a) / b, c));
}

// Stems of a class: its basal area P * BA over the basal area of a tree of
// its mid-diameter.  F at the first lower limit is 0.
struct WeibullClasses : ClassFamilyDefaults {
    static constexpr bool kFirstLowerAtZero = true;
    double a, b, c, BA;

    double cdf(double d) const { return weibull_cdf(d, a, b, c); }
    double raw_stems(double p, double mid) const
    {
        const double g = p * BA;
        return g / tree_basal_area(mid);
    }
};

// Rows scaled to BA: a dropped class takes its basal area, the kept ones
// are scaled back to BA, a fallback row holds a third of BA.
struct WeibullBasalArea : WeibullClasses {
    double dropped_amount(double stems, double, double mid) const
    {
        const double r = mid / 200;
        return stems * kPi * (r * r);
    }
    double kept_scale(double dropped, double) const { return BA / (BA - dropped); }
    double fallback_stems(double mid, int share, double) const { return (BA / share) / tree_basal_area(mid); }
};

// Rows scaled to N: the stems S that BA and the distribution imply are
// normalised to N; a dropped class takes its unnormalised stems, a
// fallback row holds a third of S.
struct WeibullStemNumber : WeibullClasses {
    double N;

    double kept_stems(double raw, double S) const { return (N / S) * raw; }
    double dropped_amount(double, double raw, double) const { return raw; }
    double kept_scale(double dropped, double S) const { return S / (S - dropped); }
    double fallback_stems(double, int share, double S) const { return S / share; }
};

}  // namespace

int construct_diamdist_using_Weibull(double a, double b, double c, double class_width, double BA,
                                     double d_min, double d_max, int n_classes, double min_class_N,
                                     double *result)
{
    const WeibullBasalArea fam{{{}, a, b, c, BA}};
    return generate_classes(fam, ClassRange{d_min, class_width, d_max, n_classes}, min_class_N, result);
}

int construct_diamdist_using_Weibull_only_N_measured(double a, double b, double c, double class_width,
                                                     double BA, double N, double d_min, double d_max,
                                                     int n_classes, double min_class_N, double *result)
{
    const WeibullStemNumber fam{{{}, a, b, c, BA}, N};
    return generate_classes(fam, ClassRange{d_min, class_width, d_max, n_classes}, min_class_N, result);
}

namespace {

struct WeibullParams {
    double a, b, c;
};

// The class windows: at least 14 classes (a count of 13 or fewer halves
// the width) and at most 60 for spruce, 50 for the other families.  The
// messages print 15 and 50 whatever the window, the figures of the
// percent-point window (15 to 50): a count of 13 or fewer is reported with
// 15, a spruce count above 60 with 50.
constexpr ClassWindow kSpruceWindow{13, 60, kTooFewDiameterClasses, 15, kTooManyDiameterClasses, 50};
constexpr ClassWindow kWeibullWindow{13, 50, kTooFewDiameterClasses, 15, kTooManyDiameterClasses, 50};

// The species families (Weibull diameter distributions of spruce (Kilkki),
// pine (Mykkanen), birch (Siipilehto) and grey alder (Karkiym)): their
// stage-1 checks and parameter equations in the digits of the published
// equations, the tail fraction that sets d_max and the class window.  Each
// params() evaluates its formulas whatever the earlier checks found.

struct SpruceKilkki {
    static constexpr const ClassWindow &kWindow = kSpruceWindow;
    static constexpr double kQ = kQ12;
    static WeibullParams params(double BA, double D_gM, double, Checks &checks)
    {
        checks.fail_if(D_gM <= 0, kMedianDiameterNotPositive, D_gM);
        checks.fail_if(BA <= 0, kBasalAreaNotPositive, BA);
        const double a = 0.517444 * D_gM + 0.001389;
        const double b = std::exp(0.934993 * std::log(D_gM) - 0.346223 - 0.000925 * BA);
        checks.fail_if(b <= 0, "b<=0(b=", b);
        const double l = std::log((D_gM - a) / b);
        checks.fail_if(l == 0, "(log((D_gM-a)/b))<=0(D_gM=", D_gM, ",a=", a, ",b=", b);
        const double c = std::log(-std::log(0.5)) / l;
        return {a, b, c};
    }
};

struct PineMykkanen {
    static constexpr const ClassWindow &kWindow = kWeibullWindow;
    static constexpr double kQ = kQ15;
    static WeibullParams params(double BA, double D_gM, double, Checks &checks)
    {
        checks.fail_if(D_gM <= 0, kMedianDiameterNotPositive, D_gM);
        checks.fail_if(BA <= 0, kBasalAreaNotPositive, BA);
        const double a = std::exp(1.154433 * std::log(D_gM) - 1.306454);
        const double c = std::exp(0.02553 * D_gM + 0.647888 - 0.005558 * BA);
        const double b = (D_gM - a) / std::pow(-std::log(0.5), 1 / c);
        return {a, b, c};
    }
};

struct BirchSiipilehto {
    static constexpr const ClassWindow &kWindow = kWeibullWindow;
    static constexpr double kQ = kQ15;
    static WeibullParams params(double BA, double D_gM, double A, Checks &checks)
    {
        const double c = 0.08632 * D_gM + 3.7062 + 0.02185 * A - 0.1126 * BA;
        checks.fail_if(c <= 0, "c<=0(c=", c);
        const double root_ln2 = std::pow(-std::log(0.5), 1 / c);
        checks.fail_if(root_ln2 <= 0, "pow((-log(0.5)),(1/c))<=0(c=", c);
        checks.fail_if(BA <= 0, kBasalAreaNotPositive, BA);
        const double a = 0;
        const double b = D_gM / root_ln2;
        return {a, b, c};
    }
};

struct GreyAlderKarkiym {
    static constexpr const ClassWindow &kWindow = kWeibullWindow;
    static constexpr double kQ = kQ15;
    static WeibullParams params(double BA, double D_gM, double, Checks &checks)
    {
        checks.fail_if(BA <= 0, kBasalAreaNotPositive, BA);
        checks.fail_if(D_gM <= 0, kMedianDiameterNotPositive, D_gM);
        const double c = 9.4529 - 1.3841 * std::log(BA * BA / D_gM);
        checks.fail_if(c <= 0, "c<=0(c=", c);
        const double a = 0;
        const double b = std::exp(0.9242 * std::log(D_gM) + 0.2915);
        return {a, b, c};
    }
};

enum class Variant { Plain, OnlyN, IntegerClass, Mela };

// From the stand variables to the rows: parameters and checks, range,
// class width and count, capacity, generation.
template <class Species, Variant V>
int weibull_stand(double BA, double D_gM, double A, double N, double class_width, double max_class_count,
                  double min_class_N, int *n_rows, double *result, char *err_text)
{
    Checks checks;
    const WeibullParams p = Species::params(BA, D_gM, A, checks);
    if (!checks.ok) return checks.report(err_text);

    const double q = V == Variant::Mela ? kQ15 : Species::kQ;
    double d_min = p.a;
    double d_max = p.b * std::pow(-std::log(q), 1 / p.c) + p.a;

    if constexpr (V == Variant::Mela) {
        const double w = (d_max - d_min) / 10;
        *n_rows = construct_diamdist_using_Weibull(p.a, p.b, p.c, w, BA, d_min, d_max, 10, 0, result);
        return 1;
    } else {
        const double range = d_max - d_min;
        ClassWindow window = Species::kWindow;
        // Whole-centimetre classes halve only while the width is at least 2.
        if (V == Variant::IntegerClass) window.min_halved_width = 2;
        const ClassWidth cw =
            fit_class_width(range, ClassWidth{class_width, class_count(range, class_width)}, window, checks);
        if (!checks.ok) return checks.report(err_text);

        check_class_capacity(cw.count, max_class_count, kDiameterClassesExceedMax, checks);
        if (!checks.ok) return checks.report(err_text);

        if constexpr (V == Variant::IntegerClass) {
            d_min = std::floor(d_min);
            d_max = std::ceil(d_max);
        }
        if constexpr (V == Variant::OnlyN)
            *n_rows = construct_diamdist_using_Weibull_only_N_measured(p.a, p.b, p.c, cw.width, BA, N, d_min,
                                                                      d_max, cw.count, min_class_N, result);
        else
            *n_rows = construct_diamdist_using_Weibull(p.a, p.b, p.c, cw.width, BA, d_min, d_max, cw.count,
                                                       min_class_N, result);
        return 1;
    }
}

constexpr double kNoStemNumber = std::numeric_limits<double>::quiet_NaN();

}  // namespace

// One export per line.  The species families without an age input:
#define WEIBULL_BA(name, species, variant) \
    int name(double BA, double D_gM, double class_width, double max_class_count, double min_class_N, \
             MODEL_TAIL) \
    { \
        return weibull_stand<species, variant>(BA, D_gM, 0, kNoStemNumber, class_width, max_class_count, \
                                               min_class_N, n_rows, result, err_text); \
    }
#define WEIBULL_N(name, species) \
    int name(double BA, double D_gM, double N, double class_width, double max_class_count, \
             double min_class_N, MODEL_TAIL) \
    { \
        return weibull_stand<species, Variant::OnlyN>(BA, D_gM, 0, N, class_width, max_class_count, \
                                                      min_class_N, n_rows, result, err_text); \
    }
// The MELA variants read their third input nowhere: their minimum is 0.
#define WEIBULL_MELA(name, species) \
    int name(double BA, double D_gM, double min_class_N, MODEL_TAIL) \
    { \
        return weibull_stand<species, Variant::Mela>(BA, D_gM, 0, kNoStemNumber, 0, 10, 0, n_rows, result, \
                                                     err_text); \
    }
// The birch family takes the age at breast height A.
#define WEIBULL_BA_AGE(name, species, variant) \
    int name(double BA, double D_gM, double A, double class_width, double max_class_count, \
             double min_class_N, MODEL_TAIL) \
    { \
        return weibull_stand<species, variant>(BA, D_gM, A, kNoStemNumber, class_width, max_class_count, \
                                               min_class_N, n_rows, result, err_text); \
    }
#define WEIBULL_N_AGE(name, species) \
    int name(double BA, double D_gM, double A, double N, double class_width, double max_class_count, \
             double min_class_N, MODEL_TAIL) \
    { \
        return weibull_stand<species, Variant::OnlyN>(BA, D_gM, A, N, class_width, max_class_count, \
                                                      min_class_N, n_rows, result, err_text); \
    }

WEIBULL_BA(Diameter_distribution_spruce_Weibull_Kilkki, SpruceKilkki, Variant::Plain)
WEIBULL_N(Diameter_distribution_spruce_Weibull_only_N_measured_Kilkki, SpruceKilkki)
WEIBULL_BA(Diameter_distribution_spruce_Weibull_integer_class_Kilkki, SpruceKilkki, Variant::IntegerClass)
WEIBULL_MELA(Diameter_distribution_spruce_Weibull_MELA_Kilkki, SpruceKilkki)
WEIBULL_BA(Diameter_distribution_pine_Weibull_Mykkanen, PineMykkanen, Variant::Plain)
WEIBULL_N(Diameter_distribution_pine_Weibull_only_N_measured_Mykkanen, PineMykkanen)
WEIBULL_BA(Diameter_distribution_pine_Weibull_integer_class_Mykkanen, PineMykkanen, Variant::IntegerClass)
WEIBULL_MELA(Diameter_distribution_pine_Weibull_MELA_Mykkanen, PineMykkanen)
WEIBULL_BA_AGE(Diameter_distribution_birch_Weibull_Siipilehto, BirchSiipilehto, Variant::Plain)
WEIBULL_N_AGE(Diameter_distribution_birch_Weibull_only_N_measured_Siipilehto, BirchSiipilehto)
WEIBULL_BA_AGE(Diameter_distribution_birch_Weibull_integer_class_Siipilehto, BirchSiipilehto,
               Variant::IntegerClass)
WEIBULL_BA(Diameter_distribution_grey_alder_Weibull_Karkiym, GreyAlderKarkiym, Variant::Plain)
WEIBULL_N(Diameter_distribution_grey_alder_Weibull_only_N_measured_Karkiym, GreyAlderKarkiym)
WEIBULL_BA(Diameter_distribution_grey_alder_Weibull_integer_class_Karkiym, GreyAlderKarkiym,
           Variant::IntegerClass)

#undef WEIBULL_BA
#undef WEIBULL_N
#undef WEIBULL_MELA
#undef WEIBULL_BA_AGE
#undef WEIBULL_N_AGE
