// Johnson SB diameter distributions of pine, spruce and birch (Siipilehto).
//
// Each model predicts the SB range and shape delta from stand variables,
// fits gamma so that the median of the distribution is D_gM, and generates
// diameter classes from the lower end xi up to the predicted range.  The
// models with a stem number distribute N stems, the others the basal area.
#include "johnson_sb.h"

#include <cmath>

#include "class_engine.h"
#include "check_texts.h"
#include "frame.h"
#include "normal.h"

namespace {

// A tree of diameter d cm has the basal area (d/100)^2 * pi/4 m^2; a
// quarter of kPi is exact, so this is the double the models multiply by.
constexpr double kQuarterPi = kPi / 4;
static_assert(kQuarterPi == 0.7853981633974483, "pi / 4 as the models use it");

// The SB models allow at most this many classes; the width is doubled (up
// to MAX_ROUNDS + 1 times) to get there, never halved.
constexpr int kMaxClasses = 50;
// No lower limit (nullptr: no halving); the message prints the limit itself.
constexpr ClassWindow kSbWindow{0, kMaxClasses, nullptr, 0, kTooManyDiameterClasses, kMaxClasses};
// Fewer classes than this leave the generator no last-class rule (one class)
// and no three-class fallback, so such a count is rejected.
constexpr int kMinClasses = 3;

// The SB distribution function over the classes.  N == 0 turns a class's
// probability into stems through its share of the basal area; otherwise it
// is a share of N.  Either way a dropped class's basal area is made up for
// by scaling the kept classes by basal area, and the fallback rows hold a
// third of BA each.
struct SbClasses : ClassFamilyDefaults {
    double lambda, delta, gamma, xi, N, BA;

    // Nothing lies below the lower end xi.  The first class's lower limit,
    // (w/2 + (xi + 1e-15)) - w/2, can round to just below xi, where the SB
    // function itself gives 1 (its logarithm is NaN outside the range); the
    // class would then take -1 of the distribution, be dropped and shrink
    // every other class through the basal-area factor.
    double cdf(double x) const { return x < xi ? 0.0 : normal_cdf_sb(x, gamma, delta, lambda, xi); }
    double raw_stems(double p, double mid) const
    {
        return N == 0 ? p * BA / tree_basal_area(mid) : p * N;
    }
    double dropped_amount(double stems, double /*raw*/, double mid) const
    {
        const double r = mid / 200;
        return kPi * stems * (r * r);
    }
    double kept_scale(double dropped, double /*raw_total*/) const { return BA / (BA - dropped); }
    double fallback_stems(double mid, int share, double /*raw_total*/) const
    {
        return BA / share / tree_basal_area(mid);
    }
};

// Predicted range (upper_bound, cm) and shape delta of one model.
struct SbShape {
    double lambda, delta;
};

// ---- Models with stem number: r = BA / (BA_gM * N). ----
// Family "Johnson SB diameter distributions with stem number" (source:
// Siipilehto): the range and shape equations of pine, spruce and birch in
// the order and digits of the published equations.

SbShape pine_with_stem_number(double D_gM, double r)
{
    return {0.8758 * D_gM - 15.4051 + 39.4779 * r, 2.8417 * r - 1.8339};
}

SbShape spruce_with_stem_number(double D_gM, double r)
{
    return {0.954 * D_gM + 5.3617 + 18.5939 * r, 3.5742 * std::log(r + 1) - 0.423};
}

SbShape birch_with_stem_number(double D_gM, double r)
{
    return {1.1181 * D_gM - 0.763 + 18.3167 * r,
            -5.0019 - 0.01897 * D_gM + 5.0148 * r + 1.4746 / r};
}

// ---- Models of basal area: A age at breast height, q = delta_var / D_gM. ----
// Family "Johnson SB diameter distributions of basal area" (source:
// Siipilehto), likewise.

// Also the upper bound with which Fix_D_gM_for_JohnsonSB_pine keeps D_gM
// below the pine range.
double pine_range(double A) { return 14.667 * std::log(A) - 17.5244; }

SbShape pine_of_basal_area(double D_gM, double A, double q)
{
    return {pine_range(A), std::exp(0.3063 * std::log(A) + 0.9928 * q - 1.4617)};
}

SbShape spruce_of_basal_area(double D_gM, double A, double q)
{
    return {0.6519 * D_gM + 14.658 + 0.2089 * A,
            std::exp(0.9989 * q + 1.5046 + 0.0227 * A - 0.8177 * std::log(A))};
}

SbShape birch_of_basal_area(double D_gM, double A, double q)
{
    return {1.1977 * D_gM + 13.1531, std::exp(0.1482 * std::log(A) + 0.03029)};
}

// The full SB parameter set: the lower end xi is lower_bound, or D_gM / 2
// when lower_bound lies above it; gamma puts the median at D_gM.
struct SbFit {
    double lambda, delta, xi, gamma;
};

SbFit fit_median(SbShape shape, double D_gM, double lower_bound)
{
    const double xi = lower_bound > D_gM / 2 ? D_gM / 2 : lower_bound;
    const double gamma =
        shape.delta * std::log(shape.lambda + xi - D_gM) - shape.delta * std::log(D_gM - xi);
    return {shape.lambda, shape.delta, xi, gamma};
}

// Classes from xi + 1e-15 up to lambda: the width is doubled until at most
// kMaxClasses classes remain, the count is checked against the caller's
// max_class_count, and the rows are generated.  N == 0 distributes BA.
// `checks` is the model's, after its input checks have passed.
int sb_classes(Checks &checks, const SbFit &p, double class_width, double N, double BA,
               double max_class_count, double min_class_N, int *n_rows, double *result,
               char *err_text)
{
    const double d_min = p.xi + 1e-15;
    const double d_max = p.lambda;
    const ClassWidth cw = fit_class_width(
        d_max - d_min, ClassWidth{class_width, class_count(d_max - d_min, class_width)}, kSbWindow,
        checks);
    if (checks.ok && cw.count < kMinClasses) checks.add(kTooFewDiameterClasses, kMinClasses);
    if (!checks.ok) return checks.report(err_text);

    check_class_capacity(cw.count, max_class_count, kDiameterClassesExceedMax, checks);
    if (!checks.ok) return checks.report(err_text);

    *n_rows = construct_diamdist_using_SB(p.lambda, p.delta, p.gamma, p.xi, cw.width, N, BA,
                                          d_min, d_max, cw.count, min_class_N, result);
    return 1;
}

using StemShape = SbShape (*)(double D_gM, double r);
using BasalAreaShape = SbShape (*)(double D_gM, double A, double q);

template <StemShape shape>
int sb_with_stem_number(double BA, double D_gM, double N, double class_width,
                        double max_class_count, double min_class_N, double lower_bound,
                        int *n_rows, double *result, char *err_text)
{
    const double BA_gM = (D_gM / 100) * (D_gM / 100) * kQuarterPi;
    const double r = BA / (BA_gM * N);
    const SbFit p = fit_median(shape(D_gM, r), D_gM, lower_bound);

    Checks checks;
    checks.fail_if(BA_gM <= 0, "BA_gM<=0(BA_gM=", BA_gM);
    checks.fail_if(BA <= 0, kBasalAreaNotPositive, BA);
    checks.fail_if(N <= 0, kStemsNotPositive, N);
    checks.fail_if(p.delta < 0, "g<0(g=", p.delta);
    checks.fail_if(D_gM >= p.lambda, "D_gM>=upper_bound(D_gM=", D_gM, "upper_bound=", p.lambda);
    if (!checks.ok) return checks.report(err_text);
    return sb_classes(checks, p, class_width, N, BA, max_class_count, min_class_N, n_rows, result,
                      err_text);
}

// Pine and spruce check D_gM first; birch has no D_gM check and tests A
// before BA.
enum class BasalAreaChecks { d_gm_ba_a, a_ba };

template <BasalAreaShape shape, BasalAreaChecks order>
int sb_of_basal_area(double D_gM, double A, double delta_var, double BA, double class_width,
                     double max_class_count, double min_class_N, double lower_bound,
                     int *n_rows, double *result, char *err_text)
{
    const double q = delta_var / D_gM;
    const SbFit p = fit_median(shape(D_gM, A, q), D_gM, lower_bound);

    Checks checks;
    if constexpr (order == BasalAreaChecks::d_gm_ba_a) {
        checks.fail_if(D_gM <= 0, kMedianDiameterNotPositive, D_gM);
        checks.fail_if(BA <= 0, kBasalAreaNotPositive, BA);
        checks.fail_if(A <= 0, "A<=0(A=", A);
    } else {
        checks.fail_if(A <= 0, "A<=0(A=", A);
        checks.fail_if(BA <= 0, kBasalAreaNotPositive, BA);
    }
    checks.fail_if(D_gM >= p.lambda, "D_gM>=upper_bound(D_gM=", D_gM, "upper_bound=", p.lambda);
    if (!checks.ok) return checks.report(err_text);
    return sb_classes(checks, p, class_width, 0.0, BA, max_class_count, min_class_N, n_rows,
                      result, err_text);
}

}  // namespace

int construct_diamdist_using_SB(double lambda, double delta, double gamma, double xi,
                                double class_width, double N, double BA, double d_min,
                                double d_max, int n_classes, double min_class_N, double *result)
{
    if (n_classes < kMinClasses) return 0;
    const SbClasses family{{}, lambda, delta, gamma, xi, N, BA};
    return generate_classes(family, ClassRange{d_min, class_width, d_max, n_classes}, min_class_N,
                            result);
}

#define SB_WITH_STEM_NUMBER(name, shape) \
    int name(double BA, double D_gM, double N, double class_width, double max_class_count, \
             double min_class_N, double lower_bound, MODEL_TAIL) \
    { \
        return sb_with_stem_number<shape>(BA, D_gM, N, class_width, max_class_count, min_class_N, \
                                          lower_bound, n_rows, result, err_text); \
    }

SB_WITH_STEM_NUMBER(Diameter_distribution_pine_with_stem_number_JohnsonSB_Siipilehto, pine_with_stem_number)
SB_WITH_STEM_NUMBER(Diameter_distribution_spruce_with_stem_number_JohnsonSB_Siipilehto, spruce_with_stem_number)
SB_WITH_STEM_NUMBER(Diameter_distribution_birch_with_stem_number_JohnsonSB_Siipilehto, birch_with_stem_number)

#undef SB_WITH_STEM_NUMBER

#define SB_OF_BASAL_AREA(name, shape, order) \
    int name(double D_gM, double A, double delta_var, double BA, double class_width, \
             double max_class_count, double min_class_N, double lower_bound, MODEL_TAIL) \
    { \
        return sb_of_basal_area<shape, order>(D_gM, A, delta_var, BA, class_width, \
                                              max_class_count, min_class_N, lower_bound, n_rows, \
                                              result, err_text); \
    }

SB_OF_BASAL_AREA(Diameter_distribution_pine_JohnsonSB_Siipilehto, pine_of_basal_area, BasalAreaChecks::d_gm_ba_a)
SB_OF_BASAL_AREA(Diameter_distribution_spruce_JohnsonSB_Siipilehto, spruce_of_basal_area, BasalAreaChecks::d_gm_ba_a)

#undef SB_OF_BASAL_AREA

// Birch takes no delta_var.
int Diameter_distribution_birch_JohnsonSB_Siipilehto(double D_gM, double A, double BA,
                                                     double class_width, double max_class_count,
                                                     double min_class_N, double lower_bound,
                                                     MODEL_TAIL)
{
    return sb_of_basal_area<birch_of_basal_area, BasalAreaChecks::a_ba>(
        D_gM, A, 0.0, BA, class_width, max_class_count, min_class_N, lower_bound, n_rows, result,
        err_text);
}

// D_gM kept below the pine range with the age floored at 4 years, so that
// the pine model passes its upper_bound check.
int Fix_D_gM_for_JohnsonSB_pine(double D_gM, double A, MODEL_TAIL)
{
    Checks checks;
    checks.fail_if(A <= 0, "A<=0(A=", A);
    if (!checks.ok) return checks.report(err_text);
    const double a = A < 4 ? 4.0 : A;
    const double upper_bound = pine_range(a);
    if (D_gM >= upper_bound) D_gM = upper_bound - 0.5;
    return store_scalar(D_gM, multiplier, n_rows, result);
}
