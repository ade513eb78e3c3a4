// What the parts of the stand kernel share: tables, engine batches, species
// codes and the writing of numbers in texts.
#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <unordered_map>

#include "stands_kernel.h"

namespace gcb_stands {

int64_t Column::size() const
{
    switch (type) {
    case GCB_COLUMN_DOUBLE: return static_cast<int64_t>(f64.size());
    case GCB_COLUMN_INT64: return static_cast<int64_t>(i64.size());
    case GCB_COLUMN_BOOL: return static_cast<int64_t>(b.size());
    default: return static_cast<int64_t>(code.size());
    }
}

void Column::set_texts(const std::vector<std::string> &values)
{
    type = GCB_COLUMN_TEXT;
    texts.clear();
    code.resize(values.size());
    std::unordered_map<std::string, int32_t> seen;
    for (std::size_t r = 0; r < values.size(); ++r) {
        auto [it, added] = seen.try_emplace(values[r], static_cast<int32_t>(texts.size()));
        if (added) texts.push_back(values[r]);
        code[r] = it->second;
    }
}

Column *Table::find(const std::string &name)
{
    for (Column &c : columns)
        if (c.name == name) return &c;
    return nullptr;
}

const Column *Table::find(const std::string &name) const
{
    for (const Column &c : columns)
        if (c.name == name) return &c;
    return nullptr;
}

namespace {

Column &place(Table &t, const std::string &name, int64_t size)
{
    if (t.columns.empty()) t.rows = size;
    if (size != t.rows) throw std::logic_error("column " + name + " is not as long as its table");
    Column *c = t.find(name);
    if (c == nullptr) {
        t.columns.emplace_back();
        c = &t.columns.back();
        c->name = name;
    }
    *c = Column{};
    c->name = name;
    return *c;
}

}  // namespace

Column &Table::add_f64(const std::string &name, std::vector<double> values)
{
    Column &c = place(*this, name, static_cast<int64_t>(values.size()));
    c.type = GCB_COLUMN_DOUBLE;
    c.f64 = std::move(values);
    return c;
}

Column &Table::add_i64(const std::string &name, std::vector<int64_t> values)
{
    Column &c = place(*this, name, static_cast<int64_t>(values.size()));
    c.type = GCB_COLUMN_INT64;
    c.i64 = std::move(values);
    return c;
}

Column &Table::add_bool(const std::string &name, std::vector<uint8_t> values)
{
    Column &c = place(*this, name, static_cast<int64_t>(values.size()));
    c.type = GCB_COLUMN_BOOL;
    c.b = std::move(values);
    return c;
}

Column &Table::add_text(const std::string &name, const std::vector<std::string> &values)
{
    Column &c = place(*this, name, static_cast<int64_t>(values.size()));
    c.set_texts(values);
    return c;
}

Table Table::gather(const std::vector<int64_t> &source, int threads, const std::vector<std::string> &only) const
{
    Table out;
    out.rows = static_cast<int64_t>(source.size());
    std::vector<const Column *> from;
    for (const Column &c : columns)
        if (only.empty() || std::find(only.begin(), only.end(), c.name) != only.end()) from.push_back(&c);
    out.columns.resize(from.size());
    for_each_part(threads, static_cast<int64_t>(from.size()), [&](int64_t k) {
        const Column &c = *from[k];
        Column &g = out.columns[k];
        g.name = c.name;
        g.type = c.type;
        g.texts = c.texts;
        auto take = [&](const auto &values, auto &to) {
            to.resize(source.size());
            for (std::size_t r = 0; r < source.size(); ++r) to[r] = values[source[r]];
        };
        switch (c.type) {
        case GCB_COLUMN_DOUBLE: take(c.f64, g.f64); break;
        case GCB_COLUMN_INT64: take(c.i64, g.i64); break;
        case GCB_COLUMN_BOOL: take(c.b, g.b); break;
        default: take(c.code, g.code); break;
        }
        if (!c.valid.empty()) take(c.valid, g.valid);
    });
    return out;
}

std::vector<std::string> Settings::assortments() const
{
    std::vector<std::string> names;
    for (const LogType &t : log_types) {
        bool seen = false;
        for (const std::string &n : names) seen = seen || n == t.assortment;
        if (!seen) names.push_back(t.assortment);
    }
    return names;
}

std::string Batch::text(int64_t i) const
{
    std::string t = gcb_result_text(result, i);
    const char *space = " \t\n\r\f\v";
    const auto begin = t.find_first_not_of(space);
    if (begin == std::string::npos) return "";
    return t.substr(begin, t.find_last_not_of(space) - begin + 1);
}

void run_batch(const char *model, int64_t n, const std::vector<gcb_column> &inputs, const Settings &s,
               Batch &out, int missing)
{
    gcb_options options = GCB_OPTIONS_INIT;
    options.threads = s.threads;
    options.cancel = s.cancel;
    options.missing = missing;
    const double one = 1.0;
    gcb_result_free(out.result);
    out.result = nullptr;
    const int rc = gcb_evaluate(model, n, inputs.data(), static_cast<int>(inputs.size()), broadcast(&one),
                                &options, &out.result);
    if (rc == GCB_CANCELLED) throw Cancelled{};
    if (rc == GCB_NO_MEMORY) throw std::bad_alloc{};
    if (rc != GCB_OK) throw std::logic_error(std::string(model) + ": " + gcb_error_text(rc));
}

int species_group(double code)
{
    for (const StandSpeciesCode &c : kStandSpecies)
        if (c.value == code) return c.group;
    return kStandOtherGroup;
}

std::string g(double v)
{
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    char text[64];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

namespace {

void say(std::string *error, const char *prefix, const char *text)
{
    try {
        if (error != nullptr) *error = std::string(prefix) + text;
    } catch (...) {   // no memory for the words: the status says it
    }
}

}  // namespace

int guarded(std::string *error, const std::function<void()> &f)
{
    constexpr const char *kNoMemory = "not enough memory for the block (give fewer strata a block)";
    constexpr const char *kInternal = "internal error of the stand kernel (a fault of the library, not of the input): ";
    try {
        f();
        return GCB_OK;
    } catch (const Refused &r) {
        say(error, "", r.text.c_str());
        return GCB_BAD_ARGUMENT;
    } catch (const Cancelled &) {
        say(error, "", "cancelled");
        return GCB_CANCELLED;
    } catch (const std::bad_alloc &) {
        say(error, "", kNoMemory);
        return GCB_NO_MEMORY;
    } catch (const std::length_error &) {   // a block larger than a vector holds: no memory for it
        say(error, "", kNoMemory);
        return GCB_NO_MEMORY;
    } catch (const std::exception &e) {
        say(error, kInternal, e.what());
        return GCB_INTERNAL_ERROR;
    } catch (...) {
        say(error, kInternal, "an unknown exception");
        return GCB_INTERNAL_ERROR;
    }
}

std::string round_trip(double v)
{
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    char text[40];
    int digits = 1;
    for (; digits < 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*e", digits - 1, v);
        if (std::strtod(text, nullptr) == v) break;
    }
    // whole digits below 1e16 written out (70, not 7e+01)
    const int exponent = v == 0 ? 0 : static_cast<int>(std::floor(std::log10(std::fabs(v))));
    if (exponent >= digits && exponent < 16) digits = exponent + 1;
    std::snprintf(text, sizeof text, "%.*g", digits, v);
    return text;
}

std::string quoted(const std::string &text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c == 0x7f) {
            char e[8];
            std::snprintf(e, sizeof e, "\\x%02x", c);
            out += e;
        } else out += static_cast<char>(c);
    }
    return out + '"';
}

std::string species_name(double code)
{
    for (const StandCodeName &c : kStandSpeciesNames)
        if (c.value == code) return c.name;
    return g(code);
}

std::vector<double> measured_N(const Block &b, const std::vector<int64_t> &at)
{
    std::vector<double> out(at.size());
    for (std::size_t k = 0; k < at.size(); ++k) {
        const double N = b[GCB_STAND_N][at[k]];
        out[k] = N > 0 ? N : std::numeric_limits<double>::quiet_NaN();
    }
    return out;
}


// ---- sums of a stratum's classes -------------------------------------------

double pairwise_sum(const double *a, int64_t n)
{
    if (n < 8) {
        double res = -0.0;
        for (int64_t i = 0; i < n; ++i) res += a[i];
        return res;
    }
    if (n <= 128) {
        double r[8];
        for (int j = 0; j < 8; ++j) r[j] = a[j];
        int64_t i = 8;
        for (; i < n - (n % 8); i += 8)
            for (int j = 0; j < 8; ++j) r[j] += a[i + j];
        double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
        for (; i < n; ++i) res += a[i];
        return res;
    }
    int64_t n2 = n / 2;
    n2 -= n2 % 8;
    return pairwise_sum(a, n2) + pairwise_sum(a + n2, n - n2);
}

std::vector<double> sum_known(const std::vector<int64_t> &group, const std::vector<double> &values, int64_t n)
{
    std::vector<double> sum(static_cast<std::size_t>(n), 0.0);
    std::vector<uint8_t> any(static_cast<std::size_t>(n), 0);
    for (std::size_t r = 0; r < group.size(); ++r) {
        const bool known = !std::isnan(values[r]);
        sum[group[r]] += known ? values[r] : 0.0;
        any[group[r]] |= known;
    }
    for (int64_t j = 0; j < n; ++j)
        if (!any[j]) sum[j] = std::numeric_limits<double>::quiet_NaN();
    return sum;
}

namespace {

// The sum of each stratum's run of class values (rule kRuns): its first
// value plus the pairwise sum of the others; a stratum of no class: `none`.
std::vector<double> run_sums(const std::vector<double> &values, const std::vector<int64_t> &starts,
                             const std::vector<int64_t> &lengths, double none)
{
    std::vector<double> out(starts.size());
    for (std::size_t k = 0; k < starts.size(); ++k)
        out[k] = lengths[k] == 0 ? none
                                 : values[starts[k]] + pairwise_sum(values.data() + starts[k] + 1, lengths[k] - 1);
    return out;
}

}  // namespace

// ---- the first columns of the trees, strata and failures tables ------------

Table class_table(const Block &b, const std::vector<int64_t> &cls, std::vector<double> d, std::vector<double> stems,
                  std::vector<double> h)
{
    std::vector<int64_t> row(cls.size());
    std::vector<double> species(cls.size()), ba(cls.size());
    for (std::size_t r = 0; r < cls.size(); ++r) {
        row[r] = b.row[cls[r]];
        species[r] = b[GCB_STAND_SPECIES][cls[r]];
        ba[r] = basal_area(stems[r], d[r]);
    }
    Table t;
    t.add_i64("stand", cls);
    t.add_i64("stratum", cls);
    t.add_i64("row", std::move(row));
    t.add_f64("species", std::move(species));
    t.add_f64("d", std::move(d));
    t.add_f64("stems", std::move(stems));
    t.add_f64("h", std::move(h));
    t.add_f64("ba", std::move(ba));
    return t;
}

Table strata_table(const Block &b, const std::vector<int64_t> &strata, const std::vector<int64_t> &of,
                   const Table &trees, const std::vector<std::string> &summed, StratumSums rule)
{
    const std::size_t m = strata.size();
    std::vector<int64_t> classes(m, 0), starts(m, 0);
    for (int64_t j : of) classes[j] += 1;
    for (std::size_t j = 1; j < m; ++j) starts[j] = starts[j - 1] + classes[j - 1];
    std::vector<int64_t> row(m);
    std::vector<double> species(m);
    for (std::size_t j = 0; j < m; ++j) {
        row[j] = b.row[strata[j]];
        species[j] = b[GCB_STAND_SPECIES][strata[j]];
    }
    const auto sum = [&](const std::string &name, bool stems) {
        const std::vector<double> &v = trees.find(name)->f64;
        if (rule == StratumSums::kRuns) return run_sums(v, starts, classes, stems ? 0.0 : std::numeric_limits<double>::quiet_NaN());
        if (!stems) return sum_known(of, v, static_cast<int64_t>(m));
        std::vector<double> total(m, 0.0);
        for (std::size_t r = 0; r < of.size(); ++r) total[of[r]] += v[r];
        return total;
    };
    Table t;
    t.add_i64("stand", strata);
    t.add_i64("stratum", strata);
    t.add_i64("row", std::move(row));
    t.add_f64("species", std::move(species));
    t.add_i64("classes", classes);
    t.add_f64("stems", sum("stems", true));
    t.add_f64("N_measured", measured_N(b, strata));
    t.add_f64("ba", sum("ba", false));
    for (const std::string &name : summed) t.add_f64(name, sum(name, false));
    return t;
}

Table failures_table(const Block &b, const std::vector<int64_t> &at, const std::vector<std::string> &stage,
                     const std::vector<std::string> &model, const std::vector<std::string> &text,
                     const std::vector<double> *d, const std::vector<double> *h)
{
    std::vector<int64_t> row(at.size());
    for (std::size_t r = 0; r < at.size(); ++r) row[r] = b.row[at[r]];
    Table t;
    t.add_i64("row", std::move(row));
    t.add_i64("stand", at);
    t.add_i64("stratum", at);
    t.add_text("stage", stage);
    t.add_text("model", model);
    t.add_text("text", text);
    if (d != nullptr) t.add_f64("d", *d);
    if (h != nullptr) t.add_f64("h", *h);
    for (int input = 0; input < GCB_STAND_INPUTS; ++input) {
        std::vector<double> v(at.size());
        for (std::size_t r = 0; r < at.size(); ++r) v[r] = b[input][at[r]];
        t.add_f64(gcb_stands_input_name(input), std::move(v));
    }
    return t;
}

}  // namespace gcb_stands
