// Most valuable bucking of a stem into logs, by dynamic programming over the
// points of its profile.
#pragma once

#include <cstdint>

#include "strided.h"

namespace stemcut {

// Columns of a log type row.
constexpr int kLogId = 0;           // identifier, copied into best_log
constexpr int kLogMinDiameter = 1;  // smallest allowed top diameter
constexpr int kLogLength = 2;       // length
constexpr int kLogPrice = 3;        // price per unit of volume
constexpr int kLogColumns = 4;

// One forward pass over start points 0 .. n_points - 1 and, for each, the log
// types 0 .. n_log_types - 1.  A log of type j from point i ends at
// k = trunc(length / step + 0.5) + i; it is tried when 0 <= k < n_points and
// the stem at k is at most 0.00001 thinner than the type's minimum, and it
// replaces the best bucking ending at k when it beats its value by more than
// 0.00001.  End points that come out undefined (a NaN quotient) or below 0 are
// skipped like those beyond the stem.  The per-point tables are never
// initialised here: what they hold at a point's turn is its starting value.
// The caller guarantees n_points rows of three columns in `stem`,
// n_log_types rows of four in `log_types` and n_points elements in each table.
void bucking_algorithm(int n_points, int n_log_types, double step, StridedMatrix stem,
                       StridedMatrix log_types, StridedVector<double> best_volume,
                       StridedVector<double> best_value, StridedVector<double> best_log,
                       StridedVector<std::int32_t> best_start);

}  // namespace stemcut
