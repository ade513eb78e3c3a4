"""Throughput of growcalc.stands on a local Dask cluster of 1, 2, 4 and 8
worker processes, against the same inventory run in this one process, in
the same run.

    GROWCALC_BUILD_DIR=build/release python bench/bench_stands_dask.py [STRATA]

Each line gives strata per second and the ratio to the single-process run.
The workers run one thread each (the batch engine inside a worker would
otherwise use every core), so the ratio shows how the cluster scales.
"""

import os
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "python"))
from growcalc import stands, synthetic  # noqa: E402


def main():
    try:
        import distributed
    except ImportError:
        print("skipped: dask.distributed is not installed")
        return
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 400_000
    table = synthetic.inventory(n, seed=21)
    stands.run(table.iloc[:1000])
    t = time.perf_counter()
    stands.run(table)
    local = n / (time.perf_counter() - t)
    print(f"{n:,} strata in this process (all cores): {local:,.0f} strata/s")
    t = time.perf_counter()
    stands.run(table, threads=1)
    one = n / (time.perf_counter() - t)
    print(f"{n:,} strata in this process, one thread: {one:,.0f} strata/s")
    for workers in (1, 2, 4, 8):
        with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                      dashboard_address=None) as cluster, \
                distributed.Client(cluster) as client:
            client.register_plugin(stands.worker_plugin())
            chunk = max(10_000, n // (4 * workers))
            stands.run(table.iloc[:20_000], client=client, chunk=5_000, threads=1)
            t = time.perf_counter()
            stands.run(table, client=client, chunk=chunk, threads=1)
            rate = n / (time.perf_counter() - t)
        print(f"{workers} worker{'s' if workers > 1 else ' '}: {rate:,.0f} strata/s, "
              f"{rate / one:.2f} x one thread, {rate / local:.2f} x this process on all cores")


if __name__ == "__main__":
    main()
