"""goalfun._value2utility as the framework calls it."""

import gc
import math
import subprocess
import sys
import textwrap
import traceback

import numpy as np
import pytest

from harness import MODULE_DIR

sys.path.insert(0, MODULE_DIR)
import goalfun  # noqa: E402

f = goalfun._value2utility


class UFunc:
    def __init__(self, type="linear", midpoint=False, **attrs):
        self.type = type
        self.midpoint = midpoint
        self.__dict__.update(attrs)


class Sub:
    def __init__(self, ufunc):
        self.ufunc = ufunc


def sub(midpoint=None, type="linear"):
    """A sub-objective, with breakpoint (x, y) when midpoint is given."""
    if midpoint is None:
        return Sub(UFunc(type))
    x, y = midpoint
    return Sub(UFunc(type, True, x=x, y=y))


def single(v):
    return float(np.float32(v))


# ---------------------------------------------------------------- module

def test_module_attributes_in_binding_order():
    names = [n for n in vars(goalfun) if not n.startswith("__")]
    assert names == ["_value2utility", "np", "math", "DTYPE_INT", "DTYPE_FLOAT"]
    assert goalfun.np is np and goalfun.math is math
    assert goalfun.DTYPE_INT is np.int32 and goalfun.DTYPE_FLOAT is np.float32
    assert f.__doc__ == "Transform real values to utilities\n    "
    assert goalfun.__doc__


FAKE_TYPES = "dtype = flatiter = broadcast = ndarray = ufunc = type\n"


@pytest.mark.parametrize("fake_numpy, caught", [
    ("raise ImportError('no numpy here')\n", "ImportError: no numpy here"),
    ("dtype = flatiter = broadcast = ndarray = type\nufunc = 3\n",
     "TypeError: numpy.ufunc is not a type object"),
    (FAKE_TYPES + "float32 = 1\n", "AttributeError: module 'numpy' has no attribute 'int32'"),
    (FAKE_TYPES + "int32 = 1\n", "AttributeError: module 'numpy' has no attribute 'float32'"),
])
def test_import_fails_with_the_error_of_the_failing_step(tmp_path, fake_numpy, caught):
    fake = tmp_path / "numpy"
    fake.mkdir()
    (fake / "__init__.py").write_text(fake_numpy)
    code = textwrap.dedent(f"""
        import sys
        sys.path[:0] = [{str(tmp_path)!r}, {MODULE_DIR!r}]
        try:
            import goalfun
        except Exception as exc:
            print(f"{{type(exc).__name__}}: {{exc}}", "goalfun" in sys.modules)
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert out.stdout.strip() == caught + " False"


# ---------------------------------------------------------------- values

@pytest.mark.parametrize("midpoint, value, maxvalue, utility", [
    (None, 25, 100, 0.25), (None, 50, 100, 0.5), (None, 100, 100, 1.0),
    (None, 150, 100, 1.5), (None, -50, 100, -0.5),
    ((20, 0.75), 10, 100, 0.375),            # lower segment, t = 0.5
    ((20, 0.75), 20, 100, 0.75),             # exactly at x: lower segment
    ((20, 0.75), 60, 100, 0.875),            # upper segment, t = 0.5
    ((20, 0.75), 180, 100, 1.25),            # upper segment extended
    ((20, 0.75), -20, 100, -0.75),           # lower segment extended
    (None, 5, 0, 0.0), (None, -5, 0, 0.0), (None, 0, 0, 0.0),   # breakpoint (0, 0.5): no span
    ((100, 0.5), 150, 100, 0.0), ((120, 0.5), 150, 100, 0.0),   # x >= maxvalue
    ((0, 0.5), -3, 100, 0.0), ((-10, 0.5), -30, 100, 0.0),      # x <= 0
    ((20, 0.8), 10, 100, 0.4000000059604645),                   # single precision
    # The span 100 - 11.2 is rounded to single precision, t is double: all
    # single or all double arithmetic would give 0.9134459495544434.
    ((11.2, 0.58), 81.7, 100, 0.9134458899497986),
    ((20, 0.75), math.nan, 100, math.nan),   # NaN takes the lower segment
    (None, 1e300, 100, math.nan),            # inf in single precision: inf - inf
])
def test_utilities(midpoint, value, maxvalue, utility):
    result, message = f(sub(midpoint), value, maxvalue)
    assert message == ""
    assert type(result) is float
    if math.isnan(utility):
        assert math.isnan(result)
    else:
        assert result == utility
    assert math.isnan(result) or result == single(result)


def test_value_and_maxvalue_are_rounded_to_single_precision():
    # 0.1 in single precision is not 0.1: value / maxvalue shows it.
    result, _ = f(sub(), 0.1, 1.0)
    assert result == single(0.1) and result != 0.1


def test_numbers_of_any_kind_convert():
    class Half:
        def __float__(self):
            return 50.0
    assert f(sub(), Half(), np.int64(100)) == (0.5, "")
    assert f(sub((np.float32(20), np.float64(0.75))), True, 100) == (single(0.75 / 20), "")


@pytest.mark.parametrize("type_value, shown", [
    ("quadratic", "quadratic"), ("Linear", "Linear"), ("", ""), (3, "3"), (("exp",), "exp")])
def test_other_types_are_reported_not_raised(type_value, shown):
    assert f(sub(type=type_value), 10, 100) == (
        None, f"Invalid subobjective function type: '{shown}'")


def test_type_compares_by_equality():
    class Name(str):
        pass
    assert f(sub(type=Name("linear")), 25, 100) == (0.25, "")


# ---------------------------------------------------------------- attribute reads

def assert_entry(info):
    """The traceback runs from the test through goalfun._value2utility."""
    names = [entry.name for entry in traceback.extract_tb(info.tb)]
    assert names[1] == "goalfun._value2utility", names


class Recorder:
    """A sub whose every fetch of ufunc and of its attributes is logged."""

    def __init__(self, **attrs):
        self.log = []
        self.attrs = attrs

    @property
    def ufunc(self):
        self.log.append("ufunc")
        recorder = self

        class Reads:
            def __getattr__(self, name):
                recorder.log.append(name)
                if name not in recorder.attrs:
                    raise AttributeError(name)
                return recorder.attrs[name]
        return Reads()


@pytest.mark.parametrize("attrs, reads", [
    (dict(midpoint=False, type="linear"), ["ufunc", "midpoint", "ufunc", "type"]),
    (dict(midpoint=True, x=20, y=0.75, type="linear"),
     ["ufunc", "midpoint", "ufunc", "x", "ufunc", "y", "ufunc", "type"]),
    (dict(midpoint=0, type="quad"), ["ufunc", "midpoint", "ufunc", "type", "ufunc", "type"]),
    (dict(midpoint=[1], x=20, y=0.75, type="quad"),
     ["ufunc", "midpoint", "ufunc", "x", "ufunc", "y", "ufunc", "type", "ufunc", "type"]),
])
def test_attribute_reads_in_order(attrs, reads):
    rec = Recorder(**attrs)
    f(rec, 10, 100)
    assert rec.log == reads


def test_arguments_convert_before_any_attribute_is_read():
    rec = Recorder(midpoint=False, type="linear")
    with pytest.raises(TypeError):
        f(rec, "ten", 100)
    with pytest.raises(TypeError):
        f(rec, 10, None)
    assert rec.log == []


class BadTruth:
    def __bool__(self):
        raise ZeroDivisionError("no truth")


@pytest.mark.parametrize("subobjective, error, reads", [
    (object(), AttributeError, None),
    (Recorder(type="linear"), AttributeError, ["ufunc", "midpoint"]),
    (Recorder(midpoint=False), AttributeError, ["ufunc", "midpoint", "ufunc", "type"]),
    (Recorder(midpoint=True, y=0.5, type="quadratic"), AttributeError,
     ["ufunc", "midpoint", "ufunc", "x"]),            # x is read before type
    (Recorder(midpoint=True, x=20, type="linear"), AttributeError,
     ["ufunc", "midpoint", "ufunc", "x", "ufunc", "y"]),
    (Recorder(midpoint=True, x="20", y=0.5, type="linear"), TypeError,
     ["ufunc", "midpoint", "ufunc", "x"]),
    (Recorder(midpoint=BadTruth(), type="linear"), ZeroDivisionError, ["ufunc", "midpoint"]),
])
def test_attribute_errors_propagate_with_a_traceback_entry(subobjective, error, reads):
    with pytest.raises(error) as info:
        f(subobjective, 10, 100)
    assert info.type is error
    assert_entry(info)
    if reads is not None:
        assert subobjective.log == reads


# ---------------------------------------------------------------- argument binding

S = sub()
NAME = "_value2utility()"


@pytest.mark.parametrize("args, kwargs, text", [
    ((S, 10), {}, f"{NAME} takes exactly 3 positional arguments (2 given)"),
    ((), {}, f"{NAME} takes exactly 3 positional arguments (0 given)"),
    ((S, 10, 100, 1), {}, f"{NAME} takes exactly 3 positional arguments (4 given)"),
    ((S, 10, 100, 1), {"value": 1}, f"{NAME} takes exactly 3 positional arguments (4 given)"),
    ((S,), {"maxvalue": 100}, f"{NAME} takes exactly 3 positional arguments (1 given)"),
    ((S, 10), {"other": 100}, f"{NAME} takes exactly 3 positional arguments (2 given)"),
    ((), {"value": 10, "maxvalue": 100}, f"{NAME} takes exactly 3 positional arguments (0 given)"),
    ((S, 10, 100), {"other": 1}, f"{NAME} got an unexpected keyword argument 'other'"),
    ((S, 10), {"maxvalue": 100, "Value": 1}, f"{NAME} got an unexpected keyword argument 'Value'"),
    ((S, 10, 100), {"value": 1}, f"{NAME} got multiple values for keyword argument 'value'"),
    ((S,), {"value": 1, "maxvalue": 2, "sub": S},
     f"{NAME} got multiple values for keyword argument 'sub'"),
    ((S, 10, 100), {1: 2}, f"{NAME} keywords must be strings"),
    ((S,), {"value": 1, "maxvalue": 2, 3: 4}, f"{NAME} keywords must be strings"),
])
def test_argument_errors(args, kwargs, text):
    with pytest.raises(TypeError) as info:
        f(*args, **kwargs)
    assert str(info.value) == text
    assert_entry(info)


@pytest.mark.parametrize("args, kwargs", [
    ((S, 25), {"maxvalue": 100}),
    ((S,), {"maxvalue": 100, "value": 25}),
    ((), {"sub": S, "value": 25, "maxvalue": 100}),
    ((), {"maxvalue": 100, "value": 25, "sub": S}),
])
def test_keyword_calls(args, kwargs):
    assert f(*args, **kwargs) == (0.25, "")


# ---------------------------------------------------------------- reference counts

def test_keyword_arguments_stay_alive_while_the_call_runs():
    # A caller from C may hand in a dict that Python code reached during the
    # call empties: the arguments taken from it must outlive that.
    code = textwrap.dedent(f"""
        import ctypes, sys
        sys.path.insert(0, {MODULE_DIR!r})
        import goalfun

        class UFunc:
            type, midpoint = "linear", False

        class Sub:
            ufunc = UFunc()

        kwargs = {{}}

        class Value:
            def __float__(self):
                kwargs.clear()
                return 25.0

        kwargs.update(sub=Sub(), value=Value(), maxvalue=100)
        call = ctypes.pythonapi.PyObject_Call
        call.restype = ctypes.py_object
        call.argtypes = [ctypes.py_object] * 3
        print(call(goalfun._value2utility, (), kwargs))
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert (out.returncode, out.stdout.strip()) == (0, "(0.25, '')"), out.stderr


@pytest.mark.parametrize("args", [
    (sub(), 25, 100), (sub((20, 0.75)), 60.0, 100.0), (sub(type="quad"), 1, 2),
    (object(), 1, 2), (Sub(UFunc(midpoint=True, y=1)), 1, 2), (sub(), 1), (sub(), 1, 2, 3),
])
def test_calls_leave_allocated_blocks_flat(args):
    def once():
        try:
            f(*args)
        except (TypeError, AttributeError):
            pass
    for _ in range(1000):
        once()
    gc.collect()
    before = sys.getallocatedblocks()
    for _ in range(100_000):
        once()
    gc.collect()
    grown = sys.getallocatedblocks() - before
    assert grown < 1000   # one leaked object per call would be 100000
