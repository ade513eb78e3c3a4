"""The summary figure of a stands run, drawn from the sums of its blocks'
summaries (:mod:`growcalc.stands.summary`), whose size does not grow with
the inventory; its panels (assortments, thinning status, the stands'
totals, the holding) are drawn here too.  Matplotlib is imported on first
use (:func:`growcalc.plots.pyplot`).
"""

from __future__ import annotations

import math
from typing import Any, Mapping

import numpy as np

from .. import plots
from .kernel import GROUP_WORDS, MASSES
from .summary import (BA_BIN, BA_BINS, DIAMETER_BIN, DIAMETER_BINS, H_BIN, H_BINS, MASS_BIN, MASS_BINS, THINNING_STATUS, SMALL_TABLE, thinning_status)


def stands_figure(summary: Mapping[str, Any], path: str, selector: str, aggregate: str,
                  figure_format: str | None = None, holding: Any = None) -> None:
    """The summary figure of a stands run, from the sums of its blocks'
    summaries (:func:`growcalc.stands.summary.block_summary`), whose size does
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
    fmt = figure_format or plots.file_format(path)
    with plots.quiet():
        fig = summary_figure(summary, selector, aggregate, holding)
    plots.save(fig, path, fmt)


def summary_figure(summary: Mapping[str, Any], selector: str, aggregate: str, holding: Any = None) -> Any:
    """The figure of :func:`stands_figure`, not yet written."""
    plt = plots.pyplot()
    from matplotlib.colors import LogNorm
    rows = summary["rows"]
    error_strata, error_stands = int(summary.get("error_strata", 0)), int(summary.get("error_stands", 0))
    shown_stands = max(int(rows["stands"]) - error_stands, 1)
    words = GROUP_WORDS
    layout = [["stems", "mass"], ["stands", "strata"], ["volume", "thinning"]]
    if _holding_has_area(holding):
        layout.append(["holding", "holding"])
    ratios = [1.0] * 3 + [0.4] * (len(layout) - 3)
    fig, axes = plt.subplot_mosaic(layout, figsize=(13, 13 + 5.2 * (len(layout) - 3) * 0.4), dpi=100,
                                   layout="constrained", height_ratios=ratios)
    group_colours = [plots.SPECIES_COLOURS["pine"], plots.SPECIES_COLOURS["spruce"], plots.SPECIES_COLOURS["white_birch"],
                     "#8c6bb1", "#7f7f7f", "#17becf"]

    a = axes["stems"]
    stems = np.asarray(summary["stems_by_diameter"], dtype=float) / shown_stands
    mids = (np.arange(DIAMETER_BINS) + 0.5) * DIAMETER_BIN
    base = np.zeros(DIAMETER_BINS)
    for g, word in enumerate(words):
        if stems[g].any():
            a.bar(mids, stems[g], width=DIAMETER_BIN * 0.9, bottom=base, label=word,
                  color=group_colours[g % len(group_colours)])
        base += stems[g]
    a.set_xlim(0, diameter_limit(stems, DIAMETER_BIN))
    a.set_xlabel("diameter class (cm)")
    a.set_ylabel("stems (1/ha), mean over stands")
    a.set_title(plots.wrapped_title(f"Tree lists of {int(rows['strata']) - error_strata:,} strata ({selector})"),
                fontsize=10)
    if stems.any():
        a.legend(fontsize=8)

    a = axes["mass"]
    mass = np.asarray(summary["mass_by_group"], dtype=float) / shown_stands
    used = [g for g in range(len(words)) if mass[g].any()] or list(range(len(words)))
    base = np.zeros(len(used))
    for c, name in enumerate(MASSES):
        a.bar([words[g] for g in used], mass[used, c], bottom=base, label=name.replace("_", " "))
        base += mass[used, c]
    a.set_xlabel("species group")
    a.set_ylabel("dry mass (t/ha), mean over stands")
    a.set_title(plots.wrapped_title(f"Dry mass by component, whole tree ({aggregate} + stem)"), fontsize=10)
    a.legend(fontsize=8, ncols=2)

    edges = np.arange(MASS_BINS + 1) * MASS_BIN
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
        ba_edges = np.arange(BA_BINS + 1) * BA_BIN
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
    fig.suptitle(plots.wrapped_title(caption), fontsize=9, x=0.01, ha="left")
    return fig


def _robust_bin(counts: np.ndarray, edges: np.ndarray) -> float:
    """The right end of a histogram's axis: the edge below which
    plots.ROBUST_PERCENTILES[1] % of the counts lie, plus one bin."""
    c = np.asarray(counts, dtype=float)
    if not c.sum():
        return float(edges[min(10, len(edges) - 1)])
    k = int(np.searchsorted(np.cumsum(c) / c.sum(), plots.ROBUST_PERCENTILES[1] / 100.0)) + 2
    return float(edges[min(k, len(edges) - 1)])


def _axis(values: np.ndarray) -> tuple[float, float]:
    """An axis from zero (or below, for negative values) to the robust upper
    limit with a margin; the whole range where values are few."""
    v = values[np.isfinite(values)]
    if not v.size:
        return 0.0, 1.0
    lo, hi = plots.robust_limits(v) if v.size >= 200 else (float(v.min()), float(v.max()))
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
    h_mid = (np.arange(H_BINS) + 0.5) * H_BIN
    ba_mid = (np.arange(BA_BINS) + 0.5) * BA_BIN
    most = max(float(grid.max()), 1.0)
    for s, status in enumerate(THINNING_STATUS):
        i, j = np.nonzero(grid[s])
        ax.scatter(h_mid[i], ba_mid[j], s=4 + 60 * grid[s][i, j] / most, color=_STATUS_COLOURS[status],
                   alpha=0.6, label=f"{status} ({int(grid[s].sum()):,})")
    ax.set_xlabel("dominant height (m)")
    ax.set_ylabel("basal area (m2/ha)")
    ax.legend(fontsize=8, loc="upper left")
    ax.set_title(f"Thinning status of {int(grid.sum()):,} stands (Thinning_limits_KV_ZRV)", fontsize=10)


# --- stand assessment panels ---------------------------------------------------------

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
        ax.set_xticks(x, [plots.short_label(s) for s in stands["stand"]], rotation=90 if len(x) > 12 else 0, fontsize=8)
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
        ax.set_xticks(np.arange(len(v)), [plots.short_label(s) for s in stands["stand"]],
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
