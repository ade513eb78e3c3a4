// The kernel's tables through the Arrow C data interface (gcb_tables_export):
// one struct array per table, its children the columns.  Every structure
// (schema or array, parent, child or dictionary) owns its own private part,
// so a consumer may move a child out and release it on its own; the arrays'
// parts hold a shared reference to the tables, whose columns they point
// into without copying.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "stands_kernel.h"

namespace gcb_stands {
namespace {

// Where a buffer of no bytes points (Arrow's consumers read no byte of it,
// but some refuse NULL).
alignas(64) constexpr int64_t kNothing[2] = {0, 0};

const void *data_or_nothing(const void *p, std::size_t size) { return size == 0 || p == nullptr ? kNothing : p; }

// --- schemas ----------------------------------------------------------------

struct SchemaPart {
    std::string format, name, metadata;
    std::vector<ArrowSchema> children;
    std::vector<ArrowSchema *> child_pointers;
    std::unique_ptr<ArrowSchema> dictionary;
};

// The release callback of an ArrowSchema or ArrowArray whose private_data
// is a Part: its children and dictionary released (those not moved out),
// then what it owns.
template <class Struct, class Part>
void release_struct(Struct *s)
{
    if (s == nullptr || s->release == nullptr) return;
    for (int64_t i = 0; i < s->n_children; ++i)
        if (s->children[i]->release != nullptr) s->children[i]->release(s->children[i]);
    if (s->dictionary != nullptr && s->dictionary->release != nullptr) s->dictionary->release(s->dictionary);
    delete static_cast<Part *>(s->private_data);
    s->release = nullptr;
}

void release_schema(ArrowSchema *s) { release_struct<ArrowSchema, SchemaPart>(s); }

// Arrow's metadata: a count of pairs, then each key and value as a length
// and its bytes (int32 in native byte order).
std::string metadata_of(const std::vector<std::pair<std::string, std::string>> &pairs)
{
    std::string out;
    const auto put = [&](int32_t v) { out.append(reinterpret_cast<const char *>(&v), sizeof v); };
    put(static_cast<int32_t>(pairs.size()));
    for (const auto &[key, value] : pairs) {
        put(static_cast<int32_t>(key.size()));
        out += key;
        put(static_cast<int32_t>(value.size()));
        out += value;
    }
    return out;
}

// Fills s (its part owned by s) with the format, name and metadata, and
// room for n children.
SchemaPart &make_schema(ArrowSchema &s, std::string format, std::string name, std::string metadata, int64_t flags,
                        std::size_t n)
{
    auto part = std::make_unique<SchemaPart>();
    part->format = std::move(format);
    part->name = std::move(name);
    part->metadata = std::move(metadata);
    part->children.resize(n);
    for (ArrowSchema &c : part->children) c.release = nullptr;
    for (ArrowSchema &c : part->children) part->child_pointers.push_back(&c);
    s.format = part->format.c_str();
    s.name = part->name.c_str();
    s.metadata = part->metadata.empty() ? nullptr : part->metadata.data();
    s.flags = flags;
    s.n_children = static_cast<int64_t>(n);
    s.children = n ? part->child_pointers.data() : nullptr;
    s.dictionary = nullptr;
    s.private_data = part.get();
    s.release = release_schema;
    return *part.release();
}

void export_schema(const Table &t, int table, ArrowSchema &out)
{
    SchemaPart &top = make_schema(out, "+s", gcb_table_name(table), "", 0, t.columns.size());
    try {
        for (std::size_t j = 0; j < t.columns.size(); ++j) {
            const Column &c = t.columns[j];
            const char *format = c.type == GCB_COLUMN_DOUBLE  ? "g"
                                 : c.type == GCB_COLUMN_INT64 ? "l"
                                 : c.type == GCB_COLUMN_BOOL  ? "b"
                                                              : "i";
            SchemaPart &field = make_schema(top.children[j], format, c.name,
                                            metadata_of({{"unit", column_unit(table, c.name)}}),
                                            ARROW_FLAG_NULLABLE, 0);
            if (c.type == GCB_COLUMN_TEXT) {
                field.dictionary = std::make_unique<ArrowSchema>();
                field.dictionary->release = nullptr;
                make_schema(*field.dictionary, "u", "", "", 0, 0);
                top.children[j].dictionary = field.dictionary.get();
            }
        }
    } catch (...) {
        release_schema(&out);
        throw;
    }
}

// --- arrays -------------------------------------------------------------------

struct ArrayPart {
    std::shared_ptr<const Tables> tables;   // the memory the buffers point into
    std::vector<const void *> buffers;
    std::vector<uint8_t> validity, bits;    // bitmaps made here
    std::vector<int32_t> offsets;           // of a dictionary's texts
    std::string chars;
    std::vector<ArrowArray> children;
    std::vector<ArrowArray *> child_pointers;
    std::unique_ptr<ArrowArray> dictionary;
};

void release_array(ArrowArray *a) { release_struct<ArrowArray, ArrayPart>(a); }

ArrayPart &make_array(ArrowArray &a, const std::shared_ptr<const Tables> &tables, int64_t length,
                      std::size_t n_buffers, std::size_t n_children)
{
    auto part = std::make_unique<ArrayPart>();
    part->tables = tables;
    part->buffers.assign(n_buffers, nullptr);
    part->children.resize(n_children);
    for (ArrowArray &c : part->children) c.release = nullptr;
    for (ArrowArray &c : part->children) part->child_pointers.push_back(&c);
    a.length = length;
    a.null_count = 0;
    a.offset = 0;
    a.n_buffers = static_cast<int64_t>(n_buffers);
    a.n_children = static_cast<int64_t>(n_children);
    a.buffers = part->buffers.data();
    a.children = n_children ? part->child_pointers.data() : nullptr;
    a.dictionary = nullptr;
    a.private_data = part.get();
    a.release = release_array;
    return *part.release();
}

// Bit r of a bitmap (least significant bit first) for each r where set(r).
template <typename F>
std::vector<uint8_t> bitmap(int64_t n, F set)
{
    std::vector<uint8_t> out(static_cast<std::size_t>((n + 7) / 8), 0);
    for (int64_t r = 0; r < n; ++r)
        if (set(r)) out[r / 8] |= static_cast<uint8_t>(1u << (r % 8));
    return out;
}

// The validity bitmap of a column: none (NULL, no nulls) where every row has a value.
void set_validity(ArrowArray &a, ArrayPart &part, const Column &c, int64_t rows)
{
    if (c.type != GCB_COLUMN_DOUBLE && c.valid.empty()) return;
    // one pass over the rows, eight to a byte; kept only where a row has no value
    std::vector<uint8_t> bits(static_cast<std::size_t>((rows + 7) / 8), 0);
    int64_t valid = 0;
    const double *v = c.f64.data();
    const uint8_t *given = c.valid.data();
    for (int64_t r0 = 0; r0 < rows; r0 += 8) {
        const int64_t end = std::min<int64_t>(r0 + 8, rows);
        unsigned byte = 0;
        for (int64_t r = r0; r < end; ++r) {
            const unsigned has = c.type == GCB_COLUMN_DOUBLE ? !std::isnan(v[r]) : given[r] != 0;
            byte |= has << (r - r0);
            valid += has;
        }
        bits[r0 / 8] = static_cast<uint8_t>(byte);
    }
    if (valid == rows) return;
    part.validity = std::move(bits);
    part.buffers[0] = part.validity.data();
    a.null_count = rows - valid;
}

// The distinct texts of a column as a utf8 array.
void export_dictionary(ArrowArray &a, const std::shared_ptr<const Tables> &tables, const Column &c)
{
    ArrayPart &part = make_array(a, tables, static_cast<int64_t>(c.texts.size()), 3, 0);
    part.offsets.reserve(c.texts.size() + 1);
    part.offsets.push_back(0);
    for (const std::string &text : c.texts) {
        if (part.chars.size() + text.size() > static_cast<std::size_t>(INT32_MAX))
            throw std::length_error("the texts of column " + c.name + " pass 2 GiB");
        part.chars += text;
        part.offsets.push_back(static_cast<int32_t>(part.chars.size()));
    }
    part.buffers[1] = part.offsets.data();
    part.buffers[2] = data_or_nothing(part.chars.data(), part.chars.size());
}

void export_column(ArrowArray &a, const std::shared_ptr<const Tables> &tables, const Column &c, int64_t rows)
{
    ArrayPart &part = make_array(a, tables, rows, 2, 0);
    set_validity(a, part, c, rows);
    switch (c.type) {
    case GCB_COLUMN_DOUBLE: part.buffers[1] = data_or_nothing(c.f64.data(), c.f64.size()); break;
    case GCB_COLUMN_INT64: part.buffers[1] = data_or_nothing(c.i64.data(), c.i64.size()); break;
    case GCB_COLUMN_BOOL:
        part.bits = bitmap(rows, [&](int64_t r) { return c.b[r] != 0; });
        part.buffers[1] = data_or_nothing(part.bits.data(), part.bits.size());
        break;
    default:
        part.buffers[1] = data_or_nothing(c.code.data(), c.code.size());
        part.dictionary = std::make_unique<ArrowArray>();
        part.dictionary->release = nullptr;
        export_dictionary(*part.dictionary, tables, c);
        a.dictionary = part.dictionary.get();
    }
}

void export_array(const std::shared_ptr<const Tables> &tables, int table, ArrowArray &out)
{
    const Table &t = tables->table[table];
    ArrayPart &top = make_array(out, tables, t.rows, 1, t.columns.size());
    try {
        for (std::size_t j = 0; j < t.columns.size(); ++j) export_column(top.children[j], tables, t.columns[j], t.rows);
    } catch (...) {
        release_array(&out);
        throw;
    }
}

}  // namespace
}  // namespace gcb_stands

using namespace gcb_stands;

int gcb_tables_export(const gcb_tables *t, int table, ArrowSchema *schema, ArrowArray *array)
{
    if (t == nullptr || t->t == nullptr || table < 0 || table >= GCB_TABLES || (schema == nullptr && array == nullptr))
        return GCB_BAD_ARGUMENT;
    ArrowSchema s{};
    ArrowArray a{};
    const int rc = guarded(nullptr, [&] {
        if (schema != nullptr) export_schema(t->t->table[table], table, s);
        try {
            if (array != nullptr) export_array(t->t, table, a);
        } catch (...) {
            release_schema(&s);
            throw;
        }
    });
    if (rc != GCB_OK) return rc;
    if (schema != nullptr) *schema = s;
    if (array != nullptr) *array = a;
    return GCB_OK;
}
