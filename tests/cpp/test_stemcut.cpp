#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <limits>
#include <memory>
#include <vector>

#include "bucking.h"
#include "taper.h"

namespace {

using stemcut::StridedMatrix;
using stemcut::StridedVector;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Rounds to six significant digits, the precision of the worked examples.
double six(double x)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", x);
    return std::strtod(text, nullptr);
}

// A row-major n x c matrix over `v`, which must hold exactly n * c doubles.
StridedMatrix row_major(std::vector<double> &v, int c)
{
    return {reinterpret_cast<char *>(v.data()), static_cast<std::ptrdiff_t>(c * sizeof(double)),
            sizeof(double)};
}

StridedMatrix column_major(std::vector<double> &v, int n)
{
    return {reinterpret_cast<char *>(v.data()), sizeof(double),
            static_cast<std::ptrdiff_t>(n * sizeof(double))};
}

template <typename T>
StridedVector<T> contiguous(std::vector<T> &v)
{
    return {reinterpret_cast<char *>(v.data()), sizeof(T)};
}

struct StumpCase {
    int species;
    double dbh, height, expected;
};

TEST(Taper, StumpHeight)
{
    const StumpCase cases[] = {
        {1, 20, 18, 0.106256},                              // (8.912 + 1.7136) / 100
        {1, 10, 5, 0.1},                                    // 0.04932, floored
        {2, 30, 25, (0.5089 * 30 + 0.56 * 25) / 100},
        {8, 30, 25, (0.4862 * 30 + 0.4979 * 25) / 100},     // not the pine formula
        {4, 30, 25, (0.4862 * 30 + 0.4979 * 25) / 100},
        {2, 1, 1, 0.1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "species " << c.species << " dbh " << c.dbh);
        EXPECT_NEAR(stemcut::stump_height(c.species, c.dbh, c.height), c.expected,
                    1e-15 * c.expected);
    }
}

TEST(Taper, RatioIsOneAtAFifthOfTheHeightAndZeroAtTheTop)
{
    for (int species : {1, 2, 3, 8, 0, -5}) {
        SCOPED_TRACE(testing::Message() << "species " << species);
        for (double H : {5.0, 18.0, 31.5}) {
            EXPECT_NEAR(stemcut::taper_ratio(species, 0.2 * H, H), 1.0, 3e-5);
            EXPECT_EQ(stemcut::taper_ratio(species, H, H), 0.0);
        }
    }
}

TEST(Taper, SpeciesShareCurves)
{
    for (double h : {0.1, 1.3, 7.7, 17.0, 25.0}) {
        SCOPED_TRACE(testing::Message() << "h " << h);
        EXPECT_EQ(stemcut::taper_ratio(8, h, 18), stemcut::taper_ratio(1, h, 18));
        EXPECT_EQ(stemcut::taper_ratio(9, h, 18), stemcut::taper_ratio(3, h, 18));
        EXPECT_EQ(stemcut::taper_ratio(4, h, 18), stemcut::taper_ratio(3, h, 18));
        EXPECT_NE(stemcut::taper_ratio(2, h, 18), stemcut::taper_ratio(1, h, 18));
        EXPECT_NE(stemcut::taper_ratio(3, h, 18), stemcut::taper_ratio(1, h, 18));
    }
}

TEST(Taper, FrustumUsesNineDigitPi)
{
    // A cylinder of radius 1: 3 * pi * 1 / 3 with pi = 3.14159265.
    EXPECT_DOUBLE_EQ(stemcut::frustum_volume(1, 2, 2), 3.14159265);
    EXPECT_GT(std::fabs(stemcut::frustum_volume(1, 2, 2) - M_PI), 1e-9);
    // A cone: r1^2 pi L / 3.
    EXPECT_DOUBLE_EQ(stemcut::frustum_volume(3, 4, 0), 4 * 3.14159265);
    EXPECT_EQ(stemcut::frustum_volume(5, 0, 0), 0.0);
}

struct StemRow {
    int row;
    double height, diameter, volume;
};

TEST(Taper, WorkedExampleStem)
{
    EXPECT_EQ(six(20 / stemcut::taper_ratio(1, 1.3, 18)), 17.4714);
    const int n = 20;
    std::vector<double> stem(n * 3, -1);
    double total = stemcut::compute_treestem(row_major(stem, 3), 1, n, 20, 18, 1);
    const StemRow rows[] = {
        {0, 1.10626, 20.413, 445.048},  {4, 5.10626, 16.4404, 1474.07},
        {10, 11.1063, 11.3864, 2428.58}, {16, 17.1063, 1.8161, 2697.7},
        {17, 18, 0, 2698.56},           {18, 18, 0, 2698.56},
        {19, 18, 0, 2698.56},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << "row " << r.row);
        EXPECT_EQ(six(stem[r.row * 3 + 0]), r.height);
        EXPECT_EQ(six(stem[r.row * 3 + 1]), r.diameter);
        EXPECT_EQ(six(stem[r.row * 3 + 2]), r.volume);
    }
    EXPECT_EQ(total, stem[19 * 3 + 2]);
    EXPECT_EQ(stem[0], 0.106256 + 1);
}

TEST(Taper, LayoutsGiveTheSameProfile)
{
    const int n = 20;
    std::vector<double> c_order(n * 3), f_order(n * 3), reversed(n * 3);
    double a = stemcut::compute_treestem(row_major(c_order, 3), 2, n, 27, 22, 1.5);
    double b = stemcut::compute_treestem(column_major(f_order, n), 2, n, 27, 22, 1.5);
    // Rows from the end of the buffer backwards: a negative row stride.
    StridedMatrix back{reinterpret_cast<char *>(&reversed[(n - 1) * 3]),
                       -static_cast<std::ptrdiff_t>(3 * sizeof(double)), sizeof(double)};
    double c = stemcut::compute_treestem(back, 2, n, 27, 22, 1.5);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    for (int i = 0; i < n; ++i)
        for (int col = 0; col < 3; ++col) {
            SCOPED_TRACE(testing::Message() << i << "," << col);
            EXPECT_EQ(c_order[i * 3 + col], f_order[col * n + i]);
            EXPECT_EQ(c_order[i * 3 + col], reversed[(n - 1 - i) * 3 + col]);
        }
}

TEST(Taper, UnalignedStorageIsReadAndWritten)
{
    const int n = 4;
    auto bytes = std::make_unique<char[]>(n * 3 * sizeof(double) + 1);
    StridedMatrix odd{bytes.get() + 1, 3 * sizeof(double), sizeof(double)};
    double total = stemcut::compute_treestem(odd, 1, n, 20, 18, 1);
    EXPECT_EQ(odd.get(n - 1, 2), total);
    EXPECT_EQ(six(odd.get(0, 1)), 20.413);
}

TEST(Taper, NoSectionsWriteNothing)
{
    std::vector<double> stem(3, -1);
    for (int n : {0, -1, std::numeric_limits<int>::min()})
        EXPECT_EQ(stemcut::compute_treestem(row_major(stem, 3), 1, n, 20, 18, 1), 0.0);
    EXPECT_EQ(stem, std::vector<double>(3, -1));
}

TEST(Taper, TopReachedEarly)
{
    // Sections of 4 reach 10 after the stump: the cut-back row still counts 4.
    std::vector<double> stem(5 * 3);
    stemcut::compute_treestem(row_major(stem, 3), 3, 5, 12, 10, 4);
    double s = stemcut::stump_height(3, 12, 10);
    EXPECT_EQ(stem[0], s + 4);
    EXPECT_EQ(stem[1 * 3], s + 8);
    EXPECT_EQ(stem[2 * 3], 10.0);
    EXPECT_EQ(stem[2 * 3 + 1], 0.0);
    EXPECT_DOUBLE_EQ(stem[2 * 3 + 2] - stem[1 * 3 + 2], stemcut::frustum_volume(4, stem[1 * 3 + 1], 0));
    for (int r = 3; r < 5; ++r)
        for (int col = 0; col < 3; ++col) EXPECT_EQ(stem[r * 3 + col], stem[2 * 3 + col]);
}

// The per-point tables of one bucking, exactly n_points long each.
struct Tables {
    std::vector<double> volume, value, log;
    std::vector<std::int32_t> start;

    explicit Tables(int n) : volume(n, 0.0), value(n, 0.0), log(n, -1.0), start(n, -1) {}
};

void buck(int n, std::vector<double> &stem, std::vector<double> &logs, double step, Tables &t)
{
    stemcut::bucking_algorithm(n, static_cast<int>(logs.size() / 4), step, row_major(stem, 3),
                               row_major(logs, 4), contiguous(t.volume), contiguous(t.value),
                               contiguous(t.log), contiguous(t.start));
}

TEST(Bucking, WorkedExample)
{
    const int n = 20;
    std::vector<double> stem(n * 3);
    stemcut::compute_treestem(row_major(stem, 3), 1, n, 20, 18, 1);
    std::vector<double> logs = {1, 15, 4, 0.05, 2, 8, 3, 0.03};
    Tables t(n);
    buck(n, stem, logs, 1, t);
    int best = 0;
    for (int p = 1; p < n; ++p)
        if (t.value[p] > t.value[best]) best = p;
    EXPECT_EQ(best, 10);
    EXPECT_EQ(six(t.value[10]), 102.339);
    EXPECT_EQ(six(t.volume[10]), 2428.58);
    EXPECT_EQ(six(t.value[4]), 73.7035);
    // The chain back from point 10: 7-10 type 2, 4-7 type 2, 0-4 type 1.
    const int starts[] = {7, 4, 0};
    const double ids[] = {2, 2, 1};
    int p = 10;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(t.start[p], starts[i]);
        EXPECT_EQ(t.log[p], ids[i]);
        p = t.start[p];
    }
    for (int q : {0, 1, 2, 13, 14, 19}) {
        SCOPED_TRACE(testing::Message() << "point " << q);
        EXPECT_EQ(t.value[q], 0.0);
        EXPECT_EQ(t.start[q], -1);
    }
}

struct LengthCase {
    double length, step;
    int ends_at;  // -1: no log is recorded anywhere
};

TEST(Bucking, EndPoints)
{
    const int n = 5;
    const LengthCase cases[] = {
        {2.5, 1, 3},   {2.49, 1, 2}, {5, 2, 3},     {0.49, 1, 0},  {4, 1, 4},
        {5, 1, -1},    {-3, 1, -1},  {kNaN, 1, -1}, {kInf, 1, -1}, {-kInf, 1, -1},
        {3, 0, -1},    {0, 0, -1},   {3, kNaN, -1}, {1e300, 1e-300, -1},
        {-1e300, 1e-300, -1},        {3e9, 1, -1},  {-3e9, 1, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::setprecision(17) << "length " << c.length
                                        << " step " << c.step);
        std::vector<double> stem(n * 3);
        for (int p = 0; p < n; ++p) {
            stem[p * 3 + 1] = 20;
            stem[p * 3 + 2] = p + 1;
        }
        std::vector<double> logs = {7, 0, c.length, 1};
        Tables t(n);
        buck(n, stem, logs, c.step, t);
        for (int p = 0; p < n; ++p) {
            // The first log recorded starts at point 0.
            bool first = p == c.ends_at;
            if (first) {
                EXPECT_EQ(t.start[p], 0);
                EXPECT_EQ(t.log[p], 7);
            } else if (c.ends_at < 0) {
                EXPECT_EQ(t.start[p], -1) << "point " << p;
                EXPECT_EQ(t.value[p], 0) << "point " << p;
            }
        }
    }
}

TEST(Bucking, DiameterTolerance)
{
    const struct {
        double shortfall;
        bool accepted;
    } cases[] = {{0, true}, {0.000005, true}, {0.00002, false}, {kNaN, false}, {-1, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "shortfall " << c.shortfall);
        std::vector<double> stem = {0, 10, 1, 1, 10, 2, 2, 10 - c.shortfall, 3};
        std::vector<double> logs = {1, 10, 2, 1};
        Tables t(3);
        buck(3, stem, logs, 1, t);
        EXPECT_EQ(t.start[2] == 0, c.accepted);
    }
}

TEST(Bucking, NothingToDo)
{
    std::vector<double> stem = {0, 20, 1, 1, 20, 2, 2, 20, 3};
    std::vector<double> logs = {1, 0, 1, 1};
    for (int n : {0, -2}) {
        Tables t(3);
        stemcut::bucking_algorithm(n, 1, 1, row_major(stem, 3), row_major(logs, 4),
                                   contiguous(t.volume), contiguous(t.value), contiguous(t.log),
                                   contiguous(t.start));
        stemcut::bucking_algorithm(3, n, 1, row_major(stem, 3), row_major(logs, 4),
                                   contiguous(t.volume), contiguous(t.value), contiguous(t.log),
                                   contiguous(t.start));
        EXPECT_EQ(t.start, std::vector<std::int32_t>(3, -1));
        EXPECT_EQ(t.value, std::vector<double>(3, 0.0));
    }
}

}  // namespace
