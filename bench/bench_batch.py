"""Batch evaluation against the ways a Python user would otherwise go,
measured in the same process on the same inputs.

    GROWCALC_BUILD_DIR=build/release python bench/bench_batch.py

1. A biomass equation (pine stem, Marklund) over 10^6 trees: ``evaluate`` on
   all cores and on one thread, against a ctypes loop of single calls and
   against the same formula written with NumPy.
2. A diameter distribution selector (Diameter_distribution_ZRV) over 10^5
   stands: all cores against one thread, and against a loop of
   ``growcalc.call``.

Every figure is a ratio of two times taken here; the loops run on a sample
and are scaled to the full size.
"""

import ctypes
import os
import sys

import numpy as np

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, os.path.join(ROOT, "python"))
os.environ.setdefault("GROWCALC_BUILD_DIR", os.path.join(ROOT, "build", "release"))
import growcalc  # noqa: E402
from timing import best  # noqa: E402
from growcalc import batch  # noqa: E402

TREES = 10**6
STANDS = 10**5
CORES = len(os.sched_getaffinity(0))


def machine_scaling():
    """How much faster CORES threads of independent work run than one here:
    the same np.exp work (which releases the interpreter lock) on every core
    at once, against one after the other.  Virtual CPUs often give less than
    their count; the engine's scaling is read against this figure."""
    from concurrent.futures import ThreadPoolExecutor
    parts = [np.random.default_rng(k).uniform(0, 1, 2 * 10**6) for k in range(CORES)]
    serial = best(lambda: [np.exp(p) for p in parts], repeat=3)
    with ThreadPoolExecutor(CORES) as pool:
        parallel = best(lambda: list(pool.map(np.exp, parts)), repeat=3)
    return serial / parallel


def numpy_marklund_stem_pine(d, h):
    # As a user would write it from the published form: exp(b0 + b1*d/(d+k) + b2*h + b3*ln h).
    return np.exp(np.log(h) * 0.8658 + ((d / (d + 14)) * 7.6066 + h * 0.02) + -2.6864)


def ctypes_loop(d, h):
    fn = growcalc.library().Biomass_stem_pine_Marklund
    fn.argtypes = [ctypes.c_double, ctypes.c_double, ctypes.POINTER(ctypes.c_int),
                   ctypes.POINTER(ctypes.c_double), ctypes.c_char_p, ctypes.c_int, ctypes.c_double,
                   ctypes.c_double]
    fn.restype = ctypes.c_int
    n = ctypes.c_int()
    res = ctypes.c_double()
    err = ctypes.create_string_buffer(256)
    out = np.empty(len(d))
    for i, (a, b) in enumerate(zip(d.tolist(), h.tolist())):
        fn(a, b, ctypes.byref(n), ctypes.byref(res), err, 0, 0.0, 1.0)
        out[i] = res.value
    return out


def biomass():
    rng = np.random.default_rng(1)
    d = rng.uniform(5, 45, TREES)
    h = 1.3 + 0.9 * d ** 0.8
    name = "Biomass_stem_pine_Marklund"
    all_cores = best(lambda: growcalc.evaluate(name, d=d, h=h))
    one = best(lambda: growcalc.evaluate(name, d=d, h=h, threads=1))
    vectorised = best(lambda: numpy_marklund_stem_pine(d, h))
    sample = 20000
    loop = best(lambda: ctypes_loop(d[:sample], h[:sample]), repeat=3) * TREES / sample
    same = np.array_equal(growcalc.evaluate(name, d=d[:sample], h=h[:sample]), ctypes_loop(d[:sample], h[:sample]))
    print(f"biomass, {TREES:,} trees, {CORES} cores: evaluate {all_cores * 1e3:.1f} ms "
          f"({all_cores / TREES * 1e9:.2f} ns a tree), one thread {one * 1e3:.1f} ms, "
          f"NumPy formula {vectorised * 1e3:.1f} ms, ctypes loop {loop * 1e3:.0f} ms (scaled)")
    print(f"  ctypes loop / evaluate (all cores)   {loop / all_cores:8.1f}x   (target >= 100)")
    print(f"  NumPy formula / evaluate (all cores) {vectorised / all_cores:8.1f}x   (target >= 10)")
    print(f"  NumPy formula / evaluate (1 thread)  {vectorised / one:8.2f}x   (target >= 1)")
    print(f"  evaluate equals the single calls bit for bit: {same}")


def selector():
    rng = np.random.default_rng(2)
    BA = rng.uniform(5, 35, STANDS)
    stands = dict(BA=BA, BA_total=BA * rng.uniform(1, 1.5, STANDS), D_gM=rng.uniform(8, 35, STANDS),
                  delta_var=20.0, Age=rng.uniform(20, 120, STANDS), N=0.0,
                  species=rng.integers(1, 5, STANDS).astype(float), N_measured=0.0, N_model=0.0,
                  site=rng.integers(1, 7, STANDS).astype(float), class_width=2.0,
                  max_class_count=60.0, min_class_N=1.0, lower_bound=0.0)
    stands["A"] = stands["Age"] - 5
    name = "Diameter_distribution_ZRV"
    run = lambda **kw: growcalc.evaluate(name, stands, errors="nan", **kw)  # noqa: E731
    all_cores = best(run, repeat=3)
    one = best(lambda: run(threads=1), repeat=3)
    sample = 2000
    items = [{k: (v[i] if isinstance(v, np.ndarray) else v) for k, v in stands.items()} for i in range(sample)]

    def call_loop():
        for kw in items:
            try:
                growcalc.call(name, **kw)
            except growcalc.ModelError:
                pass
    loop = best(call_loop, repeat=3) * STANDS / sample
    rows = len(run()[0])
    print(f"selector, {STANDS:,} stands ({rows:,} rows): all cores {all_cores * 1e3:.0f} ms, "
          f"one thread {one * 1e3:.0f} ms, growcalc.call loop {loop * 1e3:.0f} ms (scaled)")
    print(f"  one thread / all cores  {one / all_cores:8.2f}x   (target >= {0.7 * CORES:.1f} = 0.7 x {CORES} cores; "
          f"this machine's own scaling of independent work: {SCALING:.2f}x)")
    print(f"  call loop / all cores   {loop / all_cores:8.1f}x")


if __name__ == "__main__":
    batch.engine()
    SCALING = machine_scaling()
    print(f"{CORES} threads of independent work (np.exp) run {SCALING:.2f}x as fast as one on this machine")
    biomass()
    selector()
