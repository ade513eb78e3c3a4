#include "bucking.h"

#include <cmath>

#include "taper.h"

namespace stemcut {

namespace {

// A top diameter may fall this far short of the minimum; a candidate must
// beat the stored value by more than this.
constexpr double kTolerance = 0.00001;

}  // namespace

void bucking_algorithm(int n_points, int n_log_types, double step, StridedMatrix stem,
                       StridedMatrix log_types, StridedVector<double> best_volume,
                       StridedVector<double> best_value, StridedVector<double> best_log,
                       StridedVector<std::int32_t> best_start)
{
    for (int i = 0; i < n_points; ++i) {
        for (int j = 0; j < n_log_types; ++j) {
            // Length in steps, rounded half up, taken in double so that a NaN
            // or huge quotient never reaches an integer conversion.
            double end = std::trunc(log_types.get(j, kLogLength) / step + 0.5) + i;
            if (!(end >= 0) || end >= n_points) continue;
            int k = static_cast<int>(end);
            if (!(stem.get(k, kStemDiameter) - log_types.get(j, kLogMinDiameter) >= -kTolerance))
                continue;
            double v = i > 0 ? stem.get(k, kStemVolume) - stem.get(i, kStemVolume)
                             : stem.get(k, kStemVolume);
            double c = best_value.get(i) + v * log_types.get(j, kLogPrice);
            double w = best_volume.get(i) + v;
            if (c - best_value.get(k) > kTolerance) {
                best_value.set(k, c);
                best_volume.set(k, w);
                best_log.set(k, log_types.get(j, kLogId));
                best_start.set(k, i);
            }
        }
    }
}

}  // namespace stemcut
