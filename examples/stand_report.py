"""Stand report: one stand from its strata to tree lists, biomass, thinning
limits and the bucking of a mean tree, through the growcalc package.

    python3 examples/stand_report.py [-o build/stand_report.png]

For each stratum (species, basal area, median diameter, ages, site) the
selector Diameter_distribution_ZRV gives the tree list by diameter class;
Biomass_tree_ZRV gives stump, roots, branches and foliage of a tree of each
class and the Repola stem wood and stem bark equations its stem, so that the
totals are whole trees, summed over the stems of the class; Thinning_limits_KV_ZRV gives the stand's thinning limit
and the basal-area band after thinning; stemcut finds the best bucking of
the mean tree of the main stratum.  Tables go to the terminal and the
figure to the PNG file.
"""

from __future__ import annotations

import argparse
import math
import os
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
try:
    import growcalc
except ImportError:  # run from the source tree
    sys.path.insert(0, os.path.join(ROOT, "python"))
    import growcalc

import numpy as np
from numpy.lib import recfunctions

from growcalc import stands
from growcalc import stem as stemcut

SPECIES = {1: "pine", 2: "spruce", 3: "white birch", 4: "pubescent birch"}

# The stand: southern Finland, mineral soil, site type 3 (MT), temperature
# sum 1200 degree days.  Strata as measured: basal area (m2/ha),
# basal-area median diameter (cm), median tree height (m), stand age and
# age at breast height (a); the stem number was not measured.
STAND = {"region": 1, "soil": 0, "site": 3, "temperature_sum": 1200.0}
STRATA = [
    {"species": 1, "BA": 14.0, "D_gM": 24.0, "H_gM": 20.5, "Age": 65.0, "A": 55.0},
    {"species": 2, "BA": 6.0, "D_gM": 18.0, "H_gM": 16.5, "Age": 60.0, "A": 48.0},
    {"species": 3, "BA": 2.5, "D_gM": 15.0, "H_gM": 17.0, "Age": 50.0, "A": 42.0},
]
CLASS_WIDTH = 2.0
MAX_CLASS_COUNT = 60
MIN_CLASS_N = 1.0
# Log types of the bucking: identifier, smallest top diameter (cm), length
# (m), price per m3.
LOG_TYPES = [(1, 15.0, 4.6, 60.0), (2, 6.0, 3.0, 20.0)]
AGGREGATE = "Biomass_tree_ZRV"
AGGREGATE_PARTS = ["stump", "roots", "branches", "foliage"]      # the aggregate leaves out the stem
BIOMASS_PARTS = ["stem wood", "stem bark"] + AGGREGATE_PARTS     # the whole tree
WHOLE_TREE = " + ".join(BIOMASS_PARTS)


def matrix(rows) -> np.ndarray:
    """Result records as a plain rows x columns array."""
    return recfunctions.structured_to_unstructured(rows, dtype=np.float64).reshape(len(rows), -1)


def class_height(d: float, stratum: dict) -> float:
    """Height of a tree of diameter d from the stratum's median tree: the
    pipeline's approximate curve through (D_gM, H_gM) and breast height."""
    return float(stands.median_tree_height(d, stratum))


def table(title, headers, rows, fmt="{:.2f}"):
    print(title)
    cells = [[fmt.format(v) if isinstance(v, float) else str(v) for v in r] for r in rows]
    widths = [max([len(h)] + [len(r[k]) for r in cells]) for k, h in enumerate(headers)]
    print("  ".join(h.rjust(w) for h, w in zip(headers, widths)))
    for r in cells:
        print("  ".join(c.rjust(w) for c, w in zip(r, widths)))
    print()


def tree_list(stratum: dict) -> np.ndarray:
    rows = growcalc.call(
        "Diameter_distribution_ZRV",
        BA=stratum["BA"], BA_total=sum(s["BA"] for s in STRATA), D_gM=stratum["D_gM"],
        delta_var=stratum["D_gM"], Age=stratum["Age"], A=stratum["A"], N=0,
        species=stratum["species"], N_measured=0, N_model=0, site=STAND["site"],
        class_width=CLASS_WIDTH, max_class_count=MAX_CLASS_COUNT, min_class_N=MIN_CLASS_N,
        lower_bound=0)
    return matrix(rows)


def class_biomass(stratum: dict, classes: np.ndarray) -> np.ndarray:
    """kg per hectare of each biomass part, one row per diameter class:
    stem wood and stem bark from the equations of the aggregate's family for
    the species, then the aggregate's own parts."""
    plan = stands.plan()
    word = stands.GROUP_WORDS[int(stands.species_group(stratum["species"]))]
    out = []
    for d, n in classes[:, :2]:
        h = class_height(d, stratum)
        tree = growcalc.call(AGGREGATE, d=d, h=h, a=stratum["Age"],
                             species=stratum["species"], s=STAND["temperature_sum"])[0]
        stem = [growcalc.call(plan.stem_wood[word], d=d, h=h), growcalc.call(plan.stem_bark[word], d=d, h=h)]
        out.append(np.array(stem + [tree[part] for part in AGGREGATE_PARTS]) * n)
    return np.array(out).reshape(-1, len(BIOMASS_PARTS))


def main(argv=None) -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("-o", "--output", default=os.path.join(ROOT, "build", "stand_report.png"),
                   help="where the figure goes (default build/stand_report.png)")
    args = p.parse_args(argv)

    table("Strata", ["species", "BA m2/ha", "D_gM cm", "H_gM m", "Age a", "A a"],
          [[SPECIES[s["species"]], s["BA"], s["D_gM"], s["H_gM"], s["Age"], s["A"]] for s in STRATA])

    lists, masses, summary = [], [], []
    for s in STRATA:
        classes = tree_list(s)
        mass = class_biomass(s, classes)
        lists.append(classes)
        masses.append(mass)
        d, n = classes[:, 0], classes[:, 1]
        ba = float(np.sum(n * math.pi * (d / 200.0) ** 2))
        table(f"Tree list of the {SPECIES[s['species']]} stratum (Diameter_distribution_ZRV, "
              f"biomass from {AGGREGATE} and the stem equations, kg/ha)",
              ["d cm", "stems/ha", "h m"] + BIOMASS_PARTS,
              [[r[0], r[1], class_height(r[0], s), *m] for r, m in zip(classes, mass)])
        parts = [float(x) / 1000.0 for x in mass.sum(axis=0)]
        summary.append([SPECIES[s["species"]], len(classes), float(np.sum(n)), ba, *parts, sum(parts)])
    summary.append(["stand", sum(r[1] for r in summary), *(sum(r[k] for r in summary)
                                                             for k in range(2, len(summary[0])))])
    table(f"Stratum totals (biomass in t/ha; whole tree = {WHOLE_TREE})",
          ["species", "classes", "N/ha", "BA m2/ha"] + BIOMASS_PARTS + ["whole tree"], summary)

    main_stratum = max(STRATA, key=lambda s: s["BA"])
    G = sum(s["BA"] for s in STRATA)
    H_dom = max(s["H_gM"] for s in STRATA) + 1.0   # dominant height a little above the median tree
    limits = matrix(growcalc.call(
        "Thinning_limits_KV_ZRV", H=H_dom, G=G, species=main_stratum["species"], q=0, region=STAND["region"],
        site=STAND["site"], soil=STAND["soil"], r=1))[0]
    due = "yes" if limits[3] > 0 else "no"
    table(f"Thinning limits (Thinning_limits_KV_ZRV; main species {SPECIES[main_stratum['species']]}, "
          f"H={H_dom:g} m)", ["G m2/ha", "limit", "after, upper", "after, lower", "thinning due"],
          [[G, limits[0], limits[1], limits[2], due]])

    step = 0.1
    profile = stemcut.profile(main_stratum["species"], main_stratum["D_gM"], main_stratum["H_gM"], step)
    bucking = stemcut.best_bucking(profile, LOG_TYPES)
    table(f"Best bucking of the mean {SPECIES[main_stratum['species']]} tree (stemcut; d={main_stratum['D_gM']:g} cm, "
          f"h={main_stratum['H_gM']:g} m, stem {profile.volume:.3f} m3)",
          ["log type", "from m", "to m", "top d cm", "volume m3", "value"],
          [[f"{lg.ident:g}", lg.bottom, lg.top, lg.top_diameter, f"{lg.volume:.4f}", lg.value]
           for lg in bucking.logs])
    print(f"value of the bucking {bucking.value:.2f}, log volume {bucking.volume:.4f} m3\n")

    figure(args.output, lists, masses, G, limits, profile, bucking, main_stratum)
    print(f"figure written to {args.output}")
    return 0


def figure(path, lists, masses, G, limits, profile, bucking, main_stratum):
    import matplotlib
    matplotlib.use("Agg", force=True)
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots(2, 2, figsize=(13, 9), dpi=100)
    names = [SPECIES[s["species"]] for s in STRATA]

    a = ax[0, 0]
    bottom = {}
    for name, classes in zip(names, lists):
        d, n = classes[:, 0], classes[:, 1]
        base = np.array([bottom.get(x, 0.0) for x in d])
        a.bar(d, n, width=CLASS_WIDTH * 0.9, bottom=base, label=name)
        for x, y in zip(d, base + n):
            bottom[x] = y
    a.set_xlabel("diameter class (cm)")
    a.set_ylabel("stems/ha")
    a.set_title(f"Tree lists by stratum, N={sum(float(c[:, 1].sum()) for c in lists):.0f}/ha, "
                f"G={G:g} m2/ha")
    a.legend()

    a = ax[0, 1]
    base = np.zeros(len(names))
    for k, part in enumerate(BIOMASS_PARTS):
        values = np.array([m[:, k].sum() / 1000.0 for m in masses])
        a.bar(names, values, bottom=base, label=part)
        base += values
    a.set_ylabel("t/ha")
    a.set_title(f"Whole-tree biomass by stratum ({AGGREGATE} + stem)")
    a.legend()

    a = ax[1, 0]
    a.bar(["stand"], [G], color="#4c7a34", width=0.3, alpha=0.85, label=f"basal area {G:g}")
    if limits[0] < 99:
        a.axhline(limits[0], color="r", label=f"thinning limit {limits[0]:.1f}")
        a.axhspan(limits[2], limits[1], color="orange", alpha=0.3,
                  label=f"after thinning {limits[2]:.1f} to {limits[1]:.1f}")
    a.set_ylabel("m2/ha")
    a.set_ylim(0, max(G, limits[0] if limits[0] < 99 else G) * 1.6)
    a.set_xlim(-1, 1)
    a.set_title("Thinning limits (Thinning_limits_KV_ZRV)")
    a.legend(loc="upper center", fontsize=8)

    a = ax[1, 1]
    h, d = profile.heights, profile.diameters
    a.fill_between(h, -d / 2, d / 2, color="#d9c7a3", edgecolor="#7a5c2e")
    colours = {1: "#8c510a", 2: "#35978f"}
    for lg in bucking.logs:
        seg = (h >= lg.bottom - 1e-9) & (h <= lg.top + 1e-9)
        a.fill_between(h[seg], -d[seg] / 2, d[seg] / 2, color=colours.get(int(lg.ident), "grey"), alpha=0.8)
        a.axvline(lg.top, color="k", lw=0.7)
        a.text((lg.bottom + lg.top) / 2, 0, f"{lg.ident:g}", ha="center", va="center", color="w")
    a.set_xlabel("height (m)")
    a.set_ylabel("radius (cm)")
    a.set_title(f"Best bucking of the mean {SPECIES[main_stratum['species']]} tree: value {bucking.value:.2f}")

    fig.tight_layout()
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    fig.savefig(path, format="png")
    plt.close(fig)


if __name__ == "__main__":
    try:
        sys.exit(main())
    except growcalc.ModelError as exc:
        print(f"stand_report: {exc}", file=sys.stderr)
        sys.exit(1)
