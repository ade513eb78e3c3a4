// libFuzzer driver of the stand kernel (gcb_stands_* of libgrowcalc_batch):
// a block of 0 to 8 strata whose columns are boundary or raw values (NaN,
// infinities, negative and enormous N and BA, ...), absent columns, stand
// numbers in any order, options from their defaults to their bounds, and
// the kernel's heights or the caller's.  Every call must end in a status:
// begin GCB_OK or a refusal with a text, finish GCB_OK with consistent
// tables (every column as long as its table, text codes in range, the
// block positions and rows of the block) or a refusal with a text; never a
// crash, a sanitizer report or a hang.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_input.h"

namespace {

[[noreturn]] void fail(const char *what, long long a = 0)
{
    std::fprintf(stderr, "fuzz_stands: %s (%lld)\n", what, a);
    std::abort();
}

// A count or code option: one of a few values at and around its bounds.
int small_int(FuzzReader &r)
{
    static const int values[] = {0, 1, 2, 3, 10, 60, -1, -2, 1000, 100000, 2147483647, -2147483647 - 1};
    return values[r.byte() % (sizeof values / sizeof values[0])];
}

void check_tables(const gcb_tables *t, int64_t n, const std::vector<int64_t> &row)
{
    for (int k = 0; k < GCB_TABLES; ++k) {
        const int64_t rows = gcb_tables_rows(t, k);
        if (rows < 0) fail("negative row count", k);
        const int columns = gcb_tables_columns(t, k);
        if (columns < 0) fail("negative column count", k);
        for (int c = 0; c < columns; ++c) {
            const char *name = gcb_tables_column_name(t, k, c);
            if (name == nullptr || *name == '\0') fail("column without a name", c);
            const void *data = gcb_tables_column_data(t, k, c);
            if (rows > 0 && data == nullptr) fail("column without data", c);
            const int type = gcb_tables_column_type(t, k, c);
            const bool position = std::strcmp(name, "stand") == 0 || std::strcmp(name, "stratum") == 0;
            const bool is_row = std::strcmp(name, "row") == 0;
            switch (type) {
            case GCB_COLUMN_DOUBLE: {
                const double *v = static_cast<const double *>(data);
                volatile double sink = 0;
                for (int64_t i = 0; i < rows; ++i) sink = sink + v[i];   // every value readable (ASan)
                break;
            }
            case GCB_COLUMN_INT64: {
                const int64_t *v = static_cast<const int64_t *>(data);
                for (int64_t i = 0; i < rows; ++i) {
                    if (position && (v[i] < 0 || v[i] >= n)) fail("a block position outside the block", v[i]);
                    if (is_row) {
                        bool known = false;
                        for (int64_t x : row) known = known || x == v[i];
                        if (!known) fail("a row the block does not have", v[i]);
                    }
                }
                break;
            }
            case GCB_COLUMN_BOOL: {
                const std::uint8_t *v = static_cast<const std::uint8_t *>(data);
                for (int64_t i = 0; i < rows; ++i)
                    if (v[i] > 1) fail("a bool neither 0 nor 1", v[i]);
                break;
            }
            case GCB_COLUMN_TEXT: {
                const std::int32_t *v = static_cast<const std::int32_t *>(data);
                const int texts = gcb_tables_text_count(t, k, c);
                if (texts < 0) fail("a text column without texts", c);
                for (int j = 0; j < texts; ++j)
                    if (gcb_tables_text(t, k, c, j) == nullptr) fail("a missing text", j);
                for (int64_t i = 0; i < rows; ++i)
                    if (v[i] < 0 || v[i] >= texts) fail("a text code out of range", v[i]);
                break;
            }
            default: fail("an unknown column type", type);
            }
        }
    }
    // every table through Arrow: each buffer readable to its length (ASan), the
    // dictionaries' offsets in order, every structure released once
    for (int k = 0; k < GCB_TABLES; ++k) {
        ArrowSchema s;
        ArrowArray a;
        if (gcb_tables_export(t, k, &s, &a) != GCB_OK) fail("a table that is not exported", k);
        if (a.length != gcb_tables_rows(t, k) || a.n_children != s.n_children) fail("an export of another shape", k);
        volatile std::uint8_t sink = 0;
        for (int64_t c = 0; c < a.n_children; ++c) {
            const ArrowArray &col = *a.children[c];
            const char *format = s.children[c]->format;
            const std::size_t width = *format == 'g' || *format == 'l' ? 8 : *format == 'i' ? 4 : 0;
            const auto *values = static_cast<const std::uint8_t *>(col.buffers[1]);
            const std::size_t bytes = width ? width * static_cast<std::size_t>(col.length)
                                            : static_cast<std::size_t>((col.length + 7) / 8);
            for (std::size_t b = 0; b < bytes; ++b) sink = sink + values[b];
            if (col.buffers[0] != nullptr)
                for (int64_t b = 0; b < (col.length + 7) / 8; ++b)
                    sink = sink + static_cast<const std::uint8_t *>(col.buffers[0])[b];
            if (col.dictionary != nullptr) {
                const auto *offsets = static_cast<const std::int32_t *>(col.dictionary->buffers[1]);
                for (int64_t j = 0; j < col.dictionary->length; ++j)
                    if (offsets[j + 1] < offsets[j]) fail("dictionary offsets out of order", j);
            }
        }
        s.release(&s);
        a.release(&a);
        if (s.release != nullptr || a.release != nullptr) fail("a release that does not mark itself", k);
    }
    // every stratum is in the strata table or the failures (young strata in neither, their
    // totals in the stands table), never in both
    std::vector<int> seen(static_cast<std::size_t>(n), 0);
    for (int k : {GCB_TABLE_STRATA, GCB_TABLE_FAILURES}) {
        const int columns = gcb_tables_columns(t, k);
        for (int c = 0; c < columns; ++c)
            if (std::strcmp(gcb_tables_column_name(t, k, c), "stratum") == 0) {
                const int64_t *v = static_cast<const int64_t *>(gcb_tables_column_data(t, k, c));
                for (int64_t i = 0; i < gcb_tables_rows(t, k); ++i)
                    if (++seen[v[i]] > 1) fail("a stratum with two rows in strata and failures", v[i]);
            }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzReader r(data, size);
    const std::uint8_t shape = r.byte();
    const int64_t n = shape % 9;

    gcb_stands_options o;
    gcb_stands_options_init(&o);
    o.threads = 1 + (shape >> 4) % 2;
    // options: each set (to a boundary or raw value) when its bit is
    const std::uint32_t set = r.byte() | (r.byte() << 8) | (r.byte() << 16);
    if (set & 1u << 0) o.class_width = r.value();
    if (set & 1u << 1) o.max_class_count = small_int(r);
    if (set & 1u << 2) o.min_class_N = r.value();
    if (set & 1u << 3) o.lower_bound = r.value();
    if (set & 1u << 4) o.N_model = r.value();
    if (set & 1u << 5) o.temperature_sum = r.value();
    if (set & 1u << 6) o.kv = small_int(r);
    if (set & 1u << 7) o.yasso = small_int(r);
    if (set & 1u << 8) o.strict_ranges = small_int(r);
    if (set & 1u << 9) o.bucking_step = r.value();
    if (set & 1u << 10) o.carbon_fraction = r.value();
    if (set & 1u << 11) o.region = r.value();
    if (set & 1u << 12) o.soil = r.value();
    if (set & 1u << 13) o.young_class_width = r.value();
    if (set & 1u << 14) o.young_classes = small_int(r);
    if (set & 1u << 15) o.young_sd_code = r.value();
    std::vector<double> limits;
    if (set & 1u << 16) {
        o.n_regeneration_limits = 1 + r.byte() % 3;
        for (int k = 0; k < 4 * o.n_regeneration_limits; ++k) limits.push_back(r.value());
        o.regeneration_limits = limits.data();
    }
    // a log type table of one to three rows
    std::vector<int> log_group;
    std::vector<const char *> log_assortment;
    std::vector<double> log_min_top, log_length, log_price;
    if (set & 1u << 17) {
        static const char *const names[] = {"sawlog", "pulpwood", "small_log", "bad name", ""};
        const int rows = 1 + r.byte() % 3;
        for (int k = 0; k < rows; ++k) {
            log_group.push_back(r.byte() % 4);
            log_assortment.push_back(names[r.byte() % 5]);
            log_min_top.push_back(r.value());
            log_length.push_back(r.value());
            log_price.push_back(r.value());
        }
        o.n_log_types = rows;
        o.log_group = log_group.data();
        o.log_assortment = log_assortment.data();
        o.log_min_top = log_min_top.data();
        o.log_length = log_length.data();
        o.log_price = log_price.data();
    }

    // the columns: absent, one value broadcast (stride 0), or n values
    std::vector<std::vector<double>> values(GCB_STAND_INPUTS);
    std::vector<gcb_column> cols(GCB_STAND_INPUTS, gcb_column{nullptr, 0});
    const std::uint32_t absent = set & 1u << 18 ? r.byte() | (r.byte() << 8) | (r.byte() << 16) : 0;
    for (int c = 0; c < GCB_STAND_INPUTS; ++c) {
        if (absent & 1u << c) continue;
        const bool broadcast = r.byte() & 1;
        const int64_t count = broadcast ? 1 : n;
        for (int64_t i = 0; i < count; ++i) values[c].push_back(r.value());
        if (values[c].empty()) values[c].push_back(0.0);
        cols[c] = gcb_column{values[c].data(), broadcast ? 0 : static_cast<std::int64_t>(sizeof(double))};
    }
    // stand numbers: small ones in the fuzzer's order (the strata of a stand need not be adjacent)
    std::vector<int64_t> stand(static_cast<std::size_t>(n)), row(static_cast<std::size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        stand[i] = r.byte() % 4;
        row[i] = i * 3 + 7;
    }

    gcb_stands_run *run = nullptr;
    const int begun = gcb_stands_begin(n, cols.data(), stand.data(), row.data(), &o, &run);
    if (run == nullptr) fail("begin left no run", begun);
    if (begun != GCB_OK) {
        if (begun != GCB_BAD_ARGUMENT && begun != GCB_NO_MEMORY) fail("begin returned an unknown status", begun);
        if (begun == GCB_BAD_ARGUMENT && *gcb_stands_error(run) == '\0') fail("a refusal without a text", begun);
        gcb_tables *t = nullptr;
        if (gcb_stands_finish(run, nullptr, 0, nullptr, &t) == GCB_OK || t != nullptr)
            fail("finish after a refused begin succeeded");
        gcb_stands_free(run);
        return 0;
    }
    const int64_t *stratum = nullptr;
    const double *d = nullptr;
    const int64_t classes = gcb_stands_classes(run, &stratum, &d);
    if (classes < 0) fail("a negative class count", classes);
    for (int64_t k = 0; k < classes; ++k)
        if (stratum[k] < 0 || stratum[k] >= n) fail("a class of no stratum", stratum[k]);
    // heights: the kernel's curve, or the caller's (boundary values), or a wrong count
    const std::uint8_t how = r.byte() % 4;
    std::vector<double> heights;
    for (int64_t k = 0; k < classes; ++k) heights.push_back(r.value());
    if (how == 3) heights.push_back(1.0);
    gcb_tables *t = nullptr;
    const int finished = how == 0 ? gcb_stands_finish(run, nullptr, 0, nullptr, &t)
                                  : gcb_stands_finish(run, heights.data(), static_cast<int64_t>(heights.size()),
                                                      how == 2 ? "fuzz_height" : nullptr, &t);
    if (finished == GCB_OK) {
        if (how == 3) fail("finish took a wrong count of heights");
        if (t == nullptr) fail("finish succeeded without tables");
        check_tables(t, n, row);
        gcb_tables_free(t);
    } else {
        if (t != nullptr) fail("a failed finish left tables");
        if (finished != GCB_BAD_ARGUMENT && finished != GCB_NO_MEMORY) fail("finish returned an unknown status",
                                                                             finished);
        if (finished == GCB_BAD_ARGUMENT && how != 3) {
            std::fprintf(stderr, "fuzz_stands: finish refused: %s\n", gcb_stands_error(run));
            std::abort();
        }
    }
    gcb_stands_free(run);
    return 0;
}
