"""Pictures of model results: class distributions and bucked stems.

Matplotlib (the ``plot`` extra: ``pip install 'growcalc[plot]'``) is
imported on first use with the Agg backend, so nothing here needs a
display.  The file format follows the file name: .png, .pdf or .svg.
Figures use Matplotlib's constrained layout and wrap long title lines, so
that nothing is clipped at the edges.

Conventions of every figure of the package:

* ids and labels drawn are shortened to :data:`LABEL_LENGTH` characters
  with an ellipsis (:func:`short_label`), so that a very long stand id costs
  no time and stays inside the figure;
* warnings of Matplotlib (and its log messages) never reach the terminal;
* a numeric colour or axis range runs between the 2nd and 98th percentiles
  of the values (:data:`ROBUST_PERCENTILES`, :func:`robust_limits`), values
  outside it are drawn at its ends and marked, so that one stratum measured
  in millimetres does not make every other stand one colour;
* categorical columns have a fixed palette each (:data:`PALETTES`:
  development class, species, proposed operation; booleans as two
  categories "no" and "yes"), whatever values a run has;
* strata with data errors (the stands table's ``data_error``, else the
  strata with above_range or below_range warnings) are hatched on the map
  and left out of colour ranges and the summary figure's panels, which
  count them in a caption line.
"""

from __future__ import annotations

import contextlib
import math
import os
import re
import textwrap
import warnings
from typing import Any, Iterator, Mapping, Sequence

import numpy as np

from . import catalogue

FORMATS = {".png": "png", ".pdf": "pdf", ".svg": "svg"}
INSTALL_HINT = "pip install 'growcalc[plot]'"
_UNDATED = {"pdf": {"CreationDate": None}, "svg": {"Date": None}}
_TITLE_WIDTH = 110          # characters a title line holds at 9 pt on the 9-inch figure


LABEL_LENGTH = 24            # characters of an id or label drawn in a figure, the last an ellipsis
ROBUST_PERCENTILES = (2.0, 98.0)   # the colour and axis ranges of numeric values


class MissingMatplotlib(ImportError):
    """Matplotlib is not installed; the message says how to install it."""


def have_matplotlib() -> bool:
    """Whether the figures can be drawn (Matplotlib importable)."""
    import importlib.util
    try:
        return importlib.util.find_spec("matplotlib") is not None
    except (ImportError, ValueError):
        return False


def short_label(value: Any, length: int = LABEL_LENGTH) -> str:
    """An id or label as drawn: at most ``length`` characters, the last an
    ellipsis where it was longer.  Long texts are cut before they are
    formatted, so that their length costs no time."""
    if isinstance(value, str):
        return value if len(value) <= length else value[:length - 1] + "\u2026"
    if isinstance(value, (float, np.floating)) and float(value).is_integer():
        value = int(value)
    return short_label(str(value), length)


@contextlib.contextmanager
def quiet() -> Iterator[None]:
    """Matplotlib's warnings and log messages kept off the terminal."""
    import logging
    log = logging.getLogger("matplotlib")
    level = log.level
    log.setLevel(logging.ERROR)
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            yield
    finally:
        log.setLevel(level)


def robust_limits(values: Any) -> tuple[float, float]:
    """The colour or axis range of numeric values: their 2nd and 98th
    percentiles (:data:`ROBUST_PERCENTILES`) of the finite ones; (nan, nan)
    where there are none."""
    v = np.asarray(values, dtype=np.float64)
    v = v[np.isfinite(v)]
    if not v.size:
        return math.nan, math.nan
    lo, hi = np.percentile(v, ROBUST_PERCENTILES)
    return float(lo), float(hi)


def file_format(path: str) -> str:
    """png, pdf or svg from the file name; ValueError for anything else."""
    ext = os.path.splitext(path)[1].lower()
    if ext not in FORMATS:
        raise ValueError(f"cannot tell the format of {path!r}: give a file name ending in "
                         ".png, .pdf or .svg")
    return FORMATS[ext]


def _pyplot() -> Any:
    try:
        import matplotlib
    except ModuleNotFoundError as exc:
        if exc.name != "matplotlib":
            raise
        raise MissingMatplotlib(f"plots need matplotlib, which is not installed: {INSTALL_HINT}") from None
    matplotlib.use("Agg", force=True)
    import matplotlib.pyplot as plt
    return plt


def _title(*lines: str) -> str:
    return "\n".join(textwrap.fill(line, _TITLE_WIDTH, break_long_words=False,
                                    break_on_hyphens=False) for line in lines if line)


def save(fig: Any, path: str, fmt: str | None = None, tight: bool = False) -> None:
    """Writes the figure in ``fmt`` or the format its file name asks for,
    then closes it; ``tight``: cut to what is drawn (a map, whose equal
    aspect leaves margins and whose legend stands outside the axes)."""
    fmt = fmt or file_format(path)
    extra = {"bbox_inches": "tight", "pad_inches": 0.15} if tight else {}
    try:
        # no dates in the file: the same figure gives the same bytes
        with quiet():
            fig.savefig(path, format=fmt, metadata=_UNDATED.get(fmt), **extra)
    finally:
        _pyplot().close(fig)


def class_columns(m: catalogue.Model) -> tuple[str, str] | None:
    """(class column, stems column) of a model whose rows are classes of
    trees, or None: the columns the catalogue marks with the roles
    ``class`` and ``stems``."""
    roles = {c.role: c.name for c in m.columns if c.role}
    if m.is_scalar or "class" not in roles or "stems" not in roles:
        return None
    return roles["class"], roles["stems"]


def _size_column(m: catalogue.Model, role: str) -> str | None:
    """The class column where it is of this role (diameter, height), else
    the column of that role."""
    klass = next(c for c in m.columns if c.role == "class")
    unit = {"diameter": "cm", "height": "m"}[role]
    if klass.unit == unit:
        return klass.name
    return next((c.name for c in m.columns if c.role == role), None)


def _width(x: np.ndarray) -> float:
    d = np.diff(np.sort(x))
    d = d[d > 0]
    return float(np.min(d)) * 0.85 if len(d) else 0.8


def stand_summary(m: catalogue.Model, rows: np.ndarray) -> dict[str, float]:
    """Stem number, basal area and mean sizes of a list of classes."""
    cols = class_columns(m)
    if cols is None:
        raise ValueError(f"{m.name} has no rows of tree classes")
    klass, stems = cols
    n = rows[stems]
    out = {"classes": float(len(rows)), "N": float(np.sum(n))}
    diam, height = _size_column(m, "diameter"), _size_column(m, "height")
    total = out["N"]
    if diam is not None:
        d = rows[diam]
        out["BA"] = float(np.sum(n * math.pi * (d / 200.0) ** 2))
        d2 = np.sum(n * d ** 2)
        out["D_g"] = float(np.sum(n * d ** 3) / d2) if d2 > 0 else math.nan
    if height is not None and total > 0:
        out["H_mean"] = float(np.sum(n * rows[height]) / total)
    return out


def _fmt(v: object) -> str:
    return f"{v:.4g}" if isinstance(v, float) else str(v)


def distribution_figure(m: catalogue.Model, rows: np.ndarray, inputs: Mapping[str, float],
                        title: str | None = None) -> tuple[Any, dict[str, float]]:
    """Bars of stems per hectare by class, stand variables and inputs in the
    title: (figure, the stand variables shown)."""
    cols = class_columns(m)
    if cols is None:
        raise ValueError(f"{m.name} has no rows of tree classes to plot")
    klass, stems = cols
    units = {c.name: c.unit for c in m.columns}
    summary = stand_summary(m, rows)
    plt = _pyplot()
    fig, ax = plt.subplots(figsize=(9, 5.5), dpi=100, layout="constrained")
    x = rows[klass]
    ax.bar(x, rows[stems], width=_width(x), color="#4c7a34", edgecolor="#2d4a1e")
    ax.set_xlabel(f"{klass} ({units[klass]})")
    ax.set_ylabel(f"{stems} ({units[stems]})")
    stand = ", ".join(f"{k}={_fmt(v)}" for k, v in summary.items())
    given = ", ".join(f"{k}={v:g}" for k, v in inputs.items())
    ax.set_title(_title(title or m.name, stand, given), fontsize=9)
    ax.grid(axis="y", alpha=0.3)
    return fig, summary


def distribution(m: catalogue.Model, rows: np.ndarray, inputs: Mapping[str, float], path: str,
                 title: str | None = None) -> dict[str, float]:
    """distribution_figure written to path (.png, .pdf or .svg); returns the
    stand variables shown."""
    file_format(path)
    fig, summary = distribution_figure(m, rows, inputs, title)
    save(fig, path)
    return summary


def stem_figure(stem: Any, bucking: Any, title: str = "") -> Any:
    """The stem outline by height with the logs of its best bucking
    (a growcalc.stem.Stem and Bucking)."""
    plt = _pyplot()
    fig, ax = plt.subplots(figsize=(9, 5.5), dpi=100, layout="constrained")
    h, d = stem.heights, stem.diameters
    ax.fill_between(h, -d / 2, d / 2, color="#d9c7a3", edgecolor="#7a5c2e", label="stem")
    colours = plt.get_cmap("tab10")
    idents = sorted({lg.ident for lg in bucking.logs})
    # a log of a named assortment (the default log types) by its name and length
    names = {lg.ident: f"{lg.assortment} {lg.length:.1f} m" if getattr(lg, "assortment", "")
             else f"log type {lg.ident:g}" for lg in bucking.logs}
    for lg in bucking.logs:
        c = colours(idents.index(lg.ident) % 10)
        seg = (h >= lg.bottom - 1e-9) & (h <= lg.top + 1e-9)
        ax.fill_between(h[seg], -d[seg] / 2, d[seg] / 2, color=c, alpha=0.75)
        ax.axvline(lg.top, color="k", lw=0.8)
        ax.text((lg.bottom + lg.top) / 2, 0, f"{lg.ident:g}", ha="center", va="center", fontsize=8)
    for ident in idents:
        ax.plot([], [], color=colours(idents.index(ident) % 10), lw=6, label=names[ident])
    ax.set_xlabel("height (m)")
    ax.set_ylabel("radius (cm)")
    ax.set_title(_title(title, f"best bucking: {len(bucking.logs)} logs, value {bucking.value:.4g}, "
                        f"volume {bucking.volume:.4g} m³"), fontsize=9)
    ax.legend(loc="upper right", fontsize=8)
    ax.grid(alpha=0.3)
    return fig


def stem(stem: Any, bucking: Any, path: str, title: str = "") -> None:
    """stem_figure written to path (.png, .pdf or .svg)."""
    file_format(path)
    save(stem_figure(stem, bucking, title), path)


def stands_figure(summary: Mapping[str, Any], path: str, selector: str, aggregate: str,
                  figure_format: str | None = None, holding: Any = None) -> None:
    """The summary figure of a stands run, from the sums of its blocks'
    summaries (:func:`growcalc.stands.kernel.block_summary`), whose size does
    not grow with the inventory.  Six panels: stems by diameter class and
    species group, mean biomass per hectare by component and species group,
    the stands' whole-tree biomass (a bar per stand for a few, else a
    histogram), strata by basal area and biomass (a point per stratum for a
    few, else counts in cells), volume by assortment and species, the
    stands' thinning status; with the run's ``holding`` table (one row of
    totals) a seventh: area, volume by assortment, value and carbon of the
    holding.  Strata with data errors are left out and counted in the
    caption; axes run to robust limits.
    ``figure_format``: png, pdf or svg where ``path`` does not end in one."""
    fmt = figure_format or file_format(path)
    with quiet():
        fig = summary_figure(summary, selector, aggregate, holding)
    save(fig, path, fmt)


def summary_figure(summary: Mapping[str, Any], selector: str, aggregate: str, holding: Any = None) -> Any:
    """The figure of :func:`stands_figure`, not yet written."""
    from .stands import kernel as k
    plt = _pyplot()
    from matplotlib.colors import LogNorm
    rows = summary["rows"]
    error_strata, error_stands = int(summary.get("error_strata", 0)), int(summary.get("error_stands", 0))
    shown_stands = max(int(rows["stands"]) - error_stands, 1)
    words = k.GROUP_WORDS
    layout = [["stems", "mass"], ["stands", "strata"], ["volume", "thinning"]]
    if _holding_has_area(holding):
        layout.append(["holding", "holding"])
    ratios = [1.0] * 3 + [0.4] * (len(layout) - 3)
    fig, axes = plt.subplot_mosaic(layout, figsize=(13, 13 + 5.2 * (len(layout) - 3) * 0.4), dpi=100,
                                   layout="constrained", height_ratios=ratios)
    group_colours = [SPECIES_COLOURS["pine"], SPECIES_COLOURS["spruce"], SPECIES_COLOURS["white_birch"],
                     "#8c6bb1", "#7f7f7f", "#17becf"]

    a = axes["stems"]
    stems = np.asarray(summary["stems_by_diameter"], dtype=float) / shown_stands
    mids = (np.arange(k.DIAMETER_BINS) + 0.5) * k.DIAMETER_BIN
    base = np.zeros(k.DIAMETER_BINS)
    for g, word in enumerate(words):
        if stems[g].any():
            a.bar(mids, stems[g], width=k.DIAMETER_BIN * 0.9, bottom=base, label=word,
                  color=group_colours[g % len(group_colours)])
        base += stems[g]
    a.set_xlim(0, diameter_limit(stems, k.DIAMETER_BIN))
    a.set_xlabel("diameter class (cm)")
    a.set_ylabel("stems (1/ha), mean over stands")
    a.set_title(_title(f"Tree lists of {int(rows['strata']) - error_strata:,} strata ({selector})"),
                fontsize=10)
    if stems.any():
        a.legend(fontsize=8)

    a = axes["mass"]
    mass = np.asarray(summary["mass_by_group"], dtype=float) / shown_stands
    used = [g for g in range(len(words)) if mass[g].any()] or list(range(len(words)))
    base = np.zeros(len(used))
    for c, name in enumerate(k.MASSES):
        a.bar([words[g] for g in used], mass[used, c], bottom=base, label=name.replace("_", " "))
        base += mass[used, c]
    a.set_xlabel("species group")
    a.set_ylabel("dry mass (t/ha), mean over stands")
    a.set_title(_title(f"Dry mass by component, whole tree ({aggregate} + stem)"), fontsize=10)
    a.legend(fontsize=8, ncols=2)

    edges = np.arange(k.MASS_BINS + 1) * k.MASS_BIN
    a = axes["stands"]
    rows_of_few = summary.get("few_stands")
    few = None
    if rows_of_few is not None and len(rows_of_few["stand"]):   # under SMALL_TABLE stands: a bar each
        import pandas
        few = pandas.DataFrame({c: np.asarray(v, dtype=float) if c != "stand" else v
                                for c, v in rows_of_few.items()})
        stand_totals_panel(a, few, "total", "whole-tree dry mass (t/ha)")
    else:
        counts = np.asarray(summary["stands_by_mass"], dtype=float)
        a.stairs(counts, edges, fill=True, color="#4c7a34")
        top = _robust_bin(counts, edges)
        a.set_xlim(0, top)
        a.set_xlabel("whole-tree dry mass of the stand (t/ha)")
        a.set_ylabel("stands")
        a.set_title(f"{shown_stands:,} stands", fontsize=10)

    a = axes["strata"]
    points = summary.get("few_strata")
    if points is not None and len(points["ba"]):
        ba = np.array([np.nan if v is None else v for v in points["ba"]], dtype=float)
        total = np.array([np.nan if v is None else v for v in points["total"]], dtype=float)
        group = np.asarray(points["group"], dtype=int)
        (x0, x1), (y0, y1) = _axis(ba), _axis(total)
        for g, word in enumerate(words):
            mine = group == g
            if mine.any():
                a.scatter(np.clip(ba[mine], x0, x1), np.clip(total[mine], y0, y1), s=18, alpha=0.8,
                          color=group_colours[g % len(group_colours)], label=f"{word} ({int(mine.sum()):,})")
        beyond = (ba < x0) | (ba > x1) | (total < y0) | (total > y1)
        if beyond.any():
            a.scatter(np.clip(ba[beyond], x0, x1), np.clip(total[beyond], y0, y1), s=60,
                      facecolor="none", edgecolor="black", label=f"beyond the axes, at their edge "
                                                                 f"({int(beyond.sum()):,})")
        a.set_xlim(x0, x1)
        a.set_ylim(y0, y1)
        a.legend(fontsize=8)
        a.set_title(f"{len(ba):,} strata: basal area and biomass", fontsize=10)
    else:
        grid = np.asarray(summary["strata_by_ba_and_mass"], dtype=float)
        ba_edges = np.arange(k.BA_BINS + 1) * k.BA_BIN
        if grid.any():
            # counts on a log scale where they span decades; axes to the cells of robust limits
            norm = LogNorm() if grid.max() >= 10 else None
            mesh = a.pcolormesh(ba_edges, edges, np.ma.masked_equal(grid.T, 0), norm=norm, cmap="viridis")
            fig.colorbar(mesh, ax=a, label="strata in the cell")
            a.set_xlim(0, _robust_bin(grid.sum(axis=1), ba_edges))
            a.set_ylim(0, _robust_bin(grid.sum(axis=0), edges))
        a.set_title("Strata: basal area and biomass (counts)", fontsize=10)
    a.set_xlabel("basal area of the tree list (m2/ha)")
    a.set_ylabel("whole-tree dry mass (t/ha)")

    volume = summary.get("volume_by_species") or {}
    if volume:      # the volume sums by species as the strata of one row each
        import pandas
        by_species = pandas.DataFrame([{"species_name": name, **v} for name, v in volume.items()])
        assortment_panel(axes["volume"], by_species, shown_stands)
    else:
        axes["volume"].set_title("Volume by assortment (best bucking)")
        axes["volume"].set_ylabel("volume over bark (m3/ha)")
    if few is not None:
        thinning_panel(axes["thinning"], few.assign(thinning_due=few["thinning_due"].astype(bool)))
    else:
        _thinning_grid(axes["thinning"], np.asarray(summary["stands_by_thinning"], dtype=float))
    if "holding" in axes:
        holding_panel(axes["holding"], holding)
    failed = int(rows["failures"])
    caption = f"{int(rows['strata']):,} strata of {int(rows['stands']):,} stands; " \
              f"{failed:,} {'stratum' if failed == 1 else 'strata'} failed"
    if error_strata:
        caption += (f"; {error_strata:,} {'stratum' if error_strata == 1 else 'strata'} with data "
                    f"errors (in {error_stands:,} {'stand' if error_stands == 1 else 'stands'}) left "
                    "out of every panel: see the warnings table")
    fig.suptitle(_title(caption), fontsize=9, x=0.01, ha="left")
    return fig


def _robust_bin(counts: np.ndarray, edges: np.ndarray) -> float:
    """The right end of a histogram's axis: the edge below which
    ROBUST_PERCENTILES[1] % of the counts lie, plus one bin."""
    c = np.asarray(counts, dtype=float)
    if not c.sum():
        return float(edges[min(10, len(edges) - 1)])
    k = int(np.searchsorted(np.cumsum(c) / c.sum(), ROBUST_PERCENTILES[1] / 100.0)) + 2
    return float(edges[min(k, len(edges) - 1)])


def _axis(values: np.ndarray) -> tuple[float, float]:
    """An axis from zero (or below, for negative values) to the robust upper
    limit with a margin; the whole range where values are few."""
    v = values[np.isfinite(values)]
    if not v.size:
        return 0.0, 1.0
    lo, hi = robust_limits(v) if v.size >= 200 else (float(v.min()), float(v.max()))
    lo = min(0.0, lo)
    hi = hi + 0.08 * (hi - lo) if hi > lo else lo + 1.0
    return lo, hi


def _holding_has_area(holding: Any) -> bool:
    """Whether the holding table has totals to show: its stands with an
    area (without any, every total is 0 and the panel would say nothing)."""
    if holding is None or not len(holding):
        return False
    if "stands_with_area" not in holding.columns:
        return True
    return bool(holding["stands_with_area"].sum() > 0)


def holding_panel(ax: Any, holding: Any) -> None:
    """The holding's totals (the ``holding`` table's row, its numbers
    summed where it has several): area, volume by assortment, value and
    carbon, a tile each with its number and unit."""
    row = holding.select_dtypes("number").sum(numeric_only=True)
    items: list[tuple[str, float, str]] = []
    if "area" in row:
        items.append(("area", float(row["area"]), "ha"))
    if "stem_volume" in row:
        items.append(("stem volume", float(row["stem_volume"]), "m3"))
    items += [(f"{c.removeprefix('volume_').replace('_', ' ')}", float(row[c]), "m3")
              for c in row.index if c.startswith("volume_")]
    for c, unit in (("value", "price units"), ("carbon", "t"), ("CO2", "t")):
        if c in row:
            items.append((c, float(row[c]), unit))
    ax.set_axis_off()
    n = max(len(items), 1)
    from matplotlib.patches import FancyBboxPatch
    for k, (name, v, unit) in enumerate(items):
        x = (k + 0.5) / n
        ax.add_patch(FancyBboxPatch((k / n + 0.01, 0.08), 1 / n - 0.02, 0.8, boxstyle="round,pad=0.01",
                                    transform=ax.transAxes, facecolor="#eef3e8", edgecolor="#4c7a34"))
        number = "not estimated" if not math.isfinite(v) else f"{v:,.0f}" if abs(v) >= 100 else f"{v:,.3g}"
        ax.text(x, 0.58, number, ha="center", va="center", fontsize=13, fontweight="bold",
                transform=ax.transAxes)
        ax.text(x, 0.3, f"{name}\n({unit})", ha="center", va="center", fontsize=9, transform=ax.transAxes)
    stands = int(row["stands"]) if "stands" in row else None
    with_area = int(row["stands_with_area"]) if "stands_with_area" in row else stands
    title = "The holding: totals"
    if with_area is not None:
        title += f" of {with_area:,} stands"
        if stands is not None and with_area < stands:
            title += f" with an area (of {stands:,}; the others have none)"
    ax.set_title(title, fontsize=10)


def _thinning_grid(ax: Any, grid: np.ndarray) -> None:
    """The thinning panel of a run of many stands from its counts of stands
    by status, dominant height and basal area (a point per occupied cell,
    its area by the count)."""
    from .stands import kernel as k
    h_mid = (np.arange(k.H_BINS) + 0.5) * k.H_BIN
    ba_mid = (np.arange(k.BA_BINS) + 0.5) * k.BA_BIN
    most = max(float(grid.max()), 1.0)
    for s, status in enumerate(k.THINNING_STATUS):
        i, j = np.nonzero(grid[s])
        ax.scatter(h_mid[i], ba_mid[j], s=4 + 60 * grid[s][i, j] / most, color=_STATUS_COLOURS[status],
                   alpha=0.6, label=f"{status} ({int(grid[s].sum()):,})")
    ax.set_xlabel("dominant height (m)")
    ax.set_ylabel("basal area (m2/ha)")
    ax.legend(fontsize=8, loc="upper left")
    ax.set_title(f"Thinning status of {int(grid.sum()):,} stands (Thinning_limits_KV_ZRV)", fontsize=10)


# --- categories and their fixed palettes ---------------------------------------------

# The fixed palette of each categorical column: code table -> {name: colour}
# (the names of the catalogue's code tables, as the guide has them), and the
# texts of the proposals' operation.  A run draws a category in the same
# colour whatever other categories it has.
SPECIES_COLOURS = {"pine": "#e08214", "spruce": "#1b7837", "white_birch": "#a6d96a",
                   "pubescent_birch": "#66bd63", "aspen": "#fee08b", "grey_alder": "#8c6bb1",
                   "black_alder": "#5e3c99", "other_coniferous": "#b35806",
                   "other_broadleaved": "#c2a5cf"}
DEVELOPMENT_CLASS_COLOURS = {"young_seedling": "#ffffb2", "advanced_seedling": "#c2e699",
                             "young_thinning": "#78c679", "advanced_thinning": "#31a354",
                             "mature": "#006837"}
OPERATION_COLOURS = {"none": "#d9d9d9", "thinning": "#2b8cbe", "regeneration felling": "#d7301f",
                     "tending": "#fdae6b"}
BOOLEAN_COLOURS = {"no": "#d9d9d9", "yes": "#d7301f"}
# column -> (code table whose codes the column holds, or None for texts; colours by name)
PALETTES: dict[str, tuple[str | None, Mapping[str, str]]] = {
    "main_species": ("species", SPECIES_COLOURS), "species": ("species", SPECIES_COLOURS),
    "species_name": (None, SPECIES_COLOURS),
    "development_class": ("development_class", DEVELOPMENT_CLASS_COLOURS),
    "operation": (None, OPERATION_COLOURS)}
MISSING_COLOUR = "#f0f0f0"
ERROR_REASONS = ("above_range", "below_range")   # warnings that mark a stratum's data as wrong
ERROR_COLOUR = "#c51b7d"
_OTHER_COLOURS = ("#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b", "#e377c2",
                  "#7f7f7f", "#bcbd22", "#17becf")


def code_label(code: Any) -> str:
    """A code's name as a legend shows it: words, after the Finnish code
    its label gives where it gives one ("02 young thinning")."""
    words = code.name.replace("_", " ")
    m = re.search(r"Finnish ([0-9A-Z]+)", code.label or "")
    return f"{m.group(1)} {words}" if m else words


def categories(column: str, values: Any) -> list[tuple[Any, str, str]] | None:
    """(value, legend label, colour) of each category of a categorical
    column, in the palette's order, for the values present (missing ones
    left out); None for a numeric column.  Booleans are "no" and "yes",
    codes are named by their code table, other texts get colours in sorted
    order."""
    v = np.asarray(values)
    if v.dtype == bool or (v.dtype == object and len(v) and all(isinstance(x, (bool, np.bool_))
                                                                for x in v if x is not None)):
        present = {bool(x) for x in v if x is not None}
        return [(b, name, BOOLEAN_COLOURS[name]) for b, name in ((False, "no"), (True, "yes"))
                if b in present]
    table, colours = PALETTES.get(column, (None, {}))
    if table is not None:
        codes = catalogue.code_tables()[table].codes
        f = v.astype(np.float64)
        present = set(f[np.isfinite(f)].tolist())
        out = [(c.value, code_label(c), colours.get(c.name, _OTHER_COLOURS[k % 10]))
               for k, c in enumerate(codes) if c.value in present]
        known = {c.value for c in codes}
        out += [(x, f"{x:g}", _OTHER_COLOURS[k % 10]) for k, x in enumerate(sorted(present - known))]
        return out
    if v.dtype.kind in "fiu":
        return None
    texts = sorted({str(x) for x in v if x is not None and not (isinstance(x, float) and x != x)})
    order = [t for t in colours if t in texts] + [t for t in texts if t not in colours]
    return [(t, t, colours.get(t, _OTHER_COLOURS[k % 10])) for k, t in enumerate(order)]


def error_stands(stands: Any, warnings_table: Any = None) -> np.ndarray:
    """Which stands hold a stratum with a data error: the stands table's
    bool ``data_error`` where it has one, else the stands with an
    above_range or below_range warning (a value beyond any stand's)."""
    if "data_error" in stands.columns:
        return np.asarray(stands["data_error"].fillna(False), dtype=bool)
    if warnings_table is None or not len(warnings_table):
        return np.zeros(len(stands), dtype=bool)
    bad = warnings_table["reason"].isin(ERROR_REASONS)
    ids = {_key(x) for x in warnings_table.loc[bad, "stand"].tolist()}
    return np.array([_key(x) in ids for x in stands["stand"].tolist()], dtype=bool)


def _key(v: Any) -> Any:
    """A stand id comparable across tables (7, 7.0 and "7" alike)."""
    if isinstance(v, (float, np.floating)) and float(v).is_integer():
        return int(v)
    if isinstance(v, np.integer):
        return int(v)
    return v


# --- the map --------------------------------------------------------------------------

MAX_MAP_LABELS = 400     # stands up to which the map tries to label each one


def stand_map(stands: Any, path: str, column: str = "total", label: str | None = None,
              title: str = "", warnings_table: Any = None) -> None:
    """:func:`stand_map_figure` written to path (.png, .pdf or .svg)."""
    file_format(path)
    with quiet():
        fig = stand_map_figure(stands, column, label, title, warnings_table)
    save(fig, path, tight=True)


def stand_map_figure(stands: Any, column: str = "total", label: str | None = None,
                     title: str = "", warnings_table: Any = None) -> Any:
    """The stand polygons (a GeoDataFrame, as :func:`growcalc.gis.write_stands`
    returns it) coloured by ``column`` and written to path (.png, .pdf or
    .svg): stand ids as labels (those that would overlap left out), a scale
    bar and north arrow, the coordinate system named.  A categorical column
    (:func:`categories`) gets a legend of its categories in their fixed
    colours; a numeric one a colour bar from :func:`robust_limits` with the
    stands beyond it dotted; stands with data errors (:func:`error_stands`)
    are hatched and out of the range; stands without a value are pale grey."""
    if column not in stands.columns:
        raise ValueError(f"no column {column!r} to colour the map by; the stands table has "
                         f"{', '.join(c for c in stands.columns if c != stands.geometry.name)}")
    plt = _pyplot()
    from matplotlib.patches import Patch
    with quiet():
        fig, ax = plt.subplots(figsize=(9, 7.5), dpi=100, layout="constrained")
        what = label or column.replace("_", " ")
        errors = error_stands(stands, warnings_table)
        cats = categories(column, stands[column].to_numpy())
        handles: list = []
        notes: list[str] = []
        if cats is not None:
            raw = stands[column].to_numpy()
            colour = np.full(len(stands), MISSING_COLOUR, dtype=object)
            for value, name, c in cats:
                same = np.array([_same_category(x, value) for x in raw])
                colour[same] = c
                handles.append(Patch(facecolor=c, edgecolor="#404040", label=f"{name} ({int(same.sum()):,})"))
            stands.plot(ax=ax, color=list(colour), edgecolor="#404040", linewidth=0.5)
            missing = (colour == MISSING_COLOUR) & ~errors
            if missing.any():
                handles.append(Patch(facecolor=MISSING_COLOUR, edgecolor="#404040",
                                     label=f"no value ({int(missing.sum()):,})"))
        else:
            values = np.asarray(stands[column], dtype=np.float64)
            known = np.isfinite(values) & ~errors
            lo, hi = robust_limits(values[known])
            if known.any():
                from matplotlib.colors import Normalize
                if not hi > lo:
                    lo, hi = lo - 0.5, hi + 0.5
                norm = Normalize(lo, hi)
                cmap = plt.get_cmap("viridis")
                from matplotlib.colors import to_hex
                ramp = [to_hex(cmap(norm(min(max(x, lo), hi)))) if k else MISSING_COLOUR
                        for x, k in zip(values.tolist(), known.tolist())]
                stands.plot(ax=ax, color=ramp, edgecolor="#404040", linewidth=0.5)
                outside = known & ((values < lo) | (values > hi))
                if outside.any():
                    stands[outside].plot(ax=ax, facecolor="none", edgecolor="black", hatch="..",
                                         linewidth=1.2)
                    handles.append(Patch(facecolor="white", edgecolor="black", hatch="..",
                                         label=f"beyond the colour range ({int(outside.sum()):,})"))
                from matplotlib.cm import ScalarMappable
                extend = {(False, False): "neither", (True, False): "min", (False, True): "max",
                          (True, True): "both"}[(bool((values[known] < lo).any()), bool((values[known] > hi).any()))]
                fig.colorbar(ScalarMappable(norm, cmap), ax=ax, shrink=0.7, extend=extend, location="bottom",
                             aspect=35, label=f"{what}; colours from the {ROBUST_PERCENTILES[0]:g}th to the "
                                              f"{ROBUST_PERCENTILES[1]:g}th percentile of the stands")
            else:
                stands.plot(ax=ax, color=MISSING_COLOUR, edgecolor="#404040", linewidth=0.5)
            missing = ~np.isfinite(values) & ~errors
            if missing.any():
                handles.append(Patch(facecolor=MISSING_COLOUR, edgecolor="#404040",
                                     label=f"no value ({int(missing.sum()):,})"))
        if errors.any():
            stands[errors].plot(ax=ax, facecolor="white", edgecolor=ERROR_COLOUR, hatch="////",
                                linewidth=1.2)
            handles.append(Patch(facecolor="white", edgecolor=ERROR_COLOUR, hatch="////",
                                 label=f"data error ({int(errors.sum()):,})"))
            n = int(errors.sum())
            notes.append(f"{n:,} {'stand' if n == 1 else 'stands'} with data errors hatched, not in the colours")
        if handles:
            ax.legend(handles=handles, loc="upper left", bbox_to_anchor=(1.01, 1.0), fontsize=8,
                      title=what if cats is not None else None, title_fontsize=8, frameon=False)
        ax.set_aspect("equal")
        crs = getattr(stands, "crs", None)
        units = crs.axis_info[0].unit_name if crs is not None and crs.axis_info else ""
        ax.set_xlabel(f"easting ({units})" if units else "x")
        ax.set_ylabel(f"northing ({units})" if units else "y")
        ax.tick_params(labelsize=8)
        ax.ticklabel_format(style="plain", useOffset=False)
        _stand_labels(fig, ax, stands)
        _north_arrow(ax)
        if units in ("metre", "meter", "metres"):
            _scale_bar(ax)
        named = f"coordinate system: {crs.name}" + (f" (EPSG:{crs.to_epsg()})" if crs.to_epsg() else "") \
            if crs is not None else "coordinate system not given"
        ax.set_title(_title(title or f"{len(stands):,} stands by {what}", named, *notes), fontsize=9)
    return fig


def _same_category(x: Any, value: Any) -> bool:
    if x is None or (isinstance(x, float) and x != x):
        return False
    if isinstance(value, bool):
        return bool(x) == value
    if isinstance(value, str):
        return str(x) == value
    try:
        return float(x) == value
    except (TypeError, ValueError):
        return False


def _stand_labels(fig: Any, ax: Any, stands: Any) -> None:
    """Stand ids at a point inside each polygon, larger stands first; a
    label that would overlap one already placed is left out (as are all
    of them beyond MAX_MAP_LABELS stands)."""
    if len(stands) > MAX_MAP_LABELS:
        return
    geometry = stands.geometry
    order = np.argsort(-geometry.area.to_numpy(), kind="stable")
    points = geometry.representative_point()
    fig.canvas.draw()
    renderer = fig.canvas.get_renderer()
    placed: list = []
    for i in order:
        g = geometry.iloc[i]
        if g is None or g.is_empty:
            continue
        pt = points.iloc[i]
        t = ax.text(pt.x, pt.y, short_label(stands["stand"].iloc[i]), ha="center", va="center",
                    fontsize=7, color="black", zorder=5,
                    bbox={"boxstyle": "round,pad=0.15", "facecolor": "white", "alpha": 0.6,
                          "edgecolor": "none"})
        box = t.get_window_extent(renderer)
        if any(box.overlaps(b) for b in placed):
            t.remove()
        else:
            placed.append(box)


def _north_arrow(ax: Any) -> None:
    ax.annotate("N", xy=(0.96, 0.97), xytext=(0.96, 0.87), xycoords="axes fraction",
                ha="center", va="center", fontsize=10, fontweight="bold",
                arrowprops={"arrowstyle": "-|>", "color": "black", "lw": 1.5}, zorder=6)


def _scale_bar(ax: Any) -> None:
    """A scale bar of a round length, about a fifth of the map's width (metres)."""
    from mpl_toolkits.axes_grid1.anchored_artists import AnchoredSizeBar  # type: ignore[import-untyped]
    x0, x1 = ax.get_xlim()
    want = (x1 - x0) / 5
    if not want > 0:
        return
    step = 10 ** math.floor(math.log10(want))
    length = max(m * step for m in (1, 2, 5) if m * step <= want)
    text = f"{length / 1000:g} km" if length >= 1000 else f"{length:g} m"
    ax.add_artist(AnchoredSizeBar(ax.transData, length, text, "lower right", pad=0.5, sep=4,
                                  frameon=True, size_vertical=(ax.get_ylim()[1] - ax.get_ylim()[0]) / 150,
                                  fontproperties={"size": 8}))


# --- stand assessment panels (the stands summary figure) ---------------------------

SMALL_TABLE = 30    # stands up to which a panel shows one bar per stand

_STATUS_COLOURS = {"due": "#c0392b", "not due": "#4c7a34", "no curve": "#9e9e9e"}


def assortment_panel(ax: Any, strata: Any, n_stands: int) -> None:
    """Volume by assortment per species: mean m³/ha over the stands of each
    assortment (``volume_*`` columns) and the leftover, stacked per
    species by name."""
    names = [c for c in strata.columns if c.startswith("volume_")] + ["leftover"]
    species = strata["species_name"].astype(str).to_numpy() if len(strata) else np.zeros(0, str)
    order = list(dict.fromkeys(species[np.argsort(strata["species"].to_numpy(), kind="stable")]))
    base = np.zeros(len(order))
    for c in names:
        v = strata.groupby("species_name")[c].sum(min_count=1).reindex(order).fillna(0).to_numpy()
        v = v / max(n_stands, 1)
        ax.bar(order, v, bottom=base, label=c.removeprefix("volume_"))
        base += v
    ax.set_ylabel("m3/ha over bark, mean over stands")
    ax.set_title("Volume by assortment (best bucking)", fontsize=10)
    ax.set_xlabel("species")
    if order:
        ax.legend(fontsize=8)
    ax.tick_params(axis="x", labelsize=8)


def thinning_status(stands: Any) -> np.ndarray:
    """"due", "not due" or "no curve" for each stand."""
    due = stands["thinning_due"].to_numpy(dtype=bool)
    curve = np.isfinite(stands["thinning_limit"].to_numpy(dtype=float))
    return np.where(~curve, "no curve", np.where(due, "due", "not due"))


def thinning_panel(ax: Any, stands: Any) -> None:
    """Thinning status of the stands: under SMALL_TABLE stands a bar of
    basal area per stand with its thinning limit and the band to leave,
    else the stands' basal area against dominant height, coloured by
    status."""
    status = thinning_status(stands)
    ba = stands["ba"].to_numpy(dtype=float)
    counts = {s: int((status == s).sum()) for s in _STATUS_COLOURS}
    if len(stands) < SMALL_TABLE:
        x = np.arange(len(stands))
        ax.bar(x, ba, color=[_STATUS_COLOURS[s] for s in status])
        limit = stands["thinning_limit"].to_numpy(dtype=float)
        lo, hi = stands["thinning_lower"].to_numpy(dtype=float), stands["thinning_upper"].to_numpy(dtype=float)
        ax.scatter(x, limit, marker="_", s=400, color="black", label="thinning limit", zorder=3)
        ax.vlines(x, lo, hi, color="black", linewidth=3, alpha=0.35, label="band after thinning")
        ax.set_xticks(x, [short_label(s) for s in stands["stand"]], rotation=90 if len(x) > 12 else 0, fontsize=8)
        ax.set_xlabel("stand")
        ax.set_ylabel("basal area (m2/ha)")
    else:
        h = stands["H_dom"].to_numpy(dtype=float)
        for s, colour in _STATUS_COLOURS.items():
            mine = status == s
            ax.scatter(h[mine], ba[mine], s=6, color=colour, alpha=0.6, label=f"{s} ({counts[s]:,})")
        ax.set_xlabel("dominant height (m)")
        ax.set_ylabel("basal area (m2/ha)")
    if len(stands) < SMALL_TABLE:
        from matplotlib.patches import Patch
        handles = [Patch(color=c, label=f"{s} ({counts[s]:,})") for s, c in _STATUS_COLOURS.items()]
        ax.legend(handles=handles + ax.get_legend_handles_labels()[0], fontsize=8, ncols=3,
                  loc="upper left")
        top = np.nanmax(np.concatenate([ba, limit, hi, [1.0]]))
        ax.set_ylim(0, top * 1.3)     # room for the legend above the bars
    else:
        ax.legend(fontsize=8, loc="upper left")
    ax.set_title(f"Thinning status of {len(stands):,} stands (Thinning_limits_KV_ZRV)", fontsize=10)


def stand_totals_panel(ax: Any, stands: Any, column: str = "total", label: str = "") -> None:
    """The stands' whole-tree dry mass: one bar per stand under SMALL_TABLE
    stands, else a histogram."""
    v = stands[column].to_numpy(dtype=float)
    if len(stands) < SMALL_TABLE:
        ax.bar(np.arange(len(v)), v, color="#4c7a34")
        ax.set_xticks(np.arange(len(v)), [short_label(s) for s in stands["stand"]],
                      rotation=90 if len(v) > 12 else 0, fontsize=8)
        ax.set_xlabel("stand")
        ax.set_ylabel(label or column)
    else:
        ax.hist(v[np.isfinite(v)], bins=60, color="#4c7a34")
        ax.set_xlabel(label or column)
        ax.set_ylabel("stands")
    ax.set_title(f"{len(stands):,} stands", fontsize=10)


def diameter_limit(stems_by_d: np.ndarray, width: float) -> float:
    """The right end of a diameter axis: the largest class whose bar can be
    seen (at least 1/500 of the highest bar: thinner bars are below a
    pixel at the figure's size), plus one; a few very thick trees of a
    large inventory then do not stretch the axis."""
    total = np.asarray(stems_by_d).sum(axis=0)
    top = float(total.max()) if total.size else 0.0
    occupied = np.flatnonzero(total > top / 500) if top > 0 else np.array([], dtype=int)
    return (occupied[-1] + 2) * width if occupied.size else 10 * width
