"""The R package against the ways an R user would otherwise go, and against
the Python batch path, on the same inputs.

    GROWCALC_BUILD_DIR=build/release python bench/bench_r.py

Needs the R package installed into BUILD/r/library (./run-tests does so).

1. Pine stem biomass (Marklund) over 10^6 trees: gc_evaluate on all cores
   and on one thread, against the same formula written as vectorised R, and
   against a loop of gc_call (run on a sample, scaled).
2. Diameter_distribution_ZRV over 10^5 stands: gc_evaluate against
   growcalc.evaluate, both on all cores.
3. A synthetic stand table of GROWCALC_BENCH_STRATA strata (10^6 by
   default) through gc_stands against growcalc.stands.run, both on all
   cores, each in a process of its own (the table handed over as binary
   columns, its reading not timed): wall time and peak memory of each.

Every figure is a ratio of two times taken in this run.
"""

import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, os.path.join(ROOT, "python"))
BUILD = os.environ.setdefault("GROWCALC_BUILD_DIR", os.path.join(ROOT, "build", "release"))
LIBRARY = os.path.join(BUILD, "r", "library")
import growcalc  # noqa: E402
from timing import best  # noqa: E402

R_BENCH = r"""
library(growcalc, lib.loc = commandArgs(TRUE)[1])
best <- function(f, repeat_ = 5) min(replicate(repeat_, system.time(f())[["elapsed"]]))
set.seed(1)
n <- 1e6
d <- runif(n, 5, 50); h <- runif(n, 3, 30)
all_cores <- best(function() gc_evaluate("Biomass_stem_pine_Marklund", d = d, h = h))
one <- best(function() gc_evaluate("Biomass_stem_pine_Marklund", d = d, h = h, threads = 1))
formula <- best(function() exp(0.8658 * log(h) + d / (d + 14) * 7.6066 + 0.02 * h - 2.6864))
k <- 2000
loop <- best(function() for (i in seq_len(k)) gc_call("Biomass_stem_pine_Marklund", d = d[i], h = h[i]), 3) * n / k
stands <- 1e5
s <- list(BA = 20, BA_total = 22, D_gM = runif(stands, 5, 60), delta_var = 20, Age = 40, A = 35,
          N = 0, species = 1, N_measured = 0, N_model = 0, site = 3, lower_bound = 0)
selector <- best(function() do.call(gc_evaluate, c("Diameter_distribution_ZRV", s, errors = "na")), 3)
cat(all_cores, one, formula, loop, selector, "\n")
"""


STANDS_PY = r"""
import resource, sys, time
import numpy as np, pandas as pd
from growcalc import stands
names, n = sys.argv[2].split(","), int(sys.argv[3])
x = np.fromfile(sys.argv[1], dtype="<f8").reshape(len(names), n)
table = pd.DataFrame({c: x[k] for k, c in enumerate(names)})
table["stand"] = table["stand"].astype(np.int64)
t = time.perf_counter()
r = stands.run(table)
seconds = time.perf_counter() - t
print(seconds, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024, len(r.trees))
"""

STANDS_R = r"""
args <- commandArgs(TRUE)
library(growcalc, lib.loc = args[1])
names <- strsplit(args[3], ",")[[1]]
n <- as.integer(args[4])
x <- readBin(args[2], "double", n = n * length(names))
table <- list2DF(lapply(stats::setNames(seq_along(names), names), function(k) x[(k - 1) * n + seq_len(n)]))
rm(x)
seconds <- system.time(r <- gc_stands(table, progress = FALSE))[["elapsed"]]
peak <- as.double(gsub("[^0-9]", "", grep("^VmHWM", readLines("/proc/self/status"), value = TRUE))) * 1024
cat(seconds, peak, nrow(r$trees), "\n")
"""


def stands_ratio(tmp, strata):
    """gc_stands against growcalc.stands.run over one synthetic table:
    (R seconds, Python seconds, R peak bytes, Python peak bytes, tree rows)."""
    from growcalc import synthetic
    columns = synthetic.arrays(strata)
    names = list(columns)
    path = os.path.join(tmp, "strata.f8")
    np.stack([np.asarray(columns[c], dtype="<f8") for c in names]).tofile(path)
    del columns
    env = dict(os.environ, PYTHONPATH=os.path.join(ROOT, "python"))
    py = subprocess.run([sys.executable, "-c", STANDS_PY, path, ",".join(names), str(strata)],
                        capture_output=True, text=True, check=True, env=env).stdout.split()
    script = os.path.join(tmp, "stands.R")
    with open(script, "w") as fh:
        fh.write(STANDS_R)
    r = subprocess.run(["Rscript", script, LIBRARY, path, ",".join(names), str(strata)],
                       capture_output=True, text=True, check=True).stdout.split()
    if py[2] != r[2]:
        raise RuntimeError(f"gc_stands gave {r[2]} tree rows, growcalc.stands.run {py[2]}")
    return float(r[0]), float(py[0]), float(r[1]), float(py[1]), int(py[2])


def main():
    if shutil.which("Rscript") is None or not os.path.isdir(os.path.join(LIBRARY, "growcalc")):
        print(f"skipped: no R, or no R package in {LIBRARY} (./run-tests installs it)")
        return 0
    with tempfile.TemporaryDirectory() as tmp:
        script = os.path.join(tmp, "bench.R")
        with open(script, "w") as fh:
            fh.write(R_BENCH)
        out = subprocess.run(["Rscript", script, LIBRARY], capture_output=True, text=True, check=True)
    all_cores, one, formula, loop, selector = map(float, out.stdout.split())
    rng = np.random.default_rng(1)
    d_gm = rng.uniform(5, 60, 10**5)
    python = best(lambda: growcalc.evaluate(
        "Diameter_distribution_ZRV", BA=20, BA_total=22, D_gM=d_gm, delta_var=20, Age=40, A=35,
        N=0, species=1, N_measured=0, N_model=0, site=3, class_width=2, max_class_count=60,
        min_class_N=1, lower_bound=0, errors="nan"), repeat=3)
    print("Biomass_stem_pine_Marklund over 10^6 trees, time relative to gc_evaluate on all cores:")
    print(f"  gc_evaluate, one thread        {one / all_cores:8.2f}")
    print(f"  the formula as vectorised R    {formula / all_cores:8.2f}")
    print(f"  a loop of gc_call              {loop / all_cores:8.1f}")
    print("Diameter_distribution_ZRV over 10^5 stands:")
    print(f"  gc_evaluate / growcalc.evaluate  {selector / python:6.2f}")
    strata = int(float(os.environ.get("GROWCALC_BENCH_STRATA", "1e6")))
    with tempfile.TemporaryDirectory() as tmp:
        r_time, py_time, r_peak, py_peak, trees = stands_ratio(tmp, strata)
    print(f"A stand table of {strata:,} strata ({trees:,} diameter classes), load {os.getloadavg()[0]:.1f}:")
    print(f"  gc_stands / growcalc.stands.run  {r_time / py_time:6.2f}   "
          f"({r_time:.1f} s against {py_time:.1f} s)")
    print(f"  peak memory, R / Python          {r_peak / py_peak:6.2f}   "
          f"({r_peak / 2**30:.1f} GiB against {py_peak / 2**30:.1f} GiB)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
