#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <limits>
#include <string>
#include <vector>

#include "class_engine.h"

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(ClassCount, TruncatesAndGuardsNaNAndHugeQuotients)
{
    struct Case {
        double range, width;
        int count;
    } const cases[] = {
        {25.54, 1, 25},   {53.2, 2, 26},        {-3.5, 1, -4},    // floor, then truncation
        {kNaN, 1, 0},     {10, kNaN, 0},        {0, 0, 0},        // NaN: no whole class
        {kInf, 1, INT_MAX}, {1, 0, INT_MAX},    {1e300, 1e-10, INT_MAX},
        {-kInf, 1, INT_MIN}, {-1e300, 1, INT_MIN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::setprecision(17) << c.range << " / " << c.width);
        EXPECT_EQ(class_count(c.range, c.width), c.count);
    }
    EXPECT_EQ(to_class_count(2147483647.5), INT_MAX);
    EXPECT_EQ(to_class_count(-2147483648.0), INT_MIN);
    EXPECT_EQ(to_class_count(-7.9), -7);
}

std::vector<ClassLimits> layout(const ClassRange &r)
{
    std::vector<ClassLimits> out;
    for_each_class(r, [&](int i, const ClassLimits &c) {
        EXPECT_EQ(i, static_cast<int>(out.size()));
        out.push_back(c);
    });
    return out;
}

TEST(ClassLayout, FirstMiddleAndRemainderClass)
{
    const auto c = layout(ClassRange{10, 2, 63.3, 26});
    ASSERT_EQ(c.size(), 26u);
    EXPECT_EQ(c[0].lower, 10);
    EXPECT_EQ(c[0].mid, 11);
    EXPECT_EQ(c[0].upper, 12);
    EXPECT_EQ(c[24].mid, 59);
    EXPECT_EQ(c[24].upper, 60);
    // The last class is the remainder up to the upper end, its mid half-way.
    EXPECT_EQ(c[25].lower, 60);
    EXPECT_EQ(c[25].upper, 63.3);
    EXPECT_DOUBLE_EQ(c[25].mid, 61.65);
    for (std::size_t i = 1; i < c.size(); ++i) EXPECT_EQ(c[i].lower, c[i - 1].upper);
}

TEST(ClassLayout, OneAndTwoClassesAndNone)
{
    const auto one = layout(ClassRange{4, 2, 9, 1});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].lower, 4);
    EXPECT_EQ(one[0].upper, 9);
    EXPECT_EQ(one[0].mid, 6.5);
    const auto two = layout(ClassRange{4, 2, 9, 2});
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].mid, 5);
    EXPECT_EQ(two[1].lower, 6);
    EXPECT_EQ(two[1].mid, 7.5);
    EXPECT_TRUE(layout(ClassRange{4, 2, 9, 0}).empty());
    EXPECT_TRUE(layout(ClassRange{4, 2, 9, -3}).empty());
}

const ClassWindow kWindow{13, 50, "few!", 15, "many!", 50};

struct FitCase {
    const char *what;
    double range, width;
    ClassWindow window;
    double width_after;
    int count_after;
    const char *text;
};

TEST(FitClassWidth, SixHalvingsThenSixDoublingsAtMost)
{
    ClassWindow whole_cm = kWindow;
    whole_cm.min_halved_width = 2;
    ClassWindow no_halving = kWindow;
    no_halving.too_few_text = nullptr;
    const FitCase cases[] = {
        {"in the window", 30, 1, kWindow, 1, 30, ""},
        {"six halvings suffice", 14.5, 64, kWindow, 1, 14, ""},
        {"a seventh would be needed", 14.5, 128, kWindow, 2, 7, "few!15) "},
        {"six doublings suffice", 51 * 64 - 1, 1, kWindow, 64, 50, ""},
        {"a seventh would be needed", 51 * 64, 1, kWindow, 64, 51, "many!50) "},
        {"whole cm: 2 is halved once", 10, 2, whole_cm, 1, 10, "few!15) "},
        {"whole cm: 3 is halved once", 10, 3, whole_cm, 1.5, 6, "few!15) "},
        {"whole cm: 1 is never halved", 10, 1, whole_cm, 1, 10, "few!15) "},
        {"whole cm: 8 halves to 1", 20, 8, whole_cm, 1, 20, ""},
        {"no halving at all", 5, 1, no_halving, 1, 5, ""},
        {"NaN range", kNaN, 1, kWindow, 1.0 / 64, 0, "few!15) "},
        {"infinite range", kInf, 1, kWindow, 64, INT_MAX, "many!50) "},
        {"zero width", 30, 0, kWindow, 0, INT_MAX, "many!50) "},
    };
    for (const FitCase &c : cases) {
        SCOPED_TRACE(c.what);
        Checks checks;
        const ClassWidth cw =
            fit_class_width(c.range, ClassWidth{c.width, class_count(c.range, c.width)}, c.window, checks);
        EXPECT_EQ(cw.width, c.width_after);
        EXPECT_EQ(cw.count, c.count_after);
        EXPECT_STREQ(checks.text, c.text);
        EXPECT_EQ(checks.ok, c.text[0] == '\0');
    }
}

TEST(ClassCapacity, CountAgainstTheRowsTheCallerHolds)
{
    struct Case {
        int count;
        double max;
        const char *text;
    } const cases[] = {
        {26, 26, ""}, {26, 100, ""}, {26, kInf, ""}, {26, 20, "max!20) "}, {26, -kInf, "max!-inf) "},
        {26, kNaN, "max!nan) "},  // a NaN capacity holds no rows
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " " << c.max);
        Checks checks;
        check_class_capacity(c.count, c.max, "max!", checks);
        EXPECT_STREQ(checks.text, c.text);
    }
}

// A test family: a distribution given by its class probabilities, stems
// p * total, dropped stems made up for by scaling to the total.
struct StepFamily : ClassFamilyDefaults {
    const double *upper_f;   // F at 1, 2, ..., n (classes of width 1 from 0)
    int n;
    double total;

    double cdf(double x) const
    {
        if (x <= 0) return 0;
        int k = static_cast<int>(std::lround(x));
        if (k > n) k = n;
        return upper_f[k - 1];
    }
    double raw_stems(double p, double) const { return p * total; }
    double kept_scale(double dropped, double) const { return total / (total - dropped); }
    double fallback_stems(double, int share, double) const { return total / share; }
};

constexpr double kSentinel = -7777.25;

struct Rows {
    std::vector<double> buf;
    int count;
    explicit Rows(int capacity_rows) : buf(2 * capacity_rows + 16, kSentinel), count(0) {}
    double mid(int i) const { return buf[2 * i]; }
    double stems(int i) const { return buf[2 * i + 1]; }
    bool guard_intact(int rows) const
    {
        for (std::size_t i = 2 * rows; i < buf.size(); ++i)
            if (buf[i] != kSentinel) return false;
        return true;
    }
};

Rows generate_steps(const std::vector<double> &f, double min_class_N)
{
    const int n = static_cast<int>(f.size());
    StepFamily fam{{}, f.data(), n, 100};
    Rows rows(n);
    rows.count = generate_classes(fam, ClassRange{0, 1, static_cast<double>(n), n}, min_class_N, rows.buf.data());
    EXPECT_TRUE(rows.guard_intact(n));
    // kept classes are held in the rows that are then written, no others
    EXPECT_TRUE(rows.guard_intact(rows.count));
    return rows;
}

TEST(GenerateClasses, KeepsEveryClassWhenNoneIsThin)
{
    const Rows r = generate_steps({0.1, 0.3, 0.6, 0.8, 0.9, 1.0}, 0);
    ASSERT_EQ(r.count, 6);
    const double expected[] = {10, 20, 30, 20, 10, 10};
    double sum = 0;
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(r.mid(i), i + 0.5);
        EXPECT_NEAR(r.stems(i), expected[i], 1e-12);
        sum += r.stems(i);
    }
    EXPECT_NEAR(sum, 100, 1e-12);
}

TEST(GenerateClasses, DropsThinClassesAndRescalesTheRestToTheTotal)
{
    // Stems 10, 20, 30, 20, 10, 10: the 10s go, 70 stems are scaled to 100.
    const Rows r = generate_steps({0.1, 0.3, 0.6, 0.8, 0.9, 1.0}, 15);
    ASSERT_EQ(r.count, 3);
    const double mids[] = {1.5, 2.5, 3.5}, stems[] = {20 / 0.7, 30 / 0.7, 20 / 0.7};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(r.mid(i), mids[i]);
        EXPECT_NEAR(r.stems(i), stems[i], 1e-12);
    }
}

struct FallbackCase {
    const char *what;
    std::vector<double> f;
    double min_class_N;
    std::vector<double> mids;  // of the rows written, each with total / rows
};

TEST(GenerateClasses, ThreeRowFallbackStaysInsideTheTable)
{
    const FallbackCase cases[] = {
        {"largest in the middle", {0.1, 0.25, 0.75, 0.9, 1.0}, 60, {1.5, 2.5, 3.5}},
        {"largest first: window moved up", {0.6, 0.7, 0.8, 0.9, 1.0}, 50, {0.5, 1.5, 2.5}},
        {"largest last: window moved down", {0.1, 0.2, 0.3, 0.4, 1.0}, 70, {2.5, 3.5, 4.5}},
        {"equal largest: the first one", {0.125, 0.375, 0.5, 0.75, 1.0}, 50, {0.5, 1.5, 2.5}},
        {"every class dropped", {0.25, 0.5, 0.75, 1.0}, 1000, {0.5, 1.5, 2.5}},
        {"two kept of five", {0.125, 0.5, 0.75, 0.875, 1.0}, 25, {0.5, 1.5, 2.5}},
        {"three classes, all dropped", {0.3, 0.9, 1.0}, 100, {0.5, 1.5, 2.5}},
        {"two classes: both rows", {0.4, 1.0}, 100, {0.5, 1.5}},
        {"one class", {1.0}, 1000, {0.5}},
    };
    for (const FallbackCase &c : cases) {
        SCOPED_TRACE(c.what);
        const Rows r = generate_steps(c.f, c.min_class_N);
        ASSERT_EQ(r.count, static_cast<int>(c.mids.size()));
        for (int i = 0; i < r.count; ++i) {
            EXPECT_EQ(r.mid(i), c.mids[i]);
            EXPECT_EQ(r.stems(i), 100.0 / r.count);
        }
    }
}

TEST(GenerateClasses, TwoClassesBothKeptAreWrittenAsThey)
{
    const Rows r = generate_steps({0.4, 1.0}, 10);
    ASSERT_EQ(r.count, 2);
    EXPECT_NEAR(r.stems(0), 40, 1e-12);
    EXPECT_NEAR(r.stems(1), 60, 1e-12);
}

TEST(GenerateClasses, NoClassesWriteNothing)
{
    StepFamily fam{{}, nullptr, 0, 100};
    double buf[4] = {kSentinel, kSentinel, kSentinel, kSentinel};
    EXPECT_EQ(generate_classes(fam, ClassRange{0, 1, 5, 0}, 0, buf), 0);
    EXPECT_EQ(generate_classes(fam, ClassRange{0, 1, 5, INT_MIN}, 0, buf), 0);
    for (double v : buf) EXPECT_EQ(v, kSentinel);
}

TEST(GenerateClasses, LongTablesAreServedWithoutAWorkingTable)
{
    const int n = 193;
    std::vector<double> f(n);
    for (int i = 0; i < n; ++i) f[i] = (i + 1.0) / n;
    const Rows r = generate_steps(f, 0);
    ASSERT_EQ(r.count, n);
    double sum = 0;
    for (int i = 0; i < n; ++i) sum += r.stems(i);
    EXPECT_NEAR(sum, 100, 1e-9);
    EXPECT_EQ(r.mid(n - 1), n - 0.5);
}

// A family that keeps every class as it is, in three columns, with F at
// the first lower limit taken as 0.
struct PlainThreeColumns : ClassFamilyDefaults {
    static constexpr int kColumns = 3;
    static constexpr bool kDropsThinClasses = false;
    static constexpr bool kFirstLowerAtZero = true;
    double cdf(double x) const { return x <= 0 ? 0.25 : x / 10; }  // the jump at 0 shows a forced 0
    double raw_stems(double p, double) const { return p * 50; }
    void write_row(double *row, double mid, double stems) const
    {
        row[0] = stems;
        row[2] = mid;  // row[1] left as the caller had it
    }
};

TEST(GenerateClasses, FamiliesWithoutDroppingWriteEveryClassInTheirOwnColumns)
{
    PlainThreeColumns fam;
    std::vector<double> buf(3 * 100 + 8, kSentinel);
    const int rows = generate_classes(fam, ClassRange{0, 0.1, 10, 100}, 1e9, buf.data());
    ASSERT_EQ(rows, 100);
    EXPECT_NEAR(buf[0], 50 * 0.01, 1e-12);  // (F(0.1) - 0) * 50, not F(0.1) - F(0)
    EXPECT_EQ(buf[1], kSentinel);
    EXPECT_EQ(buf[2], 0.05);
    double sum = 0;
    for (int i = 0; i < rows; ++i) sum += buf[3 * i];
    EXPECT_NEAR(sum, 50, 1e-12);
    for (std::size_t i = 300; i < buf.size(); ++i) EXPECT_EQ(buf[i], kSentinel);
}

}  // namespace
