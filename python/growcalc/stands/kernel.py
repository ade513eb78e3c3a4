"""The kernel of the stands pipeline: one block of prepared strata in, its
tree list, stratum totals, failures and plausibility warnings out, as whole
columns (one batch call per model), with the stand assessment of
:mod:`growcalc.assessment`, the same bytes wherever it runs.

    trees, strata, failures, warnings = compute_columns(block, Options(), row0)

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

from .. import _calling, assessment, plots

BREAST_HEIGHT = 1.3          # m
MEDIAN_TREE_EXPONENT = 0.6   # shape of the default height curve

REQUIRED = ("stand", "species", "BA", "D_gM", "H_gM", "Age", "site")
NUMERIC = ("species", "BA", "N", "D_gM", "H_gM", "Age", "A", "site", "BA_total", "delta_var",
           "temperature_sum") + assessment.INPUTS
# The columns of a prepared table that are not carried-through ones.
PREPARED = ("stand", "stratum", "row", *NUMERIC)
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
    strict_ranges: bool = False     # plausibility warnings fail their strata
    assessment: assessment.Settings | None = None  # log types, carbon fraction, ...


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
    """Tree list, stratum totals, failures and plausibility warnings of a
    prepared stand table (:func:`prepare`), as four DataFrames.  ``row0`` is the input position
    of the table's first row."""
    pd = _pandas()
    return tuple(pd.DataFrame(part) for part in compute_columns(table, opts, row0))


def compute_columns(table: Any, opts: Options = Options(),
                    row0: int = 0) -> tuple[dict, dict, dict, dict]:
    """:func:`compute` as four dicts of equal-length NumPy columns: the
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
    young = assessment.young_strata(col)    # tree lists by height class, in assessment.assess
    # positions in the input: the block's own (a table regrouped by stand), else consecutive
    # from row0; the steps below count in block positions (row0 + i) and the tables get the
    # input's at the end
    at_input = col["row"].astype(np.int64) if "row" in col else None
    rows = np.arange(row0, row0 + n, dtype=np.int64)

    # inputs: missing (NaN) or out of range (infinite, or so large that squares overflow)
    for name in NEEDED:
        fail.add(np.flatnonzero(np.isnan(col[name]) & ~young), "inputs", "", f"{name} is missing")
    for name in NUMERIC:
        if name in col:
            far = np.flatnonzero(np.abs(col[name]) > INPUT_LIMIT)
            fail.add(far, "inputs", "", [f"{name}={v:g} is out of range (|{name}| above {INPUT_LIMIT:g})"
                                         for v in col[name][far]])
    ok = np.flatnonzero(~fail.failed & ~young)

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

    # plausibility: inputs outside their realistic ranges, tree lists off the stratum's basal area
    from .. import plausibility
    listed = np.bincount(cls, weights=stems * (math.pi / 40000.0) * d * d, minlength=n).astype(np.float64)
    listed[fail.failed | (np.bincount(cls, minlength=n) == 0)] = np.nan
    warnings = plausibility.check(col, rows, listed, (col["N"] > 0) & (opts.N_model == 0))
    if opts.strict_ranges:
        for stage, at, text in plausibility.failures(warnings, row0):
            fail.add(at, stage, plausibility.MODEL, text)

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
    trees = {"stand": stand[cls], "stratum": stratum[cls], "row": rows[cls],
             "species": col["species"][cls], "d": d, "stems": stems, "h": h, "ba": ba,
             "density": keep(agg["density"]), **per_ha}

    # sums per stratum: its classes are one run, in order
    good = np.flatnonzero(~fail.failed & ~young)
    counts = tl.counts[np.searchsorted(ok, good)].astype(np.int64) if good.size else np.zeros(0, np.int64)
    starts = np.concatenate([[0], np.cumsum(counts)[:-1]]) if good.size else np.zeros(0, np.int64)

    def total(values: np.ndarray) -> np.ndarray:
        return np.add.reduceat(values, starts) if good.size else np.zeros(0)

    strata = {"stand": stand[good], "stratum": stratum[good], "row": rows[good],
              "species": col["species"][good], "classes": counts,
              "stems": total(stems), "ba": total(ba),
              **{c: total(per_ha[c]) for c in p.columns}}
    kept = [c for c in table.columns if c not in PREPARED]   # carried through (reading.prepare)
    strata.update({c: col[c][good] for c in kept})

    bad_rows = np.flatnonzero(fail.failed)
    failures = {"row": rows[bad_rows], "stand": stand[bad_rows], "stratum": stratum[bad_rows],
                "stage": np.array([STAGES[s] for s in fail.stage[bad_rows]], dtype=object),
                "model": fail.model[bad_rows].astype(str).astype(object),
                "text": np.array([t.strip() for t in fail.text[bad_rows]], dtype=object),
                "d": fail.d[bad_rows], "h": fail.h[bad_rows],
                # every input column, missing where the table has none: the same columns in every block
                **{c: col[c][bad_rows] if c in col else np.full(bad_rows.size, np.nan) for c in NUMERIC},
                **{c: col[c][bad_rows] for c in kept}}
    try:
        trees, strata, failures = assessment.assess(trees, strata, failures, col, young, opts.assessment,
                                                    row0, opts.threads, opts.strict)
    except StratumFailed as exc:    # a young stratum of a strict run: named by its input row
        if at_input is None:
            raise
        raise StratumFailed(int(at_input[exc.row - row0]), exc.stage, exc.model, exc.text, exc.inputs) from None
    if at_input is not None:    # block positions back to the input's
        for t in (trees, strata, failures, warnings):
            t["row"] = at_input[np.asarray(t["row"], dtype=np.int64) - row0]
    return trees, strata, failures, warnings


def stand_totals(strata: Any, failures: Any = None, keep: Any = ()) -> Any:
    """Totals per stand from the stratum totals, the stands in order of
    their first stratum in the input (``row``), those of which every
    stratum failed among them; then the stand assessment's columns
    (:func:`growcalc.assessment.stand_columns`: main species, H_dom of the
    main stratum, thinning, development class), which need every stratum
    of the stand: a block holds whole stands.  Columns carried through
    (text and whole numbers, and those named in ``keep``) give each stand
    the value of its first stratum (of its first failure where none
    succeeded)."""
    from .. import tables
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
                                                            "classes", *assessment.NOT_SUMMED)]
    kept = tables.carried(strata, value_columns, keep)
    value_columns = [c for c in value_columns if c not in kept]
    out = {"stand": stands.to_numpy() if hasattr(stands, "to_numpy") else np.asarray(stands),
           "strata": np.bincount(codes[:n], minlength=k).astype(np.int64),
           "failed": np.bincount(codes[n:], minlength=k).astype(np.int64)}
    for c in value_columns:   # missing values (young strata's masses, classes without a stem) left out
        out[c] = np.bincount(codes[:n], weights=np.nan_to_num(strata[c].to_numpy(), nan=0.0, posinf=np.inf,
                                                              neginf=-np.inf), minlength=k)
    out.update(_first_per_stand(kept, strata, codes[:n], failures, codes[n:], k))
    # the assessment takes the stands with strata first, those without after them
    has = out["strata"] > 0
    perm = np.concatenate([np.flatnonzero(has), np.flatnonzero(~has)])
    inverse = np.empty_like(perm)
    inverse[perm] = np.arange(k)
    res = assessment.stand_columns({c: v[perm] for c, v in out.items()}, strata,
                                   (np.cumsum(has) - 1)[codes[:n]], int(has.sum()))
    return pd.DataFrame({c: np.asarray(v)[inverse] for c, v in res.items()})


def _first_per_stand(names: list, strata: Any, codes: np.ndarray, failures: Any, failed_codes: np.ndarray,
                     k: int) -> dict:
    """The value of each stand's first stratum in each column of ``names``,
    of its first failure where no stratum succeeded (None where the
    failures have no such column)."""
    out = {}
    first = np.full(k, -1, dtype=np.int64)
    first_failed = np.full(k, -1, dtype=np.int64)
    at = np.flatnonzero(np.diff(codes, prepend=-1) != 0) if len(codes) else np.zeros(0, np.int64)
    first[codes[at][::-1]] = at[::-1]       # the first of each stand where they are not together
    if len(failed_codes):
        i = np.arange(len(failed_codes))[::-1]
        first_failed[failed_codes[::-1]] = i
    for c in names:
        values = np.asarray(strata[c])
        if (first >= 0).all():
            out[c] = values[first]
            continue
        col = values.astype(object) if values.dtype != object else values
        v = np.full(k, None, dtype=object)
        v[first >= 0] = col[first[first >= 0]]
        gap = (first < 0) & (first_failed >= 0)
        if gap.any() and failures is not None and c in failures:
            v[gap] = np.asarray(failures[c]).astype(object)[first_failed[gap]]
        out[c] = v if (first < 0).any() else values[first]
    return out


# --- one partition, as pandas ----------------------------------------------------

TABLES = ("trees", "strata", "stands", "failures", "warnings")


def kernel(block: Any, opts: Options = Options(), row0: int = 0, keep: Any = ()) -> dict:
    """The five tables of one stand-complete block (every stand's strata in
    it) as DataFrames shaped as :func:`meta` says: :func:`compute_columns`,
    then the stand totals of the block (``keep``: the columns named to be
    carried through, :func:`stand_totals`)."""
    pd = _pandas()
    trees, strata, failures, warnings = (pd.DataFrame(t) for t in compute_columns(block, opts, row0))
    return {"trees": trees, "strata": strata, "stands": stand_totals(strata, failures, keep),
            "failures": failures, "warnings": warnings}


def meta(opts: Options = Options(), stand: Any = np.int64, stratum: Any = np.int64) -> dict:
    """Empty DataFrames with the columns and types of the five tables of a
    run with these options (``stand``, ``stratum``: the identifiers' types;
    ``opts.assessment``'s log types name the ``volume_*`` and ``value_*``
    columns), before the columns carried through from the input, which
    follow the stand table's own."""
    from .. import plausibility
    pd = _pandas()
    p = plan(opts.kv, opts.yasso)
    f8, i8, b1 = np.float64, np.int64, np.bool_
    text = pd.Series([""]).dtype          # this pandas' type of a column of texts
    obj = text                            # columns of names the assessment makes
    ids = {"stand": stand, "stratum": stratum}
    lt = (opts.assessment or assessment.Settings()).log_types
    volumes = {c: f8 for c in ("stem_volume", *(f"volume_{a}" for a in lt.assortments), "leftover",
                               *(f"value_{a}" for a in lt.assortments), "value")}
    carbon = {"carbon": f8, "CO2": f8}
    means = {c: f8 for c in ("H_dom", "D_mean", "H_mean", "D_g", "H_g")}
    places = {c: f8 for c in ("site", "Age", "D_lim", "T_lim", "region", "soil")}
    columns = {
        "trees": {**ids, "row": i8, "species": f8, "d": f8, "stems": f8, "h": f8, "ba": f8,
                  "density": f8, **{c: f8 for c in p.columns}, **volumes, **carbon, "species_name": obj},
        "strata": {**ids, "row": i8, "species": f8, "classes": i8, "stems": f8, "ba": f8,
                   **{c: f8 for c in p.columns}, **volumes, **carbon, **means, **places,
                   "young_model": obj, "note": obj, "species_name": obj},
        "stands": {"stand": stand, "strata": i8, "failed": i8, "stems": f8, "ba": f8,
                   **{c: f8 for c in p.columns}, **volumes, **carbon, "main_species": f8,
                   "species_name": obj, **means, "thinning_limit": f8, "thinning_upper": f8,
                   "thinning_lower": f8, "thinning_due": b1, "development_class": f8,
                   "Age": f8, "site": f8, "region": f8, "soil": f8},
        "failures": {"row": i8, **ids, "stage": text, "model": text, "text": text, "d": f8,
                     "h": f8, **{c: f8 for c in NUMERIC}, "species_name": obj},
        "warnings": {"row": i8, **ids, **{c: text if c in ("column", "reason", "hint", "text") else f8
                                          for c in plausibility.COLUMNS if c not in ("row", *ids)}},
    }
    return {t: pd.DataFrame({c: pd.Series(dtype=d) for c, d in cols.items()})
            for t, cols in columns.items()}


# --- what a block adds to the summary figure -----------------------------------

DIAMETER_BIN, DIAMETER_BINS = 2.0, 40        # cm: stems by diameter class, up to 80 cm
BA_BIN, BA_BINS = 2.0, 40                    # m2/ha: strata by basal area, up to 80
MASS_BIN, MASS_BINS = 15.0, 40               # t/ha: strata and stands by whole-tree mass, up to 600


def _bins(values: np.ndarray, width: float, count: int) -> np.ndarray:
    return np.clip((np.nan_to_num(values) // width).astype(np.int64), 0, count - 1)


# The summaries keep the stands' rows while the run has fewer than
# plots.SMALL_TABLE, up to which the figure shows one bar per stand.
_FEW_STANDS = ("stand", "ba", "total", "H_dom", "thinning_limit", "thinning_lower", "thinning_upper",
               "thinning_due")
H_BIN, H_BINS = 1.0, 40                      # m: stands by dominant height, up to 40


def block_summary(tables: dict) -> dict:
    """Counts and histograms of one block's tables, of a size that does not
    depend on the block's: the figure and the manifest are made of these
    summed over the blocks (:func:`add_summaries`)."""
    trees, strata, stands = tables["trees"], tables["strata"], tables["stands"]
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
    if len(stands) < plots.SMALL_TABLE:
        few = {c: [_plain(v) for v in np.asarray(stands[c]).tolist()] for c in _FEW_STANDS}
    return {"rows": {t: int(len(tables[t])) for t in TABLES},
            "stems_by_diameter": stems_by_d.reshape(groups, DIAMETER_BINS).tolist(),
            "mass_by_group": np.array(mass).T.tolist(),            # group x MASSES, t/ha summed
            "strata_by_ba_and_mass": ba_mass.reshape(BA_BINS, MASS_BINS).tolist(),
            "stands_by_mass": stand_mass.tolist(),
            "volume_by_species": volume,                            # m3/ha summed, by species name
            "stands_by_thinning": grid.reshape(3, H_BINS, BA_BINS).tolist(),  # status x H_dom x ba
            "few_stands": few}


# Thinning status of a stand (plots.thinning_status): its number here.
THINNING_STATUS = ("due", "not due", "no curve")


def _thinning_status(stands: Any) -> np.ndarray:
    text = plots.thinning_status(stands)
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
                 "few_stands": {c: [] for c in _FEW_STANDS}}
    for s in summaries:
        for t in TABLES:
            out["rows"][t] += s["rows"][t]
        for k in ("stems_by_diameter", "mass_by_group", "strata_by_ba_and_mass", "stands_by_mass",
                  "stands_by_thinning"):
            out[k] = out[k] + np.asarray(s[k])
        for name, v in s["volume_by_species"].items():
            mine = out["volume_by_species"].setdefault(name, {"species": v["species"]})
            for c, x in v.items():
                if c != "species":
                    mine[c] = mine.get(c, 0.0) + x
        few = out["few_stands"]
        if few is not None and s["few_stands"] is not None \
                and len(few["stand"]) + len(s["few_stands"]["stand"]) < plots.SMALL_TABLE:
            for c in _FEW_STANDS:
                few[c] = few[c] + s["few_stands"][c]
        else:
            out["few_stands"] = None
    return out
