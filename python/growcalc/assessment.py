"""Stand assessment from tree lists, as whole columns: volume and timber
assortments, dominant height, mean diameter and height, thinning status,
development class, carbon and CO2, and tree lists of young stands.

The stands pipeline (:mod:`growcalc.stands`) calls :func:`assess` on each
block of strata after the tree lists and biomass, and :func:`stand_columns`
on the stand totals.  Everything is columns: the bucking of every diameter
class runs in the batch engine (:func:`growcalc.stem.assortments`), the
thinning limits and development classes are one batch of
``Thinning_limits_KV_ZRV`` and ``Development_class_KV_ZRV`` over the stands.

Definitions (units: m, cm, m³/ha, t/ha, stems/ha):

* Volumes: the stem of each diameter class from stemcut's taper curve, over
  bark, from the stump to the top in sections of ``bucking_step`` m (see
  :func:`growcalc.stem.assortments`), times the class's stems/ha.  Each
  class is bucked into the most valuable logs of its species group's log
  types (:data:`DEFAULT_LOG_TYPES`); ``volume_NAME`` and ``value_NAME`` per
  assortment name, ``leftover`` the stem volume outside the logs.  A class
  that is no stem (height at most 1.3 m, no diameter) has no volume
  (missing); sums over a stratum or stand leave such classes out.
* ``H_dom`` of a stratum: the mean height of the 100 thickest stems per
  hectare of its tree list (the last class counted in part).  A list of
  fewer than 100 stems/ha gives the mean height of all its stems.  Classes
  without a diameter (young stands) rank by their height.  ``H_dom`` of a
  stand is that of its main stratum (the stratum of the main species with
  the most basal area): the dominant height of the species whose thinning
  curve applies, and a value that does not depend on how the table is cut
  into blocks (the strata of a stand need not be adjacent).
* ``D_mean``, ``H_mean``: means over the stems; ``D_g``, ``H_g``: means
  weighted by basal area.
* Thinning (stands): ``Thinning_limits_KV_ZRV`` with the stand's dominant
  height, its basal area, the main species (the species of the most basal
  area), and the site type, region and soil of the stand's main stratum
  (the stratum of the main species with the most basal area); region and
  soil from the optional columns ``region`` and ``soil``, else
  ``Settings.region`` (1, southern Finland) and ``Settings.soil`` (0,
  mineral soil).  Where no curve applies (dominant height 10 m or less, a
  species outside the curves' groups) the limit and band are missing and
  ``thinning_due`` is false; elsewhere ``thinning_due`` is basal area above
  the limit.
* Development class (stands): ``Development_class_KV_ZRV`` with the main
  stratum's age, the stand's ``H_g`` (``H_mean`` where no class has a
  diameter) and ``D_g``, and the regeneration limits ``D_lim`` (cm) and
  ``T_lim`` (years) of the main stratum: from the optional columns, else
  from ``Settings.regeneration_limits`` by species and site type.  Without
  limits the classes 2 (below breast height), 3 (D < 8 cm) and 4 (8 to
  16 cm) are told apart; a stand of 16 cm or more is class 6 where one
  given limit is reached and otherwise missing (5 and 6 cannot be told
  apart without both limits).
* Carbon: whole-tree dry mass (``total``, t/ha) times ``carbon_fraction``
  (0.5); ``CO2`` = carbon x 44/12.
* Young strata: a stratum whose H_gM is below breast height, or whose D_gM
  is missing (or 0) while H_gM is given, gets its tree list by height class
  (``young_model`` names the model): young pine (codes 1, 8) with the
  optional column ``H_x`` from the Siipilehto pine models, young spruce
  (code 2) with the optional column ``H_ari`` (arithmetic mean height) from
  Valkonen's plantation model, every other young stratum from the normal
  height distribution; the models with diameters where D_gM is given.  Such
  a stratum needs N.  Its classes get a volume where they have a diameter
  and reach above 1.3 m; the biomass equations are not applied to them
  (their masses are missing, with a ``note``), and stand totals of mass
  leave them out.
"""

from __future__ import annotations

import csv
import dataclasses
import math
import os
from typing import Any, Mapping, Sequence

import numpy as np

from . import catalogue, stem

CARBON_FRACTION = 0.5           # carbon per dry mass
CO2_PER_CARBON = 44.0 / 12.0
DOMINANT_STEMS = 100.0          # stems/ha of the dominant height
BREAST_HEIGHT = 1.3             # m
BUCKING_STEP = 0.1              # m
DEFAULT_REGION = 1.0            # southern Finland
DEFAULT_SOIL = 0.0              # mineral soil

# Optional stratum columns this module reads (the pipeline keeps them).
INPUTS = ("region", "soil", "D_lim", "T_lim", "H_x", "H_ari")
CODE_NAMES = {"region": "region", "soil": "soil"}
# Stratum columns that stand totals do not add up.
NOT_SUMMED = ("species_name", "H_dom", "D_mean", "H_mean", "D_g", "H_g", "site",
              "Age", "region", "soil", "D_lim", "T_lim", "young_model", "note")
GROUPS = ("pine", "spruce", "birch")    # the taper curves' species groups


# --- log types ----------------------------------------------------------------

@dataclasses.dataclass(frozen=True)
class LogTypes:
    """Log types by species group (pine: codes 1 and 8, spruce: 2, birch:
    every other code, the groups of the taper curves): assortment name,
    smallest top diameter (cm), length (m), price per m³."""
    group: tuple[str, ...]
    assortment: tuple[str, ...]
    min_top: tuple[float, ...]
    length: tuple[float, ...]
    price: tuple[float, ...]

    @classmethod
    def from_rows(cls, rows: Sequence[Sequence[Any]], where: str = "log types") -> "LogTypes":
        cols: list[list[Any]] = [[], [], [], [], []]
        for k, r in enumerate(rows):
            if len(r) != 5:
                raise ValueError(f"{where} row {k}: species, assortment, min_top, length, price")
            group = str(r[0]).strip().lower()
            if group not in GROUPS:
                raise ValueError(f"{where} row {k}: species {r[0]!r} is not one of {', '.join(GROUPS)}")
            name = str(r[1]).strip()
            if not name.isidentifier():
                raise ValueError(f"{where} row {k}: assortment {r[1]!r} must be a plain name (sawlog, ...)")
            try:
                numbers = [float(x) for x in r[2:]]
            except (TypeError, ValueError):
                raise ValueError(f"{where} row {k}: min_top, length and price must be numbers") from None
            if not all(math.isfinite(x) for x in numbers) or numbers[1] <= 0:
                raise ValueError(f"{where} row {k}: finite numbers and a positive length, not {numbers}")
            for c, v in zip(cols, [group, name, *numbers]):
                c.append(v)
        if not cols[0]:
            raise ValueError(f"{where}: no log types")
        seen = set()
        for g, a in zip(cols[0], cols[1]):
            if (g, a) in seen:
                raise ValueError(f"{where}: {g} {a} is given twice")
            seen.add((g, a))
        return cls(*(tuple(c) for c in cols))

    @property
    def assortments(self) -> tuple[str, ...]:
        """The assortment names, in the order of the table."""
        return tuple(dict.fromkeys(self.assortment))

    def table_of(self, group: str) -> tuple[np.ndarray, list[str]]:
        """The engine's table (identifier, min_top, length, price) of a
        species group and the assortment of each row."""
        rows = [j for j, g in enumerate(self.group) if g == group]
        table = np.array([[j + 1, self.min_top[j], self.length[j], self.price[j]] for j in rows],
                         dtype=np.float64).reshape(-1, 4)
        return table, [self.assortment[j] for j in rows]


# Customary smallest top diameters and lengths of Finnish roundwood; the
# prices (per m³) are illustrative only: give your own.
DEFAULT_LOG_TYPES = LogTypes.from_rows([
    # species  assortment  min_top cm  length m  price per m³ (illustrative)
    ("pine",   "sawlog",   15.0,       4.9,      70.0),
    ("pine",   "pulpwood",  6.0,       3.0,      22.0),
    ("spruce", "sawlog",   16.0,       4.9,      72.0),
    ("spruce", "pulpwood",  6.0,       3.0,      23.0),
    ("birch",  "sawlog",   18.0,       3.1,      55.0),
    ("birch",  "pulpwood",  6.0,       3.0,      20.0),
])


def read_log_types(path: str) -> LogTypes:
    """A log type table from a CSV file with the header species, assortment,
    min_top, length, price (species a group: pine, spruce or birch)."""
    try:
        with open(path, newline="", encoding="utf-8-sig") as f:
            rows = list(csv.reader(f))
    except OSError as exc:
        raise ValueError(f"{path}: {exc.strerror}") from None
    header = [h.strip() for h in rows[0]] if rows else []
    want = ["species", "assortment", "min_top", "length", "price"]
    missing = [c for c in want if c not in header]
    if missing:
        raise ValueError(f"{path}: the log type table needs the columns {', '.join(want)} "
                         f"(missing {', '.join(missing)})")
    at = [header.index(c) for c in want]
    return LogTypes.from_rows([[r[i] for i in at] for r in rows[1:] if any(x.strip() for x in r)],
                              where=path)


def read_regeneration_limits(rows: Any) -> tuple:
    """Regeneration limits by species and site type, from a DataFrame,
    a CSV path or rows of (species, site, D_lim, T_lim); species and site
    as codes or names."""
    if isinstance(rows, (str, os.PathLike)):
        with open(rows, newline="", encoding="utf-8-sig") as f:
            table = list(csv.DictReader(f))
        rows = [[r.get("species"), r.get("site"), r.get("D_lim"), r.get("T_lim")] for r in table]
    elif hasattr(rows, "columns"):
        rows = rows[["species", "site", "D_lim", "T_lim"]].itertuples(index=False)
    tables = catalogue.code_tables()
    out = []
    for k, (sp, site, dl, tl) in enumerate(rows):
        try:
            out.append((float(tables["species"].value_of(sp)), float(tables["site_type"].value_of(site)),
                        float(dl) if dl not in (None, "") else math.nan,
                        float(tl) if tl not in (None, "") else math.nan))
        except (KeyError, TypeError, ValueError) as exc:
            raise ValueError(f"regeneration limits row {k}: {exc}") from None
    return tuple(out)


@dataclasses.dataclass(frozen=True)
class Settings:
    """What the assessment takes besides the stand table."""
    log_types: LogTypes = DEFAULT_LOG_TYPES
    bucking_step: float = BUCKING_STEP          # m
    carbon_fraction: float = CARBON_FRACTION
    region: float = DEFAULT_REGION
    soil: float = DEFAULT_SOIL
    regeneration_limits: tuple = ()             # (species, site, D_lim, T_lim) rows
    young_class_width: float = 0.5              # m, the Weibull height models
    young_classes: int = 10                     # classes of the normal height models
    young_sd_code: float = 2.0                  # 1 narrow, other wide normal height distribution

    def __post_init__(self) -> None:
        if not 0 < self.carbon_fraction <= 1:
            raise ValueError(f"carbon fraction must lie in (0, 1], not {self.carbon_fraction:g}")
        if not (math.isfinite(self.bucking_step) and self.bucking_step > 0):
            raise ValueError(f"bucking step must be positive, not {self.bucking_step:g}")


# --- small column helpers --------------------------------------------------------

def species_names(codes: np.ndarray) -> np.ndarray:
    """The species code table's name of each code (the code itself where
    the table has none)."""
    table = catalogue.code_tables()["species"]
    codes = np.asarray(codes, dtype=np.float64)
    uniq, inv = np.unique(codes, return_inverse=True)
    names = np.array([table.name_of(float(c)) or f"{c:g}" for c in uniq], dtype=object)
    return names[inv.reshape(codes.shape)] if codes.size else np.zeros(0, dtype=object)


def _sum(group: np.ndarray, values: np.ndarray, n: int) -> np.ndarray:
    """Sums per group, missing values left out; missing where every value
    of the group is."""
    known = ~np.isnan(values)
    v = np.bincount(group, weights=np.where(known, values, 0.0), minlength=n)
    return np.where(np.bincount(group, weights=known, minlength=n) > 0, v, np.nan)


def _mean(group: np.ndarray, values: np.ndarray, weights: np.ndarray, n: int) -> np.ndarray:
    ok = np.isfinite(values) & np.isfinite(weights)
    w = np.where(ok, weights, 0.0)
    num = np.bincount(group, weights=np.where(ok, values, 0.0) * w, minlength=n)
    den = np.bincount(group, weights=w, minlength=n)
    with np.errstate(invalid="ignore", divide="ignore"):
        return np.where(den > 0, num / np.where(den > 0, den, 1.0), np.nan)


def dominant_height(group: np.ndarray, d: np.ndarray, h: np.ndarray, stems: np.ndarray, n: int,
                    dominant_stems: float = DOMINANT_STEMS) -> np.ndarray:
    """Mean height of the ``dominant_stems`` thickest stems per hectare of
    each group's classes (the last class in part; all stems where there
    are fewer).  Classes without a diameter rank by their height; classes
    without a height or stems are left out."""
    group = np.asarray(group, dtype=np.int64)
    key = np.where(np.isfinite(d), d, h)
    ok = np.isfinite(h) & np.isfinite(stems) & (stems > 0) & np.isfinite(key)
    g, k, hh, s = group[ok], key[ok], h[ok], stems[ok]
    # Classes come in runs of a group, thinnest first: then the order wanted
    # is the reversed one, found without a sort (the same order as the sort
    # where no two classes of a group tie).
    g_r, k_r = g[::-1], k[::-1]
    same = g_r[1:] == g_r[:-1]
    runs = g.size - int(same.sum())
    if g.size and runs == np.count_nonzero(np.bincount(g)) and (k_r[1:][same] < k_r[:-1][same]).all():
        order = np.arange(g.size - 1, -1, -1)
    else:
        order = np.lexsort((-k, g))
    g, hh, s = g[order], hh[order], s[order]
    # the stems of the thicker classes of the same group, added up group by
    # group from the thickest (so that no other group changes a bit of it)
    before = np.full(g.size, np.inf)        # classes past the first 100 stems stay at inf
    starts = np.flatnonzero(np.concatenate([[True], g[1:] != g[:-1]])) if g.size else np.zeros(0, np.int64)
    lengths = np.diff(np.append(starts, g.size))
    before[starts] = 0.0
    live, left = starts, lengths
    for r in range(1, int(lengths.max()) if lengths.size else 0):
        go = (left > r) & (before[live + r - 1] < dominant_stems)  # a group once full stays so
        live, left = live[go], left[go]
        if live.size == 0:
            break
        before[live + r] = before[live + r - 1] + s[live + r - 1]
    used = np.clip(dominant_stems - before, 0.0, s)
    num = np.bincount(g, weights=used * hh, minlength=n)
    den = np.bincount(g, weights=used, minlength=n)
    with np.errstate(invalid="ignore", divide="ignore"):
        return np.where(den > 0, num / np.where(den > 0, den, 1.0), np.nan)


# --- per class -------------------------------------------------------------------

def class_volumes(species: np.ndarray, d: np.ndarray, h: np.ndarray, stems: np.ndarray,
                  settings: Settings = Settings(), threads: int | None = None) -> dict:
    """Per class: stem_volume, volume_NAME and value_NAME per assortment,
    leftover and value, per hectare (m³/ha; price x m³/ha), from the best
    bucking of one stem of the class times its stems/ha; missing where the
    class is no stem (height 1.3 m or less, no diameter)."""
    from .stands import species_group
    n = len(d)
    lt = settings.log_types
    names = ["stem_volume", *(f"volume_{a}" for a in lt.assortments), "leftover",
             *(f"value_{a}" for a in lt.assortments), "value"]
    out = {c: np.full(n, np.nan) for c in names}
    group = species_group(species)
    is_stem = np.isfinite(d) & (d > 0) & np.isfinite(h) & (h > BREAST_HEIGHT)
    for g, word in enumerate(GROUPS):
        idx = np.flatnonzero((group == g) & is_stem)
        if idx.size == 0:
            continue
        table, assortment = lt.table_of(word)
        if len(table) == 0:  # no log types: the stem alone (a type that never fits)
            table, assortment = np.array([[0.0, 1e300, settings.bucking_step, 0.0]]), []
        r = stem.assortments(species=species[idx], dbh=d[idx], height=h[idx], weight=stems[idx],
                             types=table, step=settings.bucking_step, threads=threads, errors="nan")
        out["stem_volume"][idx] = r.stem_volume
        out["leftover"][idx] = r.leftover
        out["value"][idx] = r.value
        for a in lt.assortments:
            out[f"volume_{a}"][idx] = 0.0
            out[f"value_{a}"][idx] = 0.0
        for j, a in enumerate(assortment):
            out[f"volume_{a}"][idx] += r.volume[:, j]
            out[f"value_{a}"][idx] += r.values[:, j]
    return out


def carbon_columns(total: np.ndarray, fraction: float = CARBON_FRACTION) -> dict:
    """carbon (t/ha) = whole-tree dry mass (t/ha) x fraction; CO2 = carbon x 44/12."""
    carbon = np.asarray(total, dtype=np.float64) * fraction
    return {"carbon": carbon, "CO2": carbon * CO2_PER_CARBON}


# --- young strata ----------------------------------------------------------------

def young_strata(col: Mapping[str, np.ndarray]) -> np.ndarray:
    """Strata whose tree list comes by height class: H_gM below breast
    height, or D_gM missing or 0 with H_gM given."""
    H, D = col["H_gM"], col["D_gM"]
    return np.isfinite(H) & (H > 0) & ((H < BREAST_HEIGHT) | ~(D > 0))


def _young_model(species: float, D: float, H_x: float, H_ari: float) -> str:
    if species in (1.0, 8.0) and math.isfinite(H_x):
        return ("Height_distribution_young_pine_with_diameters_Weibull_Siipilehto" if D > 0
                else "Height_distribution_young_pine_Weibull_Siipilehto")
    if species == 2.0 and math.isfinite(H_ari):
        return "Height_distribution_young_plantation_spruce_Valkonen"
    return "Normal_height_distribution_with_diameters" if D > 0 else "Normal_height_distribution"


def young_tree_lists(col: Mapping[str, np.ndarray], rows: np.ndarray, settings: Settings,
                     threads: int | None = None) -> tuple[dict, list]:
    """Tree lists by height class of the young strata ``rows`` (positions
    in ``col``): columns stratum (position), d (NaN where the model gives
    no diameter), h, stems, model; and the failures as (position, model,
    text)."""
    from . import evaluate
    n = len(col["H_gM"])
    get = lambda c: col[c] if c in col else np.full(n, np.nan)  # noqa: E731
    sp, D, H, N, H_x, H_ari = (get(c) for c in ("species", "D_gM", "H_gM", "N", "H_x", "H_ari"))
    models = np.array([_young_model(sp[i], D[i], H_x[i], H_ari[i]) for i in rows], dtype=object)
    parts: dict[str, list] = {"stratum": [], "d": [], "h": [], "stems": []}
    failures: list[tuple[int, str, str]] = []
    no_n = rows[~(N[rows] > 0)]
    failures += [(int(i), "", "a young stratum needs N (stems/ha)") for i in no_n]
    for name in dict.fromkeys(models.tolist()):
        at = rows[(models == name) & (N[rows] > 0)]
        if at.size == 0:
            continue
        w, k = settings.young_class_width, float(settings.young_classes)
        inputs = {
            "Height_distribution_young_pine_Weibull_Siipilehto":
                dict(H_gM=H[at], H_x=H_x[at], N=N[at], class_width=w),
            "Height_distribution_young_pine_with_diameters_Weibull_Siipilehto":
                dict(H_gM=H[at], H_x=H_x[at], N=N[at], D_gM=D[at], class_width=w),
            "Height_distribution_young_plantation_spruce_Valkonen":
                dict(N=N[at], H_ari=H_ari[at], class_width=w),
            "Normal_height_distribution":
                dict(H_gM=H[at], N=N[at], HEIGHT_CLASS_NUM=k, sd_code=settings.young_sd_code),
            "Normal_height_distribution_with_diameters":
                dict(H_gM=H[at], N=N[at], HEIGHT_CLASS_NUM=k, sd_code=settings.young_sd_code,
                     species=sp[at], D_gM=D[at]),
        }[name]
        rag, status, texts = evaluate(name, errors="collect", threads=threads, **inputs)
        failures += [(int(at[i]), name, str(t).strip()) for i, t in texts.items()]
        parts["stratum"].append(at[rag.item])
        parts["h"].append(np.asarray(rag["mid_height"], dtype=np.float64))
        parts["stems"].append(np.asarray(rag["stems"], dtype=np.float64))
        parts["d"].append(np.asarray(rag["diameter"], dtype=np.float64) if "diameter" in rag.columns
                          else np.full(len(rag), np.nan))
    out = {c: np.concatenate(v) if v else np.zeros(0, np.int64 if c == "stratum" else np.float64)
           for c, v in parts.items()}
    model_of = dict(zip(rows.tolist(), models.tolist()))
    out["model"] = np.array([model_of[int(i)] for i in out["stratum"]], dtype=object)
    return out, failures


# --- one block of strata --------------------------------------------------------------

def _texts(values: list) -> np.ndarray:
    out = np.empty(len(values), dtype=object)
    out[:] = values
    return out


def _nan_like(a: np.ndarray, n: int) -> np.ndarray:
    if a.dtype.kind == "f":
        return np.full(n, np.nan)
    return np.full(n, None, dtype=object) if a.dtype == object else np.full(n, -1, dtype=a.dtype)


def _append(table: dict, extra: dict) -> dict:
    """The rows of ``table`` (ordered by row) and ``extra`` merged in the
    order of row, those of ``table`` first at equal rows; columns of
    ``table`` that ``extra`` lacks are missing there."""
    n = len(next(iter(extra.values()))) if extra else 0
    if n == 0:
        return table
    order = np.argsort(extra["row"], kind="stable")
    m = len(table["row"])
    at = np.searchsorted(table["row"], extra["row"][order], side="right") + np.arange(n)
    source = np.empty(m + n, dtype=np.int64)     # each output row's row of table, then of extra
    mine = np.ones(m + n, dtype=bool)
    mine[at] = False
    source[mine] = np.arange(m)
    source[at] = m + order
    out = {}
    for c, v in table.items():
        e = extra.get(c)
        e = _nan_like(v, n) if e is None else np.asarray(e, dtype=v.dtype if v.dtype != object else object)
        out[c] = np.concatenate([v, e]).take(source)
    return out


def _limits(col: Mapping[str, np.ndarray], settings: Settings) -> tuple[np.ndarray, np.ndarray]:
    """D_lim and T_lim of each stratum: its own columns, else the table by
    species and site type (site truncated), else missing."""
    n = len(col["species"])
    D_lim = np.array(col.get("D_lim", np.full(n, np.nan)), dtype=np.float64)
    T_lim = np.array(col.get("T_lim", np.full(n, np.nan)), dtype=np.float64)
    if settings.regeneration_limits:
        table = {(s, math.trunc(t)): (dl, tl) for s, t, dl, tl in settings.regeneration_limits}
        site = col["site"]
        for i in np.flatnonzero(np.isnan(D_lim) | np.isnan(T_lim)):
            if not math.isfinite(site[i]):
                continue
            dl, tl = table.get((float(col["species"][i]), math.trunc(site[i])), (math.nan, math.nan))
            if math.isnan(D_lim[i]):
                D_lim[i] = dl
            if math.isnan(T_lim[i]):
                T_lim[i] = tl
    return D_lim, T_lim


def assess(trees: dict, strata: dict, failures: dict, col: Mapping[str, np.ndarray],
           young: np.ndarray, settings: Settings | None, row0: int = 0,
           threads: int | None = None, strict: bool = False) -> tuple[dict, dict, dict]:
    """A block's tree list, strata and failures (dicts of columns from the
    pipeline's kernel) with the young strata added and the assessment
    columns: per class volumes, carbon; per stratum their sums, H_dom,
    means, the inputs the stand columns need, young_model and note.
    ``strict``: a young stratum that fails raises stands.StratumFailed."""
    settings = settings or Settings()
    n = len(col["species"])
    rows = np.arange(row0, row0 + n, dtype=np.int64)
    at = np.flatnonzero(young)
    yt, yfail = young_tree_lists(col, at, settings, threads)
    failed_young = np.array(sorted({i for i, _, _ in yfail}), dtype=np.int64)
    if failed_young.size:
        first: dict[int, tuple[str, str]] = {}
        for i, m, t in yfail:
            first.setdefault(i, (m, t))
        if strict:
            from .stands import NUMERIC, StratumFailed
            i = int(failed_young[0])
            failed_model, text = first[i]
            raise StratumFailed(row0 + i, "tree list" if failed_model else "inputs", failed_model, text,
                                {c: col[c][i] for c in NUMERIC if c in col})
        extra = {"row": rows[failed_young], "stand": col["stand"][failed_young],
                 "stratum": col["stratum"][failed_young],
                 "stage": _texts(["tree list" if first[i][0] else "inputs" for i in failed_young]),
                 "model": _texts([first[i][0] for i in failed_young]),
                 "text": _texts([first[i][1] for i in failed_young])}
        extra.update({c: np.asarray(col[c])[failed_young] for c in failures if c in col and c not in extra})
        failures = _append(failures, extra)
    keep = ~np.isin(yt["stratum"], failed_young)
    yt = {c: v[keep] for c, v in yt.items()}
    ys = np.setdiff1d(at, failed_young)
    if ys.size:
        cls = yt["stratum"]
        d = yt["d"]
        ba = yt["stems"] * (math.pi / 40000.0) * d * d
        trees = _append(trees, {"stand": col["stand"][cls], "stratum": col["stratum"][cls],
                                "row": rows[cls], "species": col["species"][cls], "d": d,
                                "stems": yt["stems"], "h": yt["h"], "ba": ba})
        pos = np.searchsorted(ys, cls)
        strata = _append(strata, {"stand": col["stand"][ys], "stratum": col["stratum"][ys],
                                  "row": rows[ys], "species": col["species"][ys],
                                  "classes": np.bincount(pos, minlength=ys.size).astype(np.int64),
                                  "stems": np.bincount(pos, weights=yt["stems"], minlength=ys.size),
                                  "ba": _sum(pos, ba, ys.size)})

    # per class
    k = len(trees["d"])
    vol = class_volumes(trees["species"], trees["d"], trees["h"], trees["stems"], settings, threads)
    trees.update(vol)
    trees.update(carbon_columns(trees["total"], settings.carbon_fraction))
    trees["species_name"] = species_names(trees["species"])

    # per stratum
    m = len(strata["row"])
    of = np.searchsorted(strata["row"], trees["row"]) if k else np.zeros(0, np.int64)
    for c in vol:
        strata[c] = _sum(of, trees[c], m)
    strata.update(carbon_columns(strata["total"], settings.carbon_fraction))
    d, h, s, ba = trees["d"], trees["h"], trees["stems"], trees["ba"]
    strata["H_dom"] = dominant_height(of, d, h, s, m)
    strata["D_mean"] = _mean(of, d, s, m)
    strata["H_mean"] = _mean(of, h, s, m)
    strata["D_g"] = _mean(of, d, ba, m)
    strata["H_g"] = _mean(of, h, ba, m)
    p = strata["row"] - row0                  # the stratum's position in the block
    D_lim, T_lim = _limits(col, settings)
    for c, v in (("site", col["site"]), ("Age", col["Age"]), ("D_lim", D_lim), ("T_lim", T_lim),
                 ("region", col.get("region", np.full(n, np.nan))),
                 ("soil", col.get("soil", np.full(n, np.nan)))):
        strata[c] = np.asarray(v, dtype=np.float64)[p]
    strata["region"] = np.where(np.isnan(strata["region"]), settings.region, strata["region"])
    strata["soil"] = np.where(np.isnan(strata["soil"]), settings.soil, strata["soil"])
    model = np.full(m, "", dtype=object)
    note = np.full(m, "", dtype=object)
    is_young = np.isin(p, ys)
    if is_young.any():
        model_of = dict(zip(yt["stratum"].tolist(), yt["model"].tolist()))
        model[is_young] = [model_of.get(int(i), "") for i in p[is_young]]
        note[is_young] = "young stratum: tree list by height class; no biomass"
    strata["young_model"] = model
    strata["note"] = note
    strata["species_name"] = species_names(strata["species"])
    failures["species_name"] = species_names(failures["species"]) if "species" in failures \
        else np.zeros(len(failures["row"]), dtype=object)
    return trees, strata, failures


# --- stands -------------------------------------------------------------------------

def stand_columns(out: dict, strata: Any, codes: np.ndarray, k: int) -> dict:
    """The stand table's assessment columns (``out`` from the stand totals,
    its first ``k`` rows the stands of ``strata``, ``codes`` each stratum's
    stand): main species, H_dom, means, thinning and development class."""
    from . import evaluate
    n_out = len(out["stand"])
    col = {c: strata[c].to_numpy() for c in strata.columns}
    m = len(codes)
    ba = np.where(np.isfinite(col["ba"]), col["ba"], 0.0) if m else np.zeros(0)
    # main species: the most basal area of the stand; main stratum: its largest
    sp = col["species"] if m else np.zeros(0)
    uniq, sp_of = np.unique(sp, return_inverse=True) if m else (np.zeros(0), np.zeros(0, np.int64))
    pair = codes.astype(np.int64) * max(len(uniq), 1) + sp_of
    sp_ba = np.bincount(pair, weights=ba, minlength=k * max(len(uniq), 1)).reshape(k, max(len(uniq), 1))
    main_sp = uniq[np.argmax(sp_ba, axis=1)] if m else np.zeros(k)
    order = np.lexsort((-ba, (sp != main_sp[codes]).astype(np.int8), codes)) if m else np.zeros(0, np.int64)
    firsts = order[np.concatenate([[True], codes[order][1:] != codes[order][:-1]])] if m else order
    main = np.full(k, -1, dtype=np.int64)
    main[codes[firsts]] = firsts

    def per_stand(values: np.ndarray) -> np.ndarray:
        v = np.full(n_out, np.nan)
        v[:k] = values
        return v

    def of_main(c: str) -> np.ndarray:
        return per_stand(col[c][main] if m else np.zeros(k))

    res: dict = {}
    names = np.full(n_out, "", dtype=object)
    names[:k] = species_names(main_sp)
    res["main_species"] = per_stand(main_sp)
    res["species_name"] = names
    res["H_dom"] = of_main("H_dom")
    s = col["stems"] if m else np.zeros(0)
    res["D_mean"] = per_stand(_mean(codes, col["D_mean"], s, k))
    res["H_mean"] = per_stand(_mean(codes, col["H_mean"], s, k))
    res["D_g"] = per_stand(_mean(codes, col["D_g"], ba, k))
    res["H_g"] = per_stand(_mean(codes, col["H_g"], ba, k))
    G = np.asarray(out["ba"], dtype=np.float64)
    region, site, soil, age = of_main("region"), of_main("site"), of_main("soil"), of_main("Age")
    # Stands without a curve or without limits keep the models' own rule for
    # NaN (it passes their checks and gives the empty answer), not a status.
    thin = evaluate("Thinning_limits_KV_ZRV", H=res["H_dom"], G=G, species=res["main_species"],
                    q=0.0, region=region, site=site, soil=soil, r=1.0, missing="propagate")
    thin = thin[:, 0] if thin.ndim == 2 else thin
    curve = ~((thin["thinning_limit"] == 99) & (thin["upper_after_thinning"] == 0))
    res["thinning_limit"] = np.where(curve, thin["thinning_limit"], np.nan)
    res["thinning_upper"] = np.where(curve, thin["upper_after_thinning"], np.nan)
    res["thinning_lower"] = np.where(curve, thin["lower_after_thinning"], np.nan)
    res["thinning_due"] = curve & (thin["q"] > 0)
    H_dev = np.where(np.isfinite(res["H_g"]), res["H_g"], res["H_mean"])
    dev = evaluate("Development_class_KV_ZRV", T=age, H=H_dev, D=res["D_g"],
                   D_lim=of_main("D_lim"), T_lim=of_main("T_lim"), missing="propagate")
    res["development_class"] = np.asarray(dev, dtype=np.float64).reshape(n_out)
    res["Age"] = age
    res["site"] = site
    res["region"] = region
    res["soil"] = soil
    return {**out, **res}


def settings_from(log_types: str | None = None, regeneration_limits: str | None = None,
                  **values: Any) -> Settings:
    """Settings from the command line's values: file names of a log type
    table and a regeneration limit table, the other fields as they are
    (None keeps a field's default)."""
    kw = {k: v for k, v in values.items() if v is not None}
    if log_types:
        kw["log_types"] = read_log_types(log_types)
    if regeneration_limits:
        try:
            kw["regeneration_limits"] = read_regeneration_limits(regeneration_limits)
        except OSError as exc:
            raise ValueError(f"{regeneration_limits}: {exc.strerror}") from None
    return Settings(**kw)


# --- units ------------------------------------------------------------------------

# The input columns of a stand table: name, unit, what an absent value means.
INPUT_COLUMNS = (
    ("stand", "id", "required: stand identifier"),
    ("stratum", "id", "optional: 1, 2, ... within the stand"),
    ("species", "code", "required: 1 pine, 2 spruce, 3 white birch, 4 pubescent birch, ... or a name"),
    ("BA", "m2/ha", "required: basal area of the stratum (0 for a young stratum)"),
    ("N", "1/ha", "optional: stem number; 0 or absent = not measured (young strata need it)"),
    ("D_gM", "cm", "required unless young: basal-area median diameter"),
    ("H_gM", "m", "required: height of the basal-area median tree; below 1.3 = young stratum"),
    ("Age", "a", "required: stand age"),
    ("A", "a", "optional: age at breast height; 0 or absent = estimated"),
    ("site", "code", "required: site type, or its name (OMT, MT, VT, ...)"),
    ("BA_total", "m2/ha", "optional: the stand's basal area; the sum of its strata"),
    ("delta_var", "cm", "optional: Johnson SB input; D_gM"),
    ("temperature_sum", "degree days", "optional: --temperature-sum (1200)"),
    ("region", "code", "optional: 1 southern, 2 middle, 3 northern Finland; --region (1)"),
    ("soil", "code", "optional: 0 mineral soil, 1 peatland; --soil (0)"),
    ("D_lim", "cm", "optional: regeneration limit of the mean diameter; --regeneration-limits"),
    ("T_lim", "a", "optional: regeneration limit of the age; --regeneration-limits"),
    ("H_x", "m", "optional: second height of the young pine models (young pine)"),
    ("H_ari", "m", "optional: arithmetic mean height (young spruce)"),
)

_UNITS = {
    "stand": "id", "stratum": "id", "row": "position", "species": "code", "main_species": "code",
    "species_name": "name", "classes": "count", "strata": "count", "failed": "count",
    "d": "cm", "h": "m", "stems": "1/ha", "ba": "m2/ha", "density": "kg/m3",
    "stem_volume": "m3/ha", "leftover": "m3/ha", "value": "price x m3/ha",
    "carbon": "t/ha", "CO2": "t/ha", "H_dom": "m", "D_mean": "cm", "H_mean": "m", "D_g": "cm",
    "H_g": "m", "thinning_limit": "m2/ha", "thinning_upper": "m2/ha", "thinning_lower": "m2/ha",
    "thinning_due": "true/false", "development_class": "code", "young_model": "model name",
    "note": "text", "stage": "text", "model": "model name", "text": "text",
    **{name: unit for name, unit, _ in INPUT_COLUMNS},
}
_MASSES = ("stem_wood", "stem_bark", "stump", "roots", "branches", "foliage", "foliage_part", "total")


def unit_of(column: str) -> str:
    """The unit of an output column (masses t/ha; ``volume_*`` m³/ha;
    ``value_*`` price per m³ times m³/ha); "" where none is known."""
    if column in _MASSES:
        return "t/ha"
    if column.startswith("volume_"):
        return "m3/ha"
    if column.startswith("value_"):
        return "price x m3/ha"
    return _UNITS.get(column, "")


def with_units(table: Any) -> Any:
    """A pyarrow Table whose fields carry their unit as field metadata
    (key b"unit")."""
    import pyarrow as pa
    fields = [f.with_metadata({**(f.metadata or {}), b"unit": unit_of(f.name).encode()})
              for f in table.schema]
    return table.cast(pa.schema(fields, metadata=table.schema.metadata))


def write_units(outdir: str, tables: Mapping[str, Sequence[str]]) -> str:
    """units.csv in outdir: table, column, unit for every column of the
    tables written there."""
    path = os.path.join(outdir, "units.csv")
    with open(path, "w", newline="", encoding="utf-8") as f:
        w = csv.writer(f)
        w.writerow(["table", "column", "unit"])
        for name, columns in tables.items():
            for c in columns:
                w.writerow([name, c, unit_of(str(c))])
    return path


def input_help() -> str:
    """The input columns with units and defaults, for ``growcalc stands --help``."""
    width = max(len(n) for n, _, _ in INPUT_COLUMNS)
    lines = ["input columns (unit; meaning and default):"]
    lines += [f"  {n:<{width}}  {u:<11} {m}" for n, u, m in INPUT_COLUMNS]
    lines.append("other columns: text and whole-number ones are carried through to the tables (--keep), "
                 "the rest ignored.  Output units: units.csv beside CSV tables, "
                 "field metadata \"unit\" in Parquet.")
    return "\n".join(lines)
