// The kernel's contract from the catalogue: the units and sums of its
// columns as the look-ups give them (exact names before the columns per
// assortment, the most specific pattern winning), and a caller's options
// struct of an older, shorter size never written past.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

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

}  // namespace
