// Bucking of whole columns of trees: per tree the stem profile of stemcut's
// taper curve from the stump and its most valuable bucking, reduced to the
// volume and value of each log type.
//
// A tree goes through the same steps as growcalc.stem.profile() and
// best_bucking(): the same points (the stump, then ceil(height / step) + 1
// sections), the same starting tables, the module's volume unit (cm2·m) with
// the price scaled into it, the best end point as NumPy's argmax finds it and
// the chain of logs read back from it.  The profile is the stemcut core's
// profile_from_stump (compute_treestem's arithmetic) and the pass over the
// points is stemcut's bucking_algorithm, candidate by candidate in its
// order, with what cannot change a table left out: each length counted in
// sections once per table rather than once per candidate, and no candidate
// tried that ends above the highest point thick enough for its type.  Every
// row is so bit for bit the per-tree result.  Trees are split into fixed
// chunks on worker threads (parallel.h); each tree's row is its own, so the
// thread count never changes a byte.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "bucking.h"
#include "growcalc_batch.h"
#include "parallel.h"
#include "taper.h"

namespace {

constexpr double kM3PerModuleVolume = 1e-4;  // the module's cm2·m in m3
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kTolerance = 0.00001;       // bucking_algorithm's, for top diameters and values

// What one worker reuses from tree to tree.
struct TreeBuffers {
    std::vector<double> stem;  // points x 3, row-major
    std::vector<double> best_volume, best_value;
    std::vector<int> best_type, best_start;   // the type row of the last log, its start point
    std::vector<int> highest;                 // per distinct smallest top: the highest point that has it
    std::vector<int> length, last;            // per type: its length in points, its last useful start
    std::vector<int32_t> chain;               // end points of the logs, top down

    void release() {}  // the vectors free themselves
};

struct Job {
    int64_t n;
    gcb_column species, dbh, height, weight;
    int n_types;
    std::vector<double> min_top, price;   // price per cm2·m, as stemcut takes it
    std::vector<double> steps;            // trunc(length / step + 0.5): the length in sections
    std::vector<int> top_of;              // each type's index into tops
    std::vector<double> tops;             // the distinct smallest top diameters
    double step;
    int width;
    double *values;
    int *status;
};

using gcb_parallel::value_at;

bool whole_int(double x)
{
    return std::isfinite(x) && x == std::trunc(x) && x >= std::numeric_limits<std::int32_t>::min()
           && x <= std::numeric_limits<std::int32_t>::max();
}

// stemcut's bucking_algorithm over the n points of a contiguous profile
// with tables starting at volume 0, value 0: start points ascending, for
// each the types in table order, a candidate replacing the best bucking at
// its end point when it beats it by more than the tolerance.
void best_chains(const Job &job, int n, TreeBuffers &b)
{
    const double *stem = b.stem.data();
    const int t = job.n_types;
    // the highest point whose diameter each smallest top allows (-1: none);
    // a candidate ending above it is one the pass skips for its top
    b.highest.assign(job.tops.size(), -1);
    for (std::size_t m = 0; m < job.tops.size(); ++m)
        for (int k = n - 1; k >= 0; --k)
            if (stem[3 * k + stemcut::kStemDiameter] - job.tops[m] >= -kTolerance) {
                b.highest[m] = k;
                break;
            }
    // per type its length in points and the last start whose end may do
    // (-1: a type that fits nowhere on this stem)
    b.length.resize(t);
    b.last.resize(t);
    int last_start = -1;   // no candidate starts above this point
    for (int j = 0; j < t; ++j) {
        const bool fits = job.steps[j] < n;
        b.length[j] = fits ? static_cast<int>(job.steps[j]) : 0;
        b.last[j] = fits ? b.highest[job.top_of[j]] - b.length[j] : -1;
        last_start = std::max(last_start, b.last[j]);
    }
    const int *length = b.length.data(), *last = b.last.data();
    double *best_value = b.best_value.data(), *best_volume = b.best_volume.data();
    for (int i = 0; i <= last_start; ++i) {
        const double value_i = best_value[i], volume_i = best_volume[i];
        const double base = i > 0 ? stem[3 * i + stemcut::kStemVolume] : 0.0;
        for (int j = 0; j < t; ++j) {
            if (i > last[j]) continue;
            const int k = length[j] + i;
            if (!(stem[3 * k + stemcut::kStemDiameter] - job.min_top[j] >= -kTolerance)) continue;
            const double v = i > 0 ? stem[3 * k + stemcut::kStemVolume] - base : stem[3 * k + stemcut::kStemVolume];
            const double c = value_i + v * job.price[j];
            const double w = volume_i + v;
            if (c - best_value[k] > kTolerance) {
                best_value[k] = c;
                best_volume[k] = w;
                b.best_type[k] = j;
                b.best_start[k] = i;
            }
        }
    }
}

int buck_tree(const Job &job, int64_t i, TreeBuffers &b, double *row)
{
    const double sp = value_at(job.species, i), dbh = value_at(job.dbh, i), height = value_at(job.height, i);
    if (!whole_int(sp) || !std::isfinite(dbh) || !std::isfinite(height) || dbh <= 0 || height <= 1.3)
        return GCB_ITEM_FAILED;
    const double sections = std::ceil(height / job.step) + 1;
    if (!(sections <= GCB_MAX_SECTIONS)) return GCB_ITEM_REFUSED;
    const int n = static_cast<int>(sections) + 1;   // the stump, then the sections
    try {
        b.stem.resize(static_cast<std::size_t>(n) * stemcut::kStemColumns);
        b.best_volume.assign(n, 0.0);
        b.best_value.assign(n, 0.0);
        b.best_type.assign(n, -1);
        b.best_start.assign(n, -1);
        b.chain.reserve(n);
    } catch (...) {
        return GCB_ITEM_NO_MEMORY;
    }
    const double total =
        stemcut::profile_from_stump(b.stem.data(), static_cast<int>(sp), n - 1, dbh, height, job.step);
    best_chains(job, n, b);

    // The best end point, as argmax finds it: the first greatest value, or
    // the first NaN.
    int end = 0;
    for (int p = 1; p < n && !std::isnan(b.best_value[end]); ++p)
        if (std::isnan(b.best_value[p]) || b.best_value[p] > b.best_value[end]) end = p;
    // The chain of logs, read back from the top down.
    b.chain.clear();
    if (b.best_value[end] > 0) {
        for (int p = end;;) {
            const int s = b.best_start[p];
            if (s < 0 || s > p) break;
            b.chain.push_back(p);
            if (s == p) break;
            p = s;
        }
    }
    const double w = value_at(job.weight, i);
    double *vol = row + GCB_ASSORT_TYPES, *val = row + GCB_ASSORT_TYPES + job.n_types;
    for (int j = 0; j < job.n_types; ++j) vol[j] = val[j] = 0.0;
    // Each type's logs summed from the butt upward.
    for (auto it = b.chain.rbegin(); it != b.chain.rend(); ++it) {
        const int p = *it, s = b.best_start[p];
        const double volume = b.best_volume[p] - (s != p ? b.best_volume[s] : 0.0);
        const double value = b.best_value[p] - (s != p ? b.best_value[s] : 0.0);
        const int j = b.best_type[p];
        vol[j] = vol[j] + volume * kM3PerModuleVolume;
        val[j] = val[j] + value;
    }
    const double stem_volume = total * kM3PerModuleVolume;
    const double log_volume = b.best_volume[end] * kM3PerModuleVolume;
    row[GCB_ASSORT_STEM_VOLUME] = stem_volume * w;
    row[GCB_ASSORT_LOG_VOLUME] = log_volume * w;
    row[GCB_ASSORT_LEFTOVER] = (stem_volume - log_volume) * w;
    row[GCB_ASSORT_VALUE] = b.best_value[end] * w;
    for (int j = 0; j < 2 * job.n_types; ++j) vol[j] = vol[j] * w;
    return GCB_ITEM_OK;
}

void buck_chunk(const Job &job, int64_t begin, int64_t end, TreeBuffers &b)
{
    for (int64_t i = begin; i < end; ++i) {
        double *row = job.values + i * job.width;
        job.status[i] = buck_tree(job, i, b, row);
        if (job.status[i] != GCB_ITEM_OK)
            for (int c = 0; c < job.width; ++c) row[c] = kNaN;
    }
}

// Finite numbers, lengths of at least one section, distinct identifiers.
bool table_ok(const double *types, int n_types, double step)
{
    for (int j = 0; j < n_types; ++j) {
        const double *r = types + j * GCB_LOG_TYPE_COLUMNS;
        for (int c = 0; c < GCB_LOG_TYPE_COLUMNS; ++c)
            if (!std::isfinite(r[c])) return false;
        if (!(r[stemcut::kLogLength] >= step)) return false;
        for (int k = 0; k < j; ++k)
            if (types[k * GCB_LOG_TYPE_COLUMNS] == r[stemcut::kLogId]) return false;
    }
    return true;
}

int assortments(int64_t n, gcb_column species, gcb_column dbh, gcb_column height, gcb_column weight,
                const double *log_types, int n_log_types, double step, int threads,
                volatile int *cancel, double *values, int *status)
{
    const double one = 1.0;
    if (weight.data == nullptr) weight = {&one, 0};
    if (n < 0 || n_log_types < 1 || log_types == nullptr || threads < 0) return GCB_BAD_ARGUMENT;
    if (!std::isfinite(step) || step <= 0 || !table_ok(log_types, n_log_types, step))
        return GCB_BAD_ARGUMENT;
    if (n > 0 && (species.data == nullptr || dbh.data == nullptr || height.data == nullptr
                  || values == nullptr || status == nullptr))
        return GCB_BAD_ARGUMENT;

    Job job;
    job.n = n;
    job.species = species;
    job.dbh = dbh;
    job.height = height;
    job.weight = weight;
    job.n_types = n_log_types;
    job.step = step;
    job.width = GCB_ASSORTMENT_COLUMNS(n_log_types);
    job.values = values;
    job.status = status;
    for (int j = 0; j < n_log_types; ++j) {
        const double *r = log_types + j * GCB_LOG_TYPE_COLUMNS;
        job.min_top.push_back(r[stemcut::kLogMinDiameter]);
        job.price.push_back(r[stemcut::kLogPrice] * kM3PerModuleVolume);
        job.steps.push_back(std::trunc(r[stemcut::kLogLength] / step + 0.5));
        const auto at = std::find(job.tops.begin(), job.tops.end(), r[stemcut::kLogMinDiameter]);
        job.top_of.push_back(static_cast<int>(at - job.tops.begin()));
        if (at == job.tops.end()) job.tops.push_back(r[stemcut::kLogMinDiameter]);
    }

    // Trees cost about the same: some hundred chunks balance the threads.
    const int64_t chunk = std::clamp<int64_t>((n + 255) / 256, 16, 4096);
    const int64_t chunks = n == 0 ? 0 : (n - 1) / chunk + 1;
    auto stop = [cancel]() { return gcb_parallel::cancel_requested(cancel); };
    gcb_parallel::for_each_chunk<TreeBuffers>(
        threads > 0 ? threads : gcb_parallel::default_threads(), chunks,
        [&](int64_t c, TreeBuffers &b) {
            buck_chunk(job, c * chunk, std::min(n, (c + 1) * chunk), b);
        },
        stop);
    // every chunk runs unless the caller cancels (a thread that cannot start
    // leaves its chunks to the others)
    if (stop()) return GCB_CANCELLED;
    return GCB_OK;
}

}  // namespace

extern "C" int gcb_assortments(int64_t n, gcb_column species, gcb_column dbh, gcb_column height,
                               gcb_column weight, const double *log_types, int n_log_types,
                               double step, int threads, volatile int *cancel, double *values,
                               int *status)
{
    try {
        return assortments(n, species, dbh, height, weight, log_types, n_log_types, step, threads,
                           cancel, values, status);
    } catch (...) {
        return GCB_NO_MEMORY;
    }
}
