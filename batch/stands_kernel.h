// The stand kernel: a block of strata in, its tables out (growcalc_batch.h,
// "The stand kernel").  Every stage works on whole columns, one engine batch
// per model (gcb_evaluate); nothing throws across the C interface (guarded,
// stands_common.cpp, turns what a stage throws into a status).
//
// Map of the stages, in the order a block goes through them:
//
//   stage                         file                     function(s)
//   options -> Settings           stands.cpp               settings_of, read_options, log_types
//   inputs -> Block (completed)   stands.cpp               block_of
//   inputs checked, codes         stands.cpp               begin (first part)
//   tree lists (diameter class)   stands.cpp               begin: the selector, keep_basal_area
//   plausibility warnings         stands_plausibility.cpp  plausibility, range_failures
//   heights                       stands.cpp               class_heights
//   biomass                       stands.cpp               class_biomass, stem_mass
//   trees, strata, failures       stands.cpp               class_tables, failures_of
//     (first columns, young and   stands_common.cpp        class_table, strata_table, failures_table
//      diameter-class alike)
//   young strata's lists          stands_assess.cpp        young_tree_lists, add_young
//   volumes and assortments       stands_assess.cpp        class_volumes (gcb_assortments, bucking.cpp)
//   strata assessment columns     stands_assess.cpp        assess_strata, regeneration_limits
//   stand table                   stands_assess.cpp        stand_table: number_stands, add_stand_totals,
//                                                          data_errors, main_strata, add_thinning,
//                                                          development_classes
//   proposals, removals, holding  stands_proposals.cpp     propose
//   tables out (Arrow)            stands_arrow.cpp         gcb_tables_export
//   tables out (accessors)        stands.cpp               gcb_tables_*
//   the stand schema's look-ups   stands_schema.cpp        schema_column, column_unit, column_summed
//
// finish() (stands.cpp) runs the young strata's lists and the heights,
// then starts the bucking of every class on a thread of its own (Bucking,
// with its own team of the kernel's threads) and makes the biomass and
// the failures, then assess() (stands_assess.cpp) the rest: what needs no
// volumes first, then it takes the bucked volumes (waiting for them) and
// makes the columns that need them.  The stage clock (GCB_STAGE_*) marks
// the stages one after another: the bucking's is the wall time from its
// start until its volumes are taken, with what the calling thread did
// meanwhile.
//
// How the kernel adds.  Every sum of the tables adds its values in row order
// starting from 0.0, missing values (NaN) left out: stratum volumes and
// values, stand totals, the stands' sums of the proposals, the holding row.
// A sum of no value is missing in the strata and stand tables, 0 in the
// proposals' stand sums and the holding row.  A mean is such a sum of
// value x weight over that of the weights (missing where they add to 0).  One exception keeps the numbers
// the tables have always had: a stratum whose tree list is by diameter class
// adds its classes' stems, basal area and masses as its first class plus the
// pairwise sum of the others (pairwise_sum; StratumSums::kRuns), while a
// stratum by height class adds its stems in row order (StratumSums::kRowOrder).
// tests/python/test_stands_arrow.py holds each rule to NumPy's (add.reduceat
// for the pairwise one, bincount for the others).
//
// How the kernel writes values in texts: g(), round_trip() and quoted()
// below.  Its statuses: Refused GCB_BAD_ARGUMENT, Cancelled GCB_CANCELLED, no
// memory GCB_NO_MEMORY, any other exception GCB_INTERNAL_ERROR.
#pragma once

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "growcalc_batch.h"
#include "parallel.h"

namespace gcb_stands {

constexpr double kBreastHeight = 1.3;     // m
constexpr double kInputLimit = 1e150;     // larger magnitudes: squares overflow, "out of range"
constexpr double kMedianTreeExponent = 0.6;
// Classes taller than this are not bucked (their volumes are not estimated):
// a taller "tree" is a slip of unit, and its sections would cost without end.
constexpr double kMaxStemHeight = 150.0;  // m

// --- the kernel's contract (stands_schema.cpp) --------------------------------
//
// The catalogue's stand schema (models/stands.json) describes every input,
// option and output column; tools/gen_catalogue.py makes
// batch/stands_schema.inc from it: the names of the inputs and tables, the
// required inputs, every column of every table, and compile-time checks
// that the header's enumerations and gcb_stands_options are the schema's.

// The next offset at or after `at` with alignment `align` (a struct's layout).
constexpr std::size_t layout_next(std::size_t at, std::size_t align) { return (at + align - 1) / align * align; }

// A column of a table as the schema describes it: its name, or the text
// before and after the assortment name of a column per assortment
// ("volume_" and "_total" of volume_{assortment}_total).
struct SchemaColumn {
    int table;             // GCB_TABLE_*
    const char *head, *tail;
    bool per_assortment;
    int type;              // GCB_COLUMN_*
    const char *unit;      // "" unitless
    bool summed;           // summed into the next table (strata into stands, stands into the holding)
};
// A field of gcb_stands_options (gcb_stands_option_field).
struct OptionField {
    const char *name;
    int kind;              // GCB_FIELD_*
    std::size_t offset, size;
};
#include "batch/stands_schema.inc"
// The size of gcb_stands_options as version 2.2 of the interface had it
// (its last field removals): what the callers of gcb_stands_options_init
// built against that header hold.
inline constexpr std::size_t kOptionsSize_2_2 =
    layout_next(offsetof(gcb_stands_options, removals) + sizeof(int), alignof(gcb_stands_options));

// The schema's column of that name in a table: an exact name first, else
// the column per assortment with the most fixed text (volume_x_total is
// volume_{assortment}_total); nullptr for a column the table does not have.
const SchemaColumn *schema_column(int table, const std::string &column);
// The unit of a column ("" when unitless or not a column of the table).
const char *column_unit(int table, const std::string &column);
// Whether the table's rows add up this column into the next table's.
bool column_summed(int table, const std::string &column);

// Basal area (m2/ha) of `stems` stems/ha of diameter d (cm), multiplied in
// this order wherever the kernel computes one.
inline double basal_area(double stems, double d) { return stems * (3.141592653589793 / 40000.0) * d * d; }

// The prepared strata of one block: every input column n long, NaN where
// not given; present[i] is false for a column the stand table lacks (the
// kernel completes N, A, BA_total, delta_var and temperature_sum, which are
// then present).
struct Block {
    int64_t n = 0;
    std::vector<double> col[GCB_STAND_INPUTS];
    bool present[GCB_STAND_INPUTS] = {};
    std::vector<int64_t> stand;   // stand number of each stratum
    std::vector<int64_t> row;     // input position of each stratum
    const double *operator[](int input) const { return col[input].data(); }
};

// One output column.  Text is kept as codes into the column's distinct texts.
struct Column {
    std::string name;
    int type = GCB_COLUMN_DOUBLE;
    std::vector<double> f64;
    std::vector<int64_t> i64;
    std::vector<uint8_t> b;
    std::vector<int32_t> code;
    std::vector<std::string> texts;
    // Rows that have a value (empty: every row): false where a row of
    // another type than double has none (merge_rows; NaN marks a double's).
    std::vector<uint8_t> valid;

    int64_t size() const;
    // Sets a text column from one text per row (distinct texts in order of first use).
    void set_texts(const std::vector<std::string> &values);
    std::string text(int64_t r) const { return texts[code[r]]; }
    bool has_value(int64_t r) const
    {
        return type == GCB_COLUMN_DOUBLE ? !std::isnan(f64[r]) : valid.empty() || valid[r] != 0;
    }
};

// A table: named columns of equal length, in output order.
struct Table {
    std::vector<Column> columns;
    int64_t rows = 0;

    Column *find(const std::string &name);
    const Column *find(const std::string &name) const;
    // Appends (or replaces) a column; its length must be rows (or set rows when the table is empty).
    Column &add_f64(const std::string &name, std::vector<double> values);
    Column &add_i64(const std::string &name, std::vector<int64_t> values);
    Column &add_bool(const std::string &name, std::vector<uint8_t> values);
    Column &add_text(const std::string &name, const std::vector<std::string> &values);
    // The rows source[0..], in that order, of every column (or of those
    // `only` names, in the table's order), a column a task on `threads`.
    Table gather(const std::vector<int64_t> &source, int threads = 1,
                 const std::vector<std::string> &only = {}) const;
};

struct Tables {
    Table table[GCB_TABLES];
};

struct LogType {
    int group;              // GCB_GROUP_*
    std::string assortment;
    double min_top, length, price;
};

// The checked options of a run; its initial values are the defaults
// (kDefaultOptions: the header's GCB_STANDS_OPTIONS_INIT, held to the
// catalogue's defaults at compile time).
struct Settings {
    int threads = kDefaultOptions.threads;
    volatile int *cancel = nullptr;
    volatile int64_t *done = nullptr;
    bool kv = kDefaultOptions.kv != 0, yasso = kDefaultOptions.yasso != 0;
    double class_width = kDefaultOptions.class_width;
    int max_class_count = kDefaultOptions.max_class_count;
    double min_class_N = kDefaultOptions.min_class_N, lower_bound = kDefaultOptions.lower_bound,
           N_model = kDefaultOptions.N_model, temperature_sum = kDefaultOptions.temperature_sum;
    bool strict_ranges = kDefaultOptions.strict_ranges != 0;
    std::vector<LogType> log_types;
    double bucking_step = kDefaultOptions.bucking_step, carbon_fraction = kDefaultOptions.carbon_fraction,
           region = kDefaultOptions.region, soil = kDefaultOptions.soil;
    std::vector<double> regeneration_limits;   // rows of species, site, D_lim, T_lim
    double young_class_width = kDefaultOptions.young_class_width;
    int young_classes = kDefaultOptions.young_classes;
    double young_sd_code = kDefaultOptions.young_sd_code;
    bool model_lists = kDefaultOptions.model_lists != 0;   // the selector's own lists (percent point: the measured N)
    double regeneration_weight = kDefaultOptions.regeneration_weight;   // between the ends of the built-in limits' ranges
    int thinning_type = kDefaultOptions.thinning_type;
    bool removals = kDefaultOptions.removals != 0;

    // The assortment names, in the order of the log type table.
    std::vector<std::string> assortments() const;
};

// Wall-clock seconds of the kernel's stages (GCB_STAGE_*) in one block:
// mark(stage) gives the time since the last mark to that stage.
struct StageClock {
    double seconds[GCB_STAGES] = {};
    std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
    void mark(int stage)
    {
        const auto now = std::chrono::steady_clock::now();
        seconds[stage] += std::chrono::duration<double>(now - since).count();
        since = now;
    }
};

// Runs part(k) for every k in [0, n) on up to `threads` threads (0: every
// CPU), for parts that each write only their own outputs; what a part
// throws (no memory) is thrown here once every part has run, the first
// part's first.
template <typename Part>
void for_each_part(int threads, int64_t n, const Part &part)
{
    std::vector<std::exception_ptr> thrown(static_cast<std::size_t>(n > 0 ? n : 0));
    gcb_parallel::for_each_range(threads, n, 1, [&](int64_t k0, int64_t k1) {
        for (int64_t k = k0; k < k1; ++k) try {
                part(k);
            } catch (...) {
                thrown[k] = std::current_exception();
            }
    });
    for (const std::exception_ptr &e : thrown)
        if (e) std::rethrow_exception(e);
}

// A run stopped by the caller's cancel flag (caught at the C interface: GCB_CANCELLED).
struct Cancelled {};
// An option or argument the kernel refuses (GCB_BAD_ARGUMENT), in words.
struct Refused {
    std::string text;
};

// Runs f at the C interface, turning what it throws into a status and the
// words of *error (unless NULL): Refused GCB_BAD_ARGUMENT, Cancelled
// GCB_CANCELLED, no memory GCB_NO_MEMORY; anything else is a fault of the
// kernel, not of its input: GCB_INTERNAL_ERROR, "internal error of the stand
// kernel: ..." (stands.cpp).
int guarded(std::string *error, const std::function<void()> &f);

// One engine batch of a catalogue model over n items (inputs in the
// model's input order, stride 0 broadcasts), as the Python and R packages
// call it (library growcalc, multiplier 1, the given missing mode).  Throws
// Cancelled when the caller's flag stopped it, std::bad_alloc for no memory.
struct Batch {
    gcb_result *result = nullptr;
    Batch() = default;
    Batch(const Batch &) = delete;
    Batch &operator=(const Batch &) = delete;
    ~Batch() { gcb_result_free(result); }

    int64_t items() const { return gcb_result_items(result); }
    int status(int64_t i) const { return gcb_result_status(result)[i]; }
    const int64_t *offsets() const { return gcb_result_offsets(result); }
    const int *counts() const { return gcb_result_counts(result); }
    int columns() const { return gcb_result_columns(result); }
    const double *values() const { return gcb_result_values(result); }
    // Value of column c (catalogue order) in row r of the whole result.
    double at(int64_t r, int c) const { return values()[r * columns() + c]; }
    // The item's text with surrounding white space removed.
    std::string text(int64_t i) const;
};
void run_batch(const char *model, int64_t n, const std::vector<gcb_column> &inputs, const Settings &s,
               Batch &out, int missing = GCB_MISSING_REPORT);
inline gcb_column column_of(const double *data) { return gcb_column{data, sizeof(double)}; }
inline gcb_column broadcast(const double *value) { return gcb_column{value, 0}; }

// The catalogue's part (made by tools/gen_catalogue.py): species codes,
// and the models of each plan (kStandPlans: plain, kv, yasso).
struct StandSpeciesCode {
    double value;
    int group;        // GCB_GROUP_*
};
struct StandCodeName {
    double value;
    const char *name;
};
struct StandShare {
    int column;       // aggregate column, -1 for none
    const char *name; // output column ("foliage_part")
    int of;           // the mass (kMasses index) it is a share of
};
struct StandPlan {
    const char *selector;
    int selector_d, selector_stems;    // columns of mid-diameter and stems
    const char *aggregate;
    int mass_column[6];                // aggregate column of each of kMasses, -1: not the aggregate's
    int n_shares;
    StandShare shares[2];
    int density_column;
    const char *stem_wood[3];          // by GCB_GROUP_*
    const char *stem_bark[3];          // nullptr where the aggregate has stem bark
};
struct StandInputCodes {
    int input;             // GCB_STAND_*, -1 for an option alone
    const char *name, *table;
    int first, count;      // in kInputCodeValues
    const char *listed;    // the codes in words: "1 southern, 2 middle, 3 northern"
};
inline constexpr const char *kMasses[6] = {"stem_wood", "stem_bark", "stump", "roots", "branches", "foliage"};
#include "batch/stands_tables.inc"


// The plan of a run's options.
inline const StandPlan &plan_of(const Settings &s) { return kStandPlans[s.kv ? 1 : s.yasso ? 2 : 0]; }

// The measured N of the strata at block positions `at` (NaN where N is 0:
// not measured), beside the list's own N (stems) in the strata table.
std::vector<double> measured_N(const Block &b, const std::vector<int64_t> &at);

// Species groups of the tree aggregates and the taper curves (the groups of
// the code table species_biomass): GCB_GROUP_* of a species code.
int species_group(double code);
// The species code table's name of a code, else the code written with %g.
std::string species_name(double code);
// How the kernel writes values in its texts (failures, warnings, refusals):
// g() for the measured values of the tables' texts (C's "%g": six
// significant digits, "nan", "inf", "-inf", "-0"); round_trip() where a
// refusal must name the caller's number exactly (C's "%.Ng" with the
// fewest significant digits N that read back as the same double, and at
// least the whole digits of a number below 1e16: 0.1, 70, 1e+16,
// 0.3333333333333333); quoted() for a caller's text (in double
// quotes, \ and " escaped, control characters as \n, \r, \t or \xNN); a
// missing text (NULL) is said to be missing, in words.
std::string g(double v);
std::string round_trip(double v);
std::string quoted(const std::string &text);

// --- the stand assessment (stands_assess.cpp) -----------------------------

// Strata whose tree list comes by height class: H_gM below breast height,
// or D_gM missing or 0 with H_gM given.
inline bool is_young(double H_gM, double D_gM)
{
    return std::isfinite(H_gM) && H_gM > 0 && (H_gM < kBreastHeight || !(D_gM > 0));
}
std::vector<uint8_t> young_strata(const Block &b);

// The tree lists by height class of the young strata: per class its
// stratum (block position), d (NaN where the model gives no diameter), h
// and stems, in block order; per stratum its model; the failures.
struct YoungLists {
    std::vector<int64_t> stratum;
    std::vector<double> d, h, stems;
    std::vector<int> model;                  // by block position, -1 for none
    struct Failure {
        int64_t stratum;
        int model;                           // -1: the inputs
        std::string text;
    };
    std::vector<Failure> failures;           // in block order
};
// The lists of the strata `young` marks (those of no failure so far).
YoungLists young_tree_lists(const Block &b, const std::vector<uint8_t> &young, const Settings &s);

// Per class: stem_volume, volume_NAME per assortment, leftover, value_NAME,
// value, per hectare, from the bucking of one stem of each class (species
// code, d, h) times its stems; stopped by *cancel (Cancelled).
using ClassVolumes = std::vector<std::pair<std::string, std::vector<double>>>;
std::vector<std::string> volume_columns(const Settings &s);   // their names, in that order
ClassVolumes class_volumes(const std::vector<double> &species, const std::vector<double> &d,
                           const std::vector<double> &h, const std::vector<double> &stems, const Settings &s,
                           volatile int *cancel);
// The same of each class of `trees` (columns species, d, h, stems), stopped
// by the caller's cancel flag (stands_assess.cpp).
ClassVolumes class_volumes(const Table &trees, const Settings &s);

// Adds the young strata's tree lists y (and their failures) to the tables
// the kernel made for the other strata, then the assessment columns of
// trees, strata and failures, then makes the stand table.  The volumes of
// the trees table's rows come from volumes(trees, clock), called once the
// trees table is whole (the bucking marks its own stage); the rest counts
// to the tables.
void assess(Tables &t, const Block &b, const YoungLists &y, const Settings &s,
            const std::function<ClassVolumes(const Table &trees, StageClock &clock)> &volumes, StageClock &clock);

// --- sums and the first columns of the class tables (stands_common.cpp) ------

// Sum of a[0..n) pairwise: up to 128 values in eight partial sums (the
// ones of i mod 8, joined as ((0+1)+(2+3))+((4+5)+(6+7)), then the rest in
// order), beyond that the two halves (the first a multiple of 8) each so.
// Fewer than 8 values: in order from -0.0.
double pairwise_sum(const double *a, int64_t n);

// Sums per group in row order from 0.0, missing values left out; missing
// where the group has no known value.
std::vector<double> sum_known(const std::vector<int64_t> &group, const std::vector<double> &values, int64_t n);

// The trees table's first columns (stand, stratum, row, species, d, stems,
// h, ba) of classes of the strata cls (block positions).
Table class_table(const Block &b, const std::vector<int64_t> &cls, std::vector<double> d, std::vector<double> stems,
                  std::vector<double> h);

// How the strata table adds a stratum's classes.  kRuns (the diameter-class
// lists): the first class's value plus the pairwise sum of the others.
// kRowOrder (the lists by height class): stems in row order from 0.0, the
// other columns as sum_known.
enum class StratumSums { kRuns, kRowOrder };

// The strata table's first columns (stand, stratum, row, species, classes,
// stems, N_measured, ba, then the sums of the columns `summed` of trees) of
// the strata (block positions, block order) whose classes are the rows of
// trees; of[r] is the strata row of class r (a stratum's classes lie
// together, in stratum order).
Table strata_table(const Block &b, const std::vector<int64_t> &strata, const std::vector<int64_t> &of,
                   const Table &trees, const std::vector<std::string> &summed, StratumSums rule);

// The failures table of the strata `at` (block positions): row, stand,
// stratum, stage, model, text, d and h (where given), every input column.
Table failures_table(const Block &b, const std::vector<int64_t> &at, const std::vector<std::string> &stage,
                     const std::vector<std::string> &model, const std::vector<std::string> &text,
                     const std::vector<double> *d = nullptr, const std::vector<double> *h = nullptr);

// --- proposals (stands_proposals.cpp) ---------------------------------------

// The stands' area and totals (in the stand table), the proposals and
// removals tables and the holding row, from the tables assess made.
void propose(Tables &t, const Block &b, const Settings &s);

// Adds the rows of `extra` to `table`, each in block order ("stratum"),
// those of `table` first at equal positions (stands_assess.cpp).
void merge_rows(Table &table, const Table &extra);

// --- plausibility (stands_plausibility.cpp) -------------------------------

// The warnings table of a block (columns row, stand, stratum, column, value,
// reason, hint, text; stand and stratum as block positions), given the
// basal area and stem number of each stratum's tree list (NaN where it has
// none) and where the tree list keeps the measured N (the models' own
// lists of a measured N).
Table plausibility(const Block &b, const std::vector<double> &tree_list_ba, const std::vector<double> &tree_list_N,
                   const std::vector<uint8_t> &keeps_N);

// Under strict ranges: for each stratum with a warning, the stage ("inputs"
// or "tree list") and text of its first warning, in order of stage then
// stratum, as the kernel fails them.
struct RangeFailure {
    int64_t stratum;
    const char *stage;
    std::string text;
};
std::vector<RangeFailure> range_failures(const Table &warnings);
constexpr const char *kPlausibilityModel = "plausibility";

}  // namespace gcb_stands

// The tables of a block as gcb_stands_finish hands them out; the Arrow
// arrays exported from them share the tables (stands_arrow.cpp).
struct gcb_tables {
    std::shared_ptr<const gcb_stands::Tables> t;
    double seconds[GCB_STAGES] = {};
};
