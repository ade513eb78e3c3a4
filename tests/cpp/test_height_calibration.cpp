// Diameter calibration of the height class lists, the diameter-by-height
// rules and the small class counts of the height generators.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <random>
#include <limits>
#include <vector>

#include "calibration_lists.h"
#include "height_calibration.h"
#include "height_calibration_passes.h"
#include "height_generators.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Rows of (diameter, stems), the layout calibrate_diameters is given here.
std::vector<double> rows_of(std::initializer_list<std::pair<double, double>> rows)
{
    std::vector<double> v;
    for (const auto &r : rows) {
        v.push_back(r.first);
        v.push_back(r.second);
    }
    return v;
}

// The rows of v, `count` rows of `stride` doubles (diameter, stems, ...).
CalibrationRows list_of(std::vector<double> &v, int count, int stride = 2, int d_col = 0, int s_col = 1)
{
    return CalibrationRows{v.data(), count, stride, d_col, s_col};
}

double mean_of(std::vector<double> v)
{
    return weighted_mean_diameter(list_of(v, static_cast<int>(v.size() / 2)));
}

TEST(WeightedMeanDiameter, WeighsByBasalArea)
{
    // (1^2 * 2 + 2^2 * 4) / (1^2 + 2^2) with the stems equal.
    EXPECT_DOUBLE_EQ(mean_of(rows_of({{2, 1}, {4, 1}})), 3.6);
    // A class below breast height has no basal area and does not count.
    EXPECT_DOUBLE_EQ(mean_of(rows_of({{0, 500}, {3, 7}})), 3.0);
    EXPECT_TRUE(std::isnan(mean_of(rows_of({{0, 500}, {0, 7}}))));
}

struct CalibrationCase {
    const char *what;
    std::vector<double> rows;
    double target;
    bool converged;
    int min_passes, max_passes;
};

TEST(CalibrateDiameters, ReachesTheTargetOrEndsAsDefined)
{
    const CalibrationCase cases[] = {
        {"raised by 49 or 50 steps", rows_of({{1, 10}}), 1.5, true, 49, 50},
        {"lowered by about 120 steps", rows_of({{3, 10}, {2, 5}, {0, 80}}), 1.6, true, 1, 200},
        {"already within the tolerance: one pass", rows_of({{2, 1}, {4, 1}}), 3.605, true, 1, 1},
        {"NaN target: nothing moves", rows_of({{2, 1}, {4, 1}}), kNaN, false, 1, 1},
        {"no basal area: nothing moves", rows_of({{0, 1}, {0, 1}}), 5, false, 1, 1},
        {"unreachable below: four steps, then a pass that moves nothing", rows_of({{0.05, 1}}), -1, false, 5, 5},
        {"unreachable above: the pass bound", rows_of({{1, 1}}), kInf, false, kMaxCalibrationPasses,
         kMaxCalibrationPasses},
        // sum g d overflows while sum g does not: the mean is infinite
        {"weighted mean beyond the double range: not calibrated", rows_of({{100, 1.27e303}}), 50, false, 0, 0},
        // basal areas of subnormal stem numbers are rounding alone
        {"subnormal stems: not calibrated", rows_of({{1, 1e-310}, {2, 4e-312}}), 1.5, false, 1, 1},
        {"steps that round away: the pass bound at once", rows_of({{1e17, 1}}), 1e300, false,
         kMaxCalibrationPasses, kMaxCalibrationPasses},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> v = c.rows;
        const CalibrationOutcome out =
            calibrate_in_runs(list_of(v, static_cast<int>(v.size() / 2)), c.target);
        EXPECT_EQ(out.converged, c.converged);
        EXPECT_GE(out.passes, c.min_passes);
        EXPECT_LE(out.passes, c.max_passes);
        if (c.converged) {
            EXPECT_LE(std::fabs(mean_of(v) - c.target), kCalibrationTolerance);
        }
        for (std::size_t k = 0; k < v.size(); k += 2) {
            SCOPED_TRACE(testing::Message() << "row " << k / 2 << std::setprecision(17) << " d=" << v[k]);
            if (c.rows[k] == 0) {
                EXPECT_EQ(v[k], 0.0);  // never moves
            }
            EXPECT_FALSE(v[k] > 0 && v[k] < 0.1);                  // floor at 0.1
            EXPECT_EQ(v[k + 1], c.rows[k + 1]);                    // stems untouched
        }
    }
}

TEST(CalibrateDiameters, RaisesAllNonZeroDiametersAlike)
{
    std::vector<double> v = rows_of({{0, 300}, {0.5, 100}, {1.5, 50}});
    const CalibrationOutcome out = calibrate_in_runs(list_of(v, 3), 2.0);
    ASSERT_TRUE(out.converged);
    EXPECT_EQ(v[0], 0.0);
    EXPECT_NEAR(v[4] - v[2], 1.0, 1e-9);  // both moved by the same steps
    EXPECT_NEAR(v[2] - 0.5, out.passes * kCalibrationStep, 1e-9);
}

TEST(CalibrateDiameters, LowersToNoLessThanOneStepThenFloorsAtOneTenth)
{
    // 0.05 - 4 * 0.01 is 0.009999999999999997, at or below a step: it stays
    // there and is then raised to 0.1.
    std::vector<double> v = rows_of({{0.05, 1}});
    calibrate_diameters(v.data(), 1, 2, 0, 1, -1);
    EXPECT_EQ(v[0], 0.1);
    // Within the tolerance at once: not moved, but floored.
    v = rows_of({{0.05, 1}});
    const CalibrationOutcome out = calibrate_in_runs(list_of(v, 1), 0.05);
    EXPECT_TRUE(out.converged);
    EXPECT_EQ(v[0], 0.1);
}

TEST(CalibrateDiameters, ReadsOnlyItsColumnsOfStridedRows)
{
    // Rows of five like the normal list: diameter in column 1, stems in 2.
    std::vector<double> v = {9, 1.0, 10, -1, -2, 9, 2.0, 10, -1, -2};
    calibrate_diameters(v.data(), 2, 5, 1, 2, 2.5);
    EXPECT_EQ(v[0], 9);
    EXPECT_EQ(v[3], -1);
    EXPECT_EQ(v[9], -2);
    EXPECT_LE(std::fabs(weighted_mean_diameter(list_of(v, 2, 5, 1, 2)) - 2.5), kCalibrationTolerance);
    EXPECT_EQ(calibrate_in_runs(list_of(v, 0, 5, 1, 2), 2.5).passes, 0);
}

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// The rows of `list` (diameter, stems) calibrated in runs and pass by pass
// (the definition, at most max_passes): the same diameters bit for bit.
// Returns the outcome of the runs.
CalibrationOutcome expect_as_defined(const std::vector<double> &list, double target,
                                     int max_passes = kMaxCalibrationPasses)
{
    const int n = static_cast<int>(list.size() / 2);
    std::vector<double> fast = list, slow = list;
    const CalibrationOutcome a = calibrate_in_runs(list_of(fast, n), target);
    const CalibrationOutcome b = calibrate_pass_by_pass(list_of(slow, n), target, max_passes);
    EXPECT_EQ(a.passes, b.passes);
    if (max_passes == kMaxCalibrationPasses) {
        EXPECT_EQ(a.converged, b.converged);
        EXPECT_FALSE(a.stopped);
    }
    for (int k = 0; k < 2 * n; ++k) {
        if (bits(fast[k]) != bits(slow[k])) {
            ADD_FAILURE() << std::setprecision(17) << "at " << k << ": " << fast[k] << " vs " << slow[k];
            break;
        }
    }
    return a;
}

TEST(CalibrateDiameters, RunsOfPassesGiveWhatPassByPassGives)
{
    // Lists of every shape the generators give and some they do not: zero
    // diameters, diameters below a step, in the binades where sums round to
    // even, spread over four decades; near and far targets both ways, and
    // targets no list reaches.
    std::mt19937_64 rng(12);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double targets[] = {0.6, 1.5, 7.3, 21.0, 60.0, 333.3, 999.0, 1500.0, -5.0, 1e300, kInf, -kInf, 9e15};
    for (int trial = 0; trial < 60; ++trial) {
        const int count = 1 + static_cast<int>(unit(rng) * (trial % 3 == 0 ? 40 : 6));
        std::vector<double> v;
        for (int k = 0; k < count; ++k) {
            const double pick = unit(rng);
            // one list in five has diameters up to 1e17 (where steps round
            // to whole ulps, or away)
            const double top = trial % 5 == 4 ? 39 : 9;
            double d = pick < 0.15 ? 0.0
                       : pick < 0.25 ? unit(rng) * 0.03
                       : pick < 0.9 ? 0.1 + unit(rng) * 40
                                    : std::exp(unit(rng) * top);
            v.push_back(d);
            v.push_back(unit(rng) < 0.1 ? 0.0 : 1 + unit(rng) * 900);
        }
        for (double target : targets) {
            SCOPED_TRACE(testing::Message() << std::setprecision(17) << "trial " << trial << " rows "
                                            << count << " target " << target);
            expect_as_defined(v, target);
        }
    }
}

TEST(CalibrateDiameters, LongHeightListsAsTheyComeFromTheCurves)
{
    // 400 classes from 0.5 to 30 m with the diameters of the species curves
    // (0 below breast height, 0.1 at it), stems of a bell around 12 m, as
    // the normal list with diameters gives them: near, far and unreachable
    // targets of every direction.
    const double targets[] = {0.6, 0.15, 8.0, 21.0, 60.0, 1000.0, -5.0};
    for (double species : {1.0, 2.0, 5.0}) {
        const std::vector<double> list = curve_list(400, 0.5, 29.5, species, 400 * 900, 12, 18);
        for (double target : targets) {
            SCOPED_TRACE(testing::Message() << std::setprecision(17) << "species " << species << " target "
                                            << target);
            expect_as_defined(list, target);
        }
    }
}

TEST(CalibrateDiameters, ListsThatMoveFarWithTheirWeightAtTheStep)
{
    // Tall lists as the normal list with diameters gives them for the other
    // species (diameters up to some 230 cm, mean near 90 cm), with stems of
    // a bell and with stem numbers near either end of the double range:
    // downward most rows come to rest at or below a step long before the
    // tail does, while the rows between pull the mean the other way; the
    // runs must end where the passes do, also where the sums of the mean
    // would leave the double range on the way.
    struct Shape {
        double stems;
        int classes;
    };
    const double targets[] = {0.001, 0.0105, 0.15, 20.0, 91.0, 400.0, 1e300};
    for (const Shape shape : {Shape{900, 800}, Shape{3.8e-270, 700}, Shape{1e-300, 300}, Shape{3e300, 300}}) {
        const std::vector<double> list = curve_list(shape.classes, 4.2, 41.8, 5.0, shape.stems, 25, 21.125);
        for (double target : targets) {
            SCOPED_TRACE(testing::Message() << std::setprecision(17) << "stems " << shape.stems << " target "
                                            << target);
            expect_as_defined(list, target);
        }
    }
}

TEST(CalibrateDiameters, StemsNearTheTopOfTheDoubleRange)
{
    // One class of 9.2e301 stems above breast height: toward 1000 cm its
    // mean overflows after 13547 passes, which ends the calibration; the
    // runs must make every pass up to there, as the sums of the mean near
    // the top of the double range allow.
    const std::vector<double> list = top_of_range_list();
    for (double target : {1000.0, 120.0, 1e300}) {
        SCOPED_TRACE(testing::Message() << "target " << target);
        const CalibrationOutcome out = expect_as_defined(list, target);
        EXPECT_LE(out.runs_tried, 16);
        EXPECT_LE(out.work, 10 * 100);  // at most ten passes alone
    }
}

// A list the runs cannot take (here a row with a negative stem number)
// makes every pass alone at the cost of its rows, within
// kCalibrationWorkLimit = 2^26 row steps: 671 rows make all 100000 passes,
// 672 rows stop after floor(2^26 / 672) = 99864 of them, with the
// diameters that many passes give, not converged.
TEST(CalibrationWorkLimit, StopsWhereThePassesMadeAloneRunOutOfWork)
{
    struct LimitCase {
        int rows;
        bool stopped;
        int passes;
    };
    const LimitCase cases[] = {{671, false, kMaxCalibrationPasses}, {672, true, 99864}};
    for (const LimitCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << " rows");
        std::vector<double> list;
        for (int k = 0; k < c.rows; ++k) {
            list.push_back(1 + 0.001 * k);
            list.push_back(k == 0 ? -1.0 : 10.0);
        }
        const CalibrationOutcome out = expect_as_defined(list, 1e300, c.passes);
        EXPECT_EQ(out.stopped, c.stopped);
        EXPECT_EQ(out.passes, c.passes);
        EXPECT_FALSE(out.converged);
        EXPECT_EQ(out.work, static_cast<long long>(c.passes) * c.rows);
        EXPECT_EQ(out.runs_tried, 0);
    }
}

struct TargetCase {
    double D_gM, species, target;
};

TEST(DiameterTarget, BoundsBySpeciesGroup)
{
    const TargetCase cases[] = {
        {0.3, 1, 0.6},   {0.3, 8, 0.6},    {0.3, 2, 0.6},  {5, 1, 5},       {0.3, 3, 0.3},
        {0.1, 3, 0.15},  {0.1, 2.5, 0.15}, {0.1, 9, 0.15}, {0.1, 7.9, 0.15}, {0.1, 10, 0.1},
        {-1, 0, -1},     {0.1, 2, 0.6},    {0.1, 8.5, 0.1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "D_gM=" << c.D_gM << " species=" << c.species);
        EXPECT_EQ(diameter_target(c.D_gM, c.species), c.target);
    }
    EXPECT_TRUE(std::isnan(diameter_target(kNaN, 1)));
}

struct HeightDiameterCase {
    double h, species, height, diameter;
};

TEST(NormalClassHeightAndDiameter, BreastHeightBandAndCurves)
{
    const HeightDiameterCase cases[] = {
        {1.2998, 1, 1.2998, 0.0},
        {0.4, 2, 0.4, 0.0},
        {1.2999, 1, 1.3, 0.1},
        {1.29995, 2, 1.3, 0.1},
        {1.3, 3, 1.3, 0.1},
        {1.30005, 1, 1.3002, 0.1},
        {1.3001, 9, 1.3002, 0.1},
        {2.0, 1, 2.0, 1.5096958063796162},
        {2.0, 8, 2.0, 1.5096958063796162},
        {2.0, 2, 2.0, 1.5269101930306297},
        {2.0, 4, 2.0, 0.2923037561517475},
        {2.0, 9, 2.0, 0.2923037561517475},
        {2.0, 0, 2.0, 0.2923037561517475},   // a code outside the groups
        {2.0, 11, 2.0, 0.2923037561517475},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::setprecision(17) << "h=" << c.h << " species=" << c.species);
        const HeightAndDiameter hd = normal_class_height_and_diameter(c.h, c.species);
        EXPECT_EQ(hd.height, c.height);
        EXPECT_DOUBLE_EQ(hd.diameter, c.diameter);
    }
}

TEST(YoungPineClassDiameter, ZeroBelowBreastHeightBand)
{
    EXPECT_EQ(young_pine_class_diameter(1.2998, 2, 3, 3.5), 0.0);
    EXPECT_GT(young_pine_class_diameter(1.2999, 2, 3, 3.5), 0.0);
}

// One or two classes: the layout runs from h_min to h_max, and the fallback
// window never holds more classes than there are.
TEST(HeightGenerators, OneAndTwoClassesStayInTheirRows)
{
    for (int n = 1; n <= 2; ++n) {
        SCOPED_TRACE(testing::Message() << n << " classes");
        std::vector<double> out(5 * 4, -1.0);
        const double w = 2.0 / n;
        int rows = construct_heightdist_using_normaldist_with_diameters(3, 0.4, 900, w, 2, 4, 1, 2, n,
                                                                        1e9, out.data());
        ASSERT_EQ(rows, n);
        double sum = 0;
        for (int k = 0; k < n; ++k) sum += out[5 * k + 2];
        EXPECT_DOUBLE_EQ(sum, 900);
        for (std::size_t k = 5 * n; k < out.size(); ++k) EXPECT_EQ(out[k], -1.0);

        rows = construct_heightdist_using_Weibull_3_parameters(0.5, 2, 2, w, 900, 0.5, 2.5, n, out.data());
        ASSERT_EQ(rows, n);
        if (n == 1) {
            EXPECT_DOUBLE_EQ(out[0], 1.5);  // mid of the whole range
            EXPECT_DOUBLE_EQ(out[1], 900);
        }
    }
}

// With every class too thin, the three rows are the class with the most
// stems and its neighbours, the window moved inward at either end.
TEST(HeightGenerators, FallbackWindowStaysInsideTheClasses)
{
    struct EdgeCase {
        const char *what;
        double b, c, h_min, h_max;
        double first_mid;
    };
    const EdgeCase cases[] = {
        {"most stems in the first class", 1, 2, 3, 6, 3.3},   // falling density
        {"most stems in the last class", 10, 5, 1, 4, 2.5},   // rising density
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> out(3 * 6, -1.0);
        const int rows = construct_heightdist_with_diameters_using_Weibull_2_parameters(
            c.b, c.c, 0.6, 900, 2, 3, 3.5, c.h_min, c.h_max, 5, 1e9, out.data());
        ASSERT_EQ(rows, 3);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(out[3 * k + 1], c.first_mid + 0.6 * k, 1e-12);
            EXPECT_DOUBLE_EQ(out[3 * k + 2], 300);
        }
        for (std::size_t k = 9; k < out.size(); ++k) EXPECT_EQ(out[k], -1.0);
    }
}

}  // namespace
