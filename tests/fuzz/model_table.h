// Every export of libgrowcalc and libseedcalc as the fuzz and thread
// drivers call it: a typed call taking the inputs as an array, and the
// result layout of the catalogue.  The table itself (model_table.cpp in the
// build tree) is made from the catalogue by tools/gen_model_table.py.
#pragma once

#include <cmath>

using ModelCall = int (*)(const double *in, int *n_rows, double *result, char *err_text, int aux_int,
                          double aux_real, double multiplier);

struct ModelEntry {
    const char *name;
    bool in_growcalc, in_seedcalc;
    int n_inputs;
    int rows;          // fixed row count, or -1 when an input bounds it
    int bound;         // index of that input, or -1
    int min_rows;      // rows a caller provides at least
    int cols;          // doubles per row
    bool composite;    // calls other models (which may set n_rows before a failure)
    bool multiplier;   // scales its value by multiplier
    const char *inputs;  // input names, comma separated
    ModelCall call;
};

extern const ModelEntry kModels[];
extern const int kModelCount;

// Largest row bound the drivers pass (the catalogue's MAX_ROWS: the package
// refuses more before a call).
inline constexpr int kMaxDriverRows = 100000;

// Rows the caller's result must hold for these inputs, as the catalogue's
// row_capacity says: the fixed count, or the bound truncated (at least
// min_rows; NaN or negative bounds min_rows).  The drivers keep bounds at or
// below kMaxDriverRows.
inline int row_capacity(const ModelEntry &m, const double *in)
{
    if (m.bound < 0) return m.rows;
    const double b = in[m.bound];
    if (!(b == b) || b < 0) return m.min_rows;
    const int rows = static_cast<int>(b < 1e6 ? b : 1e6);
    return rows > m.min_rows ? rows : m.min_rows;
}
