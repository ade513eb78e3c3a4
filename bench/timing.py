"""What the Python benchmarks share: the least wall time of a few runs."""

import time


def best(fn, repeat=5):
    """Least wall time of `repeat` runs of fn(), in seconds."""
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times)
