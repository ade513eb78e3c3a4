// The stand assessment through the stand kernel's C interface: young
// strata by height class, volumes and assortments, carbon, dominant height,
// regeneration limits, region and soil, and the stand table (order, main
// species and stratum, thinning, development class).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iomanip>
#include <limits>
#include <string>
#include <vector>

#include "growcalc_batch.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A block of strata: every input NaN until set; a column none of the
// strata sets is absent (NULL).
struct Block {
    std::vector<std::array<double, GCB_STAND_INPUTS>> values;
    std::vector<int64_t> stand, row;
    bool present[GCB_STAND_INPUTS] = {};

    // An ordinary stratum (N and A as not given), or a young one (D_gM NaN, H_gM below 1.3).
    Block &add(int64_t stand_number, double species, double BA, double D_gM, double H_gM, double Age, double site)
    {
        std::array<double, GCB_STAND_INPUTS> v;
        v.fill(kNaN);
        values.push_back(v);
        stand.push_back(stand_number);
        row.push_back(static_cast<int64_t>(row.size()));
        set(GCB_STAND_SPECIES, species).set(GCB_STAND_BA, BA).set(GCB_STAND_D_GM, D_gM);
        return set(GCB_STAND_H_GM, H_gM).set(GCB_STAND_AGE, Age).set(GCB_STAND_SITE, site);
    }
    // Sets an input of the last stratum.
    Block &set(int input, double value)
    {
        values.back()[input] = value;
        present[input] = true;
        return *this;
    }
};

// The five tables of a run, by column name.
struct Tables {
    gcb_tables *t = nullptr;
    Tables() = default;
    Tables(const Tables &) = delete;
    Tables &operator=(const Tables &) = delete;
    ~Tables() { gcb_tables_free(t); }

    int64_t rows(int table) const { return gcb_tables_rows(t, table); }
    int column(int table, const std::string &name) const
    {
        for (int c = 0; c < gcb_tables_columns(t, table); ++c)
            if (name == gcb_tables_column_name(t, table, c)) return c;
        ADD_FAILURE() << "no column " << name << " in " << gcb_table_name(table);
        return -1;
    }
    template <typename T>
    std::vector<T> values(int table, const std::string &name, int type) const
    {
        const int c = column(table, name);
        if (c < 0) return std::vector<T>(static_cast<std::size_t>(rows(table)));
        EXPECT_EQ(gcb_tables_column_type(t, table, c), type) << name;
        const T *data = static_cast<const T *>(gcb_tables_column_data(t, table, c));
        return std::vector<T>(data, data + rows(table));
    }
    std::vector<double> f(int table, const std::string &name) const
    {
        return values<double>(table, name, GCB_COLUMN_DOUBLE);
    }
    std::vector<int64_t> i(int table, const std::string &name) const
    {
        return values<int64_t>(table, name, GCB_COLUMN_INT64);
    }
    std::vector<uint8_t> b(int table, const std::string &name) const
    {
        return values<uint8_t>(table, name, GCB_COLUMN_BOOL);
    }
    std::vector<std::string> s(int table, const std::string &name) const
    {
        const std::vector<int32_t> code = values<int32_t>(table, name, GCB_COLUMN_TEXT);
        std::vector<std::string> out;
        const int c = column(table, name);
        for (int32_t k : code) out.emplace_back(c < 0 ? "" : gcb_tables_text(t, table, c, k));
        return out;
    }
    // The row of the stratum at block position p in a table (-1 if none).
    int64_t row_of(int table, int64_t p) const
    {
        const std::vector<int64_t> at = i(table, "stratum");
        const auto it = std::find(at.begin(), at.end(), p);
        return it == at.end() ? -1 : it - at.begin();
    }
};

// Runs the kernel over the block (heights from the kernel's curve unless given per class by `height`).
void run(const Block &block, const gcb_stands_options &options, Tables &out,
         double (*height)(double d) = nullptr)
{
    const int64_t n = static_cast<int64_t>(block.values.size());
    std::vector<std::vector<double>> columns(GCB_STAND_INPUTS);
    std::vector<gcb_column> inputs(GCB_STAND_INPUTS);
    for (int j = 0; j < GCB_STAND_INPUTS; ++j) {
        for (const auto &v : block.values) columns[j].push_back(v[j]);
        inputs[j] = gcb_column{block.present[j] ? columns[j].data() : nullptr, sizeof(double)};
    }
    gcb_stands_run *r = nullptr;
    ASSERT_EQ(gcb_stands_begin(n, inputs.data(), block.stand.data(), block.row.data(), &options, &r), GCB_OK)
        << gcb_stands_error(r);
    std::vector<double> h;
    if (height != nullptr) {
        const double *d = nullptr;
        const int64_t k = gcb_stands_classes(r, nullptr, &d);
        for (int64_t c = 0; c < k; ++c) h.push_back(height(d[c]));
    }
    EXPECT_EQ(gcb_stands_finish(r, height ? h.data() : nullptr, static_cast<int64_t>(h.size()), "test_height",
                                &out.t),
              GCB_OK);
    gcb_stands_free(r);
}

gcb_stands_options defaults()
{
    gcb_stands_options o;
    gcb_stands_options_init(&o);
    o.threads = 2;
    return o;
}

constexpr const char *kNormal = "Normal_height_distribution";

TEST(StandsAssess, YoungStrataGetTheirModelOrFail)
{
    struct Case {
        const char *name;
        double species, D_gM, H_gM, N, H_x, H_ari;
        const char *model;      // the young model, or the failing one ("" at the inputs stage)
        bool fails;
    } const cases[] = {
        {"pine with H_x", 1, kNaN, 1.1, 2000, 1.6, kNaN, "Height_distribution_young_pine_Weibull_Siipilehto", false},
        {"other conifer with H_x and D_gM", 8, 0.8, 1.0, 2200, 1.4, kNaN,
         "Height_distribution_young_pine_with_diameters_Weibull_Siipilehto", false},
        {"spruce with H_ari, taller than 1.3 m", 2, kNaN, 2.5, 1800, kNaN, 2.3,
         "Height_distribution_young_plantation_spruce_Valkonen", false},
        {"birch with D_gM", 3, 1.0, 1.2, 1500, kNaN, kNaN, "Normal_height_distribution_with_diameters", false},
        {"pine without H_x", 1, kNaN, 0.8, 2500, kNaN, kNaN, kNormal, false},
        {"spruce, D_gM 0, H_x ignored", 2, 0.0, 0.9, 1000, 1.5, kNaN, kNormal, false},
        {"no stem number", 2, kNaN, 0.5, 0, kNaN, kNaN, "", true},
        {"spruce with a bad H_ari", 2, kNaN, 0.7, 1200, kNaN, -2.0,
         "Height_distribution_young_plantation_spruce_Valkonen", true},
    };
    Block block;
    block.add(0, 1, 14.0, 24.0, 20.5, 65, 3);          // an ordinary stratum first
    for (const Case &c : cases) {
        block.add(static_cast<int64_t>(block.stand.size()), c.species, 0.0, c.D_gM, c.H_gM, 6, 3)
            .set(GCB_STAND_N, c.N).set(GCB_STAND_H_X, c.H_x).set(GCB_STAND_H_ARI, c.H_ari);
    }
    Tables t;
    run(block, defaults(), t);
    const auto model = t.s(GCB_TABLE_STRATA, "young_model"), note = t.s(GCB_TABLE_STRATA, "note");
    const auto total = t.f(GCB_TABLE_STRATA, "total"), stems = t.f(GCB_TABLE_STRATA, "stems");
    const auto classes = t.i(GCB_TABLE_STRATA, "classes");
    const auto stage = t.s(GCB_TABLE_FAILURES, "stage"), failed_model = t.s(GCB_TABLE_FAILURES, "model"),
               text = t.s(GCB_TABLE_FAILURES, "text");
    const int64_t ordinary = t.row_of(GCB_TABLE_STRATA, 0);
    ASSERT_EQ(ordinary, 0);
    EXPECT_EQ(model[0], "");
    EXPECT_EQ(note[0], "");
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const Case &c = cases[k];
        SCOPED_TRACE(c.name);
        const int64_t p = static_cast<int64_t>(k) + 1;
        const int64_t s = t.row_of(GCB_TABLE_STRATA, p), f = t.row_of(GCB_TABLE_FAILURES, p);
        if (c.fails) {
            ASSERT_EQ(s, -1);
            ASSERT_GE(f, 0);
            EXPECT_EQ(stage[f], *c.model ? "tree list" : "inputs");
            EXPECT_EQ(failed_model[f], c.model);
            if (*c.model == '\0') EXPECT_EQ(text[f], "a young stratum needs N (stems/ha)");
            else EXPECT_FALSE(text[f].empty());
            continue;
        }
        ASSERT_GE(s, 0);
        EXPECT_EQ(f, -1);
        EXPECT_EQ(model[s], c.model);
        EXPECT_EQ(note[s], "young stratum: tree list by height class; no biomass");
        EXPECT_GT(classes[s], 0);
        EXPECT_TRUE(std::isnan(total[s]));          // no biomass for a young stratum
        EXPECT_NEAR(stems[s], c.N, 1e-6 * c.N);
    }
    // the tables in block order, the young strata among the others
    for (int table : {GCB_TABLE_TREES, GCB_TABLE_STRATA, GCB_TABLE_FAILURES}) {
        const auto at = t.i(table, "stratum");
        EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << gcb_table_name(table);
    }
    // the stand table: every stand, a stand of a failed young stratum with no strata
    EXPECT_EQ(t.rows(GCB_TABLE_STANDS), static_cast<int64_t>(std::size(cases)) + 1);
}

TEST(StandsAssess, VolumesCarbonAndSumsPerStratumAndStand)
{
    gcb_stands_options o = defaults();
    // log types for pine only: the birch stratum's stems are bucked into nothing
    const int group[] = {GCB_GROUP_PINE, GCB_GROUP_PINE};
    const char *assortment[] = {"sawlog", "pulpwood"};
    const double min_top[] = {15, 6}, length[] = {4.9, 3.0}, price[] = {70, 22};
    o.n_log_types = 2;
    o.log_group = group;
    o.log_assortment = assortment;
    o.log_min_top = min_top;
    o.log_length = length;
    o.log_price = price;
    o.carbon_fraction = 0.4;
    Block block;
    block.add(7, 1, 14.0, 24.0, 20.5, 65, 3);
    block.add(7, 3, 4.0, 15.0, 17.0, 50, 3);
    Tables t;
    run(block, o, t);
    for (int table : {GCB_TABLE_TREES, GCB_TABLE_STRATA, GCB_TABLE_STANDS}) {
        SCOPED_TRACE(gcb_table_name(table));
        const auto total = t.f(table, "total"), carbon = t.f(table, "carbon"), co2 = t.f(table, "CO2");
        for (std::size_t r = 0; r < total.size(); ++r) {
            if (table != GCB_TABLE_STANDS) {
                EXPECT_EQ(carbon[r], total[r] * 0.4);
            }
            EXPECT_EQ(co2[r], carbon[r] * (44.0 / 12.0));
        }
    }
    const auto species = t.f(GCB_TABLE_TREES, "species"), stem = t.f(GCB_TABLE_TREES, "stem_volume"),
               saw = t.f(GCB_TABLE_TREES, "volume_sawlog"), pulp = t.f(GCB_TABLE_TREES, "volume_pulpwood"),
               left = t.f(GCB_TABLE_TREES, "leftover"), value = t.f(GCB_TABLE_TREES, "value"),
               saw_value = t.f(GCB_TABLE_TREES, "value_sawlog");
    bool sawn = false;
    for (std::size_t r = 0; r < species.size(); ++r) {
        SCOPED_TRACE(testing::Message() << "class " << r);
        ASSERT_TRUE(std::isfinite(stem[r]));
        if (species[r] == 3) {
            EXPECT_EQ(saw[r], 0.0);
            EXPECT_EQ(pulp[r], 0.0);
            EXPECT_EQ(value[r], 0.0);
            EXPECT_EQ(left[r], stem[r]);
        } else {
            EXPECT_NEAR(saw[r] + pulp[r] + left[r], stem[r], 1e-12 * stem[r]);
            EXPECT_NEAR(saw_value[r], saw[r] * 70, 1e-12 * saw_value[r]);
            sawn = sawn || saw[r] > 0;
        }
    }
    EXPECT_TRUE(sawn);
    // per stratum and stand: sums in row order
    const auto of = t.i(GCB_TABLE_TREES, "stratum");
    const auto strata_volume = t.f(GCB_TABLE_STRATA, "stem_volume");
    std::vector<double> sum(2, 0.0);
    for (std::size_t r = 0; r < of.size(); ++r) sum[of[r]] += stem[r];
    EXPECT_EQ(strata_volume[0], sum[0]);
    EXPECT_EQ(strata_volume[1], sum[1]);
    EXPECT_EQ(t.f(GCB_TABLE_STANDS, "stem_volume")[0], 0.0 + strata_volume[0] + strata_volume[1]);
    EXPECT_EQ(t.f(GCB_TABLE_STANDS, "carbon")[0],
              0.0 + t.f(GCB_TABLE_STRATA, "carbon")[0] + t.f(GCB_TABLE_STRATA, "carbon")[1]);
    EXPECT_EQ(t.s(GCB_TABLE_TREES, "species_name").front(), "pine");
    EXPECT_EQ(t.s(GCB_TABLE_STRATA, "species_name")[1], "white_birch");
}

// Heights equal to the diameters: the dominant height is then the mean
// diameter of the 100 thickest stems per hectare.
double height_is_diameter(double d) { return d; }

TEST(StandsAssess, DominantHeightOfTheThickestHundredStems)
{
    Block block;
    block.add(1, 1, 14.0, 24.0, 20.5, 65, 3);
    block.add(1, 2, 9.0, 16.0, 15.0, 45, 2);
    Tables t;
    run(block, defaults(), t, height_is_diameter);
    const auto of = t.i(GCB_TABLE_TREES, "stratum");
    const auto d = t.f(GCB_TABLE_TREES, "d"), stems = t.f(GCB_TABLE_TREES, "stems");
    const auto H_dom = t.f(GCB_TABLE_STRATA, "H_dom");
    ASSERT_EQ(t.rows(GCB_TABLE_STRATA), 2);
    for (int64_t p = 0; p < 2; ++p) {
        std::vector<std::pair<double, double>> classes;   // d, stems
        for (std::size_t r = 0; r < of.size(); ++r)
            if (of[r] == p) classes.emplace_back(d[r], stems[r]);
        std::sort(classes.begin(), classes.end(), [](auto x, auto y) { return x.first > y.first; });
        double taken = 0, sum = 0;
        for (const auto &[dc, sc] : classes) {
            const double use = std::min(sc, 100.0 - taken);
            if (use <= 0) break;
            sum += use * dc;
            taken += use;
        }
        SCOPED_TRACE(testing::Message() << "stratum " << p << " of " << classes.size() << " classes");
        ASSERT_GT(classes.size(), 3u);
        EXPECT_NEAR(H_dom[p], sum / taken, 1e-12 * H_dom[p]);
        EXPECT_GT(H_dom[p], t.f(GCB_TABLE_STRATA, "D_g")[p]);
    }
    // the stand's H_dom is that of its main stratum (pine: the most basal area)
    EXPECT_EQ(t.f(GCB_TABLE_STANDS, "main_species")[0], 1.0);
    EXPECT_EQ(t.f(GCB_TABLE_STANDS, "H_dom")[0], H_dom[0]);
}

TEST(StandsAssess, StandOrderMainStratumAndStandsOfFailuresOnly)
{
    Block block;
    block.add(5, 2, 14.0, 22.0, 19.0, 70, 2);       // spruce 14
    block.add(6, 2, 6.0, 18.0, kNaN, 60, 3);        // a stand of a failure only
    block.add(5, 1, 8.0, 20.0, 18.0, 75, 4);        // pine 8 + 10 = 18: the main species
    block.add(5, 1, 10.0, 24.0, 20.0, 80, 3);
    block.row = {3, 1, 2, 0};                        // the input's order: stand 5 first (row 0)
    Tables t;
    run(block, defaults(), t);
    ASSERT_EQ(t.rows(GCB_TABLE_STANDS), 2);
    EXPECT_EQ(t.i(GCB_TABLE_STANDS, "stand"), (std::vector<int64_t>{0, 1}));
    EXPECT_EQ(t.i(GCB_TABLE_STANDS, "strata"), (std::vector<int64_t>{3, 0}));
    EXPECT_EQ(t.i(GCB_TABLE_STANDS, "failed"), (std::vector<int64_t>{0, 1}));
    EXPECT_EQ(t.s(GCB_TABLE_STANDS, "species_name"), (std::vector<std::string>{"pine", ""}));
    const auto main = t.f(GCB_TABLE_STANDS, "main_species");
    EXPECT_EQ(main[0], 1.0);
    EXPECT_TRUE(std::isnan(main[1]));
    // the main stratum: the pine stratum of the most basal area (block position 3)
    const int64_t s = t.row_of(GCB_TABLE_STRATA, 3);
    for (const char *c : {"H_dom", "Age", "site"}) EXPECT_EQ(t.f(GCB_TABLE_STANDS, c)[0], t.f(GCB_TABLE_STRATA, c)[s]) << c;
    for (const char *c : {"H_dom", "D_g", "Age", "site", "thinning_limit", "development_class"})
        EXPECT_TRUE(std::isnan(t.f(GCB_TABLE_STANDS, c)[1])) << c;
    EXPECT_TRUE(std::isnan(t.f(GCB_TABLE_STANDS, "ba")[1]));   // no stratum: not estimated
    EXPECT_EQ(t.b(GCB_TABLE_STANDS, "thinning_due")[1], 0);
    EXPECT_EQ(t.s(GCB_TABLE_FAILURES, "species_name"), (std::vector<std::string>{"spruce"}));
}

TEST(StandsAssess, RegenerationLimitsRegionSoilAndDevelopmentClass)
{
    gcb_stands_options o = defaults();
    // species, site, D_lim, T_lim: a later row of the same species and site wins
    const double limits[] = {1, 3, 40, 200, 1, 3, 22, 90, 2, 2, 30, 70};
    o.n_regeneration_limits = 3;
    o.regeneration_limits = limits;
    o.region = 2;
    Block block;
    block.add(1, 1, 20.0, 26.0, 21.0, 80, 3);                          // (a site of 3.7 fails: not a code)
    block.add(2, 1, 20.0, 26.0, 21.0, 80, 3).set(GCB_STAND_D_LIM, 35);  // its own D_lim, T_lim from the table
    block.add(3, 3, 15.0, 20.0, 19.0, 60, 3).set(GCB_STAND_REGION, 3).set(GCB_STAND_SOIL, 1);
    block.add(4, 1, 10.0, 12.0, 7.0, 30, 3);                           // below 16 cm: class 4, no thinning curve
    Tables t;
    run(block, o, t);
    ASSERT_EQ(t.rows(GCB_TABLE_STRATA), 4);
    EXPECT_EQ(t.f(GCB_TABLE_STRATA, "D_lim")[0], 22);
    EXPECT_EQ(t.f(GCB_TABLE_STRATA, "T_lim")[0], 90);
    EXPECT_EQ(t.f(GCB_TABLE_STRATA, "D_lim")[1], 35);
    EXPECT_EQ(t.f(GCB_TABLE_STRATA, "T_lim")[1], 90);
    // white birch on MT at 1200 degree days: the built-in 27-30 cm, 60-70 years, the middle of each
    EXPECT_EQ(t.f(GCB_TABLE_STRATA, "D_lim")[2], 28.5);
    EXPECT_EQ(t.f(GCB_TABLE_STRATA, "T_lim")[2], 65);
    EXPECT_EQ(t.f(GCB_TABLE_STANDS, "region"), (std::vector<double>{2, 2, 3, 2}));
    EXPECT_EQ(t.f(GCB_TABLE_STANDS, "soil"), (std::vector<double>{0, 0, 1, 0}));
    const auto dg = t.f(GCB_TABLE_STANDS, "D_g"), dev = t.f(GCB_TABLE_STANDS, "development_class");
    ASSERT_GT(dg[0], 22);
    ASSERT_LT(dg[1], 35);
    EXPECT_EQ(dev[0], 6);     // D_g above its D_lim
    EXPECT_EQ(dev[1], 5);     // below D_lim and T_lim
    EXPECT_EQ(dev[2], 5);     // 16 cm or more, below the built-in limits
    EXPECT_EQ(dev[3], 4);
    const auto limit = t.f(GCB_TABLE_STANDS, "thinning_limit"), ba = t.f(GCB_TABLE_STANDS, "ba");
    const auto due = t.b(GCB_TABLE_STANDS, "thinning_due");
    for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE(c);
        ASSERT_TRUE(std::isfinite(limit[c]));
        EXPECT_EQ(due[c], ba[c] > limit[c]);
    }
    EXPECT_TRUE(std::isnan(limit[3]));    // H_dom of 10 m or less: no curve
    EXPECT_TRUE(std::isnan(t.f(GCB_TABLE_STANDS, "thinning_lower")[3]));
    EXPECT_EQ(due[3], 0);
}

}  // namespace
