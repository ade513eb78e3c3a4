#!/usr/bin/env python3
"""How well the pipeline's tree lists keep their strata's basal area and
measured stem number, by the selector's path, with the models' own lists
(``model_lists=True``) and the pipeline's (the default: every list keeps BA).

    python bench/tree_list_basal_area.py                 # run-example's inventory (100,000 strata, seed 1)
    python bench/tree_list_basal_area.py examples/stands.csv examples/stands_with_N.csv

For each path (percent point, Johnson SB with N, Weibull, Johnson SB; N
measured or not) it prints the number of strata and, before (the models'
lists) and after (the pipeline's), the median and 95th percentile of the
list's basal area against the stratum's BA and of the list's N against the
measured N (relative deviations in %; the 95th percentile of their absolute
values), and the share of strata with a tree_list_ba warning.  The SB-with-N
path is the run with N_model = 1.  A report of figures, not a timing."""

from __future__ import annotations

import sys

import numpy as np


def paths(strata, given, n_model):
    """The selector's path of each stratum: N measured (percent point, or
    Johnson SB with N), else Weibull outside 13-45 cm and for the grey alder
    group, else Johnson SB."""
    N = given["N"].to_numpy()
    D = given["D_gM"].to_numpy()
    sp = given["species"].to_numpy()
    other = ~np.isin(sp, [1, 8, 2, 3, 4, 5, 9])
    measured = N > 0
    weibull = ~measured & ((D < 13) | (D > 45) | other)
    out = np.where(measured, "percent point, N measured" if n_model == 0 else "Johnson SB with N, N measured",
                   np.where(weibull, "Weibull, N not measured", "Johnson SB, N not measured"))
    return out


def deviations(table, model_lists, n_model):
    from growcalc import stands
    r = stands.run(table, model_lists=model_lists, N_model=n_model)
    s = r.strata
    given = table.iloc[s["row"].to_numpy()].reset_index(drop=True)
    ba = s["ba"].to_numpy() / given["BA"].to_numpy() - 1
    N = given["N"].to_numpy()
    n = np.where(N > 0, s["stems"].to_numpy() / np.where(N > 0, N, np.nan) - 1, np.nan)
    w = r.warnings
    warned = set(w.loc[w["reason"] == "tree_list_ba", "row"])
    flagged = set(w.loc[w["reason"] == "tree_list_N", "row"])
    young = s["young_model"].to_numpy() != ""
    rows = s["row"].to_numpy()
    return (paths(s, given, n_model)[~young], ba[~young], n[~young],
            np.isin(rows, list(warned))[~young], np.isin(rows, list(flagged))[~young],
            len(warned) / max(len(table), 1))


def figures(values):
    v = values[np.isfinite(values)]
    if not len(v):
        return "-"
    return f"{100 * np.median(v):+.1f} / {100 * np.quantile(np.abs(v), 0.95):.1f}"


def report(name, table):
    print(f"\n{name}: {len(table)} strata")
    print("| path | strata | BA before | BA after | N before | N after | tree_list_ba before/after "
          "| tree_list_N after |")
    print("|---|---|---|---|---|---|---|---|")
    shares = {}
    for n_model in (0, 1):
        before = deviations(table, True, n_model)
        after = deviations(table, False, n_model)
        shares[n_model] = (before[5], after[5])
        for p in sorted(set(before[0])):
            if n_model == 1 and not p.startswith("Johnson SB with N"):
                continue
            b, a = before[0] == p, after[0] == p
            print(f"| {p} | {b.sum()} | {figures(before[1][b])} | {figures(after[1][a])} | "
                  f"{figures(before[2][b])} | {figures(after[2][a])} | "
                  f"{100 * before[3][b].mean():.1f} % / {100 * after[3][a].mean():.1f} % | "
                  f"{100 * after[4][a].mean():.1f} % |")
    print(f"strata with a tree_list_ba warning (N_model 0): before {100 * shares[0][0]:.1f} %, "
          f"after {100 * shares[0][1]:.1f} %")
    print("(deviations: median / 95th percentile of the absolute value, %)")


def main(argv):
    from growcalc import synthetic
    if not argv:
        report("synthetic inventory (100,000 strata, seed 1)", synthetic.inventory(100_000, seed=1))
    for path in argv:
        from growcalc.stands import reading
        report(path, reading.read_inventory(path).reset_index(drop=True))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
