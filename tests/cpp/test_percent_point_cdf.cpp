#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <limits>

#include "percent_point.h"

namespace {

PercentPointTable table_of(const double (&d)[12])
{
    PercentPointTable t = kPercentPointTemplate;
    for (int i = 0; i < 12; ++i) t.d[i] = d[i];
    return t;
}

struct Case {
    double x;
    double expected;
};

void expect_cases(const PercentPointTable &t, const Case *begin, const Case *end)
{
    for (const Case *c = begin; c != end; ++c) {
        SCOPED_TRACE(testing::Message() << std::setprecision(17) << "x=" << c->x);
        const double f = get_percent_point_cdf_value(c->x, t);
        if (std::isnan(c->expected))
            EXPECT_TRUE(std::isnan(f));
        else
            EXPECT_NEAR(f, c->expected, 1e-15);
    }
}

TEST(PercentPointCdf, LinearBetweenIncreasingPercentiles)
{
    const PercentPointTable t = table_of({6, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 32});
    const Case cases[] = {
        {6, 0},   {8, 0.05},  {10, 0.1},  {18, 0.5},    {19, 0.55},
        {27, 0.925}, {28, 0.95}, {30, 0.975}, {32, 1},
        {5, -0.025},                         // below D0: the first segment extended
        {32.5, 1}, {1e300, 1},               // above D100: all of the distribution lies below
        {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()},
    };
    expect_cases(t, std::begin(cases), std::end(cases));
}

TEST(PercentPointCdf, SegmentsOfNoPositiveWidthGiveZero)
{
    // D10 predicted below D0: F is 0 up to D10, then interpolated from D10.
    const PercentPointTable t = table_of({9, 8, 12, 14, 16, 18, 20, 22, 24, 26, 28, 32});
    const Case cases[] = {{7, 0}, {8, 0}, {9, 0.125}, {10, 0.15}, {12, 0.2}};
    expect_cases(t, std::begin(cases), std::end(cases));
}

TEST(PercentPointClasses, RowsAddUpToNAndTheLastClassIsTheRemainder)
{
    const PercentPointTable t = table_of({6, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 32});
    double rows[2 * 26 + 4];
    for (double &v : rows) v = -1;
    const int n = construct_diamdist_using_percent_point(1, t, 1000, 26, 0, rows);
    ASSERT_EQ(n, 26);
    double sum = 0;
    for (int i = 0; i < n; ++i) sum += rows[2 * i + 1];
    EXPECT_NEAR(sum, 1000, 1e-9);
    EXPECT_EQ(rows[0], 6.5);
    EXPECT_NEAR(rows[1], 25, 1e-12);    // 1 cm of the first 4 cm segment: 2.5 % of 1000
    EXPECT_EQ(rows[2 * 25], 31.5);       // the remainder 31 ... 32
    for (int i = 2 * 26; i < 2 * 26 + 4; ++i) EXPECT_EQ(rows[i], -1);
}

}  // namespace
