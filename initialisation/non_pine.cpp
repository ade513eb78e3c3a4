// Values of a young non-pine stratum (spruce, birches, other broadleaves) of
// a given stem count, from the seedling site tables.
#include "frame.h"
#include "site_tables.h"

namespace {

constexpr int kNonPineLength = 9;

// Spruce (2) and white birch (3) have their own tables; every other code,
// pine's 1 included, takes that of pubescent birch.
const SiteTable &non_pine_sites(double species)
{
    switch (truncate_code(species)) {
    case 2: return kSpruceSites;
    case 3: return kWhiteBirchSites;
    default: return kPubescentBirchSites;
    }
}

}  // namespace

// The species code is written as given; only the table choice truncates it.
int Assign_variable_values_non_pine_stratum_ZRV(double site, double species, double N, MODEL_TAIL)
{
    const SiteRow &row = site_row(non_pine_sites(species), site);
    const double v[kNonPineLength] = {
        row.A_ref,
        1.0,
        row.R2 / row.A_ref,
        (row.R4 / row.A_ref) * (N / row.N_ref),
        (row.R5 / row.A_ref) * (N / row.N_ref),
        species,
        row.R7 / row.A_ref,
        row.R8 / row.A_ref,
        0.0,
    };
    return store_row(v, kNonPineLength, n_rows, result);
}
