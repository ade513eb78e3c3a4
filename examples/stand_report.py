"""Stand report: a table of strata to tree lists, volume and timber
assortments, thinning, development class, biomass and carbon, through the
stands pipeline of the growcalc package.

    python3 examples/stand_report.py [STRATA.csv] [-o build/stand_report.png]
        [--log-types FILE] [--carbon-fraction F]

STRATA.csv has one row per stratum (default: examples/stands.csv, four
stands): stand, species, BA, N, D_gM, H_gM, Age, A, site and optionally
region, soil, D_lim, T_lim (``growcalc stands --help`` lists them with their
units).  Every stratum gets its tree list (Diameter_distribution_ZRV, or by
height class for a young stratum), the biomass of each class (Biomass_tree_ZRV
and the stem equations), the best bucking of each class into sawlog and
pulpwood (stemcut's taper and bucking, in the batch engine); every stand its
dominant height, thinning limit (Thinning_limits_KV_ZRV), development class
(Development_class_KV_ZRV) and carbon.  Tables go to the terminal, the
figure to the PNG file.
"""

from __future__ import annotations

import argparse
import os
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
try:
    import growcalc
except ImportError:  # run from the source tree
    sys.path.insert(0, os.path.join(ROOT, "python"))
    import growcalc

import numpy as np

from growcalc import assessment, plots, stands
from growcalc.stands import figure as stand_figure

STRATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "stands.csv")


def table(title, frame, columns, formats=None):
    """A few columns of a DataFrame as a plain text table."""
    formats = formats or {}
    print(title)
    cells = [[(formats.get(c, "{:.1f}").format(v) if isinstance(v, (float, np.floating)) else str(v))
              for c, v in zip(columns, row)] for row in frame[columns].itertuples(index=False)]
    widths = [max([len(c)] + [len(r[k]) for r in cells]) for k, c in enumerate(columns)]
    print("  ".join(c.rjust(w) for c, w in zip(columns, widths)))
    for r in cells:
        print("  ".join(x.rjust(w) for x, w in zip(r, widths)))
    print()


def main(argv=None) -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("strata", nargs="?", default=STRATA, help="CSV of strata (default examples/stands.csv)")
    p.add_argument("-o", "--output", default=os.path.join(ROOT, "build", "stand_report.png"),
                   help="where the figure goes (default build/stand_report.png)")
    p.add_argument("--log-types", metavar="FILE", help="log type table (CSV), default the built-in one")
    p.add_argument("--carbon-fraction", type=float, default=assessment.CARBON_FRACTION)
    args = p.parse_args(argv)
    settings = assessment.settings_from(log_types=args.log_types, carbon_fraction=args.carbon_fraction)

    run = stands.run(args.strata, assessment=settings)
    assortments = [f"volume_{a}" for a in settings.log_types.assortments]
    table(f"Strata of {args.strata} (volumes m3/ha over bark, masses t/ha)", run.strata,
          ["stand", "species_name", "classes", "stems", "ba", "H_dom", "D_g", "stem_volume",
           *assortments, "leftover", "total", "young_model"], {"stems": "{:.0f}"})
    table("Stands: volume, value, thinning and development class (Thinning_limits_KV_ZRV, "
          "Development_class_KV_ZRV)", run.stands,
          ["stand", "species_name", "ba", "H_dom", "stem_volume", *assortments, "value",
           "thinning_limit", "thinning_lower", "thinning_upper", "thinning_due", "development_class"],
          {"value": "{:.0f}"})
    table(f"Stands: whole-tree biomass and carbon (carbon fraction {settings.carbon_fraction:g}, "
          "CO2 = carbon x 44/12), t/ha", run.stands, ["stand", "total", "carbon", "CO2"])
    if len(run.failures):
        table("Strata that failed", run.failures, ["row", "stand", "stage", "model", "text"])
    figure(args.output, run)
    print(f"figure written to {args.output}")
    return 0


def figure(path, run):
    plt = plots.pyplot()
    fig, ax = plt.subplots(2, 2, figsize=(13, 9), dpi=100)
    trees, strata, st = run.trees, run.strata, run.stands

    a = ax[0, 0]
    has_d = trees[np.isfinite(trees["d"])]
    width = stands.Options().class_width
    edges = np.arange(0.0, float(has_d["d"].max()) + 2 * width if len(has_d) else 10.0, width)
    base = np.zeros(len(edges) - 1)
    for name in dict.fromkeys(has_d["species_name"]):
        mine = has_d[has_d["species_name"] == name]
        stems, _ = np.histogram(mine["d"], bins=edges, weights=mine["stems"] / max(len(st), 1))
        a.bar(edges[:-1] + width / 2, stems, width=width * 0.9, bottom=base, label=name)
        base += stems
    a.set_xlim(0, edges[-1])
    a.set_xlabel("diameter class (cm)")
    a.set_ylabel("stems/ha, mean over stands")
    a.set_title("Tree lists by diameter (young strata by height class left out)")
    a.legend(fontsize=8)

    stand_figure.assortment_panel(ax[0, 1], strata, len(st))
    stand_figure.thinning_panel(ax[1, 0], st)
    stand_figure.stand_totals_panel(ax[1, 1], st, "CO2", "CO2 in the trees (t/ha)")
    ax[1, 1].set_title("CO2 in the trees: whole-tree dry mass x carbon fraction x 44/12")
    fig.tight_layout()
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    plots.save(fig, path)


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (stands.InventoryError, ValueError) as exc:
        print(f"stand_report: {exc}", file=sys.stderr)
        sys.exit(2)
    except growcalc.ModelError as exc:
        print(f"stand_report: {exc}", file=sys.stderr)
        sys.exit(1)
