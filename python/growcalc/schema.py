"""The stand kernel's contract as the catalogue gives it (models/stands.json,
:func:`growcalc.catalogue.stand_schema`): its input columns, options, the
columns of every table with their types and units, and the texts read as a
missing cell.  Needs nothing but the catalogue, so readers, the command
line's help and the docs use it without the native library.

    >>> from growcalc.schema import MISSING_CELLS, is_missing_cell
    >>> is_missing_cell(" N/A ")
    True
"""

from __future__ import annotations

from . import catalogue

SCHEMA = catalogue.stand_schema()
# The texts of a missing cell as they are compared: a cell is missing when
# its text, stripped of the white space around it and in lower case, is one
# of these ("", "-", "na", "n/a", "#n/a", "nan", "null", "none").
MISSING_CELLS: tuple[str, ...] = SCHEMA.missing_cells
# The stand kernel's inputs (GCB_STAND_* order) and the ones a stratum needs.
INPUTS: tuple[str, ...] = SCHEMA.input_names()
REQUIRED_INPUTS: tuple[str, ...] = tuple(i.name for i in SCHEMA.inputs if i.required)
# The inputs the kernel completes where a table leaves them out, so that they
# are always there (N, A, BA_total, delta_var, temperature_sum).
COMPLETED_INPUTS: tuple[str, ...] = tuple(i.name for i in SCHEMA.inputs if i.always_given)
# The kernel's tables (GCB_TABLE_* order).
TABLES: tuple[str, ...] = tuple(t.name for t in SCHEMA.tables)


def is_missing_cell(text: str) -> bool:
    """Whether a cell's text means a missing value (:data:`MISSING_CELLS`)."""
    return text.strip().lower() in MISSING_CELLS


def missing_spellings() -> list[str]:
    """The missing cells as readers that match texts exactly take them: each
    as the catalogue spells it, in lower and upper case and capitalised."""
    out = dict.fromkeys(v for t in SCHEMA.missing_texts for v in (t, t.lower(), t.upper(), t.capitalize()))
    return list(out)


def column_unit(table: str, column: str) -> str:
    """The unit of a column of one of the kernel's tables ("" unitless or
    not one of its columns); ``volume_NAME`` and the like by their pattern."""
    return SCHEMA.table(table).unit_of(column)


def column_summed(table: str, column: str) -> bool:
    """Whether the table's rows are summed into the next table in this column."""
    c = SCHEMA.table(table).column(column)
    return bool(c and c.summed)
