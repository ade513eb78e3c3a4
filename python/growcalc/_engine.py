"""The batch engine's C interface (libgrowcalc_batch, growcalc_batch.h) as
the package calls it: loaded once, its version checked, its prototypes set.

The engine holds the rules every path shares, so the package asks it
rather than keeping copies: the rows a call gets room for and the items it
does not call (``item_check``: missing inputs, refused row bounds), the
thread count of a batch (``thread_count``), and the stand kernel with its
defaults (``stands_options``, ``default_log_types``, ``stands_tables``:
the stands pipeline's block of strata to its tables).  Options go in the versioned
struct of the header: its ``size`` tells the engine which options this
package knows, so a newer library with more options still reads it.
"""

from __future__ import annotations

import ctypes
import functools
import numbers
import os
import threading
from typing import Any, Sequence

from . import _loader, catalogue

# The interface this package is written for (GCB_VERSION_MAJOR, _MINOR):
# a library of the same major version and at least this minor one.
VERSION = (2, 3)

ITEM_OK = 1           # GCB_ITEM_OK
ITEM_REFUSED = -1     # GCB_ITEM_REFUSED
ITEM_MISSING = -3     # GCB_ITEM_MISSING
MISSING_MODES = {"report": 0, "propagate": 1}   # GCB_MISSING_REPORT, GCB_MISSING_PROPAGATE
TEXT_CAPACITY = 8192  # GCB_TEXT_CAPACITY
_INT_MAX = 2**31 - 1


class Column(ctypes.Structure):
    """gcb_column: item i reads the double at data + i * stride (bytes)."""
    _fields_ = [("data", ctypes.c_void_p), ("stride", ctypes.c_int64)]


class Options(ctypes.Structure):
    """gcb_options; make it with options(), which sets its size."""
    _fields_ = [("size", ctypes.c_size_t), ("threads", ctypes.c_int), ("chunk", ctypes.c_int64),
                ("library", ctypes.c_char_p), ("aux_int", ctypes.c_int), ("aux_real", ctypes.c_double),
                ("cancel", ctypes.POINTER(ctypes.c_int)), ("done", ctypes.POINTER(ctypes.c_int64)),
                ("missing", ctypes.c_int)]


def options(**fields: Any) -> Options:
    """gcb_options as GCB_OPTIONS_INIT makes it, with the given fields set."""
    return Options(size=ctypes.sizeof(Options), **fields)


class LogType(ctypes.Structure):
    """gcb_log_type: a row of a log type table."""
    _fields_ = [("group", ctypes.c_int), ("assortment", ctypes.c_char_p), ("min_top", ctypes.c_double),
                ("length", ctypes.c_double), ("price", ctypes.c_double)]


# The ctypes of the C types of gcb_stands_options's fields (the catalogue's c_type).
_OPTION_CTYPES: dict[str, Any] = {"size_t": ctypes.c_size_t, "int": ctypes.c_int, "double": ctypes.c_double,
                  "volatile int *": ctypes.POINTER(ctypes.c_int),
                  "volatile int64_t *": ctypes.POINTER(ctypes.c_int64),
                  "const int *": ctypes.POINTER(ctypes.c_int),
                  "const char *const *": ctypes.POINTER(ctypes.c_char_p),
                  "const double *": ctypes.POINTER(ctypes.c_double),
                  "const gcb_log_type *": ctypes.POINTER(LogType)}
# gcb_stands_option_field's kinds (GCB_FIELD_*).
OPTION_KINDS = ("size", "int", "double", "pointer")


class StandsOptions(ctypes.Structure):
    """gcb_stands_options, its fields those of the catalogue's stand schema
    (models/stands.json, held to the header at the library's build); make
    it with stands_options(), which fills in the kernel's defaults and the
    size."""
    _fields_ = [(o.name, _OPTION_CTYPES[o.c_type]) for o in catalogue.stand_schema().options]


# The stand kernel's tables (GCB_TABLE_*, the catalogue's stand schema), log
# type groups (GCB_GROUP_*) and column types (GCB_COLUMN_*), in the header's order.
STAND_TABLES = tuple(t.name for t in catalogue.stand_schema().tables)
# How a proposed thinning takes its basal area (GCB_THINNING_*), as options name it.
THINNING_TYPES = ("below", "above", "even")
LOG_GROUPS = ("pine", "spruce", "birch")
_COLUMN_TYPES = (ctypes.c_double, ctypes.c_int64, ctypes.c_uint8, ctypes.c_int32)
COLUMN_TEXT = 3
BAD_ARGUMENT = 4      # GCB_BAD_ARGUMENT
NO_MEMORY = 5         # GCB_NO_MEMORY
CANCELLED = 6         # GCB_CANCELLED


_lock = threading.Lock()
_library: ctypes.CDLL | None = None


def _prototypes(lib: ctypes.CDLL) -> None:
    lib.gcb_evaluate.argtypes = [ctypes.c_char_p, ctypes.c_int64, ctypes.POINTER(Column), ctypes.c_int,
                                 Column, ctypes.POINTER(Options), ctypes.POINTER(ctypes.c_void_p)]
    lib.gcb_evaluate.restype = ctypes.c_int
    lib.gcb_evaluate_into.argtypes = lib.gcb_evaluate.argtypes[:6] + [
        ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p)]
    lib.gcb_evaluate_into.restype = ctypes.c_int
    lib.gcb_error_text.argtypes = [ctypes.c_int]
    lib.gcb_error_text.restype = ctypes.c_char_p
    for fn, res in (("gcb_result_values", ctypes.POINTER(ctypes.c_double)),
                    ("gcb_result_offsets", ctypes.POINTER(ctypes.c_int64)),
                    ("gcb_result_counts", ctypes.POINTER(ctypes.c_int)),
                    ("gcb_result_status", ctypes.POINTER(ctypes.c_int)),
                    ("gcb_result_failed_items", ctypes.POINTER(ctypes.c_int64)),
                    ("gcb_result_rows", ctypes.c_int64),
                    ("gcb_result_failed", ctypes.c_int64),
                    ("gcb_result_columns", ctypes.c_int)):
        getattr(lib, fn).argtypes = [ctypes.c_void_p]
        getattr(lib, fn).restype = res
    lib.gcb_result_text.argtypes = [ctypes.c_void_p, ctypes.c_int64]
    lib.gcb_result_text.restype = ctypes.c_char_p
    lib.gcb_result_free.argtypes = [ctypes.c_void_p]
    lib.gcb_result_free.restype = None
    lib.gcb_row_capacity.argtypes = [ctypes.c_int, ctypes.c_double]
    lib.gcb_row_capacity.restype = ctypes.c_int64
    lib.gcb_item_check.argtypes = [ctypes.c_int, ctypes.POINTER(ctypes.c_double), ctypes.c_int,
                                   ctypes.POINTER(ctypes.c_int64), ctypes.c_char_p, ctypes.c_size_t]
    lib.gcb_item_check.restype = ctypes.c_int
    lib.gcb_model_find.argtypes = [ctypes.c_char_p]
    lib.gcb_model_find.restype = ctypes.c_int
    lib.gcb_default_threads.argtypes = []
    lib.gcb_default_threads.restype = ctypes.c_int
    lib.gcb_assortments.argtypes = [ctypes.c_int64, Column, Column, Column, Column, ctypes.c_void_p,
                                    ctypes.c_int, ctypes.c_double, ctypes.c_int,
                                    ctypes.POINTER(ctypes.c_int), ctypes.c_void_p, ctypes.c_void_p]
    lib.gcb_assortments.restype = ctypes.c_int
    P, I64 = ctypes.c_void_p, ctypes.c_int64
    stands: tuple[tuple[str, Any, list[Any]], ...] = (
            ("gcb_stands_input_name", ctypes.c_char_p, [ctypes.c_int]),
            ("gcb_stands_options_init_sized", None, [ctypes.POINTER(StandsOptions), ctypes.c_size_t]),
            ("gcb_stands_option_field", ctypes.c_int,
             [ctypes.c_int, ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_int),
              ctypes.POINTER(ctypes.c_size_t), ctypes.POINTER(ctypes.c_size_t)]),
            ("gcb_stands_default_log_types", ctypes.c_int, [ctypes.POINTER(ctypes.POINTER(LogType))]),
            ("gcb_stands_begin", ctypes.c_int, [I64, ctypes.POINTER(Column), P, P,
                                                ctypes.POINTER(StandsOptions), ctypes.POINTER(P)]),
            ("gcb_stands_error", ctypes.c_char_p, [P]),
            ("gcb_stands_input", ctypes.POINTER(ctypes.c_double), [P, ctypes.c_int]),
            ("gcb_stands_classes", I64, [P, ctypes.POINTER(ctypes.POINTER(I64)),
                                         ctypes.POINTER(ctypes.POINTER(ctypes.c_double))]),
            ("gcb_stands_finish", ctypes.c_int, [P, P, I64, ctypes.c_char_p, ctypes.POINTER(P)]),
            ("gcb_stands_free", None, [P]),
            ("gcb_tables_rows", I64, [P, ctypes.c_int]),
            ("gcb_tables_columns", ctypes.c_int, [P, ctypes.c_int]),
            ("gcb_tables_column_name", ctypes.c_char_p, [P, ctypes.c_int, ctypes.c_int]),
            ("gcb_tables_column_type", ctypes.c_int, [P, ctypes.c_int, ctypes.c_int]),
            ("gcb_tables_column_data", P, [P, ctypes.c_int, ctypes.c_int]),
            ("gcb_tables_text_count", ctypes.c_int, [P, ctypes.c_int, ctypes.c_int]),
            ("gcb_tables_text", ctypes.c_char_p, [P, ctypes.c_int, ctypes.c_int, ctypes.c_int]),
            ("gcb_tables_free", None, [P]),
            ("gcb_stage_name", ctypes.c_char_p, [ctypes.c_int]),
            ("gcb_tables_stage_seconds", ctypes.c_double, [P, ctypes.c_int]))
    for fn, res, args in stands:
        getattr(lib, fn).argtypes = args
        getattr(lib, fn).restype = res


def run_cancellable(work: Any, cancel: Any, name: str, tick: Any = None) -> None:
    """Runs ``work()`` (one engine call, which releases the interpreter) on
    a thread of its own and waits for it, calling ``tick()`` every 0.1 s;
    an interruption (Ctrl-C) sets ``cancel`` (the call's ctypes int), waits
    for the engine to stop between chunks and is raised again.

    The wait is on an event the thread sets when the call has returned, not
    on Thread.join: a join that Ctrl-C interrupts may mark the thread as
    stopped while it still runs (CPython before 3.12 releases its state
    lock then), and the caller would free what the engine still reads."""
    finished = threading.Event()

    def run() -> None:
        try:
            work()
        finally:
            finished.set()

    worker = threading.Thread(target=run, name=name, daemon=True)
    worker.start()
    try:
        while not finished.wait(0.1):
            if tick is not None:
                tick()
    except BaseException:
        cancel.value = 1
        while True:
            try:
                finished.wait()
                break
            except KeyboardInterrupt:   # another Ctrl-C: the engine is stopping already
                continue
        raise


def check_version(path: str, lib: ctypes.CDLL) -> None:
    """NativeNotFound unless the library implements the interface VERSION."""
    need = f"{VERSION[0]}.{VERSION[1]}"
    fix = ("rebuild it from this source tree, or install the growcalc package and its "
           "libraries together")
    try:
        version = lib.gcb_version
    except AttributeError:
        raise _loader.NativeNotFound(
            f"{path} predates the versioned engine interface (it has no gcb_version); this package "
            f"needs interface {need} or a later {VERSION[0]}.x: {fix}") from None
    version.argtypes = []
    version.restype = ctypes.c_int
    number = version()
    major, minor = number // 10000, number // 100 % 100
    if major != VERSION[0] or minor < VERSION[1]:
        raise _loader.NativeNotFound(
            f"{path} implements engine interface {major}.{minor}; this package needs {need} "
            f"or a later {VERSION[0]}.x: {fix}")


def library() -> ctypes.CDLL:
    """libgrowcalc_batch, loaded and checked once, with its prototypes."""
    global _library
    if _library is None:
        with _lock:
            if _library is None:
                lib = _loader.library(_loader.BATCH_LIBRARY)
                check_version(_loader.library_path(_loader.BATCH_LIBRARY), lib)
                _prototypes(lib)
                _library = lib
    return _library


_index: dict[str, int] = {}


def model_index(name: str) -> int:
    """The engine's index of a model (its table is the catalogue's)."""
    index = _index.get(name)
    if index is None:
        index = library().gcb_model_find(name.encode())
        if index < 0:
            raise _loader.NativeNotFound(
                f"{_loader.library_path(_loader.BATCH_LIBRARY)} has no model {name}: "
                "the library was built from an older catalogue")
        _index[name] = index
    return index


def item_check(name: str, values: Sequence[float], missing: str) -> tuple[int, int, str]:
    """What the engine does with one item of these inputs (in the model's
    order) before calling it: (ITEM_OK, rows its call gets room for, "") or
    (ITEM_MISSING or ITEM_REFUSED, -1, the item's text)."""
    inputs = (ctypes.c_double * max(len(values), 1))(*values)
    rows = ctypes.c_int64(-1)
    text = ctypes.create_string_buffer(512)
    status = library().gcb_item_check(model_index(name), inputs, MISSING_MODES[missing],
                                      ctypes.byref(rows), text, len(text))
    return status, rows.value, text.value.decode("utf-8", "replace")


def missing_mode(missing: object) -> str:
    if not isinstance(missing, str) or missing not in MISSING_MODES:
        raise ValueError(f"missing must be one of {', '.join(map(repr, MISSING_MODES))}, not {missing!r}")
    return missing


def thread_count(threads: int | None = None) -> int:
    """The worker threads of a batch: ``threads`` when given (a whole number
    from 1 to 2**31 - 1), else the engine's default: ``GROWCALC_THREADS``
    when set, else the CPUs this process may run on (its affinity mask, so
    a container's or ``taskset``'s limit counts).  ValueError for a bad
    ``threads`` or a ``GROWCALC_THREADS`` that is not such a number."""
    if threads is not None:
        if isinstance(threads, bool) or not isinstance(threads, numbers.Integral) \
                or not 1 <= threads <= _INT_MAX:
            raise ValueError(f"threads must be a whole number of at least 1, not {threads!r}")
        return int(threads)
    n = library().gcb_default_threads()
    if n < 1:
        raise ValueError(f"GROWCALC_THREADS={os.environ.get('GROWCALC_THREADS', '')!r} is not a whole "
                         "number of at least 1")
    return int(n)


# --- the stand kernel ----------------------------------------------------------

def stands_options(**fields: Any) -> StandsOptions:
    """gcb_stands_options with the kernel's defaults (gcb_stands_options_init_sized
    with this struct's size) and the given fields set."""
    o = StandsOptions()
    library().gcb_stands_options_init_sized(ctypes.byref(o), ctypes.sizeof(o))
    for name, value in fields.items():
        setattr(o, name, value)
    return o


@functools.lru_cache(maxsize=None)
def stands_defaults() -> dict[str, Any]:
    """The kernel's default of every plain option (numbers and flags)."""
    o = stands_options()
    return {field[0]: getattr(o, field[0]) for field in StandsOptions._fields_
            if field[1] in (ctypes.c_int, ctypes.c_double) and field[0] not in ("threads", "n_log_types",
                                                                           "n_regeneration_limits")}


def stands_option_fields() -> list[tuple[str, str, int, int]]:
    """The fields of the library's gcb_stands_options (gcb_stands_option_field):
    name, kind (OPTION_KINDS), offset and size in bytes, in struct order."""
    lib = library()
    out: list[tuple[str, str, int, int]] = []
    name, kind = ctypes.c_char_p(), ctypes.c_int()
    offset, size = ctypes.c_size_t(), ctypes.c_size_t()
    while lib.gcb_stands_option_field(len(out), ctypes.byref(name), ctypes.byref(kind), ctypes.byref(offset),
                                      ctypes.byref(size)):
        out.append(((name.value or b"").decode(), OPTION_KINDS[kind.value], offset.value, size.value))
    return out


@functools.lru_cache(maxsize=None)
def stands_input_names() -> tuple[str, ...]:
    """The kernel's input columns, in the order gcb_stands_begin takes them."""
    lib = library()
    names: list[str] = []
    while (name := lib.gcb_stands_input_name(len(names))) is not None:
        names.append(name.decode())
    return tuple(names)


def stands_inputs(run: Any, n: int) -> dict[str, Any]:
    """The block's inputs as the kernel completed them (gcb_stands_input),
    copied: name to n doubles, for every input the block has or the kernel
    completes."""
    import numpy as np
    lib = library()
    out: dict[str, Any] = {}
    for k, name in enumerate(stands_input_names()):
        data = lib.gcb_stands_input(run, k)
        if data:
            values = np.empty(n, dtype=np.float64)
            if n:
                ctypes.memmove(values.ctypes.data, data, values.nbytes)
            out[name] = values
    return out


def default_log_types() -> list[tuple[str, str, float, float, float]]:
    """The kernel's default log types as rows (group, assortment, min_top,
    length, price)."""
    rows = ctypes.POINTER(LogType)()
    n = library().gcb_stands_default_log_types(ctypes.byref(rows))
    return [(LOG_GROUPS[r.group], (r.assortment or b"").decode(), r.min_top, r.length, r.price)
            for r in (rows[j] for j in range(n))]


def stands_refusal(lib: ctypes.CDLL, rc: int, run: Any) -> str:
    """The words of a refused kernel call."""
    text = lib.gcb_stands_error(run).decode("utf-8", "replace") if run else ""
    return text or lib.gcb_error_text(rc).decode()


def check_stands_options(o: StandsOptions) -> None:
    """ValueError with the kernel's words where it refuses these options
    (an empty block: nothing is computed)."""
    lib = library()
    run = ctypes.c_void_p()
    columns = (Column * len(stands_input_names()))()
    rc = lib.gcb_stands_begin(0, columns, None, None, ctypes.byref(o), ctypes.byref(run))
    try:
        if rc == BAD_ARGUMENT:
            raise ValueError(stands_refusal(lib, rc, run))
        if rc != 0:
            raise RuntimeError(f"the stand kernel failed: {stands_refusal(lib, rc, run)}")
    finally:
        lib.gcb_stands_free(run)


def stands_stage_seconds(t: Any) -> dict[str, float]:
    """Where the kernel's time went in the block of a kernel result
    (gcb_tables): wall-clock seconds by stage (GCB_STAGE_*: tree lists,
    heights, biomass, bucking, tables)."""
    lib = library()
    out: dict[str, float] = {}
    k = 0
    while (name := lib.gcb_stage_name(k)) is not None:
        out[name.decode()] = float(lib.gcb_tables_stage_seconds(t, k))
        k += 1
    return out


def stands_tables(t: Any) -> dict[str, dict[str, Any]]:
    """The tables of a kernel result (gcb_tables) as dicts of NumPy
    columns, copied once: doubles, int64, bool, texts as object arrays."""
    import numpy as np
    lib = library()
    out: dict[str, dict[str, Any]] = {}
    for k, table in enumerate(STAND_TABLES):
        n = lib.gcb_tables_rows(t, k)
        cols: dict[str, Any] = {}
        for j in range(lib.gcb_tables_columns(t, k)):
            name = lib.gcb_tables_column_name(t, k, j).decode()
            kind = lib.gcb_tables_column_type(t, k, j)
            ctype = _COLUMN_TYPES[kind]
            data = lib.gcb_tables_column_data(t, k, j)
            # copied with memmove: np.ctypeslib.as_array makes a ctypes array type for every
            # length, which ctypes keeps for good (a block's worth of types each block)
            values = np.empty(n if n and data else 0, dtype=np.dtype(ctype))
            if values.size:
                ctypes.memmove(values.ctypes.data, data, values.nbytes)
            if kind == COLUMN_TEXT:
                texts = np.empty(lib.gcb_tables_text_count(t, k, j), dtype=object)
                texts[:] = [lib.gcb_tables_text(t, k, j, i).decode("utf-8", "replace") for i in range(len(texts))]
                values = texts[values] if n else np.zeros(0, dtype=object)
            elif ctype is ctypes.c_uint8:
                values = values.astype(bool)
            cols[name] = values
        out[table] = cols
    return out
