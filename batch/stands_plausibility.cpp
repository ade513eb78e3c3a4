// Plausibility warnings: stand-table inputs outside their realistic ranges
// (the catalogue's, models/inventory_ranges.json, generated into
// stands_ranges.inc), and the strata that strict ranges fail.
//
// A stratum's warnings come in the order of the ranges: each column's range
// (above, then below it; a value outside it may be a unit slip, said in the
// hint), each code column (missing, or not a code of its table), each ratio
// (its bounds by species; checked only where both its columns are inside
// their ranges, else they are warned already), last the tree list's basal
// area against the stratum's, and its stem number against the measured N
// (the list keeps BA; N is compared, never imposed).  A column the stand table lacks is not
// checked.  Warnings never stop a run; under strict ranges the first
// warning of each stratum fails it (the tree list's basal area and stem
// number at the tree list stage, every other at the inputs stage).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "stands_kernel.h"

namespace gcb_stands {
namespace {

// Rows of the generated tables.
struct RangeSlip {
    double factor;          // the value divided by it is inside the range when the unit slipped
    const char *unit;       // the unit it was then probably given in
    const char *what;
};
struct VariableRange {
    int input;              // GCB_STAND_*
    const char *name, *unit;
    double low, high;
    bool zero_is_missing;           // 0 is not given: no check
    bool low_above_breast_height;   // the low end only where H_gM > 1.3 m
    int first_slip, n_slips;        // in kRangeSlips
};
struct RatioSpecies {
    int first_code, n_codes;        // in kRatioCodes; no codes: every other species
    double low, high;
};
struct RatioRange {
    const char *name, *unit;
    const char *numerator_name, *denominator_name;
    int numerator, denominator;     // GCB_STAND_*
    int numerator_range, denominator_range;   // rows of kVariableRanges, -1 none
    double start;                   // checked where the denominator is at least this
    int first_species, n_species;   // in kRatioSpecies
};
struct CodeCheck {
    int input;
    const char *name, *table;
    int first_code, n_codes;        // in kCheckedCodes
    const char *listed;             // the codes in words: "1 pine, 2 spruce, ..."
};

#include "batch/stands_ranges.inc"

// A number with a printf format; "inf", "-inf" and "nan" as g() writes them.
std::string formatted(const char *format, double v)
{
    if (!std::isfinite(v)) return g(v);
    char text[400];   // "%.1f" of the largest double: 309 digits
    std::snprintf(text, sizeof text, format, v);
    return text;
}

std::string unit_of(const char *unit) { return *unit ? std::string(" ") + unit : std::string(); }

template <std::size_t N>
bool listed(const std::array<double, N> &codes, int first, int count, double x)
{
    for (int k = first; k < first + count; ++k)
        if (codes[k] == x) return true;
    return false;
}

// The unit slip that would put x inside the range, in words, or "".
std::string slip_of(const VariableRange &v, double x)
{
    for (int k = v.first_slip; k < v.first_slip + v.n_slips; ++k) {
        const RangeSlip &s = kRangeSlips[k];
        const double y = x / s.factor;
        if (v.low <= y && y <= v.high) return std::string(s.what) + " in " + s.unit + "?";
    }
    return "";
}

bool inside(int range, double x)
{
    return range < 0 || (x >= kVariableRanges[range].low && x <= kVariableRanges[range].high);
}

// The ratio's bounds for a species: every other species' row, then the
// species' own rows (the last that lists it wins); NaN where none applies.
void bounds_of(const RatioRange &q, double species, double &low, double &high)
{
    low = high = std::numeric_limits<double>::quiet_NaN();
    for (int pass = 0; pass < 2; ++pass)
        for (int k = q.first_species; k < q.first_species + q.n_species; ++k) {
            const RatioSpecies &s = kRatioSpecies[k];
            if ((pass == 0) != (s.n_codes == 0)) continue;
            if (pass == 1 && !listed(kRatioCodes, s.first_code, s.n_codes, species)) continue;
            low = s.low;
            high = s.high;
        }
}

struct Found {
    std::vector<int64_t> row, stratum;
    std::vector<double> value;
    std::vector<std::string> column, reason, hint, text;

    void add(const Block &b, int64_t i, const char *name, double v, const char *why, std::string h,
             std::string words)
    {
        row.push_back(b.row[i]);
        stratum.push_back(i);
        column.emplace_back(name);
        value.push_back(v);
        reason.emplace_back(why);
        hint.push_back(std::move(h));
        text.push_back(std::move(words));
    }
};

void check_variables(const Block &b, int64_t i, Found &found)
{
    const bool has_height = b.present[GCB_STAND_H_GM];
    for (const VariableRange &v : kVariableRanges) {
        if (!b.present[v.input]) continue;
        const double x = b[v.input][i];
        if (!std::isfinite(x) || (v.zero_is_missing && x == 0)) continue;
        const bool above = x > v.high;
        // the low end of BA and D_gM holds for strata listed by diameter: a young
        // stratum (listed by height class from its N) has neither
        if (!above && !(x < v.low && (!v.low_above_breast_height || !has_height ||
                                      (b[GCB_STAND_H_GM][i] > kBreastHeight &&
                                       !is_young(b[GCB_STAND_H_GM][i], b[GCB_STAND_D_GM][i])))))
            continue;
        const std::string unit = unit_of(v.unit);
        std::string hint = slip_of(v, x);
        std::string text = std::string(v.name) + " " + g(x) + unit + (above ? " above" : " below") +
                           " the realistic " + g(above ? v.high : v.low) + unit;
        if (!above && v.low_above_breast_height) text += " for a stratum taller than breast height";
        if (!hint.empty()) text += ": " + hint;
        found.add(b, i, v.name, x, above ? "above_range" : "below_range", std::move(hint), std::move(text));
    }
}

void check_codes(const Block &b, int64_t i, Found &found)
{
    for (const CodeCheck &c : kCodeChecks) {
        if (!b.present[c.input]) continue;
        const double x = b[c.input][i];
        if (std::isnan(x))
            found.add(b, i, c.name, x, "missing_code", "",
                      std::string(c.name) + " is missing: no code of " + c.table);
        else if (std::isfinite(x) && !listed(kCheckedCodes, c.first_code, c.n_codes, x))
            found.add(b, i, c.name, x, "unknown_code", "",
                      std::string(c.name) + " " + g(x) + " is not a code of " + c.table + " (" + c.listed +
                          "); models take it as their 'any other value' case");
    }
}

void check_ratios(const Block &b, int64_t i, Found &found)
{
    const double species = b.present[GCB_STAND_SPECIES] ? b[GCB_STAND_SPECIES][i]
                                                        : std::numeric_limits<double>::quiet_NaN();
    for (const RatioRange &q : kRatioRanges) {
        if (!b.present[q.numerator] || !b.present[q.denominator]) continue;
        const double num = b[q.numerator][i], den = b[q.denominator][i];
        double low, high;
        bounds_of(q, species, low, high);
        const double ratio = num / den;
        if (!(inside(q.numerator_range, num) && inside(q.denominator_range, den) && den >= q.start &&
              num > kBreastHeight && (ratio < low || ratio > high)))
            continue;
        found.add(b, i, q.name, ratio, "ratio_outside", "",
                  std::string(q.name) + " " + formatted("%.3g", ratio) + unit_of(q.unit) + " (" +
                      q.numerator_name + " " + g(num) + ", " +
                      q.denominator_name + " " + g(den) + ") outside " + g(low) + " to " +
                      g(high) + " for species " + g(species));
    }
}

void check_tree_list(const Block &b, int64_t i, const std::vector<double> &tree_list_ba,
                     const std::vector<double> &tree_list_N, const std::vector<uint8_t> &keeps_N, Found &found)
{
    if (tree_list_ba.empty() || !b.present[GCB_STAND_BA]) return;
    const double tl = tree_list_ba[i], ba = b[GCB_STAND_BA][i];
    const double off = std::fabs(tl - ba) / ba;
    const bool keeps = !keeps_N.empty() && keeps_N[i];
    const double N = b.present[GCB_STAND_N] ? b[GCB_STAND_N][i] : 0.0;
    if (std::isfinite(off) && off > kTreeListBA) {
        std::string text = "the tree list's basal area " + formatted("%.4g", tl) + " m2/ha is " +
                           formatted("%.1f", 100 * off) + " % off the stratum's BA " + g(ba) +
                           " m2/ha (more than " + g(100 * kTreeListBA) + " %)";
        if (keeps) text += ": the models' own lists keep the measured N " + g(N) + "/ha, not BA";
        found.add(b, i, "BA", tl, "tree_list_ba", keeps ? "the models' own lists keep the measured N, not BA" : "",
                  std::move(text));
    }
    // the measured N against the list's: compared, never imposed
    if (tree_list_N.empty() || !(N > 0)) return;
    const double listed = tree_list_N[i];
    const double off_N = std::fabs(listed - N) / N;
    if (!(std::isfinite(off_N) && off_N > kTreeListN)) return;
    found.add(b, i, "N", listed, "tree_list_N", "BA, D_gM and the measured N do not fit one tree list",
              "the tree list's N " + formatted("%.4g", listed) + "/ha is " + formatted("%.1f", 100 * off_N) +
                  " % off the measured N " + g(N) + "/ha (more than " + g(100 * kTreeListN) +
                  " %): the list keeps BA " + g(ba) + " m2/ha and D_gM " + g(b[GCB_STAND_D_GM][i]) + " cm");
}

// A stand's basal area below that of one of its strata (BA_total < BA).
void check_stand_ba(const Block &b, int64_t i, Found &found)
{
    if (!b.present[GCB_STAND_BA] || !b.present[GCB_STAND_BA_TOTAL]) return;
    const double ba = b[GCB_STAND_BA][i], total = b[GCB_STAND_BA_TOTAL][i];
    if (!(std::isfinite(ba) && std::isfinite(total) && total < ba)) return;
    found.add(b, i, "BA_total", total, "below_stratum_ba", "",
              "BA_total " + g(total) + " m2/ha is below the stratum's BA " + g(ba) +
                  " m2/ha: the stand's basal area holds every stratum's");
}

}  // namespace

Table plausibility(const Block &b, const std::vector<double> &tree_list_ba, const std::vector<double> &tree_list_N,
                   const std::vector<uint8_t> &keeps_N)
{
    Found found;
    for (int64_t i = 0; i < b.n; ++i) {
        check_variables(b, i, found);
        check_codes(b, i, found);
        check_ratios(b, i, found);
        check_tree_list(b, i, tree_list_ba, tree_list_N, keeps_N, found);
        check_stand_ba(b, i, found);
    }
    Table t;
    t.add_i64("row", std::move(found.row));
    t.add_i64("stand", found.stratum);
    t.add_i64("stratum", std::move(found.stratum));
    t.add_text("column", found.column);
    t.add_f64("value", std::move(found.value));
    t.add_text("reason", found.reason);
    t.add_text("hint", found.hint);
    t.add_text("text", found.text);
    return t;
}

namespace {
// The warnings about a stratum's tree list (the others are about its inputs).
bool of_tree_list(const std::string &reason) { return reason == "tree_list_ba" || reason == "tree_list_N"; }
}  // namespace

std::vector<RangeFailure> range_failures(const Table &warnings)
{
    const Column &stratum = *warnings.find("stratum");
    const Column &reason = *warnings.find("reason");
    const Column &text = *warnings.find("text");
    std::vector<RangeFailure> out;
    for (const char *stage : {"inputs", "tree list"}) {
        std::vector<int64_t> mine;   // rows of the stage's warnings
        for (int64_t r = 0; r < warnings.rows; ++r)
            if (of_tree_list(reason.text(r)) == (std::string(stage) == "tree list")) mine.push_back(r);
        std::stable_sort(mine.begin(), mine.end(),
                         [&](int64_t x, int64_t y) { return stratum.i64[x] < stratum.i64[y]; });
        for (std::size_t k = 0; k < mine.size(); ++k)
            if (k == 0 || stratum.i64[mine[k]] != stratum.i64[mine[k - 1]])
                out.push_back({stratum.i64[mine[k]], stage, text.text(mine[k])});
    }
    return out;
}

}  // namespace gcb_stands
