// The stand kernel's bucking runs on a thread of its own while the biomass
// and the first tables are made: a cancel that comes at any time, and no
// memory on that thread, end the call with their status, the words of it
// and nothing left running or leaked (the sanitizer build checks leaks).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "growcalc_batch.h"

// Allocations of a thread other than the one that arms the failure fail
// once armed (from kFailFrom bytes up): with one thread a run, the only
// other thread of the kernel is its bucking.
namespace {
std::atomic<bool> g_fail_others{false};
std::thread::id g_armed_by;
constexpr std::size_t kFailFrom = 16 * 1024;

void *allocate(std::size_t n)
{
    if (n >= kFailFrom && g_fail_others.load(std::memory_order_acquire) && std::this_thread::get_id() != g_armed_by)
        throw std::bad_alloc{};
    if (void *p = std::malloc(n > 0 ? n : 1)) return p;
    throw std::bad_alloc{};
}
}  // namespace

void *operator new(std::size_t n) { return allocate(n); }
void *operator new[](std::size_t n) { return allocate(n); }
void *operator new(std::size_t n, const std::nothrow_t &) noexcept
{
    try {
        return allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void *operator new[](std::size_t n, const std::nothrow_t &t) noexcept { return operator new(n, t); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }

namespace {

// Strata of several stands and species whose classes take long to buck
// (sections of 1 cm): far longer than any of the delays below.
struct Block {
    std::vector<double> col[GCB_STAND_INPUTS];
    std::vector<int64_t> stand, row;

    explicit Block(int copies)
    {
        const double strata[][6] = {{1, 14, 18, 16, 60, 3}, {2, 6, 14, 12, 60, 3}, {3, 9, 22, 20, 45, 2},
                                    {1, 3, 11, 9, 30, 4},   {2, 25, 30, 25, 90, 2}, {4, 2, 8, 8, 25, 3}};
        const int at[] = {GCB_STAND_SPECIES, GCB_STAND_BA, GCB_STAND_D_GM, GCB_STAND_H_GM, GCB_STAND_AGE,
                          GCB_STAND_SITE};
        for (int c = 0; c < copies; ++c)
            for (int k = 0; k < 6; ++k) {
                for (int j = 0; j < 6; ++j) col[at[j]].push_back(strata[k][j]);
                stand.push_back(3 * c + k / 2);
                row.push_back(static_cast<int64_t>(row.size()));
            }
    }
    std::vector<gcb_column> columns() const
    {
        std::vector<gcb_column> c(GCB_STAND_INPUTS, gcb_column{nullptr, 0});
        for (int k = 0; k < GCB_STAND_INPUTS; ++k)
            if (!col[k].empty()) c[k] = gcb_column{col[k].data(), sizeof(double)};
        return c;
    }
    int64_t n() const { return static_cast<int64_t>(stand.size()); }
};

gcb_stands_options slow_bucking(int threads)
{
    gcb_stands_options o;
    gcb_stands_options_init(&o);
    o.threads = threads;
    o.bucking_step = 0.01;
    return o;
}

// finish's status and words, with `during` run on another thread once begin is done.
template <typename During>
std::pair<int, std::string> finish_with(const Block &b, const gcb_stands_options &o, const During &during)
{
    const std::vector<gcb_column> c = b.columns();
    gcb_stands_run *run = nullptr;
    EXPECT_EQ(gcb_stands_begin(b.n(), c.data(), b.stand.data(), b.row.data(), &o, &run), GCB_OK);
    gcb_tables *t = nullptr;
    std::thread other(during);
    const int rc = gcb_stands_finish(run, nullptr, 0, nullptr, &t);
    other.join();
    const std::string words = gcb_stands_error(run);
    EXPECT_EQ(t == nullptr, rc != GCB_OK);
    gcb_tables_free(t);
    gcb_stands_free(run);
    return {rc, words};
}

// A cancel before the bucking starts, while it runs beside the biomass,
// and while finish waits for it.
TEST(StandsBackgroundBucking, CancelAtAnyTimeEndsTheCallCancelled)
{
    const Block b(120);
    for (int threads : {1, 3})
        for (int ms : {0, 3, 40}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, cancel after " + std::to_string(ms) + " ms");
            volatile int stop = 0;
            gcb_stands_options o = slow_bucking(threads);
            o.cancel = &stop;
            const auto [rc, words] = finish_with(b, o, [&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                stop = 1;
            });
            EXPECT_EQ(rc, GCB_CANCELLED);
            EXPECT_EQ(words, "cancelled");
        }
}

TEST(StandsBackgroundBucking, NoMemoryOnTheBuckingThreadIsNoMemory)
{
    const Block b(120);
    g_armed_by = std::this_thread::get_id();
    g_fail_others.store(true, std::memory_order_release);
    const auto [rc, words] = finish_with(b, slow_bucking(1), [] {});
    g_fail_others.store(false, std::memory_order_release);
    EXPECT_EQ(rc, GCB_NO_MEMORY);
    EXPECT_EQ(words, "not enough memory for the block (give fewer strata a block)");
}

}  // namespace
