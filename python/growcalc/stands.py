"""Stand inventories to tree lists and biomass, as whole columns.

    >>> import growcalc.stands as stands
    >>> result = stands.run("inventory.parquet")        # or a DataFrame, a CSV file
    >>> result.trees, result.strata, result.stands, result.failures

The stand table has one row per stratum (a tree group of one species in a
stand).  Columns, in the units and codes of the model reference:

==============  ========  =====================================================
column          unit      meaning
==============  ========  =====================================================
stand           id        stand identifier (any type); strata of one stand
                          need not be adjacent
stratum         id        optional; the stratum's number within its stand,
                          1, 2, ... in input order when absent
species         code      1 pine, 2 spruce, 3 white birch, 4 pubescent birch,
                          5, 9 other birches, 8 treated as pine; others are
                          grey alder in the Weibull branch, birch elsewhere;
                          or the names of the species code table (pine, ...)
BA              m2/ha     basal area of the stratum
N               1/ha      optional stem number; 0, empty or absent = not
                          measured
D_gM            cm        basal-area median diameter
H_gM            m         height of the basal-area median tree
Age             a         stand age
A               a         optional age at breast height; 0 or absent = missing
                          (the selector then estimates it)
site            code      site type, or its name (OMT, MT, VT, ...)
BA_total        m2/ha     optional basal area of the whole stand; the sum of
                          the stand's BA when absent
delta_var       cm        optional input of the pine and spruce Johnson SB
                          models; D_gM when absent
temperature_sum degree d  optional temperature sum (pine stem density only);
                          ``temperature_sum`` of :func:`run` when absent
==============  ========  =====================================================

Other columns are carried through to the strata, stands and failures
tables (``keep``: by default those of text or whole numbers).  The table
may be any format :func:`growcalc.tables.read_table` reads (CSV of any
spreadsheet dialect, Parquet, Excel, GeoPackage, Shapefile).  For every
stratum:

1. the tree list comes from the stand-level diameter distribution selector
   (``Diameter_distribution_ZRV``; ``Diameter_distribution_KV_ZRV`` with
   ``kv=True``), the stem number counting as measured where N > 0;
2. the height of each diameter class comes from ``height(d, strata)``
   (default :func:`median_tree_height`, an approximation, see there);
3. the tree aggregate (``Biomass_tree_ZRV``; ``Biomass_tree_Yasso_ZRV`` with
   ``yasso=True``; ``Biomass_tree_KV_ZRV`` with ``kv=True``) gives stump,
   roots, branches and foliage of a tree of the class.  It leaves out the
   stem, so stem wood and stem bark come from the component equations of the
   same equation family for the species (found in the catalogue from the
   aggregate's own calls): Repola for the first two aggregates,
   Repola_Ojansuu for the KV one.  The Yasso aggregate brings its own stem
   bark and a foliage share (``foliage_part``);
4. per class, each mass in kg per tree times the stems per hectare, in t/ha;
   ``total`` is the whole tree: stem wood + stem bark + stump + roots +
   branches + foliage (``foliage_part`` is part of foliage and is not added;
   the KV aggregate's stump value already holds the roots it counts, so its
   roots column is 0).

Outputs (pandas DataFrames, t/ha for masses):

* ``trees``: stand, stratum, row, species, d (cm), stems (1/ha), h (m),
  ba (m2/ha), density (stem basic density, kg/m3, per tree), then the masses
  and total of the class;
* ``strata``: stand, stratum, row, species, classes, stems, ba, masses, total;
* ``stands``: stand, strata (that succeeded), failed (strata that failed),
  stems, ba, masses, total;
* ``failures``: row, stand, stratum, stage (inputs, tree list, height,
  biomass), model, text (the model's own text), d and h of the failing class,
  and the stratum's inputs.  A failed stratum appears in no other table;
* ``warnings``: the plausibility warnings of the inputs
  (:mod:`growcalc.plausibility`; ``strict_ranges=True`` fails them).

Every table also carries the stand assessment of :mod:`growcalc.assessment`
(volumes and assortments over bark, dominant height, thinning, development
class, carbon, species names; young strata by height class), whose
docstring defines those columns and the optional inputs region, soil,
D_lim, T_lim, H_x and H_ari.

``row`` is the stratum's position in the input (0-based).  A failing stratum
never stops a run; ``strict=True`` raises on the first one instead.

Everything runs as whole columns through :func:`growcalc.evaluate`: one
selector batch over the strata, one aggregate batch over all classes, one
batch per stem equation over the classes of its species group, sums with
``np.bincount``.  :func:`run` also takes a dask DataFrame and maps the same
function over its partitions (:mod:`growcalc.stands` needs pandas; Parquet
needs pyarrow; the Dask path dask and distributed).
"""

from __future__ import annotations

import collections
import dataclasses
import difflib
import functools
import math
import os
from typing import Any, Callable, Iterator, Mapping, Optional

import numpy as np

from . import _calling, assessment

BREAST_HEIGHT = 1.3          # m
MEDIAN_TREE_EXPONENT = 0.6   # shape of the default height curve

REQUIRED = ("stand", "species", "BA", "D_gM", "H_gM", "Age", "site")
NUMERIC = ("species", "BA", "N", "D_gM", "H_gM", "Age", "A", "site", "BA_total", "delta_var",
           "temperature_sum") + assessment.INPUTS
# Inputs a stratum cannot do without; a missing one fails the stratum at the inputs stage.
NEEDED = ("species", "BA", "D_gM", "H_gM", "Age", "site")
# The species groups of the tree aggregates ("1 and 8 pine, 2 spruce, any
# other value birch"), as the words the component equations' names use.
GROUP_WORDS = ("pine", "spruce", "birch")
_GROUP_CODES = {"pine": (1.0, 8.0), "spruce": (2.0,)}

STAGES = ("inputs", "tree list", "height", "biomass")
# Masses in the order of the output tables.
MASSES = ("stem_wood", "stem_bark", "stump", "roots", "branches", "foliage")
# An aggregate column that is a share of another mass, not a mass of its own.
_SHARES = {"foliage_part": "foliage"}


class InventoryError(ValueError):
    """The stand table cannot be read: a missing column, text in a numeric
    column, an empty file.  The message names the column and line."""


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
    sources = [_calling.model(c).source for c in aggregate.calls
               if c.startswith("Biomass_") and f"_{word}_" in c]
    if not sources:
        raise LookupError(f"{aggregate.name} calls no biomass equation for {word}")
    return collections.Counter(sources).most_common(1)[0][0]


def _component(source: str, what: str, word: str) -> str:
    found = [m.name for m in _calling.models()
             if m.subsystem == "biomass" and m.source == source and m.is_scalar
             and m.summary.startswith(f"{what} of {word},")]
    if len(found) != 1:
        raise LookupError(f"the catalogue has {len(found)} {source} equations for "
                          f"{what.lower()} of {word}, not one")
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
    columns = aggregate.column_names
    has_bark = "stem_bark" in columns
    wood, bark = {}, {}
    for word in GROUP_WORDS:
        family = _family_of(aggregate, word)
        wood[word] = _component(family, "Stem wood", word)
        if not has_bark:
            bark[word] = _component(family, "Stem bark", word)
    masses = tuple(c.name for c in aggregate.columns
                   if c.unit == "kg" and c.name in MASSES)
    shares = tuple(c.name for c in aggregate.columns if c.name in _SHARES)
    return Plan(selector.name, aggregate.name, wood, bark, masses, shares)


def species_group(species: np.ndarray) -> np.ndarray:
    """0 pine, 1 spruce, 2 birch for each code, as the tree aggregates group them."""
    species = np.asarray(species, dtype=np.float64)
    group = np.full(species.shape, GROUP_WORDS.index("birch"), dtype=np.int8)
    for word, codes in _GROUP_CODES.items():
        group[np.isin(species, codes)] = GROUP_WORDS.index(word)
    return group


# --- reading and checking the stand table ------------------------------------

def read_inventory(source: Any, *, keep: Any = None, **read: Any) -> Any:
    """The stand table from a DataFrame or a file (CSV, Parquet, Excel,
    GeoPackage, Shapefile: :func:`growcalc.tables.read_table`, whose
    keywords ``read`` passes on), checked and completed (:func:`prepare`,
    which carries the ``keep`` columns through); InventoryError names what
    is wrong, with the line or row of a bad cell."""
    from . import tables
    pd = _pandas()
    if isinstance(source, pd.DataFrame):
        return prepare(source, keep=keep)
    path = os.fspath(source)
    if not os.path.isfile(path):
        raise InventoryError(f"{path}: no such file")
    try:  # codes may be names: read as text, checked by prepare
        table = tables.read_table(path, [c for c in NUMERIC if c not in CODE_NAMES], **read)
    except tables.TableError as exc:
        raise InventoryError(str(exc)) from None
    columns = table.columns
    for name in ("stand", "stratum"):  # identifiers: numbers where every one is a number
        if name in columns and columns[name].dtype == object:
            number = pd.to_numeric(pd.Series(columns[name]), errors="coerce")
            if not number.isna().any():
                columns[name] = number.to_numpy()
    return prepare(pd.DataFrame(columns), where=table.where,
                   line_of=table.line_of if table.has_lines else None, keep=keep)


# Code columns that may also hold the names of the catalogue's code tables.
CODE_NAMES = {"species": "species", "site": "site_type", **assessment.CODE_NAMES}


def _numbers(name: str, values: Any, where: str, index: Any,
             line_of: Optional[Callable[[int], int]] = None) -> np.ndarray:
    """A column as float64; text that is neither a number nor (for a code
    column) a name of its code table is an InventoryError naming the row,
    or the line through ``line_of(row)``."""
    pd = _pandas()
    series = pd.Series(values, index=index)
    if series.dtype.kind in "fiub":
        return series.to_numpy(dtype=np.float64)
    text = series.astype(object)
    blank = text.isna() | text.map(lambda v: isinstance(v, str) and v.strip() in ("", "NA", "nan", "NaN"))
    numbers = pd.to_numeric(text.where(~blank, None), errors="coerce")
    bad = numbers.isna() & ~blank
    if bad.any() and name in CODE_NAMES:
        from . import catalogue
        table = catalogue.code_tables()[CODE_NAMES[name]]
        codes = {}
        for v in pd.unique(text[bad]):
            try:
                codes[v] = float(table.value_of(v))
            except KeyError:
                pass
        numbers[bad] = text[bad].map(codes)
        bad = numbers.isna() & ~blank
    if bad.any():
        k = int(np.flatnonzero(bad.to_numpy())[0])
        place = f"line {line_of(k)}" if line_of else f"row {k}"
        what = f"a number or a name of {CODE_NAMES[name]} ({', '.join(table.names)})" \
            if name in CODE_NAMES else "a number"
        raise InventoryError(f"{where} {place}, column {name}: {text.iloc[k]!r} is not {what}")
    return numbers.to_numpy(dtype=np.float64)


def _stand_columns(stand: Any, BA: np.ndarray, where: str = "stand table") -> tuple[np.ndarray, np.ndarray]:
    """The basal area of each stratum's stand (finite BA summed in input
    order) and each stratum's number within its stand (1, 2, ...)."""
    pd = _pandas()
    stand = pd.Series(stand)
    codes = pd.factorize(stand.where(stand.astype(str).str.strip() != "", None), sort=False)[0]
    if (codes < 0).any():
        k = int(np.flatnonzero(codes < 0)[0])
        raise InventoryError(f"{where} row {k}, column stand: no stand identifier")
    ba = np.where(np.isfinite(BA), BA, 0.0)
    per_stand = np.bincount(codes, weights=ba)[codes]
    numbers = pd.Series(codes).groupby(codes).cumcount().to_numpy() + 1
    return per_stand, numbers


def prepare(frame: Any, where: str = "stand table",
            line_of: Optional[Callable[[int], int]] = None, keep: Any = None) -> Any:
    """The stand table with its columns checked and completed: numeric
    columns as float64, N 0 where not measured, A 0 where missing, BA_total
    per stand, stratum numbers.  Raises InventoryError."""
    pd = _pandas()
    if len(frame.columns) == 0:
        raise InventoryError(f"{where}: the file is empty (no columns)")
    missing = [c for c in REQUIRED if c not in frame.columns]
    if missing:
        hints = []
        spare = [str(x) for x in frame.columns if str(x) not in ("stratum", *NUMERIC)]
        for c in missing:
            close = [x for x in spare if x.lower() == c.lower()] \
                or difflib.get_close_matches(c, spare, n=1, cutoff=0.6)
            hints.append(f"{c} (is it {close[0]!r}?)" if close else c)
        raise InventoryError(f"{where}: missing column{'s' if len(missing) > 1 else ''} "
                             f"{', '.join(hints)}; the stand table needs {', '.join(REQUIRED)}")
    if len(frame) == 0:
        raise InventoryError(f"{where}: no strata (the table has a header but no rows)")
    out = {"stand": frame["stand"].to_numpy()}
    for name in NUMERIC:
        if name in frame.columns:
            out[name] = _numbers(name, frame[name].to_numpy(), where, frame.index, line_of)
    n = len(frame)
    for name in ("N", "A"):
        values = out.get(name, np.zeros(n))
        out[name] = np.where(np.isnan(values), 0.0, values)
    per_stand, numbers = _stand_columns(out["stand"], out["BA"], where)
    given = out.get("BA_total")
    out["BA_total"] = per_stand if given is None else np.where(np.isnan(given), per_stand, given)
    if "stratum" in frame.columns:
        out["stratum"] = frame["stratum"].to_numpy()
    else:
        out["stratum"] = numbers
    from . import tables
    try:  # the columns carried through to the results, after the stand table's own
        out.update(tables.kept_columns({str(c): frame[c].to_numpy() for c in frame.columns}, keep,
                                       ("stand", "stratum", *NUMERIC), where))
    except tables.TableError as exc:
        raise InventoryError(str(exc)) from None
    return pd.DataFrame({k: out[k] for k in ("stand", "stratum", *[c for c in NUMERIC if c in out],
                                             *[c for c in out if c not in PREPARED])})


# The columns of a prepared table that are not carried-through ones.
PREPARED = ("stand", "stratum", *NUMERIC)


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
    assessment: Optional[assessment.Settings] = None  # log types, carbon fraction, ...


def _evaluate(name: str, opts: Options, **inputs: Any) -> Any:
    from . import evaluate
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


def compute_columns(table: Any, opts: Options = Options(), row0: int = 0) -> tuple[dict, dict, dict, dict]:
    """:func:`compute` as four dicts of equal-length NumPy columns."""
    p = plan(opts.kv, opts.yasso)
    n = len(table)
    col = {c: table[c].to_numpy() for c in table.columns}
    col.setdefault("delta_var", col["D_gM"])
    col["delta_var"] = np.where(np.isnan(col["delta_var"]), col["D_gM"], col["delta_var"])
    tsum = col.get("temperature_sum", np.full(n, opts.temperature_sum))
    col["temperature_sum"] = np.where(np.isnan(tsum), opts.temperature_sum, tsum)
    fail = _Failures(n)
    young = assessment.young_strata(col)    # tree lists by height class, in assessment.assess

    # inputs
    for name in NEEDED:
        bad = ~np.isfinite(col[name]) & ~young
        fail.add(np.flatnonzero(bad), "inputs", "", f"{name} is missing")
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
    from . import plausibility
    listed = np.bincount(cls, weights=stems * (math.pi / 40000.0) * d * d, minlength=n).astype(np.float64)
    listed[fail.failed | (np.bincount(cls, minlength=n) == 0)] = np.nan
    warnings = plausibility.check(col, np.arange(row0, row0 + n, dtype=np.int64), listed,
                                  (col["N"] > 0) & (opts.N_model == 0))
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
        raise StratumFailed(row0 + i, STAGES[fail.stage[i]], fail.model[i], fail.text[i],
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
    rows = np.arange(row0, row0 + n, dtype=np.int64)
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
    strata.update({c: col[c][good] for c in table.columns if c not in PREPARED and c not in strata})

    bad_rows = np.flatnonzero(fail.failed)
    failures = {"row": rows[bad_rows], "stand": stand[bad_rows], "stratum": stratum[bad_rows],
                "stage": np.array([STAGES[s] for s in fail.stage[bad_rows]], dtype=object),
                "model": fail.model[bad_rows].astype(str).astype(object),
                "text": np.array([t.strip() for t in fail.text[bad_rows]], dtype=object),
                "d": fail.d[bad_rows], "h": fail.h[bad_rows],
                **{c: col[c][bad_rows] for c in NUMERIC if c in col}}
    failures.update({c: col[c][bad_rows] for c in table.columns if c not in PREPARED and c not in failures})
    trees, strata, failures = assessment.assess(trees, strata, failures, col, young, opts.assessment, row0,
                                                opts.threads, opts.strict)
    return trees, strata, failures, warnings


def stand_totals(strata: Any, failures: Any = None, keep: Any = ()) -> Any:
    """Totals per stand from the stratum totals, in order of first
    appearance; columns carried through (text and whole numbers, and those
    named in ``keep``) give each stand the value of its first stratum."""
    pd = _pandas()
    codes, stands = pd.factorize(strata["stand"], sort=False)
    k = len(stands)
    value_columns = [c for c in strata.columns if c not in ("stand", "stratum", "row", "species",
                                                            "classes", *assessment.NOT_SUMMED)]
    from . import tables
    kept = tables.carried(strata, value_columns, keep)
    value_columns = [c for c in value_columns if c not in kept]
    out = {"stand": stands.to_numpy() if hasattr(stands, "to_numpy") else np.asarray(stands),
           "strata": np.bincount(codes, minlength=k).astype(np.int64)}
    failed = np.zeros(k, dtype=np.int64)
    if failures is not None and len(failures):
        where = pd.Index(stands).get_indexer(failures["stand"])
        known = where >= 0
        failed = np.bincount(where[known], minlength=k).astype(np.int64)
        extra = pd.unique(failures["stand"][~known])
        if len(extra):  # stands of which every stratum failed
            out["stand"] = np.concatenate([out["stand"], np.asarray(extra, dtype=out["stand"].dtype
                                                                     if out["stand"].dtype != object
                                                                     else object)])
            out["strata"] = np.concatenate([out["strata"], np.zeros(len(extra), dtype=np.int64)])
            counts = pd.Series(failures["stand"][~known]).value_counts()
            failed = np.concatenate([failed, counts.reindex(extra).to_numpy(dtype=np.int64)])
    out["failed"] = failed
    n_out = len(out["stand"])
    for c in value_columns:
        v = np.bincount(codes, weights=np.nan_to_num(strata[c].to_numpy(), nan=0.0, posinf=np.inf, neginf=-np.inf),
                        minlength=k)
        out[c] = np.concatenate([v, np.zeros(n_out - k)])
    out.update(tables.first_per_group(strata, codes, k, kept, failures, out["stand"][k:]))
    return pd.DataFrame(assessment.stand_columns(out, strata, codes, k))


# --- whole runs ----------------------------------------------------------------

@dataclasses.dataclass
class Result:
    trees: Any
    strata: Any
    stands: Any
    failures: Any
    seconds: float = 0.0
    classes: int | None = None     # diameter classes, where trees is not kept (write_run)
    warnings: Any = None           # plausibility warnings (growcalc.plausibility)

    def summary(self) -> str:
        """strata, classes, failures and time in one line."""
        classes = len(self.trees) if self.classes is None else self.classes
        return summary_line(len(self.strata) + len(self.failures), classes, len(self.failures),
                            self.seconds)


def summary_line(strata: int, classes: int, failures: int, seconds: float) -> str:
    rate = f", {strata / seconds:,.0f} strata/s" if seconds > 0 else ""
    return (f"{strata:,} strata, {classes:,} diameter classes, {failures:,} failed; "
            f"{seconds:.2f} s{rate}")


def chunks(table: Any, size: int) -> Iterator[tuple[int, Any]]:
    for start in range(0, len(table), size):
        yield start, table.iloc[start:start + size]


def _options(kwargs: dict) -> Options:
    fields = {f.name for f in dataclasses.fields(Options)}
    unknown = set(kwargs) - fields
    if unknown:
        raise TypeError(f"unknown option{'s' if len(unknown) > 1 else ''} {', '.join(sorted(unknown))}")
    return Options(**kwargs)


def run(inventory: Any, *, chunk: int = 200_000, client: Any = None,
        progress: Optional[Callable[[int, int], None]] = None, **options: Any) -> Result:
    """The tree lists, biomass and totals of a stand inventory.

    ``inventory``: a pandas DataFrame, a CSV or Parquet path, or a dask
    DataFrame (then each partition is one task, on ``client`` or on dask's
    current scheduler).  ``client``: a dask.distributed Client to run a
    pandas or file inventory on, ``chunk`` strata a task.  ``options``: the
    fields of :class:`Options` (kv, yasso, class_width, max_class_count,
    min_class_N, lower_bound, N_model, temperature_sum, height, strict,
    threads, strict_ranges), and the reader keywords of a file (encoding,
    sep, decimal, sheet, layer, strata_layer, stand_id: see
    :func:`growcalc.tables.read_table`) and ``keep``.  ``progress``: a
    callable(done, total) in strata.
    """
    import time

    from . import tables
    read = tables.read_options(options)
    opts = _options(options)
    start = time.perf_counter()
    parts = list(blocks(inventory, opts, chunk=chunk, client=client, progress=progress, read=read))
    trees, strata, failures, warnings = (_frame([p[k] for p in parts]) for k in range(4))
    stands = stand_totals(strata, failures, read.get("keep") or ())
    return Result(trees, strata, stands, failures, time.perf_counter() - start, warnings=warnings)


def blocks(inventory: Any, opts: Options = Options(), *, chunk: int = 200_000, client: Any = None,
           progress: Optional[Callable[[int, int], None]] = None,
           trees_to: Optional[Callable[[int], str]] = None, read: Mapping[str, Any] = {}) -> Iterator[tuple]:
    """(trees, strata, failures) of consecutive blocks of strata, in input
    order, computed here or on a dask cluster, each a dict of columns.
    ``trees_to(k)``: where a worker of a cluster writes the tree list of
    block k itself (Parquet); the block then brings back, in place of its
    trees, what :func:`_tree_summary` makes of them."""
    if _is_dask(inventory):
        parts, offsets = prepare_dask(inventory)
    else:
        table = read_inventory(inventory, **read)
        if client is None:
            for row0, block in chunks(table, chunk):
                yield compute_columns(block, opts, row0)
                if progress:
                    progress(min(row0 + chunk, len(table)), len(table))
            return
        import dask
        offsets = np.array([*range(0, len(table), chunk), len(table)])
        parts = [table.iloc[a:b] for a, b in zip(offsets[:-1], offsets[1:])]
        parts = client.scatter(parts)  # each block shipped once, not inside the graph
    import dask
    if trees_to is None:
        tasks = [dask.delayed(_compute_part)(p, opts, int(offsets[k])) for k, p in enumerate(parts)]
    else:
        tasks = [dask.delayed(_compute_write_part)(p, opts, int(offsets[k]), trees_to(k))
                 for k, p in enumerate(parts)]
    total = int(offsets[-1])
    if client is None:
        try:
            from dask.distributed import default_client
            client = default_client()
        except (ImportError, ValueError):
            client = None
    if client is None:
        results = dask.compute(*tasks)
        if progress:
            progress(total, total)
        yield from results
        return
    futures = client.compute(tasks)
    for k, f in enumerate(futures):
        yield f.result()
        if progress:
            progress(int(offsets[k + 1]), total)


def _frame(parts: list) -> Any:
    """One DataFrame of blocks of columns."""
    pd = _pandas()
    if len(parts) == 1:
        return pd.DataFrame(parts[0])
    return pd.DataFrame({c: np.concatenate([p[c] for p in parts]) for c in parts[0]})


# --- Dask ---------------------------------------------------------------------

def _is_dask(obj: Any) -> bool:
    return type(obj).__module__.startswith("dask")


def _load_libraries() -> None:
    """Loads the model libraries and the catalogue into this process once."""
    from . import _loader
    _loader.library("growcalc")
    _calling.models()


def worker_plugin() -> Any:
    """A dask.distributed worker plugin that loads the libraries once per worker."""
    from distributed.diagnostics.plugin import WorkerPlugin

    class GrowcalcLibraries(WorkerPlugin):
        name = "growcalc-libraries"

        def setup(self, worker: Any) -> None:
            _load_libraries()

    return GrowcalcLibraries()


def prepare_dask(ddf: Any) -> tuple[list, np.ndarray]:
    """A dask stand table checked and completed as :func:`prepare` does a
    pandas one, giving the same BA_total and stratum numbers: those columns,
    where absent, come from the whole table (stand and BA only)."""
    import dask
    pd = _pandas()
    missing = [c for c in REQUIRED if c not in ddf.columns]
    if missing:
        raise InventoryError(f"stand table: missing column{'s' if len(missing) > 1 else ''} "
                             f"{', '.join(missing)}; the stand table needs {', '.join(REQUIRED)}")
    lengths = ddf.map_partitions(len).compute()
    offsets = np.concatenate([[0], np.cumsum(lengths)])
    need = [c for c in ("BA_total", "stratum") if c not in ddf.columns]
    whole = None
    if need:
        pd = _pandas()
        sb = ddf[["stand", "BA"]].compute()
        per_stand, numbers = _stand_columns(sb["stand"].to_numpy(),
                                            _numbers("BA", sb["BA"].to_numpy(), "stand table",
                                                     pd.RangeIndex(len(sb))))
        whole = pd.DataFrame({"BA_total": per_stand, "stratum": numbers})[need]
    parts = []
    for k, part in enumerate(ddf.to_delayed()):
        extra = None if whole is None else whole.iloc[offsets[k]:offsets[k + 1]].reset_index(drop=True)
        parts.append(dask.delayed(_prepare_part)(part, extra))
    return parts, offsets


def _prepare_part(part: Any, extra: Any) -> Any:
    part = part.reset_index(drop=True)
    if extra is not None:
        for c in extra.columns:
            part[c] = extra[c].to_numpy()
    return prepare(part)


def _compute_write_part(part: Any, opts: Options, row0: int, path: str) -> tuple:
    trees, *rest = _compute_part(part, opts, row0)
    return (_write_trees(trees, path), *rest)


def _compute_part(part: Any, opts: Options, row0: int) -> tuple[dict, dict, dict, dict]:
    _load_libraries()
    if opts.threads is None:  # share the worker's cores among the tasks it runs at once
        try:
            from distributed import get_worker
            worker = get_worker()
            tasks = getattr(worker.state, "nthreads", None) or getattr(worker, "nthreads", 1)
            opts = dataclasses.replace(opts, threads=max(1, len(os.sched_getaffinity(0)) // tasks))
        except (ImportError, ValueError, AttributeError):
            pass
    return compute_columns(part, opts, row0)


# --- writing a run -------------------------------------------------------------

# Diameter bins of the summary figure: 2 cm up to 80 cm.
_FIGURE_BIN = 2.0
_FIGURE_BINS = 40


_PARQUET = {"compression": "snappy",
            # dictionaries and statistics only where they pay: identifiers and codes
            "use_dictionary": ["stand", "stratum", "species", "stage", "model"],
            "write_statistics": ["stand", "stratum", "row"]}


def _write_parquet(frame: Any, path: str) -> None:
    """A DataFrame or a dict of NumPy columns (written without a copy) to Parquet."""
    import pyarrow as pa
    import pyarrow.parquet as pq
    if isinstance(frame, dict):
        table = pa.table({k: v if v.dtype != object else pa.array(v.tolist()) for k, v in frame.items()})
    else:
        table = pa.Table.from_pandas(frame, preserve_index=False)
    table = assessment.with_units(table)
    names = set(table.column_names)
    pq.write_table(table, path, compression=_PARQUET["compression"],
                   use_dictionary=[c for c in _PARQUET["use_dictionary"] if c in names],
                   write_statistics=[c for c in _PARQUET["write_statistics"] if c in names])


def _tree_summary(trees: dict) -> tuple:
    """What the run keeps of a block of the tree list: its class count and
    its stems by species group and diameter bin (for the figure)."""
    has_d = np.isfinite(trees["d"])         # young classes may have no diameter
    b = np.minimum((np.where(has_d, trees["d"], 0.0) // _FIGURE_BIN).astype(np.int64), _FIGURE_BINS - 1)
    g = species_group(trees["species"])
    hist = np.bincount(g * _FIGURE_BINS + b, weights=np.where(has_d, trees["stems"], 0.0),
                       minlength=len(GROUP_WORDS) * _FIGURE_BINS)
    return len(trees["d"]), hist.reshape(len(GROUP_WORDS), _FIGURE_BINS)


def _write_trees(trees: dict, path: str) -> tuple:
    _write_parquet(trees, path)
    return _tree_summary(trees)


def _write_table(frame: Any, path: str, fmt: str) -> None:
    if fmt == "csv":
        frame.to_csv(path, index=False)
    else:
        _write_parquet(frame, path)


def output_paths(outdir: str, fmt: str = "parquet") -> dict:
    """Where a run's tables go.  The tree list in Parquet is a directory of
    part files in input order (``pandas.read_parquet`` reads it whole), so
    that its blocks are written in parallel; in CSV it is one file."""
    ext = "csv" if fmt == "csv" else "parquet"
    paths = {t: os.path.join(outdir, f"{t}.{ext}") for t in ("strata", "stands", "failures", "warnings")}
    paths["trees"] = os.path.join(outdir, "trees.csv" if fmt == "csv" else "trees")
    return paths


def write_run(inventory: Any, outdir: str, *, fmt: str = "parquet", figure: str | None = None,
              chunk: int = 100_000, client: Any = None,
              progress: Optional[Callable[[int, int], None]] = None, map_figure: str | None = None,
              map_column: str = "total", **options: Any) -> Result:
    """Runs the inventory and writes trees, strata, stands and failures to
    ``outdir`` (``fmt`` "parquet" or "csv"), the tree list block by block
    while the next block computes; ``figure`` (PNG, PDF or SVG by its
    extension) gets the summary figure.  The returned Result holds the
    strata, stands and failures, and an empty trees table with the number
    of classes in ``Result.classes``.  A GIS inventory also gives
    ``stands.gpkg`` and, with ``map_figure``, a map of the stands coloured
    by ``map_column`` (:func:`growcalc.gis.write_outputs`)."""
    import concurrent.futures
    import time

    from . import tables
    pd = _pandas()
    read = tables.read_options(options)
    opts = _options(options)
    start = time.perf_counter()
    if fmt not in ("parquet", "csv"):
        raise ValueError(f"format {fmt!r}: parquet or csv")
    if fmt == "parquet":
        import pyarrow.parquet  # noqa: F401  (fail before any work when it is missing)
    os.makedirs(outdir, exist_ok=True)
    paths = output_paths(outdir, fmt)
    if fmt == "parquet":
        import shutil
        if os.path.isdir(paths["trees"]):
            shutil.rmtree(paths["trees"])
        os.makedirs(paths["trees"])
    strata, failures, warnings, summaries = [], [], [], []
    writers = max(1, min(6, len(os.sched_getaffinity(0)) // 2))
    pending: collections.deque = collections.deque()

    def part_path(k: int) -> str:
        return os.path.join(os.path.abspath(paths["trees"]), f"part-{k:05d}.parquet")

    remote = fmt == "parquet" and (client is not None or _is_dask(inventory))
    with concurrent.futures.ThreadPoolExecutor(writers) as pool:
        for k, (trees, st, fl, wr) in enumerate(blocks(inventory, opts, chunk=chunk, client=client,
                                                   progress=progress, read=read,
                                                   trees_to=part_path if remote else None)):
            strata.append(st)
            failures.append(fl)
            warnings.append(wr)
            if remote:  # the worker wrote them
                summaries.append(trees)
                continue
            while len(pending) >= writers:
                summaries.append(pending.popleft().result())
            if fmt == "parquet":
                pending.append(pool.submit(_write_trees, trees, part_path(k)))
            else:  # one file, blocks in order
                pd.DataFrame(trees).to_csv(paths["trees"], mode="w" if k == 0 else "a",
                                           header=k == 0, index=False)
                summaries.append(_tree_summary(trees))
        while pending:
            summaries.append(pending.popleft().result())
    classes = sum(c for c, _ in summaries)
    stems_by_d = sum((h for _, h in summaries), np.zeros((len(GROUP_WORDS), _FIGURE_BINS)))
    strata, failures, warnings = _frame(strata), _frame(failures), _frame(warnings)
    stands = stand_totals(strata, failures, read.get("keep") or ())
    for name, frame in (("strata", strata), ("stands", stands), ("failures", failures),
                        ("warnings", warnings)):
        _write_table(frame, paths[name], fmt)
    if fmt == "csv":
        assessment.write_units(outdir, {"trees": trees.keys() if classes else [], "strata": strata.columns,
                                        "stands": stands.columns, "failures": failures.columns})
    result = Result(pd.DataFrame(), strata, stands, failures, 0.0, classes, warnings)
    from . import gis
    if gis.is_gis(inventory):
        gis.write_outputs(outdir, stands, inventory, read, map_figure, map_column)
    if figure:
        summary_figure(figure, strata, stands, stems_by_d, plan(opts.kv, opts.yasso))
    result.seconds = time.perf_counter() - start
    return result


def summary_figure(path: str, strata: Any, stands: Any, stems_by_d: np.ndarray, p: Plan) -> None:
    """Four panels: stems by diameter class and species group, mean biomass
    per hectare by component and species group, the whole-tree biomass of
    the stands, basal area against biomass of the strata."""
    import matplotlib
    matplotlib.use("Agg", force=True)
    import matplotlib.pyplot as plt

    fmt = os.path.splitext(path)[1].lower().lstrip(".") or "png"
    if fmt not in ("png", "pdf", "svg"):
        raise ValueError(f"{path}: the figure is PNG, PDF or SVG")
    from . import plots
    fig, ax = plt.subplots(3, 2, figsize=(13, 13), dpi=100)
    n_stands = max(len(stands), 1)
    mids = (np.arange(_FIGURE_BINS) + 0.5) * _FIGURE_BIN

    a = ax[0, 0]
    base = np.zeros(_FIGURE_BINS)
    for g, word in enumerate(GROUP_WORDS):
        a.bar(mids, stems_by_d[g] / n_stands, width=_FIGURE_BIN * 0.9, bottom=base, label=word)
        base += stems_by_d[g] / n_stands
    a.set_xlim(0, plots.diameter_limit(stems_by_d, _FIGURE_BIN))
    a.set_xlabel("diameter class (cm)")
    a.set_ylabel("stems/ha, mean over stands")
    a.set_title(f"Tree lists of {len(strata):,} strata ({p.selector})")
    a.legend()

    a = ax[0, 1]
    group = species_group(strata["species"].to_numpy()) if len(strata) else np.zeros(0, np.int8)
    base = np.zeros(len(GROUP_WORDS))
    for c in MASSES:
        values = np.bincount(group, weights=np.nan_to_num(strata[c].to_numpy()),  # young: no masses
                             minlength=len(GROUP_WORDS)) / n_stands
        a.bar(GROUP_WORDS, values, bottom=base, label=c.replace("_", " "))
        base += values
    a.set_ylabel("t/ha, mean over stands")
    a.set_title(f"Dry mass by component, whole tree ({p.aggregate} + stem)")
    a.legend(fontsize=8)

    plots.stand_totals_panel(ax[1, 0], stands, "total", "whole-tree dry mass of the stand (t/ha)")

    a = ax[1, 1]
    if len(strata):
        a.hexbin(strata["ba"].to_numpy(), strata["total"].to_numpy(), gridsize=50, bins="log", mincnt=1)
    a.set_xlabel("basal area of the tree list (m2/ha)")
    a.set_ylabel("whole-tree dry mass (t/ha)")
    a.set_title("Strata: basal area and biomass")

    plots.assortment_panel(ax[2, 0], strata, n_stands)
    plots.thinning_panel(ax[2, 1], stands)
    fig.tight_layout()
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    fig.savefig(path, format=fmt)
    plt.close(fig)
