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
from .plausibility import ERROR_REASONS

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


def pyplot() -> Any:
    try:
        import matplotlib
    except ModuleNotFoundError as exc:
        if exc.name != "matplotlib":
            raise
        raise MissingMatplotlib(f"plots need matplotlib, which is not installed: {INSTALL_HINT}") from None
    matplotlib.use("Agg", force=True)
    import matplotlib.pyplot as plt
    return plt


def wrapped_title(*lines: str) -> str:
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
        pyplot().close(fig)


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
    plt = pyplot()
    fig, ax = plt.subplots(figsize=(9, 5.5), dpi=100, layout="constrained")
    x = rows[klass]
    ax.bar(x, rows[stems], width=_width(x), color="#4c7a34", edgecolor="#2d4a1e")
    ax.set_xlabel(f"{klass} ({units[klass]})")
    ax.set_ylabel(f"{stems} ({units[stems]})")
    stand = ", ".join(f"{k}={_fmt(v)}" for k, v in summary.items())
    given = ", ".join(f"{k}={v:g}" for k, v in inputs.items())
    ax.set_title(wrapped_title(title or m.name, stand, given), fontsize=9)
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
    plt = pyplot()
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
    ax.set_title(wrapped_title(title, f"best bucking: {len(bucking.logs)} logs, value {bucking.value:.4g}, "
                        f"volume {bucking.volume:.4g} m³"), fontsize=9)
    ax.legend(loc="upper right", fontsize=8)
    ax.grid(alpha=0.3)
    return fig


def stem(stem: Any, bucking: Any, path: str, title: str = "") -> None:
    """stem_figure written to path (.png, .pdf or .svg)."""
    file_format(path)
    save(stem_figure(stem, bucking, title), path)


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
ERROR_COLOUR = "#c51b7d"
OTHER_COLOURS = ("#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b", "#e377c2",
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
        out = [(c.value, code_label(c), colours.get(c.name, OTHER_COLOURS[k % 10]))
               for k, c in enumerate(codes) if c.value in present]
        known = {c.value for c in codes}
        out += [(x, f"{x:g}", OTHER_COLOURS[k % 10]) for k, x in enumerate(sorted(present - known))]
        return out
    if v.dtype.kind in "fiu":
        return None
    texts = sorted({str(x) for x in v if x is not None and not (isinstance(x, float) and x != x)})
    order = [t for t in colours if t in texts] + [t for t in texts if t not in colours]
    return [(t, t, colours.get(t, OTHER_COLOURS[k % 10])) for k, t in enumerate(order)]


def error_stands(stands: Any, warnings_table: Any = None) -> np.ndarray:
    """Which stands hold a stratum with a data error: the stands table's
    bool ``data_error`` where it has one, else the stands with an
    above_range or below_range warning (a value beyond any stand's)."""
    if "data_error" in stands.columns:
        return np.asarray(stands["data_error"].fillna(False), dtype=bool)
    if warnings_table is None or not len(warnings_table):
        return np.zeros(len(stands), dtype=bool)
    bad = warnings_table["reason"].isin(ERROR_REASONS)
    ids = {category_key(x) for x in warnings_table.loc[bad, "stand"].tolist()}
    return np.array([category_key(x) in ids for x in stands["stand"].tolist()], dtype=bool)


def category_key(v: Any) -> Any:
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
    """The stand polygons (a GeoDataFrame, as :func:`growcalc.stands.maps.write_stands`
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
    plt = pyplot()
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
        ax.set_title(wrapped_title(title or f"{len(stands):,} stands by {what}", named, *notes), fontsize=9)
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
