// The stand kernel against hostile options and strata: each option outside
// its range refused up front with its own message, a block no memory holds,
// codes outside their tables failed, one failure row a stratum, texts in the
// words of the user's inputs, and the warnings of model outputs outside
// their physical range.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "growcalc_batch.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// One stratum a row: species, BA, N, D_gM, H_gM, Age, site, and optionally BA_total, region, soil.
struct Block {
    std::vector<double> col[GCB_STAND_INPUTS];
    std::vector<int64_t> stand, row;
    bool given[GCB_STAND_INPUTS] = {};

    Block &add(int64_t s, double species, double BA, double N, double D_gM, double H_gM, double Age, double site)
    {
        const double v[] = {species, BA, N, D_gM, H_gM, Age, site};
        const int at[] = {GCB_STAND_SPECIES, GCB_STAND_BA,  GCB_STAND_N,   GCB_STAND_D_GM,
                          GCB_STAND_H_GM,    GCB_STAND_AGE, GCB_STAND_SITE};
        for (int c = 0; c < GCB_STAND_INPUTS; ++c) col[c].push_back(kNaN);
        for (int k = 0; k < 7; ++k) {
            col[at[k]].back() = v[k];
            given[at[k]] = true;
        }
        stand.push_back(s);
        row.push_back(static_cast<int64_t>(row.size()));
        return *this;
    }
    Block &set(int input, double v)
    {
        col[input].back() = v;
        given[input] = true;
        return *this;
    }
    std::vector<gcb_column> columns() const
    {
        std::vector<gcb_column> c(GCB_STAND_INPUTS, gcb_column{nullptr, 0});
        for (int k = 0; k < GCB_STAND_INPUTS; ++k)
            if (given[k]) c[k] = gcb_column{col[k].data(), sizeof(double)};
        return c;
    }
};

Block ordinary()
{
    Block b;
    b.add(0, 1, 14, 0, 18, 16, 60, 3);
    b.add(0, 2, 6, 0, 14, 12, 60, 3);
    return b;
}

struct Tables {
    gcb_tables *t = nullptr;
    ~Tables() { gcb_tables_free(t); }
    int column(int table, const char *name) const
    {
        for (int c = 0; c < gcb_tables_columns(t, table); ++c)
            if (std::string(gcb_tables_column_name(t, table, c)) == name) return c;
        ADD_FAILURE() << "no column " << name;
        return 0;
    }
    int64_t rows(int table) const { return gcb_tables_rows(t, table); }
    std::string text(int table, const char *name, int64_t r) const
    {
        const int c = column(table, name);
        return gcb_tables_text(t, table, c, static_cast<const int32_t *>(gcb_tables_column_data(t, table, c))[r]);
    }
    int64_t whole(int table, const char *name, int64_t r) const
    {
        return static_cast<const int64_t *>(gcb_tables_column_data(t, table, column(table, name)))[r];
    }
    double real(int table, const char *name, int64_t r) const
    {
        return static_cast<const double *>(gcb_tables_column_data(t, table, column(table, name)))[r];
    }
};

// begin's status and text.
std::pair<int, std::string> begin_only(const Block &b, const gcb_stands_options &o, int64_t n = -1)
{
    const std::vector<gcb_column> c = b.columns();
    gcb_stands_run *run = nullptr;
    const int rc = gcb_stands_begin(n < 0 ? static_cast<int64_t>(b.stand.size()) : n, c.data(), b.stand.data(),
                                    b.row.data(), &o, &run);
    std::string text = gcb_stands_error(run);
    gcb_stands_free(run);
    return {rc, text};
}

void run(const Block &b, const gcb_stands_options &o, Tables &out)
{
    const std::vector<gcb_column> c = b.columns();
    gcb_stands_run *run = nullptr;
    ASSERT_EQ(gcb_stands_begin(static_cast<int64_t>(b.stand.size()), c.data(), b.stand.data(), b.row.data(), &o,
                               &run),
              GCB_OK)
        << gcb_stands_error(run);
    ASSERT_EQ(gcb_stands_finish(run, nullptr, 0, nullptr, &out.t), GCB_OK) << gcb_stands_error(run);
    gcb_stands_free(run);
}

gcb_stands_options defaults()
{
    gcb_stands_options o;
    gcb_stands_options_init(&o);
    return o;
}

TEST(StandsHostile, EachOptionOutsideItsRangeIsRefusedWithItsOwnMessage)
{
    struct Case {
        const char *name;
        void (*set)(gcb_stands_options &);
        const char *text;
    };
    const Case cases[] = {
        {"class width 0", [](gcb_stands_options &o) { o.class_width = 0; },
         "class width must be a number from 0.1 to 50 cm, not 0"},
        {"class width 1e-9", [](gcb_stands_options &o) { o.class_width = 1e-9; },
         "class width must be a number from 0.1 to 50 cm, not 1e-09"},
        {"class width NaN", [](gcb_stands_options &o) { o.class_width = kNaN; },
         "class width must be a number from 0.1 to 50 cm, not nan"},
        {"max_class_count 2", [](gcb_stands_options &o) { o.max_class_count = 2; },
         "max_class_count must be from 3 to 100000 classes, not 2"},
        {"min_class_N -1", [](gcb_stands_options &o) { o.min_class_N = -1; },
         "min_class_N (the fewest stems of a class) must be a number from 0 to 1e+150 stems/ha, not -1"},
        {"lower bound 1e300", [](gcb_stands_options &o) { o.lower_bound = 1e300; },
         "lower bound must be a number from 0 to 50 cm, not 1e+300"},
        {"lower bound -1e300", [](gcb_stands_options &o) { o.lower_bound = -1e300; },
         "lower bound must be a number from 0 to 50 cm, not -1e+300"},
        {"kv 2", [](gcb_stands_options &o) { o.kv = 2; }, "kv must be 0 or 1, not 2"},
        {"yasso -1", [](gcb_stands_options &o) { o.yasso = -1; }, "yasso must be 0 or 1, not -1"},
        {"N_model inf", [](gcb_stands_options &o) { o.N_model = kInf; }, "N_model must be a finite number, not inf"},
        {"temperature sum NaN", [](gcb_stands_options &o) { o.temperature_sum = kNaN; },
         "temperature sum must be a number from 1 to 5000 degree days, not nan"},
        {"temperature sum 0", [](gcb_stands_options &o) { o.temperature_sum = 0; },
         "temperature sum must be a number from 1 to 5000 degree days, not 0"},
        {"region 4", [](gcb_stands_options &o) { o.region = 4; },
         "region 4 is not a code of region (1 southern, 2 middle, 3 northern)"},
        {"region 1.5", [](gcb_stands_options &o) { o.region = 1.5; },
         "region 1.5 is not a code of region (1 southern, 2 middle, 3 northern)"},
        {"region -7", [](gcb_stands_options &o) { o.region = -7; },
         "region -7 is not a code of region (1 southern, 2 middle, 3 northern)"},
        {"region inf", [](gcb_stands_options &o) { o.region = kInf; },
         "region inf is not a code of region (1 southern, 2 middle, 3 northern)"},
        {"region nan", [](gcb_stands_options &o) { o.region = kNaN; },
         "region nan is not a code of region (1 southern, 2 middle, 3 northern)"},
        {"soil 9", [](gcb_stands_options &o) { o.soil = 9; }, "soil 9 is not a code of soil (0 mineral, 1 peatland)"},
        {"young class width 0", [](gcb_stands_options &o) { o.young_class_width = 0; },
         "young class width must be a number from 0.01 to 5 m, not 0"},
        {"young classes -1", [](gcb_stands_options &o) { o.young_classes = -1; },
         "young classes must be from 1 to 100, not -1"},
        {"bucking step 1e-15", [](gcb_stands_options &o) { o.bucking_step = 1e-15; },
         "bucking step must be at least 0.01 m, not 1e-15"},
        {"young sd code 3", [](gcb_stands_options &o) { o.young_sd_code = 3; },
         "young_sd_code 3 is not a code of sd_code (1 narrow, 2 wide)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        gcb_stands_options o = defaults();
        c.set(o);
        const auto [rc, text] = begin_only(ordinary(), o);
        EXPECT_EQ(rc, GCB_BAD_ARGUMENT);
        EXPECT_EQ(text, c.text);
    }
    // the bounds themselves are taken
    gcb_stands_options o = defaults();
    o.class_width = 0.1;
    o.lower_bound = 0;
    o.min_class_N = 0;
    o.region = 3;
    o.soil = 1;
    EXPECT_EQ(begin_only(ordinary(), o).first, GCB_OK);
}

TEST(StandsHostile, ABlockNoMemoryHoldsIsNoMemory)
{
    const Block b = ordinary();
    const auto [rc, text] = begin_only(b, defaults(), int64_t{1} << 62);
    EXPECT_EQ(rc, GCB_NO_MEMORY);
    EXPECT_EQ(text, "not enough memory for the block (give fewer strata a block)");
}

// One stratum among ordinary ones: its single failure row (stage, text).
TEST(StandsHostile, OneFailureRowAStratumInTheWordsOfItsInputs)
{
    struct Case {
        const char *name;
        double species, BA, N, D_gM, H_gM, Age, site;
        const char *stage, *text;
    };
    const Case cases[] = {
        {"D_gM -inf", 1, 14, 0, -kInf, 16, 60, 3, "inputs", "D_gM=-inf is out of range (|D_gM| above 1e+150)"},
        {"D_gM missing, no N", 1, 14, 0, kNaN, 16, 60, 3, "inputs",
         "D_gM is missing (a stratum above breast height needs D_gM, or N for a tree list by height class)"},
        {"D_gM negative, no N", 1, 14, 0, -3, 16, 60, 3, "inputs",
         "D_gM=-3 is not positive (a stratum above breast height needs D_gM, or N for a tree list by height class)"},
        {"below breast height, no N", 1, 0, 0, kNaN, 0.8, 5, 3, "inputs", "a young stratum needs N (stems/ha)"},
        {"species 1.5", 1.5, 14, 0, 18, 16, 60, 3, "inputs",
         "species 1.5 is not a code of species (1 pine, 2 spruce, 3 white_birch, 4 pubescent_birch, 5 aspen, "
         "6 grey_alder, 7 black_alder, 8 other_coniferous, 9 other_broadleaved)"},
        {"species 12", 12, 14, 0, 18, 16, 60, 3, "inputs",
         "species 12 is not a code of species (1 pine, 2 spruce, 3 white_birch, 4 pubescent_birch, 5 aspen, "
         "6 grey_alder, 7 black_alder, 8 other_coniferous, 9 other_broadleaved)"},
        {"site 3.7", 1, 14, 0, 18, 16, 60, 3.7, "inputs",
         "site 3.7 is not a code of site_type (1 OMaT, 2 OMT, 3 MT, 4 VT, 5 CT, 6 ClT, 7 rocky, 8 fell)"},
        {"N too few for a class", 1, 14, 1e-3, 18, 16, 60, 3, "tree list",
         "N=0.001 stems/ha is too few for a diameter class of 2 cm (class_count<0"},
        {"H_gM at breast height", 1, 14, 0, 18, 1.3, 60, 3, "height",
         "H_gM=1.3 m is not above breast height (1.3 m): no heights of the curve through the median tree"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Block b = ordinary();
        b.add(1, c.species, c.BA, c.N, c.D_gM, c.H_gM, c.Age, c.site);
        Tables t;
        run(b, defaults(), t);
        ASSERT_EQ(t.rows(GCB_TABLE_FAILURES), 1);
        EXPECT_EQ(t.text(GCB_TABLE_FAILURES, "stage", 0), c.stage);
        const std::string text = t.text(GCB_TABLE_FAILURES, "text", 0);
        EXPECT_EQ(text.substr(0, std::string(c.text).size()), c.text);
        EXPECT_EQ(t.rows(GCB_TABLE_STRATA), 2);
        EXPECT_EQ(t.whole(GCB_TABLE_STANDS, "failed", 1), 1);
    }
}

TEST(StandsHostile, RegionAndSoilColumnsOutsideTheirCodesFailTheirStrata)
{
    Block b = ordinary();
    b.set(GCB_STAND_REGION, 4);
    b.add(1, 1, 14, 0, 18, 16, 60, 3).set(GCB_STAND_SOIL, 9);
    b.add(2, 1, 14, 0, 18, 16, 60, 3).set(GCB_STAND_REGION, kNaN).set(GCB_STAND_SOIL, kNaN);   // the options'
    Tables t;
    run(b, defaults(), t);
    ASSERT_EQ(t.rows(GCB_TABLE_FAILURES), 2);
    EXPECT_EQ(t.text(GCB_TABLE_FAILURES, "text", 0),
              "region 4 is not a code of region (1 southern, 2 middle, 3 northern)");
    EXPECT_EQ(t.text(GCB_TABLE_FAILURES, "text", 1), "soil 9 is not a code of soil (0 mineral, 1 peatland)");
    EXPECT_EQ(t.rows(GCB_TABLE_STRATA), 2);
}

TEST(StandsHostile, ModelOutputsOutsideTheirPhysicalRangeAreWarnedAndNotEstimated)
{
    Block b;
    b.add(0, 1, 14, 0, 24, 20, 1, 3).set(GCB_STAND_BA_TOTAL, 10);   // Age 1: a negative stem density
    b.add(1, 2, 6, 0, 18, 16, 60, 3);
    Tables t;
    run(b, defaults(), t);
    ASSERT_EQ(t.rows(GCB_TABLE_WARNINGS), 2);
    EXPECT_EQ(t.text(GCB_TABLE_WARNINGS, "reason", 0), "below_stratum_ba");
    EXPECT_EQ(t.text(GCB_TABLE_WARNINGS, "text", 0),
              "BA_total 10 m2/ha is below the stratum's BA 14 m2/ha: the stand's basal area holds every stratum's");
    EXPECT_EQ(t.text(GCB_TABLE_WARNINGS, "reason", 1), "outside_model_range");
    const std::string text = t.text(GCB_TABLE_WARNINGS, "text", 1);
    EXPECT_NE(text.find("of Biomass_tree_ZRV at Age 1"), std::string::npos) << text;
    EXPECT_LT(t.real(GCB_TABLE_WARNINGS, "value", 1), 0);
    // the first stratum's classes have no density; the second's have theirs
    int64_t nan = 0, positive = 0;
    for (int64_t r = 0; r < t.rows(GCB_TABLE_TREES); ++r) {
        const double v = t.real(GCB_TABLE_TREES, "density", r);
        (std::isnan(v) ? nan : positive) += 1;
        if (!std::isnan(v)) EXPECT_GT(v, 0);
    }
    EXPECT_GT(nan, 0);
    EXPECT_GT(positive, 0);
}

// A fuzzer's find: strata 100 km tall took seconds a class to buck (a hang
// for taller ones); such classes are not bucked, their strata warned.
TEST(StandsHostile, AbsurdlyTallStrataEndAtOnceWithoutVolumes)
{
    Block b = ordinary();
    b.add(1, 1, 20, 0, 20, 100001, 60, 3);   // H_gM 100 km
    Tables t;
    run(b, defaults(), t);
    ASSERT_EQ(t.rows(GCB_TABLE_STRATA), 3);
    EXPECT_TRUE(std::isnan(t.real(GCB_TABLE_STRATA, "stem_volume", 2)));
    EXPECT_FALSE(std::isnan(t.real(GCB_TABLE_STRATA, "stem_volume", 0)));
    bool warned = false;
    for (int64_t r = 0; r < t.rows(GCB_TABLE_WARNINGS); ++r)
        warned = warned || (t.text(GCB_TABLE_WARNINGS, "column", r) == "stem_volume" &&
                            t.text(GCB_TABLE_WARNINGS, "reason", r) == "outside_model_range");
    EXPECT_TRUE(warned);
}

}  // namespace
