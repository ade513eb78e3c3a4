"""Throughput and memory of growcalc stands on one process, against a loop of
single model calls and against itself at other sizes, in the same run.

    GROWCALC_BUILD_DIR=build/release python bench/bench_stands.py [STRATA ...] [--csv] [--cpus LIST]
        [--tree-lists all|none|sample:N] [--chunk N]

For each STRATA (default 1,000,000; for example 1e6 1e7 4e7) a synthetic
inventory is written to Parquet block by block (the generator's memory does
not grow with it either) and run by ``growcalc stands`` in a fresh process
(``--cpus`` pins it with taskset).  Each line gives the wall time, strata per
second, the peak resident memory of that process and the bytes per stratum,
the same for the smallest size as reference.  ``--csv`` adds the same inventory
as CSV at the smallest size: the ratio of its rate to Parquet's.  The first
line compares the batch kernel with a loop of single growcalc.call over a
small sample (the reference of every rate).  The memory of each run is
also sampled as it goes (VmRSS, every 0.2 s): the peak per 10^6 strata, and
the peak of the run's second half against its first half divided by the
blocks in between (the growth per block, 0 where nothing holds on).
``--tree-lists`` and ``--chunk`` are passed to growcalc stands.
"""

import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "python"))
import growcalc  # noqa: E402
from growcalc import stands, synthetic  # noqa: E402

LOOP_SAMPLE = 400          # strata through the loop of single calls
PIECE = 1_000_000          # strata the generator makes at a time


def loop_of_single_calls(table, opts):
    """The same tree lists and masses, one growcalc.call at a time."""
    p = stands.plan(opts.kv, opts.yasso)
    if "BA_total" not in table.columns:   # the kernel completes it: the stand's sum of BA
        table = table.assign(BA_total=table.groupby("stand")["BA"].transform("sum"))
    out = 0.0
    for r in table.itertuples():
        try:
            rows = growcalc.call(p.selector, BA=r.BA, BA_total=r.BA_total, D_gM=r.D_gM,
                                 delta_var=r.D_gM, Age=r.Age, A=r.A, N=r.N, species=r.species,
                                 N_measured=float(r.N > 0), N_model=opts.N_model, site=r.site,
                                 class_width=opts.class_width, max_class_count=opts.max_class_count,
                                 min_class_N=opts.min_class_N, lower_bound=opts.lower_bound)
            word = stands.GROUP_WORDS[int(stands.species_group(r.species))]
            for d, n in zip(rows["mid-diameter"], rows["stems"]):
                h = float(stands.median_tree_height(d, {"H_gM": r.H_gM, "D_gM": r.D_gM}))
                tree = growcalc.call(p.aggregate, d=d, h=h, a=r.Age, species=r.species,
                                     s=opts.temperature_sum)[0]
                wood = growcalc.call(p.stem_wood[word], d=d, h=h)
                bark = growcalc.call(p.stem_bark[word], d=d, h=h)
                out += n * (wood + bark + tree["stump"] + tree["roots"] + tree["branches"]
                            + tree["foliage"])
        except (growcalc.ModelError, ValueError):
            pass
    return out


def write_inventory(path, n, csv=None):
    """A synthetic inventory of n strata to Parquet (row groups of 100,000),
    made a million strata at a time with stand numbers running on."""
    import pyarrow as pa
    import pyarrow.parquet as pq
    writer, stand0, k = None, 0, 0
    while k * PIECE < n:
        cols = synthetic.arrays(min(PIECE, n - k * PIECE), seed=100 + k)
        cols["stand"] = cols["stand"] + stand0
        stand0 = int(cols["stand"][-1])
        table = pa.table(cols)
        if writer is None:
            writer = pq.ParquetWriter(path, table.schema)
        writer.write_table(table, row_group_size=100_000)
        if csv:
            table.to_pandas().to_csv(csv, mode="a" if k else "w", header=not k, index=False)
        k += 1
    writer.close()


def resident(pid):
    """VmRSS of a process in bytes (0 once it is gone)."""
    try:
        with open(f"/proc/{pid}/status") as fh:
            for line in fh:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0


def run_stands(inventory, outdir, cpus=None, extra=(), samples=None):
    """Wall seconds and peak resident bytes of one growcalc stands process;
    ``samples`` (a list) gets its (seconds, VmRSS) every 0.2 s."""
    command = [sys.executable, "-m", "growcalc", "stands", inventory, "-o", outdir, "-q", *extra]
    if cpus:
        command = ["taskset", "-c", cpus] + command
    with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        t = time.perf_counter()
        p = subprocess.Popen(command, stdout=out, stderr=err,
                             env=dict(os.environ, PYTHONPATH=os.path.join(ROOT, "python")))
        while True:
            pid, status, usage = os.wait4(p.pid, os.WNOHANG)   # the resources of this process alone
            if pid:
                break
            if samples is not None:
                samples.append((time.perf_counter() - t, resident(p.pid)))
            time.sleep(0.2)
        seconds = time.perf_counter() - t
        p.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        if p.returncode:
            raise SystemExit(err.read())
        return seconds, usage.ru_maxrss * 1024, out.read().strip()


def growth(samples, n, chunk):
    """The peak of the second half of a run against that of its first half."""
    if len(samples) < 4:
        return "too short to sample its memory"
    half = samples[-1][0] / 2
    first = max(r for t, r in samples if t <= half)
    second = max(r for t, r in samples if t > half)
    blocks = max(1.0, n / chunk / 2)
    return (f"peak of the first half {first / 2**20:,.0f} MiB, of the second {second / 2**20:,.0f} MiB: "
            f"{(second - first) / 2**20 / blocks:+.2f} MiB a block over {blocks:.0f} blocks")


def main():
    args = sys.argv[1:]
    with_csv = "--csv" in args
    cpus = None
    if "--cpus" in args:
        cpus = args[args.index("--cpus") + 1]
        args = [a for a in args if a not in ("--cpus", cpus)]
    extra = []
    for flag in ("--tree-lists", "--chunk"):
        if flag in args:
            value = args[args.index(flag) + 1]
            extra += [flag, value]
            args = [a for a in args if a not in (flag, value)]
    chunk = int(extra[extra.index("--chunk") + 1]) if "--chunk" in extra else stands.DEFAULT_BLOCK
    sizes = [int(float(a)) for a in args if not a.startswith("--")] or [1_000_000]
    opts = stands.Options()

    sample = stands.prepare(synthetic.inventory(LOOP_SAMPLE, seed=11))
    t = time.perf_counter()
    loop_of_single_calls(sample, opts)
    loop = LOOP_SAMPLE / (time.perf_counter() - t)
    t = time.perf_counter()
    for _ in range(5):
        stands.compute(sample, opts)
    batch = 5 * LOOP_SAMPLE / (time.perf_counter() - t)
    print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs"
          + (f"; growcalc stands pinned to CPUs {cpus}" if cpus else ""))
    print(f"{LOOP_SAMPLE} strata: batch {batch:,.0f} strata/s, loop of single calls {loop:,.0f} "
          f"strata/s, ratio {batch / loop:.1f}")

    reference = None
    with tempfile.TemporaryDirectory(dir=os.environ.get("BENCH_TMP")) as tmp:
        for n in sorted(sizes):
            inventory = os.path.join(tmp, f"inventory-{n}.parquet")
            csv = os.path.join(tmp, f"inventory-{n}.csv") if with_csv and reference is None else None
            write_inventory(inventory, n, csv)
            samples = []
            seconds, peak, line = run_stands(inventory, os.path.join(tmp, f"out-{n}"), cpus, extra, samples)
            rate = n / seconds
            if reference is None:
                reference = (rate, peak)
            print(f"{n:>11,} strata (Parquet{', ' + ' '.join(extra) if extra else ''}): {seconds:8.1f} s, "
                  f"{rate:9,.0f} strata/s ({rate / reference[0]:.2f} x the smallest), peak memory "
                  f"{peak / 2**20:7,.0f} MiB ({peak / 2**20 / (n / 1e6):,.0f} MiB per 10^6 strata; "
                  f"{peak / reference[1]:.2f} x the smallest)")
            print(f"             {growth(samples, n, chunk)}")
            print(f"             {line}")
            if csv:
                seconds_csv, peak_csv, _ = run_stands(csv, os.path.join(tmp, f"out-{n}-csv"), cpus)
                print(f"{n:>11,} strata (CSV):     {seconds_csv:8.1f} s, {n / seconds_csv:9,.0f} strata/s, "
                      f"{seconds / seconds_csv:.2f} x the rate of Parquet, peak memory "
                      f"{peak_csv / 2**20:,.0f} MiB")
                os.unlink(csv)
            for f in (inventory,):
                os.unlink(f)
            subprocess.run(["rm", "-rf", os.path.join(tmp, f"out-{n}"), os.path.join(tmp, f"out-{n}-csv")])


if __name__ == "__main__":
    main()
