"""Reading the stand table: whole (a DataFrame, :func:`read_inventory`) or
streamed in blocks of whole stands (:func:`stand_blocks`), checked and
completed by :func:`prepare`.

The entry point of every run is :func:`stand_blocks`; the formats it reads
are :func:`read_pieces` (Parquet by row groups, plain CSV in chunks through
pyarrow; CSV of other spreadsheet dialects, Excel workbooks and GIS layers
read whole by :func:`growcalc.tables.read_table` and cut into pieces).
Every reader reads a missing cell by one rule (:mod:`growcalc.cells`).

A stand's strata must lie together in a file (as inventories are
exported, sorted or grouped by stand; one rule, :func:`first_apart`, checks
it here, across blocks and in each partition of a cluster run): a block
never splits a stand, so the kernel's BA_total, stratum numbers, duplicate
checks and stand totals are the block's own business.  Memory follows the
block, with one exception stated in :class:`_StandOrder`.
"""

from __future__ import annotations

import functools
import os
from typing import Any, Callable, Iterable, Iterator, Optional

import numpy as np

from .. import assessment, catalogue, cells, tables
from ..extras import pandas as _pandas
from ..extras import parquet
from .kernel import NUMERIC, PREPARED, REQUIRED, InventoryError

# Code columns that may also hold the names of the catalogue's code tables.
CODE_NAMES = {"species": "species", "site": "site_type", **assessment.CODE_NAMES}
IDENTIFIERS = ("stand", "stratum")
# The missing cells (growcalc.cells) as the exact spellings that pyarrow's and
# dask's CSV readers take for null; prepare applies the whole rule after them.
MISSING_TEXTS = tuple(cells.missing_spellings())




def kind_of(path: str) -> str:
    """parquet (a file or a directory of part files), csv, or the kind of a
    table only read whole (excel, gis)."""
    if path.lower().endswith((".parquet", ".pq")) or os.path.isdir(path):
        return "parquet"
    return cells.kind_of(path)


def streams(path: str, read: Any = None) -> bool:
    """Whether a file is read in pieces: Parquet, and CSV of the plain
    dialect (UTF-8, ',' between cells, '.' in numbers) without reader
    options; every other table is read whole (:func:`growcalc.tables.read_table`)."""
    options = {k: v for k, v in (read or {}).items() if k != "keep" and v is not None}
    kind = kind_of(path)
    if options or kind not in ("parquet", "csv"):
        return False
    return kind == "parquet" or tables.plain_csv(path)


def quoted_line_breaks(path: str, block: int = 1 << 24) -> bool:
    """Whether a CSV file has a line break inside quotes (a quoted field
    that spans lines), from the parity of the quote characters before each
    line break.  Readers that cut a file at byte offsets (dask's read_csv)
    cannot cut such a file; a stray quote inside an unquoted field may make
    this say yes where no field spans lines, which only costs reading the
    file whole."""
    odd = False
    with open(path, "rb") as fh:
        while True:
            chunk = fh.read(block)
            if not chunk:
                return False
            if b'"' not in chunk:
                if odd and b"\n" in chunk:
                    return True
                continue
            a = np.frombuffer(chunk, dtype=np.uint8)
            parity = (np.cumsum(a == 34) + odd) % 2
            if np.any(parity[a == 10] == 1):
                return True
            odd = bool(parity[-1])


# --- cells to numbers -----------------------------------------------------------

def _numbers(name: str, values: Any, where: str, index: Any,
             line_of: Optional[Callable[[int], int]] = None) -> np.ndarray:
    """A column as float64; text that is neither a number nor (for a code
    column) a name of its code table, true/false values and dates are an
    InventoryError naming the row, or the line through ``line_of(row)``."""
    pd = _pandas()
    series = pd.Series(values, index=index)
    kind = series.dtype.kind
    if kind in "fiu":
        return series.to_numpy(dtype=np.float64)
    if kind in "bMm" or isinstance(series.dtype, pd.DatetimeTZDtype):
        what = "true/false values" if kind == "b" else "dates or times"
        raise InventoryError(f"{where}, column {name}: holds {what}, not numbers")
    text = series.astype(object)
    blank = text.isna() | text.map(cells.is_missing)
    typed = text.map(lambda v: isinstance(v, (bool, np.bool_)) or hasattr(v, "isoformat"))
    numbers = pd.to_numeric(text.where(~blank & ~typed, None).map(
        lambda v: v.strip() if isinstance(v, str) else v), errors="coerce")
    bad = numbers.isna() & ~blank
    if bad.any() and name in CODE_NAMES:
        from .. import catalogue
        table = catalogue.code_tables()[CODE_NAMES[name]]
        codes = {}
        for v in pd.unique(text[bad & ~typed]):
            try:
                codes[v] = float(table.value_of(v))
            except KeyError:
                pass
        numbers[bad & ~typed] = text[bad & ~typed].map(codes)
        bad = numbers.isna() & ~blank
    if bad.any():
        k = int(np.flatnonzero(bad.to_numpy())[0])
        place = f"line {line_of(k)}" if line_of else f"row {k}"
        what = f"a number or a name of {CODE_NAMES[name]} ({', '.join(table.names)})" \
            if name in CODE_NAMES else "a number"
        hint = catalogue.did_you_mean(str(text.iloc[k]), table.names) if name in CODE_NAMES else ""
        raise InventoryError(f"{where} {place}, column {name}: {text.iloc[k]!r} is not {what}{hint}")
    return numbers.to_numpy(dtype=np.float64)


def _stratum_numbers(stand: Any, where: str = "stand table",
                     line_of: Optional[Callable[[int], int]] = None) -> np.ndarray:
    """Each stratum's number within its stand (1, 2, ...)."""
    pd = _pandas()
    codes = _stand_codes(stand, where, line_of)
    return pd.Series(codes).groupby(codes).cumcount().to_numpy() + 1


def stand_codes(stand: Any) -> np.ndarray:
    """The stand of each stratum as 0, 1, ... in order of first appearance;
    -1 where it has none (a missing cell)."""
    pd = _pandas()
    stand = pd.Series(stand)
    if stand.dtype == object:
        stand = stand.where(~stand.map(cells.is_missing), None)
    return pd.factorize(stand, sort=False)[0]


def first_apart(codes: np.ndarray) -> Optional[int]:
    """The one rule for "a stand's strata lie together": with the stands
    numbered in order of first appearance (:func:`stand_codes`), they lie
    together when the numbers never fall, and the first row where a number
    falls is the first stratum of a stand that comes again after other
    stands.  That row, or None where every stand's strata lie together."""
    back = np.flatnonzero(np.diff(codes) < 0)
    return int(back[0]) + 1 if back.size else None


def _stand_codes(stand: Any, where: str, line_of: Optional[Callable[[int], int]] = None) -> np.ndarray:
    """:func:`stand_codes`; InventoryError naming the first stratum without a stand."""
    codes = stand_codes(stand)
    if (codes < 0).any():
        k = int(np.flatnonzero(codes < 0)[0])
        raise InventoryError(f"{where} {f'line {line_of(k)}' if line_of else f'row {k}'}, "
                             "column stand: no stand identifier")
    return codes


def _id(value: Any) -> str:
    """An identifier as a message shows it: numbers plain, text quoted."""
    value = value.item() if isinstance(value, np.generic) else value
    return repr(value) if isinstance(value, str) else f"{value:g}" if isinstance(value, float) else str(value)


def _check_duplicates(stand: Any, stratum: Any, where: str,
                      line_of: Optional[Callable[[int], int]] = None) -> None:
    """Refuses a (stand, stratum) pair given twice: it would count twice into its stand."""
    pd = _pandas()
    pairs = pd.DataFrame({"stand": np.asarray(stand), "stratum": np.asarray(stratum)})
    twice = pairs.duplicated(keep=False).to_numpy()
    if twice.any():
        first, *_ = np.flatnonzero(twice)
        same = np.flatnonzero(twice & (pairs["stand"] == pairs["stand"].iloc[first]).to_numpy()
                              & (pairs["stratum"] == pairs["stratum"].iloc[first]).to_numpy())
        places = " and ".join(f"line {line_of(int(k))}" if line_of else f"row {k}" for k in same[:2])
        raise InventoryError(f"{where}: stand {_id(pairs['stand'].iloc[first])}, stratum "
                             f"{_id(pairs['stratum'].iloc[first])} is given twice ({places}); a "
                             "stratum is counted into its stand once")


def check_columns(columns: Iterable[Any], where: str) -> None:
    """InventoryError naming the columns of the stand table that are not
    among ``columns``, with the closest name each."""
    columns = [str(x) for x in columns]
    missing = [c for c in REQUIRED if c not in columns]
    if missing:
        hints = []
        spare = [x for x in columns if x not in ("stratum", *NUMERIC)]
        for c in missing:
            close = catalogue.suggest(c, spare, n=1)
            hints.append(f"{c} (did you mean {close[0]!r}?)" if close else c)
        raise InventoryError(f"{where}: missing column{'s' if len(missing) > 1 else ''} "
                             f"{', '.join(hints)}; the stand table needs {', '.join(REQUIRED)}")


def file_columns(path: str) -> list:
    """The column names of a CSV or Parquet file that streams."""
    if kind_of(path) == "csv":
        return csv_header(path)
    pq = parquet()
    try:
        return list(pq.ParquetFile(parquet_files(path)[0]).schema_arrow.names)
    except Exception as exc:  # pyarrow's own error types
        raise InventoryError(f"{path} is not a readable Parquet file: {exc}") from None


def prepare(frame: Any, where: str = "stand table",
            line_of: Optional[Callable[[int], int]] = None, keep: Any = None) -> Any:
    """The stand table with its columns checked: numeric columns as
    float64 (missing NaN: the kernel completes N, A, BA_total, delta_var
    and temperature_sum, gcb_stands_input), stratum numbers; then the
    columns carried through to the results (``keep``:
    :func:`growcalc.tables.kept_columns`, by default those of text or
    numbers).  Raises InventoryError."""
    pd = _pandas()
    if len(frame.columns) == 0:
        raise InventoryError(f"{where}: the file is empty (no columns)")
    twice = [str(c) for c in frame.columns[frame.columns.duplicated()]]
    if twice:
        raise InventoryError(f"{where}: column {twice[0]!r} appears twice; give each column once")
    check_columns(frame.columns, where)
    if len(frame) == 0:
        raise InventoryError(f"{where}: no strata (the table has a header but no rows)")
    out = {"stand": _identifiers("stand", frame["stand"].to_numpy(), where)}
    for name in NUMERIC:
        if name in frame.columns:
            out[name] = _numbers(name, frame[name].to_numpy(), where, frame.index, line_of)
    numbers = _stratum_numbers(out["stand"], where, line_of)
    if "stratum" in frame.columns:
        out["stratum"] = _identifiers("stratum", frame["stratum"].to_numpy(), where)
        _check_duplicates(out["stand"], out["stratum"], where, line_of)
    else:
        out["stratum"] = numbers
    try:  # the columns carried through to the results, after the stand table's own
        kept = tables.kept_columns({str(c): frame[c].to_numpy() for c in frame.columns}, keep, PREPARED, where)
    except tables.TableError as exc:
        raise InventoryError(str(exc)) from None
    return pd.DataFrame({**{k: out[k] for k in ("stand", "stratum", *[c for c in NUMERIC if c in out])},
                         **kept})


def _identifiers(name: str, values: np.ndarray, where: str) -> np.ndarray:
    """Stand and stratum identifiers read one way whatever the source: text
    stays text (bytes decoded as UTF-8), whole numbers are int64 (1.0 is 1),
    other numbers float64; true/false values, dates, and a column that mixes
    text and numbers are an InventoryError naming the rows."""
    values = np.asarray(values)
    kind = values.dtype.kind
    if kind in "bMm":
        raise InventoryError(f"{where}, column {name}: holds "
                             f"{'true/false values' if kind == 'b' else 'dates or times'}, "
                             "not identifiers")
    if kind in "iu":
        return values.astype(np.int64)
    if kind == "f":
        return _whole(values)
    items = values.tolist()
    text, number = [], []
    for k, v in enumerate(items):
        if isinstance(v, (bytes, bytearray, memoryview)):
            try:
                items[k] = v = bytes(v).decode("utf-8")
            except UnicodeDecodeError:
                raise InventoryError(f"{where} row {k}, column {name}: {bytes(v)[:40]!r} is not UTF-8 "
                                     "text") from None
        if cells.is_missing(v):
            items[k] = None
            continue
        if isinstance(v, str):
            text.append(k)
        elif isinstance(v, (bool, np.bool_)) or not isinstance(v, (int, float, np.integer, np.floating)):
            raise InventoryError(f"{where} row {k}, column {name}: {v!r} is not an identifier "
                                 "(text or a number)")
        else:
            number.append(k)
    if text and number:
        t, n = text[0], number[0]
        raise InventoryError(f"{where}, column {name}: mixes numbers and text (row {n}: {items[n]!r}, "
                             f"row {t}: {items[t]!r}); give every identifier as text or every one as a number")
    if number:
        return _whole(np.array([np.nan if v is None else v for v in items], dtype=np.float64))
    return np.array(items, dtype=object)


def _whole(values: np.ndarray) -> np.ndarray:
    """Numeric identifiers: int64 where every one is a whole number (NaN
    and the rest float64, refused later where an identifier is needed)."""
    if np.all(np.isfinite(values)) and np.all(values == np.trunc(values)) and np.all(np.abs(values) < 2.0 ** 63):
        return values.astype(np.int64)
    return values


# --- whole tables ------------------------------------------------------------------

def read_inventory(source: Any, *, keep: Any = None, **read: Any) -> Any:
    """The stand table from a DataFrame or a file (CSV, Parquet, Excel,
    GeoPackage, Shapefile: :func:`growcalc.tables.read_table`, whose
    keywords ``read`` passes on), checked and completed (:func:`prepare`,
    which carries the ``keep`` columns through), whole; InventoryError
    names what is wrong, with the line or row of a bad cell.  Stands may
    be spread over the table."""
    pd = _pandas()
    if isinstance(source, pd.DataFrame):
        return prepare(source, keep=keep)
    path = existing(source)
    if not streams(path, read):
        table = read_whole(path, read)
        return prepare(pd.DataFrame(table.columns), where=table.where,
                       line_of=table.line_of if table.has_lines else None, keep=keep)
    check_columns(file_columns(path), path)
    pieces = list(read_pieces(path, columns=None if keep == "" else (), read=read))
    if not pieces or not sum(map(len, pieces)):
        raise InventoryError(f"{path} has a header but no data rows")
    return prepare(pd.concat(pieces, ignore_index=True), where=path, line_of=_line_finder(path), keep=keep)


def read_whole(path: str, read: Any = None) -> Any:
    """A table that does not stream, whole (:func:`growcalc.tables.read_table`
    with the reader options ``read``), its identifiers numbers where every
    one is a number."""
    pd = _pandas()
    options = {k: v for k, v in (read or {}).items() if k != "keep"}
    try:  # codes may be names: read as text, checked by prepare
        table = tables.read_table(path, [c for c in NUMERIC if c not in CODE_NAMES], **options)
    except tables.TableError as exc:
        raise InventoryError(str(exc)) from None
    columns = table.columns
    for name in IDENTIFIERS:
        if name in columns and columns[name].dtype == object:
            number = pd.to_numeric(pd.Series(columns[name]), errors="coerce")
            if not number.isna().any():
                columns[name] = number.to_numpy()
    check_columns(columns, table.where)
    if not len(next(iter(columns.values()))):
        raise InventoryError(f"{table.where} has a header but no data rows")
    return table


def existing(source: Any) -> str:
    path = os.fspath(source)
    if not os.path.exists(path):
        raise InventoryError(f"{path}: no such file")
    return path


def _line_finder(path: str) -> Optional[Callable[[int], int]]:
    if kind_of(path) == "parquet":
        return None
    return functools.partial(_line_of, path)


def _line_of(path: str, data_row: int) -> int:
    """The line (1-based, header = 1) of a data row of a streamed CSV file,
    counting blank lines; read only for a message."""
    import csv

    tables.allow_fields_of(path)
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


# --- formats: pieces of a file, in order ---------------------------------------------

def read_pieces(path: str, rows: int = 100_000, columns: Optional[Iterable[str]] = (),
                read: Any = None) -> Iterator[Any]:
    """The file as DataFrames of about ``rows`` rows, in order, with the
    columns of the stand table it has and ``columns`` (None: the stand
    table's alone; ``()``: every column, for those carried through).
    Parquet by record batches; plain CSV through pyarrow's streaming
    reader, every cell read as text (numbers are made by :func:`prepare`,
    which names a bad cell); every other table (:func:`streams`) read whole
    with the reader options ``read`` and cut into pieces."""
    if not streams(path, read):
        yield from _frame_pieces(_pandas().DataFrame(read_whole(path, read).columns), rows, columns)
    elif kind_of(path) == "parquet":
        yield from _parquet_pieces(path, rows, columns)
    else:
        yield from _csv_pieces(path, rows, columns)


def _frame_pieces(frame: Any, rows: int, columns: Optional[Iterable[str]]) -> Iterator[Any]:
    names = known_columns(frame.columns, columns)
    for start in range(0, len(frame), rows):
        yield frame.iloc[start:start + rows][names].reset_index(drop=True)


def known_columns(names: Iterable[str], columns: Optional[Iterable[str]]) -> list:
    """The names among ``names`` that are in ``columns`` (``()``: every
    name; None: the stand table's)."""
    names = list(names)
    if columns is not None and not list(columns):
        return names
    want = set(columns) if columns is not None else {*IDENTIFIERS, *NUMERIC}
    return [c for c in names if c in want]


def _parquet_pieces(path: str, rows: int, columns: Optional[Iterable[str]]) -> Iterator[Any]:
    pq = parquet()
    try:
        dataset = parquet_files(path)
        for name in dataset:
            f = pq.ParquetFile(name)
            names = known_columns(f.schema_arrow.names, columns)
            for batch in f.iter_batches(batch_size=rows, columns=names or None):
                yield batch.to_pandas()
    except OSError as exc:
        raise InventoryError(f"{path} is not a readable Parquet file: {exc}") from None
    except Exception as exc:  # pyarrow's own error types
        if type(exc).__module__.startswith("pyarrow"):
            raise InventoryError(f"{path} is not a readable Parquet file: {exc}") from None
        raise


def parquet_files(path: str) -> list:
    """A Parquet file, or the part files of a directory in name order."""
    if not os.path.isdir(path):
        return [path]
    parts = sorted(os.path.join(path, f) for f in os.listdir(path)
                   if f.endswith((".parquet", ".pq")) and not f.startswith((".", "_")))
    if not parts:
        raise InventoryError(f"{path}: a directory without Parquet part files")
    return parts


def csv_header(path: str) -> list:
    """The column names of a CSV file (stripped); InventoryError for an
    empty file or a name given twice."""
    import csv

    tables.allow_fields_of(path)
    with open(path, newline="", encoding="utf-8-sig") as fh:
        header = next(csv.reader(fh), None)
    if header is None or not any(h.strip() for h in header):
        raise InventoryError(f"{path} is empty: expected a header line naming the columns")
    header = [h.strip() for h in header]
    dupes = sorted({h for h in header if header.count(h) > 1})
    if dupes:
        raise InventoryError(f"{path}: column {dupes[0]!r} appears twice in the header")
    return header


# Largest block of the streamed CSV reader: a record (a line, or several
# where a quoted field holds newlines) must fit in one block.
_MAX_CSV_BLOCK = (1 << 31) - 1


def _csv_pieces(path: str, rows: int, columns: Optional[Iterable[str]]) -> Iterator[Any]:
    """The records of a plain CSV file in pieces, read as the csv module
    reads them (quoted fields may hold separators, doubled quotes and
    newlines).  A record longer than a block restarts the reading with
    blocks that hold it, the records already given skipped."""
    import pyarrow as pa
    import pyarrow.compute as pc
    import pyarrow.csv as pcsv
    header = csv_header(path)
    names = known_columns(header, columns)
    block = max(1 << 20, rows * 64)
    given = 0       # records given out so far
    kinds: dict = {}   # whether each identifier column's first piece was whole numbers
    while True:
        options = (pcsv.ReadOptions(column_names=header, skip_rows=1, block_size=block),
                   pcsv.ParseOptions(newlines_in_values=True),
                   pcsv.ConvertOptions(column_types={c: pa.string() for c in names}, include_columns=names,
                                       null_values=list(MISSING_TEXTS), strings_can_be_null=True))
        skip = given
        try:
            reader = pcsv.open_csv(path, read_options=options[0], parse_options=options[1],
                                   convert_options=options[2])
            for batch in reader:
                if skip >= batch.num_rows:
                    skip -= batch.num_rows
                    continue
                batch, skip = batch.slice(skip), 0
                piece = {name: _csv_column(name, col, kinds, path, given)
                         for name, col in zip(batch.schema.names, batch.columns)}
                given += batch.num_rows
                yield _pandas().DataFrame(piece)
            return
        except pa.ArrowInvalid as exc:
            if "straddl" in str(exc) and block < _MAX_CSV_BLOCK:
                block = min(4 * block, _MAX_CSV_BLOCK)
                continue
            raise InventoryError(f"{path}: {_csv_problem(str(exc), given)}") from None


def _csv_column(name: str, col: Any, kinds: dict, path: str, row0: int) -> np.ndarray:
    """A column of a CSV piece (data rows ``row0`` on): numbers where every
    cell is a plain number (other text goes to :func:`prepare`, which names
    a bad cell); identifiers whole numbers where every one of the first
    piece is (the file's kind: text in a later piece of a file of whole
    numbers is an InventoryError naming the line); else text."""
    import pyarrow as pa
    import pyarrow.compute as pc
    if name in NUMERIC:
        try:  # the fast path
            col = pc.cast(col, pa.float64())
        except pa.ArrowInvalid:
            pass
    elif name in IDENTIFIERS:
        whole = _csv_identifiers(col)
        is_whole = pa.types.is_integer(whole.type)
        first = kinds.setdefault(name, is_whole)
        if first and not is_whole:
            cells = col.to_pylist()
            k = next(k for k, v in enumerate(cells) if v is not None and _csv_identifiers(pa.array([v])).type
                     == pa.string())
            raise InventoryError(f"{path} line {_line_of(path, row0 + k)}, column {name}: {cells[k]!r} is "
                                 "text where the identifiers before it are whole numbers; give every "
                                 "identifier as text or every one as a whole number")
        col = whole if first else col
    return col.to_numpy(zero_copy_only=False)


def _csv_problem(text: str, given: int) -> str:
    """pyarrow's parse error in words of the file."""
    if "straddl" in text:
        return (f"a record after data row {given} is longer than {_MAX_CSV_BLOCK:,} bytes "
                "(an unclosed quote?)")
    return text.replace("CSV parse error: ", "").strip()


def _csv_identifiers(col: Any) -> Any:
    """Identifiers of a CSV file: whole numbers where every one of the piece
    is one, else text."""
    import pyarrow as pa
    import pyarrow.compute as pc
    try:
        return pc.cast(col, pa.int64())
    except pa.ArrowInvalid:
        return col


# --- blocks of whole stands --------------------------------------------------------------

class _StandOrder:
    """Checks that each stand's strata lie together in the file.

    While the stand identifiers rise (a table sorted by stand) this needs
    the last identifier only.  At the first that does not rise, the stands
    seen so far are read again from the file (the stand column alone) into
    a set, which then grows by the stands of every block: a table that is
    grouped but not sorted costs memory for its stand identifiers (about
    70 bytes a stand), a sorted one nothing."""

    def __init__(self, path: str, where: str, line_of: Optional[Callable[[int], int]],
                 read: Any = None) -> None:
        self.path, self.where, self.line_of, self.read = path, where, line_of, read
        self.last: Any = None
        self.rows = 0
        self.seen: Optional[set] = None

    def _place(self, row: int) -> str:
        return f"line {self.line_of(row)}" if self.line_of else f"row {row}"

    def check(self, stand: np.ndarray) -> None:
        pd = _pandas()
        line_of, rows = self.line_of, self.rows
        codes = _stand_codes(stand, self.where, None if line_of is None else (lambda k: line_of(rows + k)))
        again = first_apart(codes)
        if again is not None:   # a stand whose strata are apart within the block
            self._apart(stand[again], self.rows + int(np.flatnonzero(codes == codes[again])[0]),
                        self.rows + again)
        starts = np.flatnonzero(np.diff(codes, prepend=-1) != 0)
        firsts = stand[starts]
        rising = self.seen is None and self._rising(firsts)
        if not rising and self.seen is None:
            self.seen = set(self._stands_before())
        if self.seen is not None:
            keys = pd.unique(firsts).tolist()
            back = [k for k in keys if k in self.seen]
            if back:
                k = int(np.flatnonzero(stand == back[0])[0])
                self._apart(back[0], None, self.rows + k)
            self.seen.update(keys)
        self.last = firsts[-1]
        self.rows += len(stand)

    def _rising(self, firsts: np.ndarray) -> bool:
        try:
            inner = bool(np.all(firsts[1:] > firsts[:-1])) if len(firsts) > 1 else True
            return inner and (self.last is None or bool(firsts[0] > self.last))
        except TypeError:  # identifiers of mixed types
            return False

    def _stands_before(self) -> Iterator[Any]:
        left = self.rows
        if left == 0 or not self.path:
            return
        for piece in read_pieces(self.path, columns=["stand"], read=self.read):
            values = piece["stand"].to_numpy()[:left]
            yield from _pandas().unique(values).tolist()
            left -= len(values)
            if left <= 0:
                return

    def _apart(self, stand: Any, first: Optional[int], again: int) -> None:
        before = f" ({self._place(first)})" if first is not None else ""
        raise InventoryError(f"{self.where} {self._place(again)}: stand {_id(stand)} comes again after "
                             f"other stands{before}; the strata of a stand must lie together "
                             "(sort the table by stand)")


def _cut(stand: np.ndarray, at: int) -> Optional[int]:
    """The first row at or after ``at`` that begins a new stand, None when
    the stand of row ``at - 1`` runs to the end."""
    change = np.flatnonzero(stand[at:] != stand[at - 1:-1])
    return at + int(change[0]) if change.size else None


def stand_blocks(source: Any, rows: int = 100_000, read: Any = None) -> Iterator[tuple[int, Any]]:
    """(first row, prepared block) of consecutive blocks of about ``rows``
    strata each that never split a stand, in input order.  ``source``: a
    file (Parquet and plain CSV streamed: memory follows ``rows``; other
    tables read whole, :func:`read_pieces`), or a pandas DataFrame (whose
    stands may be spread: it is regrouped by stand, in order of first
    appearance, each block carrying its input positions in ``row``).
    ``read``: the reader options and ``keep``."""
    pd = _pandas()
    read = dict(read or {})
    keep = read.get("keep")
    if isinstance(source, pd.DataFrame):
        yield from _frame_blocks(source, rows, keep)
        return
    path = existing(source)
    columns = None if keep == "" else ()
    if streams(path, read):
        where, line_of = path, _line_finder(path)
        check_columns(file_columns(path), path)
        pieces = read_pieces(path, rows, columns, read)
    else:
        table = read_whole(path, read)
        where, line_of = table.where, table.line_of if table.has_lines else None
        pieces = _frame_pieces(pd.DataFrame(table.columns), rows, columns)
    order = _StandOrder(path, where, line_of, read)
    buffer, row0, seen_rows = None, 0, False
    for piece in pieces:
        seen_rows = seen_rows or len(piece) > 0
        buffer = piece if buffer is None else pd.concat([buffer, piece], ignore_index=True)
        while len(buffer) > rows:
            end = _cut(buffer["stand"].to_numpy(), rows)
            if end is None:
                break
            yield row0, prepare_block(buffer.iloc[:end], row0, where, line_of, order, keep)
            row0 += end
            buffer = buffer.iloc[end:].reset_index(drop=True)
    if not seen_rows:
        raise InventoryError(f"{where} has a header but no data rows")
    if buffer is not None and len(buffer):
        yield row0, prepare_block(buffer, row0, where, line_of, order, keep)


def prepare_block(block: Any, row0: int, where: str = "stand table",
                  line_of: Optional[Callable[[int], int]] = None,
                  order: Optional[_StandOrder] = None, keep: Any = None) -> Any:
    """:func:`prepare` of one block of whole stands that begins at input row
    ``row0`` (messages name the input's rows or lines), after the check that
    its stands lie together (``order`` keeps that check across blocks)."""
    if order is None:
        order = _StandOrder("", where, None)
        order.rows = row0
    shifted = None if line_of is None else (lambda k: line_of(row0 + k))
    block = block.reset_index(drop=True)
    try:
        stand = _identifiers("stand", block["stand"].to_numpy(), where)
    except InventoryError as exc:
        raise _in_file(exc, row0, line_of) from None
    order.check(stand)
    try:
        return prepare(block, where, shifted, keep)
    except InventoryError as exc:
        raise _in_file(exc, row0, line_of) from None


def _in_file(exc: InventoryError, row0: int, line_of: Optional[Callable[[int], int]]) -> InventoryError:
    """A block's error with the rows of the file, not of the block."""
    if line_of is None and " row " in str(exc):
        return InventoryError(_shift_rows(str(exc), row0))
    return exc


def _shift_rows(message: str, row0: int) -> str:
    import re
    return re.sub(r"\brow (\d+)\b", lambda m: f"row {int(m.group(1)) + row0}", message)


def _frame_blocks(frame: Any, rows: int, keep: Any = None) -> Iterator[tuple[int, Any]]:
    """Blocks of a DataFrame: prepared whole, regrouped by stand when its
    stands are spread, cut at stand boundaries."""
    table = prepare(frame, keep=keep)
    codes = _stand_codes(table["stand"].to_numpy(), "stand table")
    if first_apart(codes) is not None:  # regroup, keeping each stratum's input position
        order = np.argsort(codes, kind="stable")
        table = table.iloc[order].reset_index(drop=True)
        table.insert(2, "row", order.astype(np.int64))
        codes = codes[order]
    start = 0
    while start < len(table):
        end = start + rows
        if end < len(table):
            end = _cut(codes, end) or len(table)
        yield start, table.iloc[start:end].reset_index(drop=True)
        start = end
