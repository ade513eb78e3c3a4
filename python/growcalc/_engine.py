"""The batch engine's C interface (libgrowcalc_batch, growcalc_batch.h) as
the package calls it: loaded once, its version checked, its prototypes set.

The engine holds the rules every path shares, so the package asks it
rather than keeping copies: the rows a call gets room for and the items it
does not call (``item_check``: missing inputs, refused row bounds), and the
thread count of a batch (``thread_count``).  Options go in the versioned
struct of the header: its ``size`` tells the engine which options this
package knows, so a newer library with more options still reads it.
"""

from __future__ import annotations

import ctypes
import numbers
import os
import threading
from typing import Any, Sequence

from . import _loader

# The interface this package is written for (GCB_VERSION_MAJOR, _MINOR):
# a library of the same major version and at least this minor one.
VERSION = (2, 0)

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


def run_cancellable(work: Any, cancel: Any, name: str, tick: Any = None) -> None:
    """Runs ``work()`` (one engine call, which releases the interpreter) on
    a thread of its own and waits for it, calling ``tick()`` every 0.1 s;
    an interruption (Ctrl-C) sets ``cancel`` (the call's ctypes int), waits
    for the engine to stop between chunks and is raised again."""
    worker = threading.Thread(target=work, name=name, daemon=True)
    worker.start()
    try:
        while worker.is_alive():
            worker.join(0.1)
            if tick is not None:
                tick()
    except BaseException:
        cancel.value = 1
        worker.join()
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
