// The stand kernel's own rules: the status of what its stages throw, how it
// writes values in its texts, and its tables through the Arrow C data
// interface (the same columns, bytes and texts as the gcb_tables_*
// accessors; units in the fields' metadata; nulls where values are
// missing; the arrays outlive the tables and release once).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "growcalc_batch.h"
#include "stands_kernel.h"

namespace {

// Calls the kernel's helpers directly with fixed cases, then follows finished tables out through
// the Arrow export. assessed() runs a whole block and hands over the tables, and expected() copies
// what the accessors give. The tables are then freed before check_column compares the imported
// arrays with those copies, so the copying has to come first. bit() and metadata() decode Arrow's
// packed forms for these checks. The last test builds its table by hand, to get missing values in
// every column type.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(StandContract, StatusOfWhatTheStagesThrow)
{
    const std::string internal = "internal error of the stand kernel (a fault of the library, not of the input): ";
    // stage is a plain function pointer, so a case's lambda can capture nothing; text is a
    // std::string because some expected words are joined to the internal prefix at run time.
    struct Case {
        const char *name;
        void (*stage)();
        int status;
        std::string text;
    };
    // std::length_error derives from std::logic_error, yet the two must end differently: the first
    // as no memory, the second as an internal error. A handler for the base class placed before
    // the one for length_error would turn an oversized vector into an internal error. The int
    // thrown last is no std::exception at all, so it has no what() to quote.
    const Case cases[] = {
        {"nothing", [] {}, GCB_OK, ""},
        {"a refusal", [] { throw gcb_stands::Refused{"n must be 0 or more"}; }, GCB_BAD_ARGUMENT, "n must be 0 or more"},
        {"cancelled", [] { throw gcb_stands::Cancelled{}; }, GCB_CANCELLED, "cancelled"},
        {"no memory", [] { throw std::bad_alloc{}; }, GCB_NO_MEMORY,
         "not enough memory for the block (give fewer strata a block)"},
        {"a vector too long", [] { throw std::length_error("vector"); }, GCB_NO_MEMORY,
         "not enough memory for the block (give fewer strata a block)"},
        {"a broken invariant", [] { throw std::logic_error("the table has no column ba"); }, GCB_INTERNAL_ERROR,
         internal + "the table has no column ba"},
        {"a model failing where it cannot", [] { throw std::runtime_error("Thinning_limits_KV_ZRV: x"); },
         GCB_INTERNAL_ERROR, internal + "Thinning_limits_KV_ZRV: x"},
        {"something else", [] { throw 42; }, GCB_INTERNAL_ERROR, internal + "an unknown exception"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh for each case, so the words of an earlier failure can't pass for this one's and
        // the case that throws nothing must leave it empty.
        std::string error;
        EXPECT_EQ(gcb_stands::guarded(&error, c.stage), c.status);
        EXPECT_EQ(error, c.text);
        EXPECT_EQ(gcb_stands::guarded(nullptr, c.stage), c.status);   // no words wanted
    }
    EXPECT_STREQ(gcb_error_text(GCB_INTERNAL_ERROR),
                 "internal error of the library (a fault of the library, not of the input)");
}

TEST(StandContract, ValuesInTexts)
{
    // The expected texts are the shortest that read back to the same double: 0.1 stays "0.1",
    // while 1.0 / 3 needs 16 digits. Whole numbers keep plain digits at 123456789012345 but 1e16
    // takes an exponent, and negative zero keeps its sign.
    const std::pair<double, const char *> numbers[] = {
        {0.1, "0.1"},         {70, "70"},
        {4.9, "4.9"},         {1e16, "1e+16"},
        {1.0 / 3, "0.3333333333333333"}, {-0.0001, "-0.0001"},
        {1.5e-5, "1.5e-05"},  {123456789012345.0, "123456789012345"},
        {0.0, "0"},           {-0.0, "-0"},
        {5e-324, "5e-324"},    {1e300, "1e+300"},
        {kNaN, "nan"},        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto &[v, text] : numbers) EXPECT_EQ(gcb_stands::round_trip(v), text) << v;
    // every number reads back as itself
    uint64_t bits = 0x9e3779b97f4a7c15u;
    // An xorshift generator from a fixed nonzero start, so every run tries the same bit patterns;
    // from zero it would stay at zero.
    for (int k = 0; k < 2000; ++k) {
        bits ^= bits << 13, bits ^= bits >> 7, bits ^= bits << 17;
        double v;
        std::memcpy(&v, &bits, sizeof v);
        // A NaN pattern has to be skipped because it never compares equal to itself; infinities go
        // with it, and the table above has a case of each.
        if (!std::isfinite(v)) continue;
        const std::string text = gcb_stands::round_trip(v);
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
    }
    // Quotes, backslashes and control bytes come out escaped, with two hex digits where there is
    // no short form (byte 1 gives \x01). Bytes of UTF-8 letters pass through unchanged.
    const std::pair<const char *, const char *> texts[] = {
        {"sawlog", "\"sawlog\""},           {"", "\"\""},
        {"pine's", "\"pine's\""},           {"saw\"log", "\"saw\\\"log\""},
        {"a\\b", "\"a\\\\b\""},             {"one\ntwo\r\tthree", "\"one\\ntwo\\r\\tthree\""},
        {"\x01\x7f", "\"\\x01\\x7f\""},     {"kuusi \xc3\xa4", "\"kuusi \xc3\xa4\""},
    };
    for (const auto &[t, q] : texts) EXPECT_EQ(gcb_stands::quoted(t), q) << t;
}

// --- the tables through Arrow -------------------------------------------------

// A block with young strata, strata that fail, warnings and several stands.
struct Block {
    // Indexed by the GCB_STAND_ constants. An input that add() doesn't fill stays empty and goes
    // to the kernel as a null column.
    std::vector<double> col[GCB_STAND_INPUTS];
    std::vector<int64_t> stand, row;
    void add(int64_t s, double species, double BA, double D, double H, double Age, double site, double N)
    {
        const std::pair<int, double> v[] = {{GCB_STAND_SPECIES, species}, {GCB_STAND_BA, BA}, {GCB_STAND_D_GM, D},
                                            {GCB_STAND_H_GM, H},         {GCB_STAND_AGE, Age}, {GCB_STAND_SITE, site},
                                            {GCB_STAND_N, N}};
        for (const auto &[c, x] : v) col[c].push_back(x);
        stand.push_back(s);
        // The size before the push is the new stratum's index, so rows number 0, 1, 2 over the
        // whole block, not within a stand.
        row.push_back(static_cast<int64_t>(row.size()));
    }
};

// Gives tables that the caller must free with gcb_tables_free. The run, the input columns and the
// options are all gone by then, so the tables have to stand without them. Finish must return
// GCB_OK although some strata fail: a failed stratum is reported in the failures table, not in the
// call's status.
gcb_tables *assessed()
{
    Block b;
    b.add(0, 1, 14, 18, 16, 60, 3, kNaN);
    b.add(0, 2, 6, 14, 12, 60, 3, 900);
    b.add(1, 3, 9, 22, 20, 45, 2, kNaN);
    b.add(1, 1, 0, kNaN, 0.8, 5, 3, 2000);    // young, below breast height
    b.add(2, 2, 25, 30, 25, 90, 2, kNaN);
    b.add(2, 4, 2, 8, 8, 25, 3, kNaN);
    b.add(3, 1, 10, 20, 18, 50, 99, kNaN);    // fails: site 99 is no code
    b.add(4, 2, 0, kNaN, 1.0, 4, 2, kNaN);    // young without N: fails
    b.add(5, 1, 80, 45, 12, 300, 3, kNaN);    // outside realistic ranges: warnings
    std::vector<gcb_column> c(GCB_STAND_INPUTS, gcb_column{nullptr, 0});
    // The columns point into b's vectors without copying, so b must stay unchanged and alive until
    // finish has returned; the stride is one double.
    for (int k = 0; k < GCB_STAND_INPUTS; ++k)
        if (!b.col[k].empty()) c[k] = gcb_column{b.col[k].data(), sizeof(double)};
    gcb_stands_options o;
    gcb_stands_options_init(&o);
    gcb_stands_run *run = nullptr;
    EXPECT_EQ(gcb_stands_begin(static_cast<int64_t>(b.stand.size()), c.data(), b.stand.data(), b.row.data(), &o,
                               &run),
              GCB_OK);
    gcb_tables *t = nullptr;
    EXPECT_EQ(gcb_stands_finish(run, nullptr, 0, nullptr, &t), GCB_OK);
    gcb_stands_free(run);
    return t;
}

// Arrow's metadata as key -> value.
std::map<std::string, std::string> metadata(const char *m)
{
    std::map<std::string, std::string> out;
    if (m == nullptr) return out;
    // Reads one int32 and steps past it. The layout is a pair count, then for each pair a key
    // length, the key, a value length and the value, with no terminators: unit -> cm is 1, 4,
    // "unit", 2, "cm". After a 2-byte value the next length is unaligned, hence memcpy and not a
    // cast.
    const auto next = [&] {
        int32_t v;
        std::memcpy(&v, m, sizeof v);
        m += sizeof v;
        return v;
    };
    for (int32_t pairs = next(); pairs > 0; --pairs) {
        const int32_t k = next();
        std::string key(m, static_cast<std::size_t>(k));
        m += k;
        const int32_t v = next();
        out[key] = std::string(m, static_cast<std::size_t>(v));
        m += v;
    }
    return out;
}

bool bit(const void *bitmap, int64_t r)
{
    // Arrow numbers bits from the lowest: row 10 is bit 2 of byte 1. A missing validity bitmap
    // means that every row is valid, so null reads as true.
    return bitmap == nullptr || (static_cast<const uint8_t *>(bitmap)[r / 8] >> (r % 8) & 1) != 0;
}

// What the accessors give of one column, copied.
struct Expected {
    std::string name;
    int type;
    std::vector<uint8_t> bytes;       // doubles, int64 or int32 codes
    std::vector<uint8_t> flags;       // bools
    std::vector<std::string> texts;   // distinct texts
    // Kept for its address only: check_column compares it with the exported buffer and never reads
    // through it.
    const void *data;                 // the tables' memory
};

std::vector<Expected> expected(const gcb_tables *t, int table)
{
    std::vector<Expected> out;
    const int64_t rows = gcb_tables_rows(t, table);
    for (int c = 0; c < gcb_tables_columns(t, table); ++c) {
        Expected e{gcb_tables_column_name(t, table, c), gcb_tables_column_type(t, table, c), {}, {}, {},
                   gcb_tables_column_data(t, table, c)};
        // Bytes per value: a bool takes one byte here, a text a 4-byte code into the column's
        // distinct texts, a double or int64 eight.
        const std::size_t width = e.type == GCB_COLUMN_BOOL ? 1 : e.type == GCB_COLUMN_TEXT ? 4 : 8;
        const auto *p = static_cast<const uint8_t *>(e.data);
        (e.type == GCB_COLUMN_BOOL ? e.flags : e.bytes).assign(p, p + rows * static_cast<int64_t>(width));
        for (int k = 0; e.type == GCB_COLUMN_TEXT && k < gcb_tables_text_count(t, table, c); ++k)
            e.texts.emplace_back(gcb_tables_text(t, table, c, k));
        out.push_back(std::move(e));
    }
    return out;
}

// The imported column j equals the accessors' (its tables freed by now).
void check_column(const ArrowSchema &f, const ArrowArray &a, const Expected &e, int table, int64_t rows)
{
    SCOPED_TRACE(e.name);
    EXPECT_EQ(f.name, e.name);
    EXPECT_EQ(f.flags, ARROW_FLAG_NULLABLE);
    EXPECT_EQ(metadata(f.metadata), (std::map<std::string, std::string>{{"unit", gcb_stands::column_unit(table, e.name)}}));
    ASSERT_EQ(a.length, rows);
    EXPECT_EQ(a.offset, 0);
    ASSERT_EQ(a.n_buffers, 2);
    EXPECT_EQ(a.n_children, 0);
    // A text column's own format is that of its int32 codes ("i"); the string type stands in its
    // dictionary.
    const char *format = e.type == GCB_COLUMN_DOUBLE ? "g" : e.type == GCB_COLUMN_INT64 ? "l" : e.type == GCB_COLUMN_BOOL ? "b" : "i";
    EXPECT_STREQ(f.format, format);
    int64_t nulls = 0;
    for (int64_t r = 0; r < rows; ++r) {
        const bool valid = bit(a.buffers[0], r);
        nulls += !valid;
        // In these tables a double is null exactly where it is NaN, and the other types have a
        // value in every row.
        if (e.type == GCB_COLUMN_DOUBLE) {
            double v;
            std::memcpy(&v, e.bytes.data() + 8 * r, 8);
            EXPECT_EQ(valid, !std::isnan(v)) << r;
        } else {
            EXPECT_TRUE(valid) << r;
        }
        if (e.type == GCB_COLUMN_BOOL) {
            EXPECT_EQ(bit(a.buffers[1], r), e.flags[r] != 0) << r;
        }
    }
    EXPECT_EQ(a.null_count, nulls);
    // Bools are left out because Arrow packs them eight to a byte while the accessors give one
    // byte each, so that buffer can't be the tables' memory. With no rows there may be no buffer
    // to compare.
    if (e.type != GCB_COLUMN_BOOL && rows > 0) {
        EXPECT_EQ(a.buffers[1], e.data);   // the tables' own memory, not a copy
        EXPECT_EQ(std::memcmp(a.buffers[1], e.bytes.data(), e.bytes.size()), 0);
    }
    if (e.type != GCB_COLUMN_TEXT) {
        EXPECT_EQ(f.dictionary, nullptr);
        EXPECT_EQ(a.dictionary, nullptr);
        return;
    }
    ASSERT_NE(f.dictionary, nullptr);
    ASSERT_NE(a.dictionary, nullptr);
    EXPECT_STREQ(f.dictionary->format, "u");
    const ArrowArray &d = *a.dictionary;
    ASSERT_EQ(d.length, static_cast<int64_t>(e.texts.size()));
    ASSERT_EQ(d.n_buffers, 3);
    EXPECT_EQ(d.null_count, 0);
    // Text k runs from offsets[k] to offsets[k + 1], so there is one more offset than texts: "a",
    // "b" has 0, 1, 2.
    const auto *offsets = static_cast<const int32_t *>(d.buffers[1]);
    const auto *chars = static_cast<const char *>(d.buffers[2]);
    EXPECT_EQ(offsets[0], 0);
    for (std::size_t k = 0; k < e.texts.size(); ++k)
        EXPECT_EQ(std::string(chars + offsets[k], chars + offsets[k + 1]), e.texts[k]);
}

TEST(StandContract, TablesThroughArrow)
{
    for (int table = 0; table < GCB_TABLES; ++table) {
        SCOPED_TRACE(gcb_table_name(table));
        // Made anew for each table, since the loop frees it before checking the arrays.
        gcb_tables *t = assessed();
        ASSERT_NE(t, nullptr);
        const int64_t rows = gcb_tables_rows(t, table);
        const std::vector<Expected> want = expected(t, table);
        ArrowSchema s;
        ArrowArray a;
        ASSERT_EQ(gcb_tables_export(t, table, &s, &a), GCB_OK);
        gcb_tables_free(t);   // the arrays keep what they point into
        EXPECT_STREQ(s.format, "+s");
        EXPECT_STREQ(s.name, gcb_table_name(table));
        ASSERT_EQ(s.n_children, static_cast<int64_t>(want.size()));
        ASSERT_EQ(a.n_children, s.n_children);
        EXPECT_EQ(a.length, rows);
        EXPECT_EQ(a.null_count, 0);
        EXPECT_EQ(a.n_buffers, 1);
        EXPECT_EQ(a.buffers[0], nullptr);
        for (std::size_t j = 0; j < want.size(); ++j) check_column(*s.children[j], *a.children[j], want[j], table, rows);
        // a child moved out lives on after its parent's release
        ArrowArray child = *a.children[0];
        // Arrow's way to move a child: copy the struct, then null the source's release so that the
        // parent skips it. Without this the parent would release the child's memory too, and the
        // copy's release would be a second one.
        a.children[0]->release = nullptr;
        s.release(&s);
        a.release(&a);
        EXPECT_EQ(s.release, nullptr);
        EXPECT_EQ(a.release, nullptr);
        EXPECT_EQ(child.length, rows);
        // Reads the moved child's buffer after the parent is released; want holds its own bytes,
        // so the comparison needs nothing from the tables.
        if (rows > 0 && want[0].type == GCB_COLUMN_INT64) {
            EXPECT_EQ(std::memcmp(child.buffers[1], want[0].bytes.data(), want[0].bytes.size()), 0);
        }
        child.release(&child);
        EXPECT_EQ(child.release, nullptr);
    }
}

TEST(StandContract, TheBlockHasWhatTheExportShows)
{
    // the fixture reaches every kind of column and a null: young strata's
    // masses, failures, warnings, texts
    gcb_tables *t = assessed();
    ASSERT_NE(t, nullptr);
    EXPECT_GT(gcb_tables_rows(t, GCB_TABLE_FAILURES), 1);
    EXPECT_GT(gcb_tables_rows(t, GCB_TABLE_WARNINGS), 0);
    ArrowSchema s;
    ArrowArray a;
    ASSERT_EQ(gcb_tables_export(t, GCB_TABLE_STRATA, &s, &a), GCB_OK);
    int64_t nulls = 0;
    for (int64_t j = 0; j < a.n_children; ++j) nulls += a.children[j]->null_count;
    EXPECT_GT(nulls, 0);
    s.release(&s);
    a.release(&a);
    // the schema alone, the array alone
    ASSERT_EQ(gcb_tables_export(t, GCB_TABLE_STANDS, &s, nullptr), GCB_OK);
    s.release(&s);
    ASSERT_EQ(gcb_tables_export(t, GCB_TABLE_STANDS, nullptr, &a), GCB_OK);
    a.release(&a);
    // refused: nothing written
    ArrowSchema untouched{};
    // A marker: an export that wrote to its output before checking its arguments would change it.
    // The refused table numbers lie just outside the valid range, and asking for neither schema
    // nor array is refused as well.
    untouched.n_children = 77;
    EXPECT_EQ(gcb_tables_export(nullptr, 0, &untouched, nullptr), GCB_BAD_ARGUMENT);
    EXPECT_EQ(gcb_tables_export(t, -1, &untouched, nullptr), GCB_BAD_ARGUMENT);
    EXPECT_EQ(gcb_tables_export(t, GCB_TABLES, &untouched, nullptr), GCB_BAD_ARGUMENT);
    EXPECT_EQ(gcb_tables_export(t, 0, nullptr, nullptr), GCB_BAD_ARGUMENT);
    EXPECT_EQ(untouched.n_children, 77);
    gcb_tables_free(t);
}

}  // namespace

namespace {

// Rows merged from a table that lacks a column have no value there: null
// in the export for every type (a double by its NaN, the others by the
// rows the merge filled), while the values keep the tables' sentinels.
TEST(StandContract, RowsWithoutAValueAreNullForEveryType)
{
    using gcb_stands::Table;
    Table table, extra;
    table.add_i64("stratum", {0, 2});
    table.add_f64("x", {1.5, 2.5});
    table.add_i64("n", {7, 8});
    table.add_bool("flag", {1, 1});
    table.add_text("word", {"a", "b"});
    extra.add_i64("stratum", {1});
    // The merged rows stand in stratum order, so extra's stratum 1 lands between 0 and 2, at row
    // 1, with a value in the stratum column alone.
    gcb_stands::merge_rows(table, extra);
    ASSERT_EQ(table.rows, 3);
    // Wrapped by hand on the stack, so it isn't passed to gcb_tables_free. The Tables get a copy
    // of table, which the checks below go on using.
    gcb_tables t;
    auto tables = std::make_shared<gcb_stands::Tables>();
    tables->table[GCB_TABLE_WARNINGS] = table;
    t.t = tables;
    ArrowSchema s;
    ArrowArray a;
    ASSERT_EQ(gcb_tables_export(&t, GCB_TABLE_WARNINGS, &s, &a), GCB_OK);
    ASSERT_EQ(a.n_children, 5);
    EXPECT_EQ(a.children[0]->null_count, 0);   // stratum: every row has one
    for (int64_t j = 1; j < 5; ++j) {
        SCOPED_TRACE(s.children[j]->name);
        EXPECT_EQ(a.children[j]->null_count, 1);
        EXPECT_TRUE(bit(a.children[j]->buffers[0], 0));
        EXPECT_FALSE(bit(a.children[j]->buffers[0], 1));
        EXPECT_TRUE(bit(a.children[j]->buffers[0], 2));
    }
    // Child 2 is n: under the null bit its buffer still holds the sentinel -1, as the missing word
    // still reads as an empty text.
    EXPECT_EQ(static_cast<const int64_t *>(a.children[2]->buffers[1])[1], -1);
    EXPECT_EQ(table.find("word")->text(1), "");
    // a table gathered keeps where values are missing
    const Table again = table.gather({1, 0});
    // Row 0 of the gathered table is the old row 1, which lacks n, and row 1 is the old row 0 with
    // its 7: the missing marks must move with their rows.
    EXPECT_FALSE(again.find("n")->has_value(0));
    EXPECT_TRUE(again.find("n")->has_value(1));
    s.release(&s);
    a.release(&a);
}

}  // namespace
