"""A national inventory on one machine: 5x10^7 synthetic strata through
growcalc stands with the tree lists off, its time, peak memory and output
size (the goals: under 10 minutes and under 3 GiB).

    GROWCALC_BUILD_DIR=build/release python bench/bench_national.py [STRATA] [--tree-lists RULE]
        [--chunk N] [--cpus LIST] [--keep]

The inventory (default 5e7 strata) is generated a million strata at a time
and written to one Parquet file as it goes (row groups of 100,000; never
held whole), under BENCH_TMP (default the system's temporary directory),
then run by ``growcalc stands`` in a fresh process (``--cpus`` pins it with
taskset).  The memory of that process is sampled every 0.2 s: the line
gives its peak, the peak per 10^6 strata and the growth per block between
the two halves of the run (bench_stands.growth).  The output size is that
of OUTDIR, table by table.  ``--keep`` keeps the files.  The load average
is printed first: other work on the machine slows the run.
"""

import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_stands import growth, run_stands, write_inventory  # noqa: E402

NATIONAL = 50_000_000
GOAL_SECONDS, GOAL_BYTES = 600, 3 * 2**30


def folder_bytes(root):
    return sum(os.path.getsize(os.path.join(d, f)) for d, _, files in os.walk(root) for f in files)


def main():
    args = sys.argv[1:]
    keep = "--keep" in args
    args = [a for a in args if a != "--keep"]
    options = {"--tree-lists": "none", "--chunk": None, "--cpus": None}
    for flag in list(options):
        if flag in args:
            i = args.index(flag)
            options[flag] = args[i + 1]
            del args[i:i + 2]
    n = int(float(args[0])) if args else NATIONAL
    extra = ["--tree-lists", options["--tree-lists"]] + (["--chunk", options["--chunk"]] if options["--chunk"] else [])
    chunk = int(options["--chunk"] or 100_000)
    tmp = tempfile.mkdtemp(prefix="growcalc-national-", dir=os.environ.get("BENCH_TMP"))
    try:
        print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs"
              + (f"; growcalc stands pinned to CPUs {options['--cpus']}" if options["--cpus"] else ""))
        inventory = os.path.join(tmp, "inventory.parquet")
        t = time.perf_counter()
        write_inventory(inventory, n)
        print(f"{n:,} strata generated block by block into {os.path.getsize(inventory) / 2**30:.2f} GiB of "
              f"Parquet in {time.perf_counter() - t:.0f} s")
        out = os.path.join(tmp, "out")
        samples = []
        seconds, peak, line = run_stands(inventory, out, options["--cpus"], extra, samples)
        print(f"growcalc stands {' '.join(extra)}: {seconds:,.0f} s ({n / seconds:,.0f} strata/s; goal "
              f"{GOAL_SECONDS} s: {'met' if seconds < GOAL_SECONDS else 'NOT met'}), peak memory "
              f"{peak / 2**30:.2f} GiB ({peak / 2**20 / (n / 1e6):,.1f} MiB per 10^6 strata; goal 3 GiB: "
              f"{'met' if peak < GOAL_BYTES else 'NOT met'})")
        print(f"  {growth(samples, n, chunk)}")
        print(f"  {line}")
        sizes = {name: folder_bytes(os.path.join(out, name)) if os.path.isdir(os.path.join(out, name))
                 else os.path.getsize(os.path.join(out, name)) for name in sorted(os.listdir(out))}
        total = sum(sizes.values())
        print(f"  output {total / 2**30:.2f} GiB ({total / n:,.1f} bytes a stratum): "
              + ", ".join(f"{k} {v / 2**20:,.1f} MiB" for k, v in sizes.items() if v > 2**20))
    finally:
        if keep:
            print(f"kept {tmp}")
        else:
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
