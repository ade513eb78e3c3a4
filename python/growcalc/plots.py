"""Pictures of model results: class distributions and bucked stems.

Matplotlib (the ``plot`` extra: ``pip install 'growcalc[plot]'``) is
imported on first use with the Agg backend, so nothing here needs a
display.  The file format follows the file name: .png, .pdf or .svg.
Figures use Matplotlib's constrained layout and wrap long title lines, so
that nothing is clipped at the edges.
"""

from __future__ import annotations

import math
import os
import textwrap
from typing import Any, Mapping

import numpy as np

from . import catalogue

FORMATS = {".png": "png", ".pdf": "pdf", ".svg": "svg"}
INSTALL_HINT = "pip install 'growcalc[plot]'"
_UNDATED = {"pdf": {"CreationDate": None}, "svg": {"Date": None}}
_TITLE_WIDTH = 110          # characters a title line holds at 9 pt on the 9-inch figure


class MissingMatplotlib(ImportError):
    """Matplotlib is not installed; the message says how to install it."""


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


def save(fig: Any, path: str, fmt: str | None = None) -> None:
    """Writes the figure in ``fmt`` or the format its file name asks for,
    then closes it."""
    fmt = fmt or file_format(path)
    try:
        # no dates in the file: the same figure gives the same bytes
        fig.savefig(path, format=fmt, metadata=_UNDATED.get(fmt))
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
                  figure_format: str | None = None) -> None:
    """The summary figure of a stands run, from the sums of its blocks'
    summaries (:func:`growcalc.stands.kernel.block_summary`), whose size does
    not grow with the inventory.  Six panels: stems by diameter class and
    species group, mean biomass per hectare by component and species group,
    stands by whole-tree biomass, strata by basal area and biomass, volume
    by assortment and species, the stands' thinning status.
    ``figure_format``: png, pdf or svg where ``path`` does not end in one."""
    from .stands import kernel as k
    fmt = figure_format or file_format(path)
    plt = _pyplot()
    from matplotlib.colors import LogNorm
    rows = summary["rows"]
    n_stands = max(int(rows["stands"]), 1)
    words = k.GROUP_WORDS
    fig, ax = plt.subplots(3, 2, figsize=(13, 13), dpi=100, layout="constrained")

    a = ax[0, 0]
    stems = np.asarray(summary["stems_by_diameter"], dtype=float) / n_stands
    mids = (np.arange(k.DIAMETER_BINS) + 0.5) * k.DIAMETER_BIN
    base = np.zeros(k.DIAMETER_BINS)
    for g, word in enumerate(words):
        a.bar(mids, stems[g], width=k.DIAMETER_BIN * 0.9, bottom=base, label=word)
        base += stems[g]
    a.set_xlim(0, diameter_limit(stems, k.DIAMETER_BIN))
    a.set_xlabel("diameter class (cm)")
    a.set_ylabel("stems/ha, mean over stands")
    a.set_title(_title(f"Tree lists of {int(rows['strata']):,} strata ({selector})"), fontsize=10)
    a.legend()

    a = ax[0, 1]
    mass = np.asarray(summary["mass_by_group"], dtype=float) / n_stands
    base = np.zeros(len(words))
    for c, name in enumerate(k.MASSES):
        a.bar(words, mass[:, c], bottom=base, label=name.replace("_", " "))
        base += mass[:, c]
    a.set_ylabel("t/ha, mean over stands")
    a.set_title(_title(f"Dry mass by component, whole tree ({aggregate} + stem)"), fontsize=10)
    a.legend(fontsize=8)

    edges = np.arange(k.MASS_BINS + 1) * k.MASS_BIN
    a = ax[1, 0]
    rows_of_few = summary.get("few_stands")
    few = None
    if rows_of_few is not None and len(rows_of_few["stand"]):   # under SMALL_TABLE stands: a bar each
        import pandas
        few = pandas.DataFrame({c: np.asarray(v, dtype=float) if c != "stand" else v
                                for c, v in rows_of_few.items()})
        stand_totals_panel(a, few, "total", "whole-tree dry mass of the stand (t/ha)")
    else:
        a.stairs(np.asarray(summary["stands_by_mass"], dtype=float), edges, fill=True, color="#4c7a34")
        a.set_xlabel(f"whole-tree dry mass of the stand (t/ha; the last bin holds all above {edges[-2]:g})")
        a.set_ylabel("stands")
        a.set_title(f"{int(rows['stands']):,} stands", fontsize=10)

    a = ax[1, 1]
    grid = np.asarray(summary["strata_by_ba_and_mass"], dtype=float)
    ba_edges = np.arange(k.BA_BINS + 1) * k.BA_BIN
    if grid.any():
        # counts on a log scale where they span decades; axes to the cells in use
        norm = LogNorm() if grid.max() >= 10 else None
        mesh = a.pcolormesh(ba_edges, edges, np.ma.masked_equal(grid.T, 0), norm=norm, cmap="viridis")
        fig.colorbar(mesh, ax=a, label="strata")
        used_ba, used_mass = np.nonzero(grid)
        a.set_xlim(0, ba_edges[min(int(used_ba.max()) + 2, k.BA_BINS)])
        a.set_ylim(0, edges[min(int(used_mass.max()) + 2, k.MASS_BINS)])
    a.set_xlabel("basal area of the tree list (m2/ha)")
    a.set_ylabel("whole-tree dry mass (t/ha)")
    a.set_title("Strata: basal area and biomass", fontsize=10)

    volume = summary.get("volume_by_species") or {}
    if volume:      # the volume sums by species as the strata of one row each
        import pandas
        by_species = pandas.DataFrame([{"species_name": name, **v} for name, v in volume.items()])
        assortment_panel(ax[2, 0], by_species, n_stands)
    else:
        ax[2, 0].set_title("Volume by assortment (best bucking)")
    if few is not None:
        thinning_panel(ax[2, 1], few.assign(thinning_due=few["thinning_due"].astype(bool)))
    else:
        _thinning_grid(ax[2, 1], np.asarray(summary["stands_by_thinning"], dtype=float))
    save(fig, path, fmt)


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
    ax.set_title(f"Thinning status of {int(grid.sum()):,} stands (Thinning_limits_KV_ZRV)")


def stand_map(stands: Any, path: str, column: str = "total", label: str | None = None,
              title: str = "") -> None:
    """The stand polygons (a GeoDataFrame, as :func:`growcalc.gis.write_stands`
    returns it) coloured by ``column``, with a colour bar labelled ``label``;
    stands without a value are grey.  Written to path (.png, .pdf or .svg)."""
    file_format(path)
    if column not in stands.columns:
        raise ValueError(f"no column {column!r} to colour the map by; the stands table has "
                         f"{', '.join(c for c in stands.columns if c != stands.geometry.name)}")
    plt = _pyplot()
    fig, ax = plt.subplots(figsize=(9, 7.5), dpi=100, layout="constrained")
    values = np.asarray(stands[column], dtype=np.float64)
    known = np.isfinite(values)
    if (~known).any():
        stands[~known].plot(ax=ax, color="#d0d0d0", edgecolor="#808080", linewidth=0.4)
    if known.any():
        stands[known].plot(ax=ax, column=column, cmap="viridis", edgecolor="#404040", linewidth=0.4,
                           legend=True, legend_kwds={"label": label or column, "shrink": 0.8})
    ax.set_aspect("equal")
    crs = getattr(stands, "crs", None)
    ax.set_xlabel(f"x ({crs.axis_info[0].unit_name})" if crs is not None and crs.axis_info else "x")
    ax.set_ylabel(f"y ({crs.axis_info[1].unit_name})" if crs is not None and len(crs.axis_info) > 1 else "y")
    missing = f"; {int((~known).sum())} without a value (grey)" if (~known).any() else ""
    ax.set_title(_title(title or f"{len(stands):,} stands by {label or column}{missing}",
                        f"coordinate system {crs.to_string()}" if crs is not None else ""), fontsize=9)
    save(fig, path)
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
    ax.set_title("Volume by assortment (best bucking)")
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
        ax.set_xticks(x, [str(s) for s in stands["stand"]], rotation=90 if len(x) > 12 else 0, fontsize=8)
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
        ax.legend(handles=handles + ax.get_legend_handles_labels()[0], fontsize=8)
    else:
        ax.legend(fontsize=8, loc="upper left")
    ax.set_title(f"Thinning status of {len(stands):,} stands (Thinning_limits_KV_ZRV)")


def stand_totals_panel(ax: Any, stands: Any, column: str = "total", label: str = "") -> None:
    """The stands' whole-tree dry mass: one bar per stand under SMALL_TABLE
    stands, else a histogram."""
    v = stands[column].to_numpy(dtype=float)
    if len(stands) < SMALL_TABLE:
        ax.bar(np.arange(len(v)), v, color="#4c7a34")
        ax.set_xticks(np.arange(len(v)), [str(s) for s in stands["stand"]],
                      rotation=90 if len(v) > 12 else 0, fontsize=8)
        ax.set_xlabel("stand")
        ax.set_ylabel(label or column)
    else:
        ax.hist(v[np.isfinite(v)], bins=60, color="#4c7a34")
        ax.set_xlabel(label or column)
        ax.set_ylabel("stands")
    ax.set_title(f"{len(stands):,} stands")


def diameter_limit(stems_by_d: np.ndarray, width: float) -> float:
    """The right end of a diameter axis: the largest class with stems, plus one."""
    occupied = np.flatnonzero(np.asarray(stems_by_d).sum(axis=0) > 0)
    return (occupied[-1] + 2) * width if occupied.size else 10 * width
