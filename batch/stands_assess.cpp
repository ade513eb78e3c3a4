// The stand assessment of a block: the young strata's tree lists by height
// class, per class volumes and timber assortments (the bucking of
// gcb_assortments), carbon and species names; per stratum their sums, the
// dominant height, means over stems and basal area, regeneration limits,
// site, region and soil; then the stand table: totals per stand, main
// species and main stratum, thinning limits (Thinning_limits_KV_ZRV) and
// development class (Development_class_KV_ZRV).
//
// Sums per stratum or stand add their values in row order, starting from
// 0.0; means are weighted sums over sums of weights.  Missing values (NaN)
// are left out of sums, and a sum of no value is missing (the kernel's
// rules of adding: stands_kernel.h).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "model_table.h"
#include "parallel.h"
#include "stands_kernel.h"

namespace gcb_stands {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kCO2PerCarbon = 44.0 / 12.0;
constexpr double kDominantStems = 100.0;      // stems/ha of the dominant height
// Thinning_limits_KV_ZRV without a curve (dominant height 10 m or less, a
// species outside the curves' groups): limit 99, band 0.
constexpr double kNoCurveLimit = 99;
constexpr const char *kYoungNote = "young stratum: tree list by height class; no biomass";
constexpr const char *kYoungNeedsN = "a young stratum needs N (stems/ha)";
// A stratum above breast height without D_gM: by height class with N, else failed.
constexpr const char *kNoDiameterNeeds = " (a stratum above breast height needs D_gM, or N for a tree list "
                                         "by height class)";
const std::string kNoDiameter = std::string("D_gM is missing") + kNoDiameterNeeds;

// Technical inputs at the catalogue's defaults, as the package passes them.
constexpr double kMaxClassCount = 60, kMinClassN = 1, kUnused = 0;

// ---- columns ------------------------------------------------------------

const Column &column(const Table &t, const std::string &name)
{
    const Column *c = t.find(name);
    if (c == nullptr) throw std::logic_error("the table has no column " + name);
    return *c;
}
const std::vector<double> &f64(const Table &t, const std::string &name) { return column(t, name).f64; }
const std::vector<int64_t> &i64(const Table &t, const std::string &name) { return column(t, name).i64; }

std::vector<double> take(const double *values, const std::vector<int64_t> &at)
{
    std::vector<double> out(at.size());
    for (std::size_t r = 0; r < at.size(); ++r) out[r] = values[at[r]];
    return out;
}

std::vector<std::string> species_names(const std::vector<double> &codes, int threads)
{
    const int64_t n = static_cast<int64_t>(codes.size()), chunk = gcb_parallel::kLoopChunk;
    std::vector<std::string> out(codes.size());
    for_each_part(threads, (n + chunk - 1) / chunk, [&](int64_t k) {
        for (int64_t r = k * chunk; r < std::min(n, (k + 1) * chunk); ++r) out[r] = species_name(codes[r]);
    });
    return out;
}

// The inputs of a catalogue model in its input order, from its inputs by
// name (as a keyword call of the package gives them); every input named once.
std::vector<gcb_column> named_inputs(const char *model,
                                     std::initializer_list<std::pair<const char *, gcb_column>> given)
{
    const ModelEntry *entry = nullptr;
    for (const ModelEntry &m : kModels)
        if (std::strcmp(m.name, model) == 0) entry = &m;
    if (entry == nullptr) throw std::logic_error(std::string("no model ") + model);
    std::vector<gcb_column> out;
    const char *name = entry->inputs;
    while (*name != '\0') {
        const char *end = std::strchr(name, ',');
        const std::size_t length = end ? static_cast<std::size_t>(end - name) : std::strlen(name);
        const auto *found = std::find_if(given.begin(), given.end(), [&](const auto &g) {
            return std::strlen(g.first) == length && std::strncmp(g.first, name, length) == 0;
        });
        if (found == given.end())
            throw std::logic_error(std::string(model) + ": input " + std::string(name, length) + " not given");
        out.push_back(found->second);
        name += length + (end ? 1 : 0);
    }
    if (out.size() != given.size()) throw std::logic_error(std::string(model) + ": an input it does not have");
    return out;
}

// Means per group weighted by `weights`, over the rows where both are
// finite; missing where the weights add up to no more than 0.
std::vector<double> weighted_mean(const std::vector<int64_t> &group, const std::vector<double> &values,
                                  const std::vector<double> &weights, int64_t n)
{
    std::vector<double> num(n, 0.0), den(n, 0.0);
    for (std::size_t r = 0; r < group.size(); ++r) {
        const bool ok = std::isfinite(values[r]) && std::isfinite(weights[r]);
        const double w = ok ? weights[r] : 0.0;
        num[group[r]] += (ok ? values[r] : 0.0) * w;
        den[group[r]] += w;
    }
    for (int64_t j = 0; j < n; ++j) num[j] = den[j] > 0 ? num[j] / den[j] : kNaN;
    return num;
}

// Mean height of the 100 thickest stems per hectare of each group's classes
// (the last class counted in part; all stems where there are fewer).
// Classes without a diameter rank by their height; classes without a
// height or stems are left out.  Within a group the classes go from the
// thickest, equal ones in row order.
std::vector<double> dominant_height(const std::vector<int64_t> &group, const std::vector<double> &d,
                                    const std::vector<double> &h, const std::vector<double> &stems, int64_t n)
{
    const std::size_t k = group.size();
    std::vector<double> key(k);
    std::vector<int64_t> order;
    order.reserve(k);
    for (std::size_t r = 0; r < k; ++r) {
        key[r] = std::isfinite(d[r]) ? d[r] : h[r];
        if (std::isfinite(h[r]) && std::isfinite(stems[r]) && stems[r] > 0 && std::isfinite(key[r]))
            order.push_back(static_cast<int64_t>(r));
    }
    const auto thicker = [&](int64_t a, int64_t b) { return key[a] > key[b]; };
    // A group's classes are one run in a tree list: sort each run; a group
    // met again after another sorts the whole.
    std::vector<uint8_t> seen(n, 0);
    bool runs = true;
    for (std::size_t i = 0; i < order.size();) {
        std::size_t j = i;
        while (j < order.size() && group[order[j]] == group[order[i]]) ++j;
        if (seen[group[order[i]]]) runs = false;
        seen[group[order[i]]] = 1;
        std::stable_sort(order.begin() + static_cast<std::ptrdiff_t>(i),
                         order.begin() + static_cast<std::ptrdiff_t>(j), thicker);
        i = j;
    }
    if (!runs)
        std::stable_sort(order.begin(), order.end(), [&](int64_t a, int64_t b) {
            return group[a] != group[b] ? group[a] < group[b] : key[a] > key[b];
        });
    std::vector<double> num(n, 0.0), den(n, 0.0);
    double before = 0;     // stems/ha of the group's thicker classes; inf once the group is full
    for (std::size_t i = 0; i < order.size(); ++i) {
        const int64_t r = order[i];
        if (i == 0 || group[order[i - 1]] != group[r]) {
            before = 0.0;
        } else if (before < kDominantStems) {
            before = before + stems[order[i - 1]];
        } else {
            before = std::numeric_limits<double>::infinity();
        }
        const double used = std::min(std::max(kDominantStems - before, 0.0), stems[r]);
        num[group[r]] += used * h[r];
        den[group[r]] += used;
    }
    for (int64_t j = 0; j < n; ++j) num[j] = den[j] > 0 ? num[j] / den[j] : kNaN;
    return num;
}

}  // namespace

// ---- rows of two tables ---------------------------------------------------

// Adds the rows of `extra` to `table`, each in block order ("stratum"):
// merged in that order, those of `table` first at equal positions; a column
// of `table` that `extra` lacks is missing there (NaN; else -1, false or
// "" with no value: Column::valid).
void merge_rows(Table &table, const Table &extra)
{
    if (extra.rows == 0) return;
    const std::vector<int64_t> &a = i64(table, "stratum"), &b = i64(extra, "stratum");
    std::vector<int64_t> source;   // >= 0: a row of table; < 0: ~row of extra
    source.reserve(static_cast<std::size_t>(table.rows + extra.rows));
    std::size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        if (j == b.size() || (i < a.size() && a[i] <= b[j]))
            source.push_back(static_cast<int64_t>(i++));
        else
            source.push_back(~static_cast<int64_t>(j++));
    }
    Table out;
    for (const Column &c : table.columns) {
        const Column *e = extra.find(c.name);
        if (e != nullptr && e->type != c.type) throw std::logic_error("column " + c.name + " of another type");
        auto merge = [&](const auto &mine, const auto *theirs, auto missing) {
            std::remove_cvref_t<decltype(mine)> v(source.size());
            for (std::size_t r = 0; r < source.size(); ++r)
                v[r] = source[r] >= 0 ? mine[source[r]] : theirs ? (*theirs)[~source[r]] : missing;
            return v;
        };
        switch (c.type) {
        case GCB_COLUMN_DOUBLE: out.add_f64(c.name, merge(c.f64, e ? &e->f64 : nullptr, kNaN)); break;
        case GCB_COLUMN_INT64: out.add_i64(c.name, merge(c.i64, e ? &e->i64 : nullptr, int64_t{-1})); break;
        case GCB_COLUMN_BOOL: out.add_bool(c.name, merge(c.b, e ? &e->b : nullptr, uint8_t{0})); break;
        default: {
            std::vector<std::string> v(source.size());
            for (std::size_t r = 0; r < source.size(); ++r)
                v[r] = source[r] >= 0 ? c.text(source[r]) : e ? e->text(~source[r]) : std::string();
            out.add_text(c.name, v);
        }
        }
        if (c.type != GCB_COLUMN_DOUBLE && (e == nullptr || !c.valid.empty() || !e->valid.empty())) {
            std::vector<uint8_t> valid(source.size());
            for (std::size_t r = 0; r < source.size(); ++r)
                valid[r] = source[r] >= 0 ? c.has_value(source[r]) : e != nullptr && e->has_value(~source[r]);
            out.columns.back().valid = std::move(valid);
        }
    }
    out.rows = static_cast<int64_t>(source.size());
    table = std::move(out);
}

namespace {

// ---- young strata ---------------------------------------------------------

enum YoungModel { kPine, kPineWithDiameters, kPlantationSpruce, kNormal, kNormalWithDiameters, kYoungModels };

// Each model's name and the columns of its rows (-1: no diameter).
struct YoungModelColumns {
    const char *name;
    int diameter, height, stems;
};
constexpr YoungModelColumns kYoungModelColumns[kYoungModels] = {
    {"Height_distribution_young_pine_Weibull_Siipilehto", -1, 0, 1},
    {"Height_distribution_young_pine_with_diameters_Weibull_Siipilehto", 0, 1, 2},
    {"Height_distribution_young_plantation_spruce_Valkonen", -1, 0, 1},
    {"Normal_height_distribution", -1, 0, 2},
    {"Normal_height_distribution_with_diameters", 1, 0, 2},
};

// Young pine (codes 1, 8) with H_x from the Siipilehto pine models, young
// spruce (2) with H_ari from Valkonen's plantation model, every other from
// the normal height distribution; the models with diameters where D_gM is given.
YoungModel young_model(double species, double D, double H_x, double H_ari)
{
    if ((species == 1.0 || species == 8.0) && std::isfinite(H_x)) return D > 0 ? kPineWithDiameters : kPine;
    if (species == 2.0 && std::isfinite(H_ari)) return kPlantationSpruce;
    return D > 0 ? kNormalWithDiameters : kNormal;
}

}  // namespace

YoungLists young_tree_lists(const Block &b, const std::vector<uint8_t> &young, const Settings &s)
{
    YoungLists out;
    out.model.assign(static_cast<std::size_t>(b.n), -1);
    const double *sp = b[GCB_STAND_SPECIES], *D = b[GCB_STAND_D_GM], *H = b[GCB_STAND_H_GM],
                 *N = b[GCB_STAND_N], *H_x = b[GCB_STAND_H_X], *H_ari = b[GCB_STAND_H_ARI];
    std::vector<int64_t> at[kYoungModels];
    std::vector<YoungLists::Failure> failed;
    for (int64_t i = 0; i < b.n; ++i) {
        if (!young[i]) continue;
        const YoungModel m = young_model(sp[i], D[i], H_x[i], H_ari[i]);
        out.model[i] = m;
        if (N[i] > 0)
            at[m].push_back(i);
        else if (H[i] < kBreastHeight)
            failed.push_back({i, -1, kYoungNeedsN});
        else   // above breast height: a tree list by diameter class needs D_gM
            failed.push_back({i, -1, std::isnan(D[i]) ? std::string(kNoDiameter)
                                                       : "D_gM=" + g(D[i]) + " is not positive" + kNoDiameterNeeds});
    }
    // per stratum: its model's batch and item
    std::vector<std::pair<int, int64_t>> item_of(static_cast<std::size_t>(b.n), {-1, -1});
    Batch batch[kYoungModels];
    const double w = s.young_class_width, classes = static_cast<double>(s.young_classes);
    const double sd_code = s.young_sd_code;
    for (int m = 0; m < kYoungModels; ++m) {
        const std::vector<int64_t> &rows = at[m];
        if (rows.empty()) continue;
        const std::vector<double> h_gm = take(H, rows), n_ = take(N, rows), h_x = take(H_x, rows),
                                  h_ari = take(H_ari, rows), d_gm = take(D, rows), species = take(sp, rows);
        const char *name = kYoungModelColumns[m].name;
        std::vector<gcb_column> inputs;
        switch (m) {
        case kPine:
            inputs = named_inputs(name, {{"H_gM", column_of(h_gm.data())}, {"H_x", column_of(h_x.data())},
                                         {"N", column_of(n_.data())}, {"class_width", broadcast(&w)},
                                         {"max_class_count", broadcast(&kMaxClassCount)}});
            break;
        case kPineWithDiameters:
            inputs = named_inputs(name, {{"H_gM", column_of(h_gm.data())}, {"H_x", column_of(h_x.data())},
                                         {"N", column_of(n_.data())}, {"D_gM", column_of(d_gm.data())},
                                         {"class_width", broadcast(&w)}, {"min_class_N", broadcast(&kMinClassN)},
                                         {"max_class_count", broadcast(&kMaxClassCount)}});
            break;
        case kPlantationSpruce:
            inputs = named_inputs(name, {{"N", column_of(n_.data())}, {"H_ari", column_of(h_ari.data())},
                                         {"class_width", broadcast(&w)},
                                         {"max_class_count", broadcast(&kMaxClassCount)}});
            break;
        case kNormal:
            inputs = named_inputs(name, {{"H_gM", column_of(h_gm.data())}, {"N", column_of(n_.data())},
                                         {"HEIGHT_CLASS_NUM", broadcast(&classes)},
                                         {"sd_code", broadcast(&sd_code)}, {"unused", broadcast(&kUnused)}});
            break;
        default:
            inputs = named_inputs(name, {{"H_gM", column_of(h_gm.data())}, {"sd_code", broadcast(&sd_code)},
                                         {"N", column_of(n_.data())}, {"HEIGHT_CLASS_NUM", broadcast(&classes)},
                                         {"species", column_of(species.data())}, {"D_gM", column_of(d_gm.data())},
                                         {"unused", broadcast(&kUnused)}, {"min_class_N", broadcast(&kMinClassN)}});
        }
        run_batch(name, static_cast<int64_t>(rows.size()), inputs, s, batch[m]);
        for (std::size_t k = 0; k < rows.size(); ++k) {
            if (batch[m].status(static_cast<int64_t>(k)) == GCB_ITEM_OK)
                item_of[rows[k]] = {m, static_cast<int64_t>(k)};
            else
                failed.push_back({rows[k], m, batch[m].text(static_cast<int64_t>(k))});
        }
    }
    std::stable_sort(failed.begin(), failed.end(), [](const auto &x, const auto &y) { return x.stratum < y.stratum; });
    out.failures = std::move(failed);
    for (int64_t i = 0; i < b.n; ++i) {
        const auto [m, k] = item_of[i];
        if (m < 0) continue;
        const Batch &r = batch[m];
        const YoungModelColumns &c = kYoungModelColumns[m];
        for (int64_t row = r.offsets()[k]; row < r.offsets()[k] + r.counts()[k]; ++row) {
            out.stratum.push_back(i);
            out.d.push_back(c.diameter < 0 ? kNaN : r.at(row, c.diameter));
            out.h.push_back(r.at(row, c.height));
            out.stems.push_back(r.at(row, c.stems));
        }
    }
    return out;
}

namespace {

// The young strata's rows of the trees, strata and failures tables.
void add_young(Tables &t, const Block &b, const YoungLists &y)
{
    // failures: stage, model and text, and the stratum's inputs
    std::vector<int64_t> at;
    std::vector<std::string> stage, model, text;
    for (const YoungLists::Failure &f : y.failures) {
        at.push_back(f.stratum);
        stage.push_back(f.model < 0 ? "inputs" : "tree list");
        model.push_back(f.model < 0 ? "" : kYoungModelColumns[f.model].name);
        text.push_back(f.text);
    }
    merge_rows(t.table[GCB_TABLE_FAILURES], failures_table(b, at, stage, model, text));

    // trees: the classes of the strata that succeeded
    std::vector<uint8_t> failed(static_cast<std::size_t>(b.n), 0);
    for (int64_t i : at) failed[i] = 1;
    std::vector<int64_t> cls;
    std::vector<double> d, h, stems;
    for (std::size_t r = 0; r < y.stratum.size(); ++r) {
        const int64_t i = y.stratum[r];
        if (failed[i]) continue;
        cls.push_back(i);
        d.push_back(y.d[r]);
        h.push_back(y.h[r]);
        stems.push_back(y.stems[r]);
    }
    Table trees = class_table(b, cls, std::move(d), std::move(stems), std::move(h));

    // strata: every young stratum whose tree list succeeded, with or without classes
    std::vector<int64_t> ys, pos(static_cast<std::size_t>(b.n), -1);
    for (int64_t i = 0; i < b.n; ++i)
        if (y.model[i] >= 0 && !failed[i]) {
            pos[i] = static_cast<int64_t>(ys.size());
            ys.push_back(i);
        }
    std::vector<int64_t> of(cls.size());
    for (std::size_t r = 0; r < cls.size(); ++r) of[r] = pos[cls[r]];
    Table strata = strata_table(b, ys, of, trees, {}, StratumSums::kRowOrder);

    merge_rows(t.table[GCB_TABLE_TREES], trees);
    merge_rows(t.table[GCB_TABLE_STRATA], strata);
}

// ---- per class: volumes and assortments -------------------------------------

}  // namespace

std::vector<std::string> volume_columns(const Settings &s)
{
    const std::vector<std::string> names = s.assortments();
    std::vector<std::string> out = {"stem_volume"};
    for (const std::string &name : names) out.push_back("volume_" + name);
    out.push_back("leftover");
    for (const std::string &name : names) out.push_back("value_" + name);
    out.push_back("value");
    return out;
}

// Per class: stem_volume, volume_NAME and value_NAME per assortment,
// leftover and value, per hectare, from the best bucking of one stem of the
// class (gcb_assortments) times its stems/ha; missing where the class is no
// stem (no diameter, height at most breast height or above kMaxStemHeight).  Each species group is
// bucked into its own log types; a group without any gets the stem alone.
ClassVolumes class_volumes(const std::vector<double> &species, const std::vector<double> &d,
                           const std::vector<double> &h, const std::vector<double> &stems, const Settings &s,
                           volatile int *cancel)
{
    const std::size_t n = d.size();
    const std::vector<std::string> names = s.assortments();
    const std::size_t a = names.size();
    ClassVolumes out;
    for (const std::string &name : volume_columns(s)) out.emplace_back(name, std::vector<double>(n, kNaN));
    std::vector<double> &stem_volume = out[0].second, &leftover = out[1 + a].second, &value = out[2 + 2 * a].second;

    std::vector<int> group(n);
    for (std::size_t r = 0; r < n; ++r) group[r] = species_group(species[r]);
    for (int g = GCB_GROUP_PINE; g <= GCB_GROUP_BIRCH; ++g) {
        std::vector<int64_t> idx;
        for (std::size_t r = 0; r < n; ++r)
            if (group[r] == g && std::isfinite(d[r]) && d[r] > 0 && h[r] > kBreastHeight && h[r] <= kMaxStemHeight)
                idx.push_back(static_cast<int64_t>(r));
        if (idx.empty()) continue;
        std::vector<double> table;          // identifier, min_top, length, price
        std::vector<std::size_t> assortment;  // of each row, into names
        for (std::size_t j = 0; j < s.log_types.size(); ++j) {
            const LogType &lt = s.log_types[j];
            if (lt.group != g) continue;
            table.insert(table.end(), {static_cast<double>(j + 1), lt.min_top, lt.length, lt.price});
            assortment.push_back(static_cast<std::size_t>(
                std::find(names.begin(), names.end(), lt.assortment) - names.begin()));
        }
        if (table.empty()) table = {0.0, 1e300, s.bucking_step, 0.0};   // a type that never fits
        const int types = static_cast<int>(table.size() / GCB_LOG_TYPE_COLUMNS);
        const int width = GCB_ASSORTMENT_COLUMNS(types);
        const std::vector<double> sp = take(species.data(), idx), dbh = take(d.data(), idx),
                                  height = take(h.data(), idx), weight = take(stems.data(), idx);
        std::vector<double> values(idx.size() * static_cast<std::size_t>(width));
        std::vector<int> status(idx.size());
        const int rc = gcb_assortments(static_cast<int64_t>(idx.size()), column_of(sp.data()), column_of(dbh.data()),
                                       column_of(height.data()), column_of(weight.data()), table.data(), types,
                                       s.bucking_step, s.threads, cancel, values.data(), status.data());
        if (rc == GCB_CANCELLED) throw Cancelled{};
        if (rc == GCB_NO_MEMORY) throw std::bad_alloc{};
        if (rc != GCB_OK) throw std::logic_error(std::string("assortments: ") + gcb_error_text(rc));
        // each class's row into the columns (a class writes only its own
        // cells), on the kernel's threads
        gcb_parallel::for_each_range(s.threads, static_cast<int64_t>(idx.size()), gcb_parallel::kLoopChunk, [&](int64_t k0, int64_t k1) {
            for (int64_t k = k0; k < k1; ++k) {
                const double *v = &values[static_cast<std::size_t>(k) * static_cast<std::size_t>(width)];
                const int64_t r = idx[k];
                stem_volume[r] = v[GCB_ASSORT_STEM_VOLUME];
                leftover[r] = v[GCB_ASSORT_LEFTOVER];
                value[r] = v[GCB_ASSORT_VALUE];
                for (std::size_t j = 0; j < a; ++j) out[1 + j].second[r] = out[2 + a + j].second[r] = 0.0;
                for (std::size_t j = 0; j < assortment.size(); ++j) {
                    out[1 + assortment[j]].second[r] += v[GCB_ASSORT_TYPES + j];
                    out[2 + a + assortment[j]].second[r] += v[GCB_ASSORT_TYPES + types + j];
                }
            }
        });
    }
    return out;
}

ClassVolumes class_volumes(const Table &trees, const Settings &s)
{
    return class_volumes(f64(trees, "species"), f64(trees, "d"), f64(trees, "h"), f64(trees, "stems"), s, s.cancel);
}

namespace {

// carbon (t/ha) = whole-tree dry mass (t/ha, the column total of `from`)
// x fraction; CO2 = carbon x 44/12.
void add_carbon(Table &t, const Table &from, const Settings &s)
{
    std::vector<double> carbon = f64(from, "total"), co2(carbon.size());
    for (std::size_t r = 0; r < carbon.size(); ++r) {
        carbon[r] = carbon[r] * s.carbon_fraction;
        co2[r] = carbon[r] * kCO2PerCarbon;
    }
    t.add_f64("carbon", std::move(carbon));
    t.add_f64("CO2", std::move(co2));
}

// The built-in regeneration limits (the catalogue's, generated into
// stands_regeneration.inc): ranges of mean diameter and age by region of
// temperature sum, species row and site code.
struct RegenerationSpecies {
    double code;
    int species;    // row of kRegenerationRanges
};
struct RegenerationRange {
    double D_low, D_high, T_low, T_high;   // cm, years
};
#include "batch/stands_regeneration.inc"

// The built-in range of a stratum, or nullptr where it has none (a site
// that is not a code 1 to 8).  Regions by temperature sum, warmest first,
// the last (north of the table) without a lower end; species by code,
// every other code the table's other species.
const RegenerationRange *builtin_range(double species, double site, double temperature_sum)
{
    if (!(site >= 1 && site < kRegenerationSites + 1)) return nullptr;
    std::size_t region = 0;
    while (region + 1 < kRegenerationFrom.size() && !(temperature_sum >= kRegenerationFrom[region])) ++region;
    int row = kRegenerationOther;
    for (const RegenerationSpecies &r : kRegenerationSpecies)
        if (r.code == species) {
            row = r.species;
            break;
        }
    return &kRegenerationRanges[region][row][static_cast<int>(std::trunc(site)) - 1];
}

// D_lim and T_lim of each stratum: its own columns; else the regeneration
// limit table of the options by species and site type (site truncated; a
// later row of the same species and site wins); else the built-in limits,
// one limit from each range by Regeneration_dgm_limit_KV with the options'
// weight (the age limit likewise).  Missing only where the site is not a
// code 1 to 8.
void regeneration_limits(const Block &b, const Settings &s, std::vector<double> &D_lim, std::vector<double> &T_lim)
{
    D_lim.assign(b[GCB_STAND_D_LIM], b[GCB_STAND_D_LIM] + b.n);
    T_lim.assign(b[GCB_STAND_T_LIM], b[GCB_STAND_T_LIM] + b.n);
    const std::vector<double> &table = s.regeneration_limits;   // species, site, D_lim, T_lim
    const std::size_t rows = table.size() / 4;
    for (int64_t i = 0; i < b.n && rows > 0; ++i) {
        const double site = b[GCB_STAND_SITE][i];
        if (!(std::isnan(D_lim[i]) || std::isnan(T_lim[i])) || !std::isfinite(site)) continue;
        double dl = kNaN, tl = kNaN;
        for (std::size_t j = rows; j-- > 0;)
            if (table[4 * j] == b[GCB_STAND_SPECIES][i] && std::trunc(table[4 * j + 1]) == std::trunc(site)) {
                dl = table[4 * j + 2];
                tl = table[4 * j + 3];
                break;
            }
        if (std::isnan(D_lim[i])) D_lim[i] = dl;
        if (std::isnan(T_lim[i])) T_lim[i] = tl;
    }
    std::vector<int64_t> at;
    std::vector<double> low[2], high[2];   // diameter, age
    for (int64_t i = 0; i < b.n; ++i) {
        if (!(std::isnan(D_lim[i]) || std::isnan(T_lim[i]))) continue;
        const RegenerationRange *r =
            builtin_range(b[GCB_STAND_SPECIES][i], b[GCB_STAND_SITE][i], b[GCB_STAND_TEMPERATURE_SUM][i]);
        if (r == nullptr) continue;
        at.push_back(i);
        low[0].push_back(r->D_low);
        high[0].push_back(r->D_high);
        low[1].push_back(r->T_low);
        high[1].push_back(r->T_high);
    }
    if (at.empty()) return;
    std::vector<double> *limit[2] = {&D_lim, &T_lim};
    for (int k = 0; k < 2; ++k) {
        Batch one;
        run_batch("Regeneration_dgm_limit_KV", static_cast<int64_t>(at.size()),
                  named_inputs("Regeneration_dgm_limit_KV", {{"L1", column_of(low[k].data())},
                                                             {"L2", column_of(high[k].data())},
                                                             {"w", broadcast(&s.regeneration_weight)}}),
                  s, one);
        for (std::size_t j = 0; j < at.size(); ++j) {
            if (one.status(static_cast<int64_t>(j)) != GCB_ITEM_OK)
                throw std::runtime_error("Regeneration_dgm_limit_KV: " + one.text(static_cast<int64_t>(j)));
            double &v = (*limit[k])[at[j]];
            if (std::isnan(v)) v = one.at(one.offsets()[j], 0);
        }
    }
}

// Volumes and values of a stratum one of whose classes has biomass but no
// stem volume (the taper curves give none, as for a height at or below
// breast height): not estimated (NaN) rather than the sum of the others,
// with a warning of the first such class.
Table not_estimated_where_biomass(Table &strata, const Table &trees, const std::vector<int64_t> &of,
                                  const std::vector<std::string> &volumes, const Block &b)
{
    const std::vector<double> &total = f64(trees, "total"), &stem_volume = f64(trees, "stem_volume"),
                              &d = f64(trees, "d"), &h = f64(trees, "h");
    std::vector<int64_t> first(static_cast<std::size_t>(strata.rows), -1);
    for (std::size_t r = 0; r < of.size(); ++r)
        if (first[of[r]] < 0 && std::isfinite(total[r]) && total[r] > 0 && std::isnan(stem_volume[r]))
            first[of[r]] = static_cast<int64_t>(r);
    for (const std::string &name : volumes) {
        Column &c = *strata.find(name);
        for (int64_t j = 0; j < strata.rows; ++j)
            if (first[j] >= 0) c.f64[j] = kNaN;
    }
    const std::vector<int64_t> &pos = i64(strata, "stratum");
    std::vector<int64_t> row, at;
    std::vector<double> value;
    std::vector<std::string> text;
    for (int64_t j = 0; j < strata.rows; ++j) {
        const int64_t r = first[j];
        if (r < 0) continue;
        row.push_back(b.row[pos[j]]);
        at.push_back(pos[j]);
        value.push_back(h[r]);
        text.push_back("no stem volume for the class of d " + g(d[r]) + " cm and h " + g(h[r]) +
                       " m, which has biomass: the taper curves hold for heights above breast height (" +
                       g(kBreastHeight) + " m) up to " + g(kMaxStemHeight) +
                       " m; the stratum's volumes and values are not estimated");
    }
    Table w;
    const std::size_t k = row.size();
    w.add_i64("row", std::move(row));
    w.add_i64("stand", at);
    w.add_i64("stratum", std::move(at));
    w.add_text("column", std::vector<std::string>(k, "stem_volume"));
    w.add_f64("value", std::move(value));
    w.add_text("reason", std::vector<std::string>(k, "outside_model_range"));
    w.add_text("hint", std::vector<std::string>(k, ""));
    w.add_text("text", text);
    return w;
}

// The assessment columns of the strata (the young ones among them) that
// follow their volumes, made before the volumes are (they need none), and
// the stratum of each class.
struct StrataAssessment {
    std::vector<int64_t> of;   // strata row of each class
    Table after;               // carbon, CO2, H_dom, ... species_name
};

StrataAssessment strata_assessment(const Table &strata, const Table &trees, const Block &b, const YoungLists &y,
                                   const Settings &s)
{
    const std::vector<int64_t> p = i64(strata, "stratum");    // block positions, in block order
    const int64_t m = strata.rows;
    std::vector<int64_t> index(static_cast<std::size_t>(b.n), -1);
    for (int64_t j = 0; j < m; ++j) index[p[j]] = j;
    const std::vector<int64_t> &cls = i64(trees, "stratum");
    StrataAssessment out;
    std::vector<int64_t> &of = out.of;
    of.resize(cls.size());
    for (std::size_t r = 0; r < cls.size(); ++r) {
        of[r] = index[cls[r]];
        if (of[r] < 0) throw std::logic_error("a class of no stratum");
    }
    Table &after = out.after;
    add_carbon(after, strata, s);
    const std::vector<double> &d = f64(trees, "d"), &h = f64(trees, "h"), &stems = f64(trees, "stems"),
                              &ba = f64(trees, "ba");
    std::vector<double> means[5];   // H_dom, D_mean, H_mean, D_g, H_g
    for_each_part(s.threads, 5, [&](int64_t k) {
        switch (k) {
        case 0: means[k] = dominant_height(of, d, h, stems, m); break;
        case 1: means[k] = weighted_mean(of, d, stems, m); break;
        case 2: means[k] = weighted_mean(of, h, stems, m); break;
        case 3: means[k] = weighted_mean(of, d, ba, m); break;
        default: means[k] = weighted_mean(of, h, ba, m);
        }
    });
    const char *const mean_names[5] = {"H_dom", "D_mean", "H_mean", "D_g", "H_g"};
    for (int k = 0; k < 5; ++k) after.add_f64(mean_names[k], std::move(means[k]));
    std::vector<double> D_lim, T_lim;
    regeneration_limits(b, s, D_lim, T_lim);
    std::vector<double> region = take(b[GCB_STAND_REGION], p), soil = take(b[GCB_STAND_SOIL], p);
    for (double &v : region) v = std::isnan(v) ? s.region : v;
    for (double &v : soil) v = std::isnan(v) ? s.soil : v;
    after.add_f64("site", take(b[GCB_STAND_SITE], p));
    after.add_f64("Age", take(b[GCB_STAND_AGE], p));
    after.add_f64("D_lim", take(D_lim.data(), p));
    after.add_f64("T_lim", take(T_lim.data(), p));
    after.add_f64("region", std::move(region));
    after.add_f64("soil", std::move(soil));
    // a young stratum's model where its list has classes
    std::vector<uint8_t> has_classes(static_cast<std::size_t>(b.n), 0);
    for (int64_t i : y.stratum) has_classes[i] = 1;
    std::vector<uint8_t> failed(static_cast<std::size_t>(b.n), 0);
    for (const YoungLists::Failure &f : y.failures) failed[f.stratum] = 1;
    std::vector<std::string> model(static_cast<std::size_t>(m)), note(static_cast<std::size_t>(m));
    for (int64_t j = 0; j < m; ++j) {
        const int64_t i = p[j];
        if (y.model[i] < 0 || failed[i]) continue;
        if (has_classes[i]) model[j] = kYoungModelColumns[y.model[i]].name;
        note[j] = kYoungNote;
    }
    after.add_text("young_model", model);
    after.add_text("note", note);
    after.add_text("species_name", species_names(f64(strata, "species"), s.threads));
    return out;
}

// Adds columns to a table that has none of their names, in their order.
void append_columns(Table &to, Table &&from)
{
    for (Column &c : from.columns) {
        if (to.find(c.name) != nullptr || c.size() != to.rows) throw std::logic_error("column " + c.name + " added twice");
        to.columns.push_back(std::move(c));
    }
}

// The assessment columns of the strata: the sums of their classes' volumes
// (not estimated where a class with biomass has none), then the others.
void assess_strata(Table &strata, const Table &trees, const std::vector<std::string> &volumes, const Block &b,
                   StrataAssessment &&a, const Settings &s, Table &warnings)
{
    std::vector<std::vector<double>> sums(volumes.size());
    for_each_part(s.threads, static_cast<int64_t>(volumes.size()),
                  [&](int64_t k) { sums[k] = sum_known(a.of, f64(trees, volumes[k]), strata.rows); });
    for (std::size_t k = 0; k < volumes.size(); ++k) strata.add_f64(volumes[k], std::move(sums[k]));
    merge_rows(warnings, not_estimated_where_biomass(strata, trees, a.of, volumes, b));
    append_columns(strata, std::move(a.after));
}

// ---- stands -----------------------------------------------------------------

// A stratum column that stand totals add up (the stand schema says which).
bool summed(const Column &c)
{
    return c.type == GCB_COLUMN_DOUBLE && column_summed(GCB_TABLE_STRATA, c.name);
}

// A stand's volumes and values where a stratum with biomass has none
// (NaN: no stem volume from the taper curves): not estimated (NaN), not
// the sum of the others.
void not_estimated_volumes(Table &stands, const Table &strata, const std::vector<int64_t> &stand_of)
{
    const std::vector<double> &total = f64(strata, "total");
    for (Column &c : stands.columns) {
        const bool volume = c.name == "stem_volume" || c.name == "leftover" || c.name == "value" ||
                            c.name.rfind("volume_", 0) == 0 || c.name.rfind("value_", 0) == 0;
        if (!volume || c.type != GCB_COLUMN_DOUBLE) continue;
        const std::vector<double> &of_strata = f64(strata, c.name);
        for (std::size_t r = 0; r < stand_of.size(); ++r)
            if (std::isfinite(total[r]) && total[r] > 0 && std::isnan(of_strata[r])) c.f64[stand_of[r]] = kNaN;
    }
}

// The stands of a block, numbered in the order of their first stratum in
// the input (row) among the rows of strata, then failures.
struct Stands {
    int64_t k = 0;
    std::vector<int64_t> code;                     // stand of each strata row
    std::unordered_map<int64_t, int64_t> code_of;  // stand number -> its place in the table
    std::vector<int64_t> first, count, failed;     // its first stratum (block position), strata, failures
};

Stands number_stands(const Table &strata, const Table &failures, const Block &b)
{
    const std::vector<int64_t> &sp_pos = i64(strata, "stratum"), &f_pos = i64(failures, "stratum");
    const std::vector<int64_t> &sp_row = i64(strata, "row"), &f_row = i64(failures, "row");
    const std::size_t n = sp_pos.size(), nf = f_pos.size();
    std::vector<int64_t> order(n + nf);
    for (std::size_t r = 0; r < order.size(); ++r) order[r] = static_cast<int64_t>(r);
    const auto row_of = [&](int64_t r) { return r < static_cast<int64_t>(n) ? sp_row[r] : f_row[r - n]; };
    const auto pos_of = [&](int64_t r) { return r < static_cast<int64_t>(n) ? sp_pos[r] : f_pos[r - n]; };
    std::stable_sort(order.begin(), order.end(), [&](int64_t x, int64_t y) { return row_of(x) < row_of(y); });
    Stands st;
    std::vector<int64_t> code(n + nf);
    for (int64_t r : order) code[r] = st.code_of.emplace(b.stand[pos_of(r)], st.code_of.size()).first->second;
    st.k = static_cast<int64_t>(st.code_of.size());
    st.first.assign(st.k, -1);
    st.count.assign(st.k, 0);
    st.failed.assign(st.k, 0);
    for (std::size_t r = 0; r < n; ++r) {
        if (st.first[code[r]] < 0) st.first[code[r]] = sp_pos[r];
        st.count[code[r]] += 1;
    }
    for (std::size_t r = 0; r < nf; ++r) {   // a stand of failures only: its first failure
        if (st.first[code[n + r]] < 0) st.first[code[n + r]] = f_pos[r];
        st.failed[code[n + r]] += 1;
    }
    st.code.assign(code.begin(), code.begin() + static_cast<std::ptrdiff_t>(n));
    return st;
}

// Totals of what the strata have, in row order: NaN (not estimated) where
// no stratum of the stand has the value (young strata have no biomass);
// the count of strata whose masses are not estimated.
void add_stand_totals(Table &out, const Table &strata, const Stands &st)
{
    const std::size_t n = st.code.size();
    for (const Column &c : strata.columns) {
        if (!summed(c)) continue;
        std::vector<double> sum(st.k, 0.0);
        std::vector<uint8_t> known(st.k, 0);
        for (std::size_t r = 0; r < n; ++r) {
            if (std::isnan(c.f64[r])) continue;
            sum[st.code[r]] += c.f64[r];
            known[st.code[r]] = 1;
        }
        for (int64_t j = 0; j < st.k; ++j)
            if (!known[j]) sum[j] = kNaN;
        out.add_f64(c.name, std::move(sum));
    }
    not_estimated_volumes(out, strata, st.code);
    const std::vector<double> &total = f64(strata, "total");
    std::vector<int64_t> none(st.k, 0);
    for (std::size_t r = 0; r < n; ++r) none[st.code[r]] += std::isnan(total[r]);
    out.add_i64("not_estimated", std::move(none));
}

// Data errors: a stratum of the stand has an input outside its realistic range.
std::vector<uint8_t> data_errors(const Table &warnings, const Stands &st, const Block &b)
{
    const std::vector<int64_t> &at = i64(warnings, "stratum");
    const Column &reason = *warnings.find("reason");
    std::vector<uint8_t> error(st.k, 0);
    for (int64_t r = 0; r < warnings.rows; ++r) {
        const std::string why = reason.text(r);
        if (why != "above_range" && why != "below_range") continue;
        const auto found = st.code_of.find(b.stand[at[r]]);
        if (found != st.code_of.end()) error[found->second] = 1;
    }
    return error;
}

// The main species of each stand (the most basal area, of stems where the
// stand has no basal area) and its main stratum (that species' stratum of
// the most basal area); weight: the basal area (or stems) of each stratum.
struct MainStrata {
    std::vector<double> species;   // NaN for a stand of failures only
    std::vector<int64_t> stratum;  // strata row, -1 for none
    std::vector<double> weight;
};

MainStrata main_strata(const Table &strata, const Stands &st)
{
    const std::size_t n = st.code.size();
    const int64_t k = st.k;
    const std::vector<double> &species = f64(strata, "species");
    MainStrata out;
    std::vector<double> &ba = out.weight;
    ba = f64(strata, "ba");
    for (double &v : ba) v = std::isfinite(v) ? v : 0.0;
    {
        std::vector<double> stand_ba(k, 0.0);
        for (std::size_t r = 0; r < n; ++r) stand_ba[st.code[r]] += ba[r];
        const std::vector<double> &stems = f64(strata, "stems");
        for (std::size_t r = 0; r < n; ++r)
            if (!(stand_ba[st.code[r]] > 0)) ba[r] = std::isfinite(stems[r]) ? stems[r] : 0.0;
    }
    std::vector<double> uniq = species;       // the distinct codes: sorted, one NaN last
    std::sort(uniq.begin(), uniq.end(), [](double x, double y) { return x < y || (!std::isnan(x) && std::isnan(y)); });
    uniq.erase(std::unique(uniq.begin(), uniq.end(),
                           [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); }),
               uniq.end());
    const std::size_t u = std::max<std::size_t>(uniq.size(), 1);
    std::vector<double> sp_ba(static_cast<std::size_t>(k) * u, 0.0);
    for (std::size_t r = 0; r < n; ++r) {
        const double v = species[r];
        const std::size_t j = std::isnan(v) ? uniq.size() - 1
                                            : static_cast<std::size_t>(std::lower_bound(uniq.begin(), uniq.end(), v,
                                                                                        [](double x, double y) {
                                                                                            return x < y || std::isnan(y);
                                                                                        }) - uniq.begin());
        sp_ba[static_cast<std::size_t>(st.code[r]) * u + j] += ba[r];
    }
    out.species.assign(k, kNaN);
    for (int64_t c = 0; c < k; ++c) {
        if (st.count[c] == 0) continue;
        const double *row = &sp_ba[static_cast<std::size_t>(c) * u];
        std::size_t best = 0;                     // the first largest, the first NaN
        for (std::size_t j = 1; j < u && !std::isnan(row[best]); ++j)
            if (row[j] > row[best] || std::isnan(row[j])) best = j;
        out.species[c] = uniq.empty() ? 0.0 : uniq[best];
    }
    out.stratum.assign(k, -1);
    for (std::size_t r = 0; r < n; ++r) {
        const int64_t c = st.code[r];
        const int64_t j = out.stratum[c];
        if (j < 0) {
            out.stratum[c] = static_cast<int64_t>(r);
            continue;
        }
        const bool other_r = species[r] != out.species[c], other_j = species[j] != out.species[c];
        if (other_r < other_j || (other_r == other_j && -ba[r] < -ba[j])) out.stratum[c] = static_cast<int64_t>(r);
    }
    return out;
}

// The thinning limits of each stand from its dominant height, basal area,
// main species and main stratum's region, site and soil.  Stands without a
// curve or without limits keep the models' own rule for NaN (it passes
// their checks and gives the empty answer).
void add_thinning(Table &out, const std::vector<double> &H_dom, const std::vector<double> &G,
                  const std::vector<double> &species, const std::vector<double> &region,
                  const std::vector<double> &site, const std::vector<double> &soil, const Settings &s)
{
    const int64_t k = static_cast<int64_t>(H_dom.size());
    const double zero = 0.0, one = 1.0;
    Batch thin;
    run_batch("Thinning_limits_KV_ZRV", k,
              named_inputs("Thinning_limits_KV_ZRV",
                           {{"H", column_of(H_dom.data())}, {"G", column_of(G.data())},
                            {"species", column_of(species.data())}, {"q", broadcast(&zero)},
                            {"region", column_of(region.data())}, {"site", column_of(site.data())},
                            {"soil", column_of(soil.data())}, {"r", broadcast(&one)}}),
              s, thin, GCB_MISSING_PROPAGATE);
    // its columns: thinning_limit, upper_after_thinning, lower_after_thinning, q
    std::vector<double> limit(k), upper(k), lower(k);
    std::vector<uint8_t> due(k);
    for (int64_t c = 0; c < k; ++c) {
        if (thin.status(c) != GCB_ITEM_OK) throw std::runtime_error("Thinning_limits_KV_ZRV: " + thin.text(c));
        const int64_t r = thin.offsets()[c];
        const bool curve = !(thin.at(r, 0) == kNoCurveLimit && thin.at(r, 1) == 0);
        limit[c] = curve ? thin.at(r, 0) : kNaN;
        upper[c] = curve ? thin.at(r, 1) : kNaN;
        lower[c] = curve ? thin.at(r, 2) : kNaN;
        due[c] = curve && thin.at(r, 3) > 0;
    }
    out.add_f64("thinning_limit", std::move(limit));
    out.add_f64("thinning_upper", std::move(upper));
    out.add_f64("thinning_lower", std::move(lower));
    out.add_bool("thinning_due", std::move(due));
}

// The development class of each stand from its main stratum's age and
// regeneration limits, H_g (H_mean where there is none) and D_g.
std::vector<double> development_classes(const std::vector<double> &age, const std::vector<double> &H_g,
                                        const std::vector<double> &H_mean, const std::vector<double> &D_g,
                                        const std::vector<double> &D_lim, const std::vector<double> &T_lim,
                                        const Settings &s)
{
    const int64_t k = static_cast<int64_t>(age.size());
    std::vector<double> H_dev(k);
    for (int64_t c = 0; c < k; ++c) H_dev[c] = std::isfinite(H_g[c]) ? H_g[c] : H_mean[c];
    Batch dev;
    run_batch("Development_class_KV_ZRV", k,
              named_inputs("Development_class_KV_ZRV",
                           {{"T", column_of(age.data())}, {"H", column_of(H_dev.data())},
                            {"D", column_of(D_g.data())}, {"D_lim", column_of(D_lim.data())},
                            {"T_lim", column_of(T_lim.data())}}),
              s, dev, GCB_MISSING_PROPAGATE);
    std::vector<double> development(k);
    for (int64_t c = 0; c < k; ++c) {
        if (dev.status(c) != GCB_ITEM_OK) throw std::runtime_error("Development_class_KV_ZRV: " + dev.text(c));
        development[c] = dev.at(dev.offsets()[c], 0);
    }
    return development;
}

// The stand table: stands in order of their first stratum in the input
// (row), those of which every stratum failed among them; totals of the
// strata that succeeded; the main species and main stratum, whose dominant
// height, age, site, region, soil and regeneration limits are the stand's;
// means over the strata; thinning limits and development class.
Table stand_table(const Table &strata, const Table &failures, const Table &warnings, const Block &b,
                  const Settings &s)
{
    const Stands st = number_stands(strata, failures, b);
    const int64_t k = st.k;
    Table out;
    out.add_i64("stand", st.first);
    out.add_i64("strata", st.count);
    out.add_i64("failed", st.failed);
    add_stand_totals(out, strata, st);
    out.add_bool("data_error", data_errors(warnings, st, b));

    const MainStrata main = main_strata(strata, st);
    const auto of_main = [&](const std::string &name) {
        const std::vector<double> &v = f64(strata, name);
        std::vector<double> out_v(k, kNaN);
        for (int64_t c = 0; c < k; ++c)
            if (main.stratum[c] >= 0) out_v[c] = v[main.stratum[c]];
        return out_v;
    };
    const auto per_stand = [&](std::vector<double> v) {
        for (int64_t c = 0; c < k; ++c)
            if (st.count[c] == 0) v[c] = kNaN;
        return v;
    };
    std::vector<std::string> names(k);
    for (int64_t c = 0; c < k; ++c)
        if (st.count[c] > 0) names[c] = species_name(main.species[c]);
    out.add_f64("main_species", main.species);
    out.add_text("species_name", names);
    const std::vector<double> H_dom = of_main("H_dom");
    out.add_f64("H_dom", H_dom);
    const std::vector<double> &stems = f64(strata, "stems");
    out.add_f64("D_mean", per_stand(weighted_mean(st.code, f64(strata, "D_mean"), stems, k)));
    out.add_f64("H_mean", per_stand(weighted_mean(st.code, f64(strata, "H_mean"), stems, k)));
    const std::vector<double> D_g = per_stand(weighted_mean(st.code, f64(strata, "D_g"), main.weight, k));
    const std::vector<double> H_g = per_stand(weighted_mean(st.code, f64(strata, "H_g"), main.weight, k));
    out.add_f64("D_g", D_g);
    out.add_f64("H_g", H_g);
    const std::vector<double> region = of_main("region"), site = of_main("site"), soil = of_main("soil"),
                              age = of_main("Age");
    const std::vector<double> G = f64(out, "ba");   // a copy: add_thinning adds columns to out
    add_thinning(out, H_dom, G, main.species, region, site, soil, s);
    out.add_f64("development_class", development_classes(age, H_g, f64(out, "H_mean"), D_g, of_main("D_lim"),
                                                         of_main("T_lim"), s));
    out.add_f64("Age", age);
    out.add_f64("site", site);
    out.add_f64("region", region);
    out.add_f64("soil", soil);
    return out;
}

}  // namespace

std::vector<uint8_t> young_strata(const Block &b)
{
    std::vector<uint8_t> young(static_cast<std::size_t>(b.n));
    const double *H = b[GCB_STAND_H_GM], *D = b[GCB_STAND_D_GM];
    for (int64_t i = 0; i < b.n; ++i)
        young[i] = is_young(H[i], D[i]);
    return young;
}

void assess(Tables &t, const Block &b, const YoungLists &y, const Settings &s,
            const std::function<ClassVolumes(const Table &trees, StageClock &clock)> &volumes, StageClock &c)
{
    add_young(t, b, y);
    Table &trees = t.table[GCB_TABLE_TREES], &strata = t.table[GCB_TABLE_STRATA],
          &failures = t.table[GCB_TABLE_FAILURES];
    c.mark(GCB_STAGE_TABLES);
    // what needs no volumes, while the classes are bucked
    Table tree_columns;   // carbon, CO2, species_name
    add_carbon(tree_columns, trees, s);
    tree_columns.add_text("species_name", species_names(f64(trees, "species"), s.threads));
    StrataAssessment strata_columns = strata_assessment(strata, trees, b, y, s);
    failures.add_text("species_name", species_names(f64(failures, "species"), s.threads));

    ClassVolumes by_class = volumes(trees, c);
    std::vector<std::string> volume_names;
    for (auto &[name, values] : by_class) {
        volume_names.push_back(name);
        trees.add_f64(name, std::move(values));
    }
    append_columns(trees, std::move(tree_columns));
    assess_strata(strata, trees, volume_names, b, std::move(strata_columns), s, t.table[GCB_TABLE_WARNINGS]);
    t.table[GCB_TABLE_STANDS] = stand_table(strata, failures, t.table[GCB_TABLE_WARNINGS], b, s);
    propose(t, b, s);
    c.mark(GCB_STAGE_TABLES);
}

}  // namespace gcb_stands
