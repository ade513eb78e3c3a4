"""Stand assessment from tree lists, as whole columns: volume and timber
assortments, dominant height, mean diameter and height, thinning status,
development class, carbon and CO2, and tree lists of young stands.

The assessment is computed by the stand kernel of the batch engine
(libgrowcalc_batch, ``gcb_stands_*``, C++ shared with the R package) in
each block of the stands pipeline (:mod:`growcalc.stands`), after the tree
lists and biomass.  This module defines its columns, holds its settings
(:class:`Settings`, every default the kernel's), the log types and
regeneration limits as tables read from files, and the output units.
Everything is columns: the bucking of every diameter class is the engine's
bucking (the same numbers as :func:`growcalc.stem.assortments`), the
thinning limits and development classes one batch of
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
  from ``Settings.regeneration_limits`` by species and site type, else the
  built-in limits (:func:`growcalc.catalogue.regeneration_limits`, the
  national silvicultural recommendations by temperature-sum region,
  species and site class), one limit from each range by
  ``Regeneration_dgm_limit_KV`` with ``Settings.regeneration_weight`` (0.5,
  the middle).  Every stand of a site code 1 to 8 gets its class.
* Stands: ``data_error`` is true where a stratum of the stand has an input
  outside its realistic range (a warning above_range or below_range);
  ``not_estimated`` counts its strata without biomass (young strata); a
  total that no stratum of the stand has is NaN (not estimated), not 0.
  The main species is that of the most basal area, of the most stems in a
  stand without basal area.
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
import ctypes
import dataclasses
import functools
import math
import os
from typing import Any, Mapping, Sequence

import numpy as np

from . import _engine, catalogue, schema

# Optional stratum columns the assessment reads (the pipeline keeps them):
# the kernel's inputs after temperature_sum.
INPUTS = schema.INPUTS[schema.INPUTS.index("temperature_sum") + 1:]
CODE_NAMES = {"region": "region", "soil": "soil", "regeneration_species": "species"}
GROUPS = _engine.LOG_GROUPS    # the taper curves' species groups
# The kernel's defaults, read from it on first use (module attributes).
_DEFAULTS = {"CARBON_FRACTION": "carbon_fraction", "BUCKING_STEP": "bucking_step",
             "DEFAULT_REGION": "region", "DEFAULT_SOIL": "soil"}


def __getattr__(name: str) -> Any:
    """CARBON_FRACTION, BUCKING_STEP, DEFAULT_REGION, DEFAULT_SOIL and
    DEFAULT_LOG_TYPES: the stand kernel's defaults."""
    if name in _DEFAULTS:
        return float(_engine.stands_defaults()[_DEFAULTS[name]])
    if name == "DEFAULT_LOG_TYPES":
        return _default_log_types()
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


# --- log types ----------------------------------------------------------------

@dataclasses.dataclass(frozen=True)
class LogTypes:
    """Log types by species group (pine: codes 1 and 8, spruce: 2, birch:
    every other code, the groups of the taper curves): assortment name,
    smallest top diameter (cm, over bark), length (m), price per m³.

    An assortment may have many rows: one per length it is cut in (sawlogs
    of 3.7 to 6.1 m in 0.3 m steps are nine rows), and a price matrix by
    top-diameter class and length is a row per cell with the class's lower
    limit as its smallest top.  A log is priced by the best row whose top
    and length it meets; each (species, assortment, min_top, length) is
    given once.  Volumes and values are reported per assortment name."""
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
                raise ValueError(f"{where} row {k}: min_top (cm over bark), length (m) and price must be "
                                 f"numbers") from None
            if not all(math.isfinite(x) for x in numbers) or numbers[1] <= 0:
                raise ValueError(f"{where} row {k}: finite numbers and a positive length, not {numbers}")
            for c, v in zip(cols, [group, name, *numbers]):
                c.append(v)
        if not cols[0]:
            raise ValueError(f"{where}: no log types")
        seen: dict[tuple, int] = {}
        for k, key in enumerate(zip(cols[0], cols[1], cols[2], cols[3])):
            if key in seen:
                g, a, top, length = key
                raise ValueError(f"{where} row {k}: {g} {a} of {length:g} m to a top of {top:g} cm "
                                 f"is given twice (row {seen[key]})")
            seen[key] = k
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


@functools.lru_cache(maxsize=None)
def _default_log_types() -> LogTypes:
    """The kernel's default log types (gcb_stands_default_log_types):
    customary smallest top diameters and lengths of Finnish roundwood, with
    illustrative prices per m³ (give your own)."""
    return LogTypes.from_rows(_engine.default_log_types(), where="the default log types")


def read_log_types(path: str) -> LogTypes:
    """A log type table from a CSV file with the header species, assortment,
    min_top, length, price (species a group: pine, spruce or birch; min_top
    the smallest top diameter in cm over bark; length m; price per m³), a
    row per length of an assortment (see :class:`LogTypes`)."""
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
                         f"(min_top: smallest top diameter, cm over bark; length m; price per m3) "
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


def _kernel_default(name: str, kind: type) -> Any:
    return dataclasses.field(default_factory=lambda: kind(_engine.stands_defaults()[name]))


@dataclasses.dataclass(frozen=True)
class Settings:
    """What the assessment takes besides the stand table; every default is
    the stand kernel's, and the kernel checks the values (ValueError in its
    words: carbon fraction, bucking step, log types shorter than a step)."""
    log_types: LogTypes = dataclasses.field(default_factory=_default_log_types)
    bucking_step: float = _kernel_default("bucking_step", float)          # m (0.1)
    carbon_fraction: float = _kernel_default("carbon_fraction", float)    # carbon per dry mass (0.5)
    region: float = _kernel_default("region", float)                      # 1 southern Finland
    soil: float = _kernel_default("soil", float)                          # 0 mineral soil
    regeneration_limits: tuple = ()             # (species, site, D_lim, T_lim) rows
    young_class_width: float = _kernel_default("young_class_width", float)  # m, the Weibull height models
    young_classes: int = _kernel_default("young_classes", int)            # classes of the normal height models
    young_sd_code: float = _kernel_default("young_sd_code", float)        # 1 narrow, other wide
    regeneration_weight: float = _kernel_default("regeneration_weight", float)  # built-in limits: 0.5 the middle
    thinning_type: str = "below"        # proposed thinnings from below, from above or even (below, above, even)
    removals: bool = False              # the removals table lists the trees the proposals remove

    def __post_init__(self) -> None:
        keep_alive: list = []
        o = _engine.stands_options()
        self.to_kernel(o, keep_alive)
        _engine.check_stands_options(o)

    def to_kernel(self, o: Any, keep_alive: list) -> None:
        """Sets these settings in the kernel's options struct ``o``; the
        arrays it points to go into ``keep_alive``."""
        for name in ("bucking_step", "carbon_fraction", "region", "soil", "young_class_width", "young_sd_code",
                     "regeneration_weight"):
            setattr(o, name, float(getattr(self, name)))
        o.young_classes = int(self.young_classes)
        if self.thinning_type not in _engine.THINNING_TYPES:
            raise ValueError(f"thinning type {self.thinning_type!r}: one of {', '.join(_engine.THINNING_TYPES)}")
        o.thinning_type = _engine.THINNING_TYPES.index(self.thinning_type)
        o.removals = int(bool(self.removals))
        lt = self.log_types
        n = len(lt.group)
        names = [a.encode() for a in lt.assortment]
        rows = (_engine.LogType * max(n, 1))(*[
            _engine.LogType(GROUPS.index(g), a, float(top), float(length), float(price))
            for g, a, top, length, price in zip(lt.group, names, lt.min_top, lt.length, lt.price)])
        limits = np.ascontiguousarray(np.array(self.regeneration_limits, dtype=np.float64).reshape(-1))
        keep_alive += [names, rows, limits]
        o.n_log_types = n
        o.log_types = ctypes.cast(rows, ctypes.POINTER(_engine.LogType))
        o.n_regeneration_limits = len(self.regeneration_limits)
        o.regeneration_limits = limits.ctypes.data_as(ctypes.POINTER(ctypes.c_double))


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

# The input columns of a stand table: name, unit, what an empty cell means
# (the catalogue's stand schema, with the pipeline's identifiers first).
INPUT_COLUMNS = (
    ("stand", "id", "required: stand identifier"),
    ("stratum", "id", "optional: 1, 2, ... within the stand"),
    *((i.name, i.unit, f"{'required' if i.required else 'optional'}: {i.meaning}"
       + ("" if i.required else f"; empty: {i.completed}")) for i in schema.SCHEMA.inputs),
)


def unit_of(column: str, table: str = "") -> str:
    """The unit of an output column of one of the stand kernel's tables, as
    the catalogue's stand schema gives it (masses t/ha; ``volume_*`` m³/ha;
    ``value_*`` price per m³ times m³/ha; a stand's ``*_total`` of its area
    m³, t, price x m³; the ``holding`` table's sums in m³, t and ha); ""
    where it has none (the warnings' ``value``, in the unit of the column
    each row names) or the column is not the table's (columns carried
    through).  Without a table: the first table that has the column."""
    if table in schema.TABLES:
        return schema.column_unit(table, column)
    for t in schema.SCHEMA.tables:
        c = t.column(column)
        if c is not None:
            return c.unit
    return ""


def with_units(table: Any, name: str = "") -> Any:
    """A pyarrow Table whose fields carry their unit as field metadata
    (key b"unit"); ``name`` the stand table it is (units of the holding)."""
    import pyarrow as pa
    fields = [f.with_metadata({**(f.metadata or {}), b"unit": unit_of(f.name, name).encode()})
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
                w.writerow([name, c, unit_of(str(c), name)])
    return path


def input_help() -> str:
    """The input columns with units and defaults, for ``growcalc stands --help``."""
    width = max(len(n) for n, _, _ in INPUT_COLUMNS)
    lines = ["input columns (unit; meaning and default):"]
    lines += [f"  {n:<{width}}  {u:<11} {m}" for n, u, m in INPUT_COLUMNS]
    lines.append("other columns: text and number ones are carried through to the tables (--keep), "
                 "the rest (true/false) ignored.  Output units: units.csv beside CSV tables, "
                 "field metadata \"unit\" in Parquet.")
    return "\n".join(lines)
