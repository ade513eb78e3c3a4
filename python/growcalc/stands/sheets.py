"""Stand sheets: one PDF page per stand, what a forest owner's plan shows
for it, drawn from a stands run's own tables (nothing is computed again).

A page holds the stand's variables (area where known, main species, age,
site, basal area, stems, mean diameter and height, dominant height,
development class by its name, stem volume, value, carbon and CO2, thinning
status, and the proposed operation where the run has a ``proposals``
table), its tree list as a diameter histogram by species, its height curve
(class heights by diameter, a line per species), volume by assortment, and
the plausibility warnings of its strata.

``growcalc stands ... --sheets [FILE.pdf]`` (and ``--sheet-stands ID,...``),
:func:`growcalc.stands.write_run` (``sheets=``, ``sheet_stands=``) and
:func:`write_sheets` for a finished run's directory write them.  At most
:data:`MAX_SHEETS` stands get a page: the first ones of the stands table, or
those asked for (unknown ids are refused, naming the closest).
"""

from __future__ import annotations

import os
from typing import Any, Iterable, Sequence

import numpy as np

from .. import catalogue, plots

MAX_SHEETS = 200          # pages of one stand sheet PDF (about a second each)
DIAMETER_BIN = 2.0        # cm: the bins of a sheet's diameter histogram
_WARNINGS_SHOWN = 8       # warnings listed on a page (the rest counted)
PAGE = (8.27, 11.69)      # A4 portrait, inches


def _read(root: str, table: str, fmt: str, stands: Sequence[Any] | None = None) -> Any:
    """A table of a run under ``root`` (None where the run has none), only
    the rows of ``stands`` when given."""
    from . import writing
    import pandas as pd
    path = writing.table_path(root, table, fmt)
    if not os.path.exists(path):
        return None
    if fmt == "csv":
        if stands is None:
            return pd.read_csv(path)
        keys = {plots.category_key(s) for s in stands}
        parts = [c[[plots.category_key(v) in keys for v in c["stand"].tolist()]]
                 for c in pd.read_csv(path, chunksize=200_000)]
        return pd.concat(parts, ignore_index=True) if parts else pd.DataFrame()
    if stands is None:
        return pd.read_parquet(path)
    return pd.read_parquet(path, filters=[("stand", "in", list(stands))])


def choose_stands(stands: Any, wanted: Iterable[Any] | None = None) -> list[int]:
    """Row positions in the stands table of the stands that get a page: the
    first MAX_SHEETS, or those of ``wanted`` (ids as given or as text: 7,
    7.0 and "7" are one stand) in the order asked.  ValueError for an id
    the table does not hold, or more than MAX_SHEETS of them."""
    ids = stands["stand"].tolist()
    if wanted is None:
        return list(range(min(len(ids), MAX_SHEETS)))
    by_text: dict[str, int] = {}
    for i, v in enumerate(ids):
        by_text.setdefault(_text(v), i)
    out: list[int] = []
    for w in wanted:
        at = by_text.get(_text(w))
        if at is None:
            raise ValueError(f"--sheet-stands: no stand {plots.short_label(w)!r} in the stands table"
                             f"{catalogue.did_you_mean(str(w), list(by_text)[:100_000])}")
        out.append(at)
    out = list(dict.fromkeys(out))
    if len(out) > MAX_SHEETS:
        raise ValueError(f"--sheet-stands: {len(out):,} stands asked for; a sheet PDF holds at most "
                         f"{MAX_SHEETS}")
    return out


def _text(v: Any) -> str:
    k = plots.category_key(v)
    if isinstance(k, str):
        try:
            f = float(k)
            return str(int(f)) if f.is_integer() else k.strip()
        except ValueError:
            return k.strip()
    return str(k)


def write_sheets(root: str, fmt: str, path: str, wanted: Iterable[Any] | None = None) -> int:
    """The stand sheets of the run whose tables are under ``root`` (its
    output directory, or the partial one while it is written) as one PDF at
    ``path``; returns the pages written."""
    plt = plots.pyplot()
    from matplotlib.backends.backend_pdf import PdfPages
    stands = _read(root, "stands", fmt)
    rows = choose_stands(stands, wanted)
    chosen = stands.iloc[rows].reset_index(drop=True)
    ids = chosen["stand"].tolist()
    tables = {t: _read(root, t, fmt, ids) for t in ("trees", "strata", "warnings", "proposals")}
    if tables["trees"] is not None and tables["strata"] is not None:   # the written tree table is compact
        from . import writing
        tables["trees"] = writing.with_stratum_columns(tables["trees"], tables["strata"])
    with plots.quiet(), PdfPages(path, metadata={"CreationDate": None, "Title": "stand sheets"}) as pdf:
        if not len(chosen):
            fig = plt.figure(figsize=PAGE)
            fig.text(0.5, 0.5, "no stands in this run", ha="center")
            pdf.savefig(fig)
            plt.close(fig)
        for i in range(len(chosen)):
            fig = sheet_figure(chosen.iloc[i], tables)
            pdf.savefig(fig)
            plt.close(fig)
    return max(len(chosen), 1)


def _of(table: Any, stand: Any) -> Any:
    if table is None or not len(table):
        return table
    key = plots.category_key(stand)
    return table[[plots.category_key(v) == key for v in table["stand"].tolist()]]


def _value(row: Any, column: str, digits: int = 3) -> str | None:
    if column not in row.index:
        return None
    v = row[column]
    if v is None or (isinstance(v, float) and not np.isfinite(v)):
        return "not estimated"
    if isinstance(v, (bool, np.bool_)):
        return "yes" if v else "no"
    if isinstance(v, (float, np.floating)):
        return f"{v:,.{digits}g}" if abs(v) < 10 ** digits else f"{v:,.0f}"
    return plots.short_label(v, 40)


def _code_name(table: str, v: Any) -> str:
    try:
        f = float(v)
    except (TypeError, ValueError):
        return "not estimated"
    if not np.isfinite(f):
        return "not estimated"
    name = catalogue.code_tables()[table].name_of(f)
    return f"{name} ({f:g})" if name else f"{f:g}"


def stand_lines(stand: Any, proposal: Any = None, error: bool = False) -> list[tuple[str, str]]:
    """(label, value with unit) of the variables a sheet lists for a stand
    row (``error``: the stand has a stratum with a data error)."""
    out: list[tuple[str, str]] = []

    def add(label: str, column: str, unit: str = "", digits: int = 3) -> None:
        v = _value(stand, column, digits)
        if v is not None:
            out.append((label, f"{v} {unit}".rstrip() if v != "not estimated" else v))
    add("area", "area", "ha")
    if "main_species" in stand.index:
        out.append(("main species", _code_name("species", stand["main_species"])))
    add("age", "Age", "a")
    if "site" in stand.index:
        out.append(("site type", _code_name("site_type", stand["site"])))
    if "development_class" in stand.index:
        out.append(("development class", _code_name("development_class", stand["development_class"])))
    add("strata", "strata")
    add("basal area", "ba", "m2/ha")
    add("stems", "stems", "1/ha", 4)
    add("mean diameter D_g", "D_g", "cm")
    add("mean height H_g", "H_g", "m")
    add("dominant height", "H_dom", "m")
    add("stem volume", "stem_volume", "m3/ha", 4)
    add("value", "value", "per ha", 5)
    add("whole-tree dry mass", "total", "t/ha", 4)
    add("carbon", "carbon", "t/ha")
    add("CO2", "CO2", "t/ha", 4)
    if "thinning_due" in stand.index:
        limit = _value(stand, "thinning_limit")
        due = "due" if bool(stand["thinning_due"]) else "not due"
        out.append(("thinning", f"{due} (limit {limit} m2/ha)" if limit != "not estimated" else
                    "no thinning curve"))
    if proposal is not None and len(proposal):
        p = proposal.iloc[0]
        out.append(("proposed operation", str(p.get("operation", ""))))
        for c in proposal.columns:
            if c not in ("stand", "operation", "row") and isinstance(p[c], (float, np.floating)) \
                    and np.isfinite(p[c]):
                out.append((c.replace("_", " "), _value(p, c) or ""))
    if error:
        out.append(("data error", "yes: see the warnings below"))
    return out


def sheet_figure(stand: Any, tables: dict) -> Any:
    """One stand's page (a Matplotlib figure, A4 portrait)."""
    plt = plots.pyplot()
    sid = stand["stand"]
    trees, strata = _of(tables.get("trees"), sid), _of(tables.get("strata"), sid)
    warnings, proposal = _of(tables.get("warnings"), sid), _of(tables.get("proposals"), sid)
    # a fixed page layout (A4 is always the same size; faster than a computed one)
    fig = plt.figure(figsize=PAGE, dpi=100)
    grid = fig.add_gridspec(4, 2, height_ratios=[1.25, 1, 1, 0.55], left=0.09, right=0.97,
                            top=0.93, bottom=0.03, hspace=0.42, wspace=0.28)
    fig.suptitle(f"Stand {plots.short_label(sid)}", fontsize=14, fontweight="bold", y=0.975)

    a = fig.add_subplot(grid[0, 0])
    a.axis("off")
    error = bool(plots.error_stands(stand.to_frame().T, warnings)[0])
    lines = stand_lines(stand, proposal, error)
    for k, (label, value) in enumerate(lines):
        y = 1 - (k + 0.5) / max(len(lines), 14)
        a.text(0.0, y, label, fontsize=8.5, transform=a.transAxes, va="center")
        a.text(0.55, y, value, fontsize=8.5, transform=a.transAxes, va="center", fontweight="bold")
    a.set_title("The stand", fontsize=10, loc="left")

    a = fig.add_subplot(grid[0, 1])
    _strata_table(a, strata)

    a = fig.add_subplot(grid[1, :])
    _diameter_panel(a, trees)
    a = fig.add_subplot(grid[2, 0])
    _height_panel(a, trees)
    a = fig.add_subplot(grid[2, 1])
    _volume_panel(a, stand)
    a = fig.add_subplot(grid[3, :])
    _warnings_panel(a, warnings)
    return fig


def _text_panel(ax: Any, title: str, rows: Any, empty: str, y: float) -> bool:
    """A panel of text without axes: its title, and ``empty`` said where
    there are no rows (False: nothing more to draw)."""
    ax.axis("off")
    ax.set_title(title, fontsize=10, loc="left")
    if rows is None or not len(rows):
        ax.text(0, y, empty, fontsize=8, transform=ax.transAxes)
        return False
    return True


def _strata_table(ax: Any, strata: Any) -> None:
    if not _text_panel(ax, "Strata", strata, "no stratum of this stand succeeded", 0.9):
        return
    cols = [("species", "species_name", ""), ("BA", "ba", "m2/ha"), ("stems", "stems", "1/ha"),
            ("D_g", "D_g", "cm"), ("H_g", "H_g", "m"), ("volume", "stem_volume", "m3/ha")]
    cols = [c for c in cols if c[1] in strata.columns]
    head = [f"{n}\n{u}" if u else n for n, _, u in cols]
    body = [[plots.short_label(r[c], 16) if not isinstance(r[c], (float, np.floating)) else
             ("-" if not np.isfinite(r[c]) else f"{r[c]:.4g}") for _, c, _ in cols]
            for _, r in strata.head(12).iterrows()]
    widths = [0.26] + [0.148] * (len(cols) - 1)
    t = ax.table(cellText=body, colLabels=head, loc="upper left", cellLoc="right", colWidths=widths)
    t.auto_set_font_size(False)
    t.set_fontsize(7.5)
    t.scale(1, 1.25)
    if len(strata) > 12:
        ax.text(0, 0, f"... and {len(strata) - 12} more strata", fontsize=7.5, transform=ax.transAxes)


def _species_colour(name: str, k: int) -> str:
    return plots.SPECIES_COLOURS.get(name, plots.OTHER_COLOURS[k % 10])


def _tree_panel(ax: Any, title: str, xlabel: str, ylabel: str, trees: Any) -> bool:
    """A panel of the tree list: its title and axis labels (False: no trees to draw)."""
    ax.set_title(title, fontsize=10, loc="left")
    ax.set_xlabel(xlabel)
    ax.set_ylabel(ylabel)
    return trees is not None and len(trees) > 0


def _diameter_panel(ax: Any, trees: Any) -> None:
    if not _tree_panel(ax, "Tree list: stems by diameter class and species", "diameter class (cm)",
                       "stems (1/ha)", trees):
        return
    t = trees[np.isfinite(trees["d"].to_numpy(dtype=float))]
    if not len(t):
        return
    # the strata's classes summed into bins of DIAMETER_BIN cm, stacked by species
    d = t["d"].to_numpy(dtype=float)
    edges = np.arange(0.0, (np.floor(d.max() / DIAMETER_BIN) + 2) * DIAMETER_BIN, DIAMETER_BIN)
    base = np.zeros(len(edges) - 1)
    for k, (name, mine) in enumerate(t.groupby("species_name", sort=False)):
        counts, _ = np.histogram(mine["d"].to_numpy(dtype=float), edges, weights=mine["stems"].to_numpy())
        ax.bar(edges[:-1] + DIAMETER_BIN / 2, counts, width=DIAMETER_BIN * 0.9, bottom=base,
               label=str(name).replace("_", " "), color=_species_colour(str(name), k))
        base += counts
    ax.set_xlim(0, edges[-1])
    ax.legend(fontsize=8)
    ax.grid(axis="y", alpha=0.3)


def _height_panel(ax: Any, trees: Any) -> None:
    if not _tree_panel(ax, "Height curve (class heights)", "diameter (cm)", "height (m)", trees):
        return
    order = list(dict.fromkeys(trees["species_name"].astype(str)))
    labelled: set = set()
    for _, t in trees.groupby("stratum", sort=False):        # a curve per stratum, coloured by species
        t = t.sort_values("d")
        name = str(t["species_name"].iloc[0])
        ax.plot(t["d"], t["h"], marker="o", ms=2.5, lw=1, color=_species_colour(name, order.index(name)),
                label=None if name in labelled else name.replace("_", " "))
        labelled.add(name)
    d, h = trees["d"].to_numpy(dtype=float), trees["h"].to_numpy(dtype=float)
    if np.isfinite(d).any() and np.isfinite(h).any():
        ax.set_xlim(0, np.nanmax(d) * 1.05 + 0.5)
        ax.set_ylim(0, np.nanmax(h) * 1.08 + 0.5)
    ax.legend(fontsize=8)
    ax.grid(alpha=0.3)


def _volume_panel(ax: Any, stand: Any) -> None:
    ax.set_title("Volume by assortment (best bucking)", fontsize=10, loc="left")
    cols = [c for c in stand.index if str(c).startswith("volume_")] + \
        (["leftover"] if "leftover" in stand.index else [])
    values = np.array([float(stand[c]) for c in cols], dtype=float)
    names = [str(c).removeprefix("volume_") for c in cols]
    bars = ax.bar(names, np.nan_to_num(values), color="#8c6d31")
    for b, v in zip(bars, values):
        ax.text(b.get_x() + b.get_width() / 2, b.get_height(), "not estimated" if not np.isfinite(v)
                else f"{v:.3g}", ha="center", va="bottom", fontsize=8)
    ax.set_ylabel("volume over bark (m3/ha)")
    ax.margins(y=0.15)


def _warnings_panel(ax: Any, warnings: Any) -> None:
    if not _text_panel(ax, "Plausibility warnings", warnings, "none", 0.85):
        return
    import textwrap
    lines: list[str] = []
    for _, w in warnings.head(_WARNINGS_SHOWN).iterrows():
        text = f"stratum {plots.short_label(w.get('stratum', ''), 8)}: {str(w['text'])[:300]}"
        lines += textwrap.wrap(text, 135, subsequent_indent="    ")
    if len(warnings) > _WARNINGS_SHOWN:
        lines.append(f"... and {len(warnings) - _WARNINGS_SHOWN} more (see the warnings table)")
    ax.text(0, 0.95, "\n".join(lines[:12]), fontsize=7, transform=ax.transAxes, va="top",
            linespacing=1.4)
