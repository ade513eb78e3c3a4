// The stand kernel's proposals through its C interface: the thinning type
// refused outside its enumeration, and the proposals, removals and holding
// tables of an empty block (the holding: one row of zeros).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "growcalc_batch.h"

namespace {

int column(const gcb_tables *t, int table, const std::string &name)
{
    for (int c = 0; c < gcb_tables_columns(t, table); ++c)
        if (name == gcb_tables_column_name(t, table, c)) return c;
    return -1;
}

TEST(StandProposals, ThinningTypeOutsideItsEnumerationIsRefused)
{
    for (int type : {-1, GCB_THINNING_EVEN + 1}) {
        SCOPED_TRACE(type);
        gcb_stands_options o;
        gcb_stands_options_init(&o);
        EXPECT_EQ(o.thinning_type, GCB_THINNING_FROM_BELOW);
        EXPECT_EQ(o.removals, 0);
        o.thinning_type = type;
        gcb_stands_run *k = nullptr;
        EXPECT_EQ(gcb_stands_begin(0, nullptr, nullptr, nullptr, &o, &k), GCB_BAD_ARGUMENT);
        EXPECT_EQ(std::string(gcb_stands_error(k)),
                  "thinning type must be 0 (from below), 1 (from above) or 2 (even), not " + std::to_string(type));
        gcb_stands_free(k);
    }
}

TEST(StandProposals, TablesOfAnEmptyBlock)
{
    gcb_stands_options o;
    gcb_stands_options_init(&o);
    gcb_stands_run *k = nullptr;
    ASSERT_EQ(gcb_stands_begin(0, nullptr, nullptr, nullptr, &o, &k), GCB_OK);
    gcb_tables *t = nullptr;
    ASSERT_EQ(gcb_stands_finish(k, nullptr, 0, nullptr, &t), GCB_OK);
    gcb_stands_free(k);
    EXPECT_STREQ(gcb_table_name(GCB_TABLE_PROPOSALS), "proposals");
    EXPECT_STREQ(gcb_table_name(GCB_TABLE_REMOVALS), "removals");
    EXPECT_STREQ(gcb_table_name(GCB_TABLE_HOLDING), "holding");
    EXPECT_EQ(gcb_tables_rows(t, GCB_TABLE_PROPOSALS), 0);
    EXPECT_EQ(gcb_tables_column_type(t, GCB_TABLE_PROPOSALS, column(t, GCB_TABLE_PROPOSALS, "operation")),
              GCB_COLUMN_TEXT);
    EXPECT_EQ(gcb_tables_rows(t, GCB_TABLE_REMOVALS), 0);
    EXPECT_GE(column(t, GCB_TABLE_REMOVALS, "stem_volume"), 0);
    EXPECT_GE(column(t, GCB_TABLE_STANDS, "stem_volume_total"), 0);
    ASSERT_EQ(gcb_tables_rows(t, GCB_TABLE_HOLDING), 1);
    const int stands = column(t, GCB_TABLE_HOLDING, "stands"), area = column(t, GCB_TABLE_HOLDING, "area");
    EXPECT_EQ(static_cast<const int64_t *>(gcb_tables_column_data(t, GCB_TABLE_HOLDING, stands))[0], 0);
    EXPECT_EQ(static_cast<const double *>(gcb_tables_column_data(t, GCB_TABLE_HOLDING, area))[0], 0.0);
    gcb_tables_free(t);
}

}  // namespace
