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
    assert math.isnan(growcalc.call(MARKLUND, d=20, h=math.nan, missing="propagate"))


@pytest.mark.parametrize("name, inputs, text", [
    (MARKLUND, {"d": 20, "h": math.nan}, "missing input h"),
    ("Fix_D_gM_for_JohnsonSB_pine", {"D_gM": 40, "A": math.nan}, "missing input A"),
    ("Diameter_distribution_ZRV", {"D_gM": math.nan, "species": math.nan}, "missing inputs D_gM, species"),
])
def test_a_missing_input_is_not_modelled(no_native_call, name, inputs, text):
    m = growcalc.model(name)
    with pytest.raises(growcalc.MissingInput) as info:
        growcalc.call(name, **typical_inputs(m, **inputs))
    assert info.value.text == text and str(info.value) == f"{name}: {text}"
    assert isinstance(info.value, growcalc.ModelError) and info.value.failed_in == name
    with pytest.raises(ValueError, match="missing must be one of 'report', 'propagate'"):
        growcalc.call(name, missing="drop", **typical_inputs(m))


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
                assert len(out) <= growcalc.row_capacity(m, growcalc.resolve_inputs(m, (), values)), m.name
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
        growcalc.call(m.name, missing="propagate", **typical_inputs(m, **{m.row_bound: bound}))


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


# --- what the catalogue adds to a call: defaults, fixed inputs, codes ------

KILKKI = "Diameter_distribution_spruce_Weibull_Kilkki"
NORMAL_H = "Normal_height_distribution"
THINNING = "Thinning_limits_KV_ZRV"


@pytest.mark.parametrize("name, given, technical", [
    (KILKKI, dict(BA=20, D_gM=25), dict(class_width=2, max_class_count=60, min_class_N=1)),
    ("Diameter_distribution_pine_JohnsonSB_Siipilehto", dict(D_gM=20, A=30, delta_var=5, BA=20),
     dict(class_width=2, max_class_count=60, min_class_N=1, lower_bound=0)),
])
def test_left_out_technical_inputs_take_their_defaults(name, given, technical):
    assert growcalc.call(name, **given).tobytes() == growcalc.call(name, **given, **technical).tobytes()
    narrow = growcalc.call(name, **given, class_width=1)    # a given one replaces its default
    assert narrow.tobytes() == growcalc.call(name, **given, **dict(technical, class_width=1)).tobytes()
    assert len(narrow) != len(growcalc.call(name, **given))


def test_results_are_the_librarys_bit_for_bit():
    """The package passes fixed and default inputs in the C order and
    returns exactly the written columns of what the library wrote."""
    lib = harness.load("growcalc")
    m = growcalc.model(NORMAL_H)
    out = harness.call(lib, NORMAL_H, 15.0, 800.0, 7.0, 1.0, 0.0, rows=7, cols=5)
    rows = growcalc.call(NORMAL_H, 15, 800, 7, 1)          # unused is no input of the package
    assert rows.dtype.names == ("mid_height", "stems") == tuple(c.name for c in m.written_columns)
    assert rows["mid_height"].tolist() == [r[0] for r in out.rows]
    assert rows["stems"].tolist() == [r[2] for r in out.rows]
    kilkki = harness.call(lib, KILKKI, 20.0, 25.0, 2.0, 60.0, 1.0, rows=60, cols=2)
    assert growcalc.call(KILKKI, BA=20, D_gM=25).view(np.float64).tolist() \
        == [v for r in kilkki.rows[:kilkki.n_rows] for v in r]


def test_fixed_inputs_vanish_from_the_signature(no_native_call):
    m = growcalc.model(NORMAL_H)
    assert [i.name for i in m.user_inputs] == ["H_gM", "N", "HEIGHT_CLASS_NUM", "sd_code"]
    values = growcalc.resolve_inputs(m, (15, 800, 7, 1))
    assert values == {"H_gM": 15.0, "N": 800.0, "HEIGHT_CLASS_NUM": 7.0, "sd_code": 1.0, "unused": 0.0}
    assert growcalc.resolve_inputs(m, (15, 800, 7, 1), {"unused": 0}) == values   # the same value: accepted
    with pytest.raises(TypeError, match="'unused' is read by no model"):
        growcalc.call(NORMAL_H, 15, 800, 7, 1, unused=1)
    with pytest.raises(TypeError, match="takes 4 inputs"):
        growcalc.call(NORMAL_H, 15, 800, 7, 1, 0)


def test_codes_go_by_name_or_number():
    by_number = growcalc.call(THINNING, H=16, G=30, species=2, q=5, region=1, site=2, soil=0, r=10)
    for names in (dict(species="spruce", region="southern", site="OMT", soil="mineral"),
                  dict(species="SPRUCE", region="Southern", site="omt", soil=0)):
        given = dict(dict(H=16, G=30, q=5, r=10, species=2, region=1, site=2, soil=0), **names)
        assert growcalc.call(THINNING, **given).tobytes() == by_number.tobytes()


@pytest.mark.parametrize("given, pattern", [
    (dict(species="sprce"), "did you mean spruce"),
    (dict(site="MTT"), "site"),
    (dict(region=""), "region"),
])
def test_unknown_code_names_are_refused_with_the_closest(no_native_call, given, pattern):
    base = dict(H=16, G=30, species=2, q=5, region=1, site=2, soil=0, r=10)
    with pytest.raises(ValueError, match=pattern):
        growcalc.call(THINNING, **dict(base, **given))
    with pytest.raises(TypeError, match="must be a real number"):
        growcalc.call(THINNING, **dict(base, q="five"))     # an input without codes takes numbers


# --- errors of models that call others ------------------------------------

SELECTOR = "Diameter_distribution_ZRV"
SELECTOR_STAND = dict(BA=20, BA_total=22, D_gM=30, delta_var=20, Age=40, A=20, N=0, species="pine",
                      N_measured=0, N_model=0, site="MT")


@pytest.mark.parametrize("given, failed_in, text", [
    ({}, "Diameter_distribution_pine_JohnsonSB_Siipilehto",
     "D_gM>=upper_bound(D_gM=30upper_bound=26.414) "),
    (dict(D_gM=60, N=600, N_measured=1, N_model=1),
     "Diameter_distribution_pine_with_stem_number_JohnsonSB_Siipilehto",
     "g<0(g=-1.49888) D_gM>=upper_bound(D_gM=60upper_bound=41.7971) "),
])
def test_a_selector_names_the_model_whose_check_failed(given, failed_in, text):
    with pytest.raises(growcalc.ModelError) as info:
        growcalc.call(SELECTOR, **dict(SELECTOR_STAND, **given))
    exc = info.value
    assert (exc.model, exc.failed_in, exc.text) == (SELECTOR, failed_in, text)
    called = growcalc.model(failed_in)
    hints = [called.hints[e] for e in called.errors if e in called.hints
             and _calling._pattern(e).search(text)]
    assert hints and exc.hint == " ".join(hints)
    assert failed_in in str(exc) and exc.hint in str(exc)


def test_the_pine_bound_hint_points_to_the_fix():
    with pytest.raises(growcalc.ModelError) as info:
        growcalc.call(SELECTOR, **SELECTOR_STAND)
    assert "Fix_D_gM_for_JohnsonSB_pine" in info.value.hint
    fixed = growcalc.call("Fix_D_gM_for_JohnsonSB_pine", D_gM=30, A=20)
    assert len(growcalc.call(SELECTOR, **dict(SELECTOR_STAND, D_gM=fixed))) > 0


@pytest.mark.parametrize("error, text, matches", [
    ("h<=0(h=%g) ", "h<=0(h=-2.5) ", True),
    ("h<=0(h=%g) ", "h<=0(h=-1e-005) ", True),
    ("h<=0(h=%g) ", "h<=0(h=nan) h<=0(h=-inf) ", True),
    ("D_gM>=upper_bound(D_gM=%gupper_bound=%g) ", "D_gM>=upper_bound(D_gM=18.2upper_bound=17.6455) ", True),
    ("h<=0(h=%g) ", "d<=0(d=0) ", False),
    ("N/BA<0(N=%g,BA=%g) ", "N/BA<0(N=-1) ", False),
])
def test_error_texts_are_matched_with_their_values(error, text, matches):
    assert bool(_calling._pattern(error).search(text)) is matches


# --- one rule for the rows of a result ------------------------------------

@pytest.mark.parametrize("bound, rows", [(0.5, 1), (2.5, 3), (7, 7), (0, 0), (-3, 0),
                                         (catalogue.MAX_ROWS, catalogue.MAX_ROWS)])
def test_row_capacity_is_never_below_the_bound(bound, rows):
    m = growcalc.model(NORMAL_H)
    values = growcalc.resolve_inputs(m, (15, 800, bound, 1))
    assert growcalc.row_capacity(m, values) == max(rows, m.min_rows)


@pytest.mark.parametrize("bound", [catalogue.MAX_ROWS + 1, 2e6, math.inf, math.nan])
def test_row_capacity_refuses_what_it_cannot_hold(bound):
    m = growcalc.model(NORMAL_H)
    with pytest.raises(ValueError, match="HEIGHT_CLASS_NUM"):
        growcalc.row_capacity(m, growcalc.resolve_inputs(m, (15, 800, bound, 1)))
    with pytest.raises(ValueError, match="HEIGHT_CLASS_NUM"):
        growcalc.row_capacity(m, {})


def test_one_lookup_serves_package_and_catalogue(no_native_call):
    for find in (growcalc.model, catalogue.find):
        with pytest.raises(growcalc.UnknownModelError) as info:
            find("Biomass_stem_pine_Marklnd")
        assert info.value.suggestions[0] == MARKLUND
    assert _loader.LIBRARIES is catalogue.LIBRARIES


# --- stems, in m, cm and m3 -----------------------------------------------

stem_module = harness.stem_module


def test_stem_profile_and_bucking_in_si_units():
    stem = stem_module()
    s = stem.profile("pine", dbh=20, height=18, step=1.0, n_sections=20)
    # the stump first (0.106256 m, volume 0), then stemcut's worked example
    assert s.species == 1 and s.heights[0] == pytest.approx(0.106256, abs=1e-9) and s.volumes[0] == 0
    assert s.heights[1] == pytest.approx(1.10626, abs=1e-5) and len(s.heights) == 21
    assert s.diameters[1] == pytest.approx(20.413, abs=1e-3)
    assert s.volume == pytest.approx(0.269856, abs=1e-6)             # 2698.56 cm²·m
    assert s.volumes[-1] == s.volume
    b = stem.best_bucking(s, [stem.LogType(1, min_top=15, length=4, price=500),
                              stem.LogType(2, min_top=8, length=3, price=300)])
    # logs from the stump: a fourth log fits (the module's example, a section higher, has 102.339)
    assert [lg.ident for lg in b.logs] == [1.0, 2.0, 2.0, 2.0] and b.logs[0].bottom == s.heights[0]
    assert b.value == pytest.approx(102.780, abs=1e-3)
    assert b.volume == pytest.approx(sum(lg.volume for lg in b.logs), rel=1e-12)
    prices = {1.0: 500, 2.0: 300}
    for lg in b.logs:
        assert lg.value == pytest.approx(prices[lg.ident] * lg.volume, rel=1e-12)
        assert lg.length == lg.top - lg.bottom and 0 < lg.volume < s.volume
    assert stem.best_bucking(s, [(1, 15, 4, 500), (2, 8, 3, 300)]) == b


@pytest.mark.parametrize("call, exc", [
    (lambda stem: stem.profile("oak", 20, 18), ValueError),
    (lambda stem: stem.profile(1.5, 20, 18), TypeError),
    (lambda stem: stem.profile(1, 20, 1.0), ValueError),
    (lambda stem: stem.best_bucking(np.zeros((3, 3)), [(1, 15, 4, 500)]), TypeError),
    (lambda stem: stem.best_bucking(stem.profile(1, 20, 18), [(1, 15, 0, 500)]), ValueError),
])
def test_stem_arguments_are_checked(call, exc):
    with pytest.raises(exc):
        call(stem_module())


# --- types ------------------------------------------------------------------

@pytest.mark.skipif(harness.SANITIZED, reason="the type check runs once, in the release run")
def test_package_is_typed_and_passes_its_type_check():
    pytest.importorskip("mypy", reason="mypy is not installed (requirements-dev.txt)")
    assert os.path.isfile(os.path.join(harness.ROOT, "python", "growcalc", "py.typed"))
    run = subprocess.run([sys.executable, "-m", "mypy", "--no-incremental", "--cache-dir", os.devnull, "--config-file",
                          os.path.join(harness.ROOT, "pyproject.toml")],
                         cwd=harness.ROOT, capture_output=True, text=True, timeout=600)
    assert run.returncode == 0, run.stdout + run.stderr


def test_errors_survive_pickling():
    """Errors cross process boundaries whole (multiprocessing, Dask)."""
    import pickle
    with pytest.raises(growcalc.ModelError) as info:
        growcalc.call(SELECTOR, **SELECTOR_STAND)
    back = pickle.loads(pickle.dumps(info.value))
    assert (back.model, back.text, back.inputs, back.failed_in, back.hint, str(back)) == \
        (SELECTOR, info.value.text, info.value.inputs, info.value.failed_in, info.value.hint, str(info.value))
    with pytest.raises(growcalc.UnknownModelError) as unknown:
        growcalc.model("Biomass_stem_pine_Marklnd")
    again = pickle.loads(pickle.dumps(unknown.value))
    assert again.suggestions == unknown.value.suggestions and str(again) == str(unknown.value)
