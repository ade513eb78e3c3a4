"""Throughput of growcalc.stands: a synthetic inventory from a Parquet file
to written trees, totals and failures, against the same work done through a
loop of single model calls (growcalc.call), measured in the same run.

    GROWCALC_BUILD_DIR=build/release python bench/bench_stands.py [STRATA]

Prints strata per second of both and their ratio; the model floor (the
models' own per-call costs, measured with the batch engine on one thread
over a sample, summed over the inventory's calls and divided by the cores);
and the time of the whole run of STRATA strata (default 1,000,000) with its
model part (the batch calls alone, on all cores).
"""

import os
import sys
import tempfile
import time

import numpy as np

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "python"))
import growcalc  # noqa: E402
from growcalc import stands, synthetic  # noqa: E402

LOOP_SAMPLE = 400          # strata through the loop of single calls
FLOOR_SAMPLE = 20_000      # strata for the per-call costs on one thread


def loop_of_single_calls(table, opts):
    """The same tree lists and masses, one growcalc.call at a time."""
    p = stands.plan(opts.kv, opts.yasso)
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


def per_call_seconds(name, n, **inputs):
    """Seconds per item of one model on one thread through the batch engine."""
    best = float("inf")
    for _ in range(3):
        t = time.perf_counter()
        growcalc.evaluate(name, threads=1, errors="nan", **inputs)
        best = min(best, time.perf_counter() - t)
    return best / n


def model_floor(table, opts, n_strata, n_classes):
    p = stands.plan(opts.kv, opts.yasso)
    t = stands.prepare(table)
    good = t[np.isfinite(t["H_gM"])]
    N = good["N"].to_numpy()
    cols = {c: good[c].to_numpy() for c in ("BA", "BA_total", "D_gM", "Age", "A", "species", "site")}
    sel = dict(cols, delta_var=cols["D_gM"], N=N, N_measured=(N > 0).astype(float), N_model=0.0,
               class_width=opts.class_width, max_class_count=opts.max_class_count,
               min_class_N=opts.min_class_N, lower_bound=opts.lower_bound)
    selector = per_call_seconds(p.selector, len(good), **sel)
    trees = stands.compute(good, opts)[0]
    d, h = trees["d"].to_numpy(), trees["h"].to_numpy()
    m = len(trees)
    aggregate = per_call_seconds(p.aggregate, m, d=d, h=h, a=np.full(m, 60.0),
                                 species=trees["species"].to_numpy(), s=np.full(m, 1200.0))
    stem = sum(per_call_seconds(models["pine"], m, d=d, h=h) for models in (p.stem_wood, p.stem_bark)
               if models)
    cores = len(os.sched_getaffinity(0))
    total = selector * n_strata + (aggregate + stem) * n_classes
    return total / cores, selector, aggregate, stem, cores


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    opts = stands.Options()

    sample = stands.prepare(synthetic.inventory(LOOP_SAMPLE, seed=11))
    t = time.perf_counter()
    loop_of_single_calls(sample, opts)
    loop = LOOP_SAMPLE / (time.perf_counter() - t)
    t = time.perf_counter()
    for _ in range(5):
        stands.compute(sample, opts)
    batch = 5 * LOOP_SAMPLE / (time.perf_counter() - t)
    print(f"{LOOP_SAMPLE} strata: batch {batch:,.0f} strata/s, loop of single calls {loop:,.0f} "
          f"strata/s, ratio {batch / loop:.1f}")

    calls = {"seconds": 0.0}
    real = growcalc.evaluate

    def timed(*args, **kwargs):
        t = time.perf_counter()
        try:
            return real(*args, **kwargs)
        finally:
            calls["seconds"] += time.perf_counter() - t

    with tempfile.TemporaryDirectory() as tmp:
        inventory = os.path.join(tmp, "inventory.parquet")
        synthetic.inventory(n, seed=12).to_parquet(inventory)
        growcalc.evaluate = timed
        try:
            t = time.perf_counter()
            result = stands.write_run(inventory, os.path.join(tmp, "out"))
            whole = time.perf_counter() - t
        finally:
            growcalc.evaluate = real
        sizes = sum(os.path.getsize(os.path.join(d, f)) for d, _, files in os.walk(os.path.join(tmp, "out"))
                    for f in files)
    n_classes = result.classes

    floor, selector, aggregate, stem, cores = model_floor(
        synthetic.inventory(FLOOR_SAMPLE, seed=13), opts, n, n_classes)
    print(f"{n:,} strata, {n_classes:,} classes, {len(result.failures):,} failed: "
          f"Parquet to written tables {whole:.2f} s ({n / whole:,.0f} strata/s, {sizes / 1e6:,.0f} MB "
          f"written), of which batch calls {calls['seconds']:.2f} s")
    print(f"whole run {n / whole:,.0f} strata/s = {n / whole / loop:,.0f} x the loop of single calls")
    print(f"model floor {floor:.2f} s on {cores} cores (per call on one thread: selector "
          f"{selector * 1e6:.2f} us a stratum, aggregate {aggregate * 1e9:.0f} ns and stem "
          f"{stem * 1e9:.0f} ns a class); batch calls / floor {calls['seconds'] / floor:.2f}")


if __name__ == "__main__":
    main()
