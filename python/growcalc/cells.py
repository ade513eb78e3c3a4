"""What every table reader shares: the table it returns and the error it
raises, which cells are missing and which are numbers, and which reader a
file's name asks for.

One rule for missing cells holds in every reader and dialect (CSV of any
separator and decimal mark, Excel, Parquet, GIS layers, streamed or read
whole): a cell is missing when it is empty, a float NaN, or a text that,
stripped of spaces and in lower case, is one of :data:`MISSING_CELLS` (the
catalogue's, :mod:`growcalc.schema`).  A missing number is NaN, a missing
text the empty text, a missing identifier none.
"""

from __future__ import annotations

import dataclasses
import os
from typing import Any, Callable, Iterable, Sequence

import numpy as np

from .schema import MISSING_CELLS, is_missing_cell, missing_spellings  # noqa: F401  (the catalogue's)


class TableError(ValueError):
    """A table that cannot be read as asked: empty, a missing column, a bad cell."""


@dataclasses.dataclass
class Table:
    """Columns read from a file, and where each data row came from."""
    columns: dict[str, np.ndarray]
    where: str                            # the file, with its sheet or layer
    lines: np.ndarray | None = None       # file line (CSV) or sheet row (Excel) of each row
    dialect: dict[str, str] = dataclasses.field(default_factory=dict)  # what was read as what

    def line_of(self, row: int) -> int:
        """The line (1-based) of data row ``row``; the 0-based row where the
        file has no lines."""
        return int(self.lines[row]) if self.lines is not None else row

    @property
    def has_lines(self) -> bool:
        return self.lines is not None


def is_missing(cell: Any) -> bool:
    """Whether a cell is missing: None, a float NaN, or a missing text
    (:func:`growcalc.schema.is_missing_cell`).  Readers that take a list
    of exact spellings for null (pyarrow's and dask's CSV readers:
    :func:`missing_spellings`) apply this to what they leave."""
    if cell is None:
        return True
    if isinstance(cell, str):
        return is_missing_cell(cell)
    return isinstance(cell, float) and cell != cell


def number(text: str, decimal: str = ".") -> float:
    """A text as a number: NaN where it is missing; ValueError where it is
    not a number written with ``decimal`` ('.' or ',')."""
    if is_missing(text):
        return float("nan")
    text = text.strip()
    if decimal != ".":
        if "." in text:
            raise ValueError(text)
        text = text.replace(decimal, ".")
    return float(text)


def numeric_column(cells: Sequence[Any], name: str, place: Callable[[int], str], decimal: str = ".",
                   hint: Callable[[], str] = lambda: "") -> np.ndarray:
    """Cells (numbers, text or None) as float64; missing cells are NaN.
    TableError naming ``place(row)`` and the column for a cell that is not
    a number, with ``hint()`` after it."""
    values = np.empty(len(cells))
    for i, cell in enumerate(cells):
        if cell is None:
            values[i] = np.nan
            continue
        if isinstance(cell, (bool, np.bool_)):
            raise TableError(f"{place(i)}, column {name}: {cell!r} is not a number{hint()}")
        if isinstance(cell, (int, float, np.integer, np.floating)):
            values[i] = float(cell)
            continue
        try:
            values[i] = number(str(cell), decimal)
        except ValueError:
            raise TableError(f"{place(i)}, column {name}: {cell!r} is not a number{hint()}") from None
    return values


def kind_of(path: str) -> str:
    """The reader a file's name asks for: parquet, excel, gis or csv (xls
    and ods: workbooks that are refused)."""
    ext = os.path.splitext(path)[1].lower()
    if ext in (".parquet", ".pq"):
        return "parquet"
    if ext in (".xlsx", ".xlsm"):
        return "excel"
    if ext in (".gpkg", ".shp", ".geojson", ".fgb"):
        return "gis"
    if ext in (".xls", ".ods"):
        return ext[1:]
    return "csv"


def did_you_mean(word: str, choices: Iterable[str]) -> str:
    """'; did you mean 'x'?' with the closest of ``choices``, else the list."""
    from .catalogue import suggest
    choices = [str(c) for c in choices]
    close = suggest(str(word), choices, n=3)
    return f"; did you mean {', '.join(repr(c) for c in close)}?" if close else \
        f" (columns: {', '.join(choices)})"


def rename_stand_id(columns: dict[str, np.ndarray], stand_id: str, where: str) -> None:
    """Renames the column ``stand_id`` to ``stand`` in place."""
    if stand_id not in columns:
        raise TableError(f"{where}: no column {stand_id!r} (--stand-id){did_you_mean(stand_id, columns)}")
    if "stand" in columns:
        raise TableError(f"{where}: has a column stand besides {stand_id!r} (--stand-id); "
                         "rename one of them")
    renamed = {("stand" if k == stand_id else k): v for k, v in columns.items()}
    columns.clear()
    columns.update(renamed)
