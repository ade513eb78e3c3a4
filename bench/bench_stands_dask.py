"""Throughput of growcalc stands on a local Dask cluster of 1, 2, 4 and 8
worker processes, against the same run in this one process, in the same run.

    GROWCALC_BUILD_DIR=build/release python bench/bench_stands_dask.py [STRATA]

The work is that of the command line: a Parquet inventory to written trees,
strata, stands and failures.  Workers write their blocks of the tree list
themselves.  Each line gives strata per second and the ratio to the run in
this process on all cores.  Each worker's batch calls get its share of the
cores (cores / workers threads).
"""

import os
import sys
import tempfile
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
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    cores = len(os.sched_getaffinity(0))
    with tempfile.TemporaryDirectory() as tmp:
        inventory = os.path.join(tmp, "inventory.parquet")
        synthetic.inventory(n, seed=21).to_parquet(inventory)
        out = os.path.join(tmp, "out")
        t = time.perf_counter()
        stands.write_run(inventory, out)
        local = n / (time.perf_counter() - t)
        print(f"{n:,} strata in this process on {cores} cores: {local:,.0f} strata/s")
        for workers in (1, 2, 4, 8):
            with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                          dashboard_address=None) as cluster, \
                    distributed.Client(cluster) as client:
                client.register_plugin(stands.worker_plugin())
                threads = max(1, cores // workers)
                chunk = max(20_000, min(100_000, n // (4 * workers)))
                t = time.perf_counter()
                stands.write_run(inventory, out, client=client, chunk=chunk, threads=threads)
                rate = n / (time.perf_counter() - t)
            print(f"{workers} worker{'s' if workers > 1 else ' '} ({threads} threads each): "
                  f"{rate:,.0f} strata/s, {rate / local:.2f} x this process")


if __name__ == "__main__":
    main()
