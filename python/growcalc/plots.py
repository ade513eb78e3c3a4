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


def save(fig: Any, path: str) -> None:
    """Writes the figure in the format its file name asks for, then closes it."""
    fmt = file_format(path)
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
    for lg in bucking.logs:
        c = colours(idents.index(lg.ident) % 10)
        seg = (h >= lg.bottom - 1e-9) & (h <= lg.top + 1e-9)
        ax.fill_between(h[seg], -d[seg] / 2, d[seg] / 2, color=c, alpha=0.75)
        ax.axvline(lg.top, color="k", lw=0.8)
        ax.text((lg.bottom + lg.top) / 2, 0, f"{lg.ident:g}", ha="center", va="center", fontsize=8)
    for ident in idents:
        ax.plot([], [], color=colours(idents.index(ident) % 10), lw=6, label=f"log type {ident:g}")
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
    not grow with the inventory.  Four panels: stems by diameter class and
    species group, mean biomass per hectare by component and species group,
    stands by whole-tree biomass, strata by basal area and biomass.
    ``figure_format``: png, pdf or svg where ``path`` does not end in one."""
    from .stands import kernel as k
    fmt = figure_format or file_format(path)
    plt = _pyplot()
    from matplotlib.colors import LogNorm
    rows = summary["rows"]
    n_stands = max(int(rows["stands"]), 1)
    words = k.GROUP_WORDS
    fig, ax = plt.subplots(2, 2, figsize=(13, 9), dpi=100, layout="constrained")

    a = ax[0, 0]
    stems = np.asarray(summary["stems_by_diameter"], dtype=float) / n_stands
    mids = (np.arange(k.DIAMETER_BINS) + 0.5) * k.DIAMETER_BIN
    base = np.zeros(k.DIAMETER_BINS)
    for g, word in enumerate(words):
        a.bar(mids, stems[g], width=k.DIAMETER_BIN * 0.9, bottom=base, label=word)
        base += stems[g]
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
    a.stairs(np.asarray(summary["stands_by_mass"], dtype=float), edges, fill=True, color="#4c7a34")
    a.set_xlabel(f"whole-tree dry mass of the stand (t/ha; the last bin holds all above {edges[-2]:g})")
    a.set_ylabel("stands")
    a.set_title(f"{int(rows['stands']):,} stands", fontsize=10)

    a = ax[1, 1]
    grid = np.asarray(summary["strata_by_ba_and_mass"], dtype=float)
    ba_edges = np.arange(k.BA_BINS + 1) * k.BA_BIN
    if grid.any():
        mesh = a.pcolormesh(ba_edges, edges, np.ma.masked_equal(grid.T, 0), norm=LogNorm(), cmap="viridis")
        fig.colorbar(mesh, ax=a, label="strata")
    a.set_xlabel("basal area of the tree list (m2/ha)")
    a.set_ylabel("whole-tree dry mass (t/ha)")
    a.set_title("Strata: basal area and biomass", fontsize=10)
    try:
        fig.savefig(path, format=fmt, metadata=_UNDATED.get(fmt))
    finally:
        plt.close(fig)
