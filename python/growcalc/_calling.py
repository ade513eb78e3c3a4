"""Calling a model by name with keyword inputs.

Every model has the same C parameter list: its inputs as doubles, then
n_rows, result, err_text, aux_int, aux_real and multiplier.  The catalogue
gives the inputs in order and the layout of the result, so one function can
call any model safely:

* the inputs are checked here (all present, none unknown, each a real
  number) before anything reaches the library;
* the result buffer is sized from the catalogue: a fixed row count, or the
  input that bounds it (``max_class_count``), which must then be a finite
  count; beyond the rows sits a guard that is checked after every call;
* a model that returns 0 raises :class:`ModelError` with the model's text.

Nothing here is mutable beyond caches filled under a lock, and every call
owns its buffers, so calls may run from several threads at once (ctypes
releases the interpreter lock for the duration of the native call).
"""

from __future__ import annotations

import ctypes
import functools
import math
import numbers
import threading

import numpy as np

from . import _loader, catalogue

ERR_TEXT_SIZE = 8192          # the frame delivers at most 2048 characters per call
GUARD = 64                    # doubles beyond the result rows, checked after each call
_GUARD_VALUE = -7.25e301      # written into the guard; no model stores it
_GUARD_BYTES = np.full(GUARD, _GUARD_VALUE).tobytes()
# result goes as the address of a NumPy buffer that the call owns.
_TAIL_TYPES = [ctypes.POINTER(ctypes.c_int), ctypes.c_void_p,
               ctypes.c_char_p, ctypes.c_int, ctypes.c_double, ctypes.c_double]
_INT32 = (-2**31, 2**31 - 1)


class ModelError(RuntimeError):
    """A model rejected its inputs; ``text`` is the model's own message text."""

    def __init__(self, model: str, text: str, inputs: dict[str, float] | None = None):
        self.model = model
        self.text = text
        self.inputs = dict(inputs or {})
        super().__init__(f"{model}: {text.strip()}" if text.strip() else f"{model} failed")


class UnknownModelError(KeyError):
    """No model of that name; ``suggestions`` holds the closest names."""

    def __init__(self, name: str, suggestions: list[str]):
        self.name = name
        self.suggestions = list(suggestions)
        super().__init__(name)

    def __str__(self) -> str:
        hint = f"; did you mean {', '.join(self.suggestions)}?" if self.suggestions else ""
        return f"no model named {self.name!r}{hint}"


class LayoutError(RuntimeError):
    """A model wrote outside what its catalogue entry declares (a bug)."""


@functools.lru_cache(maxsize=None)
def _table() -> dict[str, catalogue.Model]:
    return catalogue.by_name(catalogue.load())


def models() -> list[catalogue.Model]:
    """Every model of the catalogue, in catalogue order."""
    return list(_table().values())


def model(name: str) -> catalogue.Model:
    """The catalogue entry of one model; UnknownModelError if there is none."""
    if not isinstance(name, str):
        raise TypeError(f"a model name is a string, not {type(name).__name__}")
    try:
        return _table()[name]
    except KeyError:
        raise UnknownModelError(name, catalogue.suggest(name, _table())) from None


_bind_lock = threading.Lock()
_bound: dict[tuple[str, str], object] = {}


def _function(lib_name: str, m: catalogue.Model):
    key = (lib_name, m.name)
    fn = _bound.get(key)
    if fn is None:
        with _bind_lock:
            fn = _bound.get(key)
            if fn is None:
                proto = ctypes.CFUNCTYPE(ctypes.c_int,
                                         *([ctypes.c_double] * len(m.inputs) + _TAIL_TYPES))
                try:
                    fn = proto((m.name, _loader.library(lib_name)))
                except AttributeError:
                    raise _loader.NativeNotFound(
                        f"{_loader.library_path(lib_name)} has no model {m.name}: "
                        "the library was built from an older catalogue") from None
                _bound[key] = fn
    return fn


def _number(m: catalogue.Model, name: str, value) -> float:
    if type(value) is float or type(value) is int and -2**53 <= value <= 2**53:
        return float(value)
    if isinstance(value, np.ndarray) and value.ndim == 0:
        value = value[()]
    if isinstance(value, (str, bytes)) or not isinstance(value, numbers.Real):
        raise TypeError(f"{m.name}: input {name} must be a real number, not {type(value).__name__}"
                        + (f" {value!r}" if isinstance(value, (str, bytes)) else ""))
    try:
        return float(value)
    except OverflowError:
        raise ValueError(f"{m.name}: input {name} is too large for a double") from None


def bind_inputs(m: catalogue.Model, args: tuple = (), kwargs: dict | None = None) -> dict[str, float]:
    """The model's inputs as doubles by name, from positional and keyword values."""
    names = m.input_names
    kwargs = kwargs or {}
    if len(args) > len(names):
        raise TypeError(f"{m.name} takes {len(names)} inputs ({', '.join(names) or 'none'}), "
                        f"{len(args)} were given")
    given = dict(zip(names, args))
    for key, value in kwargs.items():
        if key not in names:
            close = catalogue.suggest(key, names, n=3)
            hint = f"; did you mean {', '.join(close)}?" if close else ""
            raise TypeError(f"{m.name} has no input {key!r} (its inputs: {', '.join(names) or 'none'}){hint}")
        if key in given:
            raise TypeError(f"{m.name}: input {key!r} given twice")
        given[key] = value
    missing = [n for n in names if n not in given]
    if missing:
        raise TypeError(f"{m.name}: missing input{'s' if len(missing) > 1 else ''} {', '.join(missing)}")
    return {n: _number(m, n, given[n]) for n in names}


def row_capacity(m: catalogue.Model, values: dict[str, float]) -> int:
    """Rows the result buffer must hold for this call.

    A bound input must be a finite count no larger than catalogue.MAX_ROWS:
    a model told NaN or infinity rows could write without limit, so such a
    call is refused before it is made."""
    if m.row_bound is None:
        return max(m.rows, m.min_rows)
    bound = values[m.row_bound]
    if not math.isfinite(bound):
        raise ValueError(f"{m.name}: {m.row_bound} must be a finite number of rows, not {bound!r}")
    if bound > catalogue.MAX_ROWS:
        raise ValueError(f"{m.name}: {m.row_bound}={bound:g} is more rows than {catalogue.MAX_ROWS}")
    return max(math.ceil(bound) if bound > 0 else 0, m.min_rows)


def _dtype(m: catalogue.Model) -> np.dtype:
    names = list(m.column_names) or ["value"]
    return np.dtype([(n, np.float64) for n in names])


def call(name: str, /, *args, multiplier: float = 1.0, aux_int: int = 0, aux_real: float = 0.0,
         library: str | None = None, **inputs):
    """Calls one model by name.

    Inputs go by keyword (``call("Biomass_stem_pine_Marklund", d=20, h=18)``)
    or by position in the model's order.  Returns a float for a model of one
    value, otherwise a NumPy structured array with one record per result
    row and one field per catalogue column (positions the model leaves
    unwritten are NaN).  ``multiplier`` scales the stored value of the models
    that take one; ``aux_int`` and ``aux_real`` are passed through as the
    libraries pass them; ``library`` picks libseedcalc for its models.

    Raises UnknownModelError (a KeyError) for an unknown name, TypeError for
    missing, unknown or non-numeric inputs, ValueError for a row bound that
    cannot size a buffer, and ModelError when the model rejects its inputs.
    """
    m = model(name)
    values = bind_inputs(m, args, inputs)
    mult = _number(m, "multiplier", multiplier)
    if not m.multiplier and mult != 1.0:
        raise TypeError(f"{m.name} takes no multiplier")
    if isinstance(aux_int, bool) or not isinstance(aux_int, numbers.Integral) \
            or not _INT32[0] <= aux_int <= _INT32[1]:
        raise TypeError(f"aux_int must be a 32-bit integer, not {aux_int!r}")
    aux = _number(m, "aux_real", aux_real)
    lib = library or ("growcalc" if "growcalc" in m.libraries else m.libraries[0])
    if lib not in m.libraries:
        raise ValueError(f"{m.name} is not in lib{lib} (it is in "
                         f"{', '.join('lib' + x for x in m.libraries)})")

    rows = row_capacity(m, values)
    cols = m.n_columns
    size = rows * cols
    buf = np.empty(size + GUARD)
    buf[:size] = np.nan
    buf[size:] = _GUARD_VALUE
    n_rows = ctypes.c_int(0)
    err = ctypes.create_string_buffer(ERR_TEXT_SIZE)
    rc = _function(lib, m)(*values.values(), ctypes.byref(n_rows),
                           buf.ctypes.data,
                           err, int(aux_int), aux, mult)
    if buf[size:].tobytes() != _GUARD_BYTES:
        raise LayoutError(f"{m.name} wrote past the {rows} x {cols} result its catalogue entry declares")
    if rc == 0:
        raise ModelError(m.name, err.value.decode("utf-8", "replace"), values)
    n = n_rows.value
    if rc != 1 or not 0 <= n <= rows:
        raise LayoutError(f"{m.name} returned {rc} with {n} rows for a buffer of {rows}")
    if m.is_scalar:
        if n != 1:
            raise LayoutError(f"{m.name} returned {n} rows where it has one value")
        return float(buf[0])
    return buf[:n * cols].copy().view(_dtype(m))
