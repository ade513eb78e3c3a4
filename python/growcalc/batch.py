"""Batch evaluation: one model over whole arrays of inputs.

``evaluate`` hands whole columns to the batch engine (libgrowcalc_batch),
which calls the model once per item on worker threads, with the
interpreter lock released, and returns every item's rows and status in
one crossing.  Each item's result is bit for bit what ``growcalc.call``
returns for the same inputs.

    >>> d = np.array([10.0, 20.0, 30.0]); h = np.array([9.0, 18.0, 24.0])
    >>> growcalc.evaluate("Biomass_stem_pine_Marklund", d=d, h=h)
    array([ 17.5...,  104.6...,  254.8...])
"""

from __future__ import annotations

import ctypes
import math
import numbers
from typing import Any, Callable, Mapping

import numpy as np

from . import _engine, catalogue
from ._calling import MissingInput, as_doubles, model as _model, model_error, records, resolve_inputs

__all__ = ["evaluate", "Ragged", "thread_count", "STATUS_OK", "STATUS_FAILED", "STATUS_REFUSED",
           "STATUS_NO_MEMORY", "STATUS_MISSING"]

STATUS_OK = 1          # the model returned 1
STATUS_FAILED = 0      # the model returned 0; its text says why
STATUS_REFUSED = -1    # not called: the row bound is NaN, infinite or above catalogue.MAX_ROWS
STATUS_NO_MEMORY = -2  # no room for the item's rows
STATUS_MISSING = -3    # not called: an input its model reads is NaN ("missing input NAME")
thread_count = _engine.thread_count
_ERRORS = ("raise", "nan", "collect")
# Batches of more items than this run on a thread of their own, so that the
# interpreter can take Ctrl-C while the engine works.
_WAIT_IN_THREAD = 256


_Column = _engine.Column
_Options = _engine.Options
engine = _engine.library   # libgrowcalc_batch, loaded and checked once


class Ragged:
    """The rows of a row-bounded model over many items.

    ``values`` holds every row of every item in item order (a structured
    array, one field per result column); the rows of item ``i`` are
    ``values[offsets[i]:offsets[i + 1]]``.  ``item`` and ``row`` give each
    row's item (its flat index in the broadcast inputs) and its place
    within the item.  ``status`` has the inputs' broadcast shape.
    """

    def __init__(self, model: str, values: np.ndarray, offsets: np.ndarray, counts: np.ndarray,
                 status: np.ndarray):
        self.model = model
        self.values = values
        self.offsets = offsets
        self.counts = counts
        self.status = status
        self._item: np.ndarray | None = None

    @property
    def item(self) -> np.ndarray:
        """The item (flat index of the broadcast inputs) of every row."""
        if self._item is None:
            self._item = np.repeat(np.arange(self.n_items, dtype=np.int64), self.counts)
        return self._item

    @property
    def row(self) -> np.ndarray:
        """The place of every row within its item: 0, 1, ..."""
        return np.arange(len(self.values), dtype=np.int64) - self.offsets[:-1][self.item]

    @property
    def n_items(self) -> int:
        return len(self.offsets) - 1

    @property
    def columns(self) -> tuple[str, ...]:
        return self.values.dtype.names or ()

    def __len__(self) -> int:
        return len(self.values)

    def __getitem__(self, column: str) -> np.ndarray:
        if column == "item":
            return self.item
        if column == "row":
            return self.row
        return self.values[column]

    def rows_of(self, item: int) -> np.ndarray:
        """The rows of one item (flat index), a structured array."""
        return self.values[self.offsets[item]:self.offsets[item + 1]]

    def to_pandas(self) -> Any:
        """A DataFrame with columns item, row and the model's columns."""
        try:
            import pandas as pd
        except ImportError:  # pragma: no cover - depends on the environment
            raise ImportError("to_pandas needs pandas: pip install 'growcalc[pandas]'") from None
        frame = {"item": self.item, "row": self.row}
        frame.update({c: self.values[c] for c in self.columns})
        return pd.DataFrame(frame)

    def __repr__(self) -> str:
        ok = int(np.count_nonzero(self.status == STATUS_OK))
        return (f"<Ragged {self.model}: {len(self)} rows of {self.n_items} items "
                f"({self.n_items - ok} without rows); columns {', '.join(self.columns)}>")


def _column_source(data: Any) -> Mapping[str, Any]:
    if data is None:
        return {}
    if isinstance(data, np.ndarray):
        if data.dtype.names is None:
            raise TypeError("data must be a DataFrame, a mapping of columns or a structured array")
        return {n: data[n] for n in data.dtype.names}
    if hasattr(data, "columns") and hasattr(data, "__getitem__"):  # a DataFrame
        return {str(c): data[c] for c in data.columns}
    if isinstance(data, Mapping):
        return data
    raise TypeError(f"data must be a DataFrame, a mapping of columns or a structured array, "
                    f"not {type(data).__name__}")


def _as_float_array(m: catalogue.Model, name: str, value: Any) -> np.ndarray:
    return as_doubles(value, f"{m.name}: input {name}")


def _bind_columns(m: catalogue.Model, data: Any, inputs: Mapping[str, Any]) -> dict[str, np.ndarray]:
    """Every input of the model as a float64 array, by the package's one
    rule (_calling.resolve_inputs): keywords first, then the columns of
    ``data`` named after inputs (other columns are ignored), defaults for
    the technical inputs, fixed values for the inputs no model reads, codes
    by name."""
    columns = [str(c) for c in getattr(data, "columns", ())] if not isinstance(data, Mapping) else []
    twice = sorted({c for c in columns if columns.count(c) > 1} & set(m.input_names))
    if twice:
        raise TypeError(f"{m.name}: data has more than one column named {twice[0]}")
    source = _column_source(data)
    given = {i.name: source[i.name] for i in m.user_inputs if i.name in source and i.name not in inputs}
    given.update(inputs)
    try:
        return resolve_inputs(m, (), given, number=_as_float_array)
    except TypeError as exc:
        missing = [i.name for i in m.user_inputs if i.name not in given and i.default is None]
        hints = []
        for n in missing:
            close = catalogue.suggest(n, [str(c) for c in source], n=2)
            if close:
                hints.append(f"{n} (data has {', '.join(close)})")
        if not missing or not hints:
            raise
        raise TypeError(f"{exc}; {'; '.join(hints)}") from None


def _broadcast(m: catalogue.Model, arrays: dict[str, np.ndarray]) -> tuple[int, ...]:
    try:
        return np.broadcast_shapes(*(a.shape for a in arrays.values()))
    except ValueError:
        pass
    shape: tuple[int, ...] = ()
    first = None
    for name, a in arrays.items():
        try:
            shape = np.broadcast_shapes(shape, a.shape)
            first = first or name
        except ValueError:
            raise ValueError(f"{m.name}: input {name} of shape {a.shape} does not broadcast with "
                             f"the shape {shape} of the inputs before it ({first}, ...)") from None
    return shape  # pragma: no cover - broadcast_shapes failed above, so some pair fails


def _flat_column(a: np.ndarray, shape: tuple[int, ...]) -> tuple[np.ndarray, int]:
    """A 1-D float64 view (or copy) of a broadcast to shape, and its stride
    in bytes: any stride and offset of native doubles is read in place (a
    field of a record array among others)."""
    if a.size == 1:
        one = np.ascontiguousarray(a.reshape(-1)[:1])
        return one, 0
    flat = np.broadcast_to(a, shape).reshape(-1)
    if flat.dtype != np.float64 or not flat.dtype.isnative:
        flat = np.ascontiguousarray(flat, dtype=np.float64)
    return flat, flat.strides[0]


def _progress_reporter(progress: Any, total: int) -> tuple[Callable[[int, int], None] | None, Any]:
    if progress is None or progress is False:
        return None, None
    if callable(progress):
        return progress, None
    try:
        from tqdm.auto import tqdm
    except ImportError:
        raise ImportError("progress=True needs tqdm: pip install 'growcalc[progress]'") from None
    bar = tqdm(total=total, unit="item", unit_scale=True)
    state = {"shown": 0}

    def report(done: int, _total: int) -> None:
        bar.update(done - state["shown"])
        state["shown"] = done
    return report, bar


def _run(m: catalogue.Model, n: int, columns: list[tuple[np.ndarray, int]],
         mult: tuple[np.ndarray, int], threads: int, library: str, aux_int: int, aux_real: float,
         progress: Any, into: tuple[np.ndarray, np.ndarray] | None = None, missing: str = "report") -> int:
    """Runs the engine (into the given values and status arrays for a dense
    model); returns the handle of its result, to be freed by the caller."""
    lib = engine()
    cols = (_Column * max(len(columns), 1))(*[_Column(a.ctypes.data, s) for a, s in columns])
    cancel = ctypes.c_int(0)
    done = ctypes.c_int64(0)
    options = _engine.options(threads=threads, library=library.encode(), aux_int=aux_int,
                              aux_real=aux_real, cancel=ctypes.pointer(cancel), done=ctypes.pointer(done),
                              missing=_engine.MISSING_MODES[missing])
    out = ctypes.c_void_p()
    rc = ctypes.c_int(-1)
    name = m.name.encode()
    mcol = _Column(mult[0].ctypes.data, mult[1])

    def work() -> None:
        if into is None:
            rc.value = lib.gcb_evaluate(name, n, cols, len(columns), mcol, ctypes.byref(options),
                                        ctypes.byref(out))
        else:
            rc.value = lib.gcb_evaluate_into(name, n, cols, len(columns), mcol, ctypes.byref(options),
                                             into[0].ctypes.data, into[1].ctypes.data, None,
                                             ctypes.byref(out))

    report, bar = _progress_reporter(progress, n)
    try:
        if n <= _WAIT_IN_THREAD and report is None:
            work()
        else:
            try:
                _engine.run_cancellable(work, cancel, "growcalc-evaluate",
                                        None if report is None else lambda: report(done.value, n))
            except BaseException:
                if out.value:
                    lib.gcb_result_free(out)
                raise
            if report is not None:
                report(done.value, n)
    finally:
        if bar is not None:
            bar.close()
    if rc.value != 0:
        raise RuntimeError(f"{m.name}: the batch engine failed: "
                           f"{lib.gcb_error_text(rc.value).decode()}")
    return out.value or 0


class _Result:
    """Owns one engine result; released when the last array over it goes."""

    def __init__(self, handle: int):
        self.handle = handle

    def __del__(self) -> None:
        if self.handle:
            engine().gcb_result_free(self.handle)
            self.handle = 0


class _View:
    """An array interface over engine memory that keeps its _Result alive."""

    def __init__(self, owner: _Result, address: int, count: int, dtype: np.dtype):
        self.owner = owner
        self.__array_interface__ = {"data": (address, False), "shape": (count,),
                                    "typestr": dtype.str, "version": 3}


def _array(owner: _Result, ptr: Any, count: int, dtype: Any) -> np.ndarray:
    """The engine's array without a copy, kept alive by its owner."""
    dtype = np.dtype(dtype)
    address = ctypes.cast(ptr, ctypes.c_void_p).value
    if count == 0 or not address:
        return np.empty(0, dtype=dtype)
    return np.asarray(_View(owner, address, count, dtype))


def evaluate(name: str, data: Any = None, /, *, threads: int | None = None, errors: str = "raise",
             multiplier: Any = 1.0, library: str | None = None, aux_int: int = 0, aux_real: float = 0.0,
             progress: bool | Callable[[int, int], None] | None = None, missing: str = "report",
             **inputs: Any) -> Any:
    """Evaluates one model over whole arrays of inputs.

    Inputs go by keyword (arrays, lists or scalars, broadcast together by
    NumPy's rules) or as the columns of ``data`` (a pandas DataFrame, a
    mapping of columns or a NumPy structured array) whose names are the
    model's inputs; keywords override columns, other columns are ignored.
    The inputs are those of ``growcalc.call``: technical inputs with a
    default may be left out, inputs no model reads are not offered, codes
    may go by name (``species=["pine", "spruce"]``, a text column of a
    DataFrame).  ``multiplier`` (for the models that read it) broadcasts too.

    Returns, for the items of the broadcast shape:

    * a float64 array of that shape for a model of one value;
    * a structured array of shape ``shape + (rows,)``, one field per
      column, for a model of a fixed number of rows;
    * a :class:`Ragged` for a model whose rows an input bounds
      (``max_class_count``, ``HEIGHT_CLASS_NUM``).

    ``errors`` says what a failed item does: ``"raise"`` raises ModelError
    for the first one (its ``index`` and ``inputs`` name it; a row bound the
    engine refuses raises ValueError); ``"nan"`` returns ``(result, status)``,
    failed items NaN (or without rows); ``"collect"`` returns ``(result,
    status, texts)`` with ``texts`` mapping each such item's index to its
    text.  ``status`` is 1 where the model returned 1, 0 where it failed,
    -1 where the engine refused the row bound, -2 where memory ran out, -3
    where an input the model reads is NaN (missing): such an item is not
    called, its text names the inputs (``"missing input D_gM"``) and
    ``errors="raise"`` raises MissingInput (a ModelError).
    ``missing="propagate"`` calls those items too, so that NaN passes the
    models' own checks as the models define (a NaN code reads as "any other
    value"): the package's behaviour before missing inputs were reported.

    ``threads`` defaults to ``thread_count()``: ``GROWCALC_THREADS`` when
    set, else every CPU the process may use; results are the same for
    every count.  The interpreter lock is released while the
    engine works and Ctrl-C stops it between chunks.  ``progress=True``
    shows a tqdm bar; a callable gets ``(done, total)`` now and then.
    ``library="seedcalc"`` calls libseedcalc's version of its models.
    """
    m = _model(name)
    if errors not in _ERRORS:
        raise ValueError(f"errors must be one of {', '.join(map(repr, _ERRORS))}, not {errors!r}")
    n_threads = thread_count(threads)
    missing = _engine.missing_mode(missing)
    arrays = _bind_columns(m, data, inputs)
    mult = _as_float_array(m, "multiplier", multiplier)
    if not m.multiplier and not (mult.size == 1 and float(mult.reshape(-1)[0]) == 1.0):
        raise TypeError(f"{m.name} takes no multiplier")
    if isinstance(aux_int, bool) or not isinstance(aux_int, numbers.Integral) \
            or not -2**31 <= aux_int < 2**31:
        raise TypeError(f"aux_int must be a 32-bit integer, not {aux_int!r}")
    if not isinstance(aux_real, numbers.Real):
        raise TypeError(f"aux_real must be a real number, not {aux_real!r}")
    aux_real = float(as_doubles(aux_real, f"{m.name}: aux_real"))
    lib = library or ("growcalc" if "growcalc" in m.libraries else m.libraries[0])
    if lib not in m.libraries:
        raise ValueError(f"{m.name} is not in lib{lib} (it is in "
                         f"{', '.join('lib' + x for x in m.libraries)})")
    shape = _broadcast(m, {**arrays, "multiplier": mult} if m.multiplier else arrays)
    n = math.prod(shape)
    columns = [_flat_column(arrays[k], shape) for k in m.input_names]
    mcol = _flat_column(mult, shape) if m.multiplier else (np.ones(1), 0)

    ragged = m.row_bound is not None
    into = None
    if not ragged:  # written in place: no copy of a large result
        into = (np.empty(n * max(m.rows, m.min_rows) * m.n_columns), np.empty(n, dtype=np.intc))
    owner = _Result(_run(m, n, columns, mcol, n_threads, lib, int(aux_int), float(aux_real), progress, into,
                         missing))
    eng, handle = engine(), owner.handle
    if ragged:
        values = _array(owner, eng.gcb_result_values(handle), eng.gcb_result_rows(handle) * m.n_columns,
                        np.float64)
        status = _array(owner, eng.gcb_result_status(handle), n, np.intc)
        offsets = _array(owner, eng.gcb_result_offsets(handle), n + 1, np.int64)
        counts = _array(owner, eng.gcb_result_counts(handle), n, np.intc)
    else:
        values, status = into
    n_failed = eng.gcb_result_failed(handle)
    failed = _array(owner, eng.gcb_result_failed_items(handle), n_failed, np.int64)
    texts = {int(i): eng.gcb_result_text(handle, int(i)).decode("utf-8", "replace") for i in failed} \
        if errors != "nan" and n_failed else {}
    first = int(failed[0]) if n_failed else -1
    del failed

    status = status.reshape(shape)
    if errors == "raise" and n_failed:
        _raise_item(m, first, shape, int(status.reshape(-1)[first]), texts[first],
                    {k: float(np.broadcast_to(arrays[k], shape).reshape(-1)[first]) for k in m.input_names},
                    lib)

    if ragged:
        result: Any = Ragged(m.name, records(m, values, copy=False), offsets, counts, status)
    elif m.is_scalar:
        result = values.reshape(shape)
    else:
        result = records(m, values, copy=False).reshape(shape + (max(m.rows, m.min_rows),))

    if errors == "raise":
        return result
    if errors == "nan":
        return result, status
    return result, status, {_index(i, shape): t for i, t in texts.items()}


def _index(flat: int, shape: tuple[int, ...]) -> int | tuple[int, ...]:
    if len(shape) == 1:
        return flat
    return tuple(int(x) for x in np.unravel_index(flat, shape)) if shape else ()


def _raise_item(m: catalogue.Model, flat: int, shape: tuple[int, ...], status: int, text: str,
                values: dict[str, float], lib: str) -> None:
    index = _index(flat, shape)
    if status == STATUS_FAILED:
        raise model_error(m, text, values, lib, index)
    if status == STATUS_MISSING:
        raise MissingInput(m.name, text, values, m.name, index=index)
    raise ValueError(f"{m.name} (item {index}): {text or 'no memory for its rows'}")
