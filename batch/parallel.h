// The engine's way of running work on threads, shared by the model batches
// (engine.cpp) and the bucking of tree columns (bucking.cpp): fixed chunks
// taken from one counter by a team of threads, each thread with buffers of
// its own (a type with release()), the thread count (GROWCALC_THREADS,
// else the CPUs the process may run on), and how both read a column and
// a cancel flag.  Nothing here throws.
#pragma once

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "growcalc_batch.h"

namespace gcb_parallel {

inline int cpus_available()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 && n < INT_MAX ? static_cast<int>(n) : 1;
}

// GROWCALC_THREADS: 0 when unset or empty, -1 when not a whole number from 1 to INT_MAX.
inline int threads_from_environment()
{
    const char *text = std::getenv("GROWCALC_THREADS");
    if (text == nullptr || *text == '\0') return 0;
    for (const char *p = text; *p; ++p)
        if (*p < '0' || *p > '9') return -1;
    errno = 0;
    const long long n = std::strtoll(text, nullptr, 10);
    return errno == 0 && n >= 1 && n <= INT_MAX ? static_cast<int>(n) : -1;
}

inline int default_threads()
{
    const int n = threads_from_environment();
    return n > 0 ? n : cpus_available();
}

template <typename Work>
void team(int count, const Work &work);

template <typename Work>
struct TeamStart {
    const Work *work;
    int count;
};

template <typename Work>
void *start_team(void *arg)
{
    const auto *start = static_cast<const TeamStart<Work> *>(arg);
    team(start->count, *start->work);
    return nullptr;
}

// Runs work() on `count` threads, this one among them.  Each thread starts
// half of the threads still to start before it works, so that a team of n
// is up after about log2(n) thread starts rather than n.  A thread that
// cannot be started leaves its share of the work to the others.
template <typename Work>
void team(int count, const Work &work)
{
    constexpr int kMostChildren = 32;  // count halves with every child
    pthread_t children[kMostChildren];
    TeamStart<Work> starts[kMostChildren];
    int started = 0;
    while (count > 1 && started < kMostChildren) {
        const int half = count / 2;
        starts[started] = TeamStart<Work>{&work, half};
        if (pthread_create(&children[started], nullptr, &start_team<Work>, &starts[started]) != 0) break;
        ++started;
        count -= half;
    }
    work();
    for (int i = 0; i < started; ++i) pthread_join(children[i], nullptr);
}

// Runs body(c, buffers) for every chunk c in [0, chunks) on up to `threads`
// threads, this one among them; stops taking chunks once `stop()` says so.
template <typename Buffers, typename Body, typename Stop>
void for_each_chunk(int threads, int64_t chunks, const Body &body, const Stop &stop)
{
    std::atomic<int64_t> next{0};
    auto work = [&]() {
        Buffers buffers{};
        for (;;) {
            if (stop()) break;
            const int64_t c = next.fetch_add(1, std::memory_order_relaxed);
            if (c >= chunks) break;
            body(c, buffers);
        }
        buffers.release();
    };
    team(static_cast<int>(std::min<int64_t>(threads, std::max<int64_t>(chunks, 1))), work);
}

// Buffers for work that needs none.
struct NoBuffers {
    void release() {}
};

// Items a thread takes at a time in a loop of a few operations an item:
// enough to outweigh taking them, few enough to share out a block's classes.
constexpr int64_t kLoopChunk = 1 << 14;

// Runs body(begin, end) over [0, n) in ranges of `chunk` items on up to
// `threads` threads (0: default_threads()), this one among them: for loops
// whose items each write only their own outputs, so that the thread count
// never changes a byte.  body must not throw.
template <typename Body>
void for_each_range(int threads, int64_t n, int64_t chunk, const Body &body)
{
    if (n <= 0) return;
    chunk = std::max<int64_t>(chunk, 1);
    const int64_t chunks = (n - 1) / chunk + 1;
    for_each_chunk<NoBuffers>(
        threads > 0 ? threads : default_threads(), chunks,
        [&](int64_t c, NoBuffers &) { body(c * chunk, std::min(n, (c + 1) * chunk)); }, [] { return false; });
}

// Item i of a column (strides in bytes; the data need not be aligned).
inline double value_at(const gcb_column &c, int64_t i)
{
    double v;
    std::memcpy(&v, static_cast<const char *>(c.data) + i * c.stride, sizeof v);
    return v;
}

// Whether the caller's optional cancel flag is set.
inline bool cancel_requested(volatile int *cancel)
{
    return cancel != nullptr && __atomic_load_n(const_cast<int *>(cancel), __ATOMIC_RELAXED) != 0;
}

}  // namespace gcb_parallel
