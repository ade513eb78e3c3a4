/*                                                 height_calibration_runs.cpp
 *
 *      Diameter calibration of the height lists, made in certified runs
 *
 *
 * SYNOPSIS:
 *
 *   void calibrate_diameters(double *rows, int count, int stride, int d_col,
 *                            int s_col, double target);
 *   CalibrationOutcome calibrate_in_runs(const CalibrationRows &list,
 *                                        double target);
 *
 *
 * DESCRIPTION:
 *
 * The calibration is defined pass by pass (height_calibration_passes.h): a
 * pass moves every diameter by a step of 0.01 cm and computes the weighted
 * mean L = sum s d^3 / sum s d^2 again, up to 100000 passes over the whole
 * list.  Here the same loop runs, but where the passes ahead are certain to
 * find L outside the tolerance on the same side, so that each of them only
 * moves the diameters, they are made as one run:
 *
 *  1. Sorted rows (SortedRows).  The rows with a diameter, in order of
 *     diameter, with prefix and suffix sums of s d^k (k = 0..3) and prefix
 *     sums of s r^k (k = 2, 3) for the places r where the diameters come to
 *     rest downward, scaled by powers of two.  A pass moves every diameter
 *     alike and rounding is monotone, so the order holds from run to run;
 *     it is checked at every load and found again when it has not.
 *  2. Run bounds (RunBound).  L lies beyond a limit M exactly when
 *     F = sum s d^2 (d - M) does (the weights being positive).  After j
 *     passes a diameter lies in a known interval around d +- j 0.01, and
 *     each term of F is bounded over it by its value at an end or by its
 *     least value, at 2M/3.  Summed over ranges of the sorted rows these
 *     bounds are polynomials in the prefix sums, so one bound covers every
 *     pass from a to b, in a few binary searches, with its rounding error.
 *  3. Certain passes (find_run).  Ranges of passes whose bound holds are
 *     joined, doubling while they hold and halving where they do not.
 *  4. Advance (advance_up, advance_down).  Every diameter makes the run's
 *     passes at once: inside one binade above 2^-4 each sum d + 0.01 (or
 *     difference d - 0.01) rounds to the same multiple of the binade's ulp,
 *     so t of them add t times that step exactly.  L is then computed
 *     again as defined, and the loop goes on.
 *
 *
 * GUARANTEE:
 *
 * Every list ends with the diameters, bit for bit, the pass count and the
 * convergence that the passes one at a time give, unless it meets the work
 * limit.  Runs are certified by bounds on every rounding on the way (the
 * margins below), never by a tolerance on the result.
 *
 *
 * WORK:
 *
 * Beyond setup (the rows generated, one walk to check them, one sort): the
 * passes made alone cost the n rows of the list each, at most
 * kCalibrationWorkLimit = 2^26 row steps in all; at most
 * kMaxCalibrationRuns = 32 runs are tried, each one walk to check whether
 * the steps round away, one load of the sorted rows, a few dozen run bounds,
 * and, where the run is made, one advance (its binades crossed) and one
 * mean.  A run tried in vain makes the next try wait 1, 2, 4, ... passes.  Where the passes made alone reach their limit the calibration
 * stops and the list keeps the diameters of its last pass, exactly those
 * that many passes one at a time give, and L is not within the tolerance.
 * Lists of at most 671 rows can make all 100000 passes alone and never
 * meet it.  Measured at 100000 rows, release build / sanitizers: a list
 * that meets the limit (671 passes alone) 0.15 s / 0.7 s; a run tried 3
 * to 20 ms / 10 to 35 ms, the first with the sort, the more binades its
 * advance crosses the more (bench_calibration).  So no calibration of
 * 100000 rows takes more than about 0.3 s / 1.2 s.  The slowest lists the
 * height models give, all certified, take 50 ms / 0.4 s
 * (bench_bounded_work); in random sweeps of the models' inputs no list
 * tried more than 10 runs (the fuzz-found lists of some 1e302 stems, 13566
 * passes: 8 runs, no pass alone).
 *
 *
 * ACCURACY:
 *
 *   lists                                         compared with       result
 *   random lists of 1-40 rows, 13 targets         pass by pass        bit for bit
 *   400 rows from the species curves              pass by pass        bit for bit
 *   300-800 rows, stems 1e-300 to 3e300           pass by pass        bit for bit
 *   a class of 9.2e301 stems to its overflow      pass by pass        bit for bit
 *   (tests/cpp/test_height_calibration.cpp; bench_calibration adds
 *   100000 rows)
 *
 *
 * WHERE IT FALLS BACK:
 *
 *   condition                                         passes made
 *   L within a few steps of the tolerance (the        one at a time
 *     last passes before the target)
 *   a row with a NaN, infinite or negative diameter   one at a time
 *     or stem number
 *   no memory for the sorted rows (about 100 bytes    one at a time
 *     a row)
 *   sums s d^2, s d^3 within 1e-6 of the double       one at a time
 *     range, or within 1000 times their rounding of
 *     the subnormal range
 *   diameters below 2^-4 (a few steps)                one at a time, in the run
 *   every step rounds away (diameters beyond 2^50)    all that are left, at once
 *   32 runs tried                                     one at a time
 *   the work limit of the passes alone reached        none: the calibration stops
 */
#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "class_engine.h"
#include "height_calibration.h"
#include "height_calibration_passes.h"

namespace {

constexpr double kEps = DBL_EPSILON / 2;  // 2^-53, the unit roundoff

// ------------------------------------------------------------------ margins

// Diameters below this take their steps one at a time (below 2^-4 a sum
// can round to even; there are only a few such steps).
constexpr double kRunFloor = 0.0625;

// The relative slack on the step of one pass of a run: covers the rounding
// of a product of a pass count and a step.
constexpr double kStepSlack = 0x1p-40;

// How far beyond the tolerance L must stay, cm: an absolute part and one
// relative to |L| + |target|, besides kMeanRoundingPerRow unit roundoffs a
// row for the rounding of L's own sums.
constexpr double kMeanMargin = 1e-9;
constexpr double kMeanMarginRelative = 1e-9;
constexpr double kMeanRoundingPerRow = 16;

// Downward, the largest diameter stays this far above a step in every pass
// of a run, so that it moves in each of them, cm.
constexpr double kAboveStepMargin = 1e-9;

// Relative slack on a boundary between rows of the run bound (8 unit
// roundoffs): rows that close to it take the bound that holds for either
// side.
constexpr double kBoundarySlack = 8 * kEps;

// The sums of L stay this far (relative) below the largest double.
constexpr double kRangeHeadroom = 1e-6;

// What rounding in the subnormal range adds to a sum, a row: 4 x 2^-1075;
// the sums of L stay kSubnormalDistance times that above it.
constexpr double kSubnormalRoundingPerRow = 0x1p-1073;
constexpr double kSubnormalDistance = 1e3;

// The ulp of a step: where a diameter's resting place is not certain, it
// is taken as this, the least positive place it can have.
constexpr double kStepUlp = 0x1p-59;

// ------------------------------------------------------------------ advance

// The power of two at or below a normal positive d: d with its mantissa
// cleared.
double binade_bottom(double d)
{
    return std::bit_cast<double>(std::bit_cast<std::uint64_t>(d) & 0xfff0000000000000u);
}

// The steps of a run: those that fit in a binade's room (`room_steps`, not
// negative), two kept to spare, and no more than `passes`.
long long steps_that_fit(double room_steps, long long passes)
{
    if (!(room_steps < static_cast<double>(passes) + 2)) return passes;
    return static_cast<long long>(room_steps) - 2;  // the whole steps, truncated
}

// d after `passes` upward passes, each adding kCalibrationStep.  Within one
// binade [2^e, 2^(e+1)) above kRunFloor a sum d + 0.01 rounds to the same
// multiple of the binade's ulp for every d (no ties there: 0.01 is an odd
// multiple of 2^-59), so a run of t sums that stays in the binade adds t
// times that rounded step exactly.  Where the ulp exceeds 0.02 the step
// rounds to 0 and d stays.
double advance_up(double d, long long passes)
{
    while (passes > 0) {
        if (d < kRunFloor || passes < 4) {
            d = d + kCalibrationStep;
            --passes;
            continue;
        }
        const double step = (d + kCalibrationStep) - d;  // exact: d <= d + step <= 2d
        if (step == 0) return d;
        const double top = 2 * binade_bottom(d);
        const long long run = steps_that_fit((top - d) / step, passes);
        if (run <= 0) {
            d = d + kCalibrationStep;
            --passes;
            continue;
        }
        d = d + static_cast<double>(run) * step;  // a multiple of the ulp inside the binade: exact
        passes -= run;
    }
    return d;
}

// d after `passes` downward passes: each subtracts kCalibrationStep while d
// is above a step.  A run stays inside the binade of d, whose differences
// d - 0.01 round alike.
double advance_down(double d, long long passes)
{
    while (passes > 0 && d > kCalibrationStep) {
        if (d < kRunFloor || passes < 4) {
            d = d - kCalibrationStep;
            --passes;
            continue;
        }
        const double step = d - (d - kCalibrationStep);  // exact (Sterbenz)
        if (step == 0) return d;
        const double bottom = binade_bottom(d);
        const long long run = steps_that_fit((d - bottom) / step, passes);
        if (run <= 0) {
            d = d - kCalibrationStep;
            --passes;
            continue;
        }
        d = d - static_cast<double>(run) * step;
        passes -= run;
    }
    return d;
}

// ------------------------------------------------------------- sorted rows

// The least and most a diameter moves in one pass of a run that keeps
// every diameter below twice `largest` plus one: a step is the double of
// 0.01 rounded to the ulp of the sum, and kStepSlack covers the rounding
// of a product of passes and step.
struct StepBounds {
    double least, most;
};

StepBounds step_bounds(double largest)
{
    const double ulp = std::ldexp(1.0, std::ilogb(2 * largest + 1) - 52);
    const double least = kCalibrationStep * (1 - kStepSlack) - ulp;
    return {least > 0 ? least : 0.0, kCalibrationStep * (1 + kStepSlack) + ulp};
}

// A sum over rows and a bound on its rounding.
struct Sum {
    double value, error;
};

// Where a diameter d above a step comes to rest downward, at the least: the
// passes take it to d - K 0.01 in (0, step] for K = ceil(d / 0.01) - 1,
// less what their roundings add up to (an ulp of d a pass at most, four
// passes to spare); kStepUlp where that is not certain to lie in the
// interval.
double resting_place(double d)
{
    const double k = std::ceil(d / kCalibrationStep) - 1;
    const double r = d - k * kCalibrationStep;
    const double slack = (k + 4) * DBL_EPSILON * d;
    return r - slack > 0 && r + slack <= kCalibrationStep ? r - slack : kStepUlp;
}

// The rows with a diameter, in order of diameter, with prefix and suffix
// sums of s d^k (k = 0..3) over them and prefix sums of s r^k (k = 2, 3)
// for the resting places r, the values scaled by powers of two (which
// leaves the sums exact and keeps them near 1).  The order is found once a
// calibration and kept: a pass moves every diameter alike and rounding is
// monotone, so the order stays; it is checked each time and found again
// when it has not.
class SortedRows {
public:
    explicit SortedRows(int count) : count_(count > 0 ? count : 1) {}
    ~SortedRows() { release(); }
    SortedRows(const SortedRows &) = delete;
    SortedRows &operator=(const SortedRows &) = delete;

    // Takes the memory at the first use; false when it cannot be had.
    bool usable()
    {
        if (!tried_) {
            tried_ = true;
            const std::size_t n = static_cast<std::size_t>(count_);
            order_ = static_cast<int *>(std::malloc(n * sizeof(int)));
            values_ = static_cast<double *>(std::malloc(kArrays * (n + 1) * sizeof(double)));
            if (!order_ || !values_) release();
        }
        return values_ != nullptr;
    }

    void load(const CalibrationRows &list, double d_scale, double s_scale)
    {
        if (!ordered_) {
            n_ = 0;
            for (int k = 0; k < list.count; ++k)
                if (calibration_diameter(list, k) != 0) order_[n_++] = k;
        }
        double *d = values_;
        double *s = values_ + width();
        bool sorted = true;
        for (int i = 0; i < n_; ++i) {
            d[i] = calibration_diameter(list, order_[i]) * d_scale;
            s[i] = calibration_stems(list, order_[i]) * s_scale;
            if (i > 0 && d[i] < d[i - 1]) sorted = false;
        }
        if (!sorted) {
            // sorted as (diameter, row) pairs in the room of the sums
            struct Keyed {
                double d;
                int row;
            };
            static_assert(sizeof(Keyed) <= 2 * sizeof(double));
            Keyed *keyed = reinterpret_cast<Keyed *>(sums(0));
            for (int i = 0; i < n_; ++i) keyed[i] = {d[i], order_[i]};
            std::sort(keyed, keyed + n_, [](const Keyed &a, const Keyed &b) { return a.d < b.d; });
            for (int i = 0; i < n_; ++i) order_[i] = keyed[i].row;
            for (int i = 0; i < n_; ++i) {
                d[i] = calibration_diameter(list, order_[i]) * d_scale;
                s[i] = calibration_stems(list, order_[i]) * s_scale;
            }
        }
        ordered_ = true;
        double up[4] = {0, 0, 0, 0}, down[4] = {0, 0, 0, 0}, rest[2] = {0, 0};
        for (int k = 0; k < 4; ++k) {
            prefix(k)[0] = 0;
            suffix(k)[n_] = 0;
        }
        resting(2)[0] = resting(3)[0] = 0;
        for (int i = 0; i < n_; ++i) {
            accumulate(up, d[i], s[i]);
            for (int k = 0; k < 4; ++k) prefix(k)[i + 1] = up[k];
            const double r = resting_place(d[i] / d_scale) * d_scale;
            rest[0] += s[i] * (r * r);
            rest[1] += s[i] * (r * r * r);
            resting(2)[i + 1] = rest[0];
            resting(3)[i + 1] = rest[1];
        }
        for (int i = n_ - 1; i >= 0; --i) {
            accumulate(down, d[i], s[i]);
            for (int k = 0; k < 4; ++k) suffix(k)[i] = down[k];
        }
    }

    int size() const { return n_; }
    // the first row whose diameter is not below x / is above x
    int not_below(double x) const
    {
        return static_cast<int>(std::lower_bound(values_, values_ + n_, x) - values_);
    }
    int above(double x) const
    {
        return static_cast<int>(std::upper_bound(values_, values_ + n_, x) - values_);
    }

    // The sum of s d^k over rows [i, j): from the prefix or the suffix sums,
    // whichever is the smaller (each of n positive terms, so within n ulps
    // of its value).
    Sum moment(int k, int i, int j) const
    {
        if (i >= j) return {0.0, 0.0};
        const double n_eps = (n_ + 2) * kEps;
        const double pre = prefix(k)[j], suf = suffix(k)[i];
        if (pre <= suf) {
            const double v = pre - prefix(k)[i];
            return {v, n_eps * 2 * pre + kEps * std::fabs(v)};
        }
        const double v = suf - suffix(k)[j];
        return {v, n_eps * 2 * suf + kEps * std::fabs(v)};
    }

    // The sum of s r^k (k = 2, 3) over rows [i, j) less its rounding: at
    // most what the rows weigh where they come to rest.
    double at_rest(int k, int i, int j) const
    {
        if (i >= j) return 0.0;
        const double pre = resting(k)[j];
        return (pre - resting(k)[i]) - 2 * (n_ + 2) * kEps * pre;
    }

private:
    static constexpr std::size_t kArrays = 12;  // d, s, 4 prefix, 4 suffix, 2 resting
    static void accumulate(double *sum, double x, double w)
    {
        sum[0] += w;
        sum[1] += w * x;
        sum[2] += w * (x * x);
        sum[3] += w * (x * x * x);
    }
    std::size_t width() const { return static_cast<std::size_t>(n_) + 1; }
    double *sums(int array) const { return values_ + (2 + static_cast<std::size_t>(array)) * width(); }
    double *prefix(int k) const { return sums(k); }
    double *suffix(int k) const { return sums(4 + k); }
    double *resting(int k) const { return sums(6 + k); }  // k = 2, 3
    void release()
    {
        std::free(order_);
        std::free(values_);
        order_ = nullptr;
        values_ = nullptr;
    }

    int count_;
    int *order_ = nullptr;
    double *values_ = nullptr;
    int n_ = 0;
    bool tried_ = false, ordered_ = false;
};

// ---------------------------------------------------------------- run bound

// The weighted mean sum s d^3 / sum s d^2 lies above a limit L exactly
// when F = sum s d^2 (d - L) > 0 (the weights being positive), and each
// term, f(d) = s d^2 (d - L), falls as d rises to T = 2L/3 and rises beyond,
// so s f(T) bounds it from below.  After j passes of a run a diameter d
// lies in [d + j least, d + j most] upward; downward in
// [max(d - j most, 0), max(d - j least, step)] when it is above a step, and
// at d when it is not.  Over the passes a..b of a run each row's term is
// then bounded by f at an end of its interval, or by f(T); where a bound is
// f at d shifted by a constant, its sum over a range of rows is a
// polynomial in the sums of s d^k, so F is bounded over every pass of a
// range in a few binary searches.  Rows close to the boundaries between
// those cases take the bound that holds for every row.  The rows are
// scaled: diameters by 2^-d_exp, stems by 2^-s_exp.
class RunBound {
public:
    // `limit` and `scale` in cm: the limit the mean must stay beyond, and
    // a bound on the mean's size over the run
    RunBound(bool up, const SortedRows &rows, double limit, double scale, int d_exp, int s_exp,
             StepBounds steps, double largest)
        : up_(up), rows_(rows), d_exp_(d_exp), s_exp_(s_exp), limit_(std::ldexp(limit, -d_exp)),
          scale_(std::ldexp(scale, -d_exp)), step_(std::ldexp(kCalibrationStep, -d_exp)),
          least_(std::ldexp(steps.least, -d_exp)), most_(std::ldexp(steps.most, -d_exp)),
          largest_(std::ldexp(largest, -d_exp)), first_moving_(rows.above(step_))
    {
    }

    // True when the mean is certain to lie beyond the limit, on the side
    // away from the target, after every number of passes from a to b.
    bool holds(double a, double b) const
    {
        const int n = rows_.size();
        const double lo = a * least_, hi = b * most_;
        double rounding;  // relative, of the mean's sums in the subnormal range
        if (!sums_in_range(lo, hi, rounding)) return false;
        // the limit moved away by what that rounding may move the mean (a
        // relative error r in either sum moves the mean by at most 3r)
        const Limit at(limit_ + (up_ ? -3 : 3) * rounding * scale_);
        Sum bound{0.0, 0.0};
        if (up_) {
            if ((largest_ + hi) * (1 + kBoundarySlack) < at.L) return true;  // every diameter below it
            // C: the whole interval at or below T; A: at or above T; the
            // rows between take max(f(lo), f(hi)) <= f(lo) + f(hi) - f(T)
            const int c_end = rows_.above(lower(at.T - hi));
            const int a_begin = std::max(c_end, rows_.not_below(upper(at.T - lo)));
            add(bound, shifted(at, 0, c_end, -lo));
            add(bound, shifted(at, a_begin, n, -hi));
            add(bound, shifted(at, c_end, a_begin, -lo));
            add(bound, shifted(at, c_end, a_begin, -hi));
            add(bound, constant(-at.f_T, c_end, a_begin));
            return bound.value + bound.error < 0;
        }
        if (at.L <= 0) return true;  // a mean of positive diameters
        add(bound, shifted(at, 0, first_moving_, 0.0));  // rows that do not move
        int b_begin = first_moving_;
        if (step_ < at.T) {
            // C: the interval's top, max(d - lo, step), at or below T
            const int floor_end = std::max(first_moving_, rows_.not_below(lower(step_ + lo)));
            const int c_begin = std::max(floor_end, rows_.not_below(upper(step_ + lo)));
            const int c_end = std::max(c_begin, rows_.above(lower(at.T + lo)));
            add(bound, constant(step_ * step_ * (step_ - at.L), first_moving_, floor_end));
            add(bound, constant(at.f_T, floor_end, c_begin));
            add(bound, shifted(at, c_begin, c_end, lo));
            b_begin = c_end;
        }
        // A: the interval's bottom, d - hi, at or above T
        const int a_begin = std::max(b_begin, rows_.not_below(upper(at.T + hi)));
        add(bound, constant(at.f_T, b_begin, a_begin));
        add(bound, shifted(at, a_begin, n, hi));
        return bound.value - bound.error > 0;
    }

private:
    struct Limit {
        explicit Limit(double limit) : L(limit), T(2 * limit / 3), f_T(T * T * (T - L)) {}
        double L, T, f_T;
    };

    // Whether the sums of the list's mean, pi/4 s d^2 and pi/4 s d^3
    // unscaled, stay inside the double range (kRangeHeadroom below its top)
    // while the diameters lie in their intervals, and clear enough of the
    // subnormal range that what its rounding there adds is at most
    // 1 / kSubnormalDistance of them; `rounding` is that share at the most.
    // Upward the sums lie between those at d + lo (or the present ones) and
    // those at d + hi; downward they only shrink: a diameter stays above its
    // resting place, above a step while d - hi >= step, and above d / 2
    // while d - hi >= d / 2 as well.
    bool sums_in_range(double lo, double hi, double &rounding) const
    {
        const int n = rows_.size();
        double low[4], high[4];
        const double m0 = rows_.moment(0, 0, n).value;
        if (up_) {
            const double m1 = rows_.moment(1, 0, n).value, m2 = rows_.moment(2, 0, n).value;
            const double m3 = rows_.moment(3, 0, n).value;
            low[2] = std::fmax(m2, lo * lo * m0);
            low[3] = std::fmax(m3, lo * lo * lo * m0);
            high[2] = m2 + 2 * hi * m1 + hi * hi * m0;
            high[3] = m3 + 3 * hi * m2 + 3 * hi * hi * m1 + hi * hi * hi * m0;
        } else {
            const int above_step = std::max(first_moving_, rows_.not_below(upper(hi + step_)));
            const int halved = std::max(above_step, rows_.not_below(upper(2 * hi)));
            const double above = rows_.moment(0, above_step, halved).value;
            for (int k = 2; k <= 3; ++k) {
                low[k] = rows_.moment(k, 0, first_moving_).value + rows_.at_rest(k, first_moving_, above_step) +
                         power(step_, k) * above + rows_.moment(k, halved, n).value / power(2, k);
                high[k] = 0;
            }
        }
        // Compared in the scaled values, the scale 2^e of each sum applied
        // to the bounds as an exponent: the unscaled sums, and the scale of
        // s d^3 itself, may pass the double range while pi/4 s d^3 does not.
        // ldexp is exact here but where it leaves the double range, and
        // then it errs towards a bound that holds (an infinite top, a
        // subnormal rounding of about 2^-1074 times a sum near 2^1000).
        const double subnormal_rounding = kSubnormalRoundingPerRow * (n + 1);
        const double most = DBL_MAX * (1 - kRangeHeadroom);
        rounding = 0.0;
        for (int k = 2; k <= 3; ++k) {
            const int e = s_exp_ + k * d_exp_;
            const double least = low[k] * (kPi / 4);
            if (!(least > std::ldexp(kSubnormalDistance * subnormal_rounding, -e)) ||
                !(high[k] * (kPi / 4) < std::ldexp(most, -e)))
                return false;
            rounding = std::fmax(rounding, std::ldexp(subnormal_rounding, -e) / least);
        }
        return true;
    }

    static double power(double x, int k) { return k == 2 ? x * x : x * x * x; }  // k = 2, 3
    static double lower(double x) { return x - kBoundarySlack * std::fabs(x); }
    static double upper(double x) { return x + kBoundarySlack * std::fabs(x); }
    static void add(Sum &to, Sum s)
    {
        to.value += s.value;
        to.error += s.error + 2 * kEps * std::fabs(to.value);
    }

    // f(x) s summed over rows [i, j)
    Sum constant(double f, int i, int j) const
    {
        const Sum s0 = rows_.moment(0, i, j);
        return {f * s0.value, std::fabs(f) * (s0.error + 2 * kEps * s0.value)};
    }

    // s (d - c)^2 (d - c - L) summed over rows [i, j):
    // s3 - (3c + L) s2 + (3c^2 + 2cL) s1 - (c^3 + L c^2) s0
    Sum shifted(const Limit &at, int i, int j, double c) const
    {
        if (i >= j) return {0.0, 0.0};
        const double L = at.L;
        const double coef[4] = {-(c * c * c + L * c * c), 3 * c * c + 2 * c * L, -(3 * c + L), 1.0};
        Sum out{0.0, 0.0};
        for (int k = 3; k >= 0; --k) {
            const Sum m = rows_.moment(k, i, j);
            const double term = coef[k] * m.value;
            out.value += term;
            // the moment's own error, the coefficient's and the product's
            // rounding, and the addition's
            out.error += std::fabs(coef[k]) * m.error + 8 * kEps * std::fabs(term) + kEps * std::fabs(out.value);
        }
        return out;
    }

    bool up_;
    const SortedRows &rows_;
    int d_exp_, s_exp_;
    double limit_, scale_, step_, least_, most_, largest_;
    int first_moving_;
};

// ----------------------------------------------------------- certain passes

// True when the passes of this direction would move diameters (so that
// they count as passes that move) but every step rounds away in its sum:
// diameters beyond 2^50 or so, where the ulp exceeds twice the step.
bool moves_nothing(bool up, const CalibrationRows &list)
{
    bool any = false;
    for (int k = 0; k < list.count; ++k) {
        const double d = calibration_diameter(list, k);
        if (up ? d != 0 : d > kCalibrationStep) {
            any = true;
            if ((up ? d + kCalibrationStep : d - kCalibrationStep) != d) return false;
        }
    }
    return any;
}

// Passes certain to move the diameters one step each in the direction of
// the target and to leave the mean outside the tolerance on the same side
// before each of them; 0 when that is not certain for two passes or more.
// The margin on the tolerance covers the rounding of the list's own mean.
// Downward a pass moves only diameters above a step; the largest must move
// in every pass of the run (a pass that moves nothing ends the
// calibration).  Upward the run keeps every diameter below twice the
// largest plus one (see step_bounds).  The passes are certified in ranges
// that double while they hold and halve where they do not.  `largest_s` is
// the largest stem number (positive).
int find_run(bool up, const CalibrationRows &list, double mean, double target, int passes_left, double largest_s,
             SortedRows &sorted)
{
    double largest_d = 0.0;
    for (int k = 0; k < list.count; ++k) largest_d = std::fmax(largest_d, calibration_diameter(list, k));
    if (!(largest_d > 0)) return 0;
    const double scale = std::fabs(mean) + (std::fabs(target) < INFINITY ? std::fabs(target) : 0.0);
    const double margin = kMeanMargin + (kMeanMarginRelative + kMeanRoundingPerRow * list.count * kEps) * scale;
    const double limit = up ? target - kCalibrationTolerance - margin : target + kCalibrationTolerance + margin;
    if (!(up ? mean < limit : mean > limit)) return 0;
    const StepBounds steps = step_bounds(largest_d);
    double most = passes_left;
    if (up) {
        most = std::fmin(most, std::floor((largest_d + 1) / steps.most));
    } else {
        most = std::fmin(most, std::floor((largest_d - kCalibrationStep - kAboveStepMargin) / steps.most));
    }
    if (!(most >= 2)) return 0;

    // scaled so that the largest diameter lies in [1/2, 1), the largest
    // stem number in [1, 2)
    const int d_exp = std::ilogb(largest_d) + 1;
    const int s_exp = std::ilogb(largest_s);
    sorted.load(list, std::ldexp(1.0, -d_exp), std::ldexp(1.0, -s_exp));
    const RunBound bound(up, sorted, limit, scale, d_exp, s_exp, steps, largest_d);
    double next = 1;  // the mean is certain after passes 1 .. next - 1
    double length = most - 1;
    while (next <= most - 1) {
        length = std::fmin(length, most - next);
        if (bound.holds(next, next + length - 1)) {
            next += length;
            length *= 2;
        } else if (length <= 1) {
            break;
        } else {
            length = std::floor(length / 2);
        }
    }
    return next >= 2 ? static_cast<int>(next) : 0;
}

// The runs policy of calibrate_passes: certifies runs where it can, at
// most kMaxCalibrationRuns tries, and holds the passes made alone to
// kCalibrationWorkLimit row steps.
class CertifiedRuns {
public:
    explicit CertifiedRuns(const CalibrationRows &list) : sorted_(list.count), rows_(list.count)
    {
        // Runs need finite, non-negative diameters and stems, some stems
        // above 0; passes keep that as it is.
        for (int k = 0; k < list.count; ++k) {
            const double d = calibration_diameter(list, k), s = calibration_stems(list, k);
            if (!(d >= 0 && d < INFINITY) || !(s >= 0 && s < INFINITY)) enabled_ = false;
            largest_s_ = std::fmax(largest_s_, s);
        }
        if (!(largest_s_ > 0)) enabled_ = false;
    }

    int certain_passes(bool up, const CalibrationRows &list, double mean, double target, int passes_left)
    {
        if (!enabled_ || tries_ == kMaxCalibrationRuns) return 0;
        if (wait_ > 0) {
            --wait_;
            return 0;
        }
        ++tries_;
        mean_ = mean;
        still_ = moves_nothing(up, list);
        if (still_) return passes_left;  // every pass left would leave the list as it is
        if (!sorted_.usable()) {
            enabled_ = false;
            return 0;
        }
        const int run = find_run(up, list, mean, target, passes_left, largest_s_, sorted_);
        if (run > 0) {
            patience_ = 1;
        } else {
            wait_ = patience_;
            patience_ = std::min(2 * patience_, kMaxCalibrationPasses);
        }
        return run;
    }

    double advance(bool up, const CalibrationRows &list, int run)
    {
        if (still_) return mean_;
        for (int k = 0; k < list.count; ++k) {
            double &d = calibration_diameter(list, k);
            if (d != 0) d = up ? advance_up(d, run) : advance_down(d, run);
        }
        return weighted_mean_diameter(list);
    }

    bool may_pass(const CalibrationRows &)
    {
        if (alone_ + rows_ > kCalibrationWorkLimit) return false;
        alone_ += rows_;
        return true;
    }

    long long work() const { return alone_; }
    int tries() const { return tries_; }

private:
    SortedRows sorted_;
    long long rows_;
    long long alone_ = 0;  // row steps of the passes made alone
    double largest_s_ = 0.0, mean_ = NAN;
    bool enabled_ = true, still_ = false;
    int tries_ = 0, wait_ = 0, patience_ = 1;
};

}  // namespace

CalibrationOutcome calibrate_in_runs(const CalibrationRows &list, double target)
{
    if (list.count <= 0) return CalibrationOutcome{};
    CertifiedRuns runs(list);
    CalibrationOutcome out = calibrate_passes(list, target, kMaxCalibrationPasses, runs);
    out.work = runs.work();
    out.runs_tried = runs.tries();
    return out;
}

void calibrate_diameters(double *rows, int count, int stride, int d_col, int s_col, double target)
{
    calibrate_in_runs(CalibrationRows{rows, count, stride, d_col, s_col}, target);
}
