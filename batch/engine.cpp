// The batch engine: one model over n items, in chunks on worker threads.
//
// Each item is one call of the model's exported function with the item's
// inputs, so a batch gives exactly the per-call results.  Work is split into
// fixed chunks of items; a worker takes the next chunk, calls the model for
// each item into the chunk's own output, and the chunks are joined in item
// order at the end, so every thread count gives the same bytes.  Nothing is
// shared between calls of gcb_evaluate; within one call the workers share
// only the chunk counter and write disjoint parts of the output.
//
// Memory and failure.  Every allocation is malloc/realloc through Buffer
// and allocate() below, which report failure by value; threads are started
// with pthread_create, which does the same.  Nothing inside the engine
// throws, so no code below catches: the exported functions run their body
// through boundary(), the one place that would turn an exception into a
// status, should one ever arise.
#include "growcalc_batch.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <type_traits>
#include <utility>

#include "model_table.h"
#include "parallel.h"

namespace {

using gcb_parallel::default_threads;
using gcb_parallel::for_each_chunk;
using gcb_parallel::threads_from_environment;
using gcb_parallel::value_at;

// ---- Memory -------------------------------------------------------------

template <typename T>
T *allocate(int64_t count)
{
    if (count < 0 || static_cast<uint64_t>(count) > std::numeric_limits<std::size_t>::max() / sizeof(T))
        return nullptr;
    return static_cast<T *>(std::calloc(static_cast<std::size_t>(std::max<int64_t>(count, 1)), sizeof(T)));
}

// A growable array of plain values; all zero bytes is the empty buffer.
// It is released by its owner (release()), never by a destructor, so that
// arrays of structs holding buffers can come from allocate().
template <typename T>
struct Buffer {
    T *data;
    std::size_t size;
    std::size_t capacity;

    bool reserve(std::size_t count)
    {
        if (count <= capacity) return true;
        std::size_t grown = std::max(count, capacity * 2);
        if (grown > std::numeric_limits<std::size_t>::max() / sizeof(T)) return false;
        T *p = static_cast<T *>(std::realloc(data, grown * sizeof(T)));
        if (p == nullptr) return false;
        data = p;
        capacity = grown;
        return true;
    }
    bool append(const T *values, std::size_t count)
    {
        if (count > std::numeric_limits<std::size_t>::max() - size || !reserve(size + count)) return false;
        if (count > 0) std::memcpy(data + size, values, count * sizeof(T));
        size += count;
        return true;
    }
    void release()
    {
        std::free(data);
        data = nullptr;
        size = capacity = 0;
    }
};

// ---- The catalogue's table ------------------------------------------------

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

std::string_view input_name(const ModelEntry &m, int j)
{
    std::string_view names(m.inputs);
    for (int k = 0; k < j; ++k) names.remove_prefix(std::min(names.size(), names.find(',') + 1));
    return names.substr(0, names.find(','));
}

// An input is missing when it is NaN and a model reads it.
inline bool is_missing(const ModelEntry &m, int j, double value)
{
    return (m.reads >> j & 1u) != 0 && std::isnan(value);
}

// "missing input D_gM" or "missing inputs D_gM, A": the text of an item not
// called because of them.
void missing_text(char *text, std::size_t size, const ModelEntry &m, const double *in)
{
    int count = 0;
    for (int j = 0; j < m.n_inputs; ++j) count += is_missing(m, j, in[j]);
    int at = std::snprintf(text, size, "missing input%s", count > 1 ? "s" : "");
    const char *separator = " ";
    for (int j = 0; j < m.n_inputs && at >= 0 && static_cast<std::size_t>(at) < size; ++j) {
        if (!is_missing(m, j, in[j])) continue;
        const std::string_view name = input_name(m, j);
        at += std::snprintf(text + at, size - at, "%s%.*s", separator, static_cast<int>(name.size()), name.data());
        separator = ", ";
    }
}

// The engine's text for an item it refuses (the words of growcalc.call's refusals).
void refusal_text(char *text, std::size_t size, const ModelEntry &m, double bound)
{
    const std::string_view name = input_name(m, m.bound);
    const int len = static_cast<int>(name.size());
    if (std::isnan(bound))
        std::snprintf(text, size, "%.*s must be a finite number of rows, not nan", len, name.data());
    else if (!std::isfinite(bound))
        std::snprintf(text, size, "%.*s must be a finite number of rows, not %sinf", len, name.data(),
                      bound < 0 ? "-" : "");
    else
        std::snprintf(text, size, "%.*s=%g is more rows than %d", len, name.data(), bound, GCB_MAX_ROWS);
}

// What happens to an item before any call: GCB_ITEM_OK with the rows the
// call gets room for in *room, or the status of an item that is not called,
// with its text.
int precheck(const ModelEntry &m, const double *in, bool report_missing, int64_t *room, char *text,
             std::size_t size)
{
    if (report_missing) {
        for (int j = 0; j < m.n_inputs; ++j) {
            if (is_missing(m, j, in[j])) {
                missing_text(text, size, m, in);
                return GCB_ITEM_MISSING;
            }
        }
    }
    const double bound = m.bound >= 0 ? in[m.bound] : 0.0;
    *room = row_capacity(m, bound);
    if (*room < 0) {
        refusal_text(text, size, m, bound);
        return GCB_ITEM_REFUSED;
    }
    return GCB_ITEM_OK;
}

// What each worker owns: room for one call's rows and one call's text.
struct WorkerBuffers {
    Buffer<double> scratch;
    char err[GCB_TEXT_CAPACITY];

    void release() { scratch.release(); }
};


// ---- One batch --------------------------------------------------------------

#if defined(GCB_SEEDCALC_BUILT_IN)
// The engine compiled into one object with the model code (the R package's
// own build): libseedcalc's exports are the very functions linked here.
struct Seedcalc {
    bool open() { return true; }
    bool symbol(const ModelEntry &m, ModelFunction &fn) const
    {
        fn = m.function;
        return true;
    }
};
#else
// Libseedcalc's own exports, looked up for one batch and released after it.
struct Seedcalc {
    void *handle = nullptr;

    bool open()
    {
        Dl_info info;
        if (dladdr(reinterpret_cast<void *>(&gcb_evaluate), &info) != 0 && info.dli_fname != nullptr) {
            char path[4096];
            const char *slash = std::strrchr(info.dli_fname, '/');
            const int dir = slash == nullptr ? 0 : static_cast<int>(slash - info.dli_fname + 1);
            if (std::snprintf(path, sizeof path, "%.*slibseedcalc.so", dir, info.dli_fname) < int(sizeof path))
                handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        }
        if (handle == nullptr) handle = dlopen("libseedcalc.so", RTLD_NOW | RTLD_LOCAL);
        return handle != nullptr;
    }
    // The model's export in libseedcalc, typed as the table types it.
    bool symbol(const ModelEntry &m, ModelFunction &fn) const
    {
        void *address = dlsym(handle, m.name);
        if (address == nullptr) return false;
        std::visit([&](auto &f) { f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(address); }, fn);
        return true;
    }
    ~Seedcalc()
    {
        if (handle != nullptr) dlclose(handle);
    }
};
#endif

struct TextOf {
    int64_t item;
    std::size_t offset;
};

// What one chunk produced.  Dense models write straight into the result;
// ragged models into `values`, joined in chunk order at the end.  All zero
// bytes is an empty chunk.
struct Chunk {
    int64_t failed;  // items whose status is not GCB_ITEM_OK
    Buffer<double> values;
    Buffer<TextOf> texts_of;  // item, offset of its text
    Buffer<char> texts;       // NUL-terminated texts

    void release()
    {
        values.release();
        texts_of.release();
        texts.release();
    }
};

// The options as the engine reads them: the caller's, up to the size it
// gave, and the defaults (all zero) past it.
bool read_options(const gcb_options *given, gcb_options &out)
{
    out = gcb_options{};
    if (given == nullptr) return true;
    const std::size_t size = given->size;
    if (size < offsetof(gcb_options, threads)) return false;
    // Options of a newer header than this library's may be given only at their defaults.
    const auto *bytes = reinterpret_cast<const unsigned char *>(given);
    for (std::size_t k = sizeof(gcb_options); k < size; ++k)
        if (bytes[k] != 0) return false;
    std::memcpy(&out, given, std::min(size, sizeof(gcb_options)));
    return out.threads >= 0 && out.chunk >= 0
        && (out.missing == GCB_MISSING_REPORT || out.missing == GCB_MISSING_PROPAGATE);
}

struct Job {
    const ModelEntry *model;
    ModelFunction function;
    int64_t n;
    const gcb_column *inputs;
    gcb_column multiplier;
    int aux_int;
    double aux_real;
    bool report_missing;
    int64_t chunk;
    bool dense;
    double *dense_values;  // dense models: n * rows * columns
    int *counts;           // may be NULL when the caller asked for none
    int *status;
    Chunk *outputs;
    volatile int *cancel;
    volatile int64_t *done;

    void set_count(int64_t i, int rows) const
    {
        if (counts != nullptr) counts[i] = rows;
    }
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Keeps the text of an item that did not succeed; a text that cannot be
// kept is lost, not fatal.
void keep_text(Chunk &out, int64_t item, const char *text)
{
    const TextOf at{item, out.texts.size};
    const std::size_t length = std::strlen(text) + 1;
    if (!out.texts.reserve(out.texts.size + length) || !out.texts_of.append(&at, 1)) return;
    out.texts.append(text, length);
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
void run_dense(const Job &job, int64_t begin, int64_t end, Chunk &out, char *err, std::index_sequence<I...>)
{
    const auto fn = *std::get_if<sizeof...(I)>(&job.function);
    const ModelEntry &m = *job.model;
    const int64_t room = row_capacity(m, 0.0);
    const int64_t size = room * m.cols;
    [[maybe_unused]] const gcb_column *inputs = job.inputs;
    double *values = job.dense_values;
    int *status = job.status;
    const int aux_int = job.aux_int;
    const double aux_real = job.aux_real;
    err[0] = '\0';
    for (int64_t i = begin; i < end; ++i) {
        double *result = values + i * size;
        for (int64_t s = 0; s < size; ++s) result[s] = kNaN;
        [[maybe_unused]] const double in[sizeof...(I) + 1] = {value_at(inputs[I], i)..., 0.0};
        if (job.report_missing && (false || ... || is_missing(m, static_cast<int>(I), in[I]))) {
            status[i] = GCB_ITEM_MISSING;
            job.set_count(i, 0);
            missing_text(err, GCB_TEXT_CAPACITY, m, in);
            keep_text(out, i, err);
            err[0] = '\0';
            continue;
        }
        int n_rows = 0;
        int rc = fn(in[I]..., &n_rows, result, err, aux_int, aux_real, value_at(job.multiplier, i));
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
            std::fill(result + n_rows * m.cols, result + size, kNaN);
        } else {
            job.set_count(i, 0);
            std::fill(result, result + size, kNaN);
            keep_text(out, i, err);
        }
        err[0] = '\0';
    }
}

using DenseRunner = void (*)(const Job &, int64_t, int64_t, Chunk &, char *);

template <std::size_t K>
void run_dense_k(const Job &job, int64_t begin, int64_t end, Chunk &out, char *err)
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
void run_ragged(const Job &job, int64_t begin, int64_t end, Chunk &out, Buffer<double> &scratch, char *err)
{
    const ModelEntry &m = *job.model;
    const std::size_t width = static_cast<std::size_t>(m.cols);
    double in[GCB_MAX_INPUTS + 1];
    for (int64_t i = begin; i < end; ++i) {
        for (int j = 0; j < m.n_inputs; ++j) in[j] = value_at(job.inputs[j], i);
        job.set_count(i, 0);
        int64_t room = 0;
        err[0] = '\0';
        const int before = precheck(m, in, job.report_missing, &room, err, GCB_TEXT_CAPACITY);
        if (before != GCB_ITEM_OK) {
            job.status[i] = before;
            keep_text(out, i, err);
            continue;
        }
        const std::size_t size = static_cast<std::size_t>(room) * width;
        if (!scratch.reserve(size)) {
            job.status[i] = GCB_ITEM_NO_MEMORY;
            continue;
        }
        double *result = scratch.data;
        std::fill(result, result + size, kNaN);
        int n_rows = 0;
        int rc = m.call(job.function, in, &n_rows, result, err, job.aux_int, job.aux_real,
                        value_at(job.multiplier, i));
        rc = check_rows(rc, n_rows, room, err);
        job.status[i] = rc;
        if (rc != 1) {
            keep_text(out, i, err);
            continue;
        }
        if (out.values.append(result, static_cast<std::size_t>(n_rows) * width))
            job.set_count(i, n_rows);
        else
            job.status[i] = GCB_ITEM_NO_MEMORY;
    }
}

void run_chunk(const Job &job, int64_t c, WorkerBuffers &buffers)
{
    Chunk &out = job.outputs[c];
    const int64_t begin = c * job.chunk;
    const int64_t end = std::min(job.n, begin + job.chunk);
    if (job.dense)
        kDenseRunners[job.model->n_inputs](job, begin, end, out, buffers.err);
    else
        run_ragged(job, begin, end, out, buffers.scratch, buffers.err);
    for (int64_t i = begin; i < end; ++i) out.failed += job.status[i] != GCB_ITEM_OK;
}

bool cancelled(const Job &job) { return gcb_parallel::cancel_requested(job.cancel); }

}  // namespace

// All zero bytes is an empty result owning nothing.
struct gcb_result {
    int64_t items;
    int columns;
    int64_t rows;
    double *values;
    int64_t *offsets;
    int *counts;
    int *status;
    bool caller_owned;  // values, counts and status are the caller's
    int64_t failed;
    int64_t *failed_items;
    int64_t n_texts;
    int64_t *text_items;  // increasing
    int64_t *text_offsets;
    char *texts;
    std::size_t text_bytes;  // texts[text_bytes] is the empty text
};

namespace {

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
    std::free(r);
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

// The chunks of one batch, released with it.
struct Chunks {
    Chunk *chunks = nullptr;
    int64_t count = 0;
    ~Chunks()
    {
        for (int64_t c = 0; c < count; ++c) chunks[c].release();
        std::free(chunks);
    }
};

// Joins the chunks into r in item order: each chunk's rows, failed items
// and texts go to the place the chunks before it leave for them.
int join(gcb_result *r, const Job &job, Chunk *outputs, int64_t chunks, int threads)
{
    const int64_t n = job.n, chunk = job.chunk;
    const bool dense = job.dense;
    const int64_t fixed_rows = dense ? row_capacity(*job.model, 0.0) : 0;
    const int columns = job.model->cols;
    int64_t *row_base = allocate<int64_t>(chunks + 1);
    int64_t *failed_base = allocate<int64_t>(chunks + 1);
    if (row_base == nullptr || failed_base == nullptr) {
        std::free(row_base);
        std::free(failed_base);
        return GCB_NO_MEMORY;
    }
    for (int64_t c = 0; c < chunks; ++c) {
        const int64_t items = std::min(n, (c + 1) * chunk) - c * chunk;
        row_base[c + 1] = row_base[c] + (dense ? items * fixed_rows
                                               : static_cast<int64_t>(outputs[c].values.size) / columns);
        failed_base[c + 1] = failed_base[c] + outputs[c].failed;
    }
    const int64_t rows = row_base[chunks];
    const int64_t failed = failed_base[chunks];
    r->rows = rows;
    r->failed = failed;
    if (!dense) r->values = allocate<double>(rows * columns);
    r->failed_items = allocate<int64_t>(failed);
    if ((!dense && r->values == nullptr) || r->failed_items == nullptr) {
        std::free(row_base);
        std::free(failed_base);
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
            if (outputs[c].values.size > 0)
                std::memcpy(r->values + row_base[c] * columns, outputs[c].values.data,
                            outputs[c].values.size * sizeof(double));
            outputs[c].values.release();
        }
        int64_t k = failed_base[c];
        for (int64_t i = begin; i < end && k < failed_base[c + 1]; ++i)
            if (r->status[i] != GCB_ITEM_OK) r->failed_items[k++] = i;
    }, []() { return false; });
    if (r->offsets != nullptr) r->offsets[n] = rows;
    std::free(row_base);
    std::free(failed_base);

    int64_t n_texts = 0;
    std::size_t text_bytes = 0;
    for (int64_t c = 0; c < chunks; ++c) {
        text_bytes += outputs[c].texts.size;
        n_texts += static_cast<int64_t>(outputs[c].texts_of.size);
    }
    r->n_texts = n_texts;
    r->text_bytes = text_bytes;
    r->text_items = allocate<int64_t>(n_texts);
    r->text_offsets = allocate<int64_t>(n_texts);
    r->texts = allocate<char>(static_cast<int64_t>(text_bytes) + 1);
    if (r->text_items == nullptr || r->text_offsets == nullptr || r->texts == nullptr) return GCB_NO_MEMORY;
    // Chunks hold their texts in item order, and come in item order.
    std::size_t base = 0;
    int64_t k = 0;
    for (int64_t c = 0; c < chunks; ++c) {
        const Chunk &out = outputs[c];
        if (out.texts.size > 0) std::memcpy(r->texts + base, out.texts.data, out.texts.size);
        for (std::size_t t = 0; t < out.texts_of.size; ++t) {
            r->text_items[k] = out.texts_of.data[t].item;
            r->text_offsets[k++] = static_cast<int64_t>(base + out.texts_of.data[t].offset);
        }
        base += out.texts.size;
    }
    r->texts[text_bytes] = '\0';  // the empty text of the items that have none
    return GCB_OK;
}

int evaluate(const char *name, int64_t n, const gcb_column *inputs, int n_inputs, gcb_column multiplier,
             const gcb_options *given, const Into *into, gcb_result **out)
{
    const int index = find_model(name);
    if (index < 0) return GCB_UNKNOWN_MODEL;
    const ModelEntry &m = kModels[index];
    gcb_options options;
    if (!read_options(given, options)) return GCB_BAD_ARGUMENT;
    const char *library = options.library != nullptr ? options.library : "growcalc";
    const bool seed = std::strcmp(library, "seedcalc") == 0;
    if (!seed && std::strcmp(library, "growcalc") != 0) return GCB_WRONG_LIBRARY;
    if (seed ? !m.seedcalc : !m.growcalc) return GCB_WRONG_LIBRARY;
    if (n < 0 || n_inputs != m.n_inputs || (n > 0 && n_inputs > 0 && inputs == nullptr))
        return GCB_BAD_ARGUMENT;
    if (n > 0) {
        for (int j = 0; j < n_inputs; ++j)
            if (inputs[j].data == nullptr) return GCB_BAD_ARGUMENT;
        if (multiplier.data == nullptr) return GCB_BAD_ARGUMENT;
    }

    Seedcalc seedcalc;
    ModelFunction function = m.function;
    if (seed && (!seedcalc.open() || !seedcalc.symbol(m, function))) return GCB_LIBRARY_MISSING;

    const bool dense = m.bound < 0;
    const int64_t fixed_rows = dense ? row_capacity(m, 0.0) : 0;
    if (into != nullptr && (!dense || (n > 0 && (into->values == nullptr || into->status == nullptr))))
        return GCB_BAD_ARGUMENT;
    auto *r = allocate<gcb_result>(1);
    if (r == nullptr) return GCB_NO_MEMORY;
    r->items = n;
    r->columns = m.cols;
    if (into != nullptr) {
        r->caller_owned = true;
        r->values = into->values;
        r->status = into->status;
        r->counts = into->counts;
    } else {
        r->offsets = allocate<int64_t>(n + 1);
        r->counts = allocate<int>(n);
        r->status = allocate<int>(n);
        const bool fits = !dense || n <= std::numeric_limits<int64_t>::max() / (fixed_rows * m.cols + 1);
        if (dense && fits) r->values = allocate<double>(n * fixed_rows * m.cols);
        if (!fits || r->offsets == nullptr || r->counts == nullptr || r->status == nullptr
            || (dense && r->values == nullptr)) {
            release(r);
            return GCB_NO_MEMORY;
        }
    }

    const int64_t chunk = options.chunk > 0 ? options.chunk : choose_chunk(n);
    Chunks outputs;
    outputs.count = n == 0 ? 0 : (n - 1) / chunk + 1;
    outputs.chunks = allocate<Chunk>(outputs.count);
    if (outputs.chunks == nullptr) {
        outputs.count = 0;
        release(r);
        return GCB_NO_MEMORY;
    }
    const Job job{&m, function, n, inputs, multiplier, options.aux_int, options.aux_real,
                  options.missing == GCB_MISSING_REPORT, chunk, dense, r->values, r->counts, r->status,
                  outputs.chunks, options.cancel, options.done};

    const int threads = options.threads > 0 ? options.threads : default_threads();
    for_each_chunk<WorkerBuffers>(threads, outputs.count, [&](int64_t c, WorkerBuffers &buffers) {
        run_chunk(job, c, buffers);
        if (job.done != nullptr) {
            const int64_t items = std::min(n, (c + 1) * chunk) - c * chunk;
            __atomic_add_fetch(const_cast<int64_t *>(job.done), items, __ATOMIC_RELAXED);
        }
    }, [&job]() { return cancelled(job); });
    if (cancelled(job)) {
        release(r);
        return GCB_CANCELLED;
    }
    const int rc = join(r, job, outputs.chunks, outputs.count, threads);
    if (rc != GCB_OK) {
        release(r);
        return rc;
    }
    *out = r;
    return GCB_OK;
}

// The one place where an exception would be turned into a status.  Nothing
// the engine calls throws; this keeps an unforeseen one from crossing the
// C boundary.
template <typename Body>
auto boundary(Body body, decltype(body()) on_exception) noexcept -> decltype(body())
{
    try {
        return body();
    } catch (...) {
        return on_exception;
    }
}

}  // namespace

extern "C" {

int gcb_version(void) { return GCB_VERSION; }
int gcb_default_threads(void)
{
    return boundary([] { return threads_from_environment() < 0 ? -1 : default_threads(); }, 1);
}

int gcb_model_count(void) { return kModelCount; }
int gcb_model_find(const char *name) { return find_model(name); }
const char *gcb_model_name(int model) { return entry(model) ? entry(model)->name : nullptr; }
int gcb_model_inputs(int model) { return entry(model) ? entry(model)->n_inputs : -1; }
int gcb_model_columns(int model) { return entry(model) ? entry(model)->cols : -1; }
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
    return m ? row_capacity(*m, bound) : -1;
}

int gcb_item_check(int model, const double *inputs, int missing, int64_t *rows, char *text, size_t size)
{
    const ModelEntry *m = entry(model);
    if (text != nullptr && size > 0) text[0] = '\0';
    if (m == nullptr || (inputs == nullptr && m->n_inputs > 0) || rows == nullptr
        || (missing != GCB_MISSING_REPORT && missing != GCB_MISSING_PROPAGATE)) {
        if (text != nullptr && size > 0) std::snprintf(text, size, "bad argument");
        return GCB_ITEM_REFUSED;
    }
    char own[GCB_TEXT_CAPACITY];
    own[0] = '\0';
    const int status = precheck(*m, inputs, missing == GCB_MISSING_REPORT, rows, own, sizeof own);
    if (text != nullptr && size > 0) std::snprintf(text, size, "%s", own);
    return status;
}

int gcb_evaluate(const char *model, int64_t n, const gcb_column *inputs, int n_inputs, gcb_column multiplier,
                 const gcb_options *options, gcb_result **out)
{
    if (out == nullptr) return GCB_BAD_ARGUMENT;
    *out = nullptr;
    return boundary([&] { return evaluate(model, n, inputs, n_inputs, multiplier, options, nullptr, out); },
                    int{GCB_NO_MEMORY});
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
    return boundary([&] { return evaluate(model, n, inputs, n_inputs, multiplier, options, &into, out); },
                    int{GCB_NO_MEMORY});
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
    case GCB_INTERNAL_ERROR: return "internal error of the library (a fault of the library, not of the input)";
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
