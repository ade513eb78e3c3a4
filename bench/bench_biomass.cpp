// Per-call cost of the biomass equation forms and of the tree aggregates,
// as ratios to one std::exp call measured in the same run.
//
// Each form is measured on one member (the members of a form differ only in
// their coefficients).  A form's budget is 1.5 x the exp and log calls it
// makes; an aggregate's budget is the cost of calling its components one by
// one, directly, plus 30%.  The closing table prints both ratios.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "growcalc.h"

namespace {

// The inputs of one ordinary tree, kept opaque to the optimiser.
struct Tree {
    double d = 20.0, h = 18.0, a = 60.0, s = 1200.0;
};

void BM_exp(benchmark::State &state)
{
    double x = 2.5;
    for (auto _ : state) {
        benchmark::DoNotOptimize(x);
        double y = std::exp(x);
        benchmark::DoNotOptimize(y);
    }
    state.counters["exp"] = 1;
    state.counters["log"] = 0;
}

void BM_log(benchmark::State &state)
{
    double x = 18.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(x);
        double y = std::log(x);
        benchmark::DoNotOptimize(y);
    }
    state.counters["exp"] = 0;
    state.counters["log"] = 1;
}

// Registers the call `call(tree, n_rows, result, err_text)` under `name`,
// with the exp and log calls it makes as counters for the table.
template <typename Call>
void add(const std::string &name, int exps, int logs, Call call)
{
    benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State &state) {
        Tree t;
        double result[8];
        int n_rows;
        char err[256] = "";
        for (auto _ : state) {
            benchmark::DoNotOptimize(t);
            int rc = call(t, &n_rows, result, err);
            benchmark::DoNotOptimize(rc);
            benchmark::DoNotOptimize(result);
        }
        state.counters["exp"] = exps;
        state.counters["log"] = logs;
    });
}

#define TAIL(slot) n, (slot), e, 0, 0.0, 1.0
#define CALL(expr) [](const Tree &t, int *n, double *r, char *e) { (void)t; return expr; }

void register_forms()
{
    add("form/M1", 1, 1, CALL(Biomass_stem_pine_Marklund(t.d, t.h, TAIL(r))));
    add("form/M2", 1, 0, CALL(Biomass_stump_pine_Marklund(t.d, TAIL(r))));
    add("form/M3", 2, 0, CALL(Biomass_big_roots_pine_Marklund(t.d, TAIL(r))));
    add("form/PS", 1, 0, CALL(Biomass_stump_and_roots_pine_Petersson_Stohl(t.d, TAIL(r))));
    add("form/R1", 1, 0, CALL(Biomass_needles_pine_Repola(t.d, t.h, TAIL(r))));
    add("form/R2", 1, 1, CALL(Biomass_stem_wood_spruce_Repola(t.d, t.h, TAIL(r))));
    add("form/R3", 1, 0, CALL(Biomass_roots_pine_Repola(t.d, TAIL(r))));
    add("form/density_pine", 0, 0, CALL(Density_stem_pine_Repola_Ojansuu(t.d, t.a, t.s, TAIL(r))));
    add("form/density_spruce", 0, 0, CALL(Density_stem_spruce_Repola_Ojansuu(t.d, t.a, TAIL(r))));
    add("form/density_birch", 0, 1, CALL(Density_stem_birch_Repola_Ojansuu(t.d, t.a, TAIL(r))));
    add("form/stump_bark", 0, 0, CALL(Biomass_stump_bark_ZRV(t.d, t.h, t.a, TAIL(r))));
}

// Each aggregate, and its components called one by one into temporaries,
// stopping at the first that fails as the aggregate does.
#define AGGREGATE(fn, group, code) \
    add("aggregate/" #fn "/" group, 0, 0, CALL(fn(t.d, t.h, t.a, code, t.s, n, r, e, 0, 0.0, 1.0)))
#define COMPONENTS(fn, group, ...) \
    add("components/" #fn "/" group, 0, 0, CALL((__VA_ARGS__) ? 1 : 0))

void register_aggregates()
{
    AGGREGATE(Biomass_tree_ZRV, "pine", 1.0);
    COMPONENTS(Biomass_tree_ZRV, "pine",
               Density_stem_pine_Repola_Ojansuu(t.d, t.a, t.s, TAIL(r)) &&
               Biomass_living_branches_pine_Repola(t.d, t.h, TAIL(r + 1)) &&
               Biomass_needles_pine_Repola(t.d, t.h, TAIL(r + 2)) &&
               Biomass_dead_branches_pine_Repola(t.d, TAIL(r + 3)) &&
               Biomass_stump_pine_Repola(t.d, TAIL(r + 4)) &&
               Biomass_roots_pine_Repola(t.d, TAIL(r + 5)));
    AGGREGATE(Biomass_tree_ZRV, "spruce", 2.0);
    COMPONENTS(Biomass_tree_ZRV, "spruce",
               Density_stem_spruce_Repola_Ojansuu(t.d, t.a, TAIL(r)) &&
               Biomass_living_branches_spruce_Repola(t.d, t.h, TAIL(r + 1)) &&
               Biomass_needles_spruce_Repola(t.d, t.h, TAIL(r + 2)) &&
               Biomass_dead_branches_spruce_Repola(t.d, t.h, TAIL(r + 3)) &&
               Biomass_stump_spruce_Repola(t.d, TAIL(r + 4)) &&
               Biomass_roots_spruce_Repola(t.d, TAIL(r + 5)));
    AGGREGATE(Biomass_tree_ZRV, "birch", 3.0);
    COMPONENTS(Biomass_tree_ZRV, "birch",
               Density_stem_birch_Repola_Ojansuu(t.d, t.a, TAIL(r)) &&
               Biomass_living_branches_birch_Repola(t.d, t.h, TAIL(r + 1)) &&
               Biomass_foliage_birch_Repola(t.d, TAIL(r + 2)) &&
               Biomass_dead_branches_birch_Repola(t.d, TAIL(r + 3)) &&
               Biomass_stump_birch_Repola(t.d, TAIL(r + 4)) &&
               Biomass_roots_birch_Repola(t.d, t.h, TAIL(r + 5)));

    AGGREGATE(Biomass_tree_Yasso_ZRV, "pine", 1.0);
    COMPONENTS(Biomass_tree_Yasso_ZRV, "pine",
               Density_stem_pine_Repola_Ojansuu(t.d, t.a, t.s, TAIL(r)) &&
               Biomass_living_branches_pine_Repola(t.d, t.h, TAIL(r + 1)) &&
               Biomass_needles_pine_Repola(t.d, t.h, TAIL(r + 2)) &&
               Biomass_dead_branches_pine_Repola(t.d, TAIL(r + 3)) &&
               Biomass_stem_bark_pine_Repola(t.d, t.h, TAIL(r + 4)) &&
               Biomass_stump_pine_Repola(t.d, TAIL(r + 5)) &&
               Biomass_roots_pine_Repola(t.d, TAIL(r + 6)));
    AGGREGATE(Biomass_tree_Yasso_ZRV, "spruce", 2.0);
    COMPONENTS(Biomass_tree_Yasso_ZRV, "spruce",
               Density_stem_spruce_Repola_Ojansuu(t.d, t.a, TAIL(r)) &&
               Biomass_living_branches_spruce_Repola(t.d, t.h, TAIL(r + 1)) &&
               Biomass_needles_spruce_Repola(t.d, t.h, TAIL(r + 2)) &&
               Biomass_dead_branches_spruce_Repola(t.d, t.h, TAIL(r + 3)) &&
               Biomass_stem_bark_spruce_Repola(t.d, t.h, TAIL(r + 4)) &&
               Biomass_stump_spruce_Repola(t.d, TAIL(r + 5)) &&
               Biomass_roots_spruce_Repola(t.d, TAIL(r + 6)));
    AGGREGATE(Biomass_tree_Yasso_ZRV, "birch", 3.0);
    COMPONENTS(Biomass_tree_Yasso_ZRV, "birch",
               Density_stem_birch_Repola_Ojansuu(t.d, t.a, TAIL(r)) &&
               Biomass_living_branches_birch_Repola(t.d, t.h, TAIL(r + 1)) &&
               Biomass_foliage_birch_Repola(t.d, TAIL(r + 2)) &&
               Biomass_dead_branches_birch_Repola(t.d, TAIL(r + 3)) &&
               Biomass_stem_bark_birch_Repola(t.d, t.h, TAIL(r + 4)) &&
               Biomass_stump_birch_Repola(t.d, TAIL(r + 5)) &&
               Biomass_roots_birch_Repola(t.d, t.h, TAIL(r + 6)));

    AGGREGATE(Biomass_tree_KV_ZRV, "pine", 1.0);
    COMPONENTS(Biomass_tree_KV_ZRV, "pine",
               Density_stem_pine_Repola_Ojansuu(t.d, t.a, t.s, TAIL(r)) &&
               Biomass_living_branches_pine_Repola_Ojansuu(t.d, t.h, TAIL(r + 1)) &&
               Biomass_needles_pine_Repola_Ojansuu(t.d, t.h, TAIL(r + 2)) &&
               Biomass_dead_branches_pine_Repola_Ojansuu(t.d, TAIL(r + 3)) &&
               Biomass_stump_and_roots_pine_Petersson_Stohl(t.d, TAIL(r + 4)));
    AGGREGATE(Biomass_tree_KV_ZRV, "spruce", 2.0);
    COMPONENTS(Biomass_tree_KV_ZRV, "spruce",
               Density_stem_spruce_Repola_Ojansuu(t.d, t.a, TAIL(r)) &&
               Biomass_living_branches_spruce_Repola_Ojansuu(t.d, t.h, TAIL(r + 1)) &&
               Biomass_needles_spruce_Repola_Ojansuu(t.d, t.h, TAIL(r + 2)) &&
               Biomass_dead_branches_spruce_Repola_Ojansuu(t.d, t.h, TAIL(r + 3)) &&
               Biomass_stump_spruce_Repola_Ojansuu(t.d, TAIL(r + 4)) &&
               Biomass_roots_spruce_Repola_Ojansuu(t.d, TAIL(r + 5)));
    AGGREGATE(Biomass_tree_KV_ZRV, "birch", 3.0);
    COMPONENTS(Biomass_tree_KV_ZRV, "birch",
               Density_stem_birch_Repola_Ojansuu(t.d, t.a, TAIL(r)) &&
               Biomass_living_branches_birch_Repola_Ojansuu(t.d, t.h, TAIL(r + 1)) &&
               Biomass_foliage_birch_Repola_Ojansuu(t.d, TAIL(r + 2)) &&
               Biomass_dead_branches_birch_Repola_Ojansuu(t.d, TAIL(r + 3)) &&
               Biomass_stump_birch_Repola_Ojansuu(t.d, TAIL(r + 4)) &&
               Biomass_roots_birch_Repola_Ojansuu(t.d, t.h, TAIL(r + 5)));
}

#undef AGGREGATE
#undef COMPONENTS
#undef CALL
#undef TAIL

// Console output, and the fastest repetition of each benchmark kept for the
// closing table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    struct Measure {
        double ns, exps, logs;
    };

    // Shows one line per benchmark (the median where it was repeated).
    void ReportRuns(const std::vector<Run> &runs) override
    {
        std::vector<Run> shown;
        for (const Run &run : runs)
            if (runs.size() == 1 || (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median"))
                shown.push_back(run);
        if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
            const std::string name = run.benchmark_name();
            const double ns = run.GetAdjustedCPUTime() * to_ns(run.time_unit);
            auto counter = [&](const char *k) {
                auto it = run.counters.find(k);
                return it == run.counters.end() ? 0.0 : double(it->second);
            };
            auto it = measured_.find(name);
            if (it == measured_.end()) {
                measured_[name] = {ns, counter("exp"), counter("log")};
                order_.push_back(name);
            } else if (ns < it->second.ns) {
                it->second.ns = ns;
            }
        }
    }

    void print_table() const
    {
        auto ex = measured_.find("BM_exp"), lg = measured_.find("BM_log");
        if (ex == measured_.end() || lg == measured_.end()) {
            std::printf("\n(the ratio table needs BM_exp and BM_log in the run)\n");
            return;
        }
        const double e = ex->second.ns, l = lg->second.ns;
        std::printf("\nRatios to one std::exp call (%.2f ns; one std::log costs %.2f exp)\n", e, l / e);
        std::printf("%-32s %8s %14s %8s\n", "form", "x exp", "x 1.5 exp/log", "");
        for (const std::string &name : order_) {
            if (name.rfind("form/", 0) != 0) continue;
            const Measure &m = measured_.at(name);
            const double budget = 1.5 * (m.exps * e + m.logs * l);
            if (budget > 0)
                std::printf("%-32s %8.2f %14.2f %8s\n", name.c_str() + 5, m.ns / e, m.ns / budget,
                            m.ns <= budget ? "within" : "OVER");
            else
                std::printf("%-32s %8.2f %14s %8s\n", name.c_str() + 5, m.ns / e, "-", "no exp");
        }
        std::printf("%-32s %8s %14s %8s\n", "aggregate", "x exp", "x components", "");
        for (const std::string &name : order_) {
            if (name.rfind("aggregate/", 0) != 0) continue;
            const std::string key = name.substr(10);
            auto c = measured_.find("components/" + key);
            if (c == measured_.end()) continue;
            const double ns = measured_.at(name).ns, ratio = ns / c->second.ns;
            std::printf("%-32s %8.2f %14.2f %8s\n", key.c_str(), ns / e, ratio,
                        ratio <= 1.3 ? "within" : "OVER");
        }
    }

private:
    std::map<std::string, Measure> measured_;
    std::vector<std::string> order_;

    static double to_ns(benchmark::TimeUnit u)
    {
        switch (u) {
        case benchmark::kSecond: return 1e9;
        case benchmark::kMillisecond: return 1e6;
        case benchmark::kMicrosecond: return 1e3;
        default: return 1.0;
        }
    }
};

}  // namespace

int main(int argc, char **argv)
{
    // Repeated, in random order, so that the reference and the models see
    // the same machine; the fastest repetition of each goes into the table.
    // Flags given on the command line come later and win.
    std::vector<char *> args(argv, argv + argc);
    char repetitions[] = "--benchmark_repetitions=5";
    char interleaving[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, {repetitions, interleaving});
    argc = int(args.size());
    argv = args.data();

    benchmark::RegisterBenchmark("BM_exp", BM_exp);
    benchmark::RegisterBenchmark("BM_log", BM_log);
    register_forms();
    register_aggregates();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_table();
    benchmark::Shutdown();
    return 0;
}
