// Diameter calibration of the height class lists.
//
// The calibration is defined pass by pass (height_calibration.h), and that
// is what it computes; only where the passes ahead are certain it makes
// them in one go.  A far target takes up to kMaxCalibrationPasses passes,
// each over every row, so a long list passed one pass at a time would take
// seconds.  While the weighted mean lies further from the target than the
// next passes can carry it, each of those passes moves every nonzero
// diameter by one step in the same direction and nothing else happens:
// those passes are made per diameter as a run of equal steps (exact, see
// advance_up/advance_down), and the mean is computed again after them.
// The last passes before the target, and every list the bound below does
// not cover, go one pass at a time, so every list ends with the same
// diameters, bit for bit, and the same pass count as it would pass by pass.
#include "height_calibration.h"

#include <cmath>
#include <cstddef>

#include "class_engine.h"

namespace {

// Diameters below this take their steps one at a time (below 2^-4 a sum
// can round to even; there are only a few such steps).
constexpr double kRunFloor = 0.0625;
// Runs of passes are made only while every diameter stays below this: the
// step of 0.01 then comes out of each sum within 2^-33 of its value, so a
// run moves every diameter alike (to well within the margin below).
constexpr double kRunCeiling = 1048576.0;  // 2^20
// Most a weighted mean moves in one pass when every diameter moves by a
// step (a step is 0.01 as a double, within 2^-33 below kRunCeiling).
constexpr double kMostPerPass = 0.0102;

double &diameter(double *rows, int k, int stride, int d_col)
{
    return rows[static_cast<std::size_t>(k) * stride + d_col];
}

// d after `passes` additions of kCalibrationStep, each rounded as the pass
// rounds it.  Within one binade [2^e, 2^(e+1)) above kRunFloor a sum
// d + 0.01 rounds to the same multiple of the binade's ulp for every d (no
// ties there: 0.01 is an odd multiple of 2^-59), so a run of t sums that
// stays in the binade adds t times that rounded step exactly.
double advance_up(double d, long long passes)
{
    while (passes > 0) {
        if (d < kRunFloor || passes < 4) {
            d = d + kCalibrationStep;
            --passes;
            continue;
        }
        const double step = (d + kCalibrationStep) - d;  // exact: d <= d + step <= 2d
        const double top = std::ldexp(1.0, std::ilogb(d) + 1);
        long long run = static_cast<long long>((top - d) / step) - 2;
        if (run > passes) run = passes;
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
        const double bottom = std::ldexp(1.0, std::ilogb(d));
        long long run = static_cast<long long>((d - bottom) / step) - 2;
        if (run > passes) run = passes;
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

struct ListBounds {
    bool runs_allowed;   // finite diameters >= 0 below kRunCeiling, finite stems >= 0
    double largest;      // largest diameter
};

ListBounds bounds_of(const double *rows, int count, int stride, int d_col, int s_col)
{
    ListBounds b{true, 0.0};
    for (int k = 0; k < count; ++k) {
        const double *row = rows + static_cast<std::size_t>(k) * stride;
        const double d = row[d_col];
        const double s = row[s_col];
        if (!(d >= 0 && d < kRunCeiling) || !(s >= 0 && s < INFINITY)) {
            b.runs_allowed = false;
            return b;
        }
        if (d > b.largest) b.largest = d;
    }
    return b;
}

// The margin that covers the rounding of the sums of a weighted mean and of
// the steps of a run (see kRunCeiling), cm.
double mean_margin(double mean, double target, int count)
{
    return 1e-4 + (1e-6 + 8.0 * count * 1.1102230246251565e-16) * (std::fabs(mean) + std::fabs(target));
}

// Passes certain to move every nonzero diameter one step up and to leave
// the mean below the target by more than the tolerance before each of
// them; 0 when that is not certain for two passes or more.  With every
// diameter shifted by the same amount c, the weighted mean
// sum s d^3 / sum s d^2 moves by at most c (its derivative in c is
// 3 - 2 (sum s d^3)(sum s d) / (sum s d^2)^2, at most 1 by Cauchy-Schwarz).
long long certain_passes_up(double mean, double target, const ListBounds &b, int count,
                            int passes_left)
{
    const double room = (target - kCalibrationTolerance) - mean - mean_margin(mean, target, count);
    if (!(room > 0)) return 0;
    double passes = std::floor(room / kMostPerPass);
    const double headroom = std::floor((kRunCeiling - b.largest) / kMostPerPass) - 1;
    if (headroom < passes) passes = headroom;
    if (passes > passes_left) passes = passes_left;
    return passes >= 2 ? static_cast<long long>(passes) : 0;
}

// The same downward, where a diameter stops once it is no more than a step:
// after p passes every diameter lies between d - p * kMostPerPass (at least
// 0) and d, so the mean is at least sum s (d - p kMostPerPass)^3 / sum s d^2.
// The run must also move the largest diameter in every pass (a pass that
// moves nothing ends the calibration).
long long certain_passes_down(const double *rows, int count, int stride, int d_col, int s_col,
                              double mean, double target, const ListBounds &b, int passes_left)
{
    const double floor_mean = target + kCalibrationTolerance + mean_margin(mean, target, count);
    const double room = mean - floor_mean;
    if (!(room > 0)) return 0;
    double passes = std::floor(room / (3 * kMostPerPass));
    const double movable = std::floor((b.largest - kCalibrationStep - 1e-9) / kMostPerPass);
    if (movable < passes) passes = movable;
    if (passes > passes_left) passes = passes_left;
    for (; passes >= 2; passes = std::floor(passes / 2)) {
        const double shift = passes * kMostPerPass;
        double low = 0.0, high = 0.0;
        for (int k = 0; k < count; ++k) {
            const double *row = rows + static_cast<std::size_t>(k) * stride;
            const double d = row[d_col];
            const double lowered = d > shift ? d - shift : 0.0;
            low += row[s_col] * (lowered * lowered * lowered);
            high += row[s_col] * (d * d);
        }
        if (low / high > floor_mean) return static_cast<long long>(passes);
    }
    return 0;
}

}  // namespace

double weighted_mean_diameter(const double *rows, int count, int stride, int d_col, int s_col)
{
    double weighted = 0.0;
    double basal = 0.0;
    for (int k = 0; k < count; ++k) {
        const double *row = rows + static_cast<std::size_t>(k) * stride;
        const double d = row[d_col];
        const double half = d / 2;
        const double g = (half * half) * (row[s_col] * kPi);
        weighted += g * d;
        basal += g;
    }
    return weighted / basal;
}

CalibrationOutcome calibrate_diameters(double *rows, int count, int stride, int d_col, int s_col,
                                       double target)
{
    CalibrationOutcome out{0, false};
    if (count <= 0) return out;
    double mean = weighted_mean_diameter(rows, count, stride, d_col, s_col);
    do {
        const bool up = mean < target && std::fabs(mean - target) > kCalibrationTolerance;
        const bool down = mean > target && std::fabs(mean - target) > kCalibrationTolerance;
        if (up || down) {
            const ListBounds b = bounds_of(rows, count, stride, d_col, s_col);
            const int left = kMaxCalibrationPasses - out.passes;
            long long run = 0;
            if (b.runs_allowed && b.largest > 0)
                run = up ? certain_passes_up(mean, target, b, count, left)
                         : certain_passes_down(rows, count, stride, d_col, s_col, mean, target, b, left);
            if (run > 0) {
                for (int k = 0; k < count; ++k) {
                    double &d = diameter(rows, k, stride, d_col);
                    if (d != 0) d = up ? advance_up(d, run) : advance_down(d, run);
                }
                mean = weighted_mean_diameter(rows, count, stride, d_col, s_col);
                out.passes += static_cast<int>(run);
                continue;
            }
        }
        // One pass as defined.
        bool moved = false;
        if (up) {
            for (int k = 0; k < count; ++k) {
                double &d = diameter(rows, k, stride, d_col);
                if (d != 0) {
                    d = d + kCalibrationStep;
                    moved = true;
                }
            }
        }
        if (down) {
            for (int k = 0; k < count; ++k) {
                double &d = diameter(rows, k, stride, d_col);
                if (d > kCalibrationStep) {
                    d = d - kCalibrationStep;
                    moved = true;
                }
            }
        }
        mean = weighted_mean_diameter(rows, count, stride, d_col, s_col);
        ++out.passes;
        if (!moved) break;
    } while (!(std::fabs(mean - target) <= kCalibrationTolerance) && out.passes < kMaxCalibrationPasses);
    out.converged = std::fabs(mean - target) <= kCalibrationTolerance;

    for (int k = 0; k < count; ++k) {
        double &d = diameter(rows, k, stride, d_col);
        if (d > 0 && d < 0.1) d = 0.1;
    }
    return out;
}

double diameter_target(double D_gM, double species)
{
    if (species == 1.0 || species == 8.0 || species == 2.0) return bounded_target(D_gM, 0.6);
    if ((species > 2 && species < 8) || species == 9.0) return bounded_target(D_gM, 0.15);
    return D_gM;
}
