// libFuzzer driver of the batch engine (libgrowcalc_batch): a model of the
// catalogue's table over a few items, each input a column of values or one
// value broadcast (stride 0), on 1 to 4 threads in chunks of 1 to 4 items
// or the engine's choice.  Every call must return GCB_OK; with NaN passed
// on (GCB_MISSING_PROPAGATE) every item it called must be, byte for byte,
// the direct call of the same export (batch_compare.h), and with missing
// inputs reported every item with a NaN in an input its model reads must
// be GCB_ITEM_MISSING and every other item as before; no sanitizer report.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "batch_compare.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzReader r(data, size);
    const ModelEntry &m = kModels[r.u16() % kModelCount];
    const std::uint8_t shape = r.byte();
    const int n = 1 + shape % 6;
    gcb_options opt = GCB_OPTIONS_INIT;
    opt.missing = GCB_MISSING_PROPAGATE;
    opt.threads = 1 + (shape >> 3) % 4;
    opt.chunk = (shape >> 5) % 5;
    opt.library = m.growcalc ? "growcalc" : "seedcalc";
    opt.aux_int = static_cast<std::int16_t>(r.u16());
    opt.aux_real = r.value();

    std::vector<std::vector<double>> columns(m.n_inputs + 1);
    std::vector<gcb_column> cols(m.n_inputs + 1);
    for (int j = 0; j <= m.n_inputs; ++j) {
        const bool broadcast = r.byte() & 1;
        const int values = broadcast ? 1 : n;
        for (int i = 0; i < values; ++i) {
            double v = r.value();
            if (j == m.bound && v > fuzz_max_rows()) v = fuzz_max_rows();
            columns[j].push_back(v);
        }
        cols[j] = gcb_column{columns[j].data(), broadcast ? 0 : static_cast<std::int64_t>(sizeof(double))};
    }
    gcb_result *res = nullptr;
    const int rc = gcb_evaluate(m.name, n, cols.data(), m.n_inputs, cols[m.n_inputs], &opt, &res);
    if (rc != GCB_OK) {
        std::fprintf(stderr, "%s: gcb_evaluate returned %d (%s)\n", m.name, rc, gcb_error_text(rc));
        std::abort();
    }
    std::size_t largest = 1;
    std::vector<double> in(m.n_inputs + 1);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < m.n_inputs; ++j) in[j] = columns[j][cols[j].stride ? i : 0];
        const std::size_t need = static_cast<std::size_t>(row_capacity(m, in.data())) * m.cols;
        if (need > largest) largest = need;
    }
    GuardedDoubles buf(largest);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < m.n_inputs; ++j) in[j] = columns[j][cols[j].stride ? i : 0];
        const double mult = columns[m.n_inputs][cols[m.n_inputs].stride ? i : 0];
        const DirectOutcome d = direct_call(m, in.data(), mult, opt.aux_int, opt.aux_real, buf);
        if (const char *why = batch_item_differs(res, i, m, d)) {
            std::fprintf(stderr, "%s item %d: %s\n", m.name, i, why);
            std::abort();
        }
    }
    opt.missing = GCB_MISSING_REPORT;
    gcb_result *reported = nullptr;
    if (gcb_evaluate(m.name, n, cols.data(), m.n_inputs, cols[m.n_inputs], &opt, &reported) != GCB_OK) {
        std::fprintf(stderr, "%s: gcb_evaluate reporting missing inputs failed\n", m.name);
        std::abort();
    }
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < m.n_inputs; ++j) in[j] = columns[j][cols[j].stride ? i : 0];
        if (const char *why = missing_item_differs(reported, res, i, m, in.data())) {
            std::fprintf(stderr, "%s item %d: %s\n", m.name, i, why);
            std::abort();
        }
    }
    gcb_result_free(reported);
    gcb_result_free(res);
    return 0;
}
