"""Stem profiles and the best bucking of a stem, through the stemcut module.

``profile()`` builds the stem of one tree from its taper curve and
``best_bucking()`` cuts it into the logs of greatest value::

    >>> from growcalc import stem
    >>> s = stem.profile(species=1, dbh=20, height=18, step=0.1)
    >>> b = stem.best_bucking(s, [stem.LogType(1, min_top=15, length=4.6, price=60),
    ...                           stem.LogType(2, min_top=6, length=3.0, price=20)])
    >>> [(log.ident, log.bottom, log.top) for log in b.logs], b.value, b.volume

Units, in and out: heights and lengths in m, diameters in cm over bark,
volumes in m³ over bark, prices per m³ (a log's value is its price times its
volume).  The module itself counts volumes in cm²·m; the conversion happens
here, once, and the stem keeps the module's own rows so that bucking sees
exactly what the taper curve gave.

The package's bucking starts at the stump: a stem's first point is the
stump itself (volume 0), so that the butt log's length runs from the stump
and its volume is the stem's between its own ends.  stemcut's
``bucking_algorithm`` on a bare ``compute_treestem`` profile, as the
framework calls it, has its first point one section above the stump and
gives a log from there the volume from the stump: every butt log is one
section longer in volume than in position.  :func:`assortments` (the batch
engine) and the stand pipeline buck as this module does.  Several lengths
of an assortment are several log types; :func:`default_log_types` gives
the package's defaults, customary sawlog and pulpwood lengths.
"""

from __future__ import annotations

import ctypes
import math
from dataclasses import dataclass
from typing import Any, Iterable, Sequence, Union

import numpy as np

from . import _loader

M3_PER_MODULE_VOLUME = 1e-4      # the module's cm²·m in m³
MAX_SECTIONS = 100_000
INT32 = (-2**31, 2**31 - 1)
LOG_FIELDS = ("identifier", "smallest top diameter", "length", "price")
SPECIES_TABLE = "species_stem"   # the catalogue's code table of the taper curves' species


@dataclass(frozen=True)
class LogType:
    """A log that may be cut: identifier, smallest top diameter (cm, over
    bark), length (m) and price per m³, and optionally the name of its
    assortment.  An assortment cut in several lengths is a LogType per
    length."""
    ident: float
    min_top: float
    length: float
    price: float
    assortment: str = ""


@dataclass(frozen=True)
class Log:
    """One log of a bucking, from the butt upward."""
    ident: float
    start: int          # stem point the log starts at
    end: int            # stem point at its top end
    bottom: float       # height of the start point, m
    top: float          # height of the end point, m
    top_diameter: float  # cm, over bark
    volume: float       # m³
    value: float        # price per m³ times volume
    assortment: str = ""  # its LogType's assortment name, if it has one

    @property
    def length(self) -> float:
        return self.top - self.bottom


@dataclass(frozen=True)
class Bucking:
    """The most valuable chain of logs on a stem."""
    logs: tuple[Log, ...]      # from the butt upward
    value: float
    volume: float              # m³ of all logs
    end: int                   # stem point where the best chain ends


@dataclass(frozen=True, eq=False)
class Stem:
    """A stem profile: per point, the stump first and then the upper end of
    each section, the height (m), the diameter there (cm, over bark) and
    the cumulative volume from the stump (m³)."""
    species: int
    dbh: float                 # cm
    height: float              # m
    step: float                # m, the length of one section
    rows: np.ndarray           # the module's rows: height m, diameter cm, volume cm²·m
    module_volume: float       # total volume in cm²·m, as the module gives it

    @property
    def heights(self) -> np.ndarray:
        return self.rows[:, 0]

    @property
    def diameters(self) -> np.ndarray:
        return self.rows[:, 1]

    @property
    def volumes(self) -> np.ndarray:
        """Cumulative volume to each section's upper end, m³."""
        return self.rows[:, 2] * M3_PER_MODULE_VOLUME

    @property
    def volume(self) -> float:
        """Total stem volume, m³."""
        return self.module_volume * M3_PER_MODULE_VOLUME


LogTypeLike = Union[LogType, Sequence[float]]


def _module() -> Any:
    return _loader.extension("stemcut")


def _finite(name: str, v: object) -> float:
    """One number by the package's rule (``_calling.as_doubles``), finite."""
    from ._calling import as_doubles
    if isinstance(v, (str, bytes)):
        raise TypeError(f"{name} must be a number, not {v!r}")
    x = as_doubles(v, name)
    if x.ndim != 0:
        raise TypeError(f"{name} must be a number, not {type(v).__name__}")
    if not math.isfinite(float(x)):
        raise ValueError(f"{name} must be finite, not {float(x)!r}")
    return float(x)


def _whole(name: str, v: object) -> int:
    x = _finite(name, v)
    if not x.is_integer():
        raise ValueError(f"{name} must be a whole number, not {x:g}")
    return int(x)


def sections_for(height: float, step: float) -> int:
    """Sections that reach the top of a tree of this height."""
    return int(math.ceil(height / step)) + 1


def _species_code(name: str) -> float:
    from ._calling import code_tables
    tables = code_tables()
    if SPECIES_TABLE not in tables:
        raise TypeError(f"species must be a whole number, not {name!r}")
    try:
        return float(tables[SPECIES_TABLE].value_of(name))
    except KeyError as exc:
        raise ValueError(f"species: {exc.args[0]}") from None


def profile(species: float | str, dbh: float, height: float, step: float = 0.1,
            n_sections: int | None = None) -> Stem:
    """The stem of a tree of this species (1 or "pine", 2 or "spruce", ...),
    breast-height diameter (cm, over bark) and height (m): its first point
    the stump (stump height, the diameter there, volume 0), then sections
    of ``step`` m from the stump up (by default enough sections to reach
    the top).  Bucking starts its butt log at the stump, so that every
    log's volume is the volume between its own ends."""
    code: object = _species_code(species) if isinstance(species, str) else species
    if isinstance(code, float) and code.is_integer():
        code = int(code)
    if isinstance(code, bool) or not isinstance(code, (int, np.integer)):
        raise TypeError(f"species must be a whole number, not {species!r}")
    if not INT32[0] <= code <= INT32[1]:
        raise ValueError(f"species must be a 32-bit whole number, not {species!r:.40}")
    dbh, height, step = _finite("dbh", dbh), _finite("height", height), _finite("step", step)
    if dbh <= 0 or height <= 1.3:
        raise ValueError(f"a stem needs dbh > 0 and height > 1.3 m (dbh={dbh:g}, height={height:g})")
    if step <= 0:
        raise ValueError(f"step must be positive, not {step:g}")
    n = sections_for(height, step) if n_sections is None else _whole("n_sections", n_sections)
    if not 1 <= n <= MAX_SECTIONS:
        raise ValueError(f"n_sections must lie in 1..{MAX_SECTIONS}, not {n}")
    # The stump itself is the first point: the module's one section of
    # length 0 gives its height, the diameter there and volume 0; then the
    # n sections of `step` above it.
    rows = np.zeros((n + 1, 3), dtype=np.float64)
    stump = np.zeros((1, 3), dtype=np.float64)
    sections = np.zeros((n, 3), dtype=np.float64)
    module = _module()
    if module.compute_treestem(stump, int(code), 1, dbh, height, 0.0) == -1:
        raise TypeError("stemcut.compute_treestem rejected its arguments")
    total = module.compute_treestem(sections, int(code), n, dbh, height, step)
    if isinstance(total, int) and total == -1:
        raise TypeError("stemcut.compute_treestem rejected its arguments")
    rows[0] = stump[0]
    rows[1:] = sections
    rows.setflags(write=False)
    return Stem(int(code), dbh, height, step, rows, float(total))


def log_types(rows: Iterable[LogTypeLike]) -> np.ndarray:
    """A log type table (identifier, smallest top diameter cm, length m,
    price per m³) as an array of rows; each value by the package's rule
    (``_calling.as_doubles``) and finite, each length positive."""
    rows = list(rows)
    if not rows:
        raise ValueError("log types are rows of (identifier, smallest top diameter, length, price)")
    table = np.empty((len(rows), 4))
    for k, r in enumerate(rows, 1):
        cells = [r.ident, r.min_top, r.length, r.price] if isinstance(r, LogType) else r
        if isinstance(cells, (str, bytes)) or not hasattr(cells, "__len__") or len(cells) != 4:
            raise ValueError(f"log type {k}: a row of (identifier, smallest top diameter, length, price), "
                             f"not {r!r}")
        for c, (field, v) in enumerate(zip(LOG_FIELDS, cells)):
            table[k - 1, c] = _finite(f"log type {k}: {field}", v)
        if table[k - 1, 2] <= 0:
            raise ValueError(f"log type {k}: a log length must be positive, not {table[k - 1, 2]:g}")
    return table


def _check_lengths(table: np.ndarray, step: float) -> None:
    """Every log type at least one section long.  Bucking counts a log in
    whole sections of the stem; one shorter than a section could end where
    it starts, and the stemcut module then adds the whole volume up to that
    point again for each such log, so that the logs would hold more than
    the stem."""
    short = [(k, length) for k, length in enumerate(table[:, 2], 1) if length < step]
    if short:
        listed = ", ".join(f"log type {k} ({length:g} m)" for k, length in short)
        if len(short) > 3:   # the lengths of an assortment or two: their range
            lengths = [ln for _, ln in short]
            listed = f"{len(short)} log types ({min(lengths):g} to {max(lengths):g} m)"
        raise ValueError(f"{listed} {'is' if len(short) == 1 else 'are'} shorter than one section of the "
                         f"stem (step {step:g} m): take a step of at most {min(ln for _, ln in short):g} m")


def default_log_types(species: float | str) -> list[LogType]:
    """The default log types of a species (code or name) by its taper
    curve's group (pine: codes 1 and 8, spruce 2, birch every other code):
    the stand kernel's one default table (gcb_stands_default_log_types),
    which the pipeline bucks with and ``growcalc stem`` and ``plot stem``
    show.  Each row a LogType with its assortment name, its identifier the
    row's number (1, 2, ...) in the whole table, as the pipeline numbers
    them."""
    from . import _engine
    code = _species_code(species) if isinstance(species, str) else _finite("species", species)
    group = _engine.LOG_GROUPS[0 if code in (1, 8) else 1 if code == 2 else 2]
    return [LogType(float(j), top, length, price, name)
            for j, (g, name, top, length, price) in enumerate(_engine.default_log_types(), 1) if g == group]


def best_bucking(stem: Stem, types: Iterable[LogTypeLike]) -> Bucking:
    """The most valuable chain of logs on the stem, found by stemcut's
    bucking over the stem's points (its butt log from the stump, see
    profile()); log types as LogType or rows (identifier, smallest top
    diameter cm over bark, length m, price per m³), an assortment cut in
    several lengths a row per length."""
    if not isinstance(stem, Stem):
        raise TypeError(f"best_bucking takes a Stem from profile(), not {type(stem).__name__}")
    types = list(types)
    names = {t.ident: t.assortment for t in types if isinstance(t, LogType) and t.assortment}
    table = log_types(types)
    _check_lengths(table, stem.step)
    # The module prices its own volume unit.
    table[:, 3] = table[:, 3] * M3_PER_MODULE_VOLUME
    rows = stem.rows
    n = len(rows)
    best_volume = np.zeros(n)
    best_value = np.zeros(n)
    best_log = np.full(n, np.nan)
    best_start = np.full(n, -1, dtype=np.int32)
    rc = _module().bucking_algorithm(n, len(table), stem.step, rows, table,
                                     best_volume, best_value, best_log, best_start)
    if rc != 1:
        raise TypeError("stemcut.bucking_algorithm rejected its arguments")
    end = int(np.argmax(best_value)) if n else 0
    logs = []
    p = end
    while n and best_value[end] > 0:
        i = int(best_start[p])
        if i < 0 or i > p:
            break
        volume = best_volume[p] - (best_volume[i] if i != p else 0.0)
        logs.append(Log(float(best_log[p]), i, p, float(rows[i, 0]), float(rows[p, 0]),
                        float(rows[p, 1]), float(volume * M3_PER_MODULE_VOLUME),
                        float(best_value[p] - (best_value[i] if i != p else 0.0)),
                        names.get(float(best_log[p]), "")))
        if i == p:
            break
        p = i
    logs.reverse()
    return Bucking(tuple(logs), float(best_value[end]) if n else 0.0,
                   float(best_volume[end] * M3_PER_MODULE_VOLUME) if n else 0.0, end)


# --- bucking of whole columns of trees, in the batch engine ------------------

@dataclass(frozen=True, eq=False)
class Assortments:
    """Per tree, the stem volume and the best bucking reduced to its log
    types, all times the tree's weight (1 unless given): m³ for volumes,
    price per m³ times m³ for values.  ``volume[:, j]`` and ``value[:, j]``
    belong to the log type ``idents[j]``; ``status`` is 1 for a bucked
    tree, 0 for one that is no stem (dbh <= 0, height <= 1.3 m, a number
    missing, a species code that is no whole number) and -1 for one of more
    than MAX_SECTIONS sections."""
    idents: np.ndarray
    stem_volume: np.ndarray
    log_volume: np.ndarray      # all logs of the bucking
    leftover: np.ndarray        # stem_volume - log_volume
    value: np.ndarray
    volume: np.ndarray          # trees x log types
    values: np.ndarray          # trees x log types
    status: np.ndarray

    def columns(self, names: Sequence[str] | None = None) -> dict[str, np.ndarray]:
        """The result as columns: stem_volume, log_volume, leftover, value,
        then volume_NAME and value_NAME per log type (NAME the identifier,
        or ``names[j]``), and status."""
        names = [f"{i:g}" for i in self.idents] if names is None else list(names)
        out = {"stem_volume": self.stem_volume, "log_volume": self.log_volume,
               "leftover": self.leftover, "value": self.value}
        out.update({f"volume_{n}": self.volume[:, j] for j, n in enumerate(names)})
        out.update({f"value_{n}": self.values[:, j] for j, n in enumerate(names)})
        out["status"] = self.status
        return out

    def to_pandas(self, names: Sequence[str] | None = None) -> Any:
        import pandas as pd
        return pd.DataFrame(self.columns(names))


_COLUMN_NAMES = {"species": ("species",), "dbh": ("dbh", "d"), "height": ("height", "h"),
                 "weight": ("weight", "stems")}


def _tree_column(name: str, value: Any, n: int | None) -> np.ndarray:
    from ._calling import as_doubles
    a = as_doubles(value, name)
    if a.ndim == 0:
        a = np.full(1 if n is None else n, float(a))
    if a.ndim != 1:
        raise ValueError(f"{name} must be one column of numbers, not of shape {a.shape}")
    return np.ascontiguousarray(a)


def check_log_types(table: np.ndarray, step: float) -> None:
    """What the engine asks of a log type table beyond log_types(): lengths
    of at least one section and identifiers that differ."""
    short = table[:, 2] < step
    if short.any():
        raise ValueError(f"log type {table[short][0, 0]:g} is {table[short][0, 2]:g} m long, "
                         f"shorter than one section ({step:g} m)")
    ids, counts = np.unique(table[:, 0], return_counts=True)
    if (counts > 1).any():
        raise ValueError(f"log type identifier {ids[counts > 1][0]:g} is given twice")


def assortments(trees: Any = None, types: Iterable[LogTypeLike] = (), *, species: Any = None,
                dbh: Any = None, height: Any = None, weight: Any = None, step: float = 0.1,
                threads: int | None = None, errors: str = "raise") -> Any:
    """The best bucking of every tree of a column, in the batch engine, bit
    for bit what ``best_bucking(profile(species, dbh, height, step), types)``
    gives tree by tree (volumes over bark, m³; see :class:`Assortments`).

    Trees as arrays (``species=``, ``dbh=`` cm, ``height=`` m, optional
    ``weight=``, e.g. stems/ha, that every result is multiplied by) or as a
    DataFrame or mapping ``trees`` with columns species, dbh (or d),
    height (or h) and optionally weight (or stems); a DataFrame gives a
    DataFrame back (:meth:`Assortments.to_pandas`), arrays an Assortments.
    ``errors``: "raise" (ValueError naming the first tree that is no
    stem) or "nan" (its row NaN, its status 0 or -1)."""
    if errors not in ("raise", "nan"):
        raise ValueError(f"errors must be 'raise' or 'nan', not {errors!r}")
    frame = trees is not None and hasattr(trees, "columns") and hasattr(trees, "iloc")
    given = {"species": species, "dbh": dbh, "height": height, "weight": weight}
    if trees is not None:
        keys = list(trees.columns if frame else trees.keys())
        for what, names in _COLUMN_NAMES.items():
            found = [k for k in names if k in keys]
            if given[what] is None and found:
                given[what] = trees[found[0]]
            elif given[what] is None and what != "weight":
                raise ValueError(f"the trees have no column {' or '.join(names)}")
    for what in ("species", "dbh", "height"):
        if given[what] is None:
            raise TypeError(f"assortments needs {what}")
    sp = given["species"]
    if np.asarray(sp).dtype.kind in "OUS":
        sp = np.array([_species_code(s) if isinstance(s, str) else s for s in np.asarray(sp, dtype=object)],
                      dtype=np.float64)
    cols = {"species": _tree_column("species", sp, None)}
    n = len(cols["species"])
    for what in ("dbh", "height", "weight"):
        if given[what] is not None:
            cols[what] = _tree_column(what, given[what], n)
            if len(cols[what]) != n:
                raise ValueError(f"{what} has {len(cols[what])} values for {n} trees")
    step = _finite("step", step)
    if step <= 0:
        raise ValueError(f"step must be positive, not {step:g}")
    table = np.ascontiguousarray(log_types(types))
    check_log_types(table, step)
    from . import _engine
    threads = _engine.thread_count(threads)
    lib = _engine.library()
    width = 4 + 2 * len(table)
    values = np.empty((n, width))
    status = np.empty(n, dtype=np.intc)

    def column(what: str) -> Any:
        a = cols.get(what)
        return _engine.Column(None, 0) if a is None else _engine.Column(a.ctypes.data, a.strides[0])

    cancel = ctypes.c_int(0)
    rc = ctypes.c_int(-1)

    def work() -> None:
        rc.value = lib.gcb_assortments(n, column("species"), column("dbh"), column("height"),
                                       column("weight"), table.ctypes.data, len(table), step,
                                       threads,
                                       ctypes.byref(cancel), values.ctypes.data, status.ctypes.data)

    _engine.run_cancellable(work, cancel, "growcalc-assortments")
    if rc.value != 0:
        raise RuntimeError(f"assortments: the batch engine failed: {lib.gcb_error_text(rc.value).decode()}")
    bad = np.flatnonzero(status != 1)
    if bad.size and errors == "raise":
        i = int(bad[0])
        why = (f"more than {MAX_SECTIONS} sections" if status[i] == -1 else
               "a stem needs a whole species code, finite dbh > 0 and height > 1.3 m")
        raise ValueError(f"tree {i} (species={cols['species'][i]:g}, dbh={cols['dbh'][i]:g}, "
                         f"height={cols['height'][i]:g}): {why}")
    t = len(table)
    result = Assortments(table[:, 0].copy(), values[:, 0], values[:, 1], values[:, 2], values[:, 3],
                         values[:, 4:4 + t], values[:, 4 + t:], status.astype(np.int8))
    return result.to_pandas() if frame else result
