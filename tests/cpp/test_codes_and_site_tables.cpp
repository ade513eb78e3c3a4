#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <iomanip>
#include <limits>

#include "codes.h"
#include "site_tables.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct CodeCase {
    double code;
    int truncated;
};

TEST(TruncateCode, TowardZeroAndDefinedForEveryDouble)
{
    const CodeCase cases[] = {
        {2.9, 2},           {-0.5, 0},           {-2.9, -2},         {0.0, 0},
        {-0.0, 0},          {8.0, 8},            {5e-324, 0},        {kNaN, 0},
        {-kNaN, 0},         {kInf, INT_MAX},     {-kInf, INT_MIN},   {1e300, INT_MAX},
        {-1e300, INT_MIN},  {2147483647.0, INT_MAX},  {2147483646.9, 2147483646},
        {-2147483648.0, INT_MIN}, {-2147483648.9, INT_MIN}, {-2147483647.9, -2147483647},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::setprecision(17) << c.code);
        EXPECT_EQ(truncate_code(c.code), c.truncated);
    }
}

TEST(TruncateCode, WithinBoundsClampsAfterTruncating)
{
    const CodeCase cases[] = {
        {0.99, 1}, {1.0, 1}, {4.99, 4}, {8.99, 8}, {9.0, 8}, {-3.0, 1},
        {kNaN, 1}, {kInf, 8}, {-kInf, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::setprecision(17) << c.code);
        EXPECT_EQ(truncate_code_within(c.code, 1, 8), c.truncated);
    }
}

bool same_row(const SiteRow &a, const SiteRow &b)
{
    return a.A_ref == b.A_ref && a.N_ref == b.N_ref && a.R2 == b.R2 && a.R4 == b.R4 &&
           a.R5 == b.R5 && a.R7 == b.R7 && a.R8 == b.R8;
}

TEST(SiteTables, SharedRowsAndNearestRowOutsideTheCodes)
{
    for (const SiteTable *t : {&kPineSites, &kSpruceSites, &kWhiteBirchSites, &kPubescentBirchSites}) {
        EXPECT_TRUE(same_row(site_row(*t, 7), site_row(*t, 6)));
        EXPECT_TRUE(same_row(site_row(*t, 8), site_row(*t, 6)));
        EXPECT_FALSE(same_row(site_row(*t, 5), site_row(*t, 6)));
        EXPECT_EQ(&site_row(*t, 0), &t->site[0]);
        EXPECT_EQ(&site_row(*t, kNaN), &t->site[0]);
        EXPECT_EQ(&site_row(*t, 1e9), &t->site[7]);
        EXPECT_EQ(&site_row(*t, 2.9), &t->site[1]);
    }
    EXPECT_TRUE(same_row(site_row(kPubescentBirchSites, 2), site_row(kPubescentBirchSites, 1)));
    EXPECT_EQ(site_row(kPineSites, 1).R7, 7.6);
    EXPECT_EQ(site_row(kPubescentBirchSites, 4).N_ref, 2730);
}

}  // namespace
