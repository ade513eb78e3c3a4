#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iomanip>
#include <limits>

#include "thinning_curves.h"

namespace {

struct CurveCase {
    ThinningCurveId curve;
    double H;
    double expected[3];  // to 6 decimals
};

TEST(ThinningCurves, PublishedValues)
{
    const CurveCase cases[] = {
        {Thinning_spruce_OMT_southern_Finland_KV, 16, {32.551596, 22.542259, 20.542259}},
        {Thinning_spruce_OMT_southern_Finland_KV, 12, {23.033741, 16.451483, 14.451483}},
        {Thinning_spruce_OMT_southern_Finland_KV, 11, {23.033741, 16.451483, 14.451483}},
        {Thinning_spruce_OMT_southern_Finland_KV, 22, {35.037694, 26.734874, 24.734874}},
        {Thinning_spruce_OMT_southern_Finland_KV, 25, {35.037694, 26.734874, 24.734874}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << kThinningCurves[c.curve].name << " H=" << c.H);
        double out[3];
        thinning_curve(c.curve, c.H, out);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], c.expected[i], 5e-7);
    }
}

TEST(ThinningCurves, PubescentBirchPeatCurvesDifferOnlyInTheCubicTerm)
{
    double south[3], middle[3], north[3];
    thinning_curve(Thinning_pubescent_birch_PEAT_southern_Finland_KV, 15, south);
    thinning_curve(Thinning_pubescent_birch_PEAT_middle_Finland_KV, 15, middle);
    thinning_curve(Thinning_pubescent_birch_PEAT_northern_Finland_KV, 15, north);
    EXPECT_NEAR(south[0], 19.063635, 5e-7);
    EXPECT_NEAR(middle[0], 18.726135, 5e-7);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(north[i], south[i]);
    EXPECT_EQ(middle[1], south[1]);
    EXPECT_EQ(middle[2], south[2]);
}

// Every curve: clamped below at 12 m and above at its own bound, with a band
// of width 2 around B, and a NaN height giving NaN.
TEST(ThinningCurves, ClampBandAndNaNForEveryCurve)
{
    const double inf = std::numeric_limits<double>::infinity();
    for (int i = 0; i < kThinningCurveCount; ++i) {
        const ThinningCurve &c = kThinningCurves[i];
        const auto id = static_cast<ThinningCurveId>(i);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(std::strncmp(c.name, "Thinning_", 9), 0);
        EXPECT_EQ(c.H_lo, 12);
        EXPECT_TRUE(c.H_hi == 18 || c.H_hi == 20 || c.H_hi == 22);
        double lo[3], below[3], hi[3], above[3], far[3], mid[3], nan[3];
        thinning_curve(id, c.H_lo, lo);
        thinning_curve(id, 3, below);
        thinning_curve(id, c.H_hi, hi);
        thinning_curve(id, c.H_hi + 0.5, above);
        thinning_curve(id, inf, far);
        thinning_curve(id, 15, mid);
        thinning_curve(id, std::numeric_limits<double>::quiet_NaN(), nan);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(below[k], lo[k]);
            EXPECT_EQ(above[k], hi[k]);
            EXPECT_EQ(far[k], hi[k]);
            EXPECT_TRUE(std::isnan(nan[k]));
        }
        EXPECT_NEAR(mid[1] - mid[2], 2, 1e-12);
        EXPECT_NE(mid[0], lo[0]);
    }
}

TEST(ThinningCurves, NamesAreUniqueAndMatchTheirIds)
{
    EXPECT_EQ(kThinningCurveCount, 30);
    EXPECT_STREQ(kThinningCurves[Thinning_pine_CT_PEAT_middle_Finland_KV].name,
                 "Thinning_pine_CT_PEAT_middle_Finland_KV");
    for (int i = 0; i < kThinningCurveCount; ++i)
        for (int j = i + 1; j < kThinningCurveCount; ++j)
            EXPECT_STRNE(kThinningCurves[i].name, kThinningCurves[j].name);
}

}  // namespace
