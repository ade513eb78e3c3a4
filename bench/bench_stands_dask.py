"""growcalc stands on a Dask cluster of k = 1, 2, 3, 4 workers, each pinned to
3 CPUs (one task at a time, the engine on its 3 CPUs), against one process
pinned to 3 CPUs, in the same run; then a run that loses a worker midway.

    GROWCALC_BUILD_DIR=build/release python bench/bench_stands_dask.py [STRATA] [--workers 1,2,3,4]
        [--chunk N] [--report FILE.html]

The workers are ``dask worker`` processes started under ``taskset`` on the
CPU sets 0-2, 3-5, 6-8, 9-11 (the reference process on 0-2; this process,
the scheduler and the client on the CPUs above), connected to a scheduler
in this process.  Each line gives strata per second and the ratio to the
pinned process and to one worker, with the targets: one worker at least
0.85 of the process, k workers at least 0.85 k of one worker.  Then where
the time goes: the tasks (the partitioning, default
:func:`growcalc.stands.running.default_partition`, or ``--chunk``), the
client's own time (the wall time outside the span of the tasks: the first
pass over the stand column, planning, the manifest and the figure), the
workers' busy fraction over the tasks' span (the task stream of dask's
performance report) and the scheduler's CPU time.  ``--report`` saves dask's
performance report of the largest cluster.  The inventory is Parquet (row groups
of 100,000); the workers read it and write the tables themselves.
"""

import importlib.util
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


def run_on_workers(inventory, out, count, lose=False, chunk=None, report=None):
    """Seconds of one run on ``count`` pinned workers (one of them killed a
    third of the way through when ``lose``), its result and where the time
    went."""
    import contextlib

    import distributed
    with distributed.LocalCluster(n_workers=0, dashboard_address=None, processes=True) as cluster, \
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
            scheduler_cpu = client.run_on_scheduler(_cpu_seconds)
            recording = distributed.performance_report(filename=report) if report else contextlib.nullcontext()
            with recording, distributed.get_task_stream(client) as stream:
                t = time.perf_counter()
                result = stands.write_run(inventory, out, client=client, progress=kill_one, chunk=chunk)
                seconds = time.perf_counter() - t
            scheduler_cpu = client.run_on_scheduler(_cpu_seconds) - scheduler_cpu
            return seconds, result, _split(stream.data, seconds, count, scheduler_cpu)
        finally:
            for w in workers:
                w.terminate()
                w.wait()


def _cpu_seconds():
    import resource
    u = resource.getrusage(resource.RUSAGE_SELF)
    return u.ru_utime + u.ru_stime


def _split(tasks, seconds, workers, scheduler_cpu):
    """The client's share, the workers' busy fraction and the blocks, from a task stream."""
    blocks = [t for t in tasks if "growcalc-block" in str(t.get("key", ""))]
    spans = [(s["start"], s["stop"]) for t in tasks for s in t.get("startstops", ())
             if s.get("action") == "compute"]
    if not spans:
        return "no task stream"
    first, last = min(a for a, _ in spans), max(b for _, b in spans)
    busy = sum(b - a for a, b in spans)
    span = last - first
    return (f"{len(blocks)} block tasks ({len(blocks) / workers:.1f} a worker); client outside the tasks "
            f"{seconds - span:.1f} s of {seconds:.1f} s ({(seconds - span) / seconds:.0%}); workers busy "
            f"{busy / (span * workers):.0%} of the tasks' span; scheduler CPU {scheduler_cpu:.1f} s "
            f"({scheduler_cpu / seconds:.0%} of the wall time)")


def main():
    try:
        import distributed  # noqa: F401
    except ImportError:
        print("skipped: dask.distributed is not installed")
        return
    args = sys.argv[1:]
    counts = [1, 2, 3, 4]
    if "--workers" in args:
        i = args.index("--workers")
        counts = [int(x) for x in args[i + 1].split(",")]
        del args[i:i + 2]
    chunk = report = None
    if "--chunk" in args:
        i = args.index("--chunk")
        chunk = int(float(args[i + 1]))
        del args[i:i + 2]
    if "--report" in args:
        i = args.index("--report")
        report = os.path.abspath(args[i + 1])
        del args[i:i + 2]
        if importlib.util.find_spec("bokeh") is None:   # dask draws its report with bokeh
            print("--report: dask's performance report needs bokeh, which is not installed; not saved")
            report = None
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
        one = None
        for count in counts:
            seconds, results[count], split = run_on_workers(
                inventory, os.path.join(tmp, f"dask-{count}"), count, chunk=chunk,
                report=report if count == max(counts) else None)
            rate = n / seconds
            one = one or (rate if count == 1 else None)
            versus = f", {rate / one:.2f} x one worker (target {0.85 * count:.2f})" if one and count > 1 else ""
            print(f"{count} worker{'s' if count > 1 else ' '} of {CPUS_A_WORKER} CPUs: {rate:,.0f} strata/s, "
                  f"{rate / local:.2f} x the process{' (target 0.85)' if count == 1 else ''}{versus}")
            print(f"          {split}")
        seconds, lost, _ = run_on_workers(inventory, os.path.join(tmp, "lost"), 2, lose=True, chunk=chunk)
        reference = results[counts[0]]
        same = all(getattr(lost, t).equals(getattr(reference, t)) for t in stands.TABLES)
        print(f"2 workers, one killed a third of the way: {n / seconds:,.0f} strata/s, "
              f"{n / seconds / local:.2f} x the process; tables {'identical' if same else 'DIFFERENT'}")


if __name__ == "__main__":
    main()
