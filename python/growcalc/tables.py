"""Reading and writing tables of columns: CSV with the standard library and
NumPy, Parquet through pyarrow (the ``parquet`` extra), Excel workbooks
through openpyxl (the ``excel`` extra), GeoPackage and Shapefile layers
through :mod:`growcalc.gis` (the ``gis`` extra).

A CSV file is read as a spreadsheet saves it: UTF-8 with or without a byte
order mark, else cp1252 (latin-1 where cp1252 leaves a byte undefined);
',', ';' or tab between the fields; a decimal point or a decimal comma.
Each is found from the file itself and may be given instead (``encoding``,
``sep``, ``decimal``; ``--encoding``, ``--sep``, ``--decimal`` on the
command line).  Numeric columns come back as float64 arrays; a cell that is
not a number is reported with its file, line and column, and with the
option that would read it where the file looks like another dialect.
"""

from __future__ import annotations

import codecs
import csv
import dataclasses
import io
import itertools
import os
import re
import sys
from typing import Any, Callable, Iterable, Mapping, Sequence

import numpy as np

from . import extras, gis
from ._files import atomic_write
from .cells import (MISSING_CELLS, Table, TableError, did_you_mean, is_missing, kind_of,  # noqa: F401
                    missing_spellings, numeric_column, rename_stand_id)

_ROWS_A_WRITE = 10_000

# Keywords of read_table (and options of the commands that read tables).
READ_OPTIONS = ("encoding", "sep", "decimal", "sheet", "layer", "strata_layer", "stand_id")
SEPARATORS = (",", ";", "\t")
_SEP_WORDS = {",": "','", ";": "';'", "\t": "tab"}
_SEP_OPTION = {",": "','", ";": "';'", "\t": "'\\t'"}
_SNIFF_LINES = 50
_DECIMAL_COMMA = re.compile(r"\s*[-+]?\d*,\d+(?:[eE][-+]?\d+)?\s*\Z")
_DECIMAL_POINT = re.compile(r"\s*[-+]?\d*\.\d+(?:[eE][-+]?\d+)?\s*\Z")
_MAGIC = ((b"PK\x03\x04", "a zip archive (an Excel workbook?): give it the name .xlsx"),
          (b"PAR1", "a Parquet file: give it the name .parquet"),
          (b"SQLite format 3\x00", "an SQLite database (a GeoPackage?): give it the name .gpkg"))


def read_columns(path: str, numeric: Iterable[str] | None = None, **options: Any) -> dict[str, np.ndarray]:
    """The columns of a table file (:func:`read_table`)."""
    return read_table(path, numeric, **options).columns


def read_table(path: str, numeric: Iterable[str] | None = None, *, encoding: str | None = None,
               sep: str | None = None, decimal: str | None = None, sheet: str | None = None,
               layer: str | None = None, strata_layer: str | None = None,
               stand_id: str | None = None) -> Table:
    """A CSV, Parquet, Excel (.xlsx), GeoPackage or Shapefile table.

    Columns named in ``numeric`` (all, when None) are float64 arrays; empty
    cells and NA are NaN.  Other columns are kept as they are stored (text
    of a CSV file as strings).  ``encoding``, ``sep`` (',', ';' or tab) and
    ``decimal`` ('.' or ',') override what is found in a CSV file;
    ``sheet`` names the sheet of a workbook (default the first);
    ``layer``, ``strata_layer`` and ``stand_id`` choose the layers of a
    GIS file (:func:`growcalc.gis.read_table`); ``stand_id`` also names the
    column that holds the stand identifier in any format (renamed
    ``stand``).  Raises TableError naming the file and, for a bad cell, its
    line (or row) and column.
    """
    path = os.fspath(path)
    kind = kind_of(path)
    given = {"encoding": encoding, "sep": sep, "decimal": decimal, "sheet": sheet, "layer": layer,
             "strata_layer": strata_layer}
    allowed = {"csv": ("encoding", "sep", "decimal"), "parquet": (), "excel": ("sheet", "decimal"),
               "gis": ("layer", "strata_layer", "decimal")}.get(kind, ())
    for key, value in given.items():
        if value is not None and key not in allowed:
            raise TableError(f"{path}: {_option(key)} does not apply to a {kind} file")
    if kind in ("xls", "ods"):
        raise TableError(f"{path}: .{kind} workbooks are not read; save the sheet as .xlsx or CSV")
    if not os.path.isfile(path):
        raise FileNotFoundError(path)
    if kind == "parquet":
        table = _read_parquet(path, numeric)
    elif kind == "excel":
        table = _read_excel(path, numeric, sheet, decimal)
    elif kind == "gis":
        table = gis.read_table(path, numeric, layer=layer, strata_layer=_strata_table(strata_layer, decimal),
                               stand_id=stand_id, decimal=decimal)
    else:
        table = _read_csv(path, numeric, encoding, sep, decimal)
    if stand_id is not None and stand_id != "stand" and kind != "gis":
        rename_stand_id(table.columns, stand_id, table.where)
    return table


def _option(key: str) -> str:
    return "--" + key.replace("_", "-")


def _strata_table(strata_layer: str | None, decimal: str | None) -> "str | Table | None":
    """The strata of a GIS file given as a table file, read (a CSV file
    with ``decimal``); a layer's name as it is."""
    if strata_layer is None or not os.path.isfile(strata_layer):
        return strata_layer
    return read_table(strata_layer, (), decimal=decimal) if kind_of(strata_layer) == "csv" \
        else read_table(strata_layer, ())


# --- CSV ---------------------------------------------------------------------

def _sniff_binary(path: str, data: bytes) -> None:
    for magic, what in _MAGIC:
        if data.startswith(magic):
            raise TableError(f"{path} is not a CSV text file: it is {what}")
    nul = data.find(b"\x00", 0, 1 << 16)
    if nul >= 0:
        line = data.count(b"\n", 0, nul) + 1
        raise TableError(f"{path} line {line}: a NUL byte; the file is not a CSV text file "
                         "(tables are read as .csv, .parquet, .xlsx, .gpkg or .shp)")


def _decode(data: bytes, encoding: str | None, path: str = "") -> tuple[str, str]:
    """The text of the file and the encoding it was read in."""
    if encoding is not None:
        try:
            codecs.lookup(encoding)
        except LookupError:
            raise TableError(f"{path}: unknown encoding {encoding!r} (--encoding): try utf-8, cp1252 or latin-1") from None
        name = "utf-8-sig" if codecs.lookup(encoding).name == "utf-8" else encoding
        return data.decode(name), encoding
    if data.startswith(codecs.BOM_UTF8):
        return data[len(codecs.BOM_UTF8):].decode("utf-8"), "utf-8"
    try:
        return data.decode("utf-8"), "utf-8"
    except UnicodeDecodeError:
        pass
    try:
        return data.decode("cp1252"), "cp1252"
    except UnicodeDecodeError:  # bytes cp1252 leaves undefined
        return data.decode("latin-1"), "latin-1"


def _lines(text: str, count: int) -> list[str]:
    out = []
    for line in io.StringIO(text, newline=None):
        if line.strip():
            out.append(line)
            if len(out) >= count:
                break
    return out


def _sniff_sep(text: str) -> str:
    """The separator that splits the first lines into the most fields,
    equally on every line; ',' where none splits them."""
    lines = _lines(text, _SNIFF_LINES)
    best, best_score = ",", (0, 0)
    for sep in SEPARATORS:
        widths = [len(r) for r in csv.reader(lines, delimiter=sep)]
        if not widths or widths[0] < 2:
            continue
        steady = sum(w == widths[0] for w in widths)
        score = (steady, widths[0])
        if score > best_score:
            best, best_score = sep, score
    return best


def _sniff_decimal(rows: list[list[str]]) -> str:
    """',' where some cells are numbers with a decimal comma and none has a
    decimal point; else '.'."""
    comma = point = 0
    for row in rows[:1000]:
        for cell in row:
            if _DECIMAL_COMMA.match(cell):
                comma += 1
            elif _DECIMAL_POINT.match(cell):
                point += 1
    return "," if comma and not point else "."


def _dialect_hint(used: Mapping[str, str], found: Mapping[str, str]) -> str:
    """': looks like ...: try --sep ';'' where what was found differs from
    what was used (an option overrode it), else ''."""
    differ = [k for k in ("encoding", "sep", "decimal") if found.get(k) != used.get(k)]
    if not differ:
        return ""
    words = []
    if "encoding" in differ:
        words.append(f"{found['encoding']} text")
    if "sep" in differ:
        words.append(f"{_SEP_WORDS[found['sep']]}-separated")
    if "decimal" in differ:
        words.append(("" if words else "numbers ") +
                     ("with decimal commas" if found["decimal"] == "," else "with decimal points"))
    options = " ".join(f"--{k} {_SEP_OPTION[found[k]] if k == 'sep' else repr(found[k])}"
                       for k in differ)
    return f": looks like {' '.join(words)}: try {options}"


def allow_fields_of(path: str) -> None:
    """Raises the csv module's limit of a field's length to the size of the
    file (its default, 131,072 characters, would stop a file with a longer
    note or identifier)."""
    try:
        size = os.path.getsize(path)
    except OSError:
        return
    if size > csv.field_size_limit():
        csv.field_size_limit(min(size + 1, sys.maxsize))


def plain_csv(path: str) -> bool:
    """Whether a CSV file is of the plain dialect, the one readers that
    stream it take: UTF-8, ',' between the fields, '.' in numbers (from
    its first 64 KiB).  A file that is no CSV text is not plain (the
    reader of whole tables names what it is)."""
    with open(path, "rb") as fh:
        data = fh.read(1 << 16)
    if any(data.startswith(magic) for magic, _ in _MAGIC) or b"\x00" in data:
        return False
    cut = data.rfind(b"\n")
    if cut > 0 and len(data) == 1 << 16:
        data = data[:cut + 1]
    text, encoding = _decode(data, None)
    allow_fields_of(path)
    if encoding != "utf-8" or _sniff_sep(text) != ",":
        return False
    rows = list(csv.reader(io.StringIO(text, newline="")))[1:]
    return _sniff_decimal(rows) == "."


def _read_csv(path: str, numeric: Iterable[str] | None, encoding: str | None, sep: str | None,
              decimal: str | None) -> Table:
    allow_fields_of(path)
    with open(path, "rb") as fh:
        data = fh.read()
    _sniff_binary(path, data)
    if sep is not None and sep not in SEPARATORS:
        if sep in ("\\t", "tab"):
            sep = "\t"
        else:
            raise TableError(f"{path}: --sep {sep!r}: the separator is ',', ';' or tab")
    if decimal is not None and decimal not in (".", ","):
        raise TableError(f"{path}: --decimal {decimal!r}: the decimal mark is '.' or ','")
    found: dict[str, str] = {}

    def detect() -> dict[str, str]:
        """What the file looks like, options aside (for the hints)."""
        if not found:
            text, enc = _decode(data, None)
            s = _sniff_sep(text)
            rows = list(csv.reader(io.StringIO(text, newline=""), delimiter=s))[1:]
            found.update(encoding=enc, sep=s, decimal=_sniff_decimal(rows))
        return found

    try:
        text, encoding = _decode(data, encoding, path)
    except UnicodeDecodeError as exc:
        line = data.count(b"\n", 0, exc.start) + 1
        start = data.rfind(b"\n", 0, exc.start) + 1
        detect()
        s = sep or found["sep"]
        field = data[start:exc.start].decode("latin-1").count(s)
        names = next(csv.reader([data.split(b"\n", 1)[0].decode("latin-1")], delimiter=s), [])
        column = names[field].strip() if line > 1 and field < len(names) else f"{field + 1}"
        advice = f": looks like {found['encoding']} text: try --encoding {found['encoding']}" \
            if found["encoding"] != "utf-8" else ""
        raise TableError(f"{path} line {line}, column {column}: byte 0x{data[exc.start]:02x} is not "
                         f"{encoding} text{advice}") from None
    if sep is None:
        sep = _sniff_sep(text)
    reader = csv.reader(io.StringIO(text, newline=""), delimiter=sep)
    try:
        header = next(reader, None)
        if header is None or not any(h.strip() for h in header):
            raise TableError(f"{path} is empty: expected a header line naming the columns")
        header = [h.strip() for h in header]
        rows, lines = [], []
        for row in reader:
            if any(cell.strip() for cell in row):
                rows.append(row)
                lines.append(reader.line_num)
    except csv.Error as exc:
        raise TableError(f"{path} line {reader.line_num}: {exc}") from None
    if decimal is None:
        decimal = _sniff_decimal(rows)
    used = {"encoding": encoding, "sep": sep, "decimal": decimal}

    def hint() -> str:
        return _dialect_hint(used, detect())

    if len(header) == 1 and any(s in header[0] for s in SEPARATORS if s != sep):
        raise TableError(f"{path} line 1: one column named {header[0]!r}{hint() or ''}")
    dupes = sorted({h for h in header if header.count(h) > 1})
    if dupes:
        raise TableError(f"{path} line 1, column {dupes[0]!r}: the name appears twice in the header")
    if not rows:
        raise TableError(f"{path} has a header but no data rows")
    for row, line in zip(rows, lines):
        if len(row) > len(header) and any(c.strip() for c in row[len(header):]):
            raise TableError(f"{path} line {line}: {len(row)} fields for {len(header)} columns"
                             f"{hint()}")
    want = set(header if numeric is None else numeric)
    out: dict[str, np.ndarray] = {}
    line_numbers = np.asarray(lines, dtype=np.int64)
    for k, name in enumerate(header):
        cells = [r[k] if k < len(r) else "" for r in rows]
        if name in want:
            out[name] = numeric_column(cells, name, lambda i: f"{path} line {lines[i]}", decimal, hint)
        else:
            out[name] = np.array(cells, dtype=object)
    return Table(out, path, line_numbers, used)



# --- Excel -------------------------------------------------------------------

def _read_excel(path: str, numeric: Iterable[str] | None, sheet: str | None,
                decimal: str | None) -> Table:
    """The first sheet (or ``sheet``) of a workbook: the first non-empty row
    names the columns; cells keep their stored values."""
    openpyxl = extras.openpyxl()
    try:
        book = openpyxl.load_workbook(path, read_only=True, data_only=True)
    except Exception as exc:  # openpyxl raises zipfile, KeyError and its own errors
        raise TableError(f"{path} is not a readable .xlsx workbook: {exc}") from None
    try:
        names = book.sheetnames
        if sheet is None:
            sheet = names[0]
        elif sheet not in names:
            raise TableError(f"{path}: no sheet {sheet!r} (--sheet){did_you_mean(sheet, names)}"
                             .replace("(columns:", "(sheets:"))
        where = f"{path}, sheet {sheet},"
        rows = iter(book[sheet].iter_rows(values_only=True))
        header, line = None, 0
        for line, values in enumerate(rows, 1):
            if any(v is not None and str(v).strip() for v in values):
                header = [("" if v is None else str(v)).strip() for v in values]
                break
        if header is None:
            raise TableError(f"{path}: sheet {sheet} is empty: expected a header row naming the columns")
        while header and not header[-1]:
            header.pop()
        if "" in header:
            raise TableError(f"{where} row {line}, column {header.index('') + 1}: a column without a name")
        dupes = sorted({h for h in header if header.count(h) > 1})
        if dupes:
            raise TableError(f"{where} row {line}, column {dupes[0]!r}: the name appears twice in the header")
        data, lines = [], []
        for k, values in enumerate(rows, line + 1):
            if any(v is not None and (not isinstance(v, str) or v.strip()) for v in values):
                data.append(values)
                lines.append(k)
    finally:
        book.close()
    if not data:
        raise TableError(f"{path}: sheet {sheet} has a header but no data rows")
    want = set(header if numeric is None else numeric)
    out: dict[str, np.ndarray] = {}
    for k, name in enumerate(header):
        cells = [r[k] if k < len(r) else None for r in data]
        if name in want:
            out[name] = numeric_column(cells, name, lambda i: f"{where} row {lines[i]}", decimal or ".",
                                       lambda: "" if decimal else
                                       ": a number stored as text with a decimal comma? try --decimal ','")
        else:
            out[name] = np.array(cells, dtype=object)
    return Table(out, where.rstrip(","), np.asarray(lines, dtype=np.int64), {"sheet": sheet})


# --- Parquet -----------------------------------------------------------------

def _read_parquet(path: str, numeric: Iterable[str] | None) -> Table:
    pq = extras.parquet()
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
                out[name] = numeric_column(col.to_pylist(), name, lambda i: f"{path} row {i}")
        else:
            out[name] = np.asarray(col.to_pylist(), dtype=object)
    return Table(out, path)


# --- columns carried through ----------------------------------------------------

_INTEGER = re.compile(r"\s*[-+]?\d+\s*\Z")


def _as_kept(values: np.ndarray) -> tuple[np.ndarray, str]:
    """A column as it is carried through, and its kind: 'text', 'integer',
    'number' or 'other'.  Text cells that are all whole numbers become int64."""
    values = np.asarray(values)
    if values.dtype.kind in "iu":
        return values.astype(np.int64), "integer"
    if values.dtype.kind == "f":
        return values, "number"
    if values.dtype.kind == "b":
        return values, "other"
    cells = [None if is_missing(c) else c for c in values.tolist()]   # missing texts too
    if cells and all(isinstance(c, (int, np.integer)) and not isinstance(c, bool) for c in cells):
        return np.asarray(cells, dtype=np.int64), "integer"
    if cells and all(isinstance(c, str) and _INTEGER.match(c) for c in cells):
        return np.asarray([int(str(c)) for c in cells], dtype=np.int64), "integer"
    if all(c is None or isinstance(c, (str, int, np.integer)) for c in cells):
        text = ["" if c is None else str(c) for c in cells]
        if any(_INTEGER.match(t) for t in text) and all(_INTEGER.match(t) or not t for t in text):
            return np.array(text, dtype=object), "integer"   # whole numbers with gaps, as text
        if all(c is None or isinstance(c, str) and _is_number(c) for c in cells):
            return np.array([np.nan if c is None else float(c) for c in cells], dtype=np.float64), "number"
        return np.array(text, dtype=object), "text"
    return values, "other"


def kept_columns(columns: Mapping[str, np.ndarray], keep: Sequence[str] | str | None,
                 used: Iterable[str], where: str = "table") -> dict[str, np.ndarray]:
    """The columns carried through to the results: those named in ``keep``
    (a sequence or a comma-separated text; '' keeps none), or, when
    ``keep`` is None, every column not in ``used`` that holds text or
    numbers (names, owner ids, notes, measured areas or volumes; numbers
    given as text become float64, whole ones int64).  TableError for a name
    that is not a column."""
    used = set(used)
    if isinstance(keep, str):
        keep = [k.strip() for k in keep.split(",") if k.strip()]
    if keep is None:
        out = {}
        for name, values in columns.items():
            if name not in used:
                kept, kind = _as_kept(values)
                if kind in ("text", "integer", "number"):
                    out[name] = kept
        return out
    missing = [k for k in keep if k not in columns]
    if missing:
        raise TableError(f"{where}: no column {missing[0]!r} to keep (--keep)"
                         f"{did_you_mean(missing[0], columns)}")
    return {k: _as_kept(columns[k])[0] for k in keep}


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
    if kind_of(path) == "parquet":
        pq = extras.parquet()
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


def read_options(options: dict) -> dict:
    """Takes the reader keywords (:data:`READ_OPTIONS` and ``keep``) out of
    ``options`` and returns them."""
    return {k: options.pop(k) for k in (*READ_OPTIONS, "keep") if k in options}


def carried(frame: Any, names: Iterable[str], keep: Sequence[str] | str | None = ()) -> list[str]:
    """The columns among ``names`` that were carried through rather than
    computed: every column that is not floating point, and those named in
    ``keep``."""
    if isinstance(keep, str):
        keep = [k.strip() for k in keep.split(",")]
    named = set(keep or ())
    return [c for c in names if c in named or np.asarray(frame[c]).dtype.kind != "f"]
