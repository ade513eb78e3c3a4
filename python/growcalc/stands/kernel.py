"""The kernel of the stands pipeline: one block of prepared strata in, its
tables out (tree list, stratum totals, stand totals, failures, plausibility
warnings, operation proposals and their removals, and the block's holding
row, its sums), the same bytes wherever it runs.

    tables = kernel(block, Options(), row0)      # {"trees": DataFrame, ...}

The computation is the stand kernel of the batch engine (libgrowcalc_batch,
``gcb_stands_*``), one call per block: the tree lists, heights, biomass,
stand assessment (:mod:`growcalc.assessment` defines its columns) and
plausibility warnings (:mod:`growcalc.plausibility`), in C++, shared with
the R package.  This module hands it the block and the options, calls a
custom ``height`` function between the kernel's two steps, and puts the
caller's stand and stratum identifiers and the carried-through columns
into the tables.

``block`` is a prepared stand table (:func:`growcalc.stands.reading.prepare`);
``row0`` its first row's position in the input.  :func:`meta` gives the
tables' columns and types.
"""

from __future__ import annotations

import ctypes
import dataclasses
import functools
import math
from typing import Any, Callable, Iterable, Iterator, Mapping

import numpy as np

from .. import _calling, _engine, assessment, catalogue, schema
from ..extras import pandas as _pandas

BREAST_HEIGHT = 1.3          # m
MEDIAN_TREE_EXPONENT = 0.6   # shape of the default height curve

# The stand table's columns as the kernel's contract has them (the
# catalogue's stand schema): the identifiers and the inputs a stratum needs,
# every input of the kernel, and those the kernel completes where the table
# leaves them out (N, A, BA_total, delta_var, temperature_sum).
REQUIRED = ("stand", *schema.REQUIRED_INPUTS)
NUMERIC = schema.INPUTS
COMPLETED = schema.COMPLETED_INPUTS
# The columns of a prepared table that are not carried-through ones.
PREPARED = ("stand", "stratum", "row", *NUMERIC)
# Largest magnitude of an input: beyond it the square of the value (basal
# areas, class diameters) overflows; the kernel fails such a stratum as out
# of range, and the stand's basal area leaves it out.
INPUT_LIMIT = 1e150
# The species groups of the tree aggregates (the groups of their code table).
GROUP_WORDS = catalogue.STAND_GROUPS
SPECIES_GROUPS = "species_biomass"

STAGES = ("inputs", "tree list", "height", "biomass")
# Masses in the order of the output tables.
MASSES = catalogue.STAND_MASSES


class InventoryError(ValueError):
    """The stand table cannot be read or run as asked: a missing column,
    text in a numeric column, an empty file, repeated identifiers, an
    option outside its range.  The message names the column and line, or
    the option."""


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


# --- heights ----------------------------------------------------------------

def median_tree_height(d: np.ndarray, strata: Mapping[str, np.ndarray]) -> np.ndarray:
    """Default class heights: h = 1.3 + (H_gM - 1.3) * (d / D_gM) ** 0.6.

    A curve through breast height at d = 0 and the median tree (D_gM, H_gM)
    of the stratum.  It is an approximation chosen for this pipeline, not a
    published height model: the libraries carry no height curve for grown
    trees.  A median tree no taller than breast height gives no curve (NaN,
    and the stratum fails at the height stage).  The kernel computes this
    curve itself when ``height`` is left at this function (the same
    numbers); it is here to build on.  Pass your own ``height(d, strata)``
    to :func:`run` for a fitted curve; ``strata`` maps every stratum column
    to an array aligned with d.
    """
    H, D = strata["H_gM"], strata["D_gM"]
    h = BREAST_HEIGHT + (H - BREAST_HEIGHT) * (d / D) ** MEDIAN_TREE_EXPONENT
    return np.where(H > BREAST_HEIGHT, h, np.nan)


class _ClassColumns(Mapping):
    """The stratum columns of a block repeated for each class, built on
    first use: the kernel's inputs as the kernel completed them
    (gcb_stands_input, copied while the run lives), the block's other
    columns as they are."""

    def __init__(self, block: Any, item: np.ndarray, completed: Mapping[str, np.ndarray]) -> None:
        self._block = block
        self._item = item
        self._completed = completed
        self._names = list(dict.fromkeys([*block.columns, *completed]))
        self._cache: dict[str, np.ndarray] = {}

    def __getitem__(self, name: str) -> np.ndarray:
        if name not in self._cache:
            if name not in self._names:
                raise KeyError(name)
            column = self._completed[name] if name in self._completed else self._block[name].to_numpy()
            self._cache[name] = np.asarray(column)[self._item]
        return self._cache[name]

    def __iter__(self) -> Iterator[str]:
        return iter(self._names)

    def __len__(self) -> int:
        return len(self._names)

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


@functools.lru_cache(maxsize=None)
def plan(kv: bool = False, yasso: bool = False) -> Plan:
    """The models of a run (``kv`` the stand management group's selector and
    aggregate, ``yasso`` the aggregate with the Yasso fractions): the
    catalogue's stand plan, which the kernel's tables are made from."""
    if kv and yasso:
        raise InventoryError("the KV tree aggregate has no Yasso variant: choose kv or yasso")
    p = catalogue.stand_plan(_calling.models(), "kv" if kv else "yasso" if yasso else "plain")
    aggregate = p.aggregate
    masses = tuple(c.name for c in aggregate.columns if c.component in MASSES)
    shares = tuple(c.name for c in aggregate.columns if c.share_of)
    return Plan(p.selector.name, aggregate.name, dict(zip(GROUP_WORDS, p.stem_wood)),
                dict(zip(GROUP_WORDS, p.stem_bark)), masses, shares)


@functools.lru_cache(maxsize=None)
def _group_codes() -> tuple[np.ndarray, np.ndarray, int]:
    """Codes of the tree aggregates' species table, their group numbers, and
    the group of a code the table does not list."""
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

def _default(name: str, kind: type) -> Any:
    """A field whose default is the stand kernel's (gcb_stands_options_init)."""
    return dataclasses.field(default_factory=lambda: kind(_engine.stands_defaults()[name]))


@dataclasses.dataclass(frozen=True)
class Options:
    """The options of a run; every default is the kernel's."""
    kv: bool = _default("kv", bool)
    yasso: bool = _default("yasso", bool)
    class_width: float = _default("class_width", float)          # cm (2)
    max_class_count: int = _default("max_class_count", int)      # (60)
    min_class_N: float = _default("min_class_N", float)          # 1/ha (1)
    lower_bound: float = _default("lower_bound", float)          # cm, Johnson SB lower end (0)
    N_model: float = _default("N_model", float)      # measured N: 0 percent-point models, else Johnson SB
    temperature_sum: float = _default("temperature_sum", float)  # degree days where the table has none (1200)
    height: Callable = median_tree_height
    strict: bool = False
    threads: int | None = None
    strict_ranges: bool = _default("strict_ranges", bool)        # plausibility warnings fail their strata
    assessment: assessment.Settings | None = None  # log types, carbon fraction, ...
    model_lists: bool = _default("model_lists", bool)   # the selector's own lists (percent point: measured N)


def _options(opts: Options, keep_alive: list) -> Any:
    """The kernel's options struct for a run (arrays it points to kept in
    ``keep_alive``)."""
    o = _engine.stands_options(
        threads=_engine.thread_count(opts.threads), kv=int(bool(opts.kv)), yasso=int(bool(opts.yasso)),
        class_width=float(opts.class_width), max_class_count=int(opts.max_class_count),
        min_class_N=float(opts.min_class_N), lower_bound=float(opts.lower_bound),
        N_model=float(opts.N_model), temperature_sum=float(opts.temperature_sum),
        strict_ranges=int(bool(opts.strict_ranges)), model_lists=int(bool(opts.model_lists)))
    (opts.assessment or assessment.Settings()).to_kernel(o, keep_alive)
    return o


def _call(lib: Any, what: str, work: Callable[[], int], cancel: Any, run: Any) -> None:
    """One long kernel call on a thread of its own (Ctrl-C stops it); a
    refusal raises InventoryError with the kernel's words."""
    rc = ctypes.c_int(-1)

    def call() -> None:
        rc.value = work()

    _engine.run_cancellable(call, cancel, "growcalc-stands")
    if rc.value == _engine.BAD_ARGUMENT:
        raise InventoryError(_engine.stands_refusal(lib, rc.value, run))
    if rc.value == _engine.CANCELLED:
        raise KeyboardInterrupt
    if rc.value == _engine.NO_MEMORY:
        raise MemoryError(f"the stand kernel ran out of memory ({what})")
    if rc.value == _engine.INTERNAL_ERROR:
        raise _engine.InternalError(f"the stand kernel failed ({what}): {_engine.stands_refusal(lib, rc.value, run)}"
                                    " -- a fault of the library, not of the stand table; please report it")
    if rc.value != 0:
        raise RuntimeError(f"the stand kernel failed ({what}): {_engine.stands_refusal(lib, rc.value, run)}")


# The kernel's own time by stage, summed over the blocks this process ran
# (gcb_tables_stage_seconds): what stage_seconds() reports.
_STAGE_SECONDS: dict[str, float] = {}


def stage_seconds(reset: bool = False) -> dict[str, float]:
    """Wall-clock seconds of the stand kernel's stages (tree lists, heights,
    biomass, bucking, tables) over every block this process has run since
    the last reset, as the kernel measured them; ``reset`` starts again
    from 0.  For benchmarks: the time a run spends outside these is its
    reading, Python and writing."""
    out = dict(_STAGE_SECONDS)
    if reset:
        _STAGE_SECONDS.clear()
    return out


def _run_kernel(block: Any, opts: Options, row0: int, tables: Callable[[Any], Any] = _engine.stands_tables,
                cancel: Any = None) -> Any:
    """The kernel's tables of a prepared block (as ``tables`` takes them
    from the kernel's result: dicts of NumPy columns), their "stand" and
    "stratum" columns block positions.  ``cancel``: a ctypes.c_int that
    stops the kernel between chunks once another thread sets it to 1 (the
    call then raises KeyboardInterrupt)."""
    pd = _pandas()
    lib = _engine.library()
    n = len(block)
    keep_alive: list = []
    names = _engine.stands_input_names()
    inputs = (_engine.Column * len(names))()
    for j, name in enumerate(names):
        if name in block.columns:
            a = np.ascontiguousarray(block[name].to_numpy(dtype=np.float64))
            keep_alive.append(a)
            inputs[j] = _engine.Column(a.ctypes.data, a.strides[0])
    stand = np.ascontiguousarray(pd.factorize(block["stand"].to_numpy(), sort=False, use_na_sentinel=False)[0],
                                 dtype=np.int64)
    rows = np.ascontiguousarray(block["row"].to_numpy(dtype=np.int64) if "row" in block.columns
                                else np.arange(row0, row0 + n, dtype=np.int64))
    o = _options(opts, keep_alive)
    if cancel is None:
        cancel = ctypes.c_int(0)
    o.cancel = ctypes.pointer(cancel)
    run = ctypes.c_void_p()
    try:
        _call(lib, "tree lists", lambda: lib.gcb_stands_begin(n, inputs, stand.ctypes.data, rows.ctypes.data,
                                                              ctypes.byref(o), ctypes.byref(run)), cancel, run)
        heights, height_name = None, None
        if opts.height is not median_tree_height:
            at_p, d_p = ctypes.POINTER(ctypes.c_int64)(), ctypes.POINTER(ctypes.c_double)()
            k = lib.gcb_stands_classes(run, ctypes.byref(at_p), ctypes.byref(d_p))
            at = np.ctypeslib.as_array(at_p, (k,)).copy() if k else np.zeros(0, np.int64)
            d = np.ctypeslib.as_array(d_p, (k,)).copy() if k else np.zeros(0)
            h = np.asarray(opts.height(d, _ClassColumns(block, at, _engine.stands_inputs(run, n))),
                           dtype=np.float64)
            if h.shape != d.shape:
                raise InventoryError(f"the height function returned shape {h.shape} for {d.shape} diameters")
            heights = np.ascontiguousarray(h)
            height_name = getattr(opts.height, "__name__", "height").encode()
        t = ctypes.c_void_p()
        _call(lib, "tables", lambda: lib.gcb_stands_finish(
            run, None if heights is None else heights.ctypes.data, 0 if heights is None else len(heights),
            height_name, ctypes.byref(t)), cancel, run)
        try:
            for stage, seconds in _engine.stands_stage_seconds(t).items():
                _STAGE_SECONDS[stage] = _STAGE_SECONDS.get(stage, 0.0) + seconds
            return tables(t)
        finally:
            lib.gcb_tables_free(t)
    finally:
        lib.gcb_stands_free(run)


def _first_failure(failures: dict, block: Any) -> StratumFailed:
    """StratumFailed of the first failure in row order, with the inputs the
    table gives or the kernel completes."""
    i = int(np.argmin(failures["row"]))
    given = set(block.columns) | set(COMPLETED)
    return StratumFailed(int(failures["row"][i]), str(failures["stage"][i]), str(failures["model"][i]),
                         str(failures["text"][i]), {c: failures[c][i] for c in NUMERIC if c in given})


def compute_columns(table: Any, opts: Options | None = None, row0: int = 0,
                    cancel: Any = None) -> dict[str, dict[str, np.ndarray]]:
    """The tables of a prepared block as dicts of equal-length NumPy
    columns: the kernel of the pipeline.  Every run (local, streamed, on
    Dask) calls it once per block of whole stands; what it adds to the
    tables, it adds everywhere (:func:`block_tables`, then
    :func:`identified`).  ``cancel``: as :func:`kernel`'s."""
    opts = opts or Options()
    return identified(table, opts, block_tables(table, opts, row0, cancel))


def block_tables(table: Any, opts: Options, row0: int = 0, cancel: Any = None) -> dict[str, dict[str, np.ndarray]]:
    """The kernel's own tables of a prepared block, "stand" and "stratum"
    block positions (what :func:`identified` completes)."""
    return _run_kernel(table, opts, row0, cancel=cancel)


def identified(table: Any, opts: Options, tables: dict) -> dict[str, dict[str, np.ndarray]]:
    """The kernel's tables of ``table`` (:func:`block_tables`) with the
    table's identifiers in the stand and stratum columns and the columns
    carried through (those of ``table`` that are not its own,
    :data:`PREPARED`) after the strata, stands and failures tables' own, a
    stand with the value of its first stratum that succeeded (of its first
    failure where none did).  Which columns are carried is the reader's
    choice (``keep`` of :func:`reading.prepare`): the block holds those and
    no others.  A strict run raises StratumFailed of its first failure in
    row order."""
    if opts.strict and len(tables["failures"]["row"]):
        raise _first_failure(tables["failures"], table)
    ids = {c: table[c].to_numpy() for c in ("stand", "stratum")}
    carried = [c for c in table.columns if c not in PREPARED]
    for name, cols in tables.items():
        if name == HOLDING:      # the block's sums: no stand
            continue
        at = cols["stratum" if "stratum" in cols else "stand"]   # block positions
        for c in ("stand", "stratum"):
            if c in cols:
                cols[c] = ids[c][cols[c]]
        if name in ("strata", "stands", "failures"):
            for c in carried:
                if c not in cols:      # the table's own column of that name stays
                    cols[c] = table[c].to_numpy()[at]
    return tables


def compute(table: Any, opts: Options | None = None, row0: int = 0) -> tuple:
    """The tables of a prepared stand table (:func:`prepare`) as
    DataFrames, in the order of :data:`TABLES` (the holding row aside).  ``row0`` is the input
    position of the table's first row."""
    tables = kernel(table, opts, row0)
    return tuple(tables[t] for t in TABLES)


# --- one partition, as pandas ----------------------------------------------------

HOLDING = "holding"
# The tables of a block, written part by part; each block's holding row
# (its sums) goes into its summary, and the run's holding is their sum.
TABLES = tuple(t for t in _engine.STAND_TABLES if t != HOLDING)


def holding_frame(row: dict, opts: "Options | None" = None) -> Any:
    """The holding table, one row, as a DataFrame (the columns of a run with
    these options where no block gave a row)."""
    pd = _pandas()
    if not row:
        empty = meta(opts)[HOLDING]
        return pd.DataFrame({c: pd.Series([0], dtype=empty[c].dtype) for c in empty.columns})
    return pd.DataFrame({c: [v] for c, v in row.items()})


def arrow_tables(block: Any, opts: Options | None = None, row0: int = 0) -> dict:
    """The kernel's tables of a prepared block as pyarrow.RecordBatch by
    name, as the kernel makes them (imported without a copy; each field's
    unit in its metadata, key b"unit"; texts as dictionaries; a missing
    value null): "stand" and "stratum" are block positions, and nothing
    is carried through."""
    return _run_kernel(block, opts or Options(), row0, _engine.stands_record_batches)


def kernel(block: Any, opts: Options | None = None, row0: int = 0, cancel: Any = None) -> dict:
    """The tables of one stand-complete block (every stand's strata in
    it) as DataFrames shaped as :func:`meta` says (:func:`compute_columns`),
    each column its own array (no second copy of the block).  ``cancel``:
    a ctypes.c_int another thread may set to 1 to stop the call (which then
    raises KeyboardInterrupt); Ctrl-C stops it without one."""
    return frames(compute_columns(block, opts, row0, cancel))


def frames(tables: dict) -> dict:
    """Tables of NumPy columns as DataFrames (each column its own array)."""
    pd = _pandas()
    return {t: pd.DataFrame(cols, copy=False) for t, cols in tables.items()}


def meta(opts: Options | None = None, stand: Any = np.int64, stratum: Any = np.int64) -> dict:
    """Empty DataFrames with the columns and types of the tables of a
    run with these options (``stand``, ``stratum``: the identifiers' types;
    ``opts.assessment``'s log types name the ``volume_*`` and ``value_*``
    columns), before the columns carried through from the input, which
    follow each table's own: the kernel's tables of an empty block."""
    pd = _pandas()
    empty = pd.DataFrame({c: np.zeros(0) for c in PREPARED if c != "row"})
    tables = compute_columns(empty, dataclasses.replace(opts or Options(), strict=False,
                                                        height=median_tree_height))
    text = pd.Series([""]).dtype          # this pandas' type of a column of texts
    ids = {"stand": stand, "stratum": stratum}
    return {t: pd.DataFrame({c: pd.Series(dtype=ids.get(c, text if v.dtype == object else v.dtype))
                             for c, v in cols.items()})
            for t, cols in tables.items()}
