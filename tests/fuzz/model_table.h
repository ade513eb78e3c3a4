// The catalogue's model table (batch/model_table.h, shared with the batch
// engine and the benchmarks) as the fuzz and thread drivers use it: every
// export of libgrowcalc and libseedcalc, a typed call taking the inputs as
// an array (ModelEntry::call), and the row rule of every caller.
#pragma once

#include "batch/model_table.h"

// Largest row bound the drivers pass: the engine's (GCB_MAX_ROWS), above
// which every caller refuses the call.
inline constexpr int kMaxDriverRows = GCB_MAX_ROWS;

// Rows a driver's result holds for these inputs: the engine's rule
// (row_capacity).  A bound the rule refuses (NaN, -inf) is one no caller
// passes on, but a model must still fail safely with it: the drivers call
// it with the least room, min_rows.  They keep bounds at or below
// kMaxDriverRows.
inline int row_capacity(const ModelEntry &m, const double *in)
{
    const std::int64_t rows = row_capacity(m, m.bound >= 0 ? in[m.bound] : 0.0);
    return static_cast<int>(rows >= 0 ? rows : m.min_rows);
}
