"""growcalc stands on a Dask cluster of k = 1, 2, 4 workers, each pinned to
3 CPUs (one task at a time, the engine on its 3 CPUs), against one process
pinned to 3 CPUs, in the same run; then a run that loses a worker midway.

    GROWCALC_BUILD_DIR=build/release python bench/bench_stands_dask.py [STRATA] [--workers 1,2,4]

The workers are ``dask worker`` processes started under ``taskset`` on the
CPU sets 0-2, 3-5, 6-8, 9-11 (the reference process on 0-2; this process,
the scheduler and the client on the CPUs above), connected to a scheduler
in this process.  Each line gives strata per second and the ratio to the
pinned process, with the targets: one worker at least 0.85 of the
process, k workers at least 0.8 k.  The inventory is Parquet (row groups
of 100,000); the workers read it and write the tables themselves.
"""

import os
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "python"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_stands import run_stands, write_inventory  # noqa: E402
from growcalc import stands  # noqa: E402

CPUS_A_WORKER = 3


def cpu_set(k):
    return f"{k * CPUS_A_WORKER}-{k * CPUS_A_WORKER + CPUS_A_WORKER - 1}"


def start_workers(address, count):
    env = dict(os.environ, PYTHONPATH=os.path.join(ROOT, "python"))
    return [subprocess.Popen(["taskset", "-c", cpu_set(k), sys.executable, "-m", "distributed.cli.dask_worker",
                              address, "--nthreads", "1", "--no-nanny", "--no-dashboard",
                              "--memory-limit", "0", "--name", f"pinned-{k}"],
                             env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for k in range(count)]


def run_on_workers(inventory, out, count, lose=False):
    """Strata per second of one run on ``count`` pinned workers (one of them
    killed a third of the way through when ``lose``), and its result."""
    import distributed
    with distributed.LocalCluster(n_workers=0, dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        workers = start_workers(cluster.scheduler_address, count)
        try:
            client.wait_for_workers(count, timeout=120)
            client.register_plugin(stands.worker_plugin())
            killed = []

            def kill_one(done, total):
                if lose and not killed and done > total // 3:
                    workers[0].send_signal(signal.SIGKILL)
                    killed.append(done)
            t = time.perf_counter()
            result = stands.write_run(inventory, out, client=client, progress=kill_one)
            return time.perf_counter() - t, result
        finally:
            for w in workers:
                w.terminate()
                w.wait()


def main():
    try:
        import distributed  # noqa: F401
    except ImportError:
        print("skipped: dask.distributed is not installed")
        return
    args = sys.argv[1:]
    counts = [1, 2, 4]
    if "--workers" in args:
        i = args.index("--workers")
        counts = [int(x) for x in args[i + 1].split(",")]
        del args[i:i + 2]
    n = int(float(args[0])) if args else 1_000_000
    cpus = os.cpu_count() or 1
    if cpus < CPUS_A_WORKER * max(counts) + 1:
        print(f"skipped: {CPUS_A_WORKER * max(counts) + 1} CPUs needed, {cpus} here")
        return
    os.sched_setaffinity(0, range(CPUS_A_WORKER * max(counts), cpus))
    with tempfile.TemporaryDirectory(dir=os.environ.get("BENCH_TMP")) as tmp:
        inventory = os.path.join(tmp, "inventory.parquet")
        write_inventory(inventory, n)
        seconds, _, _ = run_stands(inventory, os.path.join(tmp, "one"), cpu_set(0))
        local = n / seconds
        print(f"load average {os.getloadavg()[0]:.1f} on {cpus} CPUs")
        print(f"{n:,} strata, one process on CPUs {cpu_set(0)}: {local:,.0f} strata/s")
        results = {}
        for count in counts:
            seconds, results[count] = run_on_workers(inventory, os.path.join(tmp, f"dask-{count}"), count)
            rate = n / seconds
            target = 0.85 if count == 1 else 0.8 * count
            print(f"{count} worker{'s' if count > 1 else ' '} of {CPUS_A_WORKER} CPUs: {rate:,.0f} strata/s, "
                  f"{rate / local:.2f} x the process (target {target:.2f})")
        seconds, lost = run_on_workers(inventory, os.path.join(tmp, "lost"), 2, lose=True)
        reference = results[counts[0]]
        same = all(getattr(lost, t).equals(getattr(reference, t)) for t in stands.TABLES)
        print(f"2 workers, one killed a third of the way: {n / seconds:,.0f} strata/s, "
              f"{n / seconds / local:.2f} x the process; tables {'identical' if same else 'DIFFERENT'}")


if __name__ == "__main__":
    main()
