"""Reading and writing tables of columns: CSV with the standard library and
NumPy, Parquet through pyarrow (an optional extra).

Numeric columns come back as float64 arrays; a cell that is not a number
is reported with its file, line and column, so that a bad row in a long
inventory is found at once.
"""

from __future__ import annotations

import csv
import itertools
import os
from typing import Any, Iterable, Mapping

import numpy as np

from ._files import atomic_write

_ROWS_A_WRITE = 10_000


class TableError(ValueError):
    """A table that cannot be read as asked: empty, a missing column, a bad cell."""


def _kind(path: str) -> str:
    ext = os.path.splitext(path)[1].lower()
    if ext in (".parquet", ".pq"):
        return "parquet"
    return "csv"


def _pyarrow() -> Any:
    try:
        import pyarrow  # noqa: F401
        import pyarrow.parquet as pq
    except ImportError:
        raise ImportError("Parquet files need pyarrow: pip install 'growcalc[parquet]'") from None
    return pq


def _number(text: str) -> float:
    text = text.strip()
    if text == "" or text.lower() in ("na", "nan", "null"):
        return float("nan")
    return float(text)


def read_columns(path: str, numeric: Iterable[str] | None = None) -> dict[str, np.ndarray]:
    """The columns of a CSV or Parquet file.

    Columns named in ``numeric`` (all, when None) are float64 arrays; empty
    cells and NA are NaN.  Other columns of a CSV file are kept as arrays of
    strings.  Raises TableError naming the file and, for a bad cell, its
    line and column.
    """
    if _kind(path) == "parquet":
        return _read_parquet(path, numeric)
    with open(path, newline="", encoding="utf-8-sig") as fh:
        reader = csv.reader(fh)
        header = next(reader, None)
        if header is None or not any(h.strip() for h in header):
            raise TableError(f"{path} is empty: expected a header line naming the columns")
        header = [h.strip() for h in header]
        dupes = sorted({h for h in header if header.count(h) > 1})
        if dupes:
            raise TableError(f"{path}: column {dupes[0]!r} appears twice in the header")
        rows = list(reader)
    rows = [r for r in rows if any(cell.strip() for cell in r)]
    if not rows:
        raise TableError(f"{path} has a header but no data rows")
    want = set(header if numeric is None else numeric)
    out: dict[str, np.ndarray] = {}
    for k, name in enumerate(header):
        cells = [r[k] if k < len(r) else "" for r in rows]
        if name not in want:
            out[name] = np.array(cells, dtype=object)
            continue
        values = np.empty(len(cells))
        for i, cell in enumerate(cells):
            try:
                values[i] = _number(cell)
            except ValueError:
                line = _line_of(path, i)
                raise TableError(f"{path} line {line}, column {name}: {cell!r} is not a number") from None
        out[name] = values
    return out


def _line_of(path: str, data_row: int) -> int:
    """The file line (1-based, header = 1) of a data row, counting blank lines."""
    with open(path, newline="", encoding="utf-8-sig") as fh:
        reader = csv.reader(fh)
        next(reader, None)
        seen = -1
        for row in reader:
            if any(cell.strip() for cell in row):
                seen += 1
                if seen == data_row:
                    return reader.line_num
    return data_row + 2  # pragma: no cover - the row was read above


def _read_parquet(path: str, numeric: Iterable[str] | None) -> dict[str, np.ndarray]:
    pq = _pyarrow()
    try:
        table = pq.read_table(path)
    except Exception as exc:  # pyarrow raises its own error types
        raise TableError(f"{path} is not a readable Parquet file: {exc}") from None
    if table.num_rows == 0:
        raise TableError(f"{path} has no data rows")
    want = set(table.column_names if numeric is None else numeric)
    out: dict[str, np.ndarray] = {}
    for name in table.column_names:
        col = table.column(name)
        if name in want:
            try:
                out[name] = np.asarray(col.to_numpy(zero_copy_only=False), dtype=np.float64)
            except (TypeError, ValueError):
                values = col.to_pylist()
                bad = next(i for i, v in enumerate(values) if not _is_number(v))
                raise TableError(f"{path} row {bad}, column {name}: {values[bad]!r} is not a number") from None
        else:
            out[name] = np.asarray(col.to_pylist(), dtype=object)
    return out


def _is_number(v: object) -> bool:
    if v is None:
        return True
    try:
        float(v)  # type: ignore[arg-type]
    except (TypeError, ValueError):
        return False
    return True


def write_columns(path: str, columns: Mapping[str, np.ndarray]) -> None:
    """Writes equal-length columns as CSV (numbers that read back exactly) or,
    for a .parquet path, as Parquet."""
    if _kind(path) == "parquet":
        pq = _pyarrow()
        import pyarrow as pa
        table = pa.table({k: np.asarray(v) for k, v in columns.items()})
        atomic_write(path, lambda tmp: pq.write_table(table, tmp))
        return
    names = list(columns)
    cols = [np.asarray(columns[k]) for k in names]
    text = [c.astype(str) if c.dtype.kind in "iub" else
            np.array([repr(float(x)) for x in c], dtype=object) if c.dtype.kind == "f" else
            c.astype(str) for c in cols]

    def write(tmp: str) -> None:
        with open(tmp, "w", newline="", encoding="utf-8") as fh:
            w = csv.writer(fh, lineterminator="\n")
            w.writerow(names)
            rows = zip(*text)
            while True:  # in slices, so that Ctrl-C is seen while a long table is written
                piece = list(itertools.islice(rows, _ROWS_A_WRITE))
                if not piece:
                    break
                w.writerows(piece)
    atomic_write(path, write)
