"""The kernel of the stands pipeline: one block of prepared strata in, its
tree list, stratum totals and failures out, as whole columns (one batch
call per model), the same bytes wherever it runs.

    trees, strata, failures = compute_columns(block, Options(), row0)

``block`` is a prepared stand table (:func:`growcalc.stands.reading.prepare`);
``row0`` its first row's position in the input.  :func:`kernel` is the same
over a pandas partition, giving DataFrames shaped as :func:`meta` says.
"""

from __future__ import annotations

import collections
import dataclasses
import functools
import math
from typing import Any, Callable, Iterator, Mapping

import numpy as np

from .. import _calling

BREAST_HEIGHT = 1.3          # m
MEDIAN_TREE_EXPONENT = 0.6   # shape of the default height curve

REQUIRED = ("stand", "species", "BA", "D_gM", "H_gM", "Age", "site")
NUMERIC = ("species", "BA", "N", "D_gM", "H_gM", "Age", "A", "site", "BA_total", "delta_var",
           "temperature_sum")
# Inputs a stratum cannot do without; a missing one fails the stratum at the inputs stage.
NEEDED = ("species", "BA", "D_gM", "H_gM", "Age", "site")
# Largest magnitude of an input: beyond it the square of the value (basal
# areas, class diameters) overflows; such a value fails its stratum as out of range.
INPUT_LIMIT = 1e150
# The species groups of the tree aggregates (the groups of their code table).
GROUP_WORDS = ("pine", "spruce", "birch")
SPECIES_GROUPS = "species_biomass"

STAGES = ("inputs", "tree list", "height", "biomass")
# Masses in the order of the output tables.
MASSES = ("stem_wood", "stem_bark", "stump", "roots", "branches", "foliage")
# An aggregate column that is a share of another mass, not a mass of its own.
_SHARES = {"foliage_part": "foliage"}


class StratumFailed(_calling.ModelError):
    """The first failing stratum of a strict run."""

    def __init__(self, row: int, stage: str, model: str, text: str, inputs: dict) -> None:
        self.row = row
        self.stage = stage
        super().__init__(model or stage, text, inputs)

    def __reduce__(self) -> tuple:
        return (StratumFailed, (self.row, self.stage, self.model, self.text, self.inputs))

    def __str__(self) -> str:
        return f"stratum in row {self.row} failed at the {self.stage} stage: " \
               f"{(self.model + ': ') if self.model != self.stage else ''}{self.text.strip()}"


def _pandas() -> Any:
    try:
        import pandas
    except ImportError as exc:  # pragma: no cover - depends on the environment
        raise ImportError("growcalc.stands needs pandas (pip install growcalc[pandas])") from exc
    return pandas


# --- heights ----------------------------------------------------------------

def median_tree_height(d: np.ndarray, strata: Mapping[str, np.ndarray]) -> np.ndarray:
    """Default class heights: h = 1.3 + (H_gM - 1.3) * (d / D_gM) ** 0.6.

    A curve through breast height at d = 0 and the median tree (D_gM, H_gM)
    of the stratum.  It is an approximation chosen for this pipeline, not a
    published height model: the libraries carry no height curve for grown
    trees.  A median tree no taller than breast height gives no curve (NaN,
    and the stratum fails at the height stage).  Pass your own
    ``height(d, strata)`` to :func:`run` for a fitted curve; ``strata`` maps
    every stratum column to an array aligned with d.
    """
    H, D = strata["H_gM"], strata["D_gM"]
    h = BREAST_HEIGHT + (H - BREAST_HEIGHT) * (d / D) ** MEDIAN_TREE_EXPONENT
    return np.where(H > BREAST_HEIGHT, h, np.nan)


class _ClassColumns(Mapping):
    """The stratum columns repeated for each class, built on first use."""

    def __init__(self, columns: Mapping[str, np.ndarray], item: np.ndarray) -> None:
        self._columns = columns
        self._item = item
        self._cache: dict[str, np.ndarray] = {}

    def __getitem__(self, name: str) -> np.ndarray:
        if name not in self._cache:
            self._cache[name] = np.asarray(self._columns[name])[self._item]
        return self._cache[name]

    def __iter__(self) -> Iterator[str]:
        return iter(self._columns)

    def __len__(self) -> int:
        return len(self._columns)


# --- the models, from the catalogue ------------------------------------------

@dataclasses.dataclass(frozen=True)
class Plan:
    """The models a run calls: the selector, the tree aggregate and, per
    species group, the stem equations of the aggregate's family."""
    selector: str
    aggregate: str
    stem_wood: dict            # group word -> model name
    stem_bark: dict            # group word -> model name; empty when the aggregate has stem bark
    aggregate_masses: tuple    # aggregate columns that are masses of the tree
    shares: tuple              # aggregate columns that are shares of another mass

    @property
    def columns(self) -> tuple:
        """The mass columns of the output tables, then total."""
        return MASSES + self.shares + ("total",)


def _family_of(aggregate: Any, word: str) -> str:
    """The equation family (catalogue source) that the aggregate uses for
    the species group: the most common source among its calls for it."""
    sources = [m.source for m in map(_calling.model, aggregate.calls)
               if m.species_group == word and m.component]
    if not sources:
        raise LookupError(f"{aggregate.name} calls no biomass equation for {word}")
    return collections.Counter(sources).most_common(1)[0][0]


def _component(source: str, component: str, word: str) -> str:
    found = [m.name for m in _calling.models()
             if m.source == source and m.is_scalar and m.component == component
             and m.species_group == word]
    if len(found) != 1:
        raise LookupError(f"the catalogue has {len(found)} {source} equations for "
                          f"{component} of {word}, not one")
    return found[0]


@functools.lru_cache(maxsize=None)
def plan(kv: bool = False, yasso: bool = False) -> Plan:
    """The models of a run (``kv`` the stand management group's selector and
    aggregate, ``yasso`` the aggregate with the Yasso fractions)."""
    if kv and yasso:
        raise ValueError("the KV tree aggregate has no Yasso variant: choose kv or yasso")
    selector = _calling.model("Diameter_distribution_KV_ZRV" if kv else "Diameter_distribution_ZRV")
    aggregate = _calling.model("Biomass_tree_KV_ZRV" if kv else
                               "Biomass_tree_Yasso_ZRV" if yasso else "Biomass_tree_ZRV")
    has_bark = any(c.component == "stem_bark" for c in aggregate.columns)
    wood, bark = {}, {}
    for word in GROUP_WORDS:
        family = _family_of(aggregate, word)
        wood[word] = _component(family, "stem_wood", word)
        if not has_bark:
            bark[word] = _component(family, "stem_bark", word)
    masses = tuple(c.name for c in aggregate.columns if c.component in MASSES)
    shares = tuple(c.name for c in aggregate.columns if c.share_of)
    return Plan(selector.name, aggregate.name, wood, bark, masses, shares)


@functools.lru_cache(maxsize=None)
def _group_codes() -> tuple[np.ndarray, np.ndarray, int]:
    """Codes of the tree aggregates' species table, their group numbers, and
    the group of a code the table does not list."""
    from .. import catalogue
    table = catalogue.code_tables()[SPECIES_GROUPS]
    if table.groups != GROUP_WORDS:
        raise LookupError(f"code table {SPECIES_GROUPS} has the groups {table.groups}, "
                          f"not {GROUP_WORDS}")
    codes = np.array([c.value for c in table.codes])
    groups = np.array([GROUP_WORDS.index(c.group) for c in table.codes], dtype=np.int8)
    return codes, groups, GROUP_WORDS.index(table.other_group)


def species_group(species: np.ndarray) -> np.ndarray:
    """0 pine, 1 spruce, 2 birch for each code, as the tree aggregates group
    them (the groups of the code table ``species_biomass``)."""
    species = np.asarray(species, dtype=np.float64)
    codes, groups, other = _group_codes()
    group = np.full(species.shape, other, dtype=np.int8)
    for code, g in zip(codes, groups):
        group[species == code] = g
    return group


# --- one block of strata -----------------------------------------------------

@dataclasses.dataclass(frozen=True)
class Options:
    kv: bool = False
    yasso: bool = False
    class_width: float = 2.0        # cm
    max_class_count: int = 60
    min_class_N: float = 1.0        # 1/ha
    lower_bound: float = 0.0        # cm, lower end of the Johnson SB distributions
    N_model: float = 0.0            # measured N: 0 percent-point models, else Johnson SB
    temperature_sum: float = 1200.0  # degree days, where the table has none
    height: Callable = median_tree_height
    strict: bool = False
    threads: int | None = None


def _evaluate(name: str, opts: Options, **inputs: Any) -> Any:
    from .. import evaluate
    return evaluate(name, errors="collect", threads=opts.threads, **inputs)


class _Failures:
    def __init__(self, n: int) -> None:
        self.stage = np.full(n, -1, dtype=np.int8)
        self.model = np.full(n, "", dtype=object)
        self.text = np.full(n, "", dtype=object)
        self.d = np.full(n, np.nan)
        self.h = np.full(n, np.nan)

    def add(self, strata: Any, stage: str, model: Any, text: Any, d: Any = None, h: Any = None) -> None:
        """Marks strata failed unless already failed at an earlier step."""
        strata = np.asarray(strata, dtype=np.int64)
        if strata.size == 0:
            return
        first = self.stage[strata] < 0
        strata = strata[first]
        self.stage[strata] = STAGES.index(stage)
        self.model[strata] = model if isinstance(model, str) else np.asarray(model)[first]
        self.text[strata] = text if isinstance(text, str) else np.asarray(text, dtype=object)[first]
        if d is not None:
            self.d[strata] = np.asarray(d)[first]
            self.h[strata] = np.asarray(h)[first]

    @property
    def failed(self) -> np.ndarray:
        return self.stage >= 0


def _texts(texts: dict) -> tuple[np.ndarray, np.ndarray]:
    """Item indices and texts of the failed items of a batch."""
    at = np.fromiter(texts.keys(), dtype=np.int64, count=len(texts))
    return at, np.array(list(texts.values()), dtype=object)


def _runs(keep: np.ndarray) -> Callable[[np.ndarray], np.ndarray]:
    """A function that keeps the elements where ``keep`` holds, copying whole
    runs (the classes of a stratum are one run) rather than gathering."""
    if keep.all():
        return lambda a: np.ascontiguousarray(a)
    edges = np.flatnonzero(np.diff(np.concatenate([[False], keep, [False]]).astype(np.int8)))
    runs = list(zip(edges[0::2], edges[1::2]))
    return lambda a: np.concatenate([a[i:j] for i, j in runs]) if runs else a[:0].copy()


def _first_per_stratum(stratum_of: np.ndarray, bad: np.ndarray) -> np.ndarray:
    """Indices (into the classes) of the first bad class of each stratum."""
    idx = np.flatnonzero(bad)
    if idx.size == 0:
        return idx
    _, first = np.unique(stratum_of[idx], return_index=True)
    return idx[first]


def compute(table: Any, opts: Options = Options(), row0: int = 0) -> tuple:
    """Tree list, stratum totals and failures of a prepared stand table
    (:func:`prepare`), as three DataFrames.  ``row0`` is the input position
    of the table's first row."""
    pd = _pandas()
    return tuple(pd.DataFrame(part) for part in compute_columns(table, opts, row0))


def compute_columns(table: Any, opts: Options = Options(), row0: int = 0) -> tuple[dict, dict, dict]:
    """:func:`compute` as three dicts of equal-length NumPy columns: the
    kernel of the pipeline.  Every run (local, streamed, on Dask) calls it
    once per block of prepared strata; what it adds to the tables, it adds
    everywhere."""
    p = plan(opts.kv, opts.yasso)
    n = len(table)
    col = {c: table[c].to_numpy() for c in table.columns}
    col.setdefault("delta_var", col["D_gM"])
    col["delta_var"] = np.where(np.isnan(col["delta_var"]), col["D_gM"], col["delta_var"])
    tsum = col.get("temperature_sum", np.full(n, opts.temperature_sum))
    col["temperature_sum"] = np.where(np.isnan(tsum), opts.temperature_sum, tsum)
    fail = _Failures(n)

    # inputs: missing (NaN) or out of range (infinite, or so large that squares overflow)
    for name in NEEDED:
        fail.add(np.flatnonzero(np.isnan(col[name])), "inputs", "", f"{name} is missing")
    for name in NUMERIC:
        if name in col:
            far = np.flatnonzero(np.abs(col[name]) > INPUT_LIMIT)
            fail.add(far, "inputs", "", [f"{name}={v:g} is out of range (|{name}| above {INPUT_LIMIT:g})"
                                         for v in col[name][far]])
    ok = np.flatnonzero(~fail.failed)

    # tree lists, one selector batch over the strata
    N = col["N"][ok]
    tl, status, texts = _evaluate(
        p.selector, opts,
        BA=col["BA"][ok], BA_total=col["BA_total"][ok], D_gM=col["D_gM"][ok],
        delta_var=col["delta_var"][ok], Age=col["Age"][ok], A=col["A"][ok], N=N,
        species=col["species"][ok], N_measured=(N > 0).astype(np.float64), N_model=opts.N_model,
        site=col["site"][ok], class_width=opts.class_width, max_class_count=opts.max_class_count,
        min_class_N=opts.min_class_N, lower_bound=opts.lower_bound)
    at, text = _texts(texts)
    fail.add(ok[at], "tree list", p.selector, text)
    empty = np.flatnonzero((np.asarray(status) == 1) & (tl.counts == 0))
    fail.add(ok[empty], "tree list", p.selector, "no diameter classes")

    cls = ok[tl.item]                       # stratum of each class
    d = np.ascontiguousarray(tl["mid-diameter"], dtype=np.float64)
    stems = np.ascontiguousarray(tl["stems"], dtype=np.float64)

    # heights
    h = np.asarray(opts.height(d, _ClassColumns(col, cls)), dtype=np.float64)
    if h.shape != d.shape:
        raise ValueError(f"the height function returned shape {h.shape} for {d.shape} diameters")
    k = _first_per_stratum(cls, ~np.isfinite(h))
    fail.add(cls[k], "height", getattr(opts.height, "__name__", "height"),
             [f"h={v:g} for d={x:g}" for v, x in zip(h[k], d[k])], d[k], h[k])

    # biomass: the aggregate over all classes, the stem equations by species group
    species = col["species"][cls]
    agg, astatus, atexts = _evaluate(p.aggregate, opts, d=d, h=h, a=col["Age"][cls],
                                     species=species, s=col["temperature_sum"][cls])
    agg = agg[:, 0] if agg.ndim == 2 else agg
    # the first failing model of each class: its number in `sources` and its text
    sources = [p.aggregate]
    bad = np.asarray(astatus) != 1
    source = bad.astype(np.int16) - 1              # -1 where nothing failed
    texts_of = [_texts(atexts)]
    masses: dict[str, Any] = {m: agg[m] if m in p.aggregate_masses else None for m in MASSES}
    group = species_group(species)
    stem_models = [("stem_wood", p.stem_wood)] + ([("stem_bark", p.stem_bark)] if p.stem_bark else [])
    for out_name, models in stem_models:
        values = np.empty(d.size)
        for g, word in enumerate(GROUP_WORDS):
            idx = np.flatnonzero(group == g)
            if idx.size == 0:
                continue
            v, st, tx = _evaluate(models[word], opts, d=d[idx], h=h[idx])
            values[idx] = v
            failed = idx[np.asarray(st) != 1]
            if failed.size:
                source[failed[~bad[failed]]] = len(sources)
                bad[failed] = True
            at, text = _texts(tx)
            sources.append(models[word])
            texts_of.append((idx[at], text))
        masses[out_name] = values
    for m in MASSES:
        if masses[m] is None:  # a mass the aggregate counts elsewhere (KV: roots in stump)
            masses[m] = np.zeros(d.size)
    k = _first_per_stratum(cls, bad)
    if k.size:
        names = np.array(sources, dtype=object)[source[k]]
        text = np.full(k.size, "", dtype=object)
        for n_source, (at, tx) in enumerate(texts_of):
            mine = np.flatnonzero(source[k] == n_source)
            if mine.size and at.size:
                order = np.argsort(at, kind="stable")
                pos = np.clip(np.searchsorted(at[order], k[mine]), 0, at.size - 1)
                found = at[order][pos] == k[mine]
                text[mine[found]] = tx[order][pos[found]]
        fail.add(cls[k], "biomass", names, text, d[k], h[k])

    if opts.strict and fail.failed.any():
        i = int(np.flatnonzero(fail.failed)[0])
        raise StratumFailed(int(col["row"][i]) if "row" in col else row0 + i,
                            STAGES[fail.stage[i]], fail.model[i], fail.text[i],
                            {c: col[c][i] for c in NUMERIC if c in col})

    # keep the classes of the strata that succeeded: whole runs of classes
    keep = _runs(~fail.failed[cls])
    cls, d, stems, h, group = (keep(a) for a in (cls, d, stems, h, group))
    tonnes = stems / 1000.0                  # kg per tree -> t/ha
    per_ha = {m: keep(masses[m]) * tonnes for m in MASSES}
    for s in p.shares:
        per_ha[s] = keep(agg[s]) * tonnes
    per_ha["total"] = sum(per_ha[m] for m in MASSES)
    ba = stems * (math.pi / 40000.0) * d * d

    stand, stratum = col["stand"], col["stratum"]
    # input positions: the block's own (a table regrouped by stand), else consecutive from row0
    rows = col["row"].astype(np.int64) if "row" in col else np.arange(row0, row0 + n, dtype=np.int64)
    trees = {"stand": stand[cls], "stratum": stratum[cls], "row": rows[cls],
             "species": col["species"][cls], "d": d, "stems": stems, "h": h, "ba": ba,
             "density": keep(agg["density"]), **per_ha}

    # sums per stratum: its classes are one run, in order
    good = np.flatnonzero(~fail.failed)
    counts = tl.counts[np.searchsorted(ok, good)].astype(np.int64) if good.size else np.zeros(0, np.int64)
    starts = np.concatenate([[0], np.cumsum(counts)[:-1]]) if good.size else np.zeros(0, np.int64)

    def total(values: np.ndarray) -> np.ndarray:
        return np.add.reduceat(values, starts) if good.size else np.zeros(0)

    strata = {"stand": stand[good], "stratum": stratum[good], "row": rows[good],
              "species": col["species"][good], "classes": counts,
              "stems": total(stems), "ba": total(ba),
              **{c: total(per_ha[c]) for c in p.columns}}

    bad_rows = np.flatnonzero(fail.failed)
    failures = {"row": rows[bad_rows], "stand": stand[bad_rows], "stratum": stratum[bad_rows],
                "stage": np.array([STAGES[s] for s in fail.stage[bad_rows]], dtype=object),
                "model": fail.model[bad_rows].astype(str).astype(object),
                "text": np.array([t.strip() for t in fail.text[bad_rows]], dtype=object),
                "d": fail.d[bad_rows], "h": fail.h[bad_rows],
                **{c: col[c][bad_rows] for c in NUMERIC if c in col}}
    return trees, strata, failures


def stand_totals(strata: Any, failures: Any = None) -> Any:
    """Totals per stand from the stratum totals, the stands in order of
    their first stratum in the input (``row``), those of which every
    stratum failed among them."""
    pd = _pandas()
    parts = [strata] + ([failures] if failures is not None and len(failures) else [])
    ids = pd.concat([p["stand"] for p in parts], ignore_index=True)
    rows = np.concatenate([np.asarray(p["row"]) for p in parts])
    order = np.argsort(rows, kind="stable")
    codes_in_order, stands = pd.factorize(ids.iloc[order], sort=False)
    codes = np.empty_like(codes_in_order)
    codes[order] = codes_in_order
    k, n = len(stands), len(strata)
    value_columns = [c for c in strata.columns if c not in ("stand", "stratum", "row", "species",
                                                            "classes")]
    out = {"stand": stands.to_numpy() if hasattr(stands, "to_numpy") else np.asarray(stands),
           "strata": np.bincount(codes[:n], minlength=k).astype(np.int64),
           "failed": np.bincount(codes[n:], minlength=k).astype(np.int64)}
    for c in value_columns:
        out[c] = np.bincount(codes[:n], weights=strata[c].to_numpy(), minlength=k)
    return pd.DataFrame(out)


# --- one partition, as pandas ----------------------------------------------------

TABLES = ("trees", "strata", "stands", "failures")


def kernel(block: Any, opts: Options = Options(), row0: int = 0) -> dict:
    """The four tables of one stand-complete block (every stand's strata in
    it) as DataFrames shaped as :func:`meta` says: :func:`compute_columns`,
    then the stand totals of the block."""
    pd = _pandas()
    trees, strata, failures = (pd.DataFrame(t) for t in compute_columns(block, opts, row0))
    return {"trees": trees, "strata": strata, "stands": stand_totals(strata, failures),
            "failures": failures}


def meta(opts: Options = Options(), stand: Any = np.int64, stratum: Any = np.int64) -> dict:
    """Empty DataFrames with the columns and types of the four tables of a
    run with these options (``stand``, ``stratum``: the identifiers' types)."""
    pd = _pandas()
    p = plan(opts.kv, opts.yasso)
    f8, i8 = np.float64, np.int64
    text = pd.Series([""]).dtype          # this pandas' type of a column of texts
    ids = {"stand": stand, "stratum": stratum}
    columns = {
        "trees": {**ids, "row": i8, "species": f8, "d": f8, "stems": f8, "h": f8, "ba": f8,
                  "density": f8, **{c: f8 for c in p.columns}},
        "strata": {**ids, "row": i8, "species": f8, "classes": i8, "stems": f8, "ba": f8,
                   **{c: f8 for c in p.columns}},
        "stands": {"stand": stand, "strata": i8, "failed": i8, "stems": f8, "ba": f8,
                   **{c: f8 for c in p.columns}},
        "failures": {"row": i8, **ids, "stage": text, "model": text, "text": text, "d": f8,
                     "h": f8, **{c: f8 for c in NUMERIC}},
    }
    return {t: pd.DataFrame({c: pd.Series(dtype=d) for c, d in cols.items()})
            for t, cols in columns.items()}


# --- what a block adds to the summary figure -----------------------------------

DIAMETER_BIN, DIAMETER_BINS = 2.0, 40        # cm: stems by diameter class, up to 80 cm
BA_BIN, BA_BINS = 2.0, 40                    # m2/ha: strata by basal area, up to 80
MASS_BIN, MASS_BINS = 15.0, 40               # t/ha: strata and stands by whole-tree mass, up to 600


def _bins(values: np.ndarray, width: float, count: int) -> np.ndarray:
    return np.clip((np.nan_to_num(values) // width).astype(np.int64), 0, count - 1)


def block_summary(tables: dict) -> dict:
    """Counts and histograms of one block's tables, of a size that does not
    depend on the block's: the figure and the manifest are made of these
    summed over the blocks (:func:`add_summaries`)."""
    trees, strata, stands = tables["trees"], tables["strata"], tables["stands"]
    groups = len(GROUP_WORDS)
    tg = species_group(np.asarray(trees["species"]))
    stems_by_d = np.bincount(tg * DIAMETER_BINS + _bins(np.asarray(trees["d"]), DIAMETER_BIN, DIAMETER_BINS),
                             weights=np.asarray(trees["stems"]), minlength=groups * DIAMETER_BINS)
    sg = species_group(np.asarray(strata["species"]))
    mass = [np.bincount(sg, weights=np.asarray(strata[c]), minlength=groups) for c in MASSES]
    ba_mass = np.bincount(_bins(np.asarray(strata["ba"]), BA_BIN, BA_BINS) * MASS_BINS
                          + _bins(np.asarray(strata["total"]), MASS_BIN, MASS_BINS),
                          minlength=BA_BINS * MASS_BINS)
    stand_mass = np.bincount(_bins(np.asarray(stands["total"]), MASS_BIN, MASS_BINS), minlength=MASS_BINS)
    return {"rows": {t: int(len(tables[t])) for t in TABLES},
            "stems_by_diameter": stems_by_d.reshape(groups, DIAMETER_BINS).tolist(),
            "mass_by_group": np.array(mass).T.tolist(),            # group x MASSES, t/ha summed
            "strata_by_ba_and_mass": ba_mass.reshape(BA_BINS, MASS_BINS).tolist(),
            "stands_by_mass": stand_mass.tolist()}


def add_summaries(summaries: Any) -> dict:
    """The sum of block summaries (an empty run gives zeros)."""
    out: dict = {"rows": {t: 0 for t in TABLES},
                 "stems_by_diameter": np.zeros((len(GROUP_WORDS), DIAMETER_BINS)),
                 "mass_by_group": np.zeros((len(GROUP_WORDS), len(MASSES))),
                 "strata_by_ba_and_mass": np.zeros((BA_BINS, MASS_BINS), dtype=np.int64),
                 "stands_by_mass": np.zeros(MASS_BINS, dtype=np.int64)}
    for s in summaries:
        for t in TABLES:
            out["rows"][t] += s["rows"][t]
        for k in ("stems_by_diameter", "mass_by_group", "strata_by_ba_and_mass", "stands_by_mass"):
            out[k] = out[k] + np.asarray(s[k])
    return out
