#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <limits>

#include "normal.h"

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Phi from the C library's erfc, accurate to a few ulps: the yardstick for
// the coefficient tables.
double phi_reference(double x)
{
    return 0.5 * std::erfc(-x / std::sqrt(2.0));
}

struct Case {
    double x;
    double expected;
    double rel;  // 0: exact
};

void expect_case(double actual, const Case &c)
{
    SCOPED_TRACE(testing::Message() << std::setprecision(17) << "x=" << c.x << " got " << actual);
    if (std::isnan(c.expected))
        EXPECT_TRUE(std::isnan(actual));
    else if (c.rel == 0)
        EXPECT_EQ(actual, c.expected);
    else
        EXPECT_NEAR(actual, c.expected, std::fabs(c.expected) * c.rel);
}

TEST(NormalCdf, KnownValuesTailCutAndNaN)
{
    const Case cases[] = {
        {0, 0.5, 0},
        {1.96, 0.975002104850825, 1e-14},   // published to 15 digits
        {-1.96, 1 - 0.975002104850825, 1e-12},
        {-12.7, 2.96e-37, 1e-2},            // still the tail formula, not 0
        {-12.71, 0, 0},
        {12.71, 1, 0},
        {-kInf, 0, 0},
        {kInf, 1, 0},
        {kNaN, 1, 0},                       // both range tests fail: q = 0, 1 - q
    };
    for (const Case &c : cases) expect_case(normal_01_cdf(c.x), c);
}

TEST(NormalCdf, AgreesWithErfcOnBothFormulasAndAcrossTheBranchPoint)
{
    // The continued fractions are good to about 1e-10 relative in the lower
    // tail; a mistyped constant shows as an error of 1e-6 or more.
    for (double x = -12.7; x <= 12.7; x += 0.01) {
        SCOPED_TRACE(testing::Message() << std::setprecision(17) << x);
        const double ref = phi_reference(x);
        EXPECT_NEAR(normal_01_cdf(x), ref, 1e-9 * ref);
    }
    // 1.28 is the last point of the central formula, 1.2800001 the first of
    // the tail formula; the two agree there.
    const double at = normal_01_cdf(1.28), past = normal_01_cdf(1.2800001);
    EXPECT_NEAR(at, phi_reference(1.28), 1e-10);
    EXPECT_NEAR(past, phi_reference(1.2800001), 1e-10);
    EXPECT_LT(at, past);
}

// The two continued fractions written out as published, for the upper-tail
// probability q of ax = |x|.
double central_q(double ax)
{
    const double y = 0.5 * ax * ax;
    return 0.5 - ax * (0.398942280444 - 0.399903438504 * y /
                       (y + 5.75885480458 - 29.8213557808 /
                        (y + 2.62433121679 + 48.6959930692 / (y + 5.92885724438))));
}

double tail_q(double ax)
{
    return std::exp(-0.5 * ax * ax) * 0.398942280385 /
           (ax - 3.8052e-08 + 1.00000615302 /
            (ax + 0.000398064794 + 1.98615381364 /
             (ax - 0.151679116635 + 5.29330324926 /
              (ax + 4.8385912808 - 15.1508972451 /
               (ax + 0.742380924027 + 30.789933034 / (ax + 3.99019417011))))));
}

TEST(NormalCdf, BranchPointsBelongToTheFormulaBelowThem)
{
    // The two formulas differ in their last bits at 1.28, so the values show
    // which one was taken: 1.28 and 12.7 still use the formula below them.
    ASSERT_NE(central_q(1.28), tail_q(1.28));
    EXPECT_EQ(normal_01_cdf(1.28), 1.0 - central_q(1.28));
    EXPECT_EQ(normal_01_cdf(-1.28), central_q(1.28));
    EXPECT_EQ(normal_01_cdf(1.2800001), 1.0 - tail_q(1.2800001));
    EXPECT_EQ(normal_01_cdf(-1.2800001), tail_q(1.2800001));
    EXPECT_EQ(normal_01_cdf(-12.7), tail_q(12.7));
    EXPECT_EQ(normal_01_cdf(-std::nextafter(12.7, 13.0)), 0.0);
}

TEST(NormalCdf, WithMeanAndSd)
{
    EXPECT_EQ(normal_cdf(10, 10, 2), 0.5);
    EXPECT_EQ(normal_cdf(13.92, 10, 2), normal_01_cdf(1.96));
    EXPECT_EQ(normal_cdf(6.08, 10, 2), normal_01_cdf(-1.96));
}

TEST(NormalCdfSB, EndsMedianAndOutsideTheRange)
{
    // xi = 5, lambda = 20: the distribution lies on 5 ... 25.
    const double g = 0.3, d = 1.7, lambda = 20, xi = 5;
    const Case cases[] = {
        {5, 0, 0},     // ln 0 = -inf
        {25, 1, 0},    // ln inf = +inf
        {4, 1, 0},     // below: ratio negative, NaN, 1
        {26, 1, 0},    // above
    };
    for (const Case &c : cases) expect_case(normal_cdf_sb(c.x, g, d, lambda, xi), c);
    // gamma = 0 puts the median in the middle of the range.
    EXPECT_DOUBLE_EQ(normal_cdf_sb(15, 0, d, lambda, xi), 0.5);
    const double x = 9;
    EXPECT_EQ(normal_cdf_sb(x, g, d, lambda, xi), normal_01_cdf(g + d * std::log((x - xi) / (xi + lambda - x))));
}

TEST(DPoly, HornerFromTheTop)
{
    const double a[] = {2, -3, 0.5};
    EXPECT_EQ(dpoly_value(0, a, 7), 0);
    EXPECT_EQ(dpoly_value(-1, a, 7), 0);
    EXPECT_EQ(dpoly_value(1, a, 7), 2);
    EXPECT_EQ(dpoly_value(1, a, kInf), 2);  // a[0] whatever x is
    EXPECT_EQ(dpoly_value(3, a, 4), 2 - 12 + 8);
    EXPECT_EQ(d_huge(), kInf);
}

TEST(NormalQuantile, KnownValuesEndsAndNaN)
{
    const Case cases[] = {
        {0.5, 0, 0},
        {0, -kInf, 0},
        {1, kInf, 0},
        {-0.5, -kInf, 0},
        {2, kInf, 0},
        {0.975, 1.95996398454005, 1e-14},
        {0.025, -1.95996398454005, 1e-14},
        {1e-15, -7.94135, 1e-5},            // far tail, r > 5
        {kNaN, kNaN, 0},
    };
    for (const Case &c : cases) expect_case(normal_01_cdf_inv(c.x), c);
}

TEST(NormalQuantile, InvertsPhiInAllThreeRegions)
{
    // Central (|p - 0.5| <= 0.425), intermediate tail (r <= 5) and far tail.
    const double ps[] = {0.5000001, 0.3, 0.7, 0.925, 0.075, 0.926, 0.01, 0.999, 1e-5,
                         1e-11, 1e-12, 1e-20, 1e-100, 1e-300, 1 - 1e-15};
    for (double p : ps) {
        SCOPED_TRACE(testing::Message() << std::setprecision(17) << p);
        const double z = normal_01_cdf_inv(p);
        const double back = phi_reference(z);
        const double tail = p < 0.5 ? p : 1 - p;
        const double back_tail = p < 0.5 ? back : 1 - back;
        EXPECT_NEAR(back_tail, tail, 1e-11 * tail);
    }
}

TEST(NormalQuantile, WithMeanAndSdAndNoProbabilityOutsideZeroOne)
{
    EXPECT_EQ(normal_cdf_inv(0.975, 10, 2), 2 * normal_01_cdf_inv(0.975) + 10);
    EXPECT_EQ(normal_cdf_inv(0, 10, 2), -kInf);
    EXPECT_EQ(normal_cdf_inv(1, 10, 2), kInf);
    // No quantile exists: NaN comes back and the process goes on.
    for (double p : {-1e-300, -0.5, 1.0000000000000002, 7.0, -kInf, kInf, kNaN}) {
        SCOPED_TRACE(testing::Message() << std::setprecision(17) << p);
        EXPECT_TRUE(std::isnan(normal_cdf_inv(p, 10, 2)));
    }
}

}  // namespace
