// The kernel's contract from the catalogue: the units and sums of its
// columns as the look-ups give them (exact names before the columns per
// assortment, the most specific pattern winning), and a caller's options
// struct of an older, shorter size never written past.
#include <gtest/gtest.h>

#include <cstddef>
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

}  // namespace
