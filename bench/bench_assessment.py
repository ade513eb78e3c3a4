"""Stand assessment: bucking through the batch engine against a loop of
growcalc.stem calls, and a whole stands run with the assessment, measured in
the same run.

    GROWCALC_BUILD_DIR=build/release python bench/bench_assessment.py [TREES] [STRATA]

1. TREES trees (default 1,000,000) bucked by stem.assortments on all cores
   against stem.profile + stem.best_bucking one tree at a time (over a
   sample, per tree), with the default log types of each tree's species
   (sawlogs and pulpwood in their customary lengths): the ratio, and the
   engine on one thread against the loop (what the threads add and what the
   crossing saves).
2. STRATA strata (default 1,000,000) of the synthetic inventory from Parquet
   to written tables with every assessment column (bucking step 0.1 m, and
   0.5 m), and where the time goes, as the stand kernel measures its own
   stages (gcb_tables_stage_seconds: tree lists, heights, biomass, bucking,
   tables; the bucking runs beside the biomass and the first tables, which
   then count to it) and the rest of the run (reading, Python, writing).

3. How the stand kernel's threads scale: one block of STRATA / 10 strata
   (bucking step 0.1 m) through the kernel alone, the process bound to 3
   CPUs and then to 6 (os.sched_setaffinity, as taskset -c does), each
   stage's seconds and the ratio of the two (the aim: at least 1.8).

Other work on the machine shares its cores: the load average is printed
before and after.
"""

import os
import sys
import tempfile
import time

import numpy as np

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "python"))
sys.path.insert(0, os.path.dirname(__file__))
from growcalc import assessment, stands, stem, synthetic  # noqa: E402
from growcalc.stands import kernel, reading  # noqa: E402
from timing import best  # noqa: E402

LOOP_SAMPLE = 2_000        # trees through the loop of single calls


def trees(n, seed=1):
    """Trees as the tree lists give them: the three taper curves, 5 to 45 cm."""
    rng = np.random.default_rng(seed)
    d = rng.uniform(5, 45, n)
    h = 1.3 + (rng.uniform(0.8, 1.2, n) * d ** 0.85)
    return rng.choice([1.0, 2.0, 3.0], n), d, h


def bucking(n):
    sp, d, h = trees(n)
    groups = {1.0: stem.default_log_types(1), 2.0: stem.default_log_types(2), 3.0: stem.default_log_types(3)}

    def engine_run(threads=None, k=None):
        for code, types in groups.items():
            at = np.flatnonzero(sp[:k] == code)
            stem.assortments(species=sp[at], dbh=d[at], height=h[at], types=types, threads=threads)
    engine = best(lambda: engine_run(), repeat=3)
    k = min(LOOP_SAMPLE, n)
    one_thread = best(lambda: engine_run(threads=1, k=k * 5), repeat=3) / (k * 5)

    def loop():
        for i in range(k):
            stem.best_bucking(stem.profile(sp[i], d[i], h[i], 0.1), groups[sp[i]])
    per_tree = best(loop, repeat=2) / k
    print(f"bucking {n:,} trees ({sum(len(t) for t in groups.values()) // 3} log types a species): engine "
          f"{engine:.2f} s on {len(os.sched_getaffinity(0))} cores ({engine / n * 1e6:.2f} us a tree); loop of "
          f"stem.profile + best_bucking {per_tree * 1e6:.1f} us a tree ({per_tree * n:.0f} s for all); "
          f"ratio {per_tree * n / engine:.0f}")
    print(f"  engine on one thread {one_thread * 1e6:.2f} us a tree: the crossing saves "
          f"{per_tree / one_thread:.1f} x, the threads give {one_thread * n / engine:.1f} x")


def whole_run(n, step):
    with tempfile.TemporaryDirectory() as tmp:
        inventory = os.path.join(tmp, "inventory.parquet")
        synthetic.inventory(n, seed=12).to_parquet(inventory)
        kernel.stage_seconds(reset=True)
        t = time.perf_counter()
        result = stands.write_run(inventory, os.path.join(tmp, "out"),
                                  assessment=assessment.Settings(bucking_step=step))
        whole = time.perf_counter() - t
    stages = kernel.stage_seconds()
    rest = whole - sum(stages.values())
    split = ", ".join(f"{name} {sec:.1f} s ({sec / whole:.0%})" for name, sec in stages.items())
    print(f"{n:,} strata ({result.classes:,} classes), bucking step {step:g} m: Parquet to written "
          f"tables {whole:.1f} s ({n / whole:,.0f} strata/s)")
    print(f"  the kernel: {split}; reading, Python and writing {rest:.1f} s ({rest / whole:.0%})")


def scaling(n, cpus=(3, 6)):
    """The kernel over one block on the first 3 and the first 6 CPUs the
    process may use; the best of two runs each."""
    allowed = sorted(os.sched_getaffinity(0))
    if len(allowed) < max(cpus):
        print(f"scaling: {len(allowed)} CPUs, {max(cpus)} needed")
        return
    block = reading.prepare(synthetic.inventory(n, seed=12))
    times = {}
    try:
        for k in cpus:
            os.sched_setaffinity(0, allowed[:k])
            opts = kernel.Options(threads=k, assessment=assessment.Settings(bucking_step=0.1))
            runs = []
            for _ in range(2):
                kernel.stage_seconds(reset=True)
                t = time.perf_counter()
                kernel.compute(block, opts)
                runs.append((time.perf_counter() - t, kernel.stage_seconds()))
            times[k] = min(runs, key=lambda r: r[0])
            whole, stages = times[k]
            split = ", ".join(f"{name} {sec:.2f}" for name, sec in stages.items())
            print(f"  kernel on {k} CPUs: {whole:.2f} s for {n:,} strata ({split})")
    finally:
        os.sched_setaffinity(0, allowed)
    print(f"  {cpus[1]} CPUs against {cpus[0]}: {times[cpus[0]][0] / times[cpus[1]][0]:.2f} x")


def main():
    n_trees = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    n_strata = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
    print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs")
    bucking(n_trees)
    for step in (0.1, 0.5):
        whole_run(n_strata, step)
    scaling(max(n_strata // 10, 1))
    print(f"load average {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
