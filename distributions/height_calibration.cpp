// Diameter calibration of the height class lists.
//
// The calibration is defined pass by pass (height_calibration.h), and that
// is what it computes; only where the passes ahead are certain it makes
// them in one go.  A far target takes up to kMaxCalibrationPasses passes,
// each over every row, so a long list passed one pass at a time would take
// seconds.  While the weighted mean lies further from the target than the
// next passes can carry it, each of those passes moves the diameters by a
// step each in the same direction and nothing else happens:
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

double &diameter(double *rows, int k, int stride, int d_col)
{
    return rows[static_cast<std::size_t>(k) * stride + d_col];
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
        const double top = std::ldexp(1.0, std::ilogb(d) + 1);
        const double fits = std::floor((top - d) / step) - 2;
        long long run = fits < static_cast<double>(passes) ? static_cast<long long>(fits) : passes;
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
        const double bottom = std::ldexp(1.0, std::ilogb(d));
        const double fits = std::floor((d - bottom) / step) - 2;
        long long run = fits < static_cast<double>(passes) ? static_cast<long long>(fits) : passes;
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

// The largest diameter and stem number of a list whose diameters and stems
// are all finite and not negative (valid false otherwise).
struct ListBounds {
    bool valid;
    double largest_d, largest_s;
};

ListBounds bounds_of(const double *rows, int count, int stride, int d_col, int s_col)
{
    ListBounds b{true, 0.0, 0.0};
    for (int k = 0; k < count; ++k) {
        const double *row = rows + static_cast<std::size_t>(k) * stride;
        const double d = row[d_col];
        const double s = row[s_col];
        if (!(d >= 0 && d < INFINITY) || !(s >= 0 && s < INFINITY)) return ListBounds{false, 0, 0};
        if (d > b.largest_d) b.largest_d = d;
        if (s > b.largest_s) b.largest_s = s;
    }
    return b;
}

// Most a diameter of at most `largest` moves in one pass: a step is 0.01
// rounded to the ulp of the sum, and the run keeps every diameter below
// twice `largest` plus one.
double most_per_pass(double largest)
{
    return 0.0102 + std::ldexp(1.0, std::ilogb(2 * largest + 1) - 51);
}

// Passes certain to move the diameters one step each in the direction of
// the target and to leave the mean outside the tolerance on the same side
// before each of them; 0 when that is not certain for two passes or more.
// After p passes of at most m each, every diameter lies between d - p m
// (at least 0) and d + p m, so the weighted mean sum s d^3 / sum s d^2 lies
// between sum s (d - p m)^3 / sum s d^2 and sum s (d + p m)^3 / sum s d^2
// (the sums scaled by powers of two, which leaves them exact).  The margin
// covers the rounding of the sums.  Downward a pass moves only diameters
// above a step; the largest must move in every pass of the run (a pass
// that moves nothing ends the calibration).
long long certain_passes(bool up, const double *rows, int count, int stride, int d_col, int s_col,
                         double mean, double target, int passes_left)
{
    const ListBounds b = bounds_of(rows, count, stride, d_col, s_col);
    if (!b.valid || !(b.largest_d > 0) || !(b.largest_s > 0)) return 0;
    const double scale = std::fabs(mean) + (std::fabs(target) < INFINITY ? std::fabs(target) : 0.0);
    const double margin = 1e-4 + (1e-6 + 16.0 * count * 1.1102230246251565e-16) * scale;
    const double limit = up ? target - kCalibrationTolerance - margin : target + kCalibrationTolerance + margin;
    const double room = up ? limit - mean : mean - limit;
    if (!(room > 0)) return 0;
    double m = most_per_pass(b.largest_d);
    double passes = std::floor(room / (3 * m));
    // keep every diameter below 2 largest + 1 (see most_per_pass)
    const double spread = std::floor((b.largest_d + 1) / m);
    if (spread < passes) passes = spread;
    if (!up) {
        const double movable = std::floor((b.largest_d - kCalibrationStep - 1e-9) / m);
        if (movable < passes) passes = movable;
    }
    if (passes > passes_left) passes = passes_left;
    const double d_scale = std::ldexp(1.0, -std::ilogb(b.largest_d) - 1);
    const double s_scale = std::ldexp(1.0, -std::ilogb(b.largest_s));
    for (; passes >= 2; passes = std::floor(passes / 2)) {
        const double shift = passes * m;
        double moved_sum = 0.0, weight_sum = 0.0;
        for (int k = 0; k < count; ++k) {
            const double *row = rows + static_cast<std::size_t>(k) * stride;
            const double d = row[d_col];
            const double s = row[s_col] * s_scale;
            const double x = (up ? d + shift : (d > shift ? d - shift : 0.0)) * d_scale;
            const double y = d * d_scale;
            moved_sum += s * (x * x * x);
            weight_sum += s * (y * y);
        }
        if (!(weight_sum > 1e-200) || !(moved_sum < INFINITY)) return 0;
        const double bound = moved_sum / weight_sum / d_scale;
        if (up ? bound < limit : bound > limit) return static_cast<long long>(passes);
    }
    return 0;
}

// True when the passes of this direction would move diameters (so that
// they count as passes that move) but every step rounds away in its sum:
// diameters beyond 2^50 or so, where the ulp exceeds twice the step.
bool moves_nothing(bool up, const double *rows, int count, int stride, int d_col)
{
    bool any = false;
    for (int k = 0; k < count; ++k) {
        const double d = rows[static_cast<std::size_t>(k) * stride + d_col];
        if (up ? d != 0 : d > kCalibrationStep) {
            any = true;
            if ((up ? d + kCalibrationStep : d - kCalibrationStep) != d) return false;
        }
    }
    return any;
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
            // A mean beyond the double range (stem numbers near it) cannot
            // be brought to a target: the list is left as it is.
            if (!(std::fabs(mean) < INFINITY)) break;
            if (moves_nothing(up, rows, count, stride, d_col)) {
                // every pass left would leave the list as it is
                out.passes = kMaxCalibrationPasses;
                break;
            }
            const long long run = certain_passes(up, rows, count, stride, d_col, s_col, mean, target,
                                                 kMaxCalibrationPasses - out.passes);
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
