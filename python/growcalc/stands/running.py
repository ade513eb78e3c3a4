"""Running the kernel over an inventory: here, streaming blocks of whole
stands (:func:`local_blocks`), or on a Dask cluster whose workers read,
compute and write their own partitions (:func:`dask_blocks`).

On Dask the client reads no strata: ``dask.dataframe.read_parquet`` (or
``read_csv``) is read by the workers; a first pass over the stand column
brings back, per partition, its length, its first and last stand and how
many strata its first stand has there, so that each task can take the end
of its last stand from the next partition and leave its first rows to the
previous one when a stand crosses a partition boundary (the partitions
being cut by rows, not stands); each task then prepares its block, runs the kernel and
writes its four part files and its record (:func:`writing.write_block`),
returning the block's summary alone.  A lost worker's tasks are run again
from the files, which gives the same parts.
"""

from __future__ import annotations

import ctypes
import dataclasses
import functools
import os
import sys
from typing import Any, Callable, Iterator, Optional

import numpy as np

from ..extras import pandas as _pandas
from ..extras import parquet
from . import kernel as _kernel
from . import reading, writing
from .kernel import Options
from .summary import block_summary

Progress = Optional[Callable[[int, int], None]]


def is_dask(obj: Any) -> bool:
    return type(obj).__module__.startswith("dask")


def total_rows(source: Any) -> int:
    """Strata of an input where that is known without reading it (Parquet
    metadata, a DataFrame), else 0."""
    pd = _pandas()
    if isinstance(source, pd.DataFrame):
        return len(source)
    if isinstance(source, (str, bytes)) or hasattr(source, "__fspath__"):
        path = os.fspath(source)
        if reading.kind_of(path) == "parquet" and os.path.exists(path):
            try:
                pq = parquet()
                return sum(pq.ParquetFile(f).metadata.num_rows for f in reading.parquet_files(path))
            except Exception:  # an unreadable file is reported by the reader
                return 0
    return 0


# --- here ---------------------------------------------------------------------------

def local_blocks(source: Any, opts: Options, rows: int, skip: Any = (),
                 progress: Progress = None, read: Any = None) -> Iterator[tuple[int, int, int, Optional[dict]]]:
    """(block number, first row, strata, tables) of each block of whole
    stands, computed here; tables is None for a block in ``skip`` (read,
    not computed).  ``read``: the reader options and ``keep``.

    While the caller works on a block's tables (summaries, writing), the
    next block is read and goes through the kernel on a thread of its own:
    the kernel's one-thread stages and the caller's Python then share the
    time instead of taking turns.  One kernel runs at a time, in block
    order, and each block's tables are what a run of that block alone
    gives.  When the caller stops (an error, Ctrl-C, closing the
    generator) the block ahead is cancelled and waited for."""
    import concurrent.futures
    map_large_allocations()
    total = total_rows(source)
    done = 0
    cancel = ctypes.c_int(0)
    pool = concurrent.futures.ThreadPoolExecutor(1, thread_name_prefix="growcalc-block")
    live: list = []       # the kernels submitted and not yet handed out

    def submitted() -> Iterator[tuple]:
        for k, (row0, block) in enumerate(reading.stand_blocks(source, rows, read)):
            future = None if k in skip else pool.submit(_kernel.block_tables, block, opts, row0, cancel)
            if future is not None:
                live.append(future)
            yield k, row0, block, future

    try:
        for k, row0, block, future in _one_ahead(submitted()):
            tables = None
            if future is not None:   # the identifiers here, while the next block computes
                tables = _kernel.frames(_kernel.identified(block, opts, future.result()))
                live.remove(future)
            n = len(block)
            done += n
            yield k, row0, n, tables
            del tables, future, block
            release_memory()
            if progress:
                progress(done, max(total, done))
    finally:
        if live:   # the caller stopped, or a kernel failed: the others are not needed
            cancel.value = 1
            concurrent.futures.wait(live)
        pool.shutdown(wait=True)


def _one_ahead(items: Iterator) -> Iterator:
    """Each of ``items`` once the one after it has been taken (the last
    at the end)."""
    held: list = []
    for item in items:
        held.append(item)
        if len(held) > 1:
            yield held.pop(0)
    yield from held


@functools.lru_cache(maxsize=None)
def _libc() -> Any:
    try:
        libc = ctypes.CDLL(None)
        return libc if hasattr(libc, "malloc_trim") and hasattr(libc, "mallopt") else None
    except OSError:   # not glibc
        return None


# glibc's M_MMAP_THRESHOLD, and the size from which a run's allocations are
# mapped on their own (a block's columns: 100,000 strata make 1.3 million
# classes, 10 MiB a column).
_M_MMAP_THRESHOLD = -3
LARGE_ALLOCATION = 1 << 20


@functools.lru_cache(maxsize=None)
def map_large_allocations() -> bool:
    """Large allocations (:data:`LARGE_ALLOCATION` and more) mapped on their
    own, so that each goes back to the system whole when it is freed.  glibc
    otherwise raises its mmap threshold to the largest block freed so far (up
    to 32 MiB): after the first block a block's columns come from the heap,
    whose free space fragments from block to block (the heap grew to 1.9 GiB
    of address space over 7 blocks of 100,000 strata, 0.28 GiB with this) and
    the peak of a block varies with what the previous blocks left.  Once a
    process; not where the environment sets MALLOC_MMAP_THRESHOLD_ itself.
    True where it took effect."""
    libc = _libc()
    if libc is None or "MALLOC_MMAP_THRESHOLD_" in os.environ:
        return False
    return bool(libc.mallopt(_M_MMAP_THRESHOLD, LARGE_ALLOCATION))


def release_memory() -> None:
    """Gives the memory of finished blocks back to the system: glibc keeps
    freed memory for reuse, which shows as a peak that creeps up with the
    number of blocks (about 1.7 GiB at 4x10^7 strata without this, against
    1 GiB at 10^6)."""
    libc = _libc()
    if libc is not None:
        libc.malloc_trim(0)
    arrow = sys.modules.get("pyarrow")
    if arrow is not None:   # pyarrow's own pool keeps freed memory too
        arrow.default_memory_pool().release_unused()


# --- on Dask ---------------------------------------------------------------------------

# Partitions of a cluster run where the run names none: at least TASKS
# tasks (so that a cluster of up to TASKS / 4 workers gets four or more
# each, and the last round is short), of at most DEFAULT_PARTITION and at
# least MIN_PARTITION strata (below which a task's fixed costs show).
TASKS = 64
DEFAULT_PARTITION = 100_000
MIN_PARTITION = 10_000


def default_partition(total: int) -> int:
    """Strata a task of a cluster run of ``total`` strata (0: not known
    without reading, then DEFAULT_PARTITION), in thousands.  It depends on
    the inventory alone, not on the cluster, so that a run resumed on
    another cluster has the same blocks and the same bytes."""
    if total <= 0:
        return DEFAULT_PARTITION
    share = -(-total // TASKS)
    return int(min(DEFAULT_PARTITION, max(MIN_PARTITION, -(-share // 1000) * 1000)))


def load_libraries() -> None:
    """Loads the model libraries, the batch engine with its stand kernel and
    the catalogue into this process once."""
    from .. import _calling, _engine, _loader
    map_large_allocations()
    _loader.library("growcalc")
    _engine.library()
    _calling.models()


def worker_plugin() -> Any:
    """A dask.distributed worker plugin that loads the libraries once per worker."""
    from distributed.diagnostics.plugin import WorkerPlugin

    class GrowcalcLibraries(WorkerPlugin):
        name = "growcalc-libraries"

        def setup(self, worker: Any) -> None:
            load_libraries()

    return GrowcalcLibraries()


def dask_frame(source: Any, rows: int, read: Any = None) -> Any:
    """The inventory as a dask DataFrame read by the workers: a dask
    DataFrame as it is, a pandas one in pieces of ``rows``, a Parquet file
    by row groups (cut into tasks of ``rows`` strata by :func:`dask_blocks`), a
    plain CSV file by byte ranges (every cell as text, numbers made by the
    kernel's preparation); a table that does not stream (Excel, GIS, CSV of
    another dialect: :func:`reading.streams`; a CSV file with quoted fields
    that span lines, :func:`reading.quoted_line_breaks`) is read here, whole,
    and sent in pieces of ``rows``."""
    import os

    import dask.dataframe as dd
    pd = _pandas()
    if is_dask(source):
        return source
    if isinstance(source, pd.DataFrame):
        return dd.from_pandas(source, chunksize=rows, sort=False)
    path = reading.existing(source)
    if not reading.streams(path, read) or (reading.kind_of(path) == "csv" and reading.quoted_line_breaks(path)):
        # read whole (dask's read_csv cuts a file at byte offsets, which may fall
        # inside a quoted field that spans lines), then run in the same blocks
        table = reading.read_whole(path, read)
        return dd.from_pandas(pd.DataFrame(table.columns), chunksize=rows, sort=False)
    reading.check_columns(reading.file_columns(path), path)
    wanted = None if (read or {}).get("keep") == "" else ()   # () every column: some are carried through
    if reading.kind_of(path) == "parquet":
        columns = reading.known_columns(reading.file_columns(path), wanted)
        # by row groups; dask_blocks cuts a larger one into tasks of ``rows`` (dask's
        # repartition would cut the stand column alone elsewhere than the whole table)
        return dd.read_parquet(path, columns=columns, split_row_groups=True)
    header = reading.csv_header(path)
    columns = reading.known_columns(header, wanted)
    size = os.path.getsize(path)
    return dd.read_csv(path, usecols=columns, dtype={c: object for c in columns if c not in reading.IDENTIFIERS},
                       keep_default_na=False, na_values=list(reading.MISSING_TEXTS),
                       blocksize=max(1 << 16, min(size, rows * 64)))


def _slice_edges(part: Any, rows: int) -> list:
    """:func:`_edges` of each slice of ``rows`` rows of a partition, with
    the slice's first row in the partition ("start")."""
    n = len(part)
    return [{**_edges(part.iloc[a:a + rows]), "start": a} for a in range(0, max(n, 1), rows)]


def _edges(part: Any) -> dict:
    """What the client needs of a partition (its stand column): its length,
    its first and last stand, the strata of its first stand, its runs of
    strata of one stand, whether its stands lie together
    (:func:`reading.first_apart`; a stratum without a stand is left to
    the block's preparation, which names its line) and rise."""
    stand = part["stand"].to_numpy()
    n = len(stand)
    if n == 0:
        return {"n": 0}
    codes = reading.stand_codes(stand)
    starts = np.flatnonzero(np.diff(codes, prepend=-2) != 0)
    head = int(starts[1]) if len(starts) > 1 else n
    firsts = stand[starts]
    try:
        rising = bool(np.all(firsts[1:] > firsts[:-1]))
    except TypeError:
        rising = False
    together = bool((codes < 0).any()) or reading.first_apart(codes) is None
    return {"n": n, "first": stand[0], "last": stand[-1], "head_n": head, "runs": len(starts),
            "together": together, "rising": rising}


@dataclasses.dataclass
class _Task:
    block: int
    partition: int
    skip: int                       # leading rows that belong to an earlier block
    extras: list                    # partitions whose leading rows end this block's last stand
    row0: int
    stand0: int = 0                 # position in the input of the block's first stand


def _tasks(edges: list) -> list:
    """Which partition computes which block: a block is a partition without
    the strata of a stand begun before it, with the strata of its last stand
    from the partitions after it."""
    tasks: list = []
    offset = stands = 0
    nonempty = [k for k, e in enumerate(edges) if e["n"]]
    for i, k in enumerate(nonempty):
        e = edges[k]
        before = edges[nonempty[i - 1]] if i else None
        skip = e["head_n"] if before is not None and _same(before["last"], e["first"]) else 0
        stand0 = stands
        stands += e["runs"] - (1 if skip else 0)
        if skip < e["n"]:
            extras = []
            last = e["last"]
            for j in nonempty[i + 1:]:
                nxt = edges[j]
                if not _same(nxt["first"], last):
                    break
                extras.append(j)
                if nxt["head_n"] < nxt["n"]:
                    break
            tasks.append(_Task(len(tasks), k, skip, extras, offset + skip, stand0))
        offset += e["n"]
    return tasks


def _same(a: Any, b: Any) -> bool:
    try:
        return bool(a == b)
    except (TypeError, ValueError):
        return False


def _check_together(edges: list, ddf: Any, where: str) -> None:
    """Every stand's strata lie together (:func:`reading.first_apart`, the
    rule within a partition; across partitions the same rule counted: as
    many runs of strata of one stand as stands): sure where the
    partitions' stands rise from one partition to the next, else counted
    (the distinct stands a reduction on the workers)."""
    parts = [e for e in edges if e["n"]]
    runs = sum(e["runs"] for e in parts) - sum(
        _same(a["last"], b["first"]) for a, b in zip(parts, parts[1:]))
    if not all(e["together"] for e in parts):
        raise reading.InventoryError(f"{where}: the strata of a stand do not lie together; sort "
                                     "the table by stand")
    try:
        rising = all(e["rising"] for e in parts) and all(
            _same(a["last"], b["first"]) or bool(a["last"] < b["first"]) for a, b in zip(parts, parts[1:]))
    except TypeError:
        rising = False
    if rising:
        return
    distinct = int(ddf["stand"].nunique().compute())
    if distinct != runs:
        raise reading.InventoryError(f"{where}: {runs - distinct:,} stands come again after other "
                                     "stands; the strata of a stand must lie together (sort the "
                                     "table by stand)")


def _rows(part: Any, start: int, stop: int) -> Any:
    """Rows [start, stop) of a partition: a task of its own, run where the
    partition is, so that only a block's rows travel to the worker that
    computes the block, not the whole partition (a row group of a Parquet
    file may hold many blocks)."""
    return part.iloc[start:stop]


def _run_block(mine: Any, heads: list, row0: int, block: int, opts: Options, root: str, fmt: str, where: str,
               keep: Any = None, trees: Any = None, stand0: int = 0) -> dict:
    """One block on a worker: its rows of its own partition and the
    ``heads`` that end its last stand (rows of the partitions after it),
    prepared, computed and written there."""
    from .. import _threads
    pd = _pandas()
    load_libraries()
    if opts.threads is None:
        opts = dataclasses.replace(opts, threads=_threads.task_threads())
    frame = pd.concat([mine, *heads], ignore_index=True) if heads else mine.reset_index(drop=True)
    prepared = reading.prepare_block(frame, row0, where, keep=keep)
    tables = _kernel.kernel(prepared, opts, row0)
    summary = block_summary(tables)
    trees = trees or writing.TreeOutput()
    tables, stands = writing.keep_tree_lists(tables, stand0, trees.every)
    summary["classes"] = summary["rows"]["trees"]
    summary["rows"]["trees"] = int(len(tables["trees"]))
    n = len(frame)
    writing.write_block(root, fmt, block, row0, n, tables, summary, trees, stands)
    del tables, prepared, frame
    release_memory()
    return {"block": block, "row0": row0, "rows": n, "summary": summary}


def dask_blocks(source: Any, opts: Options, rows: int, root: str, fmt: str, client: Any = None,
                skip: Any = (), progress: Progress = None, read: Any = None, trees: Any = None) -> list:
    """Runs every block not in ``skip`` on the cluster (``client``, else
    dask's current scheduler); the workers write the blocks into ``root``.
    Returns the records of the blocks run, in block order."""
    import dask
    where = str(source) if isinstance(source, str) or hasattr(source, "__fspath__") else "stand table"
    ddf = dask_frame(source, rows, read)
    parts = ddf.to_delayed()
    # the first pass reads the stand column alone (a Parquet file's), the tasks the partitions
    sliced = dask.compute(*[dask.delayed(_slice_edges)(p, rows) for p in ddf[["stand"]].to_delayed()])
    edges = [e for slices in sliced for e in slices]
    home = [k for k, slices in enumerate(sliced) for _ in slices]   # the partition of each slice
    if not any(e["n"] for e in edges):
        raise reading.InventoryError(f"{where}: no strata (the table has a header but no rows)")
    _check_together(edges, ddf, where)
    plan = _tasks(edges)
    total = sum(e["n"] for e in edges)
    todo = [t for t in plan if t.block not in skip]
    rows_of = dask.delayed(_rows, pure=True)

    def rows_at(k: int, skip: int = 0, count: Optional[int] = None) -> Any:
        e = edges[k]
        return rows_of(parts[home[k]], e["start"] + skip, e["start"] + (e["n"] if count is None else count))
    jobs = [dask.delayed(_run_block)(rows_at(t.partition, t.skip),
                                     [rows_at(j, 0, edges[j]["head_n"]) for j in t.extras],
                                     t.row0, t.block, opts, root, fmt, where, (read or {}).get("keep"), trees,
                                     t.stand0, dask_key_name=f"growcalc-block-{t.block}-{dask.base.tokenize(root)}")
            for t in todo]
    if client is None:
        try:
            from dask.distributed import default_client
            client = default_client()
        except (ImportError, ValueError):
            client = None
    records: list = []
    if client is None:
        records = list(dask.compute(*jobs))
        if progress:
            progress(total, total)
    else:
        from dask.distributed import as_completed
        futures = client.compute(jobs)
        done = 0
        try:
            for f in as_completed(futures):
                r = f.result()
                records.append(r)
                done += r["rows"]
                if progress:
                    progress(done, total)
        except BaseException:
            client.cancel(futures)
            raise
    return sorted(records, key=lambda r: r["block"])
