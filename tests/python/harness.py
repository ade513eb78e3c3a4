"""Calling the libraries as the framework does: ctypes, full parameter list."""

import ctypes
import json
import math
import os
import re
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD_DIR = os.environ.get("GROWCALC_BUILD_DIR", os.path.join(ROOT, "build", "release"))
LIB_DIR = os.path.join(BUILD_DIR, "lib")
MODULE_DIR = os.path.join(BUILD_DIR, "modules")
SANITIZED = os.environ.get("GROWCALC_SANITIZED") == "1"

sys.path.insert(0, os.path.join(ROOT, "python"))
from growcalc import catalogue  # noqa: E402

# tools/gen_fuzz_corpus.py sets this to record every call the tests make
# (their worked examples become the seeds of the fuzz and thread drivers).
_record_path = os.environ.get("GROWCALC_RECORD_CALLS")
RECORD = open(_record_path, "a", encoding="utf-8") if _record_path else None

SENTINEL = -7777.25          # fills result before a call
ROWS_SENTINEL = -31337       # fills *n_rows before a call
GUARD = 64                   # sentinel doubles kept beyond the result rows


def load(lib):
    return ctypes.CDLL(os.path.join(LIB_DIR, f"lib{lib}.so"))


def bind(library, name, n_inputs):
    fn = getattr(library, name)
    fn.argtypes = ([ctypes.c_double] * n_inputs
                   + [ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_double),
                      ctypes.c_char_p, ctypes.c_int, ctypes.c_double, ctypes.c_double])
    fn.restype = ctypes.c_int
    return fn


class Outcome:
    """What one call returned and left in the caller's storage."""

    def __init__(self, rc, n_rows, values, cols, text):
        self.rc, self.n_rows, self.values, self.cols, self.text = rc, n_rows, values, cols, text

    @property
    def rows(self):
        c = self.cols
        return [self.values[i:i + c] for i in range(0, len(self.values), c)]

    def __iter__(self):  # rc, n_rows, rows, text
        return iter((self.rc, self.n_rows, self.rows, self.text))

    @property
    def untouched(self):
        return self.n_rows == ROWS_SENTINEL and all(v == SENTINEL for v in self.values)


_G = r"-?(?:nan|inf|[0-9]+(?:\.[0-9]+)?(?:e[+-][0-9]{3,})?)"
_TEXT_PATTERNS = {}


def text_pattern(name):
    """A regular expression for what a failing call of `name` may append:
    one or more of the catalogue's error texts of the model and of every
    model it calls, each "%g" standing for a number as the models print it."""
    if name not in _TEXT_PATTERNS:
        models = catalogue.by_name()
        texts, todo, seen = set(), [name], set()
        while todo:
            m = models[todo.pop()]
            if m.name in seen:
                continue
            seen.add(m.name)
            texts.update(m.errors)
            todo.extend(m.calls)
        alternatives = sorted((re.escape(t).replace("%g", _G) for t in texts), key=len, reverse=True)
        _TEXT_PATTERNS[name] = re.compile("(?:" + "|".join(alternatives) + ")+" if texts else "(?!)")
    return _TEXT_PATTERNS[name]


def call(library, name, *inputs, rows=1, cols=1, err=b"", multiplier=1.0,
         aux_int=0, aux_real=0.0, text_size=8192, prefill=None):
    """Calls one model with the full parameter list.

    result holds rows * cols doubles filled with SENTINEL (or `prefill`, a
    list of that length), followed by a guard of GUARD sentinels that no model
    may touch; the guard is checked here on every call."""
    fn = bind(library, name, len(inputs))
    if RECORD is not None:
        RECORD.write(json.dumps([name, [float(x) for x in inputs], float(multiplier)]) + "\n")
    size = rows * cols
    buf = (ctypes.c_double * (size + GUARD))(*([SENTINEL] * (size + GUARD)))
    if prefill is not None:
        for i, v in enumerate(prefill):
            buf[i] = v
    n_rows = ctypes.c_int(ROWS_SENTINEL)
    text = ctypes.create_string_buffer(err, text_size)
    rc = fn(*[float(x) for x in inputs], ctypes.byref(n_rows), buf, text,
            aux_int, aux_real, multiplier)
    guard = list(buf[size:])
    assert all(v == SENTINEL for v in guard), f"{name} wrote past its {rows} x {cols} result"
    if rc == 0 and len(text.value) < text_size - 1:
        # Every failure text a test meets is a run of the catalogue's texts.
        added = text.value[len(err):].decode("latin-1")
        assert text.value.startswith(err) and text_pattern(name).fullmatch(added), \
            f"{name}{tuple(inputs)}: {added!r} is not a run of its catalogue errors"
    return Outcome(rc, n_rows.value, list(buf[:size]), cols, text.value)


def close(actual, expected, rel=1e-12, abs_tol=0.0):
    """NaN equals NaN, infinities compare exactly, others within rel."""
    if isinstance(expected, (list, tuple)):
        return (isinstance(actual, (list, tuple)) and len(actual) == len(expected)
                and all(close(a, e, rel, abs_tol) for a, e in zip(actual, expected)))
    if math.isnan(expected):
        return math.isnan(actual)
    if math.isinf(expected):
        return actual == expected
    return math.isclose(actual, expected, rel_tol=rel, abs_tol=abs_tol)


def stem_module():
    """growcalc.stem, or a skip where the stemcut module is not built."""
    import pytest
    import growcalc
    try:
        growcalc.extension("stemcut")
    except ImportError:
        pytest.skip("the stemcut module is not built")
    from growcalc import stem
    return stem


def tree_of_bytes(root):
    """Every file under root (relative path -> bytes)."""
    out = {}
    for folder, _, files in os.walk(root):
        for f in files:
            path = os.path.join(folder, f)
            with open(path, "rb") as fh:
                out[os.path.relpath(path, root)] = fh.read()
    return out


def cli_env():
    """The environment of a growcalc command run as a subprocess: the
    package from the source tree, Matplotlib without a screen; under the
    sanitizers, libstdc++ preloaded after the sanitizer runtime (Matplotlib's
    C++ extensions throw, and an interpreter not linked with libstdc++ then
    needs it loaded too)."""
    import subprocess
    env = dict(os.environ, PYTHONPATH=os.path.join(ROOT, "python"), MPLBACKEND="Agg")
    if SANITIZED and env.get("LD_PRELOAD"):
        stdcxx = subprocess.run(["g++", "-print-file-name=libstdc++.so"], capture_output=True,
                                text=True).stdout.strip()
        env["LD_PRELOAD"] += " " + os.path.realpath(stdcxx)
    return env
