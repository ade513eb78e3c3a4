"""Writing a run: complete, or plainly not.

A run writes into ``.NAME.partial`` beside OUTDIR, one part file per table
and block (written to a temporary name and renamed), then a record of the
block in ``_blocks/``.  When every block is written it adds the figure,
``manifest.json`` and an empty ``_SUCCESS`` and renames the directory to
OUTDIR (an earlier run's OUTDIR is moved aside and removed).  A killed run
leaves only the hidden partial directory, which ``resume=True`` continues
from its recorded blocks.  ``.NAME.lock`` beside OUTDIR, held with
``flock`` for the whole run and removed at its end, refuses a second run
into the same OUTDIR; the system drops the lock of a killed run (whose file
stays until the next run into OUTDIR ends).

Layout of OUTDIR (Parquet): ``trees/``, ``strata.parquet/``,
``stands.parquet/``, ``failures.parquet/``, ``warnings.parquet/``,
``proposals.parquet/``, ``removals.parquet/``, each a directory of part
files in input order (``pandas.read_parquet(path)`` reads one whole), and
``holding.parquet``, one row made from every block's sums at the end;
every field with its unit as field metadata ("unit").  With CSV,
``trees.csv``, ``strata.csv``, ``stands.csv``, ``failures.csv``,
``warnings.csv``, ``proposals.csv``, ``removals.csv``, ``holding.csv`` and
``units.csv`` (table, column, unit).  A GIS input adds ``stands.gpkg`` and
the map.  Then the figure, ``manifest.json`` and ``_SUCCESS``.
"""

from __future__ import annotations

import errno
import hashlib
import json
import os
import shutil
import socket
from typing import Any, Callable, Iterable, Optional

from .. import assessment
from .._files import atomic_write
from .kernel import HOLDING, TABLES

MANIFEST = "manifest.json"
SUCCESS = "_SUCCESS"
FORMAT = "growcalc-stands"
LAYOUT = 1                     # the manifest's own version
_BLOCKS = "_blocks"
_RUN = "_run.json"
_CSV_PARTS = "_parts"
UNITS = "units.csv"

_PARQUET = {"compression": "snappy",
            # dictionaries and statistics only where they pay: identifiers and codes
            "use_dictionary": ["stand", "stratum", "species", "stage", "model"],
            "write_statistics": ["stand", "stratum", "row"]}


class OutputBusy(RuntimeError):
    """Another run writes into the same OUTDIR."""


class CannotResume(ValueError):
    """The partial run found is not one of this input and these options."""


def table_path(root: str, table: str, fmt: str) -> str:
    """Where a table of the run goes under ``root``."""
    if fmt == "csv":
        return os.path.join(root, f"{table}.csv")
    return os.path.join(root, "trees" if table == "trees" else f"{table}.parquet")


def output_paths(outdir: str, fmt: str = "parquet") -> dict:
    """Where a finished run's tables are."""
    return {t: table_path(outdir, t, fmt) for t in (*TABLES, HOLDING)}


def write_holding(root: str, fmt: str, frame: Any) -> None:
    """The holding table (one row, made from every block's sums) into the
    run directory ``root``: one file beside the tables written in parts."""
    path = table_path(root, HOLDING, fmt)
    if fmt == "csv":
        atomic_write(path, lambda tmp: frame.to_csv(tmp, index=False))
    else:
        atomic_write(path, lambda tmp: write_parquet(frame, tmp, HOLDING))


def _part_path(root: str, table: str, fmt: str, k: int) -> str:
    if fmt == "csv":
        return os.path.join(root, _CSV_PARTS, table, f"part-{k:05d}.csv")
    return os.path.join(table_path(root, table, fmt), f"part-{k:05d}.parquet")


# --- files, whole or not at all ------------------------------------------------------

def _json(path: str, doc: Any) -> None:
    def write(tmp: str) -> None:
        with open(tmp, "w", encoding="utf-8") as fh:
            json.dump(doc, fh, indent=1, sort_keys=False)
            fh.write("\n")
    atomic_write(path, write)


def write_parquet(frame: Any, path: str, name: str = "") -> None:
    """A DataFrame or a dict of NumPy columns to Parquet (``name``: the stand
    table it is, for its units)."""
    import pyarrow as pa
    import pyarrow.parquet as pq
    columns = frame if isinstance(frame, dict) else {c: frame[c].to_numpy() for c in frame.columns}
    table = assessment.with_units(pa.table({str(k): _arrow(v) for k, v in columns.items()}), name)
    names = set(table.column_names)
    try:
        pq.write_table(table, path, compression=_PARQUET["compression"],
                       use_dictionary=[c for c in _PARQUET["use_dictionary"] if c in names],
                       write_statistics=[c for c in _PARQUET["write_statistics"] if c in names])
    except OSError:
        raise
    except Exception as exc:  # pyarrow's own error types, a full disk among them
        if "No space left" in str(exc):
            raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC), path) from None
        raise


def _arrow(values: Any) -> Any:
    """A column for Arrow: text as strings even where a part has none, so
    that every part of a table has the same schema."""
    import pyarrow as pa
    if values.dtype != object:
        return values
    try:
        return pa.array(values.tolist(), type=pa.string())
    except (pa.ArrowInvalid, pa.ArrowTypeError):
        return pa.array(values.tolist())


def _write_part(frame: Any, path: str, fmt: str) -> None:
    if fmt == "csv":
        atomic_write(path, lambda tmp: frame.to_csv(tmp, index=False, header=False))
    else:
        atomic_write(path, lambda tmp: write_parquet(frame, tmp))


def write_block(root: str, fmt: str, k: int, row0: int, rows: int, tables: dict, summary: dict) -> None:
    """Block ``k`` of a run (its tables, DataFrames) into the partial
    directory ``root``, then its record: a block with a record is whole.
    Workers of a cluster call this for their own blocks."""
    for t in TABLES:
        _write_part(tables[t], _part_path(root, t, fmt, k), fmt)
    _json(os.path.join(root, _BLOCKS, f"{k:05d}.json"),
          {"block": k, "row0": row0, "rows": rows, "summary": summary,
           "columns": {t: [str(c) for c in tables[t].columns] for t in TABLES}})


# --- checksums ------------------------------------------------------------------------

def input_identity(source: Any) -> dict:
    """Path, size in bytes and SHA-256 of an input file (of every part file
    of a Parquet directory, in name order)."""
    if type(source).__name__ == "DataFrame" and hasattr(source, "to_numpy") \
            and not type(source).__module__.startswith("dask"):   # pandas: its rows' hashes
        import pandas as pd
        digest = hashlib.sha256(repr(list(source.columns)).encode())
        digest.update(pd.util.hash_pandas_object(source, index=False).to_numpy().tobytes())
        return {"path": None, "kind": "DataFrame", "rows": len(source), "sha256": digest.hexdigest()}
    if not isinstance(source, (str, os.PathLike)):
        kind = type(source).__name__
        token = getattr(source, "_name", None) or getattr(source, "name", None)
        return {"path": None, "kind": kind, "token": str(token) if token else None}
    path = os.path.abspath(os.fspath(source))
    files = [path] if not os.path.isdir(path) else sorted(
        os.path.join(path, f) for f in os.listdir(path) if not f.startswith((".", "_")))
    digest = hashlib.sha256()
    size = 0
    for name in files:
        with open(name, "rb") as fh:
            while True:
                chunk = fh.read(1 << 22)
                if not chunk:
                    break
                digest.update(chunk)
                size += len(chunk)
    return {"path": path, "bytes": size, "sha256": digest.hexdigest()}


# --- the output directory ---------------------------------------------------------------

class RunDirectory:
    """OUTDIR of one run: the lock, the partial directory, the records of
    finished blocks, and the move into place at the end.

        with RunDirectory(outdir, "parquet", identity, resume=False) as out:
            for k, ... in blocks:
                if k not in out.done: out.write_block(k, ...)
            out.finish(manifest, figure=...)
    """

    def __init__(self, outdir: str, fmt: str, identity: dict, resume: bool = False,
                 figure: Optional[str] = None) -> None:
        self.outdir = os.path.abspath(outdir)
        self.fmt = fmt
        self.identity = identity
        self.resume = resume
        parent, name = os.path.split(self.outdir)
        self.parent = parent
        self.partial = os.path.join(parent, f".{name}.partial")
        self.lockfile = os.path.join(parent, f".{name}.lock")
        self.figure = os.path.abspath(figure) if figure else None
        self.done: dict = {}
        self._lock: Any = None

    # the lock
    def _acquire(self) -> None:
        import fcntl
        while True:
            try:
                os.makedirs(self.parent, exist_ok=True)
                fh = open(self.lockfile, "a+", encoding="utf-8")
            except OSError as exc:
                raise OSError(exc.errno, exc.strerror, self.lockfile) from None
            try:
                fcntl.flock(fh, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError:
                fh.seek(0)
                holder = fh.read().strip() or "another process"
                fh.close()
                raise OutputBusy(f"{self.outdir} is in use by another run ({holder}); wait for it to "
                                 "end or write elsewhere") from None
            # the run before may have removed the file between our open and flock: then the lock
            # is on a file no later run opens, and we take the one now at the path
            try:
                same = os.stat(self.lockfile).st_ino == os.fstat(fh.fileno()).st_ino
            except FileNotFoundError:
                same = False
            if same:
                break
            fh.close()
        fh.seek(0)
        fh.truncate()
        fh.write(f"pid {os.getpid()} on {socket.gethostname()}\n")
        fh.flush()
        self._lock = fh

    def _release(self) -> None:
        if self._lock is not None:
            try:    # removed while still held, so that no other run holds a lock on it
                os.unlink(self.lockfile)
            except FileNotFoundError:
                pass
            self._lock.close()   # closing drops the flock
            self._lock = None

    def __enter__(self) -> "RunDirectory":
        self._acquire()
        try:
            self._check_outdir()
            self._open_partial()
        except BaseException:
            self._release()
            raise
        return self

    def __exit__(self, *exc: Any) -> None:
        self._release()

    def _ours(self) -> set:
        names = {MANIFEST, SUCCESS, *(os.path.basename(table_path("", t, f)) for t in (*TABLES, HOLDING)
                                     for f in ("parquet", "csv"))}
        if self.figure and os.path.dirname(self.figure) == self.outdir:
            names.add(os.path.basename(self.figure))
        return names | {"summary.png", "summary.pdf", "summary.svg", UNITS, "stands.gpkg",
                        "map.png", "map.pdf", "map.svg"}

    def _check_outdir(self) -> None:
        if not os.path.exists(self.outdir):
            return
        if not os.path.isdir(self.outdir):
            raise FileExistsError(errno.EEXIST, "exists and is not a directory", self.outdir)
        strange = sorted(set(os.listdir(self.outdir)) - self._ours())
        if strange and not os.path.exists(os.path.join(self.outdir, MANIFEST)):
            raise FileExistsError(errno.EEXIST, f"holds files that no stands run wrote ({strange[0]}, ...);"
                                  " remove them or write elsewhere", self.outdir)

    def _open_partial(self) -> None:
        record = os.path.join(self.partial, _RUN)
        if self.resume and os.path.isfile(record):
            with open(record, encoding="utf-8") as fh:
                before = json.load(fh)
            if before != _jsonable(self.identity):
                now, then = _leaves(_jsonable(self.identity)), _leaves(before)
                changed = sorted(k for k in set(now) | set(then) if now.get(k) != then.get(k))
                raise CannotResume(f"cannot resume into {self.outdir}: the partial run in "
                                   f"{self.partial} differs in {', '.join(changed)}; run without "
                                   "--resume to start again")
            self.done = self._records()
            return
        if os.path.exists(self.partial):
            shutil.rmtree(self.partial)
        os.makedirs(os.path.join(self.partial, _BLOCKS))
        for t in TABLES:
            os.makedirs(os.path.join(self.partial, _CSV_PARTS, t) if self.fmt == "csv"
                        else table_path(self.partial, t, self.fmt))
        _json(record, self.identity)

    def _records(self) -> dict:
        out = {}
        folder = os.path.join(self.partial, _BLOCKS)
        for name in sorted(os.listdir(folder)):
            if name.endswith(".json"):
                with open(os.path.join(folder, name), encoding="utf-8") as fh:
                    doc = json.load(fh)
                out[doc["block"]] = doc
        return out

    def write_block(self, k: int, row0: int, rows: int, tables: dict, summary: dict) -> None:
        write_block(self.partial, self.fmt, k, row0, rows, tables, summary)

    def records(self) -> list:
        """The records of the written blocks, in block order."""
        self.done = self._records()
        return [self.done[k] for k in sorted(self.done)]

    def finish(self, manifest: dict, draw: Optional[Callable[[str], None]] = None,
               extra: Optional[Callable[[str, str], None]] = None) -> None:
        """Joins CSV parts (with units.csv), calls ``extra(partial, outdir)``
        for more outputs written into the partial directory, draws the
        figure (``draw(path)``), writes the manifest and _SUCCESS and moves
        the run into place."""
        records = self.records()
        if self.fmt == "csv":
            for t in TABLES:
                self._join_csv(t, records)
            shutil.rmtree(os.path.join(self.partial, _CSV_PARTS))
            assessment.write_units(self.partial, {**{t: records[0]["columns"][t] if records else []
                                                     for t in TABLES},
                                                  HOLDING: list(records[0]["summary"].get(HOLDING, {}))
                                                  if records else []})
        if extra is not None:
            extra(self.partial, self.outdir)
        figure_tmp = None
        if self.figure and draw is not None:
            inside = os.path.dirname(self.figure) == self.outdir
            if inside:
                target = os.path.join(self.partial, os.path.basename(self.figure))
                atomic_write(target, draw)
            else:
                os.makedirs(os.path.dirname(self.figure), exist_ok=True)
                figure_tmp = os.path.join(os.path.dirname(self.figure),
                                          f".{os.path.basename(self.figure)}.partial")
                atomic_write(figure_tmp, draw)
        shutil.rmtree(os.path.join(self.partial, _BLOCKS))
        os.unlink(os.path.join(self.partial, _RUN))
        _json(os.path.join(self.partial, MANIFEST), manifest)
        atomic_write(os.path.join(self.partial, SUCCESS), lambda tmp: open(tmp, "w").close())
        if figure_tmp and self.figure:
            os.replace(figure_tmp, self.figure)
        old = None
        if os.path.exists(self.outdir):
            old = os.path.join(self.parent, f".{os.path.basename(self.outdir)}.old-{os.getpid()}")
            os.rename(self.outdir, old)
        os.rename(self.partial, self.outdir)
        if old:
            shutil.rmtree(old, ignore_errors=True)

    def _join_csv(self, table: str, records: list) -> None:
        target = table_path(self.partial, table, "csv")
        columns = records[0]["columns"][table] if records else []

        # the header, then the parts' bytes in block order
        def write_binary(tmp: str) -> None:
            import csv
            import io
            head = io.StringIO()
            csv.writer(head, lineterminator="\n").writerow(columns)
            with open(tmp, "wb") as out:
                out.write(head.getvalue().encode("utf-8"))
                for r in records:
                    with open(_part_path(self.partial, table, "csv", r["block"]), "rb") as part:
                        shutil.copyfileobj(part, out, 1 << 22)
        atomic_write(target, write_binary)


def _leaves(doc: Any, prefix: str = "") -> dict:
    """A nested record as {"options.class_width": 2.0, ...}."""
    if not isinstance(doc, dict):
        return {prefix: doc}
    out: dict = {}
    for k, v in doc.items():
        out.update(_leaves(v, f"{prefix}.{k}" if prefix else str(k)))
    return out


def _jsonable(doc: Any) -> Any:
    return json.loads(json.dumps(doc))
