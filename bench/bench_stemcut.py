"""Speed of stemcut against a straightforward Python/NumPy version of the
same algorithms, measured in the same process on the same inputs.

    GROWCALC_BUILD_DIR=build/release python bench/bench_stemcut.py

Each line gives the time per call of both and their ratio (Python / native).
"""

import math
import os
import sys
import timeit

import numpy as np

BUILD_DIR = os.environ.get("GROWCALC_BUILD_DIR",
                           os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "release"))
sys.path.insert(0, os.path.join(BUILD_DIR, "modules"))
import stemcut  # noqa: E402

CURVES = {
    "pine": (2.1288, -0.63157, -1.6082, 2.4886, -2.4147, 2.3619, -1.7539, 1.0817),
    "spruce": (2.3366, -3.2684, 3.6513, -2.2608, None, 2.1501, -2.7412, 1.8876),
    "birch": (0.93838, 4.106, -7.8517, 7.8993, -7.5018, 6.3863, -4.3918, 2.1604),
}
POWERS = (1, 2, 3, 5, 8, 13, 21, 34)


def py_taper_ratio(species, h, H):
    b = CURVES["pine" if species in (1, 8) else "spruce" if species == 2 else "birch"]
    x = 1 - h / H
    total = b[0] * x
    for coef, p in zip(b[1:], POWERS[1:]):
        if coef is not None:
            total = total + coef * math.pow(x, p)
    return total


def py_stump_height(species, dbh, height):
    if species == 1:
        s = (0.4456 * dbh + 0.0952 * height) / 100
    elif species == 2:
        s = (0.5089 * dbh + 0.56 * height) / 100
    else:
        s = (0.4862 * dbh + 0.4979 * height) / 100
    return 0.1 if s < 0.1 else s


def py_frustum(L, D1, D2):
    r1, r2 = D1 * 0.5, D2 * 0.5
    return ((r1 ** 2 + r1 * r2) + r2 ** 2) * (3.14159265 * L) / 3


def py_compute_treestem(stem, species, n_sections, dbh, height, step):
    s = py_stump_height(species, dbh, height)
    ref = dbh / py_taper_ratio(species, 1.3, height)
    u = s + step
    d_prev = py_taper_ratio(species, s, height) * ref
    v = 0.0
    for i in range(n_sections):
        d = py_taper_ratio(species, u, height) * ref
        v = v + py_frustum(step, d_prev, d)
        stem[i, 0], stem[i, 1], stem[i, 2] = u, d, v
        u = u + step
        if u > height:
            u = height
        d_prev = d
    return v


def py_bucking(n_points, n_log_types, step, stem, log_types, best_volume, best_value,
               best_log, best_start):
    for i in range(n_points):
        for j in range(n_log_types):
            k = int(log_types[j, 2] / step + 0.5) + i
            if k >= n_points:
                continue
            if stem[k, 1] - log_types[j, 1] < -0.00001:
                continue
            v = stem[k, 2] - stem[i, 2] if i > 0 else stem[k, 2]
            c = best_value[i] + v * log_types[j, 3]
            w = best_volume[i] + v
            if c - best_value[k] > 0.00001:
                best_value[k] = c
                best_volume[k] = w
                best_log[k] = log_types[j, 0]
                best_start[k] = i
    return 1


def per_call(fn, min_time=0.2):
    """Seconds per call, best of five rounds."""
    number = 1
    while timeit.timeit(fn, number=number) < min_time / 5:
        number *= 2
    return min(timeit.repeat(fn, number=number, repeat=5)) / number


def log_types_for(n):
    rng = np.random.default_rng(n)
    ids = np.arange(1, n + 1, dtype=float)
    return np.column_stack([ids, rng.uniform(5, 20, n), rng.integers(2, 7, n).astype(float),
                            rng.uniform(0.01, 0.06, n)])


def main():
    print(f"{'case':<34}{'python':>12}{'native':>12}{'ratio':>9}")
    worst = {"compute_treestem": math.inf, "bucking_algorithm": math.inf}
    for n in (20, 50, 100):
        height = float(n) * 0.9
        step = 1.0
        a, b = np.zeros((n, 3)), np.zeros((n, 3))
        args = (2, n, 30.0, height, step)
        assert py_compute_treestem(a, *args) == stemcut.compute_treestem(b, *args)
        assert np.array_equal(a, b)
        t_py = per_call(lambda: py_compute_treestem(a, *args))
        t_c = per_call(lambda: stemcut.compute_treestem(b, *args))
        worst["compute_treestem"] = min(worst["compute_treestem"], t_py / t_c)
        print(f"{f'compute_treestem {n} sections':<34}{t_py * 1e6:>10.2f}us{t_c * 1e6:>10.2f}us"
              f"{t_py / t_c:>8.1f}x")
        for m in (2, 5, 10):
            logs = log_types_for(m)

            def tables():
                return [np.zeros(n), np.zeros(n), np.zeros(n), np.full(n, -1, dtype=np.int32)]
            ta, tb = tables(), tables()
            py_bucking(n, m, step, a, logs, *ta)
            stemcut.bucking_algorithm(n, m, step, b, logs, *tb)
            assert all(np.array_equal(x, y) for x, y in zip(ta, tb))
            # The tables are filled again by every call: the pass does the
            # same work each time (the comparisons change, not the count).
            t_py = per_call(lambda: py_bucking(n, m, step, a, logs, *ta))
            t_c = per_call(lambda: stemcut.bucking_algorithm(n, m, step, b, logs, *tb))
            worst["bucking_algorithm"] = min(worst["bucking_algorithm"], t_py / t_c)
            print(f"{f'bucking_algorithm {n} points {m} types':<34}{t_py * 1e6:>10.2f}us"
                  f"{t_c * 1e6:>10.2f}us{t_py / t_c:>8.1f}x")
    print(f"smallest ratio: compute_treestem {worst['compute_treestem']:.1f}x (target 20x), "
          f"bucking_algorithm {worst['bucking_algorithm']:.1f}x (target 50x)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
