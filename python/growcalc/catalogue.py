"""The model catalogue: every export of libgrowcalc and libseedcalc.

The catalogue is kept as one JSON file per subsystem in ``models/``.  It is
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

Besides the header and the export lists, the module offers the look-ups the
package and the tools share: ``by_name()``, ``find()`` and ``suggest()``
(closest names for a misspelt one).  ``load()`` validates what the C header
and the calling layer rely on: input names are C identifiers, unique within
a model and distinct from the common tail; row counts and bounds are sound.
"""

from __future__ import annotations

import difflib
import json
import keyword
import os
import re
from dataclasses import dataclass, field
from typing import Iterable

MODELS_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "models")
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
# before a call rather than given a buffer of that size.
MAX_ROWS = 100_000
_MODEL_KEYS = {"name", "summary", "family", "source", "libraries", "inputs",
               "result", "multiplier", "errors", "notes", "calls"}


@dataclass(frozen=True)
class Input:
    name: str
    unit: str = ""
    meaning: str = ""


@dataclass(frozen=True)
class Column:
    name: str
    unit: str = ""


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

    def row_capacity(self, values: dict[str, float] | None = None) -> int:
        """Rows the caller's result must hold for these input values."""
        if isinstance(self.rows, int):
            return self.rows
        bound = (values or {}).get(self.rows)
        if bound is None or bound != bound or bound < 0:
            return self.min_rows
        return max(int(min(bound, 1_000_000)), self.min_rows)

    def c_declaration(self) -> str:
        params = [f"double {i.name}" for i in self.inputs]
        params += [f"{ctype}{'' if ctype.endswith('*') else ' '}{name}" for name, ctype in TAIL]
        return f"GROWCALC_API int {self.name}({', '.join(params)});"


def _load_file(path: str) -> list[Model]:
    with open(path, encoding="utf-8") as fh:
        doc = json.load(fh)
    subsystem = doc["subsystem"]
    models = []
    for fam in doc["families"]:
        for entry in fam["models"]:
            unknown = set(entry) - _MODEL_KEYS
            if unknown:
                raise ValueError(f"{path}: {entry.get('name')}: unknown keys {sorted(unknown)}")
            merged = {k: v for k, v in fam.items() if k != "models"}
            merged.update(entry)
            res = merged.get("result", {})
            models.append(Model(
                name=merged["name"],
                subsystem=subsystem,
                family=merged["family"],
                source=merged.get("source", ""),
                libraries=tuple(merged.get("libraries", ["growcalc"])),
                inputs=tuple(Input(**i) for i in merged.get("inputs", [])),
                columns=tuple(Column(**c) for c in res.get("columns", [])),
                rows=res.get("rows", 1),
                min_rows=res.get("min_rows", res.get("rows", 1) if isinstance(res.get("rows", 1), int) else 1),
                unwritten=tuple(res.get("unwritten", [])),
                multiplier=bool(merged.get("multiplier", False)),
                summary=merged.get("summary", ""),
                errors=tuple(merged.get("errors", [])),
                notes=merged.get("notes", ""),
                calls=tuple(merged.get("calls", [])),
            ))
    return models


def _validate(m: Model, where: str) -> None:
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


def load(models_dir: str = MODELS_DIR) -> list[Model]:
    """All models of every catalogue file, in file order then table order."""
    models: list[Model] = []
    for fname in sorted(os.listdir(models_dir)):
        if fname.endswith(".json"):
            path = os.path.join(models_dir, fname)
            for m in _load_file(path):
                _validate(m, fname)
                models.append(m)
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


def find(name: str, models: Iterable[Model] | None = None) -> Model:
    """The model of that name; KeyError naming the closest names if none."""
    table = by_name(models)
    try:
        return table[name]
    except KeyError:
        close = suggest(name, table)
        hint = f"; did you mean {', '.join(close)}?" if close else ""
        raise KeyError(f"no model named {name!r}{hint}") from None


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
