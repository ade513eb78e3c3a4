// Percent-point diameter distributions of Kangas and Maltamo: twelve
// percentile diameters predicted from stand variables, the distribution
// function linear between them, classes whose stems add up to N.
#include "percent_point.h"

#include <cmath>
#include <limits>

#include "class_engine.h"
#include "check_texts.h"
#include "frame.h"

const PercentPointTable kPercentPointTemplate = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 0.95, 1.0},
    {0, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.05, 0.05},
};

double get_percent_point_cdf_value(double x, const PercentPointTable &t)
{
    for (int i = 1; i < 12; ++i) {
        if (t.d[i] >= x) {
            const double span = t.d[i] - t.d[i - 1];
            if (span <= 0) return 0.0;
            return (x - t.d[i - 1]) / span * t.dp[i] + t.p[i - 1];
        }
    }
    if (x != x) return x;
    return 1.0;
}

namespace {

// Stems of a class: its proportion of N; dropped stems are made up for by
// scaling the kept classes back to N.
struct PercentPointFamily : ClassFamilyDefaults {
    const PercentPointTable &table;
    double N;

    double cdf(double x) const { return get_percent_point_cdf_value(x, table); }
    double raw_stems(double p, double) const { return p * N; }
    double kept_scale(double dropped, double) const { return N / (N - dropped); }
    double fallback_stems(double, int share, double) const { return N / share; }
};

}  // namespace

int construct_diamdist_using_percent_point(double class_width, const PercentPointTable &table, double N,
                                           int n_classes, double min_class_N, double *result)
{
    const PercentPointFamily fam{{}, table, N};
    return generate_classes(fam, ClassRange{table.d[0], class_width, table.d[11], n_classes}, min_class_N,
                            result);
}

namespace {

// The stand variables the percentile equations take.
enum Var { LD, LNB, LNT, LA, LBA, LN, S, kVars };

struct Term {
    Var var;
    double coef;
};

// One percentile: exp(c0 + coef_1 * var_1 + ...), the terms in the order
// of the equation (a subtracted term has a negative coefficient).
struct Percentile {
    double c0;
    int terms;
    Term t[4];
};

double percentile(const Percentile &e, const double *v)
{
    double x = e.c0;
    for (int k = 0; k < e.terms; ++k) x = x + e.t[k].coef * v[e.t[k].var];
    return std::exp(x);
}

// The percentiles D0 ... D40 and D60 ... D100 (D50 is D_gM itself).
using PercentileSet = Percentile[11];

// Family "Percent-point diameter distributions of Kangas and Maltamo"
// (source: Kangas, Maltamo): the percentile equations of pine, spruce and
// birch, one row per percentile from D0 to D100 without D50, in the order
// and digits of the published equations.
//                      c0       terms
constexpr PercentileSet kPine = {
    {8.606,  3, {{LD, -0.8606}, {LNB, -0.9777}, {LBA, -0.1158}}},
    {6.134,  2, {{LD, -0.2992}, {LNB, -0.7091}}},
    {3.262,  2, {{LD, 0.3124}, {LNB, -0.3852}}},
    {1.6192, 2, {{LD, 0.6628}, {LNB, -0.2012}}},
    {1.0015, 2, {{LD, 0.7891}, {LNB, -0.1167}}},
    {0.1612, 2, {{LD, 0.9298}, {LA, 0.0265}}},
    {0.3378, 2, {{LD, 0.8542}, {LA, 0.0535}}},
    {0.4671, 2, {{LD, 0.8037}, {LA, 0.0747}}},
    {0.7097, 2, {{LD, 0.7411}, {LA, 0.0837}}},
    {0.8148, 2, {{LD, 0.7246}, {LA, 0.0842}}},
    {1.0392, 3, {{LD, 0.6288}, {LA, 0.1139}, {LBA, 0.0249}}},
};

constexpr PercentileSet kSpruce = {
    {6.7355, 3, {{LD, -0.6355}, {LNB, -0.6862}, {LNT, -0.1075}}},
    {5.9686, 2, {{LD, -0.3039}, {LNB, -0.6656}}},
    {2.9714, 2, {{LD, 0.3504}, {LNB, -0.3454}}},
    {1.2553, 2, {{LD, 0.7431}, {LNB, -0.1728}}},
    {0.8795, 2, {{LD, 0.8251}, {LNB, -0.112}}},
    {0.1766, 1, {{LD, 0.9688}}},
    {0.3432, 2, {{LD, 0.9013}, {LA, 0.0269}}},
    {0.5222, 2, {{LD, 0.8496}, {LA, 0.0421}}},
    {0.8332, 3, {{LD, 0.7694}, {LA, 0.0529}, {S, -0.0343}}},
    {0.9762, 3, {{LD, 0.728}, {LA, 0.0656}, {S, -0.0337}}},
    {1.0844, 3, {{LD, 0.746}, {LN, 0.0433}, {S, -0.045}}},
};

constexpr PercentileSet kBirch = {
    {7.5465,  2, {{LD, -0.7072}, {LNB, -0.8683}}},
    {5.1096,  2, {{LD, -0.1207}, {LNB, -0.5997}}},
    {1.9001,  2, {{LD, 0.5752}, {LNB, -0.2585}}},
    {0.4795,  2, {{LD, 0.8865}, {LNB, -0.0946}}},
    {-0.2672, 1, {{LD, 1.052}}},
    {0.2257,  1, {{LD, 0.95}}},
    {0.3717,  2, {{LD, 0.8749}, {LA, 0.0397}}},
    {0.5119,  2, {{LD, 0.7485}, {LA, 0.1126}}},
    {0.8064,  3, {{LD, 0.6471}, {LA, 0.1465}, {S, -0.0487}}},
    {1.0168,  3, {{LD, 0.592}, {LA, 0.1541}, {S, -0.0778}}},
    {1.1898,  3, {{LD, 0.5457}, {LA, 0.1787}, {S, -0.0758}}},
};

// The poor-site indicator: 1 when the site code truncates to 4 ... 8.
double poor_site(double site)
{
    return site >= 4.0 && site < 9.0 ? 1.0 : 0.0;
}

// Fills the percentile diameters of a copy of the template.
PercentPointTable percentile_table(const PercentileSet &set, double D_gM, const double *v)
{
    PercentPointTable t = kPercentPointTemplate;
    for (int k = 0; k < 5; ++k) t.d[k] = percentile(set[k], v);
    t.d[5] = D_gM;
    for (int k = 5; k < 11; ++k) t.d[k + 1] = percentile(set[k], v);
    return t;
}

// The class window: 15 to 50 classes.  A count of 14 or fewer halves the
// width, one above 50 doubles it; the messages print the window's own
// limits, 15 (the fewest classes kept) and 50.
constexpr ClassWindow kPercentPointWindow{14, 50, kTooFewDiameterClasses, 15, kTooManyDiameterClasses, 50};

// Class count, width fitting, capacity and generation, after stage 1.
int percent_point_model(Checks &checks, const PercentPointTable &table, double N, double class_width,
                        double max_class_count, double min_class_N, int *n_rows, double *result,
                        char *err_text)
{
    const double range = table.d[11] - table.d[0];
    int n = class_count(range, class_width);
    checks.fail_if(n <= 0, "class_count<0(class_count=", n);
    if (!checks.ok) return checks.report(err_text);

    const ClassWidth cw = fit_class_width(range, ClassWidth{class_width, n}, kPercentPointWindow, checks);
    if (!checks.ok) return checks.report(err_text);

    check_class_capacity(cw.count, max_class_count, kDiameterClassesExceedMax, checks);
    if (!checks.ok) return checks.report(err_text);

    *n_rows = construct_diamdist_using_percent_point(cw.width, table, N, cw.count, min_class_N, result);
    return 1;
}

}  // namespace

int Diameter_distribution_pine_percent_point_KangasMaltamo(double BA, double D_gM, double Age, double N,
                                                          double class_width, double max_class_count,
                                                          double min_class_N, MODEL_TAIL)
{
    Checks checks;
    checks.fail_if(D_gM <= 0, kMedianDiameterNotPositive, D_gM);
    checks.fail_if(BA <= 0, kBasalAreaNotPositive, BA);
    checks.fail_if(N / BA < 0, "N/BA<0(N=", N, ",BA=", BA);
    checks.fail_if(Age < 0, "Age<0(Age=", Age);

    double v[kVars] = {};
    v[LD] = std::log(D_gM);
    v[LNB] = std::log(N / BA);
    v[LA] = std::log(Age);
    v[LBA] = std::log(BA);
    const PercentPointTable table = percentile_table(kPine, D_gM, v);
    return percent_point_model(checks, table, N, class_width, max_class_count, min_class_N, n_rows, result,
                               err_text);
}

int Diameter_distribution_spruce_percent_point_KangasMaltamo(double BA, double BA_total, double D_gM,
                                                            double Age, double N, double site,
                                                            double class_width, double max_class_count,
                                                            double min_class_N, MODEL_TAIL)
{
    const double s = poor_site(site);
    Checks checks;
    checks.fail_if(D_gM <= 0, kMedianDiameterNotPositive, D_gM);
    checks.fail_if(BA <= 0, kBasalAreaNotPositive, BA);
    checks.fail_if(N / BA < 0, "N/BA<0(N=", N, ",BA=", BA);
    checks.fail_if(N < 0, "N<0(N=", N);
    checks.fail_if(N / BA_total < 0, "N/BA_total<0(N=", N, ",BA_total=", BA_total);
    checks.fail_if(Age < 0, "Age<0(Age=", Age);

    double v[kVars] = {};
    v[LD] = std::log(D_gM);
    v[LNB] = std::log(N / BA);
    v[LNT] = std::log(N / BA_total);
    v[LA] = std::log(Age);
    v[LN] = std::log(N);
    v[S] = s;
    const PercentPointTable table = percentile_table(kSpruce, D_gM, v);
    return percent_point_model(checks, table, N, class_width, max_class_count, min_class_N, n_rows, result,
                               err_text);
}

int Diameter_distribution_birch_percent_point_KangasMaltamo(double BA, double D_gM, double Age, double N,
                                                           double site, double class_width,
                                                           double max_class_count, double min_class_N,
                                                           MODEL_TAIL)
{
    const double s = poor_site(site);
    Checks checks;
    checks.fail_if(D_gM <= 0, kMedianDiameterNotPositive, D_gM);
    checks.fail_if(BA <= 0, kBasalAreaNotPositive, BA);
    checks.fail_if(N / BA < 0, "N/BA<0(N=", N, ",BA=", BA);
    checks.fail_if(Age < 0, "Age<0(Age=", Age);

    double v[kVars] = {};
    v[LD] = std::log(D_gM);
    v[LNB] = std::log(N / BA);
    v[LA] = std::log(Age);
    v[S] = s;
    const PercentPointTable table = percentile_table(kBirch, D_gM, v);
    return percent_point_model(checks, table, N, class_width, max_class_count, min_class_N, n_rows, result,
                               err_text);
}
