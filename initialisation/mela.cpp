// Initial and fill values of a seedling stratum in the MELA variable set.
#include "frame.h"
#include "site_tables.h"

namespace {

constexpr int kMelaRecordLength = 8;

// The stem count comes from the species' site table: codes 1 to 4 take
// their own row's N_ref, every other code (0, negative, 5 and above) that of
// site 5.  The species code of pubescent birch is written as 1, as for pine.
struct MelaSpecies {
    const SiteTable &sites;
    double code;
};

constexpr MelaSpecies kMelaPine{kPineSites, 1.0};
constexpr MelaSpecies kMelaSpruce{kSpruceSites, 2.0};
constexpr MelaSpecies kMelaWhiteBirch{kWhiteBirchSites, 3.0};
constexpr MelaSpecies kMelaPubescentBirch{kPubescentBirchSites, 1.0};

double mela_stems(const SiteTable &sites, double site)
{
    const int code = truncate_code(site);
    return sites.site[(code >= 1 && code <= 4 ? code : 5) - 1].N_ref;
}

int mela_values(const MelaSpecies &s, double site, int *n_rows, double *result)
{
    const double v[kMelaRecordLength] = {1.0, mela_stems(s.sites, site), 0.0, s.code,
                                         0.0, 0.0,                       1.0, 1.0};
    return store_row(v, kMelaRecordLength, n_rows, result);
}

}  // namespace

// Each species' operation is exported as an initial-values and a fill-values
// model.
#define MELA_VALUES(initial_name, fill_name, species) \
    int initial_name(double site, MODEL_TAIL) \
    { \
        return mela_values(species, site, n_rows, result); \
    } \
    int fill_name(double site, MODEL_TAIL) { return mela_values(species, site, n_rows, result); }

MELA_VALUES(Initial_values_pine_MELA_ZRV, Fill_values_pine_MELA_ZRV, kMelaPine)
MELA_VALUES(Initial_values_spruce_MELA_ZRV, Fill_values_spruce_MELA_ZRV, kMelaSpruce)
MELA_VALUES(Initial_values_white_birch_MELA_ZRV, Fill_values_white_birch_MELA_ZRV, kMelaWhiteBirch)
MELA_VALUES(Initial_values_pubescent_birch_MELA_ZRV, Fill_values_pubescent_birch_MELA_ZRV,
            kMelaPubescentBirch)

#undef MELA_VALUES
