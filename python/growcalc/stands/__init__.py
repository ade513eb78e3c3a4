"""Stand inventories to tree lists and biomass, as whole columns.

    >>> import growcalc.stands as stands
    >>> result = stands.run("inventory.parquet")        # or a DataFrame, a CSV file
    >>> result.trees, result.strata, result.stands, result.failures, result.warnings

The stand table has one row per stratum (a tree group of one species in a
stand).  Columns, in the units and codes of the model reference:

==============  ========  =====================================================
column          unit      meaning
==============  ========  =====================================================
stand           id        stand identifier (numbers or text); in a file the
                          strata of a stand lie together (a DataFrame may
                          spread them)
stratum         id        optional; the stratum's number within its stand,
                          1, 2, ... in input order when absent
species         code      1 pine, 2 spruce, 3 white birch, 4 pubescent birch,
                          5, 9 other birches, 8 treated as pine; others are
                          grey alder in the Weibull branch, birch elsewhere;
                          or the names of the species code table (pine, ...)
BA              m2/ha     basal area of the stratum
N               1/ha      optional stem number; 0, empty or absent = not
                          measured
D_gM            cm        basal-area median diameter
H_gM            m         height of the basal-area median tree
Age             a         stand age
A               a         optional age at breast height; 0 or absent = missing
                          (the selector then estimates it)
site            code      site type, or its name (OMT, MT, VT, ...)
BA_total        m2/ha     optional basal area of the whole stand; the sum of
                          the stand's BA when absent
delta_var       cm        optional input of the pine and spruce Johnson SB
                          models; D_gM when absent
temperature_sum degree d  optional temperature sum (pine stem density only);
                          ``temperature_sum`` of :func:`run` when absent
==============  ========  =====================================================

Other columns are carried through to the strata, stands and failures
tables (``keep``: by default those of text or numbers, a column the table
makes itself keeping its own values).  The table
may be any format :func:`growcalc.tables.read_table` reads (CSV of any
spreadsheet dialect, Parquet, Excel, GeoPackage, Shapefile).  For every
stratum:

1. the tree list comes from the stand-level diameter distribution selector
   (``Diameter_distribution_ZRV``; ``Diameter_distribution_KV_ZRV`` with
   ``kv=True``), the stem number counting as measured where N > 0;
2. the height of each diameter class comes from ``height(d, strata)``
   (default :func:`median_tree_height`, an approximation, see there);
3. the tree aggregate (``Biomass_tree_ZRV``; ``Biomass_tree_Yasso_ZRV`` with
   ``yasso=True``; ``Biomass_tree_KV_ZRV`` with ``kv=True``) gives stump,
   roots, branches and foliage of a tree of the class.  It leaves out the
   stem, so stem wood and stem bark come from the component equations of the
   same equation family for the species (found in the catalogue from the
   aggregate's own calls): Repola for the first two aggregates,
   Repola_Ojansuu for the KV one.  The Yasso aggregate brings its own stem
   bark and a foliage share (``foliage_part``);
4. per class, each mass in kg per tree times the stems per hectare, in t/ha;
   ``total`` is the whole tree: stem wood + stem bark + stump + roots +
   branches + foliage (``foliage_part`` is part of foliage and is not added;
   the KV aggregate's stump value already holds the roots it counts, so its
   roots column is 0).

Outputs (pandas DataFrames, t/ha for masses):

* ``trees``: stand, stratum, row, species, d (cm), stems (1/ha), h (m),
  ba (m2/ha), density (stem basic density, kg/m3, per tree), then the masses
  and total of the class;
* ``strata``: stand, stratum, row, species, classes, stems, ba, masses, total;
* ``stands``: stand, strata (that succeeded), failed (strata that failed),
  stems, ba, masses, total;
* ``failures``: row, stand, stratum, stage (inputs, tree list, height,
  biomass), model, text (the model's own text), d and h of the failing class,
  and the stratum's inputs.  A failed stratum appears in no other table;
* ``warnings``: the plausibility warnings of the inputs
  (:mod:`growcalc.plausibility`; ``strict_ranges=True`` fails them).

Every table also carries the stand assessment of :mod:`growcalc.assessment`
(volumes and assortments over bark, dominant height, thinning, development
class, carbon, species names; young strata by height class), whose
docstring defines those columns and the optional inputs region, soil,
D_lim, T_lim, H_x and H_ari.

``row`` is the stratum's position in the input (0-based).  A failing stratum
never stops a run; ``strict=True`` raises on the first one instead.

Everything runs as whole columns in the stand kernel of the batch engine
(libgrowcalc_batch, ``gcb_stands_*``, C++ that the R package calls too, so
both give the same bytes): one selector batch over the strata, one
aggregate batch over all classes, one batch per stem equation over the
classes of its species group, the bucking of every class, sums per stratum
and stand, each model call the one :func:`growcalc.evaluate` makes.  A
custom ``height`` function runs here, between the kernel's two steps.  The
kernel runs on blocks of whole stands, here or on the workers of a Dask
cluster (:mod:`growcalc.stands` needs pandas; Parquet
needs pyarrow; the Dask path dask and distributed).  A stratum that misses
a needed input (NaN) fails at the inputs stage ("BA is missing"), one with
an infinite or overflowing input too ("BA=inf is out of range").  Refused
with InventoryError before any work: true/false or date columns where
numbers belong, a (stand, stratum) pair given twice, and in a file a stand
whose strata do not lie together.

The package, one job a module:

* :mod:`.reading`: the stand table read and checked, whole
  (:func:`read_inventory`) or streamed in blocks of whole stands
  (:func:`reading.stand_blocks`, the entry point of every run);
* :mod:`.kernel`: one block in, its tables out: the engine's stand kernel
  called once per block (:func:`compute_columns`, :func:`kernel` with its
  :func:`meta`);
* :mod:`.running`: the kernel over the blocks here, or over the partitions
  of a dask DataFrame on a cluster whose workers read and write the files;
* :mod:`.writing`: OUTDIR written whole or not at all: temporary directory,
  ``manifest.json``, ``_SUCCESS``, a lock, resuming;
* :mod:`.summary`: what each block adds to the run's summary (counts and
  histograms of a fixed size), summed over the blocks;
* :mod:`.figure`: the summary figure drawn from those sums
  (:func:`figure.stands_figure`);
* :mod:`.maps`: the outputs of a GIS inventory, ``stands.gpkg`` and the map;
* :mod:`.sheets`: the stand sheets, a PDF page per stand.

The inputs are read by :mod:`growcalc.tables` (CSV, Excel, Parquet) and
:mod:`growcalc.gis` (GIS layers), which share :mod:`growcalc.cells` (the
one rule for missing cells).

:func:`run` gives the tables in memory; :func:`write_run` (``growcalc
stands``) writes them with memory that follows the block, not the inventory.
"""

from __future__ import annotations

import dataclasses
import numbers
import os
import time
from typing import Any, Callable, Optional

import numpy as np

from ..extras import pandas as _pandas
from . import kernel, reading, running, writing
from .kernel import (BREAST_HEIGHT, GROUP_WORDS, MASSES, MEDIAN_TREE_EXPONENT, NUMERIC, PREPARED,
                     REQUIRED, STAGES, TABLES, Options, Plan, StratumFailed,
                     compute, compute_columns, median_tree_height, meta, plan, species_group)
from .summary import add_holdings, add_summaries, block_summary, holding_row
from .reading import CODE_NAMES, InventoryError, prepare, read_inventory, stand_blocks
from .running import is_dask as _is_dask
from .running import load_libraries as _load_libraries
from .running import worker_plugin
from .writing import CannotResume, OutputBusy, output_paths

__all__ = ["run", "write_run", "Result", "Options", "Plan", "plan", "read_inventory", "prepare",
           "compute", "compute_columns", "kernel", "meta", "species_group",
           "median_tree_height", "worker_plugin", "output_paths", "InventoryError",
           "StratumFailed", "OutputBusy", "CannotResume", "GROUP_WORDS", "MASSES", "STAGES"]

DEFAULT_BLOCK = 100_000      # strata a block (a task on a cluster)


class Result:
    """The tables of a run.  Those of :func:`write_run` are read from OUTDIR
    when first asked for; :meth:`summary` needs none of them."""

    def __init__(self, trees: Any = None, strata: Any = None, stands: Any = None, failures: Any = None,
                 seconds: float = 0.0, classes: Optional[int] = None, counts: Optional[dict] = None,
                 paths: Optional[dict] = None, fmt: str = "parquet", warnings: Any = None,
                 proposals: Any = None, removals: Any = None, holding: Any = None,
                 trees_written: Optional[dict] = None) -> None:
        self._tables = {"trees": trees, "strata": strata, "stands": stands, "failures": failures,
                        "warnings": warnings, "proposals": proposals, "removals": removals,
                        "holding": holding}
        self._trees_written = trees_written   # how a written tree table gets its columns back
        self.seconds = seconds
        self.classes = classes
        self.counts = counts
        self.paths = paths
        self.fmt = fmt
        self.blocks: Optional[tuple[int, int]] = None    # (reused, computed) of a written run

    def _table(self, name: str) -> Any:
        if self._tables[name] is None:
            pd = _pandas()
            if self.paths is None:
                return pd.DataFrame()
            path = self.paths[name]
            table = pd.read_csv(path) if self.fmt == "csv" else pd.read_parquet(path)
            if name == "trees" and self._trees_written is not None:
                table = writing.full_trees(table, self.strata, self._trees_written["carbon_fraction"],
                                           self._trees_written["columns"])
            self._tables[name] = table
        return self._tables[name]

    trees = property(lambda self: self._table("trees"))
    strata = property(lambda self: self._table("strata"))
    stands = property(lambda self: self._table("stands"))
    failures = property(lambda self: self._table("failures"))
    warnings = property(lambda self: self._table("warnings"))   # plausibility warnings
    proposals = property(lambda self: self._table("proposals"))  # one operation per stand
    removals = property(lambda self: self._table("removals"))    # the trees they remove (removals=True)
    holding = property(lambda self: self._table("holding"))      # one row: the sums of the stands

    def _count(self, name: str) -> int:
        if self.counts is not None:
            return int(self.counts[name])
        return len(self._table(name))

    def summary(self) -> str:
        """strata, classes, failures and time in one line."""
        classes = self._count("trees") if self.classes is None else self.classes
        return summary_line(self._count("strata") + self._count("failures"), classes,
                            self._count("failures"), self.seconds)


def summary_line(strata: int, classes: int, failures: int, seconds: float) -> str:
    rate = f", {strata / seconds:,.0f} strata/s" if seconds > 0 else ""
    return (f"{strata:,} strata, {classes:,} diameter classes, {failures:,} failed; "
            f"{seconds:.2f} s{rate}")


def _check_chunk(chunk: Any) -> None:
    """InventoryError unless ``chunk`` (strata a block) is a whole number of
    at least 1 or None (the default of the run)."""
    if chunk is None:
        return
    if isinstance(chunk, bool) or not isinstance(chunk, numbers.Integral) or chunk < 1:
        raise InventoryError(f"chunk must be a whole number of at least 1, not {chunk!r}")


def _options(kwargs: dict) -> Options:
    fields = {f.name for f in dataclasses.fields(Options)}
    unknown = set(kwargs) - fields
    if unknown:
        raise TypeError(f"unknown option{'s' if len(unknown) > 1 else ''} {', '.join(sorted(unknown))}")
    return Options(**kwargs)


def options_record(opts: Options) -> dict:
    """The options that shape a run's numbers, as the manifest keeps them
    (threads change no number and are left out)."""
    out = {}
    for f in dataclasses.fields(Options):
        if f.name == "threads":
            continue
        v = getattr(opts, f.name)
        out[f.name] = f"{v.__module__}.{v.__qualname__}" if callable(v) else \
            dataclasses.asdict(v) if dataclasses.is_dataclass(v) and not isinstance(v, type) else v
    return out


def _concat(parts: list) -> Any:
    pd = _pandas()
    return parts[0] if len(parts) == 1 else pd.concat(parts, ignore_index=True)


def run(inventory: Any, *, chunk: Optional[int] = None, client: Any = None,
        progress: Optional[Callable[[int, int], None]] = None, tree_lists: str = "all",
        **options: Any) -> Result:
    """The tree lists, biomass and totals of a stand inventory, in memory.

    ``inventory``: a pandas DataFrame (its stands may be spread), a CSV or
    Parquet path (streamed; a stand's strata lie together), or a dask
    DataFrame.  ``client``: a dask.distributed Client to run on (a dask
    DataFrame without one runs on dask's current scheduler); the tables then
    go through a temporary directory.  ``chunk``: strata a block (default
    100,000; on a cluster :func:`running.default_partition`).
    ``options``: the fields of :class:`Options` (kv, yasso, class_width,
    max_class_count, min_class_N, lower_bound, N_model, temperature_sum,
    height, strict, threads, strict_ranges, assessment), the reader
    keywords of a file (encoding, sep, decimal, sheet, layer, strata_layer,
    stand_id: :func:`growcalc.tables.read_table`) and ``keep`` (the columns
    carried through).  ``progress``: a callable(done, total) in strata.
    ``tree_lists``: "all", "none" or "sample:N" (the tree lists of every
    N-th stand, :class:`writing.TreeOutput`); the other tables are the same
    whatever is chosen.  The tree table in memory has every column (the
    written one leaves out those :func:`writing.full_trees` puts back).
    """
    from .. import tables as _tables
    _check_chunk(chunk)
    options = dict(options)
    read = _tables.read_options(options)
    opts = _options(options)
    every = writing.tree_lists_every(tree_lists)
    start = time.perf_counter()
    if client is not None or _is_dask(inventory):
        import tempfile
        with tempfile.TemporaryDirectory(prefix="growcalc-stands-") as tmp:
            written = write_run(inventory, os.path.join(tmp, "out"), chunk=chunk, client=client,
                                progress=progress, figure=None, tree_lists=tree_lists, **options, **read)
            tables = {t: getattr(written, t) for t in (*TABLES, kernel.HOLDING)}
    else:
        parts: dict = {t: [] for t in TABLES}
        holdings = []
        stand0 = 0
        for _, _, _, block in running.local_blocks(inventory, opts, chunk or DEFAULT_BLOCK, progress=progress,
                                                   read=read):
            assert block is not None
            block, stands = writing.keep_tree_lists(block, stand0, every)
            stand0 += stands
            for t in TABLES:
                parts[t].append(block[t])
            holdings.append(holding_row(block))
        tables = {t: _concat(parts[t]) for t in TABLES}
        if any(np.any(np.diff(tables[t]["row"].to_numpy()) < 0) for t in ("strata", "failures")):
            # a DataFrame regrouped by stand: back to input order
            for t in ("trees", "strata", "failures", "warnings", "removals"):
                tables[t] = tables[t].sort_values("row", kind="stable").reset_index(drop=True)
        tables["holding"] = kernel.holding_frame(add_holdings(holdings), opts)
    return Result(**tables, seconds=time.perf_counter() - start)


def write_run(inventory: Any, outdir: str, *, fmt: str = "parquet", figure: Optional[str] = None,
              chunk: Optional[int] = None, client: Any = None, resume: bool = False,
              progress: Optional[Callable[[int, int], None]] = None, map_figure: Optional[str] = None,
              map_column: str = "total", sheets: Optional[str] = None, sheet_stands: Any = None,
              tree_lists: str = "all", tree_precision: str = "float64", **options: Any) -> Result:
    """Runs the inventory and writes trees, strata, stands, failures and
    warnings to ``outdir`` (``fmt`` "parquet" or "csv"; :mod:`.writing` has
    the layout), with ``manifest.json`` and ``_SUCCESS``, all or nothing.
    ``options``: those of :func:`run`, reader keywords among them.  A GIS
    inventory also gives ``stands.gpkg`` and, with ``map_figure``, a map of
    the stands coloured by ``map_column`` (:func:`growcalc.stands.maps.write_outputs`).  ``figure``
    (PNG, PDF or SVG by its extension) gets the summary figure.  A file
    inventory streams: memory follows ``chunk``, not the inventory.  On a
    cluster (``client``, or a dask DataFrame) the workers read and write,
    ``chunk`` strata a task (default :func:`running.default_partition`:
    several tasks a worker, from the size of the inventory alone, so that a
    resume on another cluster has the same blocks).
    ``tree_lists``: "all", "none" or "sample:N" (every N-th stand's);
    ``tree_precision``: "float64" or "float32" for the measures of the
    written tree table (:class:`writing.TreeOutput`).  The written tree
    table is compact (:data:`writing.DERIVED_TREE_COLUMNS` left out); the
    Result's ``trees`` puts those columns back (:func:`writing.full_trees`).
    ``resume``: continue a killed run of the same input and options from
    its finished blocks (the same bytes as a run that was not stopped).
    ``sheets``: a PDF of stand sheets, a page per stand
    (:func:`growcalc.stands.sheets.write_sheets`: the first
    :data:`growcalc.stands.sheets.MAX_SHEETS` stands, or those of ``sheet_stands``).
    Raises MissingMatplotlib (an ImportError) before any work where a figure
    is asked for without Matplotlib, OutputBusy where another run writes into
    ``outdir``; a run refused
    for its input (InventoryError, ValueError) leaves no partial directory
    behind, one stopped otherwise leaves what ``resume`` needs.  The Result
    reads its tables from ``outdir`` when asked for them; its ``blocks``
    are the blocks (reused from a partial run, computed)."""
    from .. import __version__, assessment, plots
    from . import figure as _figure
    from . import maps
    from .. import tables as _tables
    start = time.perf_counter()
    _check_chunk(chunk)
    options = dict(options)
    read = _tables.read_options(options)
    opts = _options(options)
    if fmt not in ("parquet", "csv"):
        raise ValueError(f"format {fmt!r}: parquet or csv")
    trees = writing.TreeOutput(tree_lists, tree_precision)
    if fmt == "parquet":
        import pyarrow.parquet  # noqa: F401  (fail before any work when it is missing)
    if (figure or map_figure or sheets) and not plots.have_matplotlib():   # before any work
        raise plots.MissingMatplotlib(f"the figures asked for need matplotlib, which is not installed: "
                                      f"{plots.INSTALL_HINT} (or leave out figure, map_figure and sheets)")
    if figure:
        plots.file_format(figure)
    if map_figure:
        plots.file_format(map_figure)
    if sheets and os.path.splitext(os.fspath(sheets))[1].lower() != ".pdf":
        raise ValueError(f"sheets: the stand sheets are one PDF; give a file name ending in .pdf, not {sheets!r}")
    p = plan(opts.kv, opts.yasso)
    on_dask = client is not None or _is_dask(inventory)
    source = inventory if on_dask or isinstance(inventory, _pandas().DataFrame) \
        else reading.existing(inventory)
    # the input's checksum is read where the data is: on a worker of a cluster
    checksum = writing.input_identity(source) if client is None or _is_dask(source) \
        else client.submit(writing.input_identity, source, pure=False).result()
    if chunk is None:
        chunk = running.default_partition(running.total_rows(source)) if on_dask else DEFAULT_BLOCK
    identity = {"growcalc": __version__, "input": checksum,
                "options": options_record(opts), "read": read, "output": fmt, "trees": trees.record(),
                "blocks": {"strata": int(chunk), "where": "dask" if on_dask else "here"}}
    directory = writing.RunDirectory(outdir, fmt, identity, resume=resume, figure=figure)
    kept = resume and os.path.isdir(directory.partial)
    carbon_fraction = (opts.assessment or assessment.Settings()).carbon_fraction
    with directory as out, _discarded_when_refused(out, kept):
        reused = len(out.done)
        finished = out.finished
        if finished is None:
            manifest = _write_blocks(out, source, opts, chunk, client, on_dask, trees, progress, read)
            records = manifest.pop("_records")
            total = manifest.pop("_total")
            manifest["tables"][kernel.HOLDING] = {
                "path": os.path.relpath(writing.table_path(out.outdir, kernel.HOLDING, fmt), out.outdir),
                "format": fmt, "rows": 1}
            manifest["figure"] = None if not figure else (
                os.path.basename(figure) if os.path.dirname(os.path.abspath(figure)) == out.outdir
                else os.path.abspath(figure))
            writing.write_holding(out.partial, fmt, kernel.holding_frame(total.get("holding", {}), opts))

            def gis_outputs(partial: str, final: str) -> None:
                """stands.gpkg and the map of a GIS input, from the stands table written."""
                stands, warnings = (_table_of(partial, t, fmt) for t in ("stands", "warnings"))
                shown = _inside(map_figure, partial, final) if map_figure else None
                maps.write_outputs(partial, stands, inventory, read, shown, map_column, warnings)

            def extra_outputs(partial: str, final: str) -> None:
                if maps.is_gis(inventory):
                    gis_outputs(partial, final)
                if sheets:
                    from . import sheets as _sheets
                    _sheets.write_sheets(partial, fmt, _inside(sheets, partial, final), sheet_stands)

            manifest = out.finish(manifest, draw=None if not figure else lambda path: _figure.stands_figure(
                total, path, p.selector, p.aggregate, figure_format=plots.file_format(figure),
                holding=_table_of(out.partial, "holding", fmt)),
                extra=extra_outputs)
        else:       # stopped while being put in place: whole already
            manifest = out.finish(None)
            records = []
    rows = {t: manifest["tables"][t]["rows"] for t in TABLES}
    written = manifest["tables"]["trees"]
    result = Result(seconds=time.perf_counter() - start, classes=written.get("classes", rows["trees"]),
                    counts=rows, paths=output_paths(outdir, fmt), fmt=fmt,
                    trees_written={"carbon_fraction": carbon_fraction, "columns": written.get("columns")})
    result.blocks = (reused, len(records) - reused) if finished is None else (0, 0)
    return result


def _write_blocks(out: Any, source: Any, opts: Options, chunk: int, client: Any, on_dask: bool,
                  trees: Any, progress: Any, read: dict) -> dict:
    """The blocks of a run not yet written, here or on the cluster, into
    ``out``'s partial directory; the manifest of the blocks (with the
    summed summaries under "_total", for the figure)."""
    import concurrent.futures

    from .. import _threads
    fmt = out.fmt
    if on_dask:
        running.dask_blocks(source, opts, chunk, out.partial, fmt, client=client,
                            skip=set(out.done), progress=progress, read=read, trees=trees)
    else:
        if opts.threads is None:
            opts = dataclasses.replace(opts, threads=_threads.default_threads())
        writers = max(1, min(4, _threads.available_cpus() // 4))
        stand0 = 0
        with concurrent.futures.ThreadPoolExecutor(writers) as pool:
            pending: list = []
            for k, row0, n, tables in running.local_blocks(source, opts, chunk, skip=set(out.done),
                                                           progress=progress, read=read):
                if tables is None:       # written before: its record has its stands
                    stand0 += out.done[k].get("stands") or 0
                    continue
                summary = block_summary(tables)
                tables, stands = writing.keep_tree_lists(tables, stand0, trees.every)
                stand0 += stands
                summary["classes"] = summary["rows"]["trees"]
                summary["rows"]["trees"] = int(len(tables["trees"]))
                # the writers hold the compact tree table only, not the kernel's
                columns = [str(c) for c in tables["trees"].columns]
                tables["trees"] = writing.compact_trees(tables["trees"], trees.precision)
                while len(pending) >= writers:
                    pending.pop(0).result()
                pending.append(pool.submit(out.write_block, k, row0, n, tables, summary, trees, stands,
                                           columns))
                del tables
            for f in pending:
                f.result()
    records = out.records()
    total = add_summaries(r["summary"] for r in records)
    rows = total["rows"]
    tree_columns = records[0]["tree_columns"] if records else []
    return {
        "format": writing.FORMAT, "layout": writing.LAYOUT, **out.identity,
        "strata": sum(r["rows"] for r in records),
        "tables": {t: {"path": os.path.relpath(writing.table_path(out.outdir, t, fmt), out.outdir),
                       "format": fmt, "rows": rows[t],
                       **({"parts": len(records)} if fmt == "parquet" else {}),
                       **({"classes": sum(r["summary"].get("classes", r["summary"]["rows"]["trees"])
                                          for r in records),
                           "columns": tree_columns} if t == "trees" else {})} for t in TABLES},
        "_total": total, "_records": records}


def _inside(path: str, partial: str, final: str) -> str:
    """Where an output asked for inside OUTDIR is written while the run is partial."""
    if os.path.dirname(os.path.abspath(path)) == os.path.abspath(final):
        return os.path.join(partial, os.path.basename(path))
    return path


def _table_of(root: str, table: str, fmt: str) -> Any:
    """A table written under ``root`` (None where the run has no such table)."""
    path = writing.table_path(root, table, fmt)
    if not os.path.exists(path):
        return None
    pd = _pandas()
    return pd.read_csv(path) if fmt == "csv" else pd.read_parquet(path)


class _discarded_when_refused:
    """Removes the partial directory of a run that is refused for its input
    or stopped by ``strict`` (nothing of it can be resumed), so that the
    refusal leaves the directory as it was (a partial run being resumed,
    ``kept``, stays); an interrupted or failed write keeps it for
    ``resume``."""

    def __init__(self, out: Any, kept: bool) -> None:
        self.out, self.fresh = out, not kept

    def __enter__(self) -> None:
        return None

    def __exit__(self, kind: Any, exc: Any, tb: Any) -> None:
        if kind is not None and self.fresh and issubclass(kind, (InventoryError, ValueError, StratumFailed)) \
                and os.path.isdir(self.out.partial):
            import shutil
            shutil.rmtree(self.out.partial, ignore_errors=True)
