// Every model of the catalogue's model table, called from 16 threads at
// once, against one serial pass: return values, row counts, result bytes
// and texts must be the same, byte for byte.  Then the batch engine runs
// every model over the same cases on 16 threads in chunks of one item, and
// each item must be the serial call (batch_compare.h).  The cases are the worked
// examples of the seed corpus (tests/fuzz/corpus/models) and each of them
// with one input at a time set to a hostile value.  Last, the stand kernel
// runs one block of strata from several threads at once, each run on
// worker threads of its own, against a run on one thread.  Run under
// ThreadSanitizer (the tsan build) this also finds any shared state.
//
// Usage: threads_vs_serial CORPUS_DIR [THREADS]
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "batch_compare.h"
#include "driver_cases.h"
#include "guarded.h"
#include "model_table.h"

namespace {

using Case = DriverCase;

struct Outcome {
    int rc = 0;
    int n_rows = 0;
    std::vector<unsigned char> result;
    std::string text;

    bool operator==(const Outcome &o) const
    {
        return rc == o.rc && n_rows == o.n_rows && result == o.result && text == o.text;
    }
};

// A row bound may not promise more rows than the caller holds.
const std::vector<double> kHostileBound = {kCaseNaN, -kCaseInf, 0.0, -1.0, 0.5, 2.5, 5e-324, 60.0};

std::size_t result_size(const Case &c)
{
    return static_cast<std::size_t>(row_capacity(*c.model, c.in.data())) * c.model->cols;
}

// One call in `result` (each thread has its own, as large as the largest case).
Outcome run(const Case &c, GuardedDoubles &result)
{
    const ModelEntry &m = *c.model;
    result.place(result_size(c));
    GuardedText text("threads| ");
    Outcome o;
    o.n_rows = kRowsSentinel;
    o.rc = m.call(c.in.data(), &o.n_rows, result.data(), text.data(), 0, 0.0, c.multiplier);
    const auto *bytes = reinterpret_cast<const unsigned char *>(result.data());
    o.result.assign(bytes, bytes + result.size() * sizeof(double));
    o.text = text.text();
    return o;
}

// Every model through the batch engine: its cases as columns, 16 threads,
// one item per chunk.  Returns the items that differ from the serial calls.
long batch_differences(const std::vector<Case> &cases, int threads, std::size_t largest)
{
    long differences = 0;
    GuardedDoubles buf(largest);
    for (int mi = 0; mi < kModelCount; ++mi) {
        const ModelEntry &m = kModels[mi];
        std::vector<const Case *> mine;
        for (const Case &c : cases)
            if (c.model == &m) mine.push_back(&c);
        if (mine.empty()) continue;
        const std::int64_t n = static_cast<std::int64_t>(mine.size());
        std::vector<std::vector<double>> columns(m.n_inputs + 1, std::vector<double>(mine.size()));
        for (std::size_t i = 0; i < mine.size(); ++i) {
            for (int j = 0; j < m.n_inputs; ++j) columns[j][i] = mine[i]->in[j];
            columns[m.n_inputs][i] = mine[i]->multiplier;
        }
        std::vector<gcb_column> cols;
        for (const auto &col : columns) cols.push_back(gcb_column{col.data(), sizeof(double)});
        gcb_options opt = GCB_OPTIONS_INIT;
        opt.missing = GCB_MISSING_PROPAGATE;  // every item called, as the serial pass calls it
        opt.threads = threads;
        opt.chunk = 1;
        opt.library = m.growcalc ? "growcalc" : "seedcalc";
        gcb_result *r = nullptr;
        const int rc = gcb_evaluate(m.name, n, cols.data(), m.n_inputs, cols[m.n_inputs], &opt, &r);
        if (rc != GCB_OK) {
            std::fprintf(stderr, "batch of %s: %s\n", m.name, gcb_error_text(rc));
            ++differences;
            continue;
        }
        for (std::int64_t i = 0; i < n; ++i) {
            const DirectOutcome d = direct_call(m, mine[i]->in.data(), mine[i]->multiplier, 0, 0.0, buf);
            if (const char *why = batch_item_differs(r, i, m, d)) {
                if (differences < 10) std::fprintf(stderr, "batch of %s, item %lld: %s\n", m.name,
                                                   static_cast<long long>(i), why);
                ++differences;
            }
        }
        gcb_result_free(r);
    }
    return differences;
}

// The five tables of a stand kernel run, every column's name and bytes
// (texts by their distinct values); empty when a call failed.
std::string stand_tables(const std::vector<std::vector<double>> &inputs, const std::vector<std::int64_t> &stand,
                         int threads)
{
    std::vector<gcb_column> columns(GCB_STAND_INPUTS, gcb_column{nullptr, 0});
    for (std::size_t c = 0; c < inputs.size(); ++c)
        if (!inputs[c].empty()) columns[c] = gcb_column{inputs[c].data(), sizeof(double)};
    gcb_stands_options o;
    gcb_stands_options_init(&o);
    o.threads = threads;
    gcb_stands_run *run = nullptr;
    gcb_tables *t = nullptr;
    const auto n = static_cast<std::int64_t>(stand.size());
    const int rc = gcb_stands_begin(n, columns.data(), stand.data(), stand.data(), &o, &run);
    if (rc == GCB_OK) gcb_stands_finish(run, nullptr, 0, nullptr, &t);
    gcb_stands_free(run);
    std::string out;
    for (int k = 0; t != nullptr && k < GCB_TABLES; ++k)
        for (int c = 0; c < gcb_tables_columns(t, k); ++c) {
            const int type = gcb_tables_column_type(t, k, c);
            const std::size_t width = type == GCB_COLUMN_BOOL ? 1 : type == GCB_COLUMN_TEXT ? 4 : 8;
            out += gcb_tables_column_name(t, k, c);
            out.append(static_cast<const char *>(gcb_tables_column_data(t, k, c)),
                       width * static_cast<std::size_t>(gcb_tables_rows(t, k)));
            for (int j = 0; type == GCB_COLUMN_TEXT && j < gcb_tables_text_count(t, k, c); ++j)
                out.append(gcb_tables_text(t, k, c, j)).push_back('\0');
        }
    gcb_tables_free(t);
    return out;
}

// Strata of every species code, site and size, some young, some failing.
long stands_differences(int threads)
{
    const int n = 600;
    std::vector<std::vector<double>> in(GCB_STAND_INPUTS);
    std::vector<std::int64_t> stand(n);
    for (int i = 0; i < n; ++i) {
        stand[i] = i / 3;
        const double u = (i * 37 % 101) / 101.0, v = (i * 53 % 97) / 97.0;
        const double row[] = {static_cast<double>(1 + i % 9), 2 + 30 * u, i % 4 == 0 ? 300 + 1500 * v : kCaseNaN,
                              i % 25 == 7 ? 0.0 : 6 + 30 * v, i % 31 == 5 ? 0.8 : 4 + 24 * u, 15 + 100 * v, kCaseNaN,
                              static_cast<double>(1 + i % 6)};
        const int at[] = {GCB_STAND_SPECIES, GCB_STAND_BA,  GCB_STAND_N,   GCB_STAND_D_GM,
                          GCB_STAND_H_GM,    GCB_STAND_AGE, GCB_STAND_A,   GCB_STAND_SITE};
        for (int k = 0; k < 8; ++k) in[at[k]].push_back(row[k]);
    }
    in[GCB_STAND_BA][11] = kCaseInf;
    const std::string serial = stand_tables(in, stand, 1);
    std::atomic<long> differences{serial.empty() ? 1 : 0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            if (stand_tables(in, stand, 4) != serial) differences.fetch_add(1);
        });
    for (std::thread &th : pool) th.join();
    return differences.load();
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR [THREADS]\n", argv[0]);
        return 2;
    }
    const int threads = argc > 2 ? std::atoi(argv[2]) : 16;
    // the thread cases hold at most 1000 rows (the fuzz driver goes to kMaxDriverRows)
    const std::vector<Case> seeds = seed_cases(argv[1], 1000);
    if (seeds.empty()) {
        std::fprintf(stderr, "no seeds in %s\n", argv[1]);
        return 2;
    }
    const std::vector<Case> cases = with_hostile_values(seeds, kHostileBound);
    std::vector<bool> seen(kModelCount, false);
    for (const Case &c : seeds) seen[c.model - kModels] = true;
    int unseeded = 0;
    for (int i = 0; i < kModelCount; ++i)
        if (!seen[i]) {
            std::fprintf(stderr, "no seed calls %s\n", kModels[i].name);
            ++unseeded;
        }

    std::size_t largest = 0;
    for (const Case &c : cases) largest = std::max(largest, result_size(c));

    std::vector<Outcome> serial;
    serial.reserve(cases.size());
    {
        GuardedDoubles result(largest);
        for (const Case &c : cases) serial.push_back(run(c, result));
    }

    std::atomic<long> mismatches{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            // every thread runs every case, each starting elsewhere, so that
            // different models run side by side
            const std::size_t n = cases.size();
            GuardedDoubles result(largest);
            for (std::size_t j = 0; j < n; ++j) {
                const std::size_t k = (j + n * t / threads) % n;
                if (!(run(cases[k], result) == serial[k]) && mismatches.fetch_add(1) < 10)
                    std::fprintf(stderr, "thread %d differs from the serial pass: %s (case %zu)\n", t,
                                 cases[k].model->name, k);
            }
        });
    }
    for (std::thread &th : pool) th.join();

    std::printf("%zu cases of %d models, %d threads: %ld differences\n", cases.size(), kModelCount,
                threads, mismatches.load());
    const long batch = batch_differences(cases, threads, largest);
    std::printf("the same through the batch engine: %ld differences\n", batch);
    const int stand_threads = std::min(threads, 4);
    const long stands = stands_differences(stand_threads);
    std::printf("the stand kernel from %d threads: %ld differences\n", stand_threads, stands);
    return mismatches.load() == 0 && batch == 0 && stands == 0 && unseeded == 0 ? 0 : 1;
}
