// The catalogue's table of models as C++ sees it: one typed entry per export
// of libgrowcalc and libseedcalc, and the rules every caller of an export
// shares.  The batch engine, the fuzz and thread drivers and the benchmarks
// include this one table; the rows themselves (batch/model_table.inc) and
// the widest input list (batch/model_limits.h) are made from the catalogue
// by tools/gen_catalogue.py.
//
// An entry holds the export's own address in a variant whose alternative K
// is the function of K double inputs and the common tail: the generated row
// names the alternative (std::in_place_index<K>) and the compiler checks the
// export against it, so a row whose input count differs from the function's
// fails to compile, and a call never goes through a cast.  The input count
// is the alternative's index.
//
// The row rule (row_capacity) is written here once: the engine answers
// gcb_row_capacity with it, and the Python and R packages ask the engine.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <variant>

#include "batch/model_limits.h"
#include "growcalc.h"
#include "growcalc_batch.h"

template <std::size_t K, typename = std::make_index_sequence<K>>
struct ModelSignature;

template <std::size_t K, std::size_t... I>
struct ModelSignature<K, std::index_sequence<I...>> {
    using type = int (*)(decltype((void)I, 0.0)..., int *n_rows, double *result, char *err_text, int aux_int,
                         double aux_real, double multiplier);
};

// The export of a model of K inputs.
template <std::size_t K>
using ModelFunctionOf = typename ModelSignature<K>::type;

template <typename Counts>
struct AnyModelFunction;

template <std::size_t... K>
struct AnyModelFunction<std::index_sequence<K...>> {
    using type = std::variant<ModelFunctionOf<K>...>;
};

// The export of any model: alternative K takes K inputs.
using ModelFunction = AnyModelFunction<std::make_index_sequence<GCB_MAX_INPUTS + 1>>::type;

struct ModelEntry {
    const char *name;
    ModelFunction function;
    int n_inputs;          // function.index(), checked below for every row
    int rows;              // fixed row count, 0 when an input bounds it
    int bound;             // position of the bounding input, or -1
    int min_rows;          // rows a caller provides at least
    int cols;              // doubles per result row
    bool multiplier;       // scales its value by multiplier
    bool growcalc;         // exported by libgrowcalc
    bool seedcalc;         // exported by libseedcalc
    bool composite;        // calls other models (which may set n_rows before a failure)
    std::uint32_t reads;   // bit j: the models read input j (clear for the catalogue's fixed inputs)
    const char *inputs;    // input names, comma separated, in input order

    // One call of `fn` (this model's export, or the same model of another
    // library) with the inputs in an array.
    int call(const ModelFunction &fn, const double *in, int *n_rows, double *result, char *err_text,
             int aux_int, double aux_real, double multiplier) const;
    int call(const double *in, int *n_rows, double *result, char *err_text, int aux_int, double aux_real,
             double multiplier) const
    {
        return call(function, in, n_rows, result, err_text, aux_int, aux_real, multiplier);
    }
};

static_assert(GCB_MAX_INPUTS <= 32, "ModelEntry::reads holds one bit per input");

template <typename Function>
struct InputsOf;

template <typename... Arguments>
struct InputsOf<int (*)(Arguments...)> {
    static constexpr std::size_t value = sizeof...(Arguments) - 6;  // less the common tail
};

template <typename Function, std::size_t... I>
int call_with(Function fn, const double *in, int *n_rows, double *result, char *err_text, int aux_int,
              double aux_real, double multiplier, std::index_sequence<I...>)
{
    return fn(in[I]..., n_rows, result, err_text, aux_int, aux_real, multiplier);
}

inline int ModelEntry::call(const ModelFunction &fn, const double *in, int *n_rows, double *result,
                            char *err_text, int aux_int, double aux_real, double multiplier) const
{
    return std::visit(
        [&](auto f) {
            return call_with(f, in, n_rows, result, err_text, aux_int, aux_real, multiplier,
                             std::make_index_sequence<InputsOf<decltype(f)>::value>{});
        },
        fn);
}

// Rows one call of the model gets room for, given the value of its bound
// input (ignored for a model of a fixed row count): the fixed count (at
// least min_rows), or for a bound in [-DBL_MAX, GCB_MAX_ROWS] the bound
// rounded up, at least min_rows.  -1 refuses the call: a model told NaN or
// infinitely many rows could write without limit, and more than
// GCB_MAX_ROWS is more than any caller sizes a buffer for.
inline std::int64_t row_capacity(const ModelEntry &m, double bound)
{
    if (m.bound < 0) return m.rows > m.min_rows ? m.rows : m.min_rows;
    if (!(bound >= -DBL_MAX && bound <= GCB_MAX_ROWS)) return -1;
    const std::int64_t rows = bound > 0 ? static_cast<std::int64_t>(std::ceil(bound)) : 0;
    return rows > m.min_rows ? rows : m.min_rows;
}

#include "batch/model_table.inc"

inline constexpr int kModelCount = static_cast<int>(sizeof kModels / sizeof kModels[0]);

constexpr bool input_counts_agree()
{
    for (const ModelEntry &m : kModels)
        if (m.n_inputs != static_cast<int>(m.function.index())) return false;
    return true;
}
static_assert(input_counts_agree(), "a row's input count is not its function's");
