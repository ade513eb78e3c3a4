"""Plausibility warnings: stand-table inputs outside their realistic ranges.

The ranges are the catalogue's (``catalogue.ranges()``, documented in the
user guide and shown by ``growcalc describe``).  :func:`check` takes the
prepared columns of a block of strata (and, for the basal-area check, the
basal area of each stratum's tree list) and returns the warnings table: one
row per warning, in input order, with the columns

==========  ================================================================
row         the stratum's position in the input (0-based)
stand       its stand
stratum     its stratum number
column      the column (or ratio) that is out of range
value       the value given (the ratio, the tree list's basal area)
reason      above_range, below_range, unknown_code, missing_code,
            ratio_outside or tree_list_ba (:data:`REASONS`)
hint        what probably happened ("diameters in mm?"), or ''
text        the whole warning in words
==========  ================================================================

Warnings never stop a run; with strict ranges each one fails its stratum
(:func:`failures` gives the stage and text).  NumPy only.
"""

from __future__ import annotations

from typing import Any, Iterator, Mapping

import numpy as np

from . import catalogue

BREAST_HEIGHT = 1.3   # m
REASONS = ("above_range", "below_range", "unknown_code", "missing_code", "ratio_outside", "tree_list_ba")
COLUMNS = ("row", "stand", "stratum", "column", "value", "reason", "hint", "text")
# The stage at which a warning fails its stratum under strict ranges.
STAGE = {"tree_list_ba": "tree list"}
MODEL = "plausibility"

_RANGES: list[catalogue.Ranges] = []


def ranges() -> catalogue.Ranges:
    """The catalogue's ranges, read once per process."""
    if not _RANGES:
        _RANGES.append(catalogue.ranges())
    return _RANGES[0]


def _unit(u: str) -> str:
    return f" {u}" if u else ""


def _slip(r: catalogue.Range, v: float) -> str:
    for s in r.slips:
        if r.low <= v / s.factor <= r.high:
            return f"{s.what} in {s.unit}?"
    return ""


class _Found:
    def __init__(self) -> None:
        self.parts: list[tuple[np.ndarray, str, np.ndarray, str, list[str], list[str]]] = []

    def add(self, at: np.ndarray, column: str, value: np.ndarray, reason: str,
            hints: list[str], texts: list[str]) -> None:
        if at.size:
            self.parts.append((at, column, value, reason, hints, texts))


def check(columns: Mapping[str, Any], rows: np.ndarray | None = None,
          tree_list_ba: np.ndarray | None = None, keeps_N: np.ndarray | None = None,
          r: catalogue.Ranges | None = None) -> dict[str, np.ndarray]:
    """The warnings table (a dict of equal-length columns, :data:`COLUMNS`)
    of prepared stand-table columns (numeric columns as float64, codes as
    numbers).  ``rows``: the input position of each stratum (default 0,
    1, ...).  ``tree_list_ba``: the basal area of each stratum's tree list,
    NaN where it has none; ``keeps_N``: where the tree list keeps the
    measured stem number rather than the basal area (the percent-point
    models with N measured), said in the warning."""
    r = ranges() if r is None else r
    n = len(np.asarray(columns["stand"]))
    rows = np.arange(n, dtype=np.int64) if rows is None else np.asarray(rows, dtype=np.int64)
    found = _Found()
    height = columns.get("H_gM")
    for v in r.variables:
        if v.name not in columns:
            continue
        x = np.asarray(columns[v.name], dtype=np.float64)
        given = np.isfinite(x) & ((x != 0) if v.zero_is_missing else True)
        for reason, out, bound, word in (("above_range", x > v.high, v.high, "above"),
                                         ("below_range", x < v.low, v.low, "below")):
            mask = given & out
            if reason == "below_range" and v.low_above_breast_height and height is not None:
                mask &= np.asarray(height, dtype=np.float64) > BREAST_HEIGHT
            at = np.flatnonzero(mask)
            hints = [_slip(v, x[i]) for i in at]
            extra = " for a stratum taller than breast height" if reason == "below_range" and \
                v.low_above_breast_height else ""
            texts = [f"{v.name} {x[i]:g}{_unit(v.unit)} {word} the realistic {bound:g}{_unit(v.unit)}"
                     f"{extra}" + (f": {h}" if h else "") for i, h in zip(at, hints)]
            found.add(at, v.name, x[at], reason, hints, texts)
    tables = catalogue.code_tables()
    for name, table_name in r.codes:
        if name not in columns:
            continue
        x = np.asarray(columns[name], dtype=np.float64)
        table = tables[table_name]
        at = np.flatnonzero(np.isnan(x))
        found.add(at, name, x[at], "missing_code", [""] * at.size,
                  [f"{name} is missing: no code of {table_name}"] * at.size)
        at = np.flatnonzero(np.isfinite(x) & ~np.isin(x, [c.value for c in table.codes]))
        listed = ", ".join(f"{c.value:g} {c.name}" for c in table.codes)
        found.add(at, name, x[at], "unknown_code", [""] * at.size,
                  [f"{name} {x[i]:g} is not a code of {table_name} ({listed}); models take it as "
                   "their 'any other value' case" for i in at])
    species = np.asarray(columns["species"], dtype=np.float64) if "species" in columns else np.full(n, np.nan)
    for q in r.ratios:
        if q.numerator not in columns or q.denominator not in columns:
            continue
        num = np.asarray(columns[q.numerator], dtype=np.float64)
        den = np.asarray(columns[q.denominator], dtype=np.float64)
        low, high = np.full(n, np.nan), np.full(n, np.nan)
        for codes, lo, hi in sorted(q.species, key=lambda s: len(s[0]) > 0):  # the rest first
            sel = np.isin(species, codes) if codes else np.ones(n, dtype=bool)
            low[sel], high[sel] = lo, hi
        with np.errstate(divide="ignore", invalid="ignore"):
            ratio = num / den
        inside = _inside(r, q.numerator, num) & _inside(r, q.denominator, den)  # else warned already
        at = np.flatnonzero(inside & (den >= q.start) & (num > BREAST_HEIGHT) & ((ratio < low) | (ratio > high)))
        found.add(at, q.name, ratio[at], "ratio_outside", [""] * at.size,
                  [f"{q.name} {ratio[i]:.3g}{_unit(q.unit)} ({q.numerator} {num[i]:g}, {q.denominator} "
                   f"{den[i]:g}) outside {low[i]:g} to {high[i]:g} for species {species[i]:g}" for i in at])
    if tree_list_ba is not None and "BA" in columns:
        ba = np.asarray(columns["BA"], dtype=np.float64)
        tl = np.asarray(tree_list_ba, dtype=np.float64)
        with np.errstate(divide="ignore", invalid="ignore"):
            off = np.abs(tl - ba) / ba
        at = np.flatnonzero(np.isfinite(off) & (off > r.tree_list_ba))
        keeps = np.zeros(n, dtype=bool) if keeps_N is None else np.asarray(keeps_N, dtype=bool)
        N = np.asarray(columns.get("N", np.zeros(n)), dtype=np.float64)
        hints = ["the percent-point models keep the measured N, not BA" if keeps[i] else "" for i in at]
        found.add(at, "BA", tl[at], "tree_list_ba", hints,
                  [f"the tree list's basal area {tl[i]:.4g} m2/ha is {100 * off[i]:.1f} % off the "
                   f"stratum's BA {ba[i]:g} m2/ha (more than {100 * r.tree_list_ba:g} %)"
                   + (f": the percent-point models keep the measured N {N[i]:g}/ha, not BA" if keeps[i] else "")
                   for i in at])
    return _table(found, columns, rows)


def _inside(r: catalogue.Ranges, name: str, x: np.ndarray) -> np.ndarray:
    v = r.of(name)
    return np.ones(x.shape, dtype=bool) if v is None else (x >= v.low) & (x <= v.high)


def _table(found: _Found, columns: Mapping[str, Any], rows: np.ndarray) -> dict[str, np.ndarray]:
    stand = np.asarray(columns["stand"])
    stratum = np.asarray(columns["stratum"]) if "stratum" in columns else np.zeros(len(stand), np.int64)
    if not found.parts:
        return {"row": np.zeros(0, np.int64), "stand": stand[:0], "stratum": stratum[:0],
                **{c: np.zeros(0, object) for c in ("column",)}, "value": np.zeros(0),
                **{c: np.zeros(0, object) for c in ("reason", "hint", "text")}}
    at = np.concatenate([p[0] for p in found.parts])
    order = np.argsort(at, kind="stable")
    at = at[order]

    def joined(k: int, per_item: bool) -> np.ndarray:
        if per_item:
            cells = [c for p in found.parts for c in p[k]]
        else:
            cells = [p[k] for p in found.parts for _ in range(p[0].size)]
        return np.array(cells, dtype=object)[order]

    return {"row": rows[at], "stand": stand[at], "stratum": stratum[at],
            "column": joined(1, False),
            "value": np.concatenate([p[2] for p in found.parts]).astype(np.float64)[order],
            "reason": joined(3, False), "hint": joined(4, True), "text": joined(5, True)}


def failures(warnings: Mapping[str, np.ndarray], row0: int = 0) -> Iterator[tuple[str, np.ndarray, np.ndarray]]:
    """(stage, strata, texts) of the strata that strict ranges fail: the
    first warning of each stratum, by stage ("inputs" or "tree list");
    strata as positions in the block that starts at input row ``row0``."""
    at = np.asarray(warnings["row"], dtype=np.int64) - row0
    stage = np.array([STAGE.get(r, "inputs") for r in warnings["reason"]], dtype=object)
    for s in ("inputs", "tree list"):
        mine = np.flatnonzero(stage == s)
        if mine.size:
            _, first = np.unique(at[mine], return_index=True)
            yield s, at[mine][first], np.asarray(warnings["text"], dtype=object)[mine][first]
