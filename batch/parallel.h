// The engine's way of running work on threads, shared by the model batches
// (engine.cpp) and the bucking of tree columns (bucking.cpp): fixed chunks
// taken from one counter by a team of threads, each thread with buffers of
// its own, and the thread count the process may run on.
#pragma once

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace gcb_parallel {

inline int cpus_available()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int>(n) : 1;
}

// Runs work() on `count` threads, this one among them.  Each thread starts
// half of the threads still to start before it works, so that a team of n
// is up after about log2(n) thread starts rather than n.  A thread that
// cannot be started leaves its share of the work to the others.
template <typename Work>
void team(int count, const Work &work)
{
    std::vector<std::thread> children;
    while (count > 1) {
        const int half = count / 2;
        try {
            children.emplace_back([half, &work]() { team(half, work); });
        } catch (...) {
            break;
        }
        count -= half;
    }
    work();
    for (auto &t : children) t.join();
}

// Runs body(c, buffers) for every chunk c in [0, chunks) on up to `threads`
// threads, this one among them, each thread with its own default-made
// Buffers; stops taking chunks once `stop()` says so.
template <typename Buffers, typename Body, typename Stop>
void for_each_chunk(int threads, int64_t chunks, Body body, Stop stop)
{
    std::atomic<int64_t> next{0};
    auto work = [&]() {
        try {
            Buffers buffers;
            for (;;) {
                if (stop()) return;
                int64_t c = next.fetch_add(1, std::memory_order_relaxed);
                if (c >= chunks) return;
                body(c, buffers);
            }
        } catch (...) {
            // Only a failed allocation of a worker's own buffers lands here;
            // the chunk it was on stays unfinished and is reported as such.
        }
    };
    team(static_cast<int>(std::min<int64_t>(threads, std::max<int64_t>(chunks, 1))), work);
}

}  // namespace gcb_parallel
