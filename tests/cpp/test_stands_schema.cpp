// The kernel's contract from the catalogue: the units and sums of its
// columns as the look-ups give them (exact names before the columns per
// assortment, the most specific pattern winning), and a caller's options
// struct of an older, shorter size never written past.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "stands_kernel.h"

namespace {

using gcb_stands::column_summed;
using gcb_stands::column_unit;

struct UnitCase {
    int table;
    const char *column, *unit;
    bool summed;
};

TEST(StandsSchema, ColumnUnitsAndSums)
{
    const UnitCase cases[] = {
        {GCB_TABLE_TREES, "d", "cm", false},
        {GCB_TABLE_TREES, "stem_wood", "t/ha", false},
        {GCB_TABLE_TREES, "volume_sawlog", "m3/ha", false},
        {GCB_TABLE_TREES, "value_sawlog", "price x m3/ha", false},
        {GCB_TABLE_TREES, "value", "price x m3/ha", false},
        {GCB_TABLE_TREES, "species_name", "name", false},
        {GCB_TABLE_STRATA, "stems", "1/ha", true},
        {GCB_TABLE_STRATA, "volume_pulpwood", "m3/ha", true},
        {GCB_TABLE_STRATA, "H_dom", "m", false},
        {GCB_TABLE_STRATA, "classes", "count", false},
        {GCB_TABLE_STRATA, "N_measured", "1/ha", false},
        // the stand's totals of its area: the pattern with "_total" wins over volume_{assortment}
        {GCB_TABLE_STANDS, "volume_sawlog_total", "m3", true},
        {GCB_TABLE_STANDS, "volume_sawlog", "m3/ha", false},
        {GCB_TABLE_STANDS, "value_total", "price x m3", true},
        {GCB_TABLE_STANDS, "data_error", "true/false", false},
        // the warnings' value is in the unit of the column each row names: none of its own
        {GCB_TABLE_WARNINGS, "value", "", false},
        {GCB_TABLE_WARNINGS, "column", "name", false},
        {GCB_TABLE_PROPOSALS, "removal_volume_sawlog", "m3/ha", false},
        {GCB_TABLE_PROPOSALS, "removal_volume_sawlog_total", "m3", true},
        {GCB_TABLE_PROPOSALS, "new_stems", "1/ha", false},
        {GCB_TABLE_PROPOSALS, "new_R2_per_year", "", false},
        // the holding's sums are of the stands' areas
        {GCB_TABLE_HOLDING, "stem_volume", "m3", false},
        {GCB_TABLE_HOLDING, "volume_sawlog", "m3", false},
        {GCB_TABLE_HOLDING, "value", "price x m3", false},
        {GCB_TABLE_HOLDING, "area", "ha", false},
        // not columns of their tables
        {GCB_TABLE_TREES, "volume_", "", false},
        {GCB_TABLE_TREES, "H_dom", "", false},
        {GCB_TABLE_HOLDING, "carbon_total", "", false},
        {-1, "d", "", false},
        {GCB_TABLES, "d", "", false},
    };
    for (const UnitCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.table) + " " + c.column);
        EXPECT_STREQ(column_unit(c.table, c.column), c.unit);
        EXPECT_EQ(column_summed(c.table, c.column), c.summed);
    }
}

TEST(StandsSchema, NamesOfInputsAndTables)
{
    EXPECT_STREQ(gcb_stands_input_name(GCB_STAND_D_GM), "D_gM");
    EXPECT_STREQ(gcb_stands_input_name(GCB_STAND_REGENERATION_SPECIES), "regeneration_species");
    EXPECT_EQ(gcb_stands_input_name(GCB_STAND_INPUTS), nullptr);
    EXPECT_EQ(gcb_stands_input_name(-1), nullptr);
    EXPECT_STREQ(gcb_table_name(GCB_TABLE_HOLDING), "holding");
    EXPECT_EQ(gcb_table_name(GCB_TABLES), nullptr);
}

// A caller's struct of `size` bytes followed by a canary.
struct CallerStruct {
    alignas(gcb_stands_options) unsigned char bytes[sizeof(gcb_stands_options) + 64];
    std::size_t size;
    explicit CallerStruct(std::size_t n) : size(n) { std::memset(bytes, 0xA5, sizeof bytes); }
    gcb_stands_options *options() { return reinterpret_cast<gcb_stands_options *>(bytes); }
    bool canary_intact() const
    {
        for (std::size_t i = size; i < sizeof bytes; ++i)
            if (bytes[i] != 0xA5) return false;
        return true;
    }
};

// The size of the options as version 2.2 of the header had them (removals its last field).
std::size_t size_of_2_2()
{
    const std::size_t end = offsetof(gcb_stands_options, removals) + sizeof(int);
    const std::size_t align = alignof(gcb_stands_options);
    return (end + align - 1) / align * align;
}

// Whether every field the first `size` bytes hold is as GCB_STANDS_OPTIONS_INIT has it.
bool holds_defaults(const gcb_stands_options *o, std::size_t size)
{
    const gcb_stands_options d = GCB_STANDS_OPTIONS_INIT;
    const char *name;
    int kind;
    std::size_t offset, bytes;
    for (int k = 0; gcb_stands_option_field(k, &name, &kind, &offset, &bytes); ++k) {
        if (offset + bytes > size || kind == GCB_FIELD_SIZE) continue;
        if (std::memcmp(reinterpret_cast<const char *>(o) + offset, reinterpret_cast<const char *>(&d) + offset,
                        bytes) != 0) {
            ADD_FAILURE() << "option " << name << " is not its default";
            return false;
        }
    }
    return true;
}

TEST(StandsSchema, OlderCallersStructIsNotWrittenPast)
{
    struct Case {
        const char *what;
        std::size_t size;
        bool legacy;   // the exported function of 2.2's callers rather than the sized one
    };
    const std::size_t old = size_of_2_2();
    const Case cases[] = {
        {"2.2's struct, its callers' function", old, true},
        {"2.2's struct, sized", old, false},
        {"a struct ending before thinning_type", offsetof(gcb_stands_options, thinning_type), false},
        {"a struct of the size field alone", sizeof(std::size_t), false},
        {"this header's struct", sizeof(gcb_stands_options), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CallerStruct s(c.size);
        if (c.legacy) (gcb_stands_options_init)(s.options());
        else gcb_stands_options_init_sized(s.options(), c.size);
        EXPECT_TRUE(s.canary_intact());
        EXPECT_EQ(s.options()->size, c.size);
        EXPECT_TRUE(holds_defaults(s.options(), c.size));
    }
    // too small to hold its own size: nothing written
    CallerStruct tiny(0);
    gcb_stands_options_init_sized(tiny.options(), sizeof(std::size_t) - 1);
    EXPECT_TRUE(tiny.canary_intact());
    gcb_stands_options_init_sized(nullptr, sizeof(gcb_stands_options));
}

TEST(StandsSchema, HeaderMacroAndInitAgree)
{
    gcb_stands_options o;
    std::memset(&o, 0x5A, sizeof o);
    gcb_stands_options_init(&o);   // the macro: this header's size
    EXPECT_EQ(o.size, sizeof o);
    EXPECT_TRUE(holds_defaults(&o, sizeof o));
    const gcb_stands_options d = GCB_STANDS_OPTIONS_INIT;
    EXPECT_EQ(d.size, sizeof d);
}

TEST(StandsSchema, OlderCallersOptionsTakeTheRestAsDefaults)
{
    // a 2.1-sized caller (no thinning_type, no removals) whose bytes past its size are garbage:
    // the kernel reads only its size, the rest at their defaults
    CallerStruct s(offsetof(gcb_stands_options, thinning_type));
    gcb_stands_options_init_sized(s.options(), s.size);
    s.options()->class_width = 3.0;
    std::vector<double> col[GCB_STAND_INPUTS];
    const double stratum[] = {1, 20, 0, 22, 18, 60, 0, 3};   // species, BA, N, D_gM, H_gM, Age, A, site
    std::vector<gcb_column> inputs(GCB_STAND_INPUTS, gcb_column{nullptr, 0});
    for (int k = 0; k <= GCB_STAND_SITE; ++k) inputs[k] = gcb_column{&stratum[k], sizeof(double)};
    const int64_t stand = 0, row = 0;
    gcb_stands_run *run = nullptr;
    ASSERT_EQ(gcb_stands_begin(1, inputs.data(), &stand, &row, s.options(), &run), GCB_OK)
        << gcb_stands_error(run);
    gcb_tables *t = nullptr;
    ASSERT_EQ(gcb_stands_finish(run, nullptr, 0, nullptr, &t), GCB_OK) << gcb_stands_error(run);
    EXPECT_EQ(gcb_tables_rows(t, GCB_TABLE_REMOVALS), 0);   // removals (past its size, 0xA5 bytes) is off
    EXPECT_EQ(gcb_tables_rows(t, GCB_TABLE_STRATA), 1);
    gcb_tables_free(t);
    gcb_stands_free(run);
    EXPECT_TRUE(s.canary_intact());
}

// One stratum of pine through the kernel with these options: its strata table's
// stem volume and sawlog volume, or the kernel's refusal.
std::string strata_of(const gcb_stands_options &o)
{
    const double stratum[] = {1, 20, 0, 22, 18, 60, 0, 3};   // species, BA, N, D_gM, H_gM, Age, A, site
    std::vector<gcb_column> inputs(GCB_STAND_INPUTS, gcb_column{nullptr, 0});
    for (int k = 0; k <= GCB_STAND_SITE; ++k) inputs[k] = gcb_column{&stratum[k], sizeof(double)};
    const int64_t stand = 0, row = 0;
    gcb_stands_run *run = nullptr;
    gcb_tables *t = nullptr;
    std::string out;
    if (gcb_stands_begin(1, inputs.data(), &stand, &row, &o, &run) != GCB_OK ||
        gcb_stands_finish(run, nullptr, 0, nullptr, &t) != GCB_OK) {
        out = std::string("refused: ") + gcb_stands_error(run);
    } else {
        for (int c = 0; c < gcb_tables_columns(t, GCB_TABLE_STRATA); ++c) {
            const std::string name = gcb_tables_column_name(t, GCB_TABLE_STRATA, c);
            if (name.rfind("volume_", 0) == 0 || name == "stem_volume" || name == "value") {
                char text[64];
                std::snprintf(text, sizeof text, "%.17g",
                              static_cast<const double *>(gcb_tables_column_data(t, GCB_TABLE_STRATA, c))[0]);
                out += name + "=" + text + " ";
            }
        }
    }
    gcb_tables_free(t);
    gcb_stands_free(run);
    return out;
}

TEST(StandsSchema, LogTypesAsRowsOrAsTheOlderColumnsGiveTheSameTables)
{
    const gcb_log_type rows[] = {{GCB_GROUP_PINE, "log", 16, 4.9, 70}, {GCB_GROUP_PINE, "pulp", 6, 3.1, 22}};
    const int group[] = {GCB_GROUP_PINE, GCB_GROUP_PINE};
    const char *const names[] = {"log", "pulp"};
    const double top[] = {16, 6}, length[] = {4.9, 3.1}, price[] = {70, 22};
    gcb_stands_options by_rows = GCB_STANDS_OPTIONS_INIT;
    by_rows.n_log_types = 2;
    by_rows.log_types = rows;
    gcb_stands_options by_columns = GCB_STANDS_OPTIONS_INIT;
    by_columns.n_log_types = 2;
    by_columns.log_group = group;
    by_columns.log_assortment = names;
    by_columns.log_min_top = top;
    by_columns.log_length = length;
    by_columns.log_price = price;
    const std::string a = strata_of(by_rows), b = strata_of(by_columns);
    EXPECT_NE(a.find("volume_log="), std::string::npos) << a;
    EXPECT_EQ(a, b);
    gcb_stands_options both = by_columns;
    both.log_types = rows;
    EXPECT_EQ(strata_of(both), "refused: log types: give them as rows (log_types) or as columns (log_group ...), "
                               "not both");
    gcb_stands_options bad = by_rows;
    const gcb_log_type unnamed[] = {{GCB_GROUP_PINE, nullptr, 16, 4.9, 70}};
    bad.n_log_types = 1;
    bad.log_types = unnamed;
    EXPECT_NE(strata_of(bad).find("refused: log types row 0: assortment"), std::string::npos);
}

TEST(StandsSchema, DefaultLogTypesAsATableAndRowByRow)
{
    const gcb_log_type *rows = nullptr;
    const int n = gcb_stands_default_log_types(&rows);
    ASSERT_GT(n, 0);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(gcb_stands_default_log_types(nullptr), n);
    for (int j = 0; j < n; ++j) {
        int group = -1;
        const char *assortment = nullptr;
        double top = 0, length = 0, price = 0;
        ASSERT_EQ(gcb_stands_default_log_type(j, &group, &assortment, &top, &length, &price), 1);
        EXPECT_EQ(group, rows[j].group);
        EXPECT_EQ(assortment, rows[j].assortment);   // the same text, valid for good
        EXPECT_EQ(top, rows[j].min_top);
        EXPECT_EQ(length, rows[j].length);
        EXPECT_EQ(price, rows[j].price);
    }
    EXPECT_EQ(gcb_stands_default_log_type(n, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

}  // namespace
