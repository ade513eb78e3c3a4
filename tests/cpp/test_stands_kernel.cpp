// The stand kernel through its C interface: options and their refusals,
// NULL arguments, the heights a caller gives, cancelling, the tables of an
// empty block, the failures of each stage, and the same bytes on any
// number of threads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "growcalc_batch.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// A block of strata, one vector per input (empty: the column is absent).
struct Strata {
    std::vector<double> col[GCB_STAND_INPUTS];
    std::vector<int64_t> stand, row;

    // One stratum; the inputs not named are absent.
    void add(int64_t stand_no, double species, double BA, double D_gM, double H_gM, double Age, double site,
             double N = kNaN)
    {
        const double v[] = {species, BA, N, D_gM, H_gM, Age, site};
        const int at[] = {GCB_STAND_SPECIES, GCB_STAND_BA,  GCB_STAND_N,   GCB_STAND_D_GM,
                          GCB_STAND_H_GM,    GCB_STAND_AGE, GCB_STAND_SITE};
        for (int k = 0; k < 7; ++k) col[at[k]].push_back(v[k]);
        stand.push_back(stand_no);
        row.push_back(static_cast<int64_t>(row.size()));
    }
    int64_t n() const { return static_cast<int64_t>(stand.size()); }
    std::vector<gcb_column> columns() const
    {
        std::vector<gcb_column> c(GCB_STAND_INPUTS, gcb_column{nullptr, 0});
        for (int k = 0; k < GCB_STAND_INPUTS; ++k)
            if (!col[k].empty()) c[k] = gcb_column{col[k].data(), sizeof(double)};
        return c;
    }
};

// An ordinary block: pine, spruce and birch strata in three stands.
Strata ordinary(int copies = 1)
{
    Strata s;
    for (int c = 0; c < copies; ++c) {
        const int64_t at = 3 * c;
        s.add(at, 1, 14, 18, 16, 60, 3);
        s.add(at, 2, 6, 14, 12, 60, 3, 900);
        s.add(at + 1, 3, 9, 22, 20, 45, 2);
        s.add(at + 1, 1, 3, 11, 9, 30, 4);
        s.add(at + 2, 2, 25, 30, 25, 90, 2);
        s.add(at + 2, 4, 2, 8, 8, 25, 3);
    }
    return s;
}

struct Outcome {
    int begin_status = -1, finish_status = -1;
    std::string error;
    gcb_tables *tables = nullptr;
    ~Outcome() { gcb_tables_free(tables); }
};

// Begin and finish (heights NULL: the kernel's curve).
void run(const Strata &s, const gcb_stands_options &o, Outcome &r, const std::vector<double> *heights = nullptr,
         const char *height_name = nullptr)
{
    const std::vector<gcb_column> c = s.columns();
    gcb_stands_run *k = nullptr;
    r.begin_status = gcb_stands_begin(s.n(), c.data(), s.stand.data(), s.row.data(), &o, &k);
    r.error = gcb_stands_error(k);
    if (r.begin_status == GCB_OK) {
        r.finish_status = gcb_stands_finish(k, heights ? heights->data() : nullptr,
                                            heights ? static_cast<int64_t>(heights->size()) : 0, height_name,
                                            &r.tables);
        r.error = gcb_stands_error(k);
    }
    gcb_stands_free(k);
}

gcb_stands_options defaults()
{
    gcb_stands_options o;
    gcb_stands_options_init(&o);
    return o;
}

int column(const gcb_tables *t, int table, const char *name)
{
    for (int c = 0; c < gcb_tables_columns(t, table); ++c)
        if (std::strcmp(gcb_tables_column_name(t, table, c), name) == 0) return c;
    return -1;
}

std::string text(const gcb_tables *t, int table, const char *name, int64_t r)
{
    const int c = column(t, table, name);
    const int32_t code = static_cast<const int32_t *>(gcb_tables_column_data(t, table, c))[r];
    return gcb_tables_text(t, table, c, code);
}

double number(const gcb_tables *t, int table, const char *name, int64_t r)
{
    return static_cast<const double *>(gcb_tables_column_data(t, table, column(t, table, name)))[r];
}

int64_t whole(const gcb_tables *t, int table, const char *name, int64_t r)
{
    return static_cast<const int64_t *>(gcb_tables_column_data(t, table, column(t, table, name)))[r];
}

TEST(StandKernel, OptionDefaults)
{
    const gcb_stands_options o = defaults();
    EXPECT_EQ(o.size, sizeof o);
    EXPECT_EQ(o.threads, 0);
    EXPECT_EQ(o.kv, 0);
    EXPECT_EQ(o.yasso, 0);
    EXPECT_EQ(o.class_width, 2.0);
    EXPECT_EQ(o.max_class_count, 60);
    EXPECT_EQ(o.min_class_N, 1.0);
    EXPECT_EQ(o.lower_bound, 0.0);
    EXPECT_EQ(o.N_model, 0.0);
    EXPECT_EQ(o.temperature_sum, 1200.0);
    EXPECT_EQ(o.strict_ranges, 0);
    EXPECT_EQ(o.n_log_types, -1);
    EXPECT_EQ(o.bucking_step, 0.1);
    EXPECT_EQ(o.carbon_fraction, 0.5);
    EXPECT_EQ(o.region, 1.0);
    EXPECT_EQ(o.soil, 0.0);
    EXPECT_EQ(o.n_regeneration_limits, 0);
    EXPECT_EQ(o.young_class_width, 0.5);
    EXPECT_EQ(o.young_classes, 10);
    EXPECT_EQ(o.young_sd_code, 2.0);
    EXPECT_EQ(o.model_lists, 0);
    EXPECT_EQ(o.regeneration_weight, 0.5);
}

TEST(StandKernel, DefaultLogTypes)
{
    // customary assortments, each in its harvester lengths (dm: first, last, step), a row per length
    struct Assortment {
        int group;
        const char *assortment;
        double min_top;
        int first, last, step;
        double price;
    };
    const Assortment want[] = {{GCB_GROUP_PINE, "sawlog", 15, 37, 61, 3, 70},   {GCB_GROUP_PINE, "pulpwood", 6, 30, 51, 3, 22},
                               {GCB_GROUP_SPRUCE, "sawlog", 16, 37, 61, 3, 72}, {GCB_GROUP_SPRUCE, "pulpwood", 6, 30, 51, 3, 23},
                               {GCB_GROUP_BIRCH, "sawlog", 18, 31, 55, 3, 55},  {GCB_GROUP_BIRCH, "pulpwood", 6, 30, 51, 3, 20}};
    int j = 0;
    for (const Assortment &w : want)
        for (int dm = w.first; dm <= w.last; dm += w.step) {
            SCOPED_TRACE(j);
            int group = -1;
            const char *assortment = nullptr;
            double min_top = 0, length = 0, price = 0;
            ASSERT_EQ(gcb_stands_default_log_type(j++, &group, &assortment, &min_top, &length, &price), 1);
            EXPECT_EQ(group, w.group);
            EXPECT_STREQ(assortment, w.assortment);
            EXPECT_EQ(min_top, w.min_top);
            EXPECT_EQ(length, dm / 10.0);
            EXPECT_EQ(price, w.price);
        }
    EXPECT_EQ(j, 51);
    EXPECT_EQ(gcb_stands_default_log_type(j, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(gcb_stands_default_log_type(-1, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

// A log type table of one row besides a good pine sawlog.
struct LogTable {
    std::vector<int> group{GCB_GROUP_PINE};
    std::vector<const char *> assortment{"sawlog"};
    std::vector<double> min_top{15}, length{4.9}, price{70};
    void set(gcb_stands_options &o) const
    {
        o.n_log_types = static_cast<int>(group.size());
        o.log_group = group.data();
        o.log_assortment = assortment.data();
        o.log_min_top = min_top.data();
        o.log_length = length.data();
        o.log_price = price.data();
    }
};

struct Refusal {
    const char *name;
    void (*change)(gcb_stands_options &o, LogTable &t);   // the table first (o is scratch), then the options
    const char *text;
};

TEST(StandKernel, RefusedOptions)
{
    const Refusal cases[] = {
        {"kv and yasso", [](gcb_stands_options &o, LogTable &) { o.kv = o.yasso = 1; },
         "the KV tree aggregate has no Yasso variant: choose kv or yasso"},
        {"regeneration weight above one", [](gcb_stands_options &o, LogTable &) { o.regeneration_weight = 1.5; },
         "regeneration weight must lie in [0, 1] (0 the lower, 1 the upper end of the recommended range), not 1.5"},
        {"regeneration weight nan", [](gcb_stands_options &o, LogTable &) { o.regeneration_weight = kNaN; },
         "regeneration weight must lie in [0, 1] (0 the lower, 1 the upper end of the recommended range), not nan"},
        {"carbon zero", [](gcb_stands_options &o, LogTable &) { o.carbon_fraction = 0; },
         "carbon fraction must lie in (0, 1], not 0"},
        {"carbon above one", [](gcb_stands_options &o, LogTable &) { o.carbon_fraction = 1.5; },
         "carbon fraction must lie in (0, 1], not 1.5"},
        {"carbon nan", [](gcb_stands_options &o, LogTable &) { o.carbon_fraction = kNaN; },
         "carbon fraction must lie in (0, 1], not nan"},
        {"bucking zero", [](gcb_stands_options &o, LogTable &) { o.bucking_step = 0; },
         "bucking step must be positive, not 0"},
        {"bucking inf", [](gcb_stands_options &o, LogTable &) { o.bucking_step = kInf; },
         "bucking step must be positive, not inf"},
        {"no log types", [](gcb_stands_options &o, LogTable &) { o.n_log_types = 0; }, "log types: no log types"},
        {"a type twice",   // another length or top of it is a row of its own; the same one twice is not
         [](gcb_stands_options &, LogTable &t) {
             t.group.push_back(GCB_GROUP_PINE);
             t.assortment.push_back(" sawlog ");
             t.min_top.push_back(15), t.length.push_back(4.9), t.price.push_back(50);
         },
         "log types row 1: pine sawlog of 4.9 m to a top of 15 cm is given twice (row 0)"},
        {"not a plain name", [](gcb_stands_options &, LogTable &t) { t.assortment[0] = "saw log"; },
         "log types row 0: assortment \"saw log\" must be a plain name (sawlog, ...)"},
        {"a name with a quote", [](gcb_stands_options &, LogTable &t) { t.assortment[0] = "pine's"; },
         "log types row 0: assortment \"pine's\" must be a plain name (sawlog, ...)"},
        {"a name with a double quote and a tab", [](gcb_stands_options &, LogTable &t) { t.assortment[0] = "saw\"\tlog"; },
         "log types row 0: assortment \"saw\\\"\\tlog\" must be a plain name (sawlog, ...)"},
        {"a missing name", [](gcb_stands_options &, LogTable &t) { t.assortment[0] = nullptr; },
         "log types row 0: assortment is missing (a plain name is needed: sawlog, ...)"},
        {"a digit first", [](gcb_stands_options &, LogTable &t) { t.assortment[0] = "4m"; },
         "log types row 0: assortment \"4m\" must be a plain name (sawlog, ...)"},
        {"no group", [](gcb_stands_options &, LogTable &t) { t.group[0] = 3; },
         "log types row 0: species 3 is not one of pine, spruce, birch"},
        {"zero length", [](gcb_stands_options &, LogTable &t) { t.length[0] = 0; },
         "log types row 0: finite numbers and a positive length, not [15, 0, 70]"},
        {"infinite price", [](gcb_stands_options &, LogTable &t) { t.price[0] = -kInf; },
         "log types row 0: finite numbers and a positive length, not [15, 4.9, -inf]"},
        {"numbers in their shortest round-trip digits",
         [](gcb_stands_options &, LogTable &t) { t.min_top[0] = 1e16, t.length[0] = -0.0001, t.price[0] = 1.0 / 3; },
         "log types row 0: finite numbers and a positive length, not [1e+16, -0.0001, 0.3333333333333333]"},
        {"small and nan", [](gcb_stands_options &, LogTable &t) { t.min_top[0] = 1.5e-5, t.length[0] = kNaN; },
         "log types row 0: finite numbers and a positive length, not [1.5e-05, nan, 70]"},
        {"shorter than a section", [](gcb_stands_options &, LogTable &t) { t.length[0] = 0.05; },
         "log type 1 is 0.05 m long, shorter than one section (0.1 m)"},
        {"the first short one by group",
         [](gcb_stands_options &, LogTable &t) {
             t.group = {GCB_GROUP_BIRCH, GCB_GROUP_SPRUCE};
             t.assortment = {"a", "b"};
             t.min_top = {6, 6}, t.length = {0.02, 0.03}, t.price = {1, 1};
         },
         "log type 2 is 0.03 m long, shorter than one section (0.1 m)"},
        {"a negative count", [](gcb_stands_options &o, LogTable &) { o.n_log_types = -2; },
         "log types: n_log_types must be -1 (the default table) or a count"},
        {"a NULL column", [](gcb_stands_options &o, LogTable &) { o.log_price = nullptr; },
         "log types: a column of the table is NULL"},
        {"negative threads", [](gcb_stands_options &o, LogTable &) { o.threads = -1; },
         "threads must be 0 (every CPU) or more, not -1"},
        {"regeneration limits without a table", [](gcb_stands_options &o, LogTable &) { o.n_regeneration_limits = 2; },
         "regeneration limits: a count of rows and their table"},
        {"a size below its first field", [](gcb_stands_options &o, LogTable &) { o.size = 4; },
         "options: size below that of its first field"},
    };
    const Strata s = ordinary();
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.name);
        gcb_stands_options scratch = defaults(), o = defaults();
        LogTable t, unused;
        c.change(scratch, t);
        t.set(o);
        c.change(o, unused);
        Outcome r;
        run(s, o, r);
        EXPECT_EQ(r.begin_status, GCB_BAD_ARGUMENT);
        EXPECT_EQ(r.error, c.text);
    }
}

TEST(StandKernel, NullsAndBadArguments)
{
    const Strata s = ordinary();
    const std::vector<gcb_column> c = s.columns();
    const gcb_stands_options o = defaults();
    EXPECT_EQ(gcb_stands_begin(s.n(), c.data(), s.stand.data(), s.row.data(), &o, nullptr), GCB_BAD_ARGUMENT);
    struct Case {
        const char *name;
        int64_t n;
        const gcb_column *inputs;
        const int64_t *stand, *row;
        const char *text;
    };
    const Case cases[] = {
        {"n below 0", -1, c.data(), s.stand.data(), s.row.data(), "n must be 0 or more"},
        {"no inputs", s.n(), nullptr, s.stand.data(), s.row.data(), "inputs, stand and row are needed for n > 0"},
        {"no stand", s.n(), c.data(), nullptr, s.row.data(), "inputs, stand and row are needed for n > 0"},
        {"no row", s.n(), c.data(), s.stand.data(), nullptr, "inputs, stand and row are needed for n > 0"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        gcb_stands_run *run = nullptr;
        EXPECT_EQ(gcb_stands_begin(k.n, k.inputs, k.stand, k.row, &o, &run), GCB_BAD_ARGUMENT);
        ASSERT_NE(run, nullptr);
        EXPECT_STREQ(gcb_stands_error(run), k.text);
        gcb_tables *t = nullptr;
        EXPECT_EQ(gcb_stands_finish(run, nullptr, 0, nullptr, &t), GCB_BAD_ARGUMENT);   // begin did not succeed
        EXPECT_EQ(t, nullptr);
        gcb_stands_free(run);
    }
    for (int needed : {GCB_STAND_SPECIES, GCB_STAND_BA, GCB_STAND_D_GM, GCB_STAND_H_GM, GCB_STAND_AGE,
                       GCB_STAND_SITE}) {
        SCOPED_TRACE(gcb_stands_input_name(needed));
        Strata without = s;
        without.col[needed].clear();
        Outcome r;
        run(without, o, r);
        EXPECT_EQ(r.begin_status, GCB_BAD_ARGUMENT);
        EXPECT_EQ(r.error, std::string("column ") + gcb_stands_input_name(needed) + " is needed");
    }
    gcb_tables *t = nullptr;
    EXPECT_EQ(gcb_stands_finish(nullptr, nullptr, 0, nullptr, &t), GCB_BAD_ARGUMENT);
    EXPECT_STREQ(gcb_stands_error(nullptr), "");
    EXPECT_EQ(gcb_stands_classes(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(gcb_tables_rows(nullptr, GCB_TABLE_TREES), -1);
    EXPECT_EQ(gcb_tables_columns(nullptr, GCB_TABLE_TREES), -1);
    EXPECT_EQ(gcb_tables_column_name(nullptr, GCB_TABLE_TREES, 0), nullptr);
    EXPECT_EQ(gcb_stands_input_name(GCB_STAND_INPUTS), nullptr);
    EXPECT_EQ(gcb_stands_input_name(-1), nullptr);
    EXPECT_STREQ(gcb_stands_input_name(GCB_STAND_TEMPERATURE_SUM), "temperature_sum");
    EXPECT_EQ(gcb_table_name(GCB_TABLES), nullptr);
    EXPECT_STREQ(gcb_table_name(GCB_TABLE_FAILURES), "failures");
    gcb_tables_free(nullptr);
    gcb_stands_free(nullptr);
}

TEST(StandKernel, HeightsOfTheCaller)
{
    const Strata s = ordinary();
    const std::vector<gcb_column> c = s.columns();
    const gcb_stands_options o = defaults();
    gcb_stands_run *k = nullptr;
    ASSERT_EQ(gcb_stands_begin(s.n(), c.data(), s.stand.data(), s.row.data(), &o, &k), GCB_OK);
    const int64_t *stratum = nullptr;
    const double *d = nullptr;
    const int64_t n = gcb_stands_classes(k, &stratum, &d);
    ASSERT_GT(n, 0);
    std::vector<double> h(static_cast<std::size_t>(n));
    for (int64_t r = 0; r < n; ++r) h[r] = 1.3 + d[r] * 0.5;
    gcb_tables *t = nullptr;
    EXPECT_EQ(gcb_stands_finish(k, h.data(), n - 1, "flat", &t), GCB_BAD_ARGUMENT);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(std::string(gcb_stands_error(k)),
              "the height function returned shape (" + std::to_string(n - 1) + ",) for (" + std::to_string(n) +
                  ",) diameters");
    // the run is as it was: the right count works, and so does a second finish
    ASSERT_EQ(stratum[1], 0);
    h[1] = kNaN;   // fails the first stratum at its second class
    ASSERT_EQ(gcb_stands_finish(k, h.data(), n, "flat", &t), GCB_OK);
    for (int64_t r = 0; r < gcb_tables_rows(t, GCB_TABLE_TREES); ++r)
        EXPECT_NE(whole(t, GCB_TABLE_TREES, "stratum", r), 0);
    ASSERT_EQ(gcb_tables_rows(t, GCB_TABLE_FAILURES), 1);
    EXPECT_EQ(whole(t, GCB_TABLE_FAILURES, "stratum", 0), 0);
    EXPECT_EQ(text(t, GCB_TABLE_FAILURES, "stage", 0), "height");
    EXPECT_EQ(text(t, GCB_TABLE_FAILURES, "model", 0), "flat");
    char want[64];
    std::snprintf(want, sizeof want, "h=nan for d=%g", d[1]);
    EXPECT_EQ(text(t, GCB_TABLE_FAILURES, "text", 0), want);
    EXPECT_EQ(number(t, GCB_TABLE_FAILURES, "d", 0), d[1]);
    EXPECT_TRUE(std::isnan(number(t, GCB_TABLE_FAILURES, "h", 0)));
    for (int64_t r = 0; r < gcb_tables_rows(t, GCB_TABLE_TREES); ++r)
        EXPECT_EQ(number(t, GCB_TABLE_TREES, "h", r), 1.3 + number(t, GCB_TABLE_TREES, "d", r) * 0.5);
    gcb_tables_free(t);
    t = nullptr;
    ASSERT_EQ(gcb_stands_finish(k, h.data(), n, nullptr, &t), GCB_OK);
    EXPECT_EQ(text(t, GCB_TABLE_FAILURES, "model", 0), "height");   // a caller's function without a name
    gcb_tables_free(t);
    gcb_stands_free(k);
}

TEST(StandKernel, Cancel)
{
    const Strata s = ordinary();
    gcb_stands_options o = defaults();
    volatile int stop = 1;
    o.cancel = &stop;
    Outcome r;
    run(s, o, r);
    EXPECT_EQ(r.begin_status, GCB_CANCELLED);
    EXPECT_EQ(r.error, "cancelled");
}

// The columns each table starts with (the assessment's follow them).
TEST(StandKernel, EmptyBlock)
{
    struct Plan {
        const char *name;
        int kv, yasso;
        std::vector<std::string> masses;
    };
    const std::vector<std::string> plain = {"stem_wood", "stem_bark", "stump", "roots", "branches", "foliage", "total"};
    const Plan plans[] = {{"plain", 0, 0, plain},
                          {"kv", 1, 0, plain},
                          {"yasso", 0, 1,
                           {"stem_wood", "stem_bark", "stump", "roots", "branches", "foliage", "foliage_part", "total"}}};
    for (const Plan &p : plans) {
        SCOPED_TRACE(p.name);
        gcb_stands_options o = defaults();
        o.kv = p.kv;
        o.yasso = p.yasso;
        gcb_stands_run *k = nullptr;
        ASSERT_EQ(gcb_stands_begin(0, nullptr, nullptr, nullptr, &o, &k), GCB_OK);
        EXPECT_EQ(gcb_stands_classes(k, nullptr, nullptr), 0);
        gcb_tables *t = nullptr;
        ASSERT_EQ(gcb_stands_finish(k, nullptr, 0, nullptr, &t), GCB_OK);
        gcb_stands_free(k);
        std::vector<std::string> trees = {"stand", "stratum", "row", "species", "d", "stems", "h", "ba", "density"};
        std::vector<std::string> strata = {"stand", "stratum", "row", "species", "classes", "stems", "N_measured",
                                           "ba"};
        trees.insert(trees.end(), p.masses.begin(), p.masses.end());
        strata.insert(strata.end(), p.masses.begin(), p.masses.end());
        const std::vector<std::string> failures = {
            "row", "stand", "stratum", "stage", "model", "text", "d", "h", "species", "BA", "N", "D_gM", "H_gM", "Age",
            "A", "site", "BA_total", "delta_var", "temperature_sum", "region", "soil", "D_lim", "T_lim", "H_x", "H_ari"};
        const std::vector<std::string> warnings = {"row", "stand", "stratum", "column", "value", "reason", "hint", "text"};
        const struct {
            int table;
            const std::vector<std::string> *columns;
        } want[] = {{GCB_TABLE_TREES, &trees}, {GCB_TABLE_STRATA, &strata}, {GCB_TABLE_FAILURES, &failures},
                    {GCB_TABLE_WARNINGS, &warnings}};
        for (const auto &w : want) {
            SCOPED_TRACE(gcb_table_name(w.table));
            EXPECT_EQ(gcb_tables_rows(t, w.table), 0);
            ASSERT_GE(gcb_tables_columns(t, w.table), static_cast<int>(w.columns->size()));
            for (std::size_t c = 0; c < w.columns->size(); ++c)
                EXPECT_EQ(gcb_tables_column_name(t, w.table, static_cast<int>(c)), (*w.columns)[c]);
        }
        const struct {
            int table;
            const char *name;
            int type;
        } types[] = {{GCB_TABLE_TREES, "stand", GCB_COLUMN_INT64},    {GCB_TABLE_TREES, "d", GCB_COLUMN_DOUBLE},
                     {GCB_TABLE_STRATA, "classes", GCB_COLUMN_INT64}, {GCB_TABLE_FAILURES, "row", GCB_COLUMN_INT64},
                     {GCB_TABLE_FAILURES, "stage", GCB_COLUMN_TEXT},  {GCB_TABLE_FAILURES, "H_ari", GCB_COLUMN_DOUBLE}};
        for (const auto &c : types) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(gcb_tables_column_type(t, c.table, column(t, c.table, c.name)), c.type);
        }
        EXPECT_EQ(gcb_tables_text_count(t, GCB_TABLE_FAILURES, column(t, GCB_TABLE_FAILURES, "stage")), 0);
        EXPECT_EQ(gcb_tables_text_count(t, GCB_TABLE_FAILURES, column(t, GCB_TABLE_FAILURES, "d")), -1);
        gcb_tables_free(t);
    }
}

// One stratum failing at each stage, among good ones: stage, model and text.
TEST(StandKernel, FailuresOfEachStage)
{
    struct Case {
        const char *name;
        double species, BA, D_gM, H_gM, Age, site;
        const char *stage, *model, *text;
    };
    const Case cases[] = {
        {"missing BA", 1, kNaN, 18, 16, 60, 3, "inputs", "", "BA is missing"},
        {"missing site", 1, 14, 18, 16, 60, kNaN, "inputs", "", "site is missing"},
        {"huge diameter", 1, 14, 1e200, 16, 60, 3, "inputs", "", "D_gM=1e+200 is out of range (|D_gM| above 1e+150)"},
        {"infinite age", 1, 14, 18, 16, -kInf, 3, "inputs", "", "Age=-inf is out of range (|Age| above 1e+150)"},
        {"a median tree at breast height", 1, 14, 18, 1.3, 60, 3, "height", "median_tree_height",
         "H_gM=1.3 m is not above breast height (1.3 m): no heights of the curve through the median tree"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Strata s = ordinary();
        s.add(9, c.species, c.BA, c.D_gM, c.H_gM, c.Age, c.site);
        Outcome r;
        run(s, defaults(), r);
        ASSERT_EQ(r.finish_status, GCB_OK);
        const gcb_tables *t = r.tables;
        ASSERT_EQ(gcb_tables_rows(t, GCB_TABLE_FAILURES), 1);
        EXPECT_EQ(whole(t, GCB_TABLE_FAILURES, "row", 0), 6);
        EXPECT_EQ(whole(t, GCB_TABLE_FAILURES, "stratum", 0), 6);
        EXPECT_EQ(text(t, GCB_TABLE_FAILURES, "stage", 0), c.stage);
        EXPECT_EQ(text(t, GCB_TABLE_FAILURES, "model", 0), c.model);
        EXPECT_EQ(text(t, GCB_TABLE_FAILURES, "text", 0).substr(0, std::strlen(c.text)), c.text);
        // the inputs as completed: BA_total the stand's finite BA, delta_var D_gM, temperature_sum 1200
        EXPECT_EQ(number(t, GCB_TABLE_FAILURES, "BA_total", 0), std::isfinite(c.BA) ? c.BA : 0.0);
        EXPECT_EQ(number(t, GCB_TABLE_FAILURES, "N", 0), 0.0);
        EXPECT_EQ(number(t, GCB_TABLE_FAILURES, "temperature_sum", 0), 1200.0);
        EXPECT_TRUE(std::isnan(number(t, GCB_TABLE_FAILURES, "region", 0)));   // absent
        EXPECT_EQ(gcb_tables_rows(t, GCB_TABLE_STRATA), 6);
    }
}

// Every column of every table, byte for byte.
std::string bytes(const gcb_tables *t)
{
    std::string out;
    for (int k = 0; k < GCB_TABLES; ++k) {
        const int64_t rows = gcb_tables_rows(t, k);
        for (int c = 0; c < gcb_tables_columns(t, k); ++c) {
            out += gcb_tables_column_name(t, k, c);
            const int type = gcb_tables_column_type(t, k, c);
            const std::size_t size = type == GCB_COLUMN_BOOL ? 1 : type == GCB_COLUMN_TEXT ? 4 : 8;
            out.append(static_cast<const char *>(gcb_tables_column_data(t, k, c)), size * static_cast<std::size_t>(rows));
            for (int j = 0; type == GCB_COLUMN_TEXT && j < gcb_tables_text_count(t, k, c); ++j)
                out += gcb_tables_text(t, k, c, j) + std::string(1, '\0');
        }
    }
    return out;
}

TEST(StandKernel, SameBytesOnAnyThreads)
{
    Strata s = ordinary(40);
    s.col[GCB_STAND_BA][7] = kNaN;       // failures of several stages among them
    s.col[GCB_STAND_H_GM][20] = 1.3;
    s.col[GCB_STAND_SPECIES][33] = 77;
    std::string first;
    for (int threads : {1, 2, 5}) {
        SCOPED_TRACE(threads);
        gcb_stands_options o = defaults();
        o.threads = threads;
        volatile int64_t done = -1;
        o.done = &done;
        Outcome r;
        run(s, o, r);
        ASSERT_EQ(r.finish_status, GCB_OK);
        EXPECT_EQ(done, s.n());
        EXPECT_GT(gcb_tables_rows(r.tables, GCB_TABLE_TREES), 1000);
        EXPECT_GE(gcb_tables_rows(r.tables, GCB_TABLE_FAILURES), 2);
        const std::string b = bytes(r.tables);
        if (first.empty()) first = b;
        EXPECT_TRUE(b == first);
    }
}

// Sums per stratum over its classes; total as the six masses add.
TEST(StandKernel, StratumSums)
{
    const Strata s = ordinary(2);
    for (int kv : {0, 1}) {
        SCOPED_TRACE(kv);
        gcb_stands_options o = defaults();
        o.kv = kv;
        Outcome r;
        run(s, o, r);
        ASSERT_EQ(r.finish_status, GCB_OK);
        const gcb_tables *t = r.tables;
        const int64_t strata = gcb_tables_rows(t, GCB_TABLE_STRATA);
        ASSERT_EQ(strata, s.n());
        int64_t at = 0;
        for (int64_t i = 0; i < strata; ++i) {
            const int64_t classes = whole(t, GCB_TABLE_STRATA, "classes", i);
            double stems = 0, total = 0;
            for (int64_t r = at; r < at + classes; ++r) {
                EXPECT_EQ(whole(t, GCB_TABLE_TREES, "stratum", r), i);
                stems += number(t, GCB_TABLE_TREES, "stems", r);
                double sum = 0.0;
                for (const char *m : {"stem_wood", "stem_bark", "stump", "roots", "branches", "foliage"})
                    sum += number(t, GCB_TABLE_TREES, m, r);
                EXPECT_EQ(number(t, GCB_TABLE_TREES, "total", r), sum);
                total += sum;
                if (kv) {
                    EXPECT_EQ(number(t, GCB_TABLE_TREES, "roots", r), 0.0);   // counted in the stump
                }
            }
            at += classes;
            EXPECT_NEAR(number(t, GCB_TABLE_STRATA, "stems", i), stems, 1e-12 * stems);
            EXPECT_NEAR(number(t, GCB_TABLE_STRATA, "total", i), total, 1e-12 * total);
        }
        EXPECT_EQ(at, gcb_tables_rows(t, GCB_TABLE_TREES));
    }
}

}  // namespace

namespace {

// The kernel's own heights: the curve through breast height and the
// median tree, h = 1.3 + (H_gM - 1.3) (d / D_gM)^0.6.
TEST(StandKernel, MedianTreeCurve)
{
    const Strata s = ordinary();
    Outcome r;
    run(s, defaults(), r);
    ASSERT_EQ(r.finish_status, GCB_OK);
    const gcb_tables *t = r.tables;
    ASSERT_GT(gcb_tables_rows(t, GCB_TABLE_TREES), 0);
    for (int64_t k = 0; k < gcb_tables_rows(t, GCB_TABLE_TREES); ++k) {
        const int64_t i = whole(t, GCB_TABLE_TREES, "stratum", k);
        const double H = s.col[GCB_STAND_H_GM][i], D = s.col[GCB_STAND_D_GM][i];
        const double d = number(t, GCB_TABLE_TREES, "d", k);
        EXPECT_EQ(number(t, GCB_TABLE_TREES, "h", k), 1.3 + (H - 1.3) * std::pow(d / D, 0.6));
        EXPECT_EQ(whole(t, GCB_TABLE_TREES, "row", k), s.row[i]);
    }
}

}  // namespace
