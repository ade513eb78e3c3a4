"""The model catalogue: every export of libgrowcalc and libseedcalc.

The catalogue is kept as one JSON file per subsystem in ``models/`` at the
top of the source tree (an installed package carries it as growcalc/models/).  It is
the only list of exports: the public C header, the linker export lists, the
export-list tests, the model reference and the Python calling layer are all
made from it.  This module needs nothing beyond the standard library, so the
build can load it by path before anything is installed.

A file holds families; a family gives the keys its models share and each
model may override any of them::

    {"subsystem": "biomass",
     "families": [{"family": "...", "source": "...", "libraries": ["growcalc"],
                   "inputs": [{"name": "d", "unit": "cm", "meaning": "..."}],
                   "result": {"rows": 1, "columns": [{"name": "...", "unit": "kg"}]},
                   "multiplier": true, "errors": ["h<=0(h=%g) "],
                   "models": [{"name": "...", "summary": "..."}]}]}

``result.rows`` is a whole number, or the name of the input that bounds the
row count (``"max_class_count"``); ``result.min_rows`` says how many rows a
caller must provide at least when the bound is an input (the MELA models
always write 10).  ``result.unwritten`` lists flat positions of the result
that the model leaves as the caller had them.

What a caller needs beyond the C signature:

- a file may carry ``"code_tables": {"<table>": {"meaning": "...", "codes":
  [{"value": 1, "name": "pine", "label": "Scots pine"}, ...]}}`` (table names
  unique across files; a file may hold tables and no families);
- an input may carry ``"codes": "<table>"`` (its values are codes of that
  table), ``"default": <number>`` (a technical input the package and the
  command line fill in when it is left out) or ``"fixed": <number>`` (an input
  no model reads: the package and the command line always pass this value and
  do not offer it);
- a result column may carry ``"unwritten": true`` (the model never writes it),
  ``"role"`` (one of COLUMN_ROLES: ``class`` and ``stems`` mark rows of tree
  classes, ``diameter`` and ``height`` their other size columns),
  ``"component"`` (the tree part, one of COMPONENTS, whose mass it is) or
  ``"share_of"`` (the component it is a share of, not a mass of its own);
- a biomass model may carry ``"component"`` and ``"species_group"`` (the tree
  part whose mass it gives, for which species group), so that code finds
  equations by what they give, not by their summaries;
- a code of a species table may carry ``"group"`` (the species group the
  models of that table give it), the table ``"other_group"`` (the group of a
  value it does not list);
- one file carries ``"ranges"``: the realistic values of the stand table's
  columns (``variables``: name, unit, low, high, optional ``slips`` of unit;
  ``ratios`` by species; ``codes``: columns checked against a code table;
  ``tree_list_ba``: the relative difference allowed between a tree list's
  basal area and its stratum's; ``tree_list_N``: that between a tree list's
  stem number and the measured N), read by ``ranges()`` and the plausibility
  checks of the stands pipeline;
- one file carries ``"stands"``: the stand kernel's contract (its inputs,
  options, the columns of every table it makes and the texts read as a
  missing cell), read by ``stand_schema()`` (see :class:`StandSchema`);
- a family or model may carry ``"hints": {"<error text>": "what it means and
  what to do"}``; a model takes its family's hints for the error texts it has,
  its own hints add to them or replace them; every key must be an error text
  of the model (of one of the family's models for a family's hints);
- a family or model may carry ``"departures"``: where the equation, as the
  models compute it, differs from its publication or from what its name
  suggests, told to users (see :class:`Departure`).  A model has its
  family's departures (but those whose ``"except"`` names it) and then its
  own.

Besides the header and the export lists, the module offers the look-ups the
package and the tools share: ``by_name()``, ``find()`` and ``suggest()``
(closest names for a misspelt one), and ``code_tables()`` with
``CodeTable.value_of()`` (a code from its name).  ``load()`` validates what the C header
and the calling layer rely on: input names are C identifiers, unique within
a model and distinct from the common tail; row counts and bounds are sound;
code tables, defaults, fixed values and hints are well formed.
"""

from __future__ import annotations

import difflib
import json
import keyword
import math
import os
import re
import dataclasses
import functools
from dataclasses import dataclass, field
from typing import Any, Iterable, Mapping, Optional

def _models_dir() -> str:
    """The catalogue's directory: ``models/`` inside an installed package
    (the wheel carries it there), else ``models/`` at the top of the source
    tree the package lives in (python/growcalc/ -> models/)."""
    here = os.path.dirname(os.path.abspath(__file__))
    installed = os.path.join(here, "models")
    if os.path.isdir(installed):
        return installed
    return os.path.join(os.path.dirname(os.path.dirname(here)), "models")


MODELS_DIR = _models_dir()
LIBRARIES = ("growcalc", "seedcalc")
TAIL = (
    ("n_rows", "int *"),
    ("result", "double *"),
    ("err_text", "char *"),
    ("aux_int", "int"),
    ("aux_real", "double"),
    ("multiplier", "double"),
)
_TAIL_NAMES = frozenset(name for name, _ in TAIL)
_IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*\Z")
# Largest row count a bound input may ask for; anything beyond is refused
# before a call rather than given a buffer of that size.  The batch engine's
# GCB_MAX_ROWS, which holds the rule (gcb_row_capacity), is checked against
# it at build time.
MAX_ROWS = 100_000
_MODEL_KEYS = {"name", "summary", "family", "source", "libraries", "inputs",
               "result", "multiplier", "errors", "notes", "calls", "hints", "departures",
               "component", "species_group"}
_INPUT_KEYS = {"name", "unit", "meaning", "codes", "default", "fixed"}
_COLUMN_KEYS = {"name", "unit", "unwritten", "role", "component", "share_of"}
# What a result column is, where code needs to know: the class variable of
# rows of tree classes (its mid-point), the stems of a class, other diameter
# and height columns of such rows.
COLUMN_ROLES = ("class", "stems", "diameter", "height")
# Tree parts whose dry mass a biomass model (or an aggregate's column) gives.
COMPONENTS = ("stem_wood", "stem_bark", "stem", "stump", "roots", "big_roots", "little_roots",
              "stump_and_roots", "branches", "living_branches", "living_branches_with_needles",
              "living_branches_without_leaves", "dead_branches", "needles", "foliage",
              "above_ground_total")
_FILE_KEYS = {"subsystem", "families", "code_tables", "ranges", "regeneration_limits", "stands"}


@dataclass(frozen=True)
class Input:
    name: str
    unit: str = ""
    meaning: str = ""
    codes: str | None = None        # name of the code table its values come from
    default: float | None = None    # filled in by the package and the command line
    fixed: float | None = None      # read by no model: always passed as this value


@dataclass(frozen=True)
class Column:
    name: str
    unit: str = ""
    unwritten: bool = False         # the model never writes it
    role: str = ""                  # one of COLUMN_ROLES, or ""
    component: str = ""             # the tree part (COMPONENTS) whose mass it is, or ""
    share_of: str = ""              # the component it is a part of, not a mass of its own


@dataclass(frozen=True)
class Code:
    value: float
    name: str
    label: str = ""
    group: str = ""                 # the species group the code takes in its table


@dataclass(frozen=True)
class CodeTable:
    name: str
    meaning: str
    codes: tuple[Code, ...]
    other_group: str = ""           # the group of a value the table does not list

    @property
    def names(self) -> tuple[str, ...]:
        return tuple(c.name for c in self.codes)

    def value_of(self, name_or_number: object) -> float:
        """The code of a name (any case); a number, or a text that reads as
        one, passes through unchanged.  KeyError naming the closest names."""
        if isinstance(name_or_number, bool):
            raise KeyError(f"{self.name}: {name_or_number!r} is neither a code nor a name")
        if isinstance(name_or_number, (int, float)):
            return name_or_number
        text = str(name_or_number).strip()
        try:
            return float(text)
        except ValueError:
            pass
        for c in self.codes:
            if c.name.lower() == text.lower():
                return c.value
        close = suggest(text, self.names)
        hint = f"; did you mean {', '.join(close)}?" if close else ""
        raise KeyError(f"{self.name}: no code named {text!r}{hint} "
                       f"(names: {', '.join(self.names)})")

    def group_of(self, value: float) -> str:
        """The species group of a code (``other_group`` for one not listed)."""
        for c in self.codes:
            if c.value == value:
                return c.group
        return self.other_group

    @property
    def groups(self) -> tuple[str, ...]:
        """The table's species groups, in order of first use."""
        return tuple(dict.fromkeys([c.group for c in self.codes if c.group]
                                   + ([self.other_group] if self.other_group else [])))

    def name_of(self, value: float) -> str | None:
        for c in self.codes:
            if c.value == value:
                return c.name
        return None


@dataclass(frozen=True)
class Comparison:
    """A value the same inputs give elsewhere: by another model of this
    catalogue (``model``, so it can be computed and checked) or by an
    equation outside it (``source``, a figure stated as measured)."""
    value: float
    model: str | None = None
    source: str | None = None


@dataclass(frozen=True)
class Figure:
    """What ``model`` gives at ``inputs`` (``value``, in ``unit``), beside
    the values of the comparisons."""
    model: str
    inputs: tuple[tuple[str, float], ...]
    value: float
    unit: str
    against: tuple[Comparison, ...] = ()


@dataclass(frozen=True)
class Departure:
    """Where an equation as computed here differs from its publication or
    from what its name suggests: a short ``title``, what ``differs`` (one
    or a few sentences), the ``figures`` that show it and whether its
    cause is ``unresolved``.  The models keep their defined values; this
    only tells the facts."""
    title: str
    differs: str
    figures: tuple[Figure, ...] = ()
    unresolved: bool = False


_DEPARTURE_KEYS = {"title", "differs", "figures", "unresolved", "except"}
_FIGURE_KEYS = {"model", "inputs", "value", "unit", "against"}


def _departures(specs: object, model: str, where: str) -> tuple[Departure, ...]:
    """The departures of one model from their catalogue entries; a figure
    without a model is the model's own."""
    def bad(why: str) -> ValueError:
        return ValueError(f"{where}: departures: {why}")
    if not isinstance(specs, list):
        raise bad("a list of departures")
    out = []
    for d in specs:
        if not isinstance(d, dict) or set(d) - _DEPARTURE_KEYS:
            raise bad(f"a departure holds {', '.join(sorted(_DEPARTURE_KEYS))}: {d!r}")
        if model in d.get("except", ()):
            continue
        if not all(isinstance(d.get(k), str) and d[k] for k in ("title", "differs")):
            raise bad("a departure needs a title and a text of what differs")
        figures = []
        for f in d.get("figures", []):
            if not isinstance(f, dict) or set(f) - _FIGURE_KEYS or not _is_number(f.get("value")) \
                    or not isinstance(f.get("inputs"), dict) \
                    or not all(_is_number(v) for v in f["inputs"].values()):
                raise bad(f"a figure holds numeric inputs by name, a value, a unit and comparisons: {f!r}")
            against = []
            for c in f.get("against", []):
                if not isinstance(c, dict) or set(c) - {"value", "model", "source"} \
                        or not _is_number(c.get("value")) or ("model" in c) == ("source" in c):
                    raise bad(f"a comparison holds a value and either a model or a source: {c!r}")
                against.append(Comparison(float(c["value"]), c.get("model"), c.get("source")))
            figures.append(Figure(f.get("model", model),
                                  tuple((k, float(v)) for k, v in f["inputs"].items()),
                                  float(f["value"]), str(f.get("unit", "")), tuple(against)))
        out.append(Departure(d["title"], d["differs"], tuple(figures), bool(d.get("unresolved", False))))
    return tuple(out)


@dataclass(frozen=True)
class Model:
    name: str
    subsystem: str
    family: str
    source: str
    libraries: tuple[str, ...]
    inputs: tuple[Input, ...]
    columns: tuple[Column, ...]
    rows: int | str
    min_rows: int
    unwritten: tuple[int, ...]
    multiplier: bool
    summary: str = ""
    errors: tuple[str, ...] = ()
    notes: str = ""
    calls: tuple[str, ...] = field(default=())
    hint_items: tuple[tuple[str, str], ...] = field(default=())
    component: str = ""             # the tree part (COMPONENTS) whose mass the model gives
    species_group: str = ""         # the species its equation is for (pine, spruce, birch)
    departures: tuple[Departure, ...] = field(default=())

    @property
    def hints(self) -> dict[str, str]:
        """Error text -> what it means and what to do."""
        return dict(self.hint_items)

    @property
    def user_inputs(self) -> tuple[Input, ...]:
        """The inputs a caller of the package or the command line gives."""
        return tuple(i for i in self.inputs if i.fixed is None)

    @property
    def written_columns(self) -> tuple[Column, ...]:
        """The result columns the model writes."""
        return tuple(c for c in self.columns if not c.unwritten)

    @property
    def input_names(self) -> tuple[str, ...]:
        return tuple(i.name for i in self.inputs)

    @property
    def column_names(self) -> tuple[str, ...]:
        return tuple(c.name for c in self.columns)

    @property
    def n_columns(self) -> int:
        """Doubles per result row (at least 1)."""
        return max(len(self.columns), 1)

    @property
    def is_scalar(self) -> bool:
        """One row of one value: the package answers with a float."""
        return self.rows == 1 and self.n_columns == 1

    @property
    def row_bound(self) -> str | None:
        """Name of the input that bounds the row count, if any."""
        return self.rows if isinstance(self.rows, str) else None

    def c_declaration(self) -> str:
        params = [f"double {i.name}" for i in self.inputs]
        params += [f"{ctype}{'' if ctype.endswith('*') else ' '}{name}" for name, ctype in TAIL]
        return f"GROWCALC_API int {self.name}({', '.join(params)});"


def _is_number(x: object) -> bool:
    return isinstance(x, (int, float)) and not isinstance(x, bool) and x == x


def _read(path: str) -> dict:
    with open(path, encoding="utf-8") as fh:
        doc = json.load(fh)
    unknown = set(doc) - _FILE_KEYS
    if unknown:
        raise ValueError(f"{path}: unknown keys {sorted(unknown)}")
    return doc


def _tables_of(doc: dict, where: str) -> list[CodeTable]:
    tables = []
    for tname, t in doc.get("code_tables", {}).items():
        def bad(why: str) -> ValueError:
            return ValueError(f"{where}: code table {tname}: {why}")
        if not _IDENTIFIER.match(tname):
            raise bad("the table name is not an identifier")
        if set(t) - {"meaning", "codes", "other_group"} or not isinstance(t.get("codes"), list) \
                or not t["codes"]:
            raise bad("a table holds a meaning and a non-empty list of codes")
        codes = []
        for c in t["codes"]:
            if set(c) - {"value", "name", "label", "group"} or not _is_number(c.get("value")):
                raise bad(f"code {c!r} needs a numeric value, a name and a label")
            if not isinstance(c.get("name"), str) or not _IDENTIFIER.match(c["name"]):
                raise bad(f"code name {c.get('name')!r} is not identifier-like")
            codes.append(Code(value=float(c["value"]), name=c["name"], label=str(c.get("label", "")),
                              group=str(c.get("group", ""))))
        if len({c.value for c in codes}) != len(codes):
            raise bad("a value is listed twice")
        if len({c.name.lower() for c in codes}) != len(codes):
            raise bad("a name is listed twice")
        if t.get("other_group") and not all(c.group for c in codes):
            raise bad("a table with other_group gives every code its group")
        tables.append(CodeTable(name=tname, meaning=str(t.get("meaning", "")), codes=tuple(codes),
                                other_group=str(t.get("other_group", ""))))
    return tables


def _input(spec: dict, where: str) -> Input:
    unknown = set(spec) - _INPUT_KEYS
    if unknown:
        raise ValueError(f"{where}: input {spec.get('name')}: unknown keys {sorted(unknown)}")
    spec = {k: float(v) if k in ("default", "fixed") and _is_number(v) else v for k, v in spec.items()}
    return Input(**spec)


def _column(spec: dict, where: str) -> Column:
    unknown = set(spec) - _COLUMN_KEYS
    if unknown:
        raise ValueError(f"{where}: column {spec.get('name')}: unknown keys {sorted(unknown)}")
    if spec.get("role", "") not in ("", *COLUMN_ROLES):
        raise ValueError(f"{where}: column {spec.get('name')}: role {spec['role']!r} is not one of "
                         f"{', '.join(COLUMN_ROLES)}")
    for key in ("component", "share_of"):
        if spec.get(key, "") not in ("", *COMPONENTS):
            raise ValueError(f"{where}: column {spec.get('name')}: {key} {spec[key]!r} is not a "
                             f"component ({', '.join(COMPONENTS)})")
    return Column(**spec)


def _load_file(path: str, doc: dict | None = None) -> list[Model]:
    if doc is None:
        doc = _read(path)
    models = []
    families = doc.get("families", [])
    if families and "subsystem" not in doc:
        raise ValueError(f"{path}: a file with families names its subsystem")
    for fam in families:
        fam_errors = set(fam.get("errors", []))
        for entry in fam["models"]:
            fam_errors.update(entry.get("errors", []))
        stray = set(fam.get("hints", {})) - fam_errors
        if stray:
            raise ValueError(f"{path}: {fam.get('family')}: hints for texts no model has: {sorted(stray)}")
        for entry in fam["models"]:
            unknown = set(entry) - _MODEL_KEYS
            if unknown:
                raise ValueError(f"{path}: {entry.get('name')}: unknown keys {sorted(unknown)}")
            merged = {k: v for k, v in fam.items() if k != "models"}
            merged.update(entry)
            errors = merged.get("errors", [])
            # A family's hints reach those of its models that have the error.
            hints = {k: v for k, v in fam.get("hints", {}).items() if k in errors}
            hints.update(entry.get("hints", {}))
            where = f"{path}: {merged.get('name')}"
            res = merged.get("result", {})
            models.append(Model(
                name=merged["name"],
                subsystem=doc["subsystem"],
                family=merged["family"],
                source=merged.get("source", ""),
                libraries=tuple(merged.get("libraries", ["growcalc"])),
                inputs=tuple(_input(i, where) for i in merged.get("inputs", [])),
                columns=tuple(_column(c, where) for c in res.get("columns", [])),
                rows=res.get("rows", 1),
                min_rows=res.get("min_rows", res.get("rows", 1) if isinstance(res.get("rows", 1), int) else 1),
                unwritten=tuple(res.get("unwritten", [])),
                multiplier=bool(merged.get("multiplier", False)),
                summary=merged.get("summary", ""),
                errors=tuple(merged.get("errors", [])),
                notes=merged.get("notes", ""),
                calls=tuple(merged.get("calls", [])),
                hint_items=tuple(hints.items()),
                component=merged.get("component", ""),
                species_group=merged.get("species_group", ""),
                departures=_departures(fam.get("departures", []), merged["name"], where)
                + _departures(entry.get("departures", []), merged["name"], where),
            ))
            if models[-1].component not in ("", *COMPONENTS):
                raise ValueError(f"{where}: component {models[-1].component!r} is not one of "
                                 f"{', '.join(COMPONENTS)}")
    return models


def _validate(m: Model, where: str, tables: dict[str, CodeTable]) -> None:
    def bad(why: str) -> ValueError:
        return ValueError(f"{where}: {m.name}: {why}")
    if not _IDENTIFIER.match(m.name):
        raise bad("the name is not a C identifier")
    names = m.input_names
    for n in names:
        if not _IDENTIFIER.match(n) or keyword.iskeyword(n) or n in {"int", "double", "char"}:
            raise bad(f"input {n!r} cannot be a parameter name")
        if n in _TAIL_NAMES:
            raise bad(f"input {n!r} clashes with the common tail")
    if len(set(names)) != len(names):
        raise bad("an input is listed twice")
    if isinstance(m.rows, bool) or not isinstance(m.rows, (int, str)):
        raise bad("result.rows must be a whole number or an input name")
    if isinstance(m.rows, int) and not 0 <= m.rows <= MAX_ROWS:
        raise bad("result.rows out of range")
    if isinstance(m.min_rows, bool) or not isinstance(m.min_rows, int) or not 0 <= m.min_rows <= MAX_ROWS:
        raise bad("result.min_rows must be a whole number")
    cols = m.column_names
    if len(set(cols)) != len(cols):
        raise bad("a result column is listed twice")
    if isinstance(m.rows, int):
        size = m.rows * m.n_columns
        if any(not isinstance(p, int) or not 0 <= p < size for p in m.unwritten):
            raise bad("result.unwritten lies outside the result")
    for i in m.inputs:
        if i.codes is not None and i.codes not in tables:
            raise bad(f"input {i.name} names the unknown code table {i.codes!r}")
        for key in ("default", "fixed"):
            value = getattr(i, key)
            if value is not None and not _is_number(value):
                raise bad(f"input {i.name}: {key} must be a number")
        if i.default is not None and i.fixed is not None:
            raise bad(f"input {i.name} has both a default and a fixed value")
        if i.fixed is not None and i.name == m.row_bound:
            raise bad(f"input {i.name} bounds the rows and cannot be fixed")
    if any(not isinstance(c.unwritten, bool) for c in m.columns):
        raise bad("a column's unwritten is true or false")
    for text, hint in m.hint_items:
        if text not in m.errors:
            raise bad(f"hint for {text!r}, which is not among its error texts")
        if not isinstance(hint, str) or not hint:
            raise bad(f"the hint for {text!r} is empty")


def _load_all(models_dir: str) -> tuple[list[Model], dict[str, CodeTable]]:
    docs = []
    tables: dict[str, CodeTable] = {}
    for fname in sorted(os.listdir(models_dir)):
        if fname.endswith(".json"):
            doc = _read(os.path.join(models_dir, fname))
            docs.append((fname, doc))
            for t in _tables_of(doc, fname):
                if t.name in tables:
                    raise ValueError(f"{fname}: code table {t.name} is listed twice")
                tables[t.name] = t
    models: list[Model] = []
    for fname, doc in docs:
        for m in _load_file(fname, doc):
            _validate(m, fname, tables)
            models.append(m)
    _validate_departures(models)
    return models, tables


def _validate_departures(models: list[Model]) -> None:
    """Every figure names a model of the catalogue and exactly its inputs."""
    table = {m.name: m for m in models}
    for m in models:
        for d in m.departures:
            for f in d.figures:
                for name in [f.model] + [c.model for c in f.against if c.model]:
                    if name not in table:
                        raise ValueError(f"{m.name}: departure {d.title!r}: no model named {name!r}")
                    given = sorted(k for k, _ in f.inputs)
                    if given != sorted(i.name for i in table[name].user_inputs):
                        raise ValueError(f"{m.name}: departure {d.title!r}: {name} takes "
                                         f"{', '.join(i.name for i in table[name].user_inputs)}, "
                                         f"not {', '.join(given)}")


# --- the models of the stand pipeline ---------------------------------------------

STAND_GROUPS = ("pine", "spruce", "birch")       # the tree aggregates' species groups, in code order
STAND_MASSES = ("stem_wood", "stem_bark", "stump", "roots", "branches", "foliage")
# (selector, tree aggregate) of a stand run: plain, kv, yasso
STAND_PLANS = {"plain": ("Diameter_distribution_ZRV", "Biomass_tree_ZRV"),
               "kv": ("Diameter_distribution_KV_ZRV", "Biomass_tree_KV_ZRV"),
               "yasso": ("Diameter_distribution_ZRV", "Biomass_tree_Yasso_ZRV")}


@dataclass(frozen=True)
class StandPlan:
    """The models a stand run calls: the selector, the tree aggregate and,
    per species group (STAND_GROUPS order), the stem equations of the
    aggregate's family (no stem bark equations where the aggregate has
    stem bark)."""
    selector: Model
    aggregate: Model
    stem_wood: tuple[str, ...]
    stem_bark: tuple[str, ...]


def stand_plan(models: list[Model], variant: str = "plain") -> StandPlan:
    """The plan of a stand run (``variant`` a key of STAND_PLANS) from the
    catalogue's structured fields: the family of each species group is the
    most common source among the aggregate's calls for it."""
    by_name = {m.name: m for m in models}
    selector, aggregate = (by_name[n] for n in STAND_PLANS[variant])

    def one(source: str, component: str, word: str) -> str:
        found = [m.name for m in models if m.source == source and m.is_scalar and m.component == component
                 and m.species_group == word]
        if len(found) != 1:
            raise LookupError(f"the catalogue has {len(found)} {source} equations for {component} of {word}, "
                              "not one")
        return found[0]

    has_bark = any(c.component == "stem_bark" for c in aggregate.columns)
    wood, bark = [], []
    for word in STAND_GROUPS:
        sources = [by_name[c].source for c in aggregate.calls
                   if by_name[c].species_group == word and by_name[c].component]
        if not sources:
            raise LookupError(f"{aggregate.name} calls no biomass equation for {word}")
        family = max(dict.fromkeys(sources), key=sources.count)
        wood.append(one(family, "stem_wood", word))
        if not has_bark:
            bark.append(one(family, "stem_bark", word))
    return StandPlan(selector, aggregate, tuple(wood), tuple(bark))


def code_tables(models_dir: str = MODELS_DIR) -> dict[str, CodeTable]:
    """Every code table of the catalogue files, by name."""
    return _load_all(models_dir)[1]


def load(models_dir: str = MODELS_DIR) -> list[Model]:
    """All models of every catalogue file, in file order then table order."""
    models = _load_all(models_dir)[0]
    seen: set[str] = set()
    for m in models:
        if m.name in seen:
            raise ValueError(f"model {m.name} is listed twice")
        seen.add(m.name)
        for lib in m.libraries:
            if lib not in LIBRARIES:
                raise ValueError(f"model {m.name}: unknown library {lib}")
        if isinstance(m.rows, str) and m.rows not in m.input_names:
            raise ValueError(f"model {m.name}: row bound {m.rows} is not an input")
    return models


def by_name(models: Iterable[Model] | None = None) -> dict[str, Model]:
    return {m.name: m for m in (load() if models is None else models)}


def suggest(name: str, names: Iterable[str], n: int = 5) -> list[str]:
    """The catalogue names closest to a misspelt one, best first."""
    names = list(names)
    folded = {x.lower(): x for x in names}
    close = difflib.get_close_matches(name.lower(), list(folded), n=n, cutoff=0.6)
    hits = [folded[c] for c in close]
    if len(hits) < n and len(name) >= 3:  # a fragment of a long name: "Marklund", "stem_pine"
        frag = name.lower()
        hits += [x for x in names if frag in x.lower() and x not in hits][:n - len(hits)]
    return hits


def did_you_mean(word: str, names: Iterable[str], n: int = 3) -> str:
    """"; did you mean spruce?" for a misspelt name among ``names`` (the
    closest by :func:`suggest`), "" where none is close: the one hint of
    the package and the command line, as R's ``suggest_names`` gives it."""
    close = suggest(str(word), [str(x) for x in names], n=n)
    return f"; did you mean {', '.join(close)}?" if close else ""


class UnknownModelError(KeyError):
    """No model of that name; ``suggestions`` holds the closest names."""

    def __init__(self, name: str, suggestions: list[str]):
        self.name = name
        self.suggestions = list(suggestions)
        super().__init__(name)

    def __str__(self) -> str:
        hint = f"; did you mean {', '.join(self.suggestions)}?" if self.suggestions else ""
        return f"no model named {self.name!r}{hint}"

    def __reduce__(self) -> tuple[object, ...]:
        return (type(self), (self.name, self.suggestions))


def find(name: str, models: Mapping[str, Model] | Iterable[Model] | None = None) -> Model:
    """The model of that name (from a table by name, a list of models, or
    the whole catalogue); UnknownModelError, a KeyError naming the closest
    names, if there is none."""
    if not isinstance(name, str):
        raise TypeError(f"a model name is a string, not {type(name).__name__}")
    table = models if isinstance(models, Mapping) else by_name(models)
    try:
        return table[name]
    except KeyError:
        raise UnknownModelError(name, suggest(name, table)) from None


def exports(library: str, models: Iterable[Model] | None = None) -> list[str]:
    return [m.name for m in (load() if models is None else models) if library in m.libraries]


HEADER_TOP = """\
/* growcalc.h: the models of libgrowcalc and libseedcalc.
 *
 * Made from the model catalogue at build time; do not edit.
 *
 * Every model takes its inputs as doubles, then the common tail
 *   n_rows      set to the number of result rows written (0 for an empty
 *               list) by every model that returns 1
 *   result      caller-owned rows of doubles, filled row after row
 *   err_text    caller-owned NUL-terminated text; a failing model appends to it
 *   aux_int, aux_real   never interpreted
 *   multiplier  scalar models store value * multiplier
 * and returns 1 on success, 0 on failure (nothing is then written to n_rows
 * or result, except where a composite model's earlier step set n_rows).
 */
#ifndef GROWCALC_H
#define GROWCALC_H

#if defined(_WIN32)
#  define GROWCALC_API __declspec(dllexport)
#elif defined(__GNUC__)
#  define GROWCALC_API __attribute__((visibility("default")))
#else
#  define GROWCALC_API
#endif

#ifdef __cplusplus
extern "C" {
#endif
"""

HEADER_BOTTOM = """
#ifdef __cplusplus
}
#endif

#endif /* GROWCALC_H */
"""


def header_text(models: Iterable[Model] | None = None) -> str:
    out = [HEADER_TOP]
    family = None
    for m in (load() if models is None else models):
        if m.family != family:
            family = m.family
            out.append(f"\n/* {family} */\n")
        if m.summary:
            out.append(f"/* {m.summary} */\n")
        out.append(m.c_declaration() + "\n")
    out.append(HEADER_BOTTOM)
    return "".join(out)


def version_script(library: str, models: Iterable[Model] | None = None) -> str:
    names = exports(library, models)
    if not names:
        return "{\n  local: *;\n};\n"
    body = "".join(f"    {n};\n" for n in names)
    return "{\n  global:\n" + body + "  local: *;\n};\n"


# --- realistic ranges of the stand table --------------------------------------

@dataclass(frozen=True)
class Slip:
    factor: float                   # the value divided by this is in range when the unit slipped
    unit: str                       # the unit the value was probably given in
    what: str = "values"


@dataclass(frozen=True)
class Range:
    name: str
    unit: str
    low: float
    high: float
    meaning: str = ""
    slips: tuple[Slip, ...] = ()
    zero_is_missing: bool = False           # 0 means not given: no check
    low_above_breast_height: bool = False   # the low end only where H_gM > 1.3 m


@dataclass(frozen=True)
class RatioRange:
    name: str
    unit: str
    numerator: str
    denominator: str
    start: float                     # checked where the denominator is at least this
    species: tuple[tuple[tuple[float, ...], float, float], ...]  # (codes, low, high); () codes: the rest
    meaning: str = ""

    def bounds(self, species: float) -> tuple[float, float]:
        rest = (math.nan, math.nan)
        for codes, low, high in self.species:
            if not codes:
                rest = (low, high)
            elif species in codes:
                return low, high
        return rest


@dataclass(frozen=True)
class Ranges:
    meaning: str
    variables: tuple[Range, ...]
    ratios: tuple[RatioRange, ...]
    codes: tuple[tuple[str, str], ...]   # (column, code table)
    tree_list_ba: float                  # relative difference allowed
    tree_list_N: float = 0.25            # of a tree list's N from the measured N

    def of(self, name: str) -> Range | None:
        return next((r for r in self.variables if r.name == name), None)


_RANGES_KEYS = {"meaning", "variables", "ratios", "codes", "tree_list_ba", "tree_list_N"}
_RANGE_KEYS = {"name", "unit", "low", "high", "meaning", "slips", "zero_is_missing", "low_above_breast_height"}


def _ranges_of(doc: dict, where: str, tables: Mapping[str, CodeTable]) -> Ranges:
    def bad(why: str) -> ValueError:
        return ValueError(f"{where}: ranges: {why}")
    r = doc["ranges"]
    if set(r) - _RANGES_KEYS:
        raise bad(f"unknown keys {sorted(set(r) - _RANGES_KEYS)}")
    variables = []
    for v in r.get("variables", []):
        if set(v) - _RANGE_KEYS:
            raise bad(f"{v.get('name')}: unknown keys {sorted(set(v) - _RANGE_KEYS)}")
        if not (_is_number(v.get("low")) and _is_number(v.get("high")) and v["low"] < v["high"]):
            raise bad(f"{v.get('name')}: needs numbers low < high")
        slips = tuple(Slip(float(s["factor"]), s["unit"], s.get("what", "values")) for s in v.get("slips", []))
        if any(not s.factor > 0 for s in slips):
            raise bad(f"{v['name']}: a slip factor is positive")
        variables.append(Range(v["name"], v["unit"], float(v["low"]), float(v["high"]), v.get("meaning", ""),
                               slips, bool(v.get("zero_is_missing", False)),
                               bool(v.get("low_above_breast_height", False))))
    ratios = []
    for q in r.get("ratios", []):
        rows = tuple((tuple(float(c) for c in s["codes"]), float(s["low"]), float(s["high"]))
                     for s in q["species"])
        if any(not lo < hi for _, lo, hi in rows):
            raise bad(f"{q['name']}: needs low < high")
        ratios.append(RatioRange(q["name"], q["unit"], q["numerator"], q["denominator"],
                                 float(q.get("from", 0)), rows, q.get("meaning", "")))
    codes = tuple((c["name"], c["codes"]) for c in r.get("codes", []))
    for name, table in codes:
        if table not in tables:
            raise bad(f"{name}: no code table {table!r}")
    tol = r.get("tree_list_ba", 0.05)
    if not (_is_number(tol) and tol > 0):
        raise bad("tree_list_ba is a positive share")
    tol_N = r.get("tree_list_N", 0.25)
    if not (_is_number(tol_N) and tol_N > 0):
        raise bad("tree_list_N is a positive share")
    return Ranges(str(r.get("meaning", "")), tuple(variables), tuple(ratios), codes, float(tol), float(tol_N))


def ranges(models_dir: str = MODELS_DIR) -> Ranges:
    """The realistic ranges of the stand table's columns (one file of the
    catalogue carries them)."""
    fname, doc = _one_file_with(models_dir, "ranges", "sets of ranges")
    return _ranges_of(doc, fname, code_tables(models_dir))


def _one_file_with(models_dir: str, key: str, what: str) -> tuple[str, dict]:
    """The one file of the catalogue that carries ``key``: its name and document."""
    found = []
    for fname in sorted(os.listdir(models_dir)):
        if fname.endswith(".json"):
            doc = _read(os.path.join(models_dir, fname))
            if key in doc:
                found.append((fname, doc))
    if len(found) != 1:
        raise ValueError(f"the catalogue holds {len(found)} {what}; one file carries them")
    return found[0]


# --- regeneration limits --------------------------------------------------------

@dataclass(frozen=True)
class RegenerationLimits:
    """The built-in regeneration limits (one catalogue file carries them):
    the ranges of mean diameter (cm) and age (years) at which a stand is
    mature for regeneration, by temperature-sum region, species and site
    class, as their source gives them."""
    meaning: str
    source: str
    reading: str
    empty_cells: str
    regions: tuple[tuple[str, str, float], ...]           # name, temperature sum in words, lowest (-inf last)
    site_classes: tuple[tuple[str, str, tuple[int, ...]], ...]   # name, the source's words, site codes
    species: tuple[tuple[str, tuple[float, ...]], ...]     # name, codes
    other_species: str                                     # the species whose rows other codes take
    rows: tuple[tuple[str, str, str, float, float, float, float], ...]   # as the source gives them

    def given(self, region: str, species: str, site_class: str) -> tuple[float, float, float, float] | None:
        """(D_low, D_high, age_low, age_high) where the source gives them."""
        for r in self.rows:
            if r[:3] == (region, species, site_class):
                return r[3:]
        return None

    def cell(self, region: str, species: str, site_class: str) -> tuple[str, tuple[float, float, float, float]]:
        """The site class whose row applies and its ranges: the source's own,
        else its nearest site class that the source gives the species
        (in the order of the site classes; the more fertile one of two
        equally near)."""
        names = [c[0] for c in self.site_classes]
        at = names.index(site_class)
        for k in sorted(range(len(names)), key=lambda j: (abs(j - at), j)):
            found = self.given(region, species, names[k])
            if found is not None:
                return names[k], found
        raise ValueError(f"regeneration limits: no row of {species} in the {region} region")

    def species_of(self, code: float) -> str:
        for name, codes in self.species:
            if code in codes:
                return name
        return self.other_species

    def region_of(self, temperature_sum: float) -> str:
        for name, _, low in self.regions:
            if temperature_sum >= low:
                return name
        return self.regions[-1][0]


def regeneration_limits(models_dir: str = MODELS_DIR) -> RegenerationLimits:
    """The built-in regeneration limits of the catalogue."""
    where, doc = _one_file_with(models_dir, "regeneration_limits", "regeneration limit tables")
    r = doc["regeneration_limits"]

    def bad(why: str) -> ValueError:
        return ValueError(f"{where}: regeneration limits: {why}")
    regions = tuple((g["name"], g["temperature_sum"], -math.inf if g.get("from") is None else float(g["from"]))
                    for g in r["regions"])
    if any(a[2] <= b[2] for a, b in zip(regions, regions[1:])) or regions[-1][2] != -math.inf:
        raise bad("regions from the warmest down, the last without a lower end")
    classes = tuple((c["name"], c.get("source", ""), tuple(int(s) for s in c["sites"])) for c in r["site_classes"])
    species = tuple((s["name"], tuple(float(c) for c in s["codes"])) for s in r["species"])
    other = [s["name"] for s in r["species"] if s.get("other")]
    if len(other) != 1:
        raise bad("one species is marked as the one other codes take")
    if r.get("columns") != ["region", "species", "site_class", "D_low", "D_high", "age_low", "age_high"]:
        raise bad("the columns are region, species, site_class, D_low, D_high, age_low, age_high")
    rows: list[tuple[str, str, str, float, float, float, float]] = []
    for row in r["rows"]:
        reg, sp, sc, *numbers = row
        if reg not in [g[0] for g in regions] or sp not in [s[0] for s in species] \
                or sc not in [c[0] for c in classes]:
            raise bad(f"row {row}: a region, species and site class of the table")
        if not (all(_is_number(x) for x in numbers) and numbers[0] <= numbers[1] and numbers[2] <= numbers[3]):
            raise bad(f"row {row}: numbers low <= high")
        rows.append((str(reg), str(sp), str(sc), float(numbers[0]), float(numbers[1]), float(numbers[2]),
                     float(numbers[3])))
    return RegenerationLimits(r["meaning"], r["source"], r.get("reading", ""), r["empty_cells"], regions, classes,
                              species, other[0], tuple(rows))


# --- the stand kernel's contract -------------------------------------------------

COLUMN_TYPES = ("double", "int64", "bool", "text")     # GCB_COLUMN_* order
# A column name with this in it stands for one column per assortment name of
# the run's log types ("volume_{assortment}": volume_sawlog, volume_pulpwood).
ASSORTMENT = "{assortment}"
# How the kernel completes an input a table leaves out (or gives as missing).
# "zero", "stand_sum", "D_gM", "option": the kernel fills in the block's
# column (always there, gcb_stands_input); "default": an option takes its
# place where a model needs it; "limits": the regeneration limits;
# "stand_first": a stand's value is its first stratum's; "none": stays missing.
STAND_COMPLETIONS = ("required", "zero", "stand_sum", "D_gM", "option", "default", "limits", "none", "stand_first")
_SCHEMA_KEYS = {"meaning", "missing_cells", "inputs", "options", "columns", "tables"}
_STAND_INPUT_KEYS = {"name", "unit", "meaning", "required", "missing", "completed", "codes"}
_STAND_OPTION_KEYS = {"name", "c_type", "default", "unit", "low", "high", "low_open", "meaning", "codes", "array"}
_STAND_COLUMN_KEYS = {"name", "type", "unit", "meaning"}
# The C types of the options and their ctypes / R kinds.
OPTION_C_TYPES = ("size_t", "int", "double", "volatile int *", "volatile int64_t *", "const int *",
                  "const char *const *", "const double *", "const gcb_log_type *")


@dataclass(frozen=True)
class StandInput:
    """An input column of the stand kernel (GCB_STAND_*, in this order).
    ``completion``: how the kernel completes it where the table leaves it
    out or gives it as missing (one of STAND_COMPLETIONS; "required": the
    stratum needs it); ``completed`` says it in words; ``low`` and ``high``
    its realistic range (the catalogue's ranges, NaN where it has none)."""
    name: str
    unit: str
    meaning: str
    completion: str
    completed: str
    codes: Optional[str]
    low: float
    high: float

    @property
    def required(self) -> bool:
        return self.completion == "required"

    @property
    def always_given(self) -> bool:
        """Whether the kernel fills in every missing value (so the column is
        always there): 0, the stand's sum, D_gM or the option."""
        return self.completion in ("zero", "stand_sum", "D_gM", "option")


@dataclass(frozen=True)
class StandOption:
    """A field of gcb_stands_options, in the struct's order: its C type,
    default (None for a pointer: NULL), unit, the range the kernel accepts
    (None: no end; ``low_open``: low itself refused), the code table its
    values come from, or the count field of an array."""
    name: str
    c_type: str
    default: Any
    unit: str
    low: Optional[float]
    high: Optional[float]
    meaning: str
    codes: Optional[str]
    array: Optional[str]
    low_open: bool = False

    @property
    def pointer(self) -> bool:
        return self.c_type.endswith("*")


@dataclass(frozen=True)
class StandColumn:
    """An output column: name (with ASSORTMENT in it: one per assortment),
    type (one of COLUMN_TYPES), unit ("" unitless), meaning, and whether the
    table's rows are summed into the next table's (strata into stands,
    stands into the holding)."""
    name: str
    type: str
    unit: str
    meaning: str
    summed: bool = False

    @property
    def per_assortment(self) -> bool:
        return ASSORTMENT in self.name

    def names(self, assortments: Iterable[str]) -> list[str]:
        return [self.name.replace(ASSORTMENT, a) for a in assortments] if self.per_assortment else [self.name]

    def matches(self, column: str) -> bool:
        if not self.per_assortment:
            return column == self.name
        head, tail = self.name.split(ASSORTMENT)
        return (len(column) > len(head) + len(tail) and column.startswith(head) and column.endswith(tail))


@dataclass(frozen=True)
class StandTable:
    """A table the kernel makes (GCB_TABLE_*, in this order) and its columns
    in output order.  Columns the run's tree aggregate may lack (a share of
    another mass such as foliage_part) are there only when it has them."""
    name: str
    meaning: str
    columns: tuple[StandColumn, ...]

    def column_names(self, assortments: Iterable[str] = (), shares: Iterable[str] = ()) -> list[str]:
        """The columns of a run with these assortment names and aggregate shares."""
        assortments, shares = list(assortments), set(shares)
        return [n for c in self.columns if c.name not in STAND_OPTIONAL_COLUMNS or c.name in shares
                for n in c.names(assortments)]

    def column(self, name: str) -> Optional[StandColumn]:
        """The column of that name: an exact name first, else the per-assortment
        one with the most fixed text (volume_x_total is volume_{assortment}_total)."""
        exact = [c for c in self.columns if c.name == name]
        if exact:
            return exact[0]
        found = [c for c in self.columns if c.matches(name)]
        return max(found, key=lambda c: len(c.name), default=None)

    def unit_of(self, name: str) -> str:
        c = self.column(name)
        return c.unit if c else ""


# Columns a table has only when the run's tree aggregate gives them (shares).
STAND_OPTIONAL_COLUMNS = ("foliage_part",)


@dataclass(frozen=True)
class StandSchema:
    """The stand kernel's contract (one file of the catalogue, key
    ``"stands"``): inputs, options, tables, and the texts read as a missing
    cell (``missing_cells``, as compared: stripped of white space, in lower
    case; ``missing_texts`` as the catalogue spells them)."""
    meaning: str
    missing_texts: tuple[str, ...]
    missing_rule: str
    inputs: tuple[StandInput, ...]
    options: tuple[StandOption, ...]
    tables: tuple[StandTable, ...]

    @property
    def missing_cells(self) -> tuple[str, ...]:
        return tuple(dict.fromkeys(t.strip().lower() for t in self.missing_texts))

    def is_missing(self, text: str) -> bool:
        return text.strip().lower() in self.missing_cells

    def input_names(self) -> tuple[str, ...]:
        return tuple(i.name for i in self.inputs)

    def table(self, name: str) -> StandTable:
        for t in self.tables:
            if t.name == name:
                return t
        raise LookupError(f"the stand kernel makes no table {name!r}")

    def option(self, name: str) -> StandOption:
        for o in self.options:
            if o.name == name:
                return o
        raise LookupError(f"the stand kernel has no option {name!r}")


def _stand_schema_of(doc: dict, where: str, tables: Mapping[str, CodeTable], limits: Ranges) -> StandSchema:
    s = doc["stands"]

    def bad(text: str) -> ValueError:
        return ValueError(f"{where}: stands: {text}")

    def keys(spec: Any, allowed: set, what: str) -> None:
        if not isinstance(spec, dict) or "name" not in spec:
            raise bad(f"{what}: an object with a name, not {spec!r}")
        extra = set(spec) - allowed
        if extra:
            raise bad(f"{what} {spec['name']}: unknown keys {sorted(extra)}")
        if not _IDENTIFIER.match(spec["name"].replace(ASSORTMENT, "x")):
            raise bad(f"{what} {spec['name']!r} is not a C identifier")
        if "codes" in spec and spec["codes"] not in tables:
            raise bad(f"{what} {spec['name']}: no code table {spec['codes']!r}")

    if not isinstance(s, dict) or set(s) - _SCHEMA_KEYS:
        raise bad(f"an object of {sorted(_SCHEMA_KEYS)}")
    cells = s.get("missing_cells", {})
    texts = cells.get("texts") if isinstance(cells, dict) else None
    if not isinstance(texts, list) or not all(isinstance(t, str) for t in texts) or "" not in texts:
        raise bad("missing_cells: texts, a list of texts with the empty cell among them")
    ranges_by = {v.name: v for v in limits.variables}
    inputs = []
    for spec in s.get("inputs", []):
        keys(spec, _STAND_INPUT_KEYS, "input")
        completion = "required" if spec.get("required") else spec.get("missing")
        if completion == 0:
            completion = "zero"
        if completion not in STAND_COMPLETIONS:
            raise bad(f"input {spec['name']}: required, or missing one of {STAND_COMPLETIONS[1:]}")
        r = ranges_by.get(spec["name"])
        inputs.append(StandInput(spec["name"], spec.get("unit", ""), spec.get("meaning", ""), completion,
                                 spec.get("completed", ""), spec.get("codes"),
                                 r.low if r else math.nan, r.high if r else math.nan))
    options = []
    for spec in s.get("options", []):
        keys(spec, _STAND_OPTION_KEYS, "option")
        if spec.get("c_type") not in OPTION_C_TYPES:
            raise bad(f"option {spec['name']}: c_type one of {OPTION_C_TYPES}")
        options.append(StandOption(spec["name"], spec["c_type"], spec.get("default"), spec.get("unit", ""),
                                   spec.get("low"), spec.get("high"), spec.get("meaning", ""), spec.get("codes"),
                                   spec.get("array"), bool(spec.get("low_open", False))))
    if not options or options[0].name != "size":
        raise bad("options: the first is size")
    option_names = [o.name for o in options]
    for o in options:
        if o.array and o.array not in option_names:
            raise bad(f"option {o.name}: no count option {o.array}")
    columns = {}
    for spec in s.get("columns", []):
        keys(spec, _STAND_COLUMN_KEYS, "column")
        if spec.get("type") not in COLUMN_TYPES:
            raise bad(f"column {spec['name']}: type one of {COLUMN_TYPES}")
        if spec["name"] in columns:
            raise bad(f"column {spec['name']} is described twice")
        columns[spec["name"]] = StandColumn(spec["name"], spec["type"], spec.get("unit", ""), spec.get("meaning", ""))
    out_tables = []
    for t in s.get("tables", []):
        summed = set(t.get("summed", []))
        cols = []
        for entry in t.get("columns", []):
            name = entry if isinstance(entry, str) else entry.get("name")
            if name not in columns:
                raise bad(f"table {t.get('name')}: column {name!r} is not among the columns")
            c = columns[name]
            if isinstance(entry, dict):
                extra = set(entry) - {"name", "unit", "meaning"}
                if extra:
                    raise bad(f"table {t.get('name')}: column {name}: unknown keys {sorted(extra)}")
                c = dataclasses.replace(c, **{k: v for k, v in entry.items() if k != "name"})
            cols.append(dataclasses.replace(c, summed=name in summed))
        names = [c.name for c in cols]
        if len(set(names)) != len(names) or not summed <= set(names):
            raise bad(f"table {t.get('name')}: a column twice, or summed columns it does not have")
        out_tables.append(StandTable(t["name"], t.get("meaning", ""), tuple(cols)))
    return StandSchema(s.get("meaning", ""), tuple(texts), cells.get("rule", ""), tuple(inputs), tuple(options),
                       tuple(out_tables))


def stand_schema(models_dir: str = MODELS_DIR) -> StandSchema:
    """The stand kernel's contract (one file of the catalogue carries it)."""
    return _stand_schema(models_dir)


@functools.lru_cache(maxsize=None)
def _stand_schema(models_dir: str) -> StandSchema:
    fname, doc = _one_file_with(models_dir, "stands", "stand schemas")
    return _stand_schema_of(doc, fname, code_tables(models_dir), ranges(models_dir))
