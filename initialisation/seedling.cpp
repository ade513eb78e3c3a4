// Initial values of a new seedling stratum, and of a supplemental planting
// that tops existing seedlings up to the species' stem count.
#include "frame.h"
#include "site_tables.h"

namespace {

constexpr int kSeedlingRecordLength = 27;

// A species' seedling record: its site table, the species code it writes and
// the value at position 15.
struct SeedlingSpecies {
    const SiteTable &sites;
    double code;
    double position15;
};

constexpr SeedlingSpecies kPine{kPineSites, 1.0, 0.0};
constexpr SeedlingSpecies kSpruce{kSpruceSites, 2.0, 1.0};
constexpr SeedlingSpecies kWhiteBirch{kWhiteBirchSites, 3.0, 1.0};
constexpr SeedlingSpecies kPubescentBirch{kPubescentBirchSites, 4.0, 0.0};

// The seedling record of one site row: the reference values per year of
// A_ref, the stem count and the stand totals of N_ref stems.
void fill_record(const SeedlingSpecies &s, const SiteRow &row, double *v)
{
    for (int i = 0; i < kSeedlingRecordLength; ++i) v[i] = 0.0;
    v[0] = row.A_ref;
    v[1] = 1.0;
    v[2] = row.R2 / row.A_ref;
    v[3] = row.N_ref;
    v[4] = row.R4 / row.A_ref;
    v[5] = row.R5 / row.A_ref;
    v[6] = s.code;
    v[7] = row.R7 / row.A_ref;
    v[8] = row.R8 / row.A_ref;
    v[15] = s.position15;
    v[16] = 1.0;
}

int initial_values(const SeedlingSpecies &s, double site, int *n_rows, double *result)
{
    double v[kSeedlingRecordLength];
    fill_record(s, site_row(s.sites, site), v);
    return store_row(v, kSeedlingRecordLength, n_rows, result);
}

// Existing stems by the case code: 1 the first count, 2 the first two,
// 3 the second and third, any other code none.
double existing_stems(double stems_1, double stems_2, double stems_3, double stems_case)
{
    if (stems_case == 1.0) return stems_1;
    if (stems_case == 2.0) return stems_1 + stems_2;
    if (stems_case == 3.0) return stems_2 + stems_3;
    return 0.0;
}

// The record of the stems planted to reach N_ref; the stand totals scale with
// the planted share of N_ref.  More existing stems than N_ref give a
// negative planting, as the model has it.
int supplemental_planting(const SeedlingSpecies &s, double site, double stems_1, double stems_2,
                          double stems_3, double stems_case, int *n_rows, double *result)
{
    const SiteRow &row = site_row(s.sites, site);
    const double planted = row.N_ref - existing_stems(stems_1, stems_2, stems_3, stems_case);
    double v[kSeedlingRecordLength];
    fill_record(s, row, v);
    v[3] = planted;
    v[4] = (planted / row.N_ref) * (row.R4 / row.A_ref);
    v[5] = (planted / row.N_ref) * (row.R5 / row.A_ref);
    v[15] = 1.0;
    return store_row(v, kSeedlingRecordLength, n_rows, result);
}

}  // namespace

#define INITIAL_VALUES(name, species) \
    int name(double site, MODEL_TAIL) { return initial_values(species, site, n_rows, result); }

INITIAL_VALUES(Initial_values_pine_ZRV, kPine)
INITIAL_VALUES(Initial_values_spruce_ZRV, kSpruce)
INITIAL_VALUES(Initial_values_white_birch_ZRV, kWhiteBirch)
INITIAL_VALUES(Initial_values_pubescent_birch_ZRV, kPubescentBirch)

#undef INITIAL_VALUES

#define SUPPLEMENTAL_PLANTING(name, species) \
    int name(double site, double stems_1, double stems_2, double stems_3, double stems_case, \
             MODEL_TAIL) \
    { \
        return supplemental_planting(species, site, stems_1, stems_2, stems_3, stems_case, \
                                     n_rows, result); \
    }

SUPPLEMENTAL_PLANTING(Initial_values_supplemental_planting_spruce_ZRV, kSpruce)
SUPPLEMENTAL_PLANTING(Initial_values_supplemental_planting_white_birch_ZRV, kWhiteBirch)

#undef SUPPLEMENTAL_PLANTING
