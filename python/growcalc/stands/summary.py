"""What each block adds to the run's summary: counts and histograms of its
tables, of a size that does not depend on the block's (:func:`block_summary`),
summed over the blocks (:func:`add_summaries`) into the manifest and the
summary figure (:mod:`growcalc.stands.figure`), and the block's holding row
(its sums), added into the run's.
"""

from __future__ import annotations

import math
from typing import Any, Iterable

import numpy as np

from ..plausibility import ERROR_REASONS
from .kernel import GROUP_WORDS, HOLDING, MASSES, TABLES, species_group

SMALL_TABLE = 30    # stands up to which the summary keeps, and a panel shows, one bar per stand


def thinning_status(stands: Any) -> np.ndarray:
    """"due", "not due" or "no curve" for each stand."""
    due = stands["thinning_due"].to_numpy(dtype=bool)
    curve = np.isfinite(stands["thinning_limit"].to_numpy(dtype=float))
    return np.where(~curve, "no curve", np.where(due, "due", "not due"))


def holding_row(tables: dict) -> dict:
    """The holding row of one block's tables (its sums), as plain numbers."""
    h = tables[HOLDING]
    return {str(c): _plain(np.asarray(h[c])[0]) for c in h.columns}


def add_holdings(rows: Iterable[dict]) -> dict:
    """The holding of a run: the blocks' holding rows added column by
    column in block order (as the R package adds them)."""
    out: dict = {}
    for row in rows:
        for c, v in row.items():
            out[c] = v if c not in out else out[c] + v
    return out



DIAMETER_BIN, DIAMETER_BINS = 2.0, 40        # cm: stems by diameter class, up to 80 cm
BA_BIN, BA_BINS = 2.0, 40                    # m2/ha: strata by basal area, up to 80
MASS_BIN, MASS_BINS = 15.0, 40               # t/ha: strata and stands by whole-tree mass, up to 600


def _bins(values: np.ndarray, width: float, count: int) -> np.ndarray:
    return np.clip((np.nan_to_num(values) // width).astype(np.int64), 0, count - 1)


# The summaries keep the stands' rows while the run has fewer than
# SMALL_TABLE, up to which the figure shows one bar per stand.
_FEW_STANDS = ("stand", "ba", "total", "H_dom", "thinning_limit", "thinning_lower", "thinning_upper",
               "thinning_due")
H_BIN, H_BINS = 1.0, 40                      # m: stands by dominant height, up to 40
# The summaries keep each stratum's basal area and mass while the run has
# fewer strata than this: the figure then draws a point per stratum.
FEW_STRATA = 2000


def error_strata(tables: dict) -> tuple[np.ndarray, np.ndarray]:
    """Which strata of a block hold data errors (those with an above_range
    or below_range warning) and which stands (the stands table's bool
    ``data_error`` where it has one, else the stands of those strata)."""
    strata, stands, warnings = tables["strata"], tables["stands"], tables["warnings"]
    rows = np.asarray(strata["row"])
    if len(warnings):
        bad_rows = np.unique(np.asarray(warnings["row"])[np.isin(np.asarray(warnings["reason"]).astype(str),
                                                                 ERROR_REASONS)])
    else:
        bad_rows = np.zeros(0, dtype=np.int64)
    in_error = np.isin(rows, bad_rows)
    if "data_error" in stands.columns:
        bad_stands = np.asarray(stands["data_error"].fillna(False), dtype=bool)
    else:
        ids = set(strata["stand"][in_error].tolist())
        bad_stands = stands["stand"].isin(ids).to_numpy()
    return in_error, bad_stands


def block_summary(tables: dict) -> dict:
    """Counts and histograms of one block's tables, of a size that does not
    depend on the block's: the figure and the manifest are made of these
    summed over the blocks (:func:`add_summaries`)."""
    all_strata, all_stands = tables["strata"], tables["stands"]
    wrong, wrong_stands = error_strata(tables)
    # strata with data errors (and their stands) are counted, not drawn
    # of the tree table only the columns drawn (a mask over every column copies them all)
    trees = tables["trees"][["species", "d", "stems"]]
    if wrong.any():
        trees = trees[~tables["trees"]["row"].isin(all_strata["row"][wrong]).to_numpy()]
    strata = all_strata[~wrong] if wrong.any() else all_strata
    stands = all_stands[~wrong_stands] if wrong_stands.any() else all_stands
    groups = len(GROUP_WORDS)
    tg = species_group(np.asarray(trees["species"]))
    d = np.asarray(trees["d"], dtype=np.float64)
    has_d = np.isfinite(d)                  # young classes may have no diameter
    stems_by_d = np.bincount(tg * DIAMETER_BINS + _bins(d, DIAMETER_BIN, DIAMETER_BINS),
                             weights=np.where(has_d, np.asarray(trees["stems"]), 0.0),
                             minlength=groups * DIAMETER_BINS)
    sg = species_group(np.asarray(strata["species"]))
    mass = [np.bincount(sg, weights=np.nan_to_num(np.asarray(strata[c], dtype=np.float64)),  # young: none
                        minlength=groups) for c in MASSES]
    ba_mass = np.bincount(_bins(np.asarray(strata["ba"]), BA_BIN, BA_BINS) * MASS_BINS
                          + _bins(np.asarray(strata["total"]), MASS_BIN, MASS_BINS),
                          minlength=BA_BINS * MASS_BINS)
    stand_mass = np.bincount(_bins(np.asarray(stands["total"]), MASS_BIN, MASS_BINS), minlength=MASS_BINS)
    # the assessment: volume by species and assortment, stands by thinning status
    assortments = [c for c in strata.columns if c.startswith("volume_")] + ["leftover"]
    volume: dict = {}
    if len(strata):
        by_species = strata.groupby("species_name", sort=False)
        species = by_species["species"].first()
        sums = by_species[assortments].sum(min_count=1).fillna(0.0)
        for name in sums.index:
            volume[str(name)] = {"species": float(species[name]),
                                 **{c: float(sums.loc[name, c]) for c in assortments}}
    status = _thinning_status(stands)
    grid = np.bincount(status * H_BINS * BA_BINS + _bins(np.asarray(stands["H_dom"]), H_BIN, H_BINS) * BA_BINS
                       + _bins(np.asarray(stands["ba"]), BA_BIN, BA_BINS), minlength=3 * H_BINS * BA_BINS)
    few = None
    if len(stands) < SMALL_TABLE:
        few = {c: [_plain(v) for v in np.asarray(stands[c]).tolist()] for c in _FEW_STANDS}
    points = None
    if len(strata) < FEW_STRATA:
        points = {"ba": [_plain(v) for v in np.asarray(strata["ba"], dtype=np.float64).tolist()],
                  "total": [_plain(v) for v in np.asarray(strata["total"], dtype=np.float64).tolist()],
                  "group": species_group(np.asarray(strata["species"])).tolist()}
    return {"rows": {t: int(len(tables[t])) if t in tables else 0 for t in TABLES},
            "error_strata": int(wrong.sum()), "error_stands": int(wrong_stands.sum()),
            "few_strata": points,
            "stems_by_diameter": stems_by_d.reshape(groups, DIAMETER_BINS).tolist(),
            "mass_by_group": np.array(mass).T.tolist(),            # group x MASSES, t/ha summed
            "strata_by_ba_and_mass": ba_mass.reshape(BA_BINS, MASS_BINS).tolist(),
            "stands_by_mass": stand_mass.tolist(),
            "volume_by_species": volume,                            # m3/ha summed, by species name
            "stands_by_thinning": grid.reshape(3, H_BINS, BA_BINS).tolist(),  # status x H_dom x ba
            "few_stands": few,
            "holding": holding_row(tables) if HOLDING in tables else {}}


# Thinning status of a stand (thinning_status): its number here.
THINNING_STATUS = ("due", "not due", "no curve")


def _thinning_status(stands: Any) -> np.ndarray:
    text = thinning_status(stands)
    status = np.zeros(len(text), dtype=np.int64)
    for i, name in enumerate(THINNING_STATUS):
        status[text == name] = i
    return status


def _plain(v: Any) -> Any:
    """A value for the JSON of a block's record (NaN as None)."""
    if isinstance(v, float) and not math.isfinite(v):
        return None
    return v.item() if isinstance(v, np.generic) else v


def add_summaries(summaries: Any) -> dict:
    """The sum of block summaries (an empty run gives zeros)."""
    out: dict = {"rows": {t: 0 for t in TABLES},
                 "stems_by_diameter": np.zeros((len(GROUP_WORDS), DIAMETER_BINS)),
                 "mass_by_group": np.zeros((len(GROUP_WORDS), len(MASSES))),
                 "strata_by_ba_and_mass": np.zeros((BA_BINS, MASS_BINS), dtype=np.int64),
                 "stands_by_mass": np.zeros(MASS_BINS, dtype=np.int64),
                 "volume_by_species": {},
                 "stands_by_thinning": np.zeros((3, H_BINS, BA_BINS), dtype=np.int64),
                 "few_stands": {c: [] for c in _FEW_STANDS},
                 "error_strata": 0, "error_stands": 0, "few_strata": {"ba": [], "total": [], "group": []}}
    for s in summaries:
        for t in TABLES:
            out["rows"][t] += s["rows"][t]
        out["error_strata"] += s.get("error_strata", 0)
        out["error_stands"] += s.get("error_stands", 0)
        points = out["few_strata"]
        mine = s.get("few_strata")
        if points is not None and mine is not None and len(points["ba"]) + len(mine["ba"]) < FEW_STRATA:
            for c in points:
                points[c] = points[c] + mine[c]
        else:
            out["few_strata"] = None
        for k in ("stems_by_diameter", "mass_by_group", "strata_by_ba_and_mass", "stands_by_mass",
                  "stands_by_thinning"):
            out[k] = out[k] + np.asarray(s[k])
        for name, v in s["volume_by_species"].items():
            mine = out["volume_by_species"].setdefault(name, {"species": v["species"]})
            for c, x in v.items():
                if c != "species":
                    mine[c] = mine.get(c, 0.0) + x
        out["holding"] = add_holdings([out.get("holding", {}), s.get("holding", {})])
        few = out["few_stands"]
        if few is not None and s["few_stands"] is not None \
                and len(few["stand"]) + len(s["few_stands"]["stand"]) < SMALL_TABLE:
            for c in _FEW_STANDS:
                few[c] = few[c] + s["few_stands"][c]
        else:
            out["few_stands"] = None
    return out
