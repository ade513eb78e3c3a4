#!/usr/bin/env python3
"""Writes the R package's copy of the model catalogue, r/inst/models/catalogue.json.

The R package is built from r/ alone (R CMD build makes a tarball of that
directory), so it carries the catalogue with it: one flat entry per model,
each with what its family gives already merged in, and the code tables.
The file is made from models/*.json and never edited.

Usage: gen_r_catalogue.py [--check] [OUTFILE]
  --check   write nothing; exit 1 if OUTFILE is not what the catalogue gives."""

import json
import os
import sys

from package_modules import generate_main, load

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT = os.path.join(ROOT, "r", "inst", "models", "catalogue.json")


def _optional(obj, keys):
    """The keys of obj that the catalogue sets: not None, and not False for a
    flag (a default or fixed value of 0 is a value)."""
    out = {}
    for key in keys:
        value = getattr(obj, key, None)
        if value is not None and value is not False:
            out[key] = value
    return out


def entry(m, by_model, reference):
    e = {
        "name": m.name,
        "subsystem": m.subsystem,
        "family": m.family,
        "summary": m.summary,
        "libraries": list(m.libraries),
        "inputs": [{"name": i.name, "unit": i.unit, "meaning": i.meaning,
                    **_optional(i, ("codes", "default", "fixed"))} for i in m.inputs],
        "columns": [{"name": c.name, "unit": c.unit, **_optional(c, ("unwritten",))}
                    for c in m.columns] or [{"name": "value", "unit": ""}],
        "rows": m.rows,
        "min_rows": m.min_rows,
        "multiplier": m.multiplier,
        "errors": list(m.errors),
        "notes": m.notes,
    }
    departures = reference.departure_lines(m, by_model)
    if departures:
        e["departures"] = departures
    hints = getattr(m, "hints", None)
    if hints:
        e["hints"] = dict(hints)
    return e


def stand_schema(catalogue):
    """The stand kernel's contract as R uses it: the texts of a missing cell
    (as compared: stripped, in lower case), the inputs, the options and the
    columns of every table (name or per-assortment pattern, type, unit,
    summed)."""
    s = catalogue.stand_schema()
    return {
        "missing_cells": list(s.missing_cells),
        "inputs": [{"name": i.name, "unit": i.unit, "required": i.required, "completion": i.completion}
                   for i in s.inputs],
        "options": [{"name": o.name, "c_type": o.c_type, "default": o.default, "unit": o.unit}
                    for o in s.options],
        "assortment": catalogue.ASSORTMENT,
        "tables": {t.name: [{"name": c.name, "type": c.type, "unit": c.unit, "summed": c.summed}
                            for c in t.columns] for t in s.tables},
    }


def text():
    catalogue = load("catalogue")
    reference = load("reference")
    models = catalogue.load()
    by_model = {m.name: m for m in models}
    tables = catalogue.code_tables() if hasattr(catalogue, "code_tables") else {}
    doc = {
        "models": [entry(m, by_model, reference) for m in models],
        "code_tables": {
            name: {"meaning": t.meaning,
                   "codes": [{"value": c.value, "name": c.name, "label": c.label} for c in t.codes]}
            for name, t in tables.items()},
        "stand_schema": stand_schema(catalogue),
    }
    return json.dumps(doc, indent=1, ensure_ascii=False) + "\n"


def main(argv):
    return generate_main(argv, DEFAULT, text, "tools/gen_r_catalogue.py")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
