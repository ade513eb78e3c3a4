"""Calling a model by name with keyword inputs.

Every model has the same C parameter list: its inputs as doubles, then
n_rows, result, err_text, aux_int, aux_real and multiplier.  The catalogue
gives the inputs in order and the layout of the result, so one function can
call any model safely:

* the inputs are resolved and checked here (defaults filled in, fixed
  values passed, codes by name turned into numbers; all present, none
  unknown, each a real number) before anything reaches the library;
* the result buffer is sized by the batch engine's one rule
  (``gcb_row_capacity``, asked through ``gcb_item_check``): a fixed row
  count, or the input that bounds it (``max_class_count``), which must then
  be a finite count; beyond the rows sits a guard that is checked after
  every call;
* an input the model reads that is NaN is missing: the call is not made
  and raises :class:`MissingInput`, by the engine's rule, unless
  ``missing="propagate"``;
* a model that returns 0 raises :class:`ModelError` with the model's text,
  the called model whose check wrote it and the catalogue's hint.

Nothing here is mutable beyond caches filled under a lock, and every call
owns its buffers, so calls may run from several threads at once (ctypes
releases the interpreter lock for the duration of the native call).
"""

from __future__ import annotations

import ctypes
import functools
import math
import numbers
import re
import threading
from typing import Any, Callable, Mapping, Sequence

import numpy as np

from . import _engine, _loader, catalogue

ERR_TEXT_SIZE = 8192          # the frame delivers at most 2048 characters per call
GUARD = 64                    # doubles beyond the result rows, checked after each call
_GUARD_VALUE = -7.25e301      # written into the guard; no model stores it
_GUARD_BYTES = np.full(GUARD, _GUARD_VALUE).tobytes()
# result goes as the address of a NumPy buffer that the call owns.
_TAIL_TYPES: list[Any] = [ctypes.POINTER(ctypes.c_int), ctypes.c_void_p,
                          ctypes.c_char_p, ctypes.c_int, ctypes.c_double, ctypes.c_double]
_INT32 = (-2**31, 2**31 - 1)


class ModelError(RuntimeError):
    """A model rejected its inputs.

    ``text`` is the model's own message text, exactly as the model wrote it;
    ``model`` the model called and ``inputs`` the values it was given.  For a
    model that calls others, ``failed_in`` names the called model whose
    check wrote the text (the model itself for one that calls none, ``None``
    where it cannot be told), ``candidates`` the called models that could
    have written it, and ``hint`` carries what the catalogue says the
    message means and what to do (``None`` where it says nothing)."""

    def __init__(self, model: str, text: str, inputs: Mapping[str, float] | None = None,
                 failed_in: str | None = None, hint: str | None = None,
                 candidates: Sequence[str] = (), index: Any = None):
        self.model = model
        self.text = text
        self.inputs = dict(inputs or {})
        self.failed_in = failed_in
        self.candidates = tuple(candidates)
        self.hint = hint
        self.index = index          # the item of a batch (growcalc.evaluate), else None
        item = f" (item {index})" if index is not None else ""
        message = f"{model}{item}: {text.strip()}" if text.strip() else f"{model}{item} failed"
        message += where(self)
        if hint:
            message += f"\nhint: {hint}"
        super().__init__(message)

    def __reduce__(self) -> tuple[Any, ...]:
        # Whole across processes (multiprocessing, Dask workers).
        return (type(self), (self.model, self.text, self.inputs, self.failed_in, self.hint,
                             self.candidates, self.index))


def where(exc: ModelError) -> str:
    """' (a check of X, which M calls)', or '' for a model's own check."""
    if exc.failed_in and exc.failed_in != exc.model:
        return f" (a check of {exc.failed_in}, which {exc.model} calls)"
    if exc.failed_in is None and exc.candidates:
        return f" (a check of one of {', '.join(exc.candidates)}, which {exc.model} calls)"
    return ""


class MissingInput(ModelError):
    """An input the model reads is NaN: the model was not called.  ``text``
    names the inputs (``"missing input D_gM"``), the words the batch engine
    gives such an item."""


UnknownModelError = catalogue.UnknownModelError


class LayoutError(RuntimeError):
    """A model wrote outside what its catalogue entry declares (a bug)."""


@functools.lru_cache(maxsize=None)
def _table() -> dict[str, catalogue.Model]:
    return catalogue.by_name(catalogue.load())


@functools.lru_cache(maxsize=None)
def code_tables() -> dict[str, catalogue.CodeTable]:
    """The catalogue's code tables by name (species, site, ...)."""
    return catalogue.code_tables()


def models() -> list[catalogue.Model]:
    """Every model of the catalogue, in catalogue order."""
    return list(_table().values())


def model(name: str) -> catalogue.Model:
    """The catalogue entry of one model; UnknownModelError if there is none."""
    return catalogue.find(name, _table())


_bind_lock = threading.Lock()
_bound: dict[tuple[str, str], Any] = {}


def _function(lib_name: str, m: catalogue.Model) -> Callable[..., int]:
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


class _Plan:
    """What every call of one model needs from its entry, worked out once."""

    def __init__(self, m: catalogue.Model):
        self.model = m
        self.user = m.user_inputs
        self.names = [i.name for i in self.user]
        self.by_name = {i.name: i for i in m.inputs}
        self.keep = [k for k, c in enumerate(m.columns) if not c.unwritten]
        self.dtype = np.dtype([(c.name, np.float64) for c in m.written_columns] or [("value", np.float64)])
        self._fixed_rows: int | None = None

    def rows(self, values: Mapping[str, float]) -> int:
        """The engine's gcb_row_capacity for these inputs (-1: refused)."""
        m = self.model
        if m.row_bound is None:
            if self._fixed_rows is None:
                self._fixed_rows = int(_engine.library().gcb_row_capacity(_engine.model_index(m.name), 0.0))
            return self._fixed_rows
        return int(_engine.library().gcb_row_capacity(_engine.model_index(m.name), values[m.row_bound]))


_plans: dict[int, _Plan] = {}


def _plan(m: catalogue.Model) -> _Plan:
    plan = _plans.get(id(m))
    if plan is None or plan.model is not m:
        if len(_plans) > 4096:   # models made outside the catalogue's table
            _plans.clear()
        plan = _plans[id(m)] = _Plan(m)
    return plan


def _infinite(x: object) -> bool:
    """Whether an element of an object array is itself an infinity (and so
    not a finite number beyond the double range)."""
    if isinstance(x, (float, np.floating)):
        return bool(np.isinf(x))
    test = getattr(x, "is_infinite", None)          # decimal.Decimal
    return bool(test()) if callable(test) else False


def as_doubles(value: object, what: str) -> np.ndarray:
    """A caller's number or array as doubles: the package's one rule, used by
    ``call``, ``evaluate`` and the stem functions (``what`` names the input
    in the errors).

    * real numbers, and arrays, lists and pandas columns of them, become a
      float64 array (0-d for a single number); booleans count as 0 and 1;
    * a masked entry (``numpy.ma``) is missing: NaN, never its raw value;
      so is a pandas missing value (``pd.NA``) of a numeric column;
    * texts, bytes, complex numbers, datetimes and timedeltas (NumPy's or
      pandas') and other objects raise TypeError;
    * a finite value beyond the double range (``10**400``, a longdouble of
      ``1e400``) raises ValueError: it is never taken as infinity."""
    mask = None
    if isinstance(value, np.ma.MaskedArray):         # np.ma.masked too
        mask = np.ma.getmaskarray(value)
        value = np.ma.getdata(value)
    elif hasattr(value, "to_numpy") and not isinstance(value, np.ndarray):   # pandas
        column: Any = value
        if getattr(column.dtype, "kind", "O") in "mM":     # datetimes and timedeltas, time zone or not
            raise TypeError(f"{what} must be numeric, not {column.dtype}")
        try:
            value = column.to_numpy(dtype=np.float64, na_value=np.nan)
        except (TypeError, ValueError, OverflowError):
            value = column.to_numpy()
    arr = np.asarray(value)
    kind = arr.dtype.kind
    if kind in "biu" or kind == "f" and arr.dtype.itemsize <= 8:
        out = arr.astype(np.float64, copy=False)
    elif kind in "fO":
        try:
            with np.errstate(over="ignore"):
                out = arr.astype(np.float64)
        except OverflowError:
            raise ValueError(f"{what} is too large for a double") from None
        except (TypeError, ValueError):
            out = None
        if out is not None and np.isinf(out).any():
            wide = arr[np.isinf(out)]
            if kind == "f" and np.isfinite(wide).any() or \
                    kind == "O" and not all(_infinite(x) for x in wide.flat):
                raise ValueError(f"{what} is too large for a double")
    else:
        out = None
    if out is None:
        example = next(iter(arr.flat), None) if arr.size else None
        raise TypeError(f"{what} must be numeric, not {arr.dtype}"
                        + (f" (e.g. {example!r})" if example is not None else ""))
    if mask is not None and mask.any():
        out = np.where(np.broadcast_to(mask, out.shape), np.nan, out)
    return out


def input_number(m: catalogue.Model, name: str, value: object) -> float:
    """An input of a model as a float: a real number (a 0-d array too); TypeError
    naming the model and the input for anything else."""
    if type(value) is float or type(value) is int and -2**53 <= value <= 2**53:
        return float(value)
    if isinstance(value, np.ndarray) and value.ndim == 0 and not isinstance(value, np.ma.MaskedArray):
        value = value[()]
    if not isinstance(value, np.ma.MaskedArray) or value.ndim:
        if isinstance(value, (str, bytes)) or not isinstance(value, numbers.Real):
            raise TypeError(f"{m.name}: input {name} must be a real number, not {type(value).__name__}"
                            + (f" {value!r}" if isinstance(value, (str, bytes)) else ""))
    return float(as_doubles(value, f"{m.name}: input {name}"))


def code_value(m: catalogue.Model, inp: catalogue.Input, value: object) -> object:
    """A code given by name (``species="spruce"``, any case) as its number,
    and an array of names (or of names and numbers) as an array of numbers;
    anything else unchanged.  ValueError naming the closest names for a
    name the input's code table does not hold."""
    if inp.codes is None:
        return value
    table = code_tables()[inp.codes]
    try:
        if isinstance(value, str):
            return table.value_of(value)
        if isinstance(value, (bytes, numbers.Number)) or not hasattr(value, "__len__"):
            return value
        arr = np.asarray(value.to_numpy() if hasattr(value, "to_numpy") else value)  # pandas too
        if arr.dtype.kind not in "USO":
            return value
        text = arr.astype(str)
        names, where = np.unique(text, return_inverse=True)
        codes = np.array([math.nan if n.strip().lower() in ("", "na", "null", "none")
                          else float(table.value_of(n)) for n in names])
        return codes[where].reshape(arr.shape)
    except KeyError as exc:
        raise ValueError(f"{m.name}: input {inp.name}: {exc.args[0]}") from None


def resolve_inputs(m: catalogue.Model, args: Sequence[object] = (),
                   kwargs: Mapping[str, object] | None = None,
                   number: Callable[[catalogue.Model, str, Any], Any] = input_number) -> dict[str, Any]:
    """Every input of the model, in its C order, from what a caller gave:
    the one place where the package and the command line turn a call's
    arguments into a model's inputs.

    * positional values go to the inputs a caller gives
      (``m.user_inputs``, in order), keywords by name;
    * an input with a catalogue default gets it when left out;
    * an input no model reads has a fixed value and is always passed as
      that value; giving it is accepted only with that same value;
    * codes may go by name where the catalogue has a code table for them;
    * unknown, repeated and missing inputs raise TypeError (an unknown name
      with the closest names), an unknown code name ValueError.

    ``number`` turns each given value into what the caller needs (a double
    here; the batch engine passes its own for columns)."""
    plan = _plan(m)
    user, names, by_name = plan.user, plan.names, plan.by_name
    kwargs = kwargs or {}
    if len(args) > len(names):
        raise TypeError(f"{m.name} takes {len(names)} inputs ({', '.join(names) or 'none'}), "
                        f"{len(args)} were given")
    given: dict[str, object] = dict(zip(names, args))
    for key, value in kwargs.items():
        inp = by_name.get(key)
        if inp is None:
            close = catalogue.suggest(key, names, n=3)
            hint = f"; did you mean {', '.join(close)}?" if close else ""
            raise TypeError(f"{m.name} has no input {key!r} (its inputs: {', '.join(names) or 'none'}){hint}")
        if inp.fixed is not None:
            if not _equals_fixed(m, inp, value, number):
                raise TypeError(f"{m.name}: input {key!r} is read by no model and always "
                                f"{inp.fixed:g}; leave it out")
            continue
        if key in given:
            raise TypeError(f"{m.name}: input {key!r} given twice")
        given[key] = value
    missing = [i.name for i in user if i.name not in given and i.default is None]
    if missing:
        raise TypeError(f"{m.name}: missing input{'s' if len(missing) > 1 else ''} {', '.join(missing)}")
    out: dict[str, Any] = {}
    for inp in m.inputs:
        if inp.fixed is not None:
            out[inp.name] = number(m, inp.name, float(inp.fixed))
        elif inp.name in given:
            out[inp.name] = number(m, inp.name, code_value(m, inp, given[inp.name]))
        else:
            out[inp.name] = number(m, inp.name, float(inp.default))  # type: ignore[arg-type]
    return out


def _equals_fixed(m: catalogue.Model, inp: catalogue.Input, value: object,
                  number: Callable[[catalogue.Model, str, Any], Any]) -> bool:
    try:
        given = np.asarray(number(m, inp.name, value), dtype=np.float64)
    except (TypeError, ValueError):
        return False
    return bool(np.all(given == inp.fixed))


def bind_inputs(m: catalogue.Model, args: Sequence[object] = (),
                kwargs: Mapping[str, object] | None = None) -> dict[str, float]:
    """The model's inputs as doubles by name, from positional and keyword
    values (see resolve_inputs)."""
    return resolve_inputs(m, args, kwargs)


def call_rows(m: catalogue.Model, values: Mapping[str, float], missing: str = "report") -> int:
    """Rows the result buffer of one call with these inputs (all of them, in
    the model's order) holds, by the engine's rule; MissingInput for a NaN
    in an input the model reads (unless ``missing="propagate"``), ValueError
    for a row bound the engine refuses, in the engine's words."""
    if missing == "propagate" or not any(v != v for v in values.values()):
        rows = _plan(m).rows(values)
        if rows >= 0:
            return rows   # an item the engine calls: no text to ask for
    status, rows, text = _engine.item_check(m.name, list(values.values()), missing)
    if status == _engine.ITEM_MISSING:
        raise MissingInput(m.name, text, values, m.name)
    if status != _engine.ITEM_OK:
        raise ValueError(f"{m.name}: {text}")
    return rows


def row_capacity(m: catalogue.Model, values: Mapping[str, float]) -> int:
    """Rows the result buffer must hold for a call with these input values:
    the batch engine's one rule (``gcb_row_capacity``), never fewer than the
    model may write.  A bounded model needs its bound among the values, as a
    finite count of at most catalogue.MAX_ROWS (a fractional one is rounded
    up); ValueError otherwise."""
    if m.row_bound is not None and m.row_bound not in values:
        raise ValueError(f"{m.name}: the row count depends on {m.row_bound}, which is not given")
    full = {i.name: float(values.get(i.name, 0.0)) for i in m.inputs}
    return call_rows(m, full, "propagate")


_NUMBER = r"[-+]?(?:nan|inf|infinity|[0-9]*\.?[0-9]+(?:e[-+]?[0-9]+)?)"


@functools.lru_cache(maxsize=None)
def _pattern(error: str) -> re.Pattern[str]:
    """An error text of the catalogue (%g where values go) as a regular expression."""
    return re.compile(_NUMBER.join(re.escape(part) for part in error.rstrip().split("%g")),
                      re.IGNORECASE)


def _matches(m: catalogue.Model, text: str) -> list[str]:
    return [e for e in m.errors if _pattern(e).search(text)]


def _explains(m: catalogue.Model, text: str) -> bool:
    """Whether the model's error texts account for the whole text."""
    rest = text
    for e in m.errors:
        rest = _pattern(e).sub("", rest)
    return bool(m.errors) and not rest.strip()


def _writes(m: catalogue.Model, values: Mapping[str, float], lib: str, text: str) -> bool:
    """Whether the model, given the inputs of that name, fails with this text."""
    if lib not in m.libraries:
        return False
    try:
        own = resolve_inputs(m, (), {i.name: values[i.name] for i in m.user_inputs if i.name in values})
        rc, _, _, _, written = _invoke(m, own, lib, missing="propagate")
    except (TypeError, ValueError, LayoutError):
        return False
    return rc == 0 and written == text


def diagnose(m: catalogue.Model, text: str, values: Mapping[str, float],
             lib: str | None = None) -> tuple[str | None, tuple[str, ...], str | None]:
    """(the model whose check wrote this text, the called models that could
    have written it, the catalogue's hints on it).

    A model that calls others is matched against the error texts of the
    models it calls; where several could have written it, those whose name
    carries the code name of an input (pine, spruce, ...) are taken, and of
    those (given ``lib``) the ones that, called with the inputs of the same
    names, fail with the very same text."""
    hints: list[str] = []
    own = m.hints
    for e in _matches(m, text):
        if e in own and own[e] not in hints:
            hints.append(own[e])
    if not m.calls:
        return m.name, (), (" ".join(hints) or None)
    table = _table()
    called = [table[c] for c in m.calls if c in table]
    candidates = [c for c in called if _explains(c, text)] or [c for c in called if _matches(c, text)]
    names = []
    for inp in m.inputs:
        if inp.codes and inp.name in values and inp.codes in code_tables():
            name = code_tables()[inp.codes].name_of(values[inp.name])
            if name:
                names.append(set(name.lower().split("_")))
    narrowed = [c for c in candidates
                if any(words <= set(c.name.lower().split("_")) for words in names)]
    chosen = narrowed or candidates
    if len(chosen) > 1 and lib is not None:
        # Called with the same inputs, which of them writes this very text?
        again = [c for c in chosen if _writes(c, values, lib, text)]
        chosen = again or chosen
    for c in chosen:
        for e in _matches(c, text):
            hint = c.hints.get(e)
            if hint and hint not in hints:
                hints.append(hint)
    if len(chosen) == 1:
        failed_in: str | None = chosen[0].name
    elif not chosen and _matches(m, text):
        failed_in = m.name
    else:
        failed_in = None
    return failed_in, tuple(c.name for c in chosen), (" ".join(hints) or None)


def model_error(m: catalogue.Model, text: str, values: Mapping[str, float],
                lib: str | None = None, index: Any = None) -> ModelError:
    """The ModelError of a failed call, with the failing model and its hint."""
    failed_in, candidates, hint = diagnose(m, text, values, lib)
    return ModelError(m.name, text, values, failed_in, hint, candidates, index)


def _dtype(m: catalogue.Model) -> np.dtype:
    return _plan(m).dtype


def records(m: catalogue.Model, flat: np.ndarray, copy: bool = True) -> np.ndarray:
    """Rows of doubles as a structured array of the columns the model
    writes: packed in a new array, or (``copy=False``) a view of ``flat``
    whose fields skip the unwritten columns."""
    plan = _plan(m)
    keep = plan.keep
    if len(keep) == len(m.columns):
        return flat.copy().view(plan.dtype) if copy else flat.view(plan.dtype)
    table = flat.reshape(-1, m.n_columns)
    if not copy:
        spread = np.dtype({"names": [m.columns[k].name for k in keep], "formats": [np.float64] * len(keep),
                           "offsets": [8 * k for k in keep], "itemsize": 8 * m.n_columns})
        return table.reshape(-1).view(spread)
    out = np.empty(len(table), dtype=_dtype(m))
    for name, k in zip(out.dtype.names or (), keep):
        out[name] = table[:, k]
    return out


def call(name: str, /, *args: object, multiplier: float = 1.0, aux_int: int = 0,
         aux_real: float = 0.0, library: str | None = None, missing: str = "report",
         **inputs: object) -> float | np.ndarray:
    """Calls one model by name.

    Inputs go by keyword (``call("Biomass_stem_pine_Marklund", d=20, h=18)``)
    or by position in the order of ``model(name).user_inputs``.  Technical
    inputs with a catalogue default (class width, row bound, ...) may be
    left out; inputs no model reads are not offered; codes may go by name
    (``species="spruce"``).  Returns a float for a model of one value,
    otherwise a NumPy structured array with one record per result row and
    one field per column the model writes (positions it leaves unwritten
    within those columns are NaN).  ``multiplier`` scales the stored value
    of the models that take one; ``aux_int`` and ``aux_real`` are passed
    through as the libraries pass them; ``library`` picks libseedcalc for
    its models.

    An input the model reads that is NaN is missing: the model is not called
    and MissingInput (a ModelError whose text names the inputs) is raised,
    as ``evaluate`` gives such an item its own status; ``missing="propagate"``
    calls the model all the same, where NaN passes its checks as the model
    defines.

    Raises UnknownModelError (a KeyError) for an unknown name, TypeError for
    missing, unknown or non-numeric inputs, ValueError for an unknown code
    name or a row bound that cannot size a buffer, MissingInput for a NaN
    input, and ModelError when the model rejects its inputs.
    """
    m = model(name)
    missing = _engine.missing_mode(missing)
    values = resolve_inputs(m, args, inputs)
    mult = input_number(m, "multiplier", multiplier)
    if not m.multiplier and mult != 1.0:
        raise TypeError(f"{m.name} takes no multiplier")
    if isinstance(aux_int, bool) or not isinstance(aux_int, numbers.Integral) \
            or not _INT32[0] <= aux_int <= _INT32[1]:
        raise TypeError(f"aux_int must be a 32-bit integer, not {aux_int!r}")
    aux = input_number(m, "aux_real", aux_real)
    lib = library or ("growcalc" if "growcalc" in m.libraries else m.libraries[0])
    if lib not in m.libraries:
        raise ValueError(f"{m.name} is not in lib{lib} (it is in "
                         f"{', '.join('lib' + x for x in m.libraries)})")

    rc, n, rows, buf, text = _invoke(m, values, lib, int(aux_int), aux, mult, missing)
    if rc == 0:
        raise model_error(m, text, values, lib)
    if rc != 1 or not 0 <= n <= rows:
        raise LayoutError(f"{m.name} returned {rc} with {n} rows for a buffer of {rows}")
    if m.is_scalar:
        if n != 1:
            raise LayoutError(f"{m.name} returned {n} rows where it has one value")
        return float(buf[0])
    return records(m, buf[:n * m.n_columns])


def _invoke(m: catalogue.Model, values: Mapping[str, float], lib: str, aux_int: int = 0,
            aux_real: float = 0.0, multiplier: float = 1.0,
            missing: str = "report") -> tuple[int, int, int, np.ndarray, str]:
    """One native call: (return code, rows written, rows provided, buffer, text)."""
    rows = call_rows(m, values, missing)
    cols = m.n_columns
    size = rows * cols
    buf = np.empty(size + GUARD)
    buf[:size] = np.nan
    buf[size:] = _GUARD_VALUE
    n_rows = ctypes.c_int(0)
    err = ctypes.create_string_buffer(ERR_TEXT_SIZE)
    rc = _function(lib, m)(*values.values(), ctypes.byref(n_rows),
                           buf.ctypes.data,
                           err, aux_int, aux_real, multiplier)
    if buf[size:].tobytes() != _GUARD_BYTES:
        raise LayoutError(f"{m.name} wrote past the {rows} x {cols} result its catalogue entry declares")
    return rc, n_rows.value, rows, buf, err.value.decode("utf-8", "replace")
