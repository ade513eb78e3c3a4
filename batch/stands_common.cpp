// What the parts of the stand kernel share: tables, engine batches, species
// codes and the writing of numbers in texts.
#include <cmath>
#include <limits>
#include <cstdio>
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
        auto [it, added] = seen.emplace(values[r], static_cast<int32_t>(texts.size()));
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

Table Table::gather(const std::vector<int64_t> &source) const
{
    Table out;
    out.rows = static_cast<int64_t>(source.size());
    out.columns.reserve(columns.size());
    for (const Column &c : columns) {
        Column g;
        g.name = c.name;
        g.type = c.type;
        g.texts = c.texts;
        auto take = [&](const auto &from, auto &to) {
            to.resize(source.size());
            for (std::size_t r = 0; r < source.size(); ++r) to[r] = from[source[r]];
        };
        switch (c.type) {
        case GCB_COLUMN_DOUBLE: take(c.f64, g.f64); break;
        case GCB_COLUMN_INT64: take(c.i64, g.i64); break;
        case GCB_COLUMN_BOOL: take(c.b, g.b); break;
        default: take(c.code, g.code); break;
        }
        out.columns.push_back(std::move(g));
    }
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

}  // namespace gcb_stands
