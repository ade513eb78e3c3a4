// What a planner does with a block's stands: their area and totals (in the
// stand table), one proposed operation per stand with its removal and the
// stand after it (the proposals table), the trees it removes (the removals
// table, on request) and the block's sums (the holding row).
//
// The operation of a stand, in this order:
//   "regeneration felling"  development class 6 (mature for regeneration):
//                           every class with a diameter is removed; the new
//                           stand's record is the initial-values model's
//                           own row (Initial_values_<species>_ZRV of the
//                           stand's site type) for the regeneration species:
//                           the stand's column regeneration_species, else
//                           spruce on site types 1 and 2, pine on 3 and
//                           poorer;
//   "thinning"              thinning_due (basal area above the thinning
//                           limit of its dominant height): the stand is
//                           thinned to the middle of its leave band,
//                           (thinning_lower + thinning_upper) / 2;
//   "none"                  every other stand.
// "tending" (of young stands by their stem number) is one of the texts of
// the column but never proposed: the libraries hold no rule for it.
//
// A thinning takes need = ba - target m2/ha from the stand's classes that
// have a diameter, stems and basal area, over all its strata:
//   from below  classes from the thinnest up (equal diameters in row
//               order): each class goes whole while its basal area is at
//               most what is still needed, the next one loses the stems
//               that carry the rest (stems x rest / its basal area);
//   from above  the same from the thickest down;
//   even        every class loses the share need / ba of its stems.
// A class removed whole takes its own volumes and values; the removed
// stems of a class in part are bucked as the class itself is
// (class_volumes: one stem times the removed stems).
//
// Sums per stand add the per-stratum sums of the rows (in row order, missing
// values left out) over the stand's strata, as the stand table sums its
// strata.  The stand after the operation is its remaining tree list: each
// class's stems less the removed ones, their basal area, and its stem
// volume less the removed volume.
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "stands_kernel.h"

namespace gcb_stands {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMature = 6;   // Development_class_KV_ZRV: mature for regeneration

enum Operation { kNone, kThinning, kRegenerationFelling, kTending };
constexpr const char *kOperations[] = {"none", "thinning", "regeneration felling", "tending"};
constexpr const char *kThinningTypes[] = {"from below", "from above", "even"};   // GCB_THINNING_*

// The initial-values model of a new stand of each species code.
struct InitialValues {
    double species;
    const char *model;
};
constexpr InitialValues kInitialValues[] = {
    {1, "Initial_values_pine_ZRV"},
    {2, "Initial_values_spruce_ZRV"},
    {3, "Initial_values_white_birch_ZRV"},
    {4, "Initial_values_pubescent_birch_ZRV"},
};
// The positions of the seedling record the proposals show, under their
// catalogue names (new_A_ref, ...).
struct RecordColumn {
    int position;
    const char *name;
};
constexpr RecordColumn kRecord[] = {{0, "A_ref"},       {2, "R2_per_year"}, {3, "stems"},
                                    {4, "R4_per_year"}, {5, "R5_per_year"}, {6, "species"},
                                    {7, "R7_per_year"}, {8, "R8_per_year"}};

// The regeneration species where the stand table gives none: spruce on the
// fertile site types 1 (OMaT) and 2 (OMT), pine on MT and poorer.
double default_regeneration_species(double site)
{
    return std::trunc(site) <= 2 ? 2.0 : 1.0;
}

const std::vector<double> &f64(const Table &t, const std::string &name)
{
    const Column *c = t.find(name);
    if (c == nullptr || c->type != GCB_COLUMN_DOUBLE) throw std::logic_error("the table has no column " + name);
    return c->f64;
}

const std::vector<int64_t> &i64(const Table &t, const std::string &name)
{
    const Column *c = t.find(name);
    if (c == nullptr || c->type != GCB_COLUMN_INT64) throw std::logic_error("the table has no column " + name);
    return c->i64;
}

// Where the rows of the block's tables belong: the stand (row of the stand
// table) of each block position, and the stratum (row of the strata table).
struct Places {
    std::vector<int64_t> stand;     // by block position
    std::vector<int64_t> stratum;   // by block position, -1 for a stratum that failed
    std::vector<int64_t> stand_of_stratum;   // by strata row
    int64_t stands = 0, strata = 0;
    std::vector<int64_t> count;      // strata that succeeded, by stand row
};

Places places(const Block &b, const Table &stands, const Table &strata)
{
    Places p;
    p.stands = stands.rows;
    p.strata = strata.rows;
    std::unordered_map<int64_t, int64_t> row_of;
    const std::vector<int64_t> &first = i64(stands, "stand");
    for (int64_t c = 0; c < p.stands; ++c) row_of.emplace(b.stand[first[c]], c);
    p.stand.assign(static_cast<std::size_t>(b.n), -1);
    for (int64_t i = 0; i < b.n; ++i) {
        const auto it = row_of.find(b.stand[i]);
        if (it != row_of.end()) p.stand[i] = it->second;
    }
    p.stratum.assign(static_cast<std::size_t>(b.n), -1);
    const std::vector<int64_t> &pos = i64(strata, "stratum");
    p.stand_of_stratum.resize(static_cast<std::size_t>(p.strata));
    p.count.assign(static_cast<std::size_t>(p.stands), 0);
    for (int64_t j = 0; j < p.strata; ++j) {
        p.stratum[pos[j]] = j;
        p.stand_of_stratum[j] = p.stand[pos[j]];
        p.count[p.stand_of_stratum[j]] += 1;
    }
    return p;
}

// Per stand, the sums over its strata (in strata order, missing ones left
// out) of each stratum's sum of `values` (rows of a tree list whose strata
// are the block positions `at`); 0 for a stand with strata but no such
// value, missing for a stand without a stratum that succeeded.
std::vector<double> stand_sums(const Places &p, const std::vector<int64_t> &at, const std::vector<double> &values)
{
    std::vector<int64_t> group(at.size());
    for (std::size_t r = 0; r < at.size(); ++r) group[r] = p.stratum[at[r]];
    const std::vector<double> per_stratum = sum_known(group, values, p.strata);
    std::vector<double> out(static_cast<std::size_t>(p.stands), 0.0);
    for (int64_t j = 0; j < p.strata; ++j)
        out[p.stand_of_stratum[j]] += std::isnan(per_stratum[j]) ? 0.0 : per_stratum[j];
    for (int64_t c = 0; c < p.stands; ++c)
        if (p.count[c] == 0) out[c] = kNaN;
    return out;
}

// Per stand, the value of `input` of its first stratum in input order
// (row) that gives one; missing where none does.
std::vector<double> first_given(const Block &b, const Places &p, int input)
{
    std::vector<double> out(static_cast<std::size_t>(p.stands), kNaN);
    std::vector<int64_t> row(static_cast<std::size_t>(p.stands), -1);
    const double *v = b[input];
    for (int64_t i = 0; i < b.n; ++i) {
        const int64_t c = p.stand[i];
        if (c < 0 || std::isnan(v[i]) || (row[c] >= 0 && row[c] <= b.row[i])) continue;
        out[c] = v[i];
        row[c] = b.row[i];
    }
    return out;
}

// The stems each class of the tree list loses by the stands' operations.
std::vector<double> removed_stems(const Table &trees, const Places &p, const std::vector<int> &operation,
                                  const std::vector<double> &need, const std::vector<double> &ba_stand, int type)
{
    const std::vector<int64_t> &at = i64(trees, "stratum");
    const std::vector<double> &d = f64(trees, "d"), &stems = f64(trees, "stems"), &ba = f64(trees, "ba");
    std::vector<double> removed(d.size(), 0.0);
    std::vector<std::vector<int64_t>> classes(static_cast<std::size_t>(p.stands));
    for (std::size_t r = 0; r < d.size(); ++r) {
        const int64_t c = p.stand[at[r]];
        if (c < 0 || operation[c] == kNone) continue;
        if (!(std::isfinite(d[r]) && d[r] > 0 && std::isfinite(stems[r]) && stems[r] > 0)) continue;
        if (operation[c] == kRegenerationFelling) {
            removed[r] = stems[r];
        } else if (std::isfinite(ba[r]) && ba[r] > 0) {
            classes[c].push_back(static_cast<int64_t>(r));
        }
    }
    for (int64_t c = 0; c < p.stands; ++c) {
        std::vector<int64_t> &list = classes[c];
        if (list.empty()) continue;
        if (type == GCB_THINNING_EVEN) {
            const double share = need[c] / ba_stand[c];
            for (int64_t r : list) removed[r] = stems[r] * share;
            continue;
        }
        const bool below = type == GCB_THINNING_FROM_BELOW;
        std::stable_sort(list.begin(), list.end(), [&](int64_t x, int64_t y) { return below ? d[x] < d[y] : d[x] > d[y]; });
        double rest = need[c];
        for (int64_t r : list) {
            if (!(rest > 0)) break;
            if (ba[r] <= rest) {
                removed[r] = stems[r];
                rest -= ba[r];
            } else {
                removed[r] = stems[r] * (rest / ba[r]);
                rest = 0;
            }
        }
    }
    return removed;
}

// The seedling records of the new stands (by stand, NaN where none) and the model of each.
void new_stands(const std::vector<double> &species, const std::vector<double> &site,
                const std::vector<int> &operation, const Settings &s, std::vector<std::vector<double>> &record,
                std::vector<std::string> &model, std::vector<std::string> &note)
{
    const std::size_t k = species.size();
    record.assign(std::size(kRecord), std::vector<double>(k, kNaN));
    for (const InitialValues &iv : kInitialValues) {
        std::vector<int64_t> at;
        std::vector<double> sites;
        for (std::size_t c = 0; c < k; ++c)
            if (operation[c] == kRegenerationFelling && species[c] == iv.species) {
                at.push_back(static_cast<int64_t>(c));
                sites.push_back(site[c]);
            }
        if (at.empty()) continue;
        Batch batch;
        run_batch(iv.model, static_cast<int64_t>(at.size()), {column_of(sites.data())}, s, batch,
                  GCB_MISSING_PROPAGATE);
        for (std::size_t j = 0; j < at.size(); ++j) {
            const int64_t item = static_cast<int64_t>(j);
            if (batch.status(item) != GCB_ITEM_OK)
                throw std::runtime_error(std::string(iv.model) + ": " + batch.text(item));
            model[at[j]] = iv.model;
            for (std::size_t q = 0; q < std::size(kRecord); ++q)
                record[q][at[j]] = batch.at(batch.offsets()[item], kRecord[q].position);
        }
    }
    for (std::size_t c = 0; c < k; ++c)
        if (operation[c] == kRegenerationFelling && model[c].empty())
            note[c] = "no initial-values model for species " + species_name(species[c]) +
                      " (pine, spruce, white_birch, pubescent_birch have one)";
}

// Sum of the finite values (0 for none), in order.
double total(const std::vector<double> &v)
{
    double sum = 0.0;
    for (double x : v) sum += std::isfinite(x) ? x : 0.0;
    return sum;
}

}  // namespace

void propose(Tables &t, const Block &b, const Settings &s)
{
    Table &stands = t.table[GCB_TABLE_STANDS];
    const Table &trees = t.table[GCB_TABLE_TREES], &strata = t.table[GCB_TABLE_STRATA];
    const Places p = places(b, stands, strata);
    const int64_t k = p.stands;
    const std::vector<std::string> assortments = s.assortments();

    // area and the stands' totals: per hectare times area
    const std::vector<double> area = first_given(b, p, GCB_STAND_AREA);
    stands.add_f64("area", area);
    std::vector<std::string> per_ha = {"stem_volume"};
    for (const std::string &a : assortments) per_ha.push_back("volume_" + a);
    const std::vector<std::string> money_and_carbon = {"value", "carbon", "CO2"};
    per_ha.insert(per_ha.end(), money_and_carbon.begin(), money_and_carbon.end());
    const auto times_area = [&](const std::vector<double> &v) {
        std::vector<double> out(v.size());
        for (std::size_t c = 0; c < v.size(); ++c) out[c] = v[c] * area[c];
        return out;
    };
    for (const std::string &name : per_ha) stands.add_f64(name + "_total", times_area(f64(stands, name)));

    // the operations
    const std::vector<double> &ba = f64(stands, "ba"), &lower = f64(stands, "thinning_lower"),
                              &upper = f64(stands, "thinning_upper"), &development = f64(stands, "development_class"),
                              &site = f64(stands, "site");
    const std::vector<uint8_t> &due = stands.find("thinning_due")->b;
    std::vector<int> operation(static_cast<std::size_t>(k), kNone);
    std::vector<double> target(static_cast<std::size_t>(k), kNaN), need(static_cast<std::size_t>(k), kNaN);
    for (int64_t c = 0; c < k; ++c) {
        if (p.count[c] == 0) continue;
        if (development[c] == kMature) {
            operation[c] = kRegenerationFelling;
        } else if (due[c]) {
            target[c] = 0.5 * (lower[c] + upper[c]);
            need[c] = ba[c] - target[c];
            if (need[c] > 0) operation[c] = kThinning;
        }
    }

    // the trees removed, bucked as their classes are
    const std::vector<double> removed = removed_stems(trees, p, operation, need, ba, s.thinning_type);
    std::vector<int64_t> taken;
    for (std::size_t r = 0; r < removed.size(); ++r)
        if (removed[r] > 0) taken.push_back(static_cast<int64_t>(r));
    Table removals;
    {
        std::vector<std::string> needed = volume_columns(s);
        needed.insert(needed.end(), {"stand", "stratum", "row", "species", "d", "h"});
        const Table picked = trees.gather(taken, s.threads, needed);
        for (const char *name : {"stand", "stratum", "row"}) removals.add_i64(name, i64(picked, name));
        for (const char *name : {"species", "d", "h"}) removals.add_f64(name, f64(picked, name));
        std::vector<double> stems(taken.size()), cls_ba(taken.size());
        const std::vector<double> &d = f64(picked, "d");
        for (std::size_t r = 0; r < taken.size(); ++r) {
            stems[r] = removed[taken[r]];
            cls_ba[r] = basal_area(stems[r], d[r]);
        }
        removals.add_f64("stems", std::move(stems));
        removals.add_f64("ba", std::move(cls_ba));
        removals.rows = static_cast<int64_t>(taken.size());
        // a class removed whole keeps its own volumes; the parts of classes are bucked
        std::vector<int64_t> parts;
        const std::vector<double> &class_stems = f64(trees, "stems");
        for (std::size_t r = 0; r < taken.size(); ++r)
            if (removed[taken[r]] != class_stems[taken[r]]) parts.push_back(static_cast<int64_t>(r));
        for (auto &[name, values] : class_volumes(removals.gather(parts), s)) {
            std::vector<double> all = f64(picked, name);
            for (std::size_t q = 0; q < parts.size(); ++q) all[parts[q]] = values[q];
            removals.add_f64(name, std::move(all));
        }
    }

    // removal and the stand after it, per stand
    const std::vector<int64_t> &removal_at = i64(removals, "stratum"), &tree_at = i64(trees, "stratum");
    Table out;
    out.add_i64("stand", i64(stands, "stand"));
    std::vector<std::string> op_text(static_cast<std::size_t>(k)), type_text(static_cast<std::size_t>(k));
    for (int64_t c = 0; c < k; ++c) {
        op_text[c] = kOperations[operation[c]];
        if (operation[c] == kThinning) type_text[c] = kThinningTypes[s.thinning_type];
    }
    out.add_text("operation", op_text);
    out.add_text("thinning_type", type_text);
    out.add_f64("target_ba", target);
    std::vector<std::string> volumes = {"stem_volume"};
    for (const std::string &a : assortments) volumes.push_back("volume_" + a);
    volumes.push_back("value");
    // the remaining tree list: stems, basal area and stem volume of every class less the removed
    const std::vector<double> &d = f64(trees, "d"), &stems = f64(trees, "stems"), &volume = f64(trees, "stem_volume"),
                              &tree_ba = f64(trees, "ba");
    const std::vector<double> &removed_volume_of = f64(removals, "stem_volume");
    const int64_t rows = static_cast<int64_t>(stems.size());
    std::vector<double> stems_left(stems.size()), ba_left(stems.size()), volume_left = volume;
    gcb_parallel::for_each_range(s.threads, rows, gcb_parallel::kLoopChunk, [&](int64_t r0, int64_t r1) {
        for (int64_t r = r0; r < r1; ++r) {
            stems_left[r] = stems[r] - removed[r];
            ba_left[r] = removed[r] > 0 ? basal_area(stems_left[r], d[r]) : tree_ba[r];
        }
    });
    for (std::size_t q = 0; q < taken.size(); ++q) {
        const int64_t r = taken[q];
        volume_left[r] = removed[r] == stems[r] ? 0.0 : volume[r] - removed_volume_of[q];
    }
    // the stands' sums of the removals and of what is left, each a task
    std::vector<std::string> removal_names = {"stems", "ba"};
    removal_names.insert(removal_names.end(), volumes.begin(), volumes.end());
    const std::vector<double> *left[3] = {&stems_left, &ba_left, &volume_left};
    const int64_t n_removal = static_cast<int64_t>(removal_names.size());
    std::vector<std::vector<double>> sums(static_cast<std::size_t>(n_removal + 3));
    for_each_part(s.threads, n_removal + 3, [&](int64_t q) {
        sums[q] = q < n_removal ? stand_sums(p, removal_at, f64(removals, removal_names[q]))
                                : stand_sums(p, tree_at, *left[q - n_removal]);
    });
    std::vector<std::vector<double>> removed_volume;
    for (int64_t q = 0; q < n_removal; ++q) {
        if (q >= 2) removed_volume.push_back(sums[q]);
        out.add_f64("removal_" + removal_names[q], std::move(sums[q]));
    }
    out.add_f64("stems_after", std::move(sums[n_removal]));
    out.add_f64("ba_after", std::move(sums[n_removal + 1]));
    out.add_f64("stem_volume_after", std::move(sums[n_removal + 2]));
    for (std::size_t q = 0; q < volumes.size(); ++q)
        out.add_f64("removal_" + volumes[q] + "_total", times_area(removed_volume[q]));

    // the new stands of the regeneration fellings
    std::vector<double> species = first_given(b, p, GCB_STAND_REGENERATION_SPECIES);
    for (int64_t c = 0; c < k; ++c) {
        if (operation[c] != kRegenerationFelling) species[c] = kNaN;
        else if (std::isnan(species[c])) species[c] = default_regeneration_species(site[c]);
    }
    std::vector<std::vector<double>> record;
    std::vector<std::string> model(static_cast<std::size_t>(k)), note(static_cast<std::size_t>(k)),
        species_text(static_cast<std::size_t>(k));
    new_stands(species, site, operation, s, record, model, note);
    for (int64_t c = 0; c < k; ++c)
        if (operation[c] == kRegenerationFelling) species_text[c] = species_name(species[c]);
    out.add_f64("regeneration_species", species);
    out.add_text("regeneration_species_name", species_text);
    out.add_text("regeneration_model", model);
    for (std::size_t q = 0; q < std::size(kRecord); ++q) out.add_f64(std::string("new_") + kRecord[q].name, record[q]);
    out.add_text("note", note);

    // the holding row: the block's sums
    Table holding;
    int64_t with_area = 0;
    double thinning_area = 0.0, felling_area = 0.0;
    for (int64_t c = 0; c < k; ++c) {
        if (!std::isfinite(area[c])) continue;
        with_area += 1;
        if (operation[c] == kThinning) thinning_area += area[c];
        if (operation[c] == kRegenerationFelling) felling_area += area[c];
    }
    holding.add_i64("stands", {k});
    holding.add_i64("stands_with_area", {with_area});
    holding.add_f64("area", {total(area)});
    for (const std::string &name : per_ha) holding.add_f64(name, {total(f64(stands, name + "_total"))});
    for (const std::string &name : volumes)
        holding.add_f64("removal_" + name, {total(f64(out, "removal_" + name + "_total"))});
    holding.add_f64("thinning_area", {thinning_area});
    holding.add_f64("regeneration_felling_area", {felling_area});

    t.table[GCB_TABLE_PROPOSALS] = std::move(out);
    t.table[GCB_TABLE_REMOVALS] = s.removals ? std::move(removals) : removals.gather({});
    t.table[GCB_TABLE_HOLDING] = std::move(holding);
}

}  // namespace gcb_stands
