// Checks of the batch engine against direct calls, shared by the fuzz and
// thread drivers: an item's status, row count, rows and text must be those
// of the same single call.  Positions a direct call left as the caller had
// them (the sentinel) are not compared: the engine fills them with NaN.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "growcalc_batch.h"
#include "guarded.h"
#include "model_table.h"

struct DirectOutcome {
    int rc = 0;
    int n_rows = 0;
    std::vector<double> result;
    std::string text;  // without the prefix
};

inline DirectOutcome direct_call(const ModelEntry &m, const double *in, double multiplier, int aux_int,
                                 double aux_real, GuardedDoubles &buf)
{
    buf.place(static_cast<std::size_t>(row_capacity(m, in)) * m.cols);
    GuardedText text("");
    DirectOutcome d;
    d.n_rows = kRowsSentinel;
    d.rc = m.call(in, &d.n_rows, buf.data(), text.data(), aux_int, aux_real, multiplier);
    d.result.assign(buf.data(), buf.data() + buf.size());
    d.text = text.text();
    return d;
}

// nullptr when item i of r is what the direct call gave, else what differs.
// Items the engine did not call (refused bounds, no memory) are not
// compared.
inline const char *batch_item_differs(const gcb_result *r, std::int64_t i, const ModelEntry &m,
                                      const DirectOutcome &d)
{
    const int status = gcb_result_status(r)[i];
    if (status == GCB_ITEM_REFUSED || status == GCB_ITEM_NO_MEMORY) return nullptr;
    if (status != d.rc) return "the item status is not the return value of the call";
    const int count = gcb_result_counts(r)[i];
    if (d.rc != 1) {
        if (count != 0) return "a failed item has rows";
        if (std::strcmp(gcb_result_text(r, i), d.text.c_str()) != 0) return "the text of a failed item differs";
        return nullptr;
    }
    if (count != d.n_rows) return "the item's row count differs from n_rows of the call";
    const std::int64_t *offsets = gcb_result_offsets(r);
    const double *rows = gcb_result_values(r) + offsets[i] * m.cols;
    const std::size_t written = static_cast<std::size_t>(d.n_rows) * m.cols;
    if (written > d.result.size()) return "the call wrote more rows than it had";
    for (std::size_t k = 0; k < written; ++k) {
        if (std::memcmp(&d.result[k], &kResultSentinel, sizeof(double)) == 0) continue;
        if (std::memcmp(&rows[k], &d.result[k], sizeof(double)) != 0) return "a result value differs";
    }
    if (gcb_result_text(r, i)[0] != '\0') return "a successful item has a text";
    return nullptr;
}

// nullptr when item i of `reported` (missing inputs reported) is what the
// rule makes of item i of `passed` (NaN passed on, the same inputs in): an
// item with a NaN in an input its model reads is GCB_ITEM_MISSING, not
// called, with the text naming those inputs; any other item is the same.
inline const char *missing_item_differs(const gcb_result *reported, const gcb_result *passed, std::int64_t i,
                                        const ModelEntry &m, const double *in)
{
    std::string names;
    for (int j = 0; j < m.n_inputs; ++j) {
        if (!((m.reads >> j) & 1u) || !std::isnan(in[j])) continue;
        std::string list(m.inputs);
        std::size_t at = 0;
        for (int k = 0; k < j; ++k) at = list.find(',', at) + 1;
        names += (names.empty() ? "" : ", ") + list.substr(at, list.find(',', at) - at);
    }
    const int status = gcb_result_status(reported)[i];
    if (!names.empty()) {
        const bool several = names.find(',') != std::string::npos;
        const std::string want = std::string("missing input") + (several ? "s " : " ") + names;
        if (status != GCB_ITEM_MISSING) return "an item with a missing input was called";
        if (gcb_result_counts(reported)[i] != 0) return "an item with a missing input has rows";
        if (want != gcb_result_text(reported, i)) return "the text of a missing item does not name its inputs";
        return nullptr;
    }
    if (status != gcb_result_status(passed)[i]) return "an item without missing inputs has another status";
    if (std::strcmp(gcb_result_text(reported, i), gcb_result_text(passed, i)) != 0)
        return "an item without missing inputs has another text";
    const int count = gcb_result_counts(reported)[i];
    if (count != gcb_result_counts(passed)[i]) return "an item without missing inputs has other rows";
    const std::size_t doubles = static_cast<std::size_t>(count) * m.cols;
    const double *a = gcb_result_values(reported) + gcb_result_offsets(reported)[i] * m.cols;
    const double *b = gcb_result_values(passed) + gcb_result_offsets(passed)[i] * m.cols;
    if (doubles > 0 && std::memcmp(a, b, doubles * sizeof(double)) != 0)
        return "an item without missing inputs has other values";
    return nullptr;
}
