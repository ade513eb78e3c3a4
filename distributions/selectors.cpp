// Stand-level diameter distribution selectors: from what is known of a
// stratum (species, whether its stem number was measured, where its median
// diameter lies) choose the percent-point, Weibull or Johnson SB species
// model, fill in a missing age at breast height, and let the chosen model
// write its rows or its messages straight into the caller's storage.
//
// The selectors add no text of their own and return what the called model
// returns; where no branch applies they return 1 with an empty list
// (*n_rows = 0).  The fixed age is received in a one-value area of the selector's
// own frame; the fixing model sets the caller's row count to 1 on the way.
#include "frame.h"

// What every called model gets after its inputs: the selector's own row
// count, rows, text and aux values, and 1.0 as multiplier.
#define PASSED_ON n_rows, result, err_text, aux_int, aux_real, 1.0

namespace {

// Species groups; each test is an exact equality with a whole number.
bool pine_group(double species) { return species == 1.0 || species == 8.0; }
bool spruce(double species) { return species == 2.0; }
bool birch_group(double species)
{
    return species == 3.0 || species == 4.0 || species == 5.0 || species == 9.0;
}

// The Weibull and Johnson SB branches know four groups; every other code
// goes with grey alder.  (The percent-point and SB-with-stem-number
// branches give every code outside pine and spruce the birch model.)
enum class Group { pine, spruce, birch, grey_alder };

Group weibull_group(double species)
{
    if (pine_group(species)) return Group::pine;
    if (spruce(species)) return Group::spruce;
    if (birch_group(species)) return Group::birch;
    return Group::grey_alder;
}

// The age at breast height passed on: A itself, or, when `fix` holds, the
// age that Fix_age_at_breast_height_ZRV estimates from site, D_gM and Age.
// False when the estimate could not be had (the caller then returns 0).
bool age_at_breast_height(bool fix, double A, double site, double D_gM, double Age, int *n_rows,
                          char *err_text, int aux_int, double aux_real, double &age)
{
    if (!fix) {
        age = A;
        return true;
    }
    double fixed[1] = {0.0};
    if (Fix_age_at_breast_height_ZRV(site, D_gM, Age, n_rows, fixed, err_text, aux_int, aux_real,
                                     1.0) == 0)
        return false;
    age = fixed[0];
    return true;
}

// Rule of every group but pine in the SB range: only a missing age (0) is
// estimated.
bool missing(double A) { return A == 0.0; }

int diameter_distribution(double BA, double BA_total, double D_gM, double delta_var, double Age,
                          double A, double N, double species, double N_measured, double N_model,
                          double site, double class_width, double max_class_count,
                          double min_class_N, double lower_bound, int *n_rows, double *result,
                          char *err_text, int aux_int, double aux_real)
{
    // Stem number measured: percent-point or SB models scaled to N.
    if (N > 0 && N_measured == 1.0) {
        if (N_model == 0.0) {
            if (pine_group(species))
                return Diameter_distribution_pine_percent_point_KangasMaltamo(
                    BA, D_gM, Age, N, class_width, max_class_count, min_class_N, PASSED_ON);
            if (spruce(species))
                return Diameter_distribution_spruce_percent_point_KangasMaltamo(
                    BA, BA_total, D_gM, Age, N, site, class_width, max_class_count, min_class_N,
                    PASSED_ON);
            return Diameter_distribution_birch_percent_point_KangasMaltamo(
                BA, D_gM, Age, N, site, class_width, max_class_count, min_class_N, PASSED_ON);
        }
        if (pine_group(species))
            return Diameter_distribution_pine_with_stem_number_JohnsonSB_Siipilehto(
                BA, D_gM, N, class_width, max_class_count, min_class_N, lower_bound, PASSED_ON);
        if (spruce(species))
            return Diameter_distribution_spruce_with_stem_number_JohnsonSB_Siipilehto(
                BA, D_gM, N, class_width, max_class_count, min_class_N, lower_bound, PASSED_ON);
        return Diameter_distribution_birch_with_stem_number_JohnsonSB_Siipilehto(
            BA, D_gM, N, class_width, max_class_count, min_class_N, lower_bound, PASSED_ON);
    }

    // Any other code, or a measured stem number that is not positive: there
    // is nothing to distribute; the list is empty.
    if (N_measured != 0.0) {
        *n_rows = 0;
        return 1;
    }

    const Group group = weibull_group(species);
    double age = A;

    // Outside 13 ... 45 cm: the Weibull models of basal area.
    if (D_gM < 13 || D_gM > 45) {
        switch (group) {
        case Group::pine:
            return Diameter_distribution_pine_Weibull_Mykkanen(BA, D_gM, class_width,
                                                               max_class_count, min_class_N,
                                                               PASSED_ON);
        case Group::spruce:
            return Diameter_distribution_spruce_Weibull_Kilkki(BA, D_gM, class_width,
                                                               max_class_count, min_class_N,
                                                               PASSED_ON);
        case Group::grey_alder:
            return Diameter_distribution_grey_alder_Weibull_Karkiym(BA, D_gM, class_width,
                                                                    max_class_count, min_class_N,
                                                                    PASSED_ON);
        case Group::birch:
            if (!age_at_breast_height(missing(A), A, site, D_gM, Age, n_rows, err_text, aux_int,
                                      aux_real, age))
                return 0;
            return Diameter_distribution_birch_Weibull_Siipilehto(
                BA, D_gM, age, class_width, max_class_count, min_class_N, PASSED_ON);
        }
    }

    // The Johnson SB range.  Pine estimates every age up to 10 years; the
    // others only a missing one (grey alder too, though its Weibull model
    // takes no age).
    const bool fix = group == Group::pine ? A <= 10 : missing(A);
    if (!age_at_breast_height(fix, A, site, D_gM, Age, n_rows, err_text, aux_int, aux_real, age))
        return 0;
    switch (group) {
    case Group::pine:
        return Diameter_distribution_pine_JohnsonSB_Siipilehto(D_gM, age, delta_var, BA,
                                                               class_width, max_class_count,
                                                               min_class_N, lower_bound,
                                                               PASSED_ON);
    case Group::spruce:
        return Diameter_distribution_spruce_JohnsonSB_Siipilehto(D_gM, age, delta_var, BA,
                                                                 class_width, max_class_count,
                                                                 min_class_N, lower_bound,
                                                                 PASSED_ON);
    case Group::birch:
        return Diameter_distribution_birch_JohnsonSB_Siipilehto(
            D_gM, age, BA, class_width, max_class_count, min_class_N, lower_bound, PASSED_ON);
    case Group::grey_alder:
        break;
    }
    return Diameter_distribution_grey_alder_Weibull_Karkiym(BA, D_gM, class_width,
                                                            max_class_count, min_class_N,
                                                            PASSED_ON);
}

// The Weibull models scaled to a measured stem number, whatever N and D_gM.
int only_n_measured(double BA, double D_gM, double Age, double A, double N, double species,
                    double site, double class_width, double max_class_count, double min_class_N,
                    int *n_rows, double *result, char *err_text, int aux_int, double aux_real)
{
    double age = A;
    switch (weibull_group(species)) {
    case Group::pine:
        return Diameter_distribution_pine_Weibull_only_N_measured_Mykkanen(
            BA, D_gM, N, class_width, max_class_count, min_class_N, PASSED_ON);
    case Group::spruce:
        return Diameter_distribution_spruce_Weibull_only_N_measured_Kilkki(
            BA, D_gM, N, class_width, max_class_count, min_class_N, PASSED_ON);
    case Group::birch:
        if (!age_at_breast_height(missing(A), A, site, D_gM, Age, n_rows, err_text, aux_int,
                                  aux_real, age))
            return 0;
        return Diameter_distribution_birch_Weibull_only_N_measured_Siipilehto(
            BA, D_gM, age, N, class_width, max_class_count, min_class_N, PASSED_ON);
    case Group::grey_alder:
        break;
    }
    return Diameter_distribution_grey_alder_Weibull_only_N_measured_Karkiym(
        BA, D_gM, N, class_width, max_class_count, min_class_N, PASSED_ON);
}

}  // namespace

#define MAIN_SELECTOR(name) \
    int name(double BA, double BA_total, double D_gM, double delta_var, double Age, double A, \
             double N, double species, double N_measured, double N_model, double site, \
             double class_width, double max_class_count, double min_class_N, double lower_bound, \
             MODEL_TAIL) \
    { \
        return diameter_distribution(BA, BA_total, D_gM, delta_var, Age, A, N, species, \
                                     N_measured, N_model, site, class_width, max_class_count, \
                                     min_class_N, lower_bound, n_rows, result, err_text, aux_int, \
                                     aux_real); \
    }

MAIN_SELECTOR(Diameter_distribution_ZRV)
MAIN_SELECTOR(Diameter_distribution_KV_ZRV)

#undef MAIN_SELECTOR

#define ONLY_N_MEASURED_SELECTOR(name) \
    int name(double BA, double D_gM, double Age, double A, double N, double species, \
             double unused, double site, double class_width, double max_class_count, \
             double min_class_N, MODEL_TAIL) \
    { \
        return only_n_measured(BA, D_gM, Age, A, N, species, site, class_width, max_class_count, \
                               min_class_N, n_rows, result, err_text, aux_int, aux_real); \
    }

ONLY_N_MEASURED_SELECTOR(Diameter_distribution_only_N_measured_ZRV)
ONLY_N_MEASURED_SELECTOR(Diameter_distribution_only_N_measured_KV_ZRV)

#undef ONLY_N_MEASURED_SELECTOR

// The Weibull models with class limits on whole centimetres.
int Diameter_distribution_weibull_ZRV(double BA, double D_gM, double Age, double A, double species,
                                      double site, double class_width, double max_class_count,
                                      double min_class_N, MODEL_TAIL)
{
    double age = A;
    switch (weibull_group(species)) {
    case Group::pine:
        return Diameter_distribution_pine_Weibull_integer_class_Mykkanen(
            BA, D_gM, class_width, max_class_count, min_class_N, PASSED_ON);
    case Group::spruce:
        return Diameter_distribution_spruce_Weibull_integer_class_Kilkki(
            BA, D_gM, class_width, max_class_count, min_class_N, PASSED_ON);
    case Group::birch:
        if (!age_at_breast_height(missing(A), A, site, D_gM, Age, n_rows, err_text, aux_int,
                                  aux_real, age))
            return 0;
        return Diameter_distribution_birch_Weibull_integer_class_Siipilehto(
            BA, D_gM, age, class_width, max_class_count, min_class_N, PASSED_ON);
    case Group::grey_alder:
        break;
    }
    return Diameter_distribution_grey_alder_Weibull_integer_class_Karkiym(
        BA, D_gM, class_width, max_class_count, min_class_N, PASSED_ON);
}

// Ten classes over the whole range: spruce, or pine for every other code.
int Diameter_distribution_MELA_ZRV(double BA, double D_gM, double species, double min_class_N,
                                   MODEL_TAIL)
{
    if (spruce(species))
        return Diameter_distribution_spruce_Weibull_MELA_Kilkki(BA, D_gM, min_class_N, PASSED_ON);
    return Diameter_distribution_pine_Weibull_MELA_Mykkanen(BA, D_gM, min_class_N, PASSED_ON);
}

// Seed trees as three classes of a third of N each, at 95 %, 100 % and
// 105 % of their diameter and height.  Rows of three: D, H, N.
int Diameter_distribution_seedtree_ZRV(double N, double D, double H, double unused, MODEL_TAIL)
{
    const double rows[9] = {D * 0.95, H * 0.95, N / 3,
                            D,        H,        N / 3,
                            D * 1.05, H * 1.05, N / 3};
    for (int i = 0; i < 9; ++i) result[i] = rows[i];
    *n_rows = 3;
    return 1;
}

#undef PASSED_ON
