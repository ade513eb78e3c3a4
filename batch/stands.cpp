// The stand kernel's C interface and its first steps: the options and their
// checks, the completion of the inputs, the inputs stage, the tree lists of
// the selector, the heights, the biomass of every class and the stratum
// totals.  Every step is one engine batch per model over whole columns, its
// arithmetic in the order of the columns' definitions (sums per stratum as
// the tables define them, see per_stratum), so every caller gets the same
// bytes.  The assessment (stands_assess.cpp) and the plausibility warnings
// (stands_plausibility.cpp) take the tables from here.
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <exception>
#include <iterator>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "parallel.h"
#include "stands_kernel.h"

namespace gcb_stands {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const char *const kGroupWords[3] = {"pine", "spruce", "birch"};

enum Stage { kInputs, kTreeList, kHeight, kBiomass };
const char *const kStages[] = {"inputs", "tree list", "height", "biomass"};

// The default log types: customary Finnish roundwood as harvesters cut it,
// the smallest top diameters over bark and the lengths from the first to
// the last in steps (in dm, so that every length is its decimal value);
// the prices (per m3) are illustrative only.  Each length of an assortment
// is a row of the log type table (gcb_stands_default_log_types).
struct DefaultAssortment {
    int group;
    const char *assortment;
    double min_top;                  // cm, over bark
    int first_dm, last_dm, step_dm;  // lengths, dm
    double price;                    // per m3
};
constexpr DefaultAssortment kDefaultAssortments[] = {
    {GCB_GROUP_PINE,   "sawlog",   15.0, 37, 61, 3, 70.0},
    {GCB_GROUP_PINE,   "pulpwood",  6.0, 30, 51, 3, 22.0},
    {GCB_GROUP_SPRUCE, "sawlog",   16.0, 37, 61, 3, 72.0},
    {GCB_GROUP_SPRUCE, "pulpwood",  6.0, 30, 51, 3, 23.0},
    {GCB_GROUP_BIRCH,  "sawlog",   18.0, 31, 55, 3, 55.0},
    {GCB_GROUP_BIRCH,  "pulpwood",  6.0, 30, 51, 3, 20.0},
};

// The default log types as rows, one per length of each assortment (made once).
const std::vector<gcb_log_type> &default_log_types()
{
    static const std::vector<gcb_log_type> rows = [] {
        std::vector<gcb_log_type> out;
        for (const DefaultAssortment &a : kDefaultAssortments)
            for (int dm = a.first_dm; dm <= a.last_dm; dm += a.step_dm)
                out.push_back({a.group, a.assortment, a.min_top, dm / 10.0, a.price});
        return out;
    }();
    return rows;
}

// The selector's inputs in the catalogue's order (the same for both selectors).
enum { kSelBA, kSelBATotal, kSelDgM, kSelDeltaVar, kSelAge, kSelA, kSelN, kSelSpecies, kSelNMeasured,
       kSelNModel, kSelSite, kSelClassWidth, kSelMaxClassCount, kSelMinClassN, kSelLowerBound, kSelInputs };


// --- names ------------------------------------------------------------------

std::string strip(const std::string &t)
{
    const char *space = " \t\n\r\f\v";
    const auto begin = t.find_first_not_of(space);
    if (begin == std::string::npos) return "";
    return t.substr(begin, t.find_last_not_of(space) - begin + 1);
}

// A plain name: letters, digits and _, not a digit first; every non-ASCII
// character counts as a letter (so a name in any language is plain).
bool plain_name(const std::string &t)
{
    if (t.empty()) return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(t[i]);
        const bool letter = c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
        if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
    }
    return true;
}

// --- options ----------------------------------------------------------------

// The caller's options over the defaults: the fields its size covers.
gcb_stands_options read_options(const gcb_stands_options *given)
{
    gcb_stands_options o = kDefaultOptions;
    if (given == nullptr) return o;
    if (given->size < sizeof given->size) throw Refused{"options: size below that of its first field"};
    if (given->size > sizeof o) {   // a newer caller: what it sets past our fields must be unset
        const unsigned char *extra = reinterpret_cast<const unsigned char *>(given) + sizeof o;
        for (std::size_t i = 0; i < given->size - sizeof o; ++i)
            if (extra[i] != 0) throw Refused{"options: an option this library does not know is set"};
    }
    std::memcpy(&o, given, given->size < sizeof o ? given->size : sizeof o);
    o.size = sizeof o;
    return o;
}

// The log types of the options, checked as their table is read elsewhere
// (rows numbered from 0, "log types row k: ...").
std::vector<LogType> log_types(const gcb_stands_options &o)
{
    std::vector<LogType> out;
    if (o.n_log_types == -1) {
        for (const gcb_log_type &r : default_log_types()) out.push_back({r.group, r.assortment, r.min_top, r.length, r.price});
        return out;
    }
    if (o.n_log_types < -1) throw Refused{"log types: n_log_types must be -1 (the default table) or a count"};
    // rows of gcb_log_type, or (as version 2.2's callers give them) parallel columns
    const bool any_column = o.log_group != nullptr || o.log_assortment != nullptr || o.log_min_top != nullptr ||
                            o.log_length != nullptr || o.log_price != nullptr;
    if (o.n_log_types > 0 && o.log_types != nullptr && any_column)
        throw Refused{"log types: give them as rows (log_types) or as columns (log_group ...), not both"};
    if (o.n_log_types > 0 && o.log_types == nullptr &&
        (o.log_group == nullptr || o.log_assortment == nullptr || o.log_min_top == nullptr ||
         o.log_length == nullptr || o.log_price == nullptr))
        throw Refused{"log types: a column of the table is NULL"};
    for (int k = 0; k < o.n_log_types; ++k) {
        const gcb_log_type t = o.log_types != nullptr
                                   ? o.log_types[k]
                                   : gcb_log_type{o.log_group[k], o.log_assortment[k], o.log_min_top[k],
                                                  o.log_length[k], o.log_price[k]};
        const std::string row = "log types row " + std::to_string(k) + ": ";
        const int group = t.group;
        if (group < GCB_GROUP_PINE || group > GCB_GROUP_BIRCH)
            throw Refused{row + "species " + std::to_string(group) + " is not one of pine, spruce, birch"};
        if (t.assortment == nullptr)
            throw Refused{row + "assortment is missing (a plain name is needed: sawlog, ...)"};
        const std::string given = t.assortment;
        const std::string name = strip(given);
        if (!plain_name(name))
            throw Refused{row + "assortment " + quoted(given) + " must be a plain name (sawlog, ...)"};
        const double numbers[3] = {t.min_top, t.length, t.price};
        if (!std::isfinite(numbers[0]) || !std::isfinite(numbers[1]) || !std::isfinite(numbers[2]) ||
            numbers[1] <= 0)
            throw Refused{row + "finite numbers and a positive length, not [" + round_trip(numbers[0]) + ", " +
                          round_trip(numbers[1]) + ", " + round_trip(numbers[2]) + "]"};
        out.push_back({group, name, numbers[0], numbers[1], numbers[2]});
    }
    if (out.empty()) throw Refused{"log types: no log types"};
    // an assortment may come in several lengths and top diameter classes,
    // each of them once
    for (std::size_t j = 0; j < out.size(); ++j)
        for (std::size_t i = 0; i < j; ++i)
            if (out[i].group == out[j].group && out[i].assortment == out[j].assortment &&
                out[i].min_top == out[j].min_top && out[i].length == out[j].length)
                throw Refused{"log types row " + std::to_string(j) + ": " + kGroupWords[out[j].group] + " " +
                              out[j].assortment + " of " + g(out[j].length) + " m to a top of " +
                              g(out[j].min_top) + " cm is given twice (row " + std::to_string(i) + ")"};
    return out;
}

// --- codes and option ranges ---------------------------------------------------

const StandInputCodes &codes_of(const char *name)
{
    for (const StandInputCodes &c : kStandInputCodes)
        if (std::strcmp(c.name, name) == 0) return c;
    throw std::logic_error(std::string("no code table for ") + name);
}

bool is_code(const StandInputCodes &c, double x)
{
    for (int k = 0; k < c.count; ++k)
        if (kInputCodeValues[c.first + k] == x) return true;
    return false;
}

// "region 4 is not a code of region (1 southern, 2 middle, 3 northern)"
std::string not_a_code(const StandInputCodes &c, double x)
{
    return std::string(c.name) + " " + g(x) + " is not a code of " + c.table + " (" + c.listed + ")";
}

void check_code_option(const char *name, double x)
{
    const StandInputCodes &c = codes_of(name);
    if (!is_code(c, x)) throw Refused{not_a_code(c, x)};
}

// Refuses an option outside [low, high] (NaN and infinities too), naming it and its range.
void check_range(const char *what, double x, double low, double high, const char *unit)
{
    if (!(x >= low && x <= high))
        throw Refused{std::string(what) + " must be a number from " + g(low) + " to " + g(high) + unit + ", not " +
                      g(x)};
}

// A whole-number option from low to high (the text names its unit).
void check_count(const char *what, int x, int low, int high, const char *unit)
{
    if (x < low || x > high)
        throw Refused{std::string(what) + " must be from " + std::to_string(low) + " to " + std::to_string(high) +
                      unit + ", not " + std::to_string(x)};
}

void check_flag(const char *what, int x)
{
    if (x != 0 && x != 1) throw Refused{std::string(what) + " must be 0 or 1, not " + std::to_string(x)};
}

// The ranges of the options that shape the tree lists: finer classes than
// kMinClassWidth give more classes than any list holds, and the class count
// is the engine's row bound.
constexpr double kMinClassWidth = 0.1, kMaxClassWidth = 50;      // cm
constexpr double kMaxLowerBound = 50;                               // cm
constexpr double kMinYoungClassWidth = 0.01, kMaxYoungClassWidth = 5;   // m
constexpr int kMaxYoungClasses = 100;
constexpr double kMaxTemperatureSum = 5000;                         // degree days
constexpr double kMinBuckingStep = 0.01;                            // m

void check_tree_list_options(const gcb_stands_options &o)
{
    check_flag("kv", o.kv);
    check_flag("yasso", o.yasso);
    check_flag("strict_ranges", o.strict_ranges);
    check_flag("model_lists", o.model_lists);
    check_flag("removals", o.removals);
    check_range("class width", o.class_width, kMinClassWidth, kMaxClassWidth, " cm");
    check_count("max_class_count", o.max_class_count, 3, GCB_MAX_ROWS, " classes");
    check_range("min_class_N (the fewest stems of a class)", o.min_class_N, 0, kInputLimit, " stems/ha");
    check_range("lower bound", o.lower_bound, 0, kMaxLowerBound, " cm");
    if (!std::isfinite(o.N_model)) throw Refused{"N_model must be a finite number, not " + g(o.N_model)};
    check_range("temperature sum", o.temperature_sum, 1, kMaxTemperatureSum, " degree days");
    check_code_option("region", o.region);
    check_code_option("soil", o.soil);
    check_range("young class width", o.young_class_width, kMinYoungClassWidth, kMaxYoungClassWidth, " m");
    check_count("young classes", o.young_classes, 1, kMaxYoungClasses, "");
    check_code_option("young_sd_code", o.young_sd_code);
}

Settings settings_of(const gcb_stands_options *given)
{
    const gcb_stands_options o = read_options(given);
    Settings s;
    if (o.threads < 0) throw Refused{"threads must be 0 (every CPU) or more, not " + std::to_string(o.threads)};
    check_tree_list_options(o);
    s.threads = o.threads;
    s.cancel = o.cancel;
    s.done = o.done;
    s.log_types = log_types(o);
    if (!(0 < o.carbon_fraction && o.carbon_fraction <= 1))
        throw Refused{"carbon fraction must lie in (0, 1], not " + g(o.carbon_fraction)};
    if (!(std::isfinite(o.bucking_step) && o.bucking_step > 0))
        throw Refused{"bucking step must be positive, not " + g(o.bucking_step)};
    if (o.bucking_step < kMinBuckingStep)   // finer sections only cost time: a stem of millions of them
        throw Refused{"bucking step must be at least " + g(kMinBuckingStep) + " m, not " + g(o.bucking_step)};
    if (o.kv && o.yasso) throw Refused{"the KV tree aggregate has no Yasso variant: choose kv or yasso"};
    // bucking counts a log in whole sections of the stem: each log type at
    // least one section long (the group tables in order pine, spruce, birch)
    for (int group = GCB_GROUP_PINE; group <= GCB_GROUP_BIRCH; ++group)
        for (std::size_t j = 0; j < s.log_types.size(); ++j) {
            const LogType &t = s.log_types[j];
            if (t.group == group && t.length < o.bucking_step)
                throw Refused{"log type " + std::to_string(j + 1) + " is " + g(t.length) +
                              " m long, shorter than one section (" + g(o.bucking_step) + " m)"};
        }
    if (o.n_regeneration_limits < 0 || (o.n_regeneration_limits > 0 && o.regeneration_limits == nullptr))
        throw Refused{"regeneration limits: a count of rows and their table"};
    s.kv = o.kv != 0;
    s.yasso = o.yasso != 0;
    s.class_width = o.class_width;
    s.max_class_count = o.max_class_count;
    s.min_class_N = o.min_class_N;
    s.lower_bound = o.lower_bound;
    s.N_model = o.N_model;
    s.temperature_sum = o.temperature_sum;
    s.strict_ranges = o.strict_ranges != 0;
    s.bucking_step = o.bucking_step;
    s.carbon_fraction = o.carbon_fraction;
    s.region = o.region;
    s.soil = o.soil;
    s.regeneration_limits.assign(o.regeneration_limits, o.regeneration_limits + 4 * o.n_regeneration_limits);
    s.young_class_width = o.young_class_width;
    s.young_classes = o.young_classes;
    s.young_sd_code = o.young_sd_code;
    if (!(o.regeneration_weight >= 0 && o.regeneration_weight <= 1))
        throw Refused{"regeneration weight must lie in [0, 1] (0 the lower, 1 the upper end of the "
                      "recommended range), not " + g(o.regeneration_weight)};
    s.model_lists = o.model_lists != 0;
    s.regeneration_weight = o.regeneration_weight;
    if (o.thinning_type < GCB_THINNING_FROM_BELOW || o.thinning_type > GCB_THINNING_EVEN)
        throw Refused{"thinning type must be 0 (from below), 1 (from above) or 2 (even), not " +
                      std::to_string(o.thinning_type)};
    s.thinning_type = o.thinning_type;
    s.removals = o.removals != 0;
    return s;
}

// --- the block ----------------------------------------------------------------

double read(const gcb_column &c, int64_t i)
{
    double v;
    std::memcpy(&v, static_cast<const char *>(c.data) + i * c.stride, sizeof v);
    return v;
}

// The block's columns, completed: N and A 0 where missing, BA_total the sum
// of the stand's BA of magnitude at most 1e150 (in block order), delta_var
// D_gM, temperature_sum the options'.
Block block_of(int64_t n, const gcb_column *inputs, const int64_t *stand, const int64_t *row, const Settings &s)
{
    if (n < 0) throw Refused{"n must be 0 or more"};
    if (n > 0 && (inputs == nullptr || stand == nullptr || row == nullptr))
        throw Refused{"inputs, stand and row are needed for n > 0"};
    Block b;
    b.n = n;
    b.stand.assign(stand, stand + n);
    b.row.assign(row, row + n);
    for (int c = 0; c < GCB_STAND_INPUTS; ++c) {
        const bool given = n == 0 ? false : inputs[c].data != nullptr;
        b.present[c] = given;
        b.col[c].assign(static_cast<std::size_t>(n), kNaN);
        if (given)
            for (int64_t i = 0; i < n; ++i) b.col[c][i] = read(inputs[c], i);
    }
    if (n > 0)
        for (int c : kRequiredInputs)
            if (!b.present[c]) throw Refused{std::string("column ") + kInputNames[c] + " is needed"};
    for (int c : {GCB_STAND_N, GCB_STAND_A})
        for (double &v : b.col[c])
            if (std::isnan(v)) v = 0.0;
    std::unordered_map<int64_t, double> ba_of;
    for (int64_t i = 0; i < n; ++i) {
        const double ba = b.col[GCB_STAND_BA][i];
        double &sum = ba_of.emplace(b.stand[i], 0.0).first->second;
        sum += std::fabs(ba) <= kInputLimit ? ba : 0.0;
    }
    for (int64_t i = 0; i < n; ++i) {
        double &v = b.col[GCB_STAND_BA_TOTAL][i];
        if (std::isnan(v)) v = ba_of[b.stand[i]];
        double &dv = b.col[GCB_STAND_DELTA_VAR][i];
        if (std::isnan(dv)) dv = b.col[GCB_STAND_D_GM][i];
        double &ts = b.col[GCB_STAND_TEMPERATURE_SUM][i];
        if (std::isnan(ts)) ts = s.temperature_sum;
    }
    for (int c : {GCB_STAND_N, GCB_STAND_A, GCB_STAND_BA_TOTAL, GCB_STAND_DELTA_VAR, GCB_STAND_TEMPERATURE_SUM})
        b.present[c] = true;
    return b;
}

// The first failure of each stratum: stage (-1 none), model, text, and the
// class diameter and height of the height and biomass stages.
struct Failures {
    std::vector<int8_t> stage;
    std::vector<std::string> model, text;
    std::vector<double> d, h;

    explicit Failures(int64_t n = 0)
        : stage(static_cast<std::size_t>(n), -1), model(static_cast<std::size_t>(n)),
          text(static_cast<std::size_t>(n)), d(static_cast<std::size_t>(n), kNaN), h(static_cast<std::size_t>(n), kNaN)
    {
    }
    bool failed(int64_t i) const { return stage[i] >= 0; }
    // Fails stratum i unless an earlier step failed it.
    void add(int64_t i, int at, const std::string &by, const std::string &why, double cd = kNaN, double ch = kNaN)
    {
        if (failed(i)) return;
        stage[i] = static_cast<int8_t>(at);
        model[i] = by;
        text[i] = why;
        d[i] = cd;
        h[i] = ch;
    }
};

void check_cancel(const Settings &s)
{
    if (s.cancel != nullptr && *s.cancel != 0) throw Cancelled{};
}

void set_done(const Settings &s, int64_t done)
{
    if (s.done != nullptr) *s.done = done;
}

template <typename T>
std::vector<T> gather(const std::vector<T> &from, const std::vector<int64_t> &at)
{
    std::vector<T> out(at.size());
    for (std::size_t k = 0; k < at.size(); ++k) out[k] = from[at[k]];
    return out;
}

}  // namespace
}  // namespace gcb_stands

using namespace gcb_stands;

// A block between gcb_stands_begin and gcb_stands_finish.
struct gcb_stands_run {
    std::string error;
    bool ready = false;             // begin succeeded
    Settings s;
    Block b;
    std::vector<uint8_t> young;
    Failures fail;
    std::vector<int64_t> ok;        // strata of the selector batch, block order
    std::vector<int> counts;        // classes of each of ok
    std::vector<int64_t> cls;       // stratum of each class
    std::vector<double> d, stems;   // mid-diameter, stems/ha of each class
    Table warnings;
    double begin_seconds = 0;       // the tree lists stage of begin
};


namespace gcb_stands {
namespace {

// A selector's text in the words of the stratum's inputs where the model
// names only its inner class count (a measured N or a diameter range too
// small for one class); the model's own text follows in parentheses.
std::string tree_list_text(const std::string &text, const Block &b, int64_t i, const Settings &s)
{
    if (text.rfind("class_count<0", 0) != 0) return text;
    const double N = b[GCB_STAND_N][i];
    const std::string why = N > 0 && s.N_model == 0
                                ? "N=" + g(N) + " stems/ha is too few for a diameter class of " + g(s.class_width) + " cm"
                                : "the diameter range of D_gM=" + g(b[GCB_STAND_D_GM][i]) + " cm holds no class of " +
                                      g(s.class_width) + " cm";
    return why + " (" + text + ")";
}

// A tree list of a measured N made to keep the stratum's BA (the list
// [first, last) of classes).  A percent-point list is read as the models
// define its percentiles, as shares of the basal area: class r holds the
// share stems_r / (stems of the list) of BA, so its stems are that basal
// area over the basal area of one tree of the class.  A Johnson SB list
// with stem number (a distribution of stems, not of basal area) is scaled
// to BA: every class's stems times BA / (the list's basal area).  The
// list's stem number then follows from BA and the diameters.  A list with
// a class that has no tree basal area is left as the model made it.
void keep_basal_area(bool percent_point, double BA, int64_t first, int64_t last, const std::vector<double> &d,
                     std::vector<double> &stems)
{
    double listed = 0.0;   // stems, or basal area
    for (int64_t r = first; r < last; ++r) {
        if (!(basal_area(1.0, d[r]) > 0)) return;
        listed += percent_point ? stems[r] : basal_area(stems[r], d[r]);
    }
    if (!(listed > 0)) return;
    for (int64_t r = first; r < last; ++r)
        stems[r] = percent_point ? BA * (stems[r] / listed) / basal_area(1.0, d[r]) : stems[r] * (BA / listed);
}

void begin(gcb_stands_run &run)
{
    StageClock clock;
    const Settings &s = run.s;
    const Block &b = run.b;
    const int64_t n = b.n;
    Failures &fail = run.fail;
    fail = Failures(n);
    run.young = young_strata(b);
    const std::vector<uint8_t> &young = run.young;

    // inputs: missing (NaN) or out of range (infinite, or so large that squares overflow)
    for (int c : kRequiredInputs)
        for (int64_t i = 0; i < n; ++i)
            if (std::isnan(b[c][i]) && !young[i])
                fail.add(i, kInputs, "", std::string(kInputNames[c]) + " is missing");
    for (int c = 0; c < GCB_STAND_INPUTS; ++c) {
        if (!b.present[c]) continue;
        const std::string name = kInputNames[c];
        for (int64_t i = 0; i < n; ++i)
            if (std::fabs(b[c][i]) > kInputLimit)
                fail.add(i, kInputs, "", name + "=" + g(b[c][i]) + " is out of range (|" + name + "| above " +
                                             g(kInputLimit) + ")");
    }
    // codes: a value its code table does not have (region and soil missing: the options')
    for (const StandInputCodes &c : kStandInputCodes) {
        if (c.input < 0 || !b.present[c.input]) continue;
        for (int64_t i = 0; i < n; ++i)
            if (!std::isnan(b[c.input][i]) && !is_code(c, b[c.input][i]))
                fail.add(i, kInputs, "", not_a_code(c, b[c.input][i]));
    }
    for (int64_t i = 0; i < n; ++i)
        if (!fail.failed(i) && !young[i]) run.ok.push_back(i);
    const std::vector<int64_t> &ok = run.ok;
    check_cancel(s);

    // tree lists: one selector batch over the strata
    const StandPlan &p = plan_of(s);
    const int64_t m = static_cast<int64_t>(ok.size());
    std::vector<double> cols[kSelInputs];
    const int from[] = {GCB_STAND_BA, GCB_STAND_BA_TOTAL, GCB_STAND_D_GM, GCB_STAND_DELTA_VAR, GCB_STAND_AGE,
                        GCB_STAND_A,  GCB_STAND_N};
    for (int k = 0; k <= kSelN; ++k) cols[k] = gather(b.col[from[k]], ok);
    cols[kSelSpecies] = gather(b.col[GCB_STAND_SPECIES], ok);
    cols[kSelSite] = gather(b.col[GCB_STAND_SITE], ok);
    cols[kSelNMeasured].resize(ok.size());
    for (int64_t k = 0; k < m; ++k) cols[kSelNMeasured][k] = cols[kSelN][k] > 0 ? 1.0 : 0.0;
    const double max_class_count = static_cast<double>(s.max_class_count);
    std::vector<gcb_column> in(kSelInputs);
    for (int k = 0; k < kSelInputs; ++k) in[k] = column_of(cols[k].data());
    in[kSelNModel] = broadcast(&s.N_model);
    in[kSelClassWidth] = broadcast(&s.class_width);
    in[kSelMaxClassCount] = broadcast(&max_class_count);
    in[kSelMinClassN] = broadcast(&s.min_class_N);
    in[kSelLowerBound] = broadcast(&s.lower_bound);
    Batch tl;
    run_batch(p.selector, m, in, s, tl);
    for (int64_t k = 0; k < m; ++k)
        if (tl.status(k) != GCB_ITEM_OK) fail.add(ok[k], kTreeList, p.selector, tree_list_text(tl.text(k), b, ok[k], s));
    run.counts.assign(tl.counts(), tl.counts() + m);
    for (int64_t k = 0; k < m; ++k)
        if (tl.status(k) == GCB_ITEM_OK && run.counts[k] == 0)
            fail.add(ok[k], kTreeList, p.selector, "no diameter classes");
    const int64_t rows = tl.offsets()[m];
    run.cls.resize(static_cast<std::size_t>(rows));
    run.d.resize(static_cast<std::size_t>(rows));
    run.stems.resize(static_cast<std::size_t>(rows));
    for (int64_t k = 0; k < m; ++k)
        for (int64_t r = tl.offsets()[k]; r < tl.offsets()[k + 1]; ++r) {
            run.cls[r] = ok[k];
            run.d[r] = tl.at(r, p.selector_d);
            run.stems[r] = tl.at(r, p.selector_stems);
        }
    // the lists of a measured N keep BA: the selector's percent-point
    // models (N_model 0) and Johnson SB models with stem number deal out N
    std::vector<uint8_t> measured(static_cast<std::size_t>(n), 0);
    for (int64_t k = 0; k < m; ++k) measured[ok[k]] = cols[kSelNMeasured][k] == 1.0;
    if (!s.model_lists)
        for (int64_t k = 0; k < m; ++k)
            if (measured[ok[k]] && tl.status(k) == GCB_ITEM_OK)
                keep_basal_area(s.N_model == 0.0, cols[kSelBA][k], tl.offsets()[k], tl.offsets()[k + 1], run.d,
                                run.stems);

    // plausibility: inputs outside their realistic ranges, tree lists off the stratum's basal area
    std::vector<double> listed(static_cast<std::size_t>(n), 0.0);
    std::vector<int64_t> classes(static_cast<std::size_t>(n), 0);
    for (int64_t r = 0; r < rows; ++r) {
        listed[run.cls[r]] += basal_area(run.stems[r], run.d[r]);
        ++classes[run.cls[r]];
    }
    std::vector<double> listed_N(static_cast<std::size_t>(n), 0.0);
    for (int64_t r = 0; r < rows; ++r) listed_N[run.cls[r]] += run.stems[r];
    std::vector<uint8_t> keeps_N(static_cast<std::size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        if (fail.failed(i) || classes[i] == 0) listed[i] = listed_N[i] = kNaN;
        keeps_N[i] = measured[i] && s.model_lists;
    }
    run.warnings = plausibility(b, listed, listed_N, keeps_N);
    if (s.strict_ranges)
        for (const RangeFailure &f : range_failures(run.warnings))
            fail.add(f.stratum, std::strcmp(f.stage, kStages[kInputs]) == 0 ? kInputs : kTreeList,
                     kPlausibilityModel, f.text);
    int64_t done = 0;
    for (int64_t i = 0; i < n; ++i) done += !young[i];
    set_done(s, done);
    clock.mark(GCB_STAGE_TREE_LISTS);
    run.begin_seconds = clock.seconds[GCB_STAGE_TREE_LISTS];
}

// The warnings with one more for each stratum whose stem density (of the
// aggregate, per class) leaves its physical range: the density models fall
// below zero where the age is small for the diameter (a linear term in d/a).
// Such classes' density is not estimated (NaN); the other columns stand.
Table with_density_warnings(const Table &warnings, const Block &b, const std::vector<int64_t> &cls,
                            const std::vector<double> &d, std::vector<double> &density, const char *model)
{
    const int64_t rows = static_cast<int64_t>(cls.size());
    std::vector<int64_t> worst(static_cast<std::size_t>(b.n), -1);   // the stratum's lowest density
    for (int64_t r = 0; r < rows; ++r) {
        if (density[r] > 0 || std::isnan(density[r])) continue;
        int64_t &w = worst[cls[r]];
        if (w < 0 || density[r] < density[w]) w = r;
    }
    Table extra;
    std::vector<int64_t> row, stratum;
    std::vector<std::string> column, reason, hint, text;
    std::vector<double> value;
    for (int64_t i = 0; i < b.n; ++i) {
        const int64_t r = worst[i];
        if (r < 0) continue;
        row.push_back(b.row[i]);
        stratum.push_back(i);
        column.emplace_back("density");
        value.push_back(density[r]);
        reason.emplace_back("outside_model_range");
        hint.emplace_back("");
        text.push_back("stem basic density " + g(density[r]) + " kg/m3 of " + model + " at Age " +
                       g(b[GCB_STAND_AGE][i]) + " and d " + g(d[r]) +
                       " cm is not positive: the density models hold only where the age is large enough for "
                       "the diameter; the density of such classes is not estimated");
    }
    for (int64_t r = 0; r < rows; ++r)
        if (!(density[r] > 0)) density[r] = kNaN;
    if (row.empty()) return warnings;
    extra.add_i64("row", std::move(row));
    extra.add_i64("stand", stratum);
    extra.add_i64("stratum", std::move(stratum));
    extra.add_text("column", column);
    extra.add_f64("value", std::move(value));
    extra.add_text("reason", reason);
    extra.add_text("hint", hint);
    extra.add_text("text", text);
    // in block order, a stratum's input warnings first
    Table all = warnings;
    merge_rows(all, extra);
    return all;
}

// The first class of each stratum (in class order) where bad holds.
template <typename Bad>
void first_per_stratum(const std::vector<int64_t> &cls, Bad bad, std::vector<int64_t> &first, int64_t n)
{
    first.assign(static_cast<std::size_t>(n), -1);
    for (int64_t r = 0; r < static_cast<int64_t>(cls.size()); ++r)
        if (first[cls[r]] < 0 && bad(r)) first[cls[r]] = r;
}

// The height of each class: given, or the curve through breast height and
// the median tree; a stratum with a class of no finite height fails.
std::vector<double> class_heights(const gcb_stands_run &run, const double *heights, const char *height_name,
                                  Failures &fail)
{
    const Block &b = run.b;
    const std::vector<int64_t> &cls = run.cls;
    const std::vector<double> &d = run.d;
    const int64_t rows = static_cast<int64_t>(cls.size());
    std::vector<double> h(static_cast<std::size_t>(rows));
    gcb_parallel::for_each_range(run.s.threads, rows, gcb_parallel::kLoopChunk, [&](int64_t r0, int64_t r1) {
        for (int64_t r = r0; r < r1; ++r) {
            if (heights != nullptr) {
                h[r] = heights[r];
                continue;
            }
            const double H = b[GCB_STAND_H_GM][cls[r]], D = b[GCB_STAND_D_GM][cls[r]];
            const double curve = kBreastHeight + (H - kBreastHeight) * std::pow(d[r] / D, kMedianTreeExponent);
            h[r] = H > kBreastHeight ? curve : kNaN;
        }
    });
    const std::string name = height_name != nullptr ? height_name : heights != nullptr ? "height"
                                                                                        : "median_tree_height";
    std::vector<int64_t> first;
    first_per_stratum(cls, [&](int64_t r) { return !std::isfinite(h[r]); }, first, b.n);
    for (int64_t i = 0; i < b.n; ++i)
        if (first[i] >= 0) {
            const int64_t r = first[i];
            const double H = b[GCB_STAND_H_GM][i];
            const std::string why = heights == nullptr && !(H > kBreastHeight)
                                        ? "H_gM=" + g(H) + " m is not above breast height (" + g(kBreastHeight) +
                                              " m): no heights of the curve through the median tree"
                                        : "h=" + g(h[r]) + " for d=" + g(d[r]);
            fail.add(i, kHeight, name, why, d[r], h[r]);
        }
    return h;
}

// Per tree of each class: the masses (kMasses, kg), the plan's shares and
// the stem basic density, with the first failing model of each class.
struct ClassBiomass {
    std::vector<double> mass[6];
    std::vector<double> share[2];
    std::vector<double> density;
    std::vector<const char *> by;    // nullptr: no model failed
    std::vector<std::string> why;
};

// The stem equations of one mass (by species group) over the classes d, h.
std::vector<double> stem_mass(const char *const models[3], const std::vector<double> &d, const std::vector<double> &h,
                              const std::vector<int> &group, const Settings &s, ClassBiomass &out)
{
    const int64_t rows = static_cast<int64_t>(d.size());
    std::vector<double> values(static_cast<std::size_t>(rows), kNaN);
    for (int gr = GCB_GROUP_PINE; gr <= GCB_GROUP_BIRCH; ++gr) {
        std::vector<int64_t> idx;
        for (int64_t r = 0; r < rows; ++r)
            if (group[r] == gr) idx.push_back(r);
        if (idx.empty()) continue;
        const std::vector<double> dd = gather(d, idx), hh = gather(h, idx);
        Batch stem;
        run_batch(models[gr], static_cast<int64_t>(idx.size()), {column_of(dd.data()), column_of(hh.data())}, s,
                  stem);
        for (std::size_t k = 0; k < idx.size(); ++k) {
            values[idx[k]] = stem.at(stem.offsets()[k], 0);
            if (stem.status(static_cast<int64_t>(k)) != GCB_ITEM_OK && out.by[idx[k]] == nullptr) {
                out.by[idx[k]] = models[gr];
                out.why[idx[k]] = stem.text(static_cast<int64_t>(k));
            }
        }
    }
    return values;
}

// The biomass of each class: the aggregate over all classes, the stem
// equations by species group; a stratum with a failing class fails.
ClassBiomass class_biomass(const gcb_stands_run &run, const std::vector<double> &h, Failures &fail)
{
    const Settings &s = run.s;
    const Block &b = run.b;
    const StandPlan &p = plan_of(s);
    const std::vector<int64_t> &cls = run.cls;
    const std::vector<double> &d = run.d;
    const int64_t rows = static_cast<int64_t>(cls.size());
    std::vector<double> age(static_cast<std::size_t>(rows)), species(static_cast<std::size_t>(rows)),
        tsum(static_cast<std::size_t>(rows));
    std::vector<int> group(static_cast<std::size_t>(rows));
    gcb_parallel::for_each_range(s.threads, rows, gcb_parallel::kLoopChunk, [&](int64_t r0, int64_t r1) {
        for (int64_t r = r0; r < r1; ++r) {
            age[r] = b[GCB_STAND_AGE][cls[r]];
            species[r] = b[GCB_STAND_SPECIES][cls[r]];
            tsum[r] = b[GCB_STAND_TEMPERATURE_SUM][cls[r]];
            group[r] = species_group(species[r]);
        }
    });
    Batch agg;   // inputs d, h, a, species, s; the stem equations' d, h
    run_batch(p.aggregate, rows,
              {column_of(d.data()), column_of(h.data()), column_of(age.data()), column_of(species.data()),
               column_of(tsum.data())},
              s, agg);
    auto agg_column = [&](int c) {
        std::vector<double> v(static_cast<std::size_t>(rows));
        gcb_parallel::for_each_range(s.threads, rows, gcb_parallel::kLoopChunk, [&](int64_t r0, int64_t r1) {
            for (int64_t r = r0; r < r1; ++r) v[r] = agg.at(agg.offsets()[r], c);
        });
        return v;
    };
    ClassBiomass out;
    out.by.assign(static_cast<std::size_t>(rows), nullptr);
    out.why.resize(static_cast<std::size_t>(rows));
    for (int64_t r = 0; r < rows; ++r)
        if (agg.status(r) != GCB_ITEM_OK) {
            out.by[r] = p.aggregate;
            out.why[r] = agg.text(r);
        }
    out.mass[0] = stem_mass(p.stem_wood, d, h, group, s, out);
    if (p.stem_bark[0] != nullptr) out.mass[1] = stem_mass(p.stem_bark, d, h, group, s, out);
    for (int k = 1; k < 6; ++k) {
        if (k == 1 && p.stem_bark[0] != nullptr) continue;
        if (p.mass_column[k] >= 0) out.mass[k] = agg_column(p.mass_column[k]);
        else out.mass[k].assign(static_cast<std::size_t>(rows), 0.0);   // counted elsewhere (KV: roots in stump)
    }
    for (int j = 0; j < p.n_shares; ++j) out.share[j] = agg_column(p.shares[j].column);
    out.density = agg_column(p.density_column);
    std::vector<int64_t> first;
    first_per_stratum(cls, [&](int64_t r) { return out.by[r] != nullptr; }, first, b.n);
    for (int64_t i = 0; i < b.n; ++i)
        if (first[i] >= 0) {
            const int64_t r = first[i];
            fail.add(i, kBiomass, out.by[r], out.why[r], d[r], h[r]);
        }
    return out;
}

// The trees and strata tables of the classes of the strata that succeeded
// (masses per hectare: per tree times stems), and the warnings with those
// of the stem densities.
void class_tables(Tables &out, const gcb_stands_run &run, const Failures &fail, const std::vector<double> &h,
                  ClassBiomass &bio)
{
    const Block &b = run.b;
    const StandPlan &p = plan_of(run.s);
    const std::vector<int64_t> &cls = run.cls;
    std::vector<int64_t> kept;
    for (int64_t r = 0; r < static_cast<int64_t>(cls.size()); ++r)
        if (!fail.failed(cls[r])) kept.push_back(r);
    const std::vector<int64_t> kcls = gather(cls, kept);
    const std::vector<double> kd = gather(run.d, kept), kstems = gather(run.stems, kept);
    const std::size_t k = kept.size();
    Table &trees = out.table[GCB_TABLE_TREES];
    trees = class_table(b, kcls, kd, kstems, gather(h, kept));
    std::vector<double> density = gather(bio.density, kept);
    out.table[GCB_TABLE_WARNINGS] = with_density_warnings(run.warnings, b, kcls, kd, density, p.aggregate);
    trees.add_f64("density", std::move(density));
    // the mass columns, then total
    std::vector<std::string> columns;
    std::vector<std::vector<double>> per_ha;
    auto scaled = [&](const std::vector<double> &per_tree) {
        std::vector<double> v(k);
        for (std::size_t r = 0; r < k; ++r) v[r] = per_tree[kept[r]] * (kstems[r] / 1000.0);   // kg per tree -> t/ha
        return v;
    };
    for (int m = 0; m < 6; ++m) {
        columns.push_back(kMasses[m]);
        per_ha.push_back(scaled(bio.mass[m]));
    }
    for (int j = 0; j < p.n_shares; ++j) {
        columns.push_back(p.shares[j].name);
        per_ha.push_back(scaled(bio.share[j]));
    }
    std::vector<double> total(k);
    for (std::size_t r = 0; r < k; ++r) {
        double t = 0.0;
        for (int m = 0; m < 6; ++m) t += per_ha[m][r];
        total[r] = t;
    }
    columns.push_back("total");
    per_ha.push_back(std::move(total));
    for (std::size_t c = 0; c < columns.size(); ++c) trees.add_f64(columns[c], std::move(per_ha[c]));

    // strata: their classes are one run each, in order
    std::vector<int64_t> good, pos(static_cast<std::size_t>(b.n), -1);
    for (int64_t i = 0; i < b.n; ++i)
        if (!fail.failed(i) && !run.young[i]) {
            pos[i] = static_cast<int64_t>(good.size());
            good.push_back(i);
        }
    std::vector<int64_t> of(k);
    for (std::size_t r = 0; r < k; ++r) of[r] = pos[kcls[r]];
    out.table[GCB_TABLE_STRATA] = strata_table(b, good, of, trees, columns, StratumSums::kRuns);
}

// The failures table of the strata that failed, with every input column.
Table failures_of(const Block &b, const Failures &fail)
{
    std::vector<int64_t> bad;
    for (int64_t i = 0; i < b.n; ++i)
        if (fail.failed(i)) bad.push_back(i);
    std::vector<std::string> stage, model, text;
    for (int64_t i : bad) {
        stage.push_back(kStages[fail.stage[i]]);
        model.push_back(fail.model[i]);
        text.push_back(strip(fail.text[i]));
    }
    const std::vector<double> d = gather(fail.d, bad), h = gather(fail.h, bad);
    return failures_table(b, bad, stage, model, text, &d, &h);
}

// The bucking of a block's classes on a thread of its own, with a team of
// the kernel's threads, started once their heights are known: a class's
// volumes need only its species, d, h and stems, so the biomass and the
// first tables go on on the calling thread meanwhile.  It bucks the classes
// of the strata that have not failed by then (those the biomass fails later
// are bucked in vain), the diameter classes and the young strata's classes
// each in block order; volumes() hands each row of the trees table its
// class's row.  Each class's row is its own, so the volumes are bit for bit
// those of bucking the trees table's rows.  The thread stops early on the
// caller's cancel flag or when the call ends before its volumes are taken
// (the destructor stops and joins it).
class Bucking {
public:
    Bucking(const gcb_stands_run &run, const Failures &fail, const std::vector<double> &h, const YoungLists &y,
            const StageClock &clock)
        : s_(run.s), start_(static_cast<std::size_t>(run.b.n), -1), clock_(clock)
    {
        const Block &b = run.b;
        const auto add = [&](int64_t i, double d, double height, double stems) {
            if (start_[i] < 0) start_[i] = static_cast<int64_t>(d_.size());
            species_.push_back(b[GCB_STAND_SPECIES][i]);
            d_.push_back(d);
            h_.push_back(height);
            stems_.push_back(stems);
        };
        for (std::size_t r = 0; r < run.cls.size(); ++r)
            if (!fail.failed(run.cls[r])) add(run.cls[r], run.d[r], h[r], run.stems[r]);
        for (std::size_t r = 0; r < y.stratum.size(); ++r) add(y.stratum[r], y.d[r], y.h[r], y.stems[r]);
        try {
            thread_ = std::thread([this] { work(); });
        } catch (const std::system_error &) {   // no thread to spare: bucked when the volumes are taken
        }
    }
    Bucking(const Bucking &) = delete;
    Bucking &operator=(const Bucking &) = delete;
    ~Bucking()
    {
        if (!thread_.joinable()) return;
        __atomic_store_n(&halt_, 1, __ATOMIC_RELAXED);
        thread_.join();
    }

    // The volumes of each row of `trees` (its strata's classes, each
    // stratum's classes one run in their order), once the bucking is done.
    // The clock's bucking: the wall time from the start to here, the
    // calling thread's stages meanwhile within it (the clock as it was at
    // the start, plus that time).
    ClassVolumes volumes(const Table &trees, StageClock &clock)
    {
        if (thread_.joinable()) {
            clock = clock_;
            std::unique_lock<std::mutex> lock(mutex_);
            while (!done_) {
                if (gcb_parallel::cancel_requested(s_.cancel)) __atomic_store_n(&halt_, 1, __ATOMIC_RELAXED);
                finished_.wait_for(lock, std::chrono::milliseconds(2));
            }
            lock.unlock();
            thread_.join();
        } else {   // bucked here: its own time
            clock.mark(GCB_STAGE_TABLES);
            work();
        }
        clock.mark(GCB_STAGE_BUCKING);
        if (error_) std::rethrow_exception(error_);
        if (gcb_parallel::cancel_requested(s_.cancel)) throw Cancelled{};
        const std::vector<int64_t> &stratum = trees.find("stratum")->i64;
        const int64_t rows = static_cast<int64_t>(stratum.size());
        std::vector<int64_t> from(static_cast<std::size_t>(rows));
        for (int64_t r = 0, first = 0; r < rows; ++r) {
            if (r > 0 && stratum[r] != stratum[r - 1]) first = r;
            const int64_t at = start_[stratum[r]];
            from[r] = at + (r - first);
            if (at < 0 || from[r] >= static_cast<int64_t>(d_.size()))
                throw std::logic_error("a class of the trees table that was not bucked");
        }
        for (auto &column : bucked_) {
            std::vector<double> &by_class = column.second, by_row(static_cast<std::size_t>(rows));
            gcb_parallel::for_each_range(s_.threads, rows, gcb_parallel::kLoopChunk, [&](int64_t r0, int64_t r1) {
                for (int64_t r = r0; r < r1; ++r) by_row[r] = by_class[from[r]];
            });
            by_class = std::move(by_row);
        }
        return std::move(bucked_);
    }

private:
    void work()
    {
        try {
            bucked_ = class_volumes(species_, d_, h_, stems_, s_, &halt_);
        } catch (...) {
            error_ = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        finished_.notify_all();
    }

    const Settings &s_;
    std::vector<int64_t> start_;           // per block position: its first class here, -1 none
    std::vector<double> species_, d_, h_, stems_;
    StageClock clock_;                     // the calling thread's at the start
    int halt_ = 0;                         // the bucking's own cancel flag
    ClassVolumes bucked_;
    std::exception_ptr error_;
    std::mutex mutex_;
    std::condition_variable finished_;
    bool done_ = false;
    std::thread thread_;                   // last: started once the rest is made
};

Tables finish(const gcb_stands_run &run, const double *heights, const char *height_name, StageClock &clock)
{
    const Settings &s = run.s;
    Failures fail = run.fail;
    // the young strata's lists (those the inputs stage failed have their
    // failure; the later stages fail only diameter-class strata)
    std::vector<uint8_t> young = run.young;
    for (int64_t i = 0; i < run.b.n; ++i)
        if (fail.failed(i)) young[i] = 0;
    const YoungLists y = young_tree_lists(run.b, young, s);
    check_cancel(s);
    clock.mark(GCB_STAGE_TREE_LISTS);
    const std::vector<double> h = class_heights(run, heights, height_name, fail);
    check_cancel(s);
    clock.mark(GCB_STAGE_HEIGHTS);
    Bucking bucking(run, fail, h, y, clock);
    ClassBiomass bio = class_biomass(run, h, fail);
    check_cancel(s);
    Tables out;
    class_tables(out, run, fail, h, bio);
    out.table[GCB_TABLE_FAILURES] = failures_of(run.b, fail);
    check_cancel(s);
    clock.mark(GCB_STAGE_BIOMASS);
    assess(out, run.b, y, s, [&](const Table &trees, StageClock &c) { return bucking.volumes(trees, c); }, clock);
    set_done(s, run.b.n);
    return out;
}

}  // namespace
}  // namespace gcb_stands

// --- the C interface ------------------------------------------------------------

const char *gcb_stands_input_name(int input)
{
    return input >= 0 && input < GCB_STAND_INPUTS ? kInputNames[input] : nullptr;
}

const char *gcb_table_name(int table)
{
    return table >= 0 && table < GCB_TABLES ? kTableNames[table] : nullptr;
}

void gcb_stands_options_init_sized(gcb_stands_options *options, size_t size)
{
    if (options == nullptr || size < sizeof options->size) return;
    const gcb_stands_options &d = gcb_stands::kDefaultOptions;
    unsigned char *to = reinterpret_cast<unsigned char *>(options);
    std::memcpy(to, &d, size < sizeof d ? size : sizeof d);
    if (size > sizeof d) std::memset(to + sizeof d, 0, size - sizeof d);   // a newer caller's options: unset
    options->size = size;
}

// The function callers built against a header of 2.2 or older call: their
// struct is 2.2's (the header's macro of this name passes the caller's size).
void (gcb_stands_options_init)(gcb_stands_options *options)
{
    gcb_stands_options_init_sized(options, gcb_stands::kOptionsSize_2_2);
}

int gcb_stands_option_field(int k, const char **name, int *kind, size_t *offset, size_t *size)
{
    if (k < 0 || k >= static_cast<int>(std::size(gcb_stands::kOptionFields))) return 0;
    const gcb_stands::OptionField &f = gcb_stands::kOptionFields[k];
    if (name != nullptr) *name = f.name;
    if (kind != nullptr) *kind = f.kind;
    if (offset != nullptr) *offset = f.offset;
    if (size != nullptr) *size = f.size;
    return 1;
}

int gcb_stands_default_log_types(const gcb_log_type **rows)
{
    try {
        const std::vector<gcb_log_type> &table = gcb_stands::default_log_types();
        if (rows != nullptr) *rows = table.data();
        return static_cast<int>(table.size());
    } catch (...) {   // no memory for the table
        if (rows != nullptr) *rows = nullptr;
        return 0;
    }
}

int gcb_stands_default_log_type(int j, int *group, const char **assortment, double *min_top, double *length,
                                double *price)
{
    const gcb_log_type *rows = nullptr;
    if (j < 0 || j >= gcb_stands_default_log_types(&rows)) return 0;
    const gcb_log_type &t = rows[j];
    if (group != nullptr) *group = t.group;
    if (assortment != nullptr) *assortment = t.assortment;   // the table's own text, valid for good
    if (min_top != nullptr) *min_top = t.min_top;
    if (length != nullptr) *length = t.length;
    if (price != nullptr) *price = t.price;
    return 1;
}

int gcb_stands_begin(int64_t n, const gcb_column *inputs, const int64_t *stand, const int64_t *row,
                     const gcb_stands_options *options, gcb_stands_run **out)
{
    if (out == nullptr) return GCB_BAD_ARGUMENT;
    *out = nullptr;
    gcb_stands_run *run = new (std::nothrow) gcb_stands_run;
    if (run == nullptr) return GCB_NO_MEMORY;
    *out = run;
    return guarded(&run->error, [&] {
        run->s = settings_of(options);
        run->b = block_of(n, inputs, stand, row, run->s);
        begin(*run);
        run->ready = true;
    });
}

const char *gcb_stands_error(const gcb_stands_run *run)
{
    return run == nullptr ? "" : run->error.c_str();
}

const double *gcb_stands_input(const gcb_stands_run *run, int input)
{
    if (run == nullptr || !run->ready || input < 0 || input >= GCB_STAND_INPUTS || !run->b.present[input])
        return nullptr;
    return run->b.col[input].data();
}

int64_t gcb_stands_classes(const gcb_stands_run *run, const int64_t **stratum, const double **d)
{
    if (stratum != nullptr) *stratum = run != nullptr ? run->cls.data() : nullptr;
    if (d != nullptr) *d = run != nullptr ? run->d.data() : nullptr;
    return run == nullptr ? 0 : static_cast<int64_t>(run->cls.size());
}

int gcb_stands_finish(gcb_stands_run *run, const double *heights, int64_t n_heights, const char *height_name,
                      gcb_tables **out)
{
    if (out == nullptr || run == nullptr) return GCB_BAD_ARGUMENT;
    *out = nullptr;
    if (!run->ready) return GCB_BAD_ARGUMENT;   // a refused or stopped begin
    run->error.clear();
    return guarded(&run->error, [&] {
        const int64_t classes = static_cast<int64_t>(run->cls.size());
        if (heights != nullptr && n_heights != classes)
            throw Refused{"heights: " + std::to_string(n_heights) + " given for " + std::to_string(classes) +
                          " classes (one height per class of gcb_stands_classes)"};
        gcb_tables *t = new gcb_tables;
        try {
            StageClock clock;
            t->t = std::make_shared<Tables>(finish(*run, heights, height_name, clock));
            clock.mark(GCB_STAGE_TABLES);
            for (int stage = 0; stage < GCB_STAGES; ++stage) t->seconds[stage] = clock.seconds[stage];
            t->seconds[GCB_STAGE_TREE_LISTS] += run->begin_seconds;
        } catch (...) {
            delete t;
            throw;
        }
        *out = t;
    });
}

void gcb_stands_free(gcb_stands_run *run)
{
    delete run;
}

namespace {

const Column *column_at(const gcb_tables *t, int table, int column)
{
    if (t == nullptr || table < 0 || table >= GCB_TABLES) return nullptr;
    const Table &tb = t->t->table[table];
    if (column < 0 || column >= static_cast<int>(tb.columns.size())) return nullptr;
    return &tb.columns[column];
}

}  // namespace

int64_t gcb_tables_rows(const gcb_tables *t, int table)
{
    if (t == nullptr || table < 0 || table >= GCB_TABLES) return -1;
    return t->t->table[table].rows;
}

int gcb_tables_columns(const gcb_tables *t, int table)
{
    if (t == nullptr || table < 0 || table >= GCB_TABLES) return -1;
    return static_cast<int>(t->t->table[table].columns.size());
}

const char *gcb_tables_column_name(const gcb_tables *t, int table, int column)
{
    const Column *c = column_at(t, table, column);
    return c == nullptr ? nullptr : c->name.c_str();
}

int gcb_tables_column_type(const gcb_tables *t, int table, int column)
{
    const Column *c = column_at(t, table, column);
    return c == nullptr ? -1 : c->type;
}

const void *gcb_tables_column_data(const gcb_tables *t, int table, int column)
{
    const Column *c = column_at(t, table, column);
    if (c == nullptr) return nullptr;
    switch (c->type) {
    case GCB_COLUMN_DOUBLE: return c->f64.data();
    case GCB_COLUMN_INT64: return c->i64.data();
    case GCB_COLUMN_BOOL: return c->b.data();
    default: return c->code.data();
    }
}

int gcb_tables_text_count(const gcb_tables *t, int table, int column)
{
    const Column *c = column_at(t, table, column);
    return c == nullptr || c->type != GCB_COLUMN_TEXT ? -1 : static_cast<int>(c->texts.size());
}

const char *gcb_tables_text(const gcb_tables *t, int table, int column, int k)
{
    const Column *c = column_at(t, table, column);
    if (c == nullptr || c->type != GCB_COLUMN_TEXT || k < 0 || k >= static_cast<int>(c->texts.size())) return nullptr;
    return c->texts[k].c_str();
}

void gcb_tables_free(gcb_tables *t)
{
    delete t;
}

const char *gcb_stage_name(int stage)
{
    static const char *const names[GCB_STAGES] = {"tree lists", "heights", "biomass", "bucking", "tables"};
    return stage >= 0 && stage < GCB_STAGES ? names[stage] : nullptr;
}

double gcb_tables_stage_seconds(const gcb_tables *t, int stage)
{
    if (t == nullptr || stage < 0 || stage >= GCB_STAGES) return -1;
    return t->seconds[stage];
}
