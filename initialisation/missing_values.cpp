// Missing values of a seedling stratum of known stem count and age: the site
// table's values per year scaled to the age, the stand totals to the stem
// count, and all calibrated to a plausible measured value of position 7.
#include <cmath>

#include "frame.h"
#include "site_tables.h"

namespace {

constexpr int kMissingValuesLength = 9;

// Pubescent birch stands count at most this many stems.
constexpr double kPubescentBirchMaxStems = 5000;

// A measurement of position 7 is used when it is given (above 0) and lies
// less than half the prediction away from it.
int missing_values(const SiteTable &sites, double site, double N, double Age, double species,
                   double measured7, int *n_rows, double *result)
{
    const SiteRow &row = site_row(sites, site);
    const double q2 = row.R2 / row.A_ref;
    const double q4 = row.R4 / row.A_ref;
    const double q5 = row.R5 / row.A_ref;
    const double q7 = row.R7 / row.A_ref;
    const double q8 = row.R8 / row.A_ref;

    const double predicted7 = Age * q7;
    const bool calibrated =
        measured7 > 0 && std::fabs(measured7 - predicted7) / predicted7 < 0.5;

    double v[kMissingValuesLength];
    v[0] = row.A_ref;
    v[1] = Age;
    v[3] = N;
    v[6] = species;
    if (calibrated) {
        const double c = measured7 / predicted7;
        v[2] = q2 * Age * c;
        v[4] = (N / row.N_ref) * q4 * Age * c;
        v[5] = (N / row.N_ref) * q5 * Age * c;
        v[7] = measured7;
        v[8] = q8 * Age * c;
    } else {
        v[2] = q2 * Age;
        v[4] = (N / row.N_ref) * q4 * Age;
        v[5] = (N / row.N_ref) * q5 * Age;
        v[7] = q7 * Age;
        v[8] = q8 * Age;
    }
    return store_row(v, kMissingValuesLength, n_rows, result);
}

}  // namespace

int Missing_values_seedling_pine_ZRV(double site, double N, double Age, double species,
                                     double measured7, MODEL_TAIL)
{
    return missing_values(kPineSites, site, N, Age, species, measured7, n_rows, result);
}

int Missing_values_seedling_spruce_ZRV(double site, double N, double Age, double measured7,
                                       MODEL_TAIL)
{
    return missing_values(kSpruceSites, site, N, Age, 2.0, measured7, n_rows, result);
}

int Missing_values_seedling_white_birch_ZRV(double site, double N, double Age, double measured7,
                                            MODEL_TAIL)
{
    return missing_values(kWhiteBirchSites, site, N, Age, 3.0, measured7, n_rows, result);
}

int Missing_values_seedling_pubescent_birch_ZRV(double site, double N, double Age,
                                                double species, double measured7, MODEL_TAIL)
{
    if (N > kPubescentBirchMaxStems) N = kPubescentBirchMaxStems;
    return missing_values(kPubescentBirchSites, site, N, Age, species, measured7, n_rows, result);
}
