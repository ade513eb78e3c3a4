// Bounded work: every model over the hostile table (the worked examples of
// the seed corpus, each input in turn set to a hostile value, row bounds up
// to 100000, and the longest height lists toward far and unreachable
// diameter targets), one call at a time.  Reports per model the slowest call, as
// milliseconds and as a ratio to a reference measured in the same run (a
// million calls of exp), and the most memory any call of it held at once
// beyond the caller's storage (this program counts every malloc).
//
// Usage: bench_bounded_work [CORPUS_DIR]   (other arguments are ignored)
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver_cases.h"
#include "guarded.h"
#include "model_table.h"

extern "C" void *__libc_malloc(std::size_t);
extern "C" void *__libc_calloc(std::size_t, std::size_t);
extern "C" void *__libc_realloc(void *, std::size_t);
extern "C" void __libc_free(void *);

namespace {
std::size_t g_live = 0, g_peak = 0;
void note(std::ptrdiff_t delta)
{
    g_live += delta;
    if (g_live > g_peak) g_peak = g_live;
}
}  // namespace

// Every allocation of the process goes through these (single-threaded).
extern "C" void *malloc(std::size_t n)
{
    void *p = __libc_malloc(n);
    if (p) note(static_cast<std::ptrdiff_t>(malloc_usable_size(p)));
    return p;
}
extern "C" void *calloc(std::size_t n, std::size_t size)
{
    void *p = __libc_calloc(n, size);
    if (p) note(static_cast<std::ptrdiff_t>(malloc_usable_size(p)));
    return p;
}
extern "C" void *realloc(void *old, std::size_t n)
{
    const std::size_t before = old ? malloc_usable_size(old) : 0;
    void *p = __libc_realloc(old, n);
    if (p) note(static_cast<std::ptrdiff_t>(malloc_usable_size(p)) - static_cast<std::ptrdiff_t>(before));
    return p;
}
extern "C" void free(void *p)
{
    if (p) note(-static_cast<std::ptrdiff_t>(malloc_usable_size(p)));
    __libc_free(p);
}

namespace {

const std::vector<double> kHostileBounds = {kCaseNaN, -kCaseInf, 0.0, -1.0, 0.5, 2.5, 60.0, 1000.0,
                                            100000.0};

// Normal height lists with diameters of 100000 classes whose calibration
// runs far: tall stands of the other species (diameters up to some 230 cm)
// toward small, ordinary and unreachable targets, stem numbers near either
// end of the double range, and the worst calls the fuzzers found.
// Inputs: H_gM, sd_code, N, HEIGHT_CLASS_NUM, species, D_gM, unused, min_class_N.
const std::vector<std::vector<double>> kLongHeightLists = {
    {25, 20, 900, 100000, 0.5, 0.001, 0, 0},
    {25, 20, 900, 100000, 0.5, 20, 0, 0},
    {25, 20, 900, 100000, 0.5, 1000, 0, 0},
    {25, 20, 900, 100000, 0.5, 1e300, 0, 0},
    {25, 20, 1e-303, 100000, 0.5, 0.001, 0, 0},
    {25, 20, 1e300, 100000, 0.5, 0.001, 0, 0},
    {16, 1, 900, 100000, 1, 1000, 0, 1},
    {25, 20, 3.7857669957337867e-270, 100000, 1.0000000298023224, 2.7214780579920763e-312, 0, 0},
    {12, 1.0374813117232407, 2000.00048828125, 100000, 0.01, 0.01, 0, 7.2847266705521412e-309},
    // one class above breast height with some 1e300 stems: 13000 passes
    // one at a time (2.7 to 3.2 s) until the run bounds compared the sums of
    // the mean with the double range by their exponents (also in the
    // corpus, *-found-*)
    {1, 2, 1e303, 100000, 3, 1000, 0, 0},
    {1.0271727236052564, 2, 7.4689982573894436e+300, 100000, 5, 1e300, 0, 0},
    {0.95141101305447928, 2, 2.7227671441653977e+302, 100000, 2, 1e300, 0, 0},
    {1.0092208457208847, 2, 1.5452890970142212e+303, 100000, 6, 1177.4373214074949, 0, 0},
};

double seconds_of_exp_reference()
{
    volatile double sink = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000000; ++i) sink = sink + std::exp(1e-6 * i);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char **argv)
{
    std::string corpus = GROWCALC_SOURCE_DIR "/tests/fuzz/corpus/models";
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] != '-') corpus = argv[i];
    std::vector<DriverCase> cases = with_hostile_values(seed_cases(corpus, kMaxDriverRows), kHostileBounds);
    for (int i = 0; i < kModelCount; ++i)
        if (std::strcmp(kModels[i].name, "Normal_height_distribution_with_diameters") == 0)
            for (const std::vector<double> &in : kLongHeightLists) cases.push_back({&kModels[i], in, 1.0});
    if (cases.empty()) {
        std::fprintf(stderr, "no seeds in %s\n", corpus.c_str());
        return 2;
    }
    const double reference = seconds_of_exp_reference();

    struct Worst {
        double seconds = 0;
        std::size_t bytes = 0;
        const DriverCase *slowest = nullptr;
    };
    std::vector<Worst> worst(kModelCount);
    for (const DriverCase &c : cases) {
        const ModelEntry &m = *c.model;
        GuardedDoubles result(static_cast<std::size_t>(row_capacity(m, c.in.data())) * m.cols);
        GuardedText text("");
        int n_rows = 0;
        g_peak = g_live;
        const std::size_t base = g_live;
        const auto t0 = std::chrono::steady_clock::now();
        m.call(c.in.data(), &n_rows, result.data(), text.data(), 0, 0.0, c.multiplier);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        Worst &w = worst[&m - kModels];
        if (s > w.seconds) {
            w.seconds = s;
            w.slowest = &c;
        }
        w.bytes = std::max(w.bytes, g_peak - base);
    }

    std::vector<int> order(kModelCount);
    for (int i = 0; i < kModelCount; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](int a, int b) { return worst[a].seconds > worst[b].seconds; });
    std::printf("%zu calls; reference: 1e6 exp calls = %.2f ms\n", cases.size(), reference * 1e3);
    std::printf("%-66s %10s %9s %10s  slowest inputs\n", "model", "slowest ms", "x ref", "peak bytes");
    for (int i : order) {
        const Worst &w = worst[i];
        std::printf("%-66s %10.3f %9.4f %10zu ", kModels[i].name, w.seconds * 1e3, w.seconds / reference, w.bytes);
        if (w.slowest)
            for (double v : w.slowest->in) std::printf(" %g", v);
        std::printf("\n");
    }
    return 0;
}
