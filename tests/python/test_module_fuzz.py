"""The extension modules against generated arguments (hypothesis): whatever
numbers and arrays the framework passes, goalfun and stemcut answer with a
value or their documented error value, never write outside the arrays they
are given and raise nothing but TypeError where a type is wrong.  Arrays
are views into larger buffers whose tails are checked after every call;
the sanitizer build runs the same cases under AddressSanitizer."""

import math
import sys

import numpy as np
import pytest

from harness import MODULE_DIR

hypothesis = pytest.importorskip("hypothesis", reason="hypothesis is not installed")
from hypothesis import HealthCheck, given, settings  # noqa: E402
from hypothesis import strategies as st  # noqa: E402

sys.path.insert(0, MODULE_DIR)
import goalfun  # noqa: E402
import stemcut  # noqa: E402

FILL = -7777.25
TAIL = 16  # checked elements behind every array view

# Boundary values first, then any double.
BOUNDARY = [0.0, -0.0, 1.0, -1.0, 0.5, 1.3, math.nan, math.inf, -math.inf, 5e-324, 1e-300,
            1e300, 1.7976931348623157e308, -1.7976931348623157e308, 2.0 ** 31, 1e9]
doubles = st.one_of(st.sampled_from(BOUNDARY), st.floats(allow_nan=True, allow_infinity=True))
ints = st.one_of(st.sampled_from([0, 1, -1, 2, 3, 20, 100, 2 ** 31 - 1, -2 ** 31]),
                 st.integers(-2 ** 31, 2 ** 31 - 1))
SETTINGS = settings(max_examples=300, deadline=None, derandomize=True,
                    suppress_health_check=[HealthCheck.too_slow])


def guarded(shape, dtype=float, fill=FILL):
    """An array of `shape` at the front of a larger buffer; the tail tells
    whether anything was written past it."""
    size = int(np.prod(shape))
    buf = np.full(size + TAIL, fill, dtype=dtype)
    return buf[:size].reshape(shape), buf


def tail_intact(buf, fill=FILL):
    tail = buf[-TAIL:]
    return bool(np.all(tail == fill))


@SETTINGS
@given(rows=st.integers(0, 40), cols=st.sampled_from([1, 2, 3, 4]), species=ints, n=ints,
       dbh=doubles, height=doubles, step=doubles)
def test_compute_treestem_stays_in_its_array(rows, cols, species, n, dbh, height, step):
    stem, buf = guarded((rows, cols))
    total = stemcut.compute_treestem(stem, species, n, dbh, height, step)
    assert tail_intact(buf)
    if isinstance(total, int):
        # an argument error: -1, nothing written
        assert total == -1 and np.all(buf == FILL)
    else:
        assert isinstance(total, float)
        assert n <= 0 or np.all(stem[n:] == FILL)  # rows beyond n untouched


@SETTINGS
@given(points=st.integers(0, 30), n=ints, n_log_types=ints, log_rows=st.integers(0, 4), step=doubles,
       stem_values=st.lists(doubles, min_size=90, max_size=90),
       log_values=st.lists(doubles, min_size=16, max_size=16))
def test_bucking_algorithm_stays_in_its_arrays(points, n, n_log_types, log_rows, step, stem_values,
                                               log_values):
    stem, stem_buf = guarded((points, 3))
    stem[...] = np.array(stem_values[:points * 3]).reshape(points, 3)
    stem_buf[-TAIL:] = FILL
    logs, logs_buf = guarded((log_rows, 4))
    logs[...] = np.array(log_values[:log_rows * 4]).reshape(log_rows, 4)
    volume, volume_buf = guarded((points,), fill=0.0)
    value, value_buf = guarded((points,), fill=0.0)
    best_log, log_buf = guarded((points,))
    best_start, start_buf = guarded((points,), dtype=np.int32, fill=-31337)
    rc = stemcut.bucking_algorithm(n, n_log_types, step, stem, logs, volume, value, best_log, best_start)
    assert isinstance(rc, int)
    for buf, fill in [(stem_buf, FILL), (logs_buf, FILL), (volume_buf, 0.0), (value_buf, 0.0),
                      (log_buf, FILL), (start_buf, -31337)]:
        assert tail_intact(buf, fill)


class UFunc:
    def __init__(self, type, midpoint, x, y):
        self.type, self.midpoint, self.x, self.y = type, midpoint, x, y


class Sub:
    def __init__(self, ufunc):
        self.ufunc = ufunc


@SETTINGS
@given(type=st.sampled_from(["linear", "LINEAR", "step", "", "linear\0x", 0, None]),
       midpoint=st.sampled_from([True, False, 0, 1, None]), x=doubles, y=doubles,
       value=doubles, maxvalue=doubles)
def test_value2utility_answers_or_raises_type_error(type, midpoint, x, y, value, maxvalue):
    try:
        result, message = goalfun._value2utility(Sub(UFunc(type, midpoint, x, y)), value, maxvalue)
    except TypeError:
        return
    # a utility, or None with the message of an unknown type
    assert isinstance(message, str)
    assert isinstance(result, float) if message == "" else result is None
