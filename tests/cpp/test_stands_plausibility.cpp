// The stand kernel's plausibility warnings: the texts, hints and order of
// each kind of warning on one stratum, the positions of a block's warnings,
// and the strata that strict ranges fail.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iomanip>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "stands_kernel.h"

namespace {

using gcb_stands::Block;
using gcb_stands::Table;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Warning {
    const char *column;
    double value;
    const char *reason, *hint, *text;
};

struct StratumCase {
    const char *name;
    std::vector<std::pair<int, double>> set;   // inputs other than the ordinary stratum's
    std::vector<int> absent;                   // columns the stand table lacks
    double tree_list_ba;
    bool keeps_N;
    std::vector<Warning> warnings;
};

// An ordinary pine stratum (H_gM/D_gM 0.89), every column present.
Block ordinary_block(int64_t n)
{
    Block b;
    b.n = n;
    const std::pair<int, double> values[] = {
        {GCB_STAND_SPECIES, 1}, {GCB_STAND_BA, 20}, {GCB_STAND_N, 800}, {GCB_STAND_D_GM, 18},
        {GCB_STAND_H_GM, 16}, {GCB_STAND_AGE, 60}, {GCB_STAND_A, 50}, {GCB_STAND_SITE, 3},
        {GCB_STAND_BA_TOTAL, 30}, {GCB_STAND_DELTA_VAR, 18}, {GCB_STAND_TEMPERATURE_SUM, 1200}};
    for (int c = 0; c < GCB_STAND_INPUTS; ++c) b.col[c].assign(n, kNaN);
    for (const auto &[c, v] : values) {
        b.col[c].assign(n, v);
        b.present[c] = true;
    }
    for (int64_t i = 0; i < n; ++i) {
        b.stand.push_back(0);
        b.row.push_back(100 + 3 * i);
    }
    return b;
}

bool same(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0 || (std::isnan(x) && std::isnan(y)); }

const gcb_stands::Column &column(const Table &t, const char *name)
{
    const gcb_stands::Column *c = t.find(name);
    if (c == nullptr) throw std::runtime_error(std::string("no column ") + name);
    return *c;
}

// Each kind of warning, its text and hint word for word.
const StratumCase kStrata[] = {
    {"an ordinary stratum", {}, {}, 20.5, false,
     {}},
    {"diameters in mm", {{GCB_STAND_D_GM, 180.0}}, {}, 20.5, false,
     {
         {"D_gM", 180.0, "above_range", "diameters in mm?",
          "D_gM 180 cm above the realistic 80 cm: diameters in mm?"},
     }},
    {"diameters in m", {{GCB_STAND_D_GM, 0.18}}, {}, 20.5, false,
     {
         {"D_gM", 0.18, "below_range", "diameters in m?",
          "D_gM 0.18 cm below the realistic 1 cm for a stratum taller than breast height: diameters in m?"},
     }},
    {"a thin stratum below breast height", {{GCB_STAND_D_GM, 0.5}, {GCB_STAND_H_GM, 1.2}}, {}, 20.5, false,
     {}},
    {"heights in dm", {{GCB_STAND_H_GM, 160.0}}, {}, 20.5, false,
     {
         {"H_gM", 160.0, "above_range", "heights in dm?",
          "H_gM 160 m above the realistic 45 m: heights in dm?"},
     }},
    {"heights in cm", {{GCB_STAND_H_GM, 1600.0}}, {}, 20.5, false,
     {
         {"H_gM", 1600.0, "above_range", "heights in cm?",
          "H_gM 1600 m above the realistic 45 m: heights in cm?"},
     }},
    {"a height no slip explains", {{GCB_STAND_H_GM, 10000.0}}, {}, 20.5, false,
     {
         {"H_gM", 10000.0, "above_range", "",
          "H_gM 10000 m above the realistic 45 m"},
     }},
    {"N not measured", {{GCB_STAND_N, 0.0}}, {}, 20.5, false,
     {}},
    {"N below its range", {{GCB_STAND_N, 5.0}}, {}, 20.5, false,
     {
         {"N", 5.0, "below_range", "",
          "N 5 1/ha below the realistic 10 1/ha"},
     }},
    {"no basal area", {{GCB_STAND_BA, 0.0}}, {}, 20.5, false,
     {
         {"BA", 0.0, "below_range", "",
          "BA 0 m2/ha below the realistic 0.01 m2/ha for a stratum taller than breast height"},
     }},
    {"a young stratum of 1.6 m listed by height class, without BA or D_gM",
     {{GCB_STAND_BA, 0.0}, {GCB_STAND_D_GM, kNaN}, {GCB_STAND_H_GM, 1.6}, {GCB_STAND_N, 800.0}}, {}, 20.5, false,
     {}},
    {"basal area -0", {{GCB_STAND_BA, -0.0}}, {}, 20.5, false,
     {
         {"BA", -0.0, "below_range", "",
          "BA -0 m2/ha below the realistic 0.01 m2/ha for a stratum taller than breast height"},
     }},
    {"a huge diameter", {{GCB_STAND_D_GM, 1e+200}}, {}, 20.5, false,
     {
         {"D_gM", 1e+200, "above_range", "",
          "D_gM 1e+200 cm above the realistic 80 cm"},
     }},
    {"an unknown species", {{GCB_STAND_SPECIES, 12.0}, {GCB_STAND_H_GM, 40.0}, {GCB_STAND_D_GM, 15.0}}, {}, 20.5, false,
     {
         {"species", 12.0, "unknown_code", "",
          "species 12 is not a code of species (1 pine, 2 spruce, 3 white_birch, 4 pubescent_birch, 5 aspen, 6 grey_alder, 7 black_alder, 8 other_coniferous, 9 other_broadleaved); models take it as their 'any other value' case"},
         {"H_gM/D_gM", 2.6666666666666665, "ratio_outside", "",
          "H_gM/D_gM 2.67 m/cm (H_gM 40, D_gM 15) outside 0.3 to 2.5 for species 12"},
     }},
    {"a missing species", {{GCB_STAND_SPECIES, kNaN}, {GCB_STAND_H_GM, 40.0}, {GCB_STAND_D_GM, 15.0}}, {}, 20.5, false,
     {
         {"species", kNaN, "missing_code", "",
          "species is missing: no code of species"},
         {"H_gM/D_gM", 2.6666666666666665, "ratio_outside", "",
          "H_gM/D_gM 2.67 m/cm (H_gM 40, D_gM 15) outside 0.3 to 2.5 for species nan"},
     }},
    {"an infinite site", {{GCB_STAND_SITE, kInf}}, {}, 20.5, false,
     {}},
    {"a site between codes", {{GCB_STAND_SITE, 2.5}}, {}, 20.5, false,
     {
         {"site", 2.5, "unknown_code", "",
          "site 2.5 is not a code of site_type (1 OMaT, 2 OMT, 3 MT, 4 VT, 5 CT, 6 ClT, 7 rocky, 8 fell); models take it as their 'any other value' case"},
     }},
    {"a slender pine", {{GCB_STAND_H_GM, 25.0}, {GCB_STAND_D_GM, 10.0}}, {}, 20.5, false,
     {
         {"H_gM/D_gM", 2.5, "ratio_outside", "",
          "H_gM/D_gM 2.5 m/cm (H_gM 25, D_gM 10) outside 0.3 to 2 for species 1"},
     }},
    {"a slender other conifer", {{GCB_STAND_SPECIES, 8.0}, {GCB_STAND_H_GM, 25.0}, {GCB_STAND_D_GM, 10.0}}, {}, 20.5, false,
     {
         {"H_gM/D_gM", 2.5, "ratio_outside", "",
          "H_gM/D_gM 2.5 m/cm (H_gM 25, D_gM 10) outside 0.3 to 2 for species 8"},
     }},
    {"a birch as slender", {{GCB_STAND_SPECIES, 3.0}, {GCB_STAND_H_GM, 24.0}, {GCB_STAND_D_GM, 10.0}}, {}, 20.5, false,
     {}},
    {"a stout spruce", {{GCB_STAND_SPECIES, 2.0}, {GCB_STAND_H_GM, 5.0}, {GCB_STAND_D_GM, 20.0}}, {}, 20.5, false,
     {
         {"H_gM/D_gM", 0.25, "ratio_outside", "",
          "H_gM/D_gM 0.25 m/cm (H_gM 5, D_gM 20) outside 0.3 to 2 for species 2"},
     }},
    {"a slender stratum at the ratio's diameter", {{GCB_STAND_H_GM, 12.5}, {GCB_STAND_D_GM, 5.0}}, {}, 20.5, false,
     {
         {"H_gM/D_gM", 2.5, "ratio_outside", "",
          "H_gM/D_gM 2.5 m/cm (H_gM 12.5, D_gM 5) outside 0.3 to 2 for species 1"},
     }},
    {"a stout stratum of breast height", {{GCB_STAND_H_GM, 1.3}, {GCB_STAND_D_GM, 5.0}}, {}, 20.5, false,
     {}},
    {"diameters in m, at the low end", {{GCB_STAND_D_GM, 0.01}}, {}, 20.5, false,
     {
         {"D_gM", 0.01, "below_range", "diameters in m?",
          "D_gM 0.01 cm below the realistic 1 cm for a stratum taller than breast height: diameters in m?"},
     }},
    {"a slender stratum below the ratio's diameter", {{GCB_STAND_H_GM, 12.0}, {GCB_STAND_D_GM, 4.9}}, {}, 20.5, false,
     {}},
    {"a tree list off the basal area", {}, {}, 22.0, false,
     {
         {"BA", 22.0, "tree_list_ba", "",
          "the tree list's basal area 22 m2/ha is 10.0 % off the stratum's BA 20 m2/ha (more than 5 %)"},
     }},
    {"a tree list off with N kept", {}, {}, 14.2, true,
     {
         {"BA", 14.2, "tree_list_ba", "the models' own lists keep the measured N, not BA",
          "the tree list's basal area 14.2 m2/ha is 29.0 % off the stratum's BA 20 m2/ha (more than 5 %): the models' own lists keep the measured N 800/ha, not BA"},
     }},
    {"no tree list", {}, {}, kNaN, true,
     {}},
    {"a temperature sum the table lacks", {{GCB_STAND_TEMPERATURE_SUM, 12000.0}}, {GCB_STAND_TEMPERATURE_SUM}, 20.5, false,
     {}},
    {"a temperature sum above its range", {{GCB_STAND_TEMPERATURE_SUM, 12000.0}}, {}, 20.5, false,
     {
         {"temperature_sum", 12000.0, "above_range", "",
          "temperature_sum 12000 degree d above the realistic 1700 degree d"},
     }},
    {"a missing age at breast height", {{GCB_STAND_A, 0.0}}, {}, 20.5, false,
     {}},
    {"several warnings, in the order of the ranges", {{GCB_STAND_SPECIES, 12.0}, {GCB_STAND_D_GM, 250.0}, {GCB_STAND_H_GM, 180.0}, {GCB_STAND_AGE, 400.0}}, {}, 26.0, true,
     {
         {"D_gM", 250.0, "above_range", "diameters in mm?",
          "D_gM 250 cm above the realistic 80 cm: diameters in mm?"},
         {"H_gM", 180.0, "above_range", "heights in dm?",
          "H_gM 180 m above the realistic 45 m: heights in dm?"},
         {"Age", 400.0, "above_range", "",
          "Age 400 a above the realistic 350 a"},
         {"species", 12.0, "unknown_code", "",
          "species 12 is not a code of species (1 pine, 2 spruce, 3 white_birch, 4 pubescent_birch, 5 aspen, 6 grey_alder, 7 black_alder, 8 other_coniferous, 9 other_broadleaved); models take it as their 'any other value' case"},
         {"BA", 26.0, "tree_list_ba", "the models' own lists keep the measured N, not BA",
          "the tree list's basal area 26 m2/ha is 30.0 % off the stratum's BA 20 m2/ha (more than 5 %): the models' own lists keep the measured N 800/ha, not BA"},
     }},
};

TEST(StandsPlausibility, WarningsOfOneStratum)
{
    for (const StratumCase &c : kStrata) {
        SCOPED_TRACE(c.name);
        Block b = ordinary_block(1);
        for (const auto &[input, v] : c.set) b.col[input][0] = v;
        for (int input : c.absent) b.present[input] = false;
        const Table t = gcb_stands::plausibility(b, {c.tree_list_ba}, {}, {static_cast<uint8_t>(c.keeps_N)});
        ASSERT_EQ(t.rows, static_cast<int64_t>(c.warnings.size()));
        for (int64_t r = 0; r < t.rows; ++r) {
            const Warning &w = c.warnings[r];
            EXPECT_EQ(column(t, "row").i64[r], 100);
            EXPECT_EQ(column(t, "stand").i64[r], 0);
            EXPECT_EQ(column(t, "stratum").i64[r], 0);
            EXPECT_EQ(column(t, "column").text(r), w.column);
            EXPECT_TRUE(same(column(t, "value").f64[r], w.value))
                << std::setprecision(17) << column(t, "value").f64[r] << " for " << w.value;
            EXPECT_EQ(column(t, "reason").text(r), w.reason);
            EXPECT_EQ(column(t, "hint").text(r), w.hint);
            EXPECT_EQ(column(t, "text").text(r), w.text);
        }
    }
}

// Warnings in stratum order, each with its stratum's input row and block
// position; strict ranges fail each stratum at its first warning of a stage,
// the inputs stage first.
TEST(StandsPlausibility, BlockAndStrictRanges)
{
    Block b = ordinary_block(4);
    b.col[GCB_STAND_N][1] = 5;
    b.col[GCB_STAND_H_GM][1] = 160;
    b.col[GCB_STAND_SITE][3] = 9;
    const Table t = gcb_stands::plausibility(b, {22, 22, 20.5, 20}, {}, {0, 0, 0, 0});
    const std::vector<int64_t> rows = {100, 103, 103, 103, 109}, strata = {0, 1, 1, 1, 3};
    const std::vector<std::string> reasons = {"tree_list_ba", "below_range", "above_range", "tree_list_ba",
                                              "unknown_code"};
    ASSERT_EQ(t.rows, 5);
    for (int64_t r = 0; r < t.rows; ++r) {
        EXPECT_EQ(column(t, "row").i64[r], rows[r]);
        EXPECT_EQ(column(t, "stand").i64[r], strata[r]);
        EXPECT_EQ(column(t, "stratum").i64[r], strata[r]);
        EXPECT_EQ(column(t, "reason").text(r), reasons[r]);
    }
    const std::string off = "the tree list's basal area 22 m2/ha is 10.0 % off the stratum's BA 20 m2/ha (more than 5 %)";
    const struct {
        int64_t stratum;
        std::string stage, text;
    } expected[] = {
        {1, "inputs", "N 5 1/ha below the realistic 10 1/ha"},
        {3, "inputs", "site 9 is not a code of site_type (1 OMaT, 2 OMT, 3 MT, 4 VT, 5 CT, 6 ClT, 7 rocky, 8 fell); "
                      "models take it as their 'any other value' case"},
        {0, "tree list", off},
        {1, "tree list", off},
    };
    const std::vector<gcb_stands::RangeFailure> failed = gcb_stands::range_failures(t);
    ASSERT_EQ(failed.size(), std::size(expected));
    for (std::size_t k = 0; k < failed.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(failed[k].stratum, expected[k].stratum);
        EXPECT_EQ(failed[k].stage, expected[k].stage);
        EXPECT_EQ(failed[k].text, expected[k].text);
    }
}

// No strata, or strata without a tree list: the table keeps its columns.
TEST(StandsPlausibility, ColumnsOfAnEmptyTable)
{
    const std::pair<const char *, int> columns[] = {
        {"row", GCB_COLUMN_INT64}, {"stand", GCB_COLUMN_INT64}, {"stratum", GCB_COLUMN_INT64},
        {"column", GCB_COLUMN_TEXT}, {"value", GCB_COLUMN_DOUBLE}, {"reason", GCB_COLUMN_TEXT},
        {"hint", GCB_COLUMN_TEXT}, {"text", GCB_COLUMN_TEXT}};
    const Table empty = gcb_stands::plausibility(ordinary_block(0), {}, {}, {});
    const Table unlisted = gcb_stands::plausibility(ordinary_block(2), {}, {}, {});
    for (const Table *t : {&empty, &unlisted}) {
        EXPECT_EQ(t->rows, 0);
        ASSERT_EQ(t->columns.size(), std::size(columns));
        for (std::size_t c = 0; c < std::size(columns); ++c) {
            EXPECT_EQ(t->columns[c].name, columns[c].first);
            EXPECT_EQ(t->columns[c].type, columns[c].second);
            EXPECT_EQ(t->columns[c].size(), 0);
        }
        EXPECT_TRUE(gcb_stands::range_failures(*t).empty());
    }
}

}  // namespace
