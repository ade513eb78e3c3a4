"""The growcalc package: calling models by name, its errors, its arrays, and
the catalogue it is made from."""

import concurrent.futures
import math
import os
import re
import subprocess
import sys

import numpy as np
import pytest

import harness
from harness import close

import growcalc
from growcalc import _calling, _loader, catalogue

MARKLUND = "Biomass_stem_pine_Marklund"

# Plausible values by input name, for calls that every model of the
# catalogue must survive; a name not listed gets 1.0.
TYPICAL = {"BA": 20.0, "BA_total": 25.0, "D_gM": 20.0, "N": 800.0, "Age": 50.0, "A": 40.0,
           "H_gM": 16.0, "H": 16.0, "G": 20.0, "D": 20.0, "class_width": 2.0,
           "max_class_count": 60.0, "min_class_N": 1.0, "species": 1.0, "site": 3.0,
           "d": 20.0, "h": 18.0, "a": 60.0, "s": 1200.0, "region": 1.0, "soil": 0.0,
           "N_measured": 1.0, "N_model": 0.0, "lower_bound": 0.0, "delta_var": 1.0}


@pytest.fixture
def no_native_call(monkeypatch):
    """Fails the test if the call reaches the library."""
    def refuse(*args, **kwargs):
        raise AssertionError("the library was called")
    monkeypatch.setattr(_calling, "_function", refuse)


def typical_inputs(m, **override):
    values = {i.name: TYPICAL.get(i.name, 1.0) for i in m.user_inputs}
    values.update({k: v for k, v in override.items() if k in values})
    return values


# --- calls that succeed ---------------------------------------------------

def test_scalar_model_by_keyword_and_by_position():
    assert growcalc.call(MARKLUND, d=20, h=18) == 104.64298945189233
    assert growcalc.call(MARKLUND, 20, h=18) == 104.64298945189233
    assert growcalc.call(MARKLUND, h=18, d=20, multiplier=0.001) == 0.10464298945189233
    assert isinstance(growcalc.call(MARKLUND, d=np.float32(20), h=np.array(18)), float)
    assert math.isnan(growcalc.call(MARKLUND, d=20, h=math.nan))


def test_row_model_gives_named_columns():
    m = growcalc.model("Thinning_limits_KV_ZRV")
    rows = growcalc.call(m.name, H=16, G=30, species=2, q=5, region=1, site=2, soil=0, r=10)
    assert rows.dtype.names == m.column_names and rows.shape == (1,)
    assert close([float(v) for v in rows[0]], [32.551596, 22.542259, 20.542259, 5.0, 0.0], rel=1e-7)
    assert growcalc.call(m.name, H=16, G=33, species=2, q=5, region=1, site=2, soil=0, r=10)[0][3] == 15


def test_bounded_rows_never_exceed_the_bound():
    bounded = [m for m in growcalc.models() if m.row_bound]
    if not bounded:
        pytest.skip("no model with a row bound in the catalogue yet")
    seen_rows = False
    for m in bounded:
        for bound in (2.0, 3.0, 60.0):
            values = typical_inputs(m, **{m.row_bound: bound})
            try:
                rows = growcalc.call(m.name, **values)
            except growcalc.ModelError:
                continue
            assert len(rows) <= max(bound, m.min_rows), m.name
            assert rows.dtype.names == tuple(c.name for c in m.written_columns)
            seen_rows = seen_rows or len(rows) > 0
    assert seen_rows, "no bounded model gave rows for the typical inputs"


def test_every_model_answers_through_the_package():
    """Typical and all-zero inputs: each model answers with its declared
    layout or a ModelError, and never writes past what its entry declares
    (the guard behind the rows is checked on every call)."""
    for m in growcalc.models():
        written = tuple(c.name for c in m.written_columns)
        for values in (typical_inputs(m),
                       {i.name: (0.0 if i.name != m.row_bound else 10.0) for i in m.user_inputs}):
            try:
                out = growcalc.call(m.name, **values)
            except growcalc.ModelError as exc:
                assert exc.text.endswith(") "), (m.name, exc.text)
                continue
            if m.is_scalar:
                assert isinstance(out, float), m.name
            else:
                assert out.dtype.names == (written or ("value",)), m.name
                assert len(out) <= m.row_capacity(growcalc.resolve_inputs(m, (), values)), m.name
                for p in m.unwritten:
                    row, col = divmod(p, m.n_columns)
                    if row < len(out) and m.column_names[col] in written:
                        assert math.isnan(out[row][m.column_names[col]]), (m.name, p)


def test_calls_from_many_threads_agree():
    cases = [(MARKLUND, {"d": d, "h": h}) for d in range(1, 40) for h in (0, 5, 18, 30)]
    def run(case):
        try:
            return growcalc.call(case[0], **case[1])
        except growcalc.ModelError as exc:
            return exc.text
    expected = [run(c) for c in cases]
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        for _ in range(3):
            assert list(pool.map(run, cases)) == expected
    assert expected.count("h<=0(h=0) ") == 39  # each failure holds its own text only


# --- errors ---------------------------------------------------------------

@pytest.mark.parametrize("h, text", [(0, "h<=0(h=0) "), (-2.5, "h<=0(h=-2.5) ")])
def test_model_error_carries_the_models_text(h, text):
    with pytest.raises(growcalc.ModelError) as info:
        growcalc.call(MARKLUND, d=20, h=h)
    assert info.value.text == text
    assert info.value.model == MARKLUND and info.value.inputs == {"d": 20.0, "h": float(h)}
    assert info.value.failed_in == MARKLUND
    assert info.value.hint == growcalc.model(MARKLUND).hints.get("h<=0(h=%g) ")
    assert str(info.value).split("\n")[0] == f"{MARKLUND}: {text.strip()}"


@pytest.mark.parametrize("args, kwargs, exc, pattern", [
    ((), {"d": 20}, TypeError, "missing input h"),
    ((), {}, TypeError, "missing inputs d, h"),
    ((), {"d": 20, "h": 18, "x": 1}, TypeError, "no input 'x'"),
    ((), {"d": 20, "hh": 18}, TypeError, "did you mean h"),
    ((20,), {"d": 20, "h": 18}, TypeError, "'d' given twice"),
    ((20, 18, 1), {}, TypeError, "takes 2 inputs"),
    ((), {"d": "20", "h": 18}, TypeError, "d must be a real number, not str"),
    ((), {"d": None, "h": 18}, TypeError, "not NoneType"),
    ((), {"d": 1j, "h": 18}, TypeError, "not complex"),
    ((), {"d": [20], "h": 18}, TypeError, "not list"),
    ((), {"d": np.array([20.0]), "h": 18}, TypeError, "not ndarray"),
    ((), {"d": 10 ** 400, "h": 18}, ValueError, "too large"),
    ((), {"d": 20, "h": 18, "aux_int": 2 ** 40}, TypeError, "aux_int"),
    ((), {"d": 20, "h": 18, "library": "seedcalc"}, ValueError, "not in libseedcalc"),
])
def test_bad_inputs_are_refused_before_the_call(no_native_call, args, kwargs, exc, pattern):
    with pytest.raises(exc, match=re.escape(pattern)):
        growcalc.call(MARKLUND, *args, **kwargs)


def test_multiplier_only_for_models_that_take_one(no_native_call):
    m = next(m for m in growcalc.models() if not m.multiplier)
    with pytest.raises(TypeError, match="takes no multiplier"):
        growcalc.call(m.name, multiplier=2.0, **typical_inputs(m))


@pytest.mark.parametrize("bound", [math.nan, math.inf, 1e9])
def test_a_bound_that_cannot_size_a_buffer_is_refused(no_native_call, bound):
    m = next((m for m in growcalc.models() if m.row_bound), None)
    if m is None:
        pytest.skip("no model with a row bound in the catalogue yet")
    with pytest.raises(ValueError, match=m.row_bound):
        growcalc.call(m.name, **typical_inputs(m, **{m.row_bound: bound}))


@pytest.mark.parametrize("name, suggestion", [
    ("Biomass_stem_pine_Marklnd", MARKLUND),
    ("biomass_stem_pine_marklund", MARKLUND),
])
def test_unknown_model_suggests_close_names(no_native_call, name, suggestion):
    with pytest.raises(growcalc.UnknownModelError) as info:
        growcalc.call(name, d=20, h=18)
    assert suggestion in info.value.suggestions and suggestion in str(info.value)
    assert isinstance(info.value, KeyError)


def test_model_name_must_be_text(no_native_call):
    with pytest.raises(TypeError):
        growcalc.call(None)


# --- loading --------------------------------------------------------------

def test_lib_dir_variable_is_searched_first(tmp_path):
    src = os.path.join(harness.LIB_DIR, "libgrowcalc.so")
    os.symlink(src, tmp_path / "libgrowcalc.so")
    code = ("import growcalc; print(growcalc.library_path()); "
            f"print(repr(growcalc.call({MARKLUND!r}, d=20, h=18)))")
    env = dict(os.environ, GROWCALC_LIB_DIR=str(tmp_path),
               PYTHONPATH=os.path.join(harness.ROOT, "python"))
    out = subprocess.run([sys.executable, "-c", code], env=env, check=True,
                         capture_output=True, text=True).stdout.split()
    assert out == [str(tmp_path / "libgrowcalc.so"), "104.64298945189233"]


def test_missing_library_names_where_it_looked(monkeypatch, tmp_path):
    monkeypatch.setattr(_loader, "library_dirs", lambda: [str(tmp_path)])
    with pytest.raises(growcalc.NativeNotFound, match="GROWCALC_LIB_DIR"):
        _loader.library_path("seedcalc")
    with pytest.raises(ValueError):
        _loader.library_path("nosuchlib")


# --- the catalogue the package is made from -------------------------------

def test_inputs_do_not_collide_with_call_options():
    options = {"multiplier", "aux_int", "aux_real", "library", "name"}
    for m in growcalc.models():
        assert not options & set(m.input_names), m.name


def test_called_models_are_in_the_catalogue():
    names = {m.name for m in growcalc.models()}
    for m in growcalc.models():
        assert set(m.calls) <= names, (m.name, set(m.calls) - names)


@pytest.mark.parametrize("entry, why", [
    ({"name": "M", "inputs": [{"name": "n_rows"}]}, "clashes with the common tail"),
    ({"name": "M", "inputs": [{"name": "x"}, {"name": "x"}]}, "listed twice"),
    ({"name": "M", "inputs": [{"name": "2x"}]}, "cannot be a parameter name"),
    ({"name": "M", "result": {"rows": 1, "columns": [{"name": "a"}], "unwritten": [3]}}, "unwritten"),
    ({"name": "M", "result": {"rows": "bound"}}, "row bound bound is not an input"),
    ({"name": "M", "colour": "red"}, "unknown keys"),
])
def test_catalogue_refuses_entries_the_header_cannot_hold(tmp_path, entry, why):
    import json
    doc = {"subsystem": "t", "families": [{"family": "f", "models": [entry]}]}
    (tmp_path / "t.json").write_text(json.dumps(doc))
    with pytest.raises(ValueError, match=re.escape(why)):
        catalogue.load(str(tmp_path))


def test_version_is_the_projects():
    with open(os.path.join(harness.ROOT, "CMakeLists.txt")) as fh:
        version = re.search(r"project\(growcalc VERSION ([0-9.]+)", fh.read()).group(1)
    assert growcalc.__version__ == version


def test_model_reference_is_up_to_date():
    tool = os.path.join(harness.ROOT, "tools", "gen_docs.py")
    run = subprocess.run([sys.executable, tool, "--check"], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr + " (run tools/gen_docs.py)"
