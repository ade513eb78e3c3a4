// The batch engine: one model over n items, in chunks on worker threads.
//
// Each item is one call of the model's exported function with the item's
// inputs, so a batch gives exactly the per-call results.  Work is split into
// fixed chunks of items; a worker takes the next chunk, calls the model for
// each item into the chunk's own output, and the chunks are joined in item
// order at the end, so every thread count gives the same bytes.  Nothing is
// shared between calls of gcb_evaluate; within one call the workers share
// only the chunk counter and write disjoint parts of the output.
#include "growcalc_batch.h"

#include <dlfcn.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "growcalc.h"
#include "parallel.h"

namespace {

using gcb_parallel::cpus_available;
using gcb_parallel::for_each_chunk;

using AnyModel = void (*)();

struct ModelEntry {
    const char *name;
    AnyModel function;
    int inputs;
    int rows;       // fixed row count, 0 when an input bounds the rows
    int bound;      // position of the bounding input, -1 for fixed rows
    const char *bound_name;
    int min_rows;
    int columns;
    bool multiplier;
    bool growcalc;
    bool seedcalc;
};

#include "batch/model_table.inc"

constexpr int kModelCount = static_cast<int>(sizeof kModels / sizeof kModels[0]);

// A call with k double inputs: the function pointer is cast back to its
// own signature, chosen by k.
using Invoker = int (*)(AnyModel, const double *, int *, double *, char *, int, double, double);

template <std::size_t... I>
int invoke_with(AnyModel fn, const double *in, int *n_rows, double *result, char *err,
                int aux_int, double aux_real, double multiplier, std::index_sequence<I...>)
{
    using Function = int (*)(decltype((void)I, 0.0)..., int *, double *, char *, int, double, double);
    return reinterpret_cast<Function>(fn)(in[I]..., n_rows, result, err, aux_int, aux_real, multiplier);
}

template <std::size_t K>
int invoke(AnyModel fn, const double *in, int *n_rows, double *result, char *err, int aux_int,
           double aux_real, double multiplier)
{
    return invoke_with(fn, in, n_rows, result, err, aux_int, aux_real, multiplier,
                       std::make_index_sequence<K>{});
}

template <std::size_t... K>
constexpr auto make_invokers(std::index_sequence<K...>)
{
    return std::array<Invoker, sizeof...(K)>{&invoke<K>...};
}

constexpr auto kInvokers = make_invokers(std::make_index_sequence<GCB_MAX_INPUTS + 1>{});

const ModelEntry *entry(int model)
{
    return model >= 0 && model < kModelCount ? &kModels[model] : nullptr;
}

int find_model(const char *name)
{
    if (name == nullptr) return -1;
    for (int i = 0; i < kModelCount; ++i)
        if (std::strcmp(kModels[i].name, name) == 0) return i;
    return -1;
}

// Rows one call gets room for; -1 when the bound is refused.
int64_t capacity(const ModelEntry &m, double bound)
{
    if (m.bound < 0) return std::max(m.rows, m.min_rows);
    if (!std::isfinite(bound) || bound > GCB_MAX_ROWS) return -1;
    int64_t rows = bound > 0 ? static_cast<int64_t>(std::ceil(bound)) : 0;
    return std::max<int64_t>(rows, m.min_rows);
}

// The engine's text for an item it refuses (the words of growcalc.call's refusals).
void refusal_text(char *text, std::size_t size, const ModelEntry &m, double bound)
{
    if (std::isnan(bound))
        std::snprintf(text, size, "%s must be a finite number of rows, not nan", m.bound_name);
    else if (!std::isfinite(bound))
        std::snprintf(text, size, "%s must be a finite number of rows, not %sinf", m.bound_name,
                      bound < 0 ? "-" : "");
    else
        std::snprintf(text, size, "%s=%g is more rows than %d", m.bound_name, bound, GCB_MAX_ROWS);
}

// libseedcalc's own exports, looked up for one batch and released after it.
struct Seedcalc {
    void *handle = nullptr;

    bool open()
    {
        Dl_info info;
        if (dladdr(reinterpret_cast<void *>(&gcb_evaluate), &info) != 0 && info.dli_fname != nullptr) {
            std::string path(info.dli_fname);
            auto slash = path.rfind('/');
            path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "libseedcalc.so";
            handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        }
        if (handle == nullptr) handle = dlopen("libseedcalc.so", RTLD_NOW | RTLD_LOCAL);
        return handle != nullptr;
    }
    AnyModel symbol(const char *name) const
    {
        return reinterpret_cast<AnyModel>(dlsym(handle, name));
    }
    ~Seedcalc()
    {
        if (handle != nullptr) dlclose(handle);
    }
};

// What one chunk produced.  Dense models write straight into the result;
// ragged models into `values`, joined in chunk order at the end.
struct Chunk {
    bool ran = false;
    int64_t failed = 0;  // items whose status is not GCB_ITEM_OK
    std::vector<double> values;
    std::vector<std::pair<int64_t, std::size_t>> texts_of;  // item, offset of its text
    std::string texts;                                      // NUL-terminated texts
};

struct Job {
    const ModelEntry *model;
    AnyModel function;
    Invoker invoker;
    int64_t n;
    const gcb_column *inputs;
    gcb_column multiplier;
    int aux_int;
    double aux_real;
    int64_t chunk;
    int64_t chunks;
    bool dense;
    double *dense_values;  // dense models: n * rows * columns
    int *counts;  // may be NULL when the caller asked for none
    int *status;
    std::vector<Chunk> *outputs;
    volatile int *cancel;
    volatile int64_t *done;

    void set_count(int64_t i, int rows)
    {
        if (counts != nullptr) counts[i] = rows;
    }
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

void note_failure(Chunk &out, int64_t item, const char *text)
{
    out.texts_of.emplace_back(item, out.texts.size());
    out.texts += text;
    out.texts += '\0';
}

// Keeps a failed item's text; a text that cannot be kept is lost, not fatal.
void keep_text(Chunk &out, int64_t item, const char *text)
{
    try {
        note_failure(out, item, text);
    } catch (...) {
    }
}

// After a call whose model set rows it had no room for: nothing of it is kept.
int check_rows(int rc, int n_rows, int64_t room, char *err)
{
    if (rc == 1 && (n_rows < 0 || n_rows > room)) {
        std::snprintf(err, GCB_TEXT_CAPACITY, "the model set %d rows where it had room for %lld", n_rows,
                      static_cast<long long>(room));
        return GCB_ITEM_FAILED;
    }
    return rc;
}

// Models of a fixed row count: each item's rows are its own slot of the
// result.  K, the input count, is a template argument so that the inputs
// are gathered and passed without a loop.
template <std::size_t... I>
void run_dense(Job &job, int64_t begin, int64_t end, Chunk &out, char *err, std::index_sequence<I...>)
{
    using Function = int (*)(decltype((void)I, 0.0)..., int *, double *, char *, int, double, double);
    const auto fn = reinterpret_cast<Function>(job.function);
    const ModelEntry &m = *job.model;
    const int64_t room = std::max(m.rows, m.min_rows);
    const int64_t size = room * m.columns;
    [[maybe_unused]] const double *data[sizeof...(I) + 1] = {job.inputs[I].data..., nullptr};
    [[maybe_unused]] const int64_t stride[sizeof...(I) + 1] = {job.inputs[I].stride..., 0};
    const double *mult = job.multiplier.data;
    const int64_t mult_stride = job.multiplier.stride;
    double *values = job.dense_values;
    int *status = job.status;
    const int aux_int = job.aux_int;
    const double aux_real = job.aux_real;
    err[0] = '\0';
    for (int64_t i = begin; i < end; ++i) {
        double *result = values + i * size;
        for (int64_t s = 0; s < size; ++s) result[s] = kNaN;
        int n_rows = 0;
        int rc = fn(data[I][i * stride[I]]..., &n_rows, result, err, aux_int, aux_real, mult[i * mult_stride]);
        if (rc == 1 && n_rows == room && err[0] == '\0') {
            status[i] = 1;
            job.set_count(i, n_rows);
            continue;
        }
        rc = check_rows(rc, n_rows, room, err);
        status[i] = rc;
        if (rc == 1) {
            job.set_count(i, n_rows);
            // Rows past the ones the model set are no part of its result.
            std::fill(result + n_rows * m.columns, result + size, kNaN);
        } else {
            job.set_count(i, 0);
            std::fill(result, result + size, kNaN);
            keep_text(out, i, err);
        }
        err[0] = '\0';
    }
}

using DenseRunner = void (*)(Job &, int64_t, int64_t, Chunk &, char *);

template <std::size_t K>
void run_dense_k(Job &job, int64_t begin, int64_t end, Chunk &out, char *err)
{
    run_dense(job, begin, end, out, err, std::make_index_sequence<K>{});
}

template <std::size_t... K>
constexpr auto make_dense_runners(std::index_sequence<K...>)
{
    return std::array<DenseRunner, sizeof...(K)>{&run_dense_k<K>...};
}

constexpr auto kDenseRunners = make_dense_runners(std::make_index_sequence<GCB_MAX_INPUTS + 1>{});

// Models whose rows an input bounds: each call gets room for its own bound
// in the worker's scratch, and its rows go to the chunk's output.
void run_ragged(Job &job, int64_t begin, int64_t end, Chunk &out, std::vector<double> &scratch, char *err)
{
    const ModelEntry &m = *job.model;
    const int k = m.inputs;
    const int64_t width = m.columns;
    double in[GCB_MAX_INPUTS + 1];
    for (int64_t i = begin; i < end; ++i) {
        for (int j = 0; j < k; ++j) in[j] = job.inputs[j].data[i * job.inputs[j].stride];
        const double mult = job.multiplier.data[i * job.multiplier.stride];
        const int64_t room = capacity(m, in[m.bound]);
        job.set_count(i, 0);
        if (room < 0) {
            job.status[i] = GCB_ITEM_REFUSED;
            refusal_text(err, GCB_TEXT_CAPACITY, m, in[m.bound]);
            keep_text(out, i, err);
            continue;
        }
        try {
            if (scratch.size() < static_cast<std::size_t>(room * width)) scratch.resize(room * width);
        } catch (...) {
            job.status[i] = GCB_ITEM_NO_MEMORY;
            continue;
        }
        double *result = scratch.data();
        std::fill(result, result + room * width, kNaN);
        int n_rows = 0;
        err[0] = '\0';
        int rc = job.invoker(job.function, in, &n_rows, result, err, job.aux_int, job.aux_real, mult);
        rc = check_rows(rc, n_rows, room, err);
        job.status[i] = rc;
        if (rc != 1) {
            keep_text(out, i, err);
            continue;
        }
        try {
            out.values.insert(out.values.end(), result, result + n_rows * width);
            job.set_count(i, n_rows);
        } catch (...) {
            job.status[i] = GCB_ITEM_NO_MEMORY;
        }
    }
}

void run_chunk(Job &job, int64_t c, std::vector<double> &scratch, char *err)
{
    Chunk &out = (*job.outputs)[c];
    const int64_t begin = c * job.chunk;
    const int64_t end = std::min(job.n, begin + job.chunk);
    if (job.dense)
        kDenseRunners[job.model->inputs](job, begin, end, out, err);
    else
        run_ragged(job, begin, end, out, scratch, err);
    for (int64_t i = begin; i < end; ++i) out.failed += job.status[i] != GCB_ITEM_OK;
    out.ran = true;
}

bool cancelled(const Job &job)
{
    return job.cancel != nullptr && __atomic_load_n(const_cast<int *>(job.cancel), __ATOMIC_RELAXED) != 0;
}

// What each worker owns: room for one call's rows and one call's text.
struct WorkerBuffers {
    std::vector<double> scratch;
    std::vector<char> err = std::vector<char>(GCB_TEXT_CAPACITY, '\0');
};

}  // namespace

struct gcb_result {
    int64_t items = 0;
    int columns = 0;
    int64_t rows = 0;
    double *values = nullptr;
    int64_t *offsets = nullptr;
    int *counts = nullptr;
    int *status = nullptr;
    bool caller_owned = false;  // values, counts and status are the caller's
    int64_t failed = 0;
    int64_t *failed_items = nullptr;
    int64_t n_texts = 0;
    int64_t *text_items = nullptr;  // increasing
    int64_t *text_offsets = nullptr;
    char *texts = nullptr;
    std::size_t text_bytes = 0;  // texts[text_bytes] is the empty text
};

namespace {

template <typename T>
T *allocate(int64_t count)
{
    std::size_t bytes = static_cast<std::size_t>(std::max<int64_t>(count, 1)) * sizeof(T);
    if (count < 0 || static_cast<uint64_t>(count) > std::numeric_limits<std::size_t>::max() / sizeof(T))
        return nullptr;
    return static_cast<T *>(std::malloc(bytes));
}

void release(gcb_result *r)
{
    if (r == nullptr) return;
    if (!r->caller_owned) {
        std::free(r->values);
        std::free(r->counts);
        std::free(r->status);
    }
    std::free(r->offsets);
    std::free(r->failed_items);
    std::free(r->text_items);
    std::free(r->text_offsets);
    std::free(r->texts);
    delete r;
}

int64_t choose_chunk(int64_t n)
{
    // About 256 chunks, each of 64 to 8192 items: enough to balance the
    // threads and to answer a cancel request soon, few enough to cost nothing.
    int64_t chunk = (n + 255) / 256;
    return std::clamp<int64_t>(chunk, 64, 8192);
}

// The caller's storage of a dense evaluation, or none.
struct Into {
    double *values = nullptr;
    int *status = nullptr;
    int *counts = nullptr;
};

int evaluate(const char *name, int64_t n, const gcb_column *inputs, int n_inputs, gcb_column multiplier,
             const gcb_options *options, const Into *into, gcb_result **out)
{
    const int index = find_model(name);
    if (index < 0) return GCB_UNKNOWN_MODEL;
    const ModelEntry &m = kModels[index];
    const char *library = options != nullptr && options->library != nullptr ? options->library : "growcalc";
    const bool seed = std::strcmp(library, "seedcalc") == 0;
    if (!seed && std::strcmp(library, "growcalc") != 0) return GCB_WRONG_LIBRARY;
    if (seed ? !m.seedcalc : !m.growcalc) return GCB_WRONG_LIBRARY;
    if (n < 0 || n_inputs != m.inputs || (n > 0 && n_inputs > 0 && inputs == nullptr))
        return GCB_BAD_ARGUMENT;
    if (n > 0) {
        for (int j = 0; j < n_inputs; ++j)
            if (inputs[j].data == nullptr) return GCB_BAD_ARGUMENT;
        if (multiplier.data == nullptr) return GCB_BAD_ARGUMENT;
    }
    if (options != nullptr && (options->threads < 0 || options->chunk < 0)) return GCB_BAD_ARGUMENT;

    Seedcalc seedcalc;
    AnyModel function = m.function;
    if (seed) {
        if (!seedcalc.open()) return GCB_LIBRARY_MISSING;
        function = seedcalc.symbol(m.name);
        if (function == nullptr) return GCB_LIBRARY_MISSING;
    }

    auto *r = new (std::nothrow) gcb_result;
    if (r == nullptr) return GCB_NO_MEMORY;
    r->items = n;
    r->columns = m.columns;
    const bool dense = m.bound < 0;
    const int64_t fixed_rows = dense ? std::max(m.rows, m.min_rows) : 0;
    if (into != nullptr) {
        if (!dense || (n > 0 && (into->values == nullptr || into->status == nullptr))) {
            delete r;
            return GCB_BAD_ARGUMENT;
        }
        r->caller_owned = true;
        r->values = into->values;
        r->status = into->status;
        r->counts = into->counts;
    } else {
        r->offsets = allocate<int64_t>(n + 1);
        r->counts = allocate<int>(n);
        r->status = allocate<int>(n);
        if (dense && n > std::numeric_limits<int64_t>::max() / (fixed_rows * m.columns + 1)) {
            release(r);
            return GCB_NO_MEMORY;
        }
        if (dense) r->values = allocate<double>(n * fixed_rows * m.columns);
        if (r->offsets == nullptr || r->counts == nullptr || r->status == nullptr
            || (dense && r->values == nullptr)) {
            release(r);
            return GCB_NO_MEMORY;
        }
    }

    const int64_t chunk = options != nullptr && options->chunk > 0 ? options->chunk : choose_chunk(n);
    const int64_t chunks = n == 0 ? 0 : (n - 1) / chunk + 1;
    std::vector<Chunk> outputs;
    try {
        outputs.resize(static_cast<std::size_t>(chunks));
    } catch (...) {
        release(r);
        return GCB_NO_MEMORY;
    }
    Job job;
    job.model = &m;
    job.function = function;
    job.invoker = kInvokers[m.inputs];
    job.n = n;
    job.inputs = inputs;
    job.multiplier = multiplier;
    job.aux_int = options != nullptr ? options->aux_int : 0;
    job.aux_real = options != nullptr ? options->aux_real : 0.0;
    job.chunk = chunk;
    job.chunks = chunks;
    job.dense = dense;
    job.dense_values = r->values;
    job.counts = r->counts;
    job.status = r->status;
    job.outputs = &outputs;
    job.cancel = options != nullptr ? options->cancel : nullptr;
    job.done = options != nullptr ? options->done : nullptr;

    const int threads = options != nullptr && options->threads > 0 ? options->threads : cpus_available();
    auto stop = [&job]() { return cancelled(job); };
    for_each_chunk<WorkerBuffers>(threads, chunks, [&](int64_t c, WorkerBuffers &buffers) {
        run_chunk(job, c, buffers.scratch, buffers.err.data());
        if (job.done != nullptr) {
            int64_t items = std::min(n, (c + 1) * chunk) - c * chunk;
            __atomic_add_fetch(const_cast<int64_t *>(job.done), items, __ATOMIC_RELAXED);
        }
    }, stop);
    if (cancelled(job)) {
        release(r);
        return GCB_CANCELLED;
    }

    // Chunks a worker could not finish: their items had no memory.
    for (int64_t c = 0; c < chunks; ++c) {
        if (outputs[c].ran) continue;
        const int64_t end = std::min(n, (c + 1) * chunk);
        outputs[c] = Chunk();
        outputs[c].failed = end - c * chunk;
        for (int64_t i = c * chunk; i < end; ++i) {
            r->status[i] = GCB_ITEM_NO_MEMORY;
            job.set_count(i, 0);
        }
    }

    // Join the chunks in item order: each chunk's rows and failed items go
    // to the place the chunks before it leave for them.
    std::vector<int64_t> row_base, failed_base;
    try {
        row_base.resize(static_cast<std::size_t>(chunks) + 1);
        failed_base.resize(static_cast<std::size_t>(chunks) + 1);
    } catch (...) {
        release(r);
        return GCB_NO_MEMORY;
    }
    for (int64_t c = 0; c < chunks; ++c) {
        const int64_t items = std::min(n, (c + 1) * chunk) - c * chunk;
        row_base[c + 1] = row_base[c] + (dense ? items * fixed_rows
                                               : static_cast<int64_t>(outputs[c].values.size()) / m.columns);
        failed_base[c + 1] = failed_base[c] + outputs[c].failed;
    }
    const int64_t rows = row_base[chunks];
    const int64_t failed = failed_base[chunks];
    r->rows = rows;
    r->failed = failed;
    if (!dense) r->values = allocate<double>(rows * m.columns);
    r->failed_items = allocate<int64_t>(failed);
    if ((!dense && r->values == nullptr) || r->failed_items == nullptr) {
        release(r);
        return GCB_NO_MEMORY;
    }
    // A dense result in the caller's storage has nothing to join but the
    // failed items, which the chunks without failures do not need to look for.
    const bool only_failures = dense && r->offsets == nullptr;
    for_each_chunk<WorkerBuffers>(only_failures ? 1 : threads, chunks, [&](int64_t c, WorkerBuffers &) {
        if (only_failures && outputs[c].failed == 0) return;
        const int64_t begin = c * chunk, end = std::min(n, (c + 1) * chunk);
        if (r->offsets != nullptr) {
            int64_t at = row_base[c];
            for (int64_t i = begin; i < end; ++i) {
                r->offsets[i] = at;
                at += dense ? fixed_rows : r->counts[i];
            }
        }
        if (!dense) {
            std::copy(outputs[c].values.begin(), outputs[c].values.end(), r->values + row_base[c] * m.columns);
            std::vector<double>().swap(outputs[c].values);
        }
        int64_t k = failed_base[c];
        for (int64_t i = begin; i < end && k < failed_base[c + 1]; ++i)
            if (r->status[i] != GCB_ITEM_OK) r->failed_items[k++] = i;
    }, []() { return false; });
    if (r->offsets != nullptr) r->offsets[n] = rows;

    int64_t n_texts = 0;
    std::size_t text_bytes = 0;
    for (auto &c : outputs) {
        text_bytes += c.texts.size();
        n_texts += static_cast<int64_t>(c.texts_of.size());
    }
    r->n_texts = n_texts;
    r->text_bytes = text_bytes;
    r->text_items = allocate<int64_t>(n_texts);
    r->text_offsets = allocate<int64_t>(n_texts);
    r->texts = allocate<char>(static_cast<int64_t>(text_bytes) + 1);
    if (r->text_items == nullptr || r->text_offsets == nullptr || r->texts == nullptr) {
        release(r);
        return GCB_NO_MEMORY;
    }
    // Chunks hold their texts in item order, and come in item order.
    std::size_t base = 0;
    int64_t k = 0;
    for (auto &c : outputs) {
        std::memcpy(r->texts + base, c.texts.data(), c.texts.size());
        for (auto &[item, offset] : c.texts_of) {
            r->text_items[k] = item;
            r->text_offsets[k++] = static_cast<int64_t>(base + offset);
        }
        base += c.texts.size();
    }
    r->texts[text_bytes] = '\0';  // the empty text of the items that have none
    *out = r;
    return GCB_OK;
}

}  // namespace

extern "C" {

int gcb_model_count(void) { return kModelCount; }
int gcb_model_find(const char *name) { return find_model(name); }
const char *gcb_model_name(int model) { return entry(model) ? entry(model)->name : nullptr; }
int gcb_model_inputs(int model) { return entry(model) ? entry(model)->inputs : -1; }
int gcb_model_columns(int model) { return entry(model) ? entry(model)->columns : -1; }
int gcb_model_rows(int model) { return entry(model) ? entry(model)->rows : -1; }
int gcb_model_bound_input(int model) { return entry(model) ? entry(model)->bound : -1; }
int gcb_model_min_rows(int model) { return entry(model) ? entry(model)->min_rows : -1; }
int gcb_model_reads_multiplier(int model) { return entry(model) ? entry(model)->multiplier : -1; }

int gcb_model_in_library(int model, const char *library)
{
    const ModelEntry *m = entry(model);
    if (m == nullptr || library == nullptr) return 0;
    if (std::strcmp(library, "growcalc") == 0) return m->growcalc;
    if (std::strcmp(library, "seedcalc") == 0) return m->seedcalc;
    return 0;
}

int64_t gcb_row_capacity(int model, double bound)
{
    const ModelEntry *m = entry(model);
    return m ? capacity(*m, bound) : -1;
}

int gcb_evaluate(const char *model, int64_t n, const gcb_column *inputs, int n_inputs, gcb_column multiplier,
                 const gcb_options *options, gcb_result **out)
{
    if (out == nullptr) return GCB_BAD_ARGUMENT;
    *out = nullptr;
    try {
        return evaluate(model, n, inputs, n_inputs, multiplier, options, nullptr, out);
    } catch (...) {
        return GCB_NO_MEMORY;
    }
}

int gcb_evaluate_into(const char *model, int64_t n, const gcb_column *inputs, int n_inputs,
                      gcb_column multiplier, const gcb_options *options, double *values, int *status,
                      int *counts, gcb_result **out)
{
    if (out == nullptr) return GCB_BAD_ARGUMENT;
    *out = nullptr;
    Into into;
    into.values = values;
    into.status = status;
    into.counts = counts;
    try {
        return evaluate(model, n, inputs, n_inputs, multiplier, options, &into, out);
    } catch (...) {
        return GCB_NO_MEMORY;
    }
}

const char *gcb_error_text(int status)
{
    switch (status) {
    case GCB_OK: return "ok";
    case GCB_UNKNOWN_MODEL: return "no model of that name";
    case GCB_WRONG_LIBRARY: return "the model is not in that library (the libraries are growcalc and seedcalc)";
    case GCB_LIBRARY_MISSING: return "libseedcalc.so could not be loaded";
    case GCB_BAD_ARGUMENT: return "bad argument: n < 0, the wrong number of inputs, a missing column or bad options";
    case GCB_NO_MEMORY: return "not enough memory for the result";
    case GCB_CANCELLED: return "cancelled";
    default: return "unknown status";
    }
}

int64_t gcb_result_items(const gcb_result *r) { return r ? r->items : 0; }
int gcb_result_columns(const gcb_result *r) { return r ? r->columns : 0; }
int64_t gcb_result_rows(const gcb_result *r) { return r ? r->rows : 0; }
const double *gcb_result_values(const gcb_result *r) { return r ? r->values : nullptr; }
const int64_t *gcb_result_offsets(const gcb_result *r) { return r ? r->offsets : nullptr; }
const int *gcb_result_counts(const gcb_result *r) { return r ? r->counts : nullptr; }
const int *gcb_result_status(const gcb_result *r) { return r ? r->status : nullptr; }
int64_t gcb_result_failed(const gcb_result *r) { return r ? r->failed : 0; }
const int64_t *gcb_result_failed_items(const gcb_result *r) { return r ? r->failed_items : nullptr; }

const char *gcb_result_text(const gcb_result *r, int64_t item)
{
    if (r == nullptr) return "";
    const int64_t *begin = r->text_items, *end = r->text_items + r->n_texts;
    const int64_t *at = std::lower_bound(begin, end, item);
    if (at == end || *at != item) return r->texts + r->text_bytes;  // ""
    return r->texts + r->text_offsets[at - r->text_items];
}

void gcb_result_free(gcb_result *r) { release(r); }

}  // extern "C"
