// Thinning limits of a stand: the curve of its region, soil, main species
// group and site type gives the basal area at which a thinning is due and
// the band to leave; a carried value is raised by a step when the stand's
// basal area is above the limit.
#include "frame.h"
#include "thinning_curves.h"

namespace {

// The curves of one region and soil, by species group and site type.
struct ThinningBlock {
    ThinningCurveId pine_fertile;  // pine group, site type 3 or better
    ThinningCurveId pine_VT;       // pine group, site type 4
    ThinningCurveId pine_poor;     // pine group, any other site type
    ThinningCurveId spruce_OMT;    // spruce, site type 2 or better
    ThinningCurveId spruce_MT;     // spruce, any other site type
    ThinningCurveId birch;         // birch group, every site type
};

// By region (southern, middle, northern Finland), then mineral soil and peat.
// The north has no white-birch curve of its own and uses that of the middle.
constexpr ThinningBlock kThinningBlocks[3][2] = {
    {{Thinning_spruce_and_pine_MT_southern_Finland_KV, Thinning_pine_VT_southern_Finland_KV,
      Thinning_pine_CT_southern_Finland_KV, Thinning_spruce_OMT_southern_Finland_KV,
      Thinning_spruce_and_pine_MT_southern_Finland_KV, Thinning_white_birch_southern_Finland_KV},
     {Thinning_pine_MT_PEAT_southern_Finland_KV, Thinning_pine_VT_PEAT_southern_Finland_KV,
      Thinning_pine_CT_PEAT_southern_Finland_KV, Thinning_spruce_OMT_PEAT_southern_Finland_KV,
      Thinning_spruce_MT_PEAT_southern_Finland_KV,
      Thinning_pubescent_birch_PEAT_southern_Finland_KV}},
    {{Thinning_spruce_and_pine_MT_middle_Finland_KV, Thinning_pine_VT_middle_Finland_KV,
      Thinning_pine_CT_middle_Finland_KV, Thinning_spruce_OMT_middle_Finland_KV,
      Thinning_spruce_and_pine_MT_middle_Finland_KV, Thinning_white_birch_middle_Finland_KV},
     {Thinning_spruce_and_pine_MT_PEAT_middle_Finland_KV, Thinning_pine_VT_PEAT_middle_Finland_KV,
      Thinning_pine_CT_PEAT_middle_Finland_KV, Thinning_spruce_OMT_PEAT_middle_Finland_KV,
      Thinning_spruce_and_pine_MT_PEAT_middle_Finland_KV,
      Thinning_pubescent_birch_PEAT_middle_Finland_KV}},
    {{Thinning_pine_and_spruce_MT_northern_Finland_KV, Thinning_pine_VT_northern_Finland_KV,
      Thinning_pine_CT_northern_Finland_KV, Thinning_spruce_OMT_northern_Finland_KV,
      Thinning_pine_and_spruce_MT_northern_Finland_KV, Thinning_white_birch_middle_Finland_KV},
     {Thinning_pine_and_spruce_MT_PEAT_northern_Finland_KV,
      Thinning_pine_VT_PEAT_northern_Finland_KV, Thinning_pine_CT_PEAT_northern_Finland_KV,
      Thinning_spruce_OMT_PEAT_northern_Finland_KV,
      Thinning_pine_and_spruce_MT_PEAT_northern_Finland_KV,
      Thinning_pubescent_birch_PEAT_northern_Finland_KV}},
};

// The limit when no curve applies (species outside the groups, or a stand
// of 10 m or lower).
constexpr double kNoThinningLimit = 99;

constexpr int kThinningLimitsLength = 5;

bool pine_group(double species) { return species == 1 || species == 8; }
bool spruce_group(double species) { return species == 2; }
bool birch_group(double species)
{
    return species == 3 || species == 4 || species == 5 || species == 6 || species == 7 ||
           species == 9;
}

// Codes are compared as doubles: region 1 south, 2 middle, any other value
// (NaN included) north; soil 0 mineral, any other value peat.
int thinning_limits(double H, double G, double species, double q, double region, double site,
                    double soil, double r, int *n_rows, double *result)
{
    const ThinningBlock &block =
        kThinningBlocks[region == 1 ? 0 : (region == 2 ? 1 : 2)][soil == 0 ? 0 : 1];
    double limits[3] = {kNoThinningLimit, 0, 0};
    if (pine_group(species) && H > 10) {
        const ThinningCurveId pine =
            site <= 3 ? block.pine_fertile : (site == 4 ? block.pine_VT : block.pine_poor);
        thinning_curve(pine, H, limits);
    } else if (spruce_group(species) && H > 10) {
        thinning_curve(site <= 2 ? block.spruce_OMT : block.spruce_MT, H, limits);
    } else if (birch_group(species) && H > 10) {
        thinning_curve(block.birch, H, limits);
    }
    if (G > limits[0]) q = q + r;
    const double v[kThinningLimitsLength] = {limits[0], limits[1], limits[2], q, 0};
    return store_row(v, kThinningLimitsLength, n_rows, result);
}

}  // namespace

// One operation under two names.
#define THINNING_LIMITS(name) \
    int name(double H, double G, double species, double q, double region, double site, \
             double soil, double r, MODEL_TAIL) \
    { \
        return thinning_limits(H, G, species, q, region, site, soil, r, n_rows, result); \
    }

THINNING_LIMITS(Thinning_limits_KV_ZRV)
THINNING_LIMITS(Orig_Thinning_limits_KV_ZRV)

#undef THINNING_LIMITS
