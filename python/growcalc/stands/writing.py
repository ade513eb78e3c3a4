"""Writing a run: complete, or plainly not.

A run writes into ``.NAME.partial`` beside OUTDIR, one part file per table
and block (written to a temporary name, synced and renamed, the directory
synced after), then a record of the block in ``_blocks/`` with each part's
rows, bytes and SHA-256; a resumed run keeps only the blocks whose parts
still match their record.  When every block is written it joins CSV parts,
adds the figure, ``manifest.json`` (every table file with its rows, bytes
and SHA-256) and an empty ``_SUCCESS``, only then removes the parts and
records, and renames the directory to OUTDIR (an earlier run's OUTDIR is
moved aside and removed); a run stopped anywhere in this resumes, from the
manifest where the files it lists are intact, else from the blocks.  A killed run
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

# zstd; every text column dictionary-encoded, the measures' bytes split by
# significance (BYTE_STREAM_SPLIT, which zstd then compresses: the low bytes
# of float64 measures are noise, the high ones repeat); statistics where
# they serve a reader's filter; one row group a part (a part is a block).
_PARQUET = {"compression": "zstd",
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
    durable_write(path, write)


def write_parquet(frame: Any, path: str, name: str = "") -> None:
    """A DataFrame or a dict of NumPy columns to Parquet (``name``: the stand
    table it is, for its units)."""
    import pyarrow as pa
    import pyarrow.parquet as pq
    columns = frame if isinstance(frame, dict) else {c: frame[c].to_numpy() for c in frame.columns}
    table = assessment.with_units(pa.table({str(k): _arrow(v) for k, v in columns.items()}), name)
    names = set(table.column_names)
    text = [f.name for f in table.schema if pa.types.is_string(f.type) or pa.types.is_large_string(f.type)]
    floats = [f.name for f in table.schema if pa.types.is_floating(f.type)]
    try:
        pq.write_table(table, path, compression=_PARQUET["compression"],
                       use_dictionary=list(dict.fromkeys(
                           [c for c in _PARQUET["use_dictionary"] if c in names] + text)),
                       use_byte_stream_split=floats or False,
                       row_group_size=max(1, table.num_rows),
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


def _write_part(frame: Any, path: str, fmt: str) -> dict:
    """A part file, synced to the disk before it is renamed into place (and
    its directory after): its rows, bytes and SHA-256."""
    if fmt == "csv":
        info = durable_write(path, lambda tmp: frame.to_csv(tmp, index=False, header=False))
    else:
        info = durable_write(path, lambda tmp: write_parquet(frame, tmp))
    return {"rows": int(len(frame)), **info}


def write_block(root: str, fmt: str, k: int, row0: int, rows: int, tables: dict, summary: dict,
                trees: Optional["TreeOutput"] = None, stands: Optional[int] = None,
                tree_columns: Optional[list] = None) -> None:
    """Block ``k`` of a run (its tables, DataFrames) into the partial
    directory ``root``, then its record: a block with a record is whole, and
    the record holds each part's rows, bytes and SHA-256, which a resumed
    run checks.  ``trees``: how the tree table is stored (compact, its
    measures' precision); ``stands``: the block's stands, kept for a later
    block's sample of tree lists.  Workers of a cluster call this for their
    own blocks.  ``tree_columns``: the kernel's tree columns where
    ``tables["trees"]`` is compact already."""
    trees = trees or TreeOutput()
    written = {t: (compact_trees(tables[t], trees.precision) if t == "trees" else tables[t])
               for t in tables if t in TABLES}
    parts = {}
    for t in TABLES:
        path = _part_path(root, t, fmt, k)
        parts[t] = {"path": os.path.relpath(path, root), **_write_part(written[t], path, fmt)}
    _json(os.path.join(root, _BLOCKS, f"{k:05d}.json"),
          {"block": k, "row0": row0, "rows": rows, "summary": summary, "stands": stands,
           "columns": {t: [str(c) for c in written[t].columns] for t in TABLES},
           "tree_columns": [str(c) for c in (tree_columns or tables["trees"].columns)], "parts": parts})


# --- the tree table: which tree lists, stored how ---------------------------------

# Columns of the kernel's tree table that the written one leaves out: the
# stratum's own (row, species, species_name: from the strata table by stand
# and stratum) and those that are exact products and sums of the stored ones
# (full_trees puts them back bit for bit).  stem_volume and value stay: the
# bucking sums them per stem before multiplying by stems, so the sums of the
# volume_* and value_* columns differ from them in the last bits.
DERIVED_TREE_COLUMNS = ("row", "species", "species_name", "ba", "total", "carbon", "CO2")
_KEYS = ("stand", "stratum")
TREE_PRECISIONS = ("float64", "float32")
_CO2_PER_CARBON = 44.0 / 12.0
_BA_PER_STEM_CM2 = 3.141592653589793 / 40000.0   # m2 of a stem of d cm, per d squared


class TreeOutput:
    """Which tree lists a run keeps and how the tree table is stored.

    ``lists``: "all" (default), "none" (stand tables only) or "sample:N",
    the tree lists of every N-th stand: the stands at positions 0, N, 2N,
    ... in the order of their first stratum in the input (0-based), the
    same whatever the blocks, partitions or workers.  ``precision``:
    "float64" (default) or "float32" for the measures of the written tree
    table (d, stems, h, density, masses, volumes, values: relative rounding
    at most 2**-24, about 6e-8, i.e. 7 significant digits); the keys stay
    as they are."""

    def __init__(self, lists: Any = "all", precision: str = "float64") -> None:
        self.lists = str(lists)
        self.every = tree_lists_every(lists)
        if precision not in TREE_PRECISIONS:
            raise ValueError(f"tree precision {precision!r}: float64 or float32")
        self.precision = precision

    def record(self) -> dict:
        return {"lists": self.lists, "precision": self.precision}


def tree_lists_every(lists: Any) -> int:
    """"all" 1, "none" 0, "sample:N" N (every N-th stand)."""
    text = str(lists).strip()
    if text == "all":
        return 1
    if text == "none":
        return 0
    head, _, count = text.partition(":")
    if head == "sample" and count.strip().isdigit() and int(count) >= 1:
        return int(count)
    raise ValueError(f"tree lists {lists!r}: all, none or sample:N (the tree lists of every N-th "
                     "stand, N a whole number of at least 1)")


def stand_positions(tables: dict) -> tuple[Any, Any]:
    """The block's stands in the order of their first stratum (the strata
    and failures tables hold every stratum, with its input row)."""
    import pandas as pd
    both = pd.concat([tables[t][["stand", "row"]] for t in ("strata", "failures")], ignore_index=True)
    first = both.groupby("stand", sort=False)["row"].min().sort_values(kind="stable")
    return first.index, len(first)


def keep_tree_lists(tables: dict, stand0: int, every: int) -> tuple[dict, int]:
    """The block's tables with the tree lists the rule keeps (``every``:
    :func:`tree_lists_every`; ``stand0`` the position of the block's first
    stand in the input), and the block's number of stands."""
    if every == 1:
        return tables, 0
    trees = tables["trees"]
    if every == 0:
        return {**tables, "trees": trees.iloc[:0].copy()}, 0   # not a view that holds the block
    order, count = stand_positions(tables)
    at = order.get_indexer(trees["stand"]) + stand0
    return {**tables, "trees": trees[at % every == 0].reset_index(drop=True)}, count


def compact_trees(trees: Any, precision: str = "float64") -> Any:
    """The tree table as it is written: keys and each class's own numbers
    (:data:`DERIVED_TREE_COLUMNS` left out), the measures in ``precision``."""
    out = trees.drop(columns=[c for c in DERIVED_TREE_COLUMNS if c in trees.columns])
    if precision == "float32":
        out = out.astype({c: "float32" for c in out.columns
                          if c not in _KEYS and out[c].dtype == "float64"})
    return out


def with_stratum_columns(trees: Any, strata: Any) -> Any:
    """A written tree table with its stratum's row, species and species_name
    (from the strata table, by stand and stratum) where it lacks them."""
    wanted = [c for c in ("row", "species", "species_name") if c in strata.columns and c not in trees.columns]
    if not wanted:
        return trees.copy()
    return trees.merge(strata[[*_KEYS, *wanted]], on=list(_KEYS), how="left", sort=False)


def full_trees(trees: Any, strata: Any, carbon_fraction: float, columns: Any = None) -> Any:
    """A written tree table with the columns it leaves out put back: row,
    species, species_name from the strata table, then ba, total, carbon and
    CO2 as the kernel makes them (the same bits from float64 storage):

        t = trees.merge(strata[["stand", "stratum", "row", "species", "species_name"]],
                        on=["stand", "stratum"], how="left")
        t["ba"] = t.stems * (math.pi / 40000) * t.d * t.d
        t["total"] = t.stem_wood + t.stem_bark + t.stump + t.roots + t.branches + t.foliage
        t["carbon"] = t.total * carbon_fraction            # 0.5 unless the run set it
        t["CO2"] = t.carbon * (44 / 12)

    ``columns``: the order of the columns (the kernel's)."""
    from .kernel import MASSES
    t = with_stratum_columns(trees, strata)
    t["ba"] = t["stems"] * _BA_PER_STEM_CM2 * t["d"] * t["d"]
    total = t[MASSES[0]]
    for m in MASSES[1:]:
        total = total + t[m]
    t["total"] = total
    t["carbon"] = t["total"] * carbon_fraction
    t["CO2"] = t["carbon"] * _CO2_PER_CARBON
    if columns is not None:
        t = t[[c for c in columns if c in t.columns]]
    return t


# --- checksums ------------------------------------------------------------------------

def _digest(files: Iterable[str], sync: bool = False) -> dict:
    """Bytes and SHA-256 of files read one after the other (``sync``: each
    flushed to the disk)."""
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
            if sync:
                os.fsync(fh.fileno())
    return {"bytes": size, "sha256": digest.hexdigest()}


def file_digest(path: str, sync: bool = False) -> dict:
    """Bytes and SHA-256 of a file (``sync``: and flushed to the disk)."""
    return _digest([path], sync)


def _sync_directory(folder: str) -> None:
    """A rename in ``folder`` made durable (where the system can)."""
    try:
        fd = os.open(folder, os.O_RDONLY | getattr(os, "O_DIRECTORY", 0))
    except OSError:
        return
    try:
        os.fsync(fd)
    except OSError:
        pass
    finally:
        os.close(fd)


def durable_write(path: str, write: Callable[[str], None]) -> dict:
    """``write(temporary)``, the file synced, renamed to ``path`` and its
    directory synced: whole on the disk once this returns, even if the
    machine stops.  Returns its bytes and SHA-256."""
    info: dict = {}

    def written(tmp: str) -> None:
        write(tmp)
        info.update(file_digest(tmp, sync=True))
    atomic_write(path, written)
    _sync_directory(os.path.dirname(path) or ".")
    return info


def _intact(root: str, part: dict) -> bool:
    """Whether a recorded file under ``root`` still holds its bytes."""
    path = os.path.join(root, part["path"])
    try:
        if os.path.getsize(path) != part["bytes"]:
            return False
        return file_digest(path)["sha256"] == part["sha256"]
    except (OSError, KeyError):
        return False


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
    return {"path": path, **_digest(files)}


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
        self.damaged: list = []        # records of blocks found damaged on resuming
        self.finished: Optional[dict] = None   # the manifest of a run found written whole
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
            self._remove_temporaries()
            self.finished = self._finished()
            if self.finished is None:
                self.done = self._records()
            return
        if os.path.exists(self.partial):
            shutil.rmtree(self.partial)
        os.makedirs(os.path.join(self.partial, _BLOCKS))
        for t in TABLES:
            os.makedirs(os.path.join(self.partial, _CSV_PARTS, t) if self.fmt == "csv"
                        else table_path(self.partial, t, self.fmt))
        _json(record, self.identity)

    def _remove_temporaries(self) -> None:
        """The half-written files of a killed run (atomic_write's temporaries)."""
        for folder, _, files in os.walk(self.partial):
            for name in files:
                if name.startswith(".") and ".tmp-" in name:
                    os.unlink(os.path.join(folder, name))

    def _finished(self) -> Optional[dict]:
        """The manifest of a run stopped while it was being put in place,
        where every table file it lists is intact; else None (and the
        manifest gone, so that the run finishes again from its blocks)."""
        manifest = os.path.join(self.partial, MANIFEST)
        if not os.path.isfile(manifest):
            return None
        try:
            with open(manifest, encoding="utf-8") as fh:
                doc = json.load(fh)
            files = [f for t in doc["tables"].values() for f in t["files"]]
        except (ValueError, KeyError, TypeError, OSError):
            files, doc = [], None
        if doc is not None and os.path.isfile(os.path.join(self.partial, SUCCESS)) \
                and all(_intact(self.partial, f) for f in files):
            return doc
        for name in (SUCCESS, MANIFEST):
            try:
                os.unlink(os.path.join(self.partial, name))
            except FileNotFoundError:
                pass
        return None

    def _records(self, check: bool = True) -> dict:
        """The records of the blocks written, those whose parts are all
        intact (``check``): a block with a damaged or missing part is
        computed again."""
        out = {}
        self.damaged = []
        folder = os.path.join(self.partial, _BLOCKS)
        for name in sorted(os.listdir(folder)):
            if name.endswith(".json"):
                try:
                    with open(os.path.join(folder, name), encoding="utf-8") as fh:
                        doc = json.load(fh)
                    parts = doc["parts"]
                    whole = not check or all(_intact(self.partial, parts[t]) for t in TABLES)
                except (ValueError, KeyError, TypeError, OSError):
                    doc, whole = None, False
                if whole and doc is not None:
                    out[doc["block"]] = doc
                else:
                    self.damaged.append(name[:-len(".json")])
                    os.unlink(os.path.join(folder, name))
        return out

    def write_block(self, k: int, row0: int, rows: int, tables: dict, summary: dict,
                    trees: Optional["TreeOutput"] = None, stands: Optional[int] = None,
                    tree_columns: Optional[list] = None) -> None:
        write_block(self.partial, self.fmt, k, row0, rows, tables, summary, trees, stands, tree_columns)

    def records(self) -> list:
        """The records of the written blocks, in block order."""
        self.done = self._records(check=False)
        return [self.done[k] for k in sorted(self.done)]

    def finish(self, manifest: Optional[dict], draw: Optional[Callable[[str], None]] = None,
               extra: Optional[Callable[[str, str], None]] = None) -> dict:
        """Joins CSV parts (with units.csv), calls ``extra(partial, outdir)``
        for more outputs written into the partial directory, draws the
        figure (``draw(path)``), writes the manifest (with every table
        file's rows, bytes and SHA-256) and _SUCCESS, and only then removes
        the parts and records and moves the run into place: a run stopped
        at any point of this resumes (from the manifest where its files are
        intact, else from the blocks).  ``manifest`` None: the run found
        finished by :meth:`_finished`, put in place.  Returns the manifest."""
        figure_tmp = None
        if self.figure and os.path.dirname(self.figure) != self.outdir:
            figure_tmp = os.path.join(os.path.dirname(self.figure), f".{os.path.basename(self.figure)}.partial")
        if manifest is None:
            manifest = self.finished
            assert manifest is not None
        else:
            manifest = self._complete(manifest, draw, extra, figure_tmp)
        if self.fmt == "csv" and os.path.exists(os.path.join(self.partial, _CSV_PARTS)):
            shutil.rmtree(os.path.join(self.partial, _CSV_PARTS))
        if os.path.exists(os.path.join(self.partial, _BLOCKS)):
            shutil.rmtree(os.path.join(self.partial, _BLOCKS))
        if figure_tmp and self.figure and os.path.exists(figure_tmp):
            os.replace(figure_tmp, self.figure)
        os.unlink(os.path.join(self.partial, _RUN))
        old = None
        if os.path.exists(self.outdir):
            old = os.path.join(self.parent, f".{os.path.basename(self.outdir)}.old-{os.getpid()}")
            os.rename(self.outdir, old)
        os.rename(self.partial, self.outdir)
        _sync_directory(self.parent)
        if old:
            shutil.rmtree(old, ignore_errors=True)
        return manifest

    def _complete(self, manifest: dict, draw: Optional[Callable[[str], None]],
                  extra: Optional[Callable[[str, str], None]], figure_tmp: Optional[str]) -> dict:
        records = self.records()
        if self.fmt == "csv":
            files = {t: [{"path": os.path.basename(table_path("", t, "csv")), "rows": sum(
                r["parts"][t]["rows"] for r in records), **self._join_csv(t, records)}] for t in TABLES}
            assessment.write_units(self.partial, {**{t: records[0]["columns"][t] if records else []
                                                     for t in TABLES},
                                                  HOLDING: list(records[0]["summary"].get(HOLDING, {}))
                                                  if records else []})
        else:
            files = {t: [r["parts"][t] for r in records] for t in TABLES}
        for t, entry in manifest["tables"].items():   # tables written whole at the end (holding)
            path = os.path.join(self.partial, entry["path"])
            if t not in files and os.path.isfile(path):
                files[t] = [{"path": entry["path"], "rows": entry["rows"], **file_digest(path)}]
        manifest = {**manifest, "tables": {t: {**manifest["tables"][t], "files": files.get(t, [])}
                                           for t in manifest["tables"]}}
        if extra is not None:
            extra(self.partial, self.outdir)
        if self.figure and draw is not None:
            if figure_tmp is None:
                atomic_write(os.path.join(self.partial, os.path.basename(self.figure)), draw)
            else:
                os.makedirs(os.path.dirname(self.figure), exist_ok=True)
                atomic_write(figure_tmp, draw)
        _json(os.path.join(self.partial, MANIFEST), manifest)
        durable_write(os.path.join(self.partial, SUCCESS), lambda tmp: open(tmp, "w").close())
        return manifest

    def _join_csv(self, table: str, records: list) -> dict:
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
        return durable_write(target, write_binary)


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
