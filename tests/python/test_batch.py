"""Batch evaluation: every model over columns, against one call per item.

The sweep gives each model a column of items: its ordinary inputs, then
hostile values in each input in turn.  ``evaluate`` must give, item for
item, exactly what ``growcalc.call`` gives: the same bits, the same row
counts, the same texts, the same refusals."""

import ctypes
import math
import os

import numpy as np
import pytest

import harness
from harness import catalogue
from test_hostile_inputs import HOSTILE, TYPICAL

import growcalc
from growcalc import _engine, batch

os.environ.setdefault("GROWCALC_BUILD_DIR", harness.BUILD_DIR)
MODELS = catalogue.load()
BOUNDS = [math.nan, math.inf, -math.inf, -1.0, 0.0, 0.5, 2.5, 60.0, 1e9]
THREADS = [1, 3, None]


def sweep(m):
    """Rows of the inputs a caller gives (m.user_inputs): the ordinary row,
    then one hostile value per input."""
    base = [float(TYPICAL.get(i.name, 1.0)) for i in m.user_inputs]
    rows = [base]
    for k, inp in enumerate(m.user_inputs):
        for v in (BOUNDS if inp.name == m.row_bound else HOSTILE):
            row = list(base)
            row[k] = v
            rows.append(row)
    return np.array(rows, dtype=np.float64).reshape(len(rows), len(m.user_inputs))


def flat(records):
    """The values of structured rows, row after row, as doubles."""
    return np.array([tuple(r) for r in records], dtype=np.float64).reshape(-1)


def single(m, lib, row, missing="report"):
    """What growcalc.call gives: ("ok", bits of the rows), ("failed", text),
    ("missing", text) or ("refused", text)."""
    try:
        out = growcalc.call(m.name, *row, library=lib, missing=missing)
    except growcalc.MissingInput as exc:
        return "missing", exc.text
    except growcalc.ModelError as exc:
        return "failed", exc.text
    except ValueError as exc:
        return "refused", str(exc).split(": ", 1)[1]
    rows = np.atleast_1d(np.asarray(out, dtype=np.float64)) if m.is_scalar else \
        flat(out)
    return "ok", rows.tobytes()


def batched(m, lib, table, threads=None, missing="report"):
    cols = {inp.name: table[:, k] for k, inp in enumerate(m.user_inputs)}
    result, status, texts = growcalc.evaluate(m.name, cols, errors="collect", library=lib, threads=threads,
                                              missing=missing)
    if not m.user_inputs:  # one item, of shape ()
        result, status, texts = result[None], status.reshape(1), {0: t for t in texts.values()}
    outcomes = []
    for i in range(len(table)):
        if status[i] == batch.STATUS_OK:
            if isinstance(result, growcalc.Ragged):
                rows = flat(result.rows_of(i))
            elif m.is_scalar:
                rows = result[i:i + 1]
            else:  # dense: the rows the call set, then NaN rows
                rows = flat(result[i])
                ok, bits = single(m, lib, table[i], missing)
                if ok == "ok" and len(bits) < rows.nbytes:
                    assert np.isnan(rows[len(bits) // 8:]).all()
                    rows = rows[:len(bits) // 8]
            outcomes.append(("ok", np.ascontiguousarray(rows).tobytes()))
        else:
            kind = {batch.STATUS_FAILED: "failed", batch.STATUS_MISSING: "missing"}.get(status[i], "refused")
            outcomes.append((kind, texts[i]))
    return outcomes


CASES = [pytest.param(m, lib, id=f"{lib}-{m.name}") for m in MODELS for lib in m.libraries]


@pytest.mark.parametrize("missing", ["report", "propagate"])
@pytest.mark.parametrize("m, lib", CASES)
def test_batch_equals_one_call_per_item(m, lib, missing):
    table = sweep(m)
    expected = [single(m, lib, row, missing) for row in table]
    assert batched(m, lib, table, missing=missing) == expected
    if missing == "report":  # NaN in an input the model reads: missing, named, not called
        for row, (kind, text) in zip(table, expected):
            nan = [i.name for i, v in zip(m.user_inputs, row) if math.isnan(v)]
            assert (kind == "missing") == bool(nan), (m.name, row)
            if nan:
                assert text == f"missing input{'s' if len(nan) > 1 else ''} {', '.join(nan)}"


def test_every_thread_count_gives_the_same_bytes():
    m = catalogue.by_name(MODELS)["Diameter_distribution_ZRV"]
    table = np.tile(sweep(m), (40, 1))  # enough items for many chunks
    cols = {inp.name: table[:, k] for k, inp in enumerate(m.user_inputs)}
    runs = [growcalc.evaluate(m.name, cols, errors="collect", threads=t) for t in THREADS]
    first, status, texts = runs[0]
    assert 0 < np.count_nonzero(status == 1) < len(table)
    for result, s, t in runs[1:]:
        assert result.values.tobytes() == first.values.tobytes()
        assert np.array_equal(result.offsets, first.offsets) and np.array_equal(s, status)
        assert t == texts


def test_a_failed_item_among_good_ones():
    d = np.array([20.0, 25.0, 30.0, 35.0])
    h = np.array([18.0, 0.0, 22.0, -1.0])
    good = [growcalc.call("Biomass_stem_pine_Marklund", d=a, h=b) for a, b in ((20, 18), (30, 22))]
    with pytest.raises(growcalc.ModelError) as exc:
        growcalc.evaluate("Biomass_stem_pine_Marklund", d=d, h=h)
    assert exc.value.index == 1 and exc.value.text == "h<=0(h=0) "
    assert exc.value.inputs == {"d": 25.0, "h": 0.0} and "item 1" in str(exc.value)
    values, status = growcalc.evaluate("Biomass_stem_pine_Marklund", d=d, h=h, errors="nan")
    assert list(status) == [1, 0, 1, 0]
    assert values[[0, 2]].tolist() == good and np.isnan(values[[1, 3]]).all()
    _, _, texts = growcalc.evaluate("Biomass_stem_pine_Marklund", d=d, h=h, errors="collect")
    assert texts == {1: "h<=0(h=0) ", 3: "h<=0(h=-1) "}


def test_strided_reversed_and_broadcast_inputs():
    d = np.linspace(5, 40, 24)
    h = np.linspace(4, 30, 24)
    expected = np.array([growcalc.call("Biomass_stem_pine_Marklund", d=a, h=b) for a, b in zip(d, h)])
    f = growcalc.evaluate
    name = "Biomass_stem_pine_Marklund"
    assert f(name, d=d[::2], h=h[::2]).tobytes() == expected[::2].tobytes()
    assert f(name, d=d[::-1], h=h[::-1]).tobytes() == expected[::-1].tobytes()
    grid = np.asfortranarray(np.stack([d, h]))  # a Fortran-order 2-D array, rows as inputs
    assert f(name, d=grid[0], h=grid[1]).tobytes() == expected.tobytes()
    as_f32 = f(name, d=d.astype(np.float32), h=h.astype(np.float32))
    assert as_f32.tobytes() == f(name, d=d.astype(np.float32).astype(float),
                                 h=h.astype(np.float32).astype(float)).tobytes()
    table = f(name, d=d[:, None], h=h[None, :6])
    assert table.shape == (24, 6)
    assert table[5, 3] == growcalc.call(name, d=d[5], h=h[3])
    assert f(name, d=20, h=18).shape == () and float(f(name, d=20, h=18)) == expected_one()
    assert f(name, d=[], h=[]).shape == (0,)
    record = np.zeros(3, dtype=[("d", "f8"), ("pad", "i4"), ("h", "f8")])  # fields at odd offsets
    record["d"], record["h"] = d[:3], h[:3]
    assert f(name, record).tobytes() == expected[:3].tobytes()
    scaled = f(name, d=d, h=h, multiplier=np.arange(24.0))
    assert scaled.tobytes() == np.array([growcalc.call(name, d=a, h=b, multiplier=k)
                                         for k, (a, b) in enumerate(zip(d, h))]).tobytes()


def expected_one():
    return growcalc.call("Biomass_stem_pine_Marklund", d=20, h=18)


def test_dataframe_columns_and_keyword_overrides():
    pd = pytest.importorskip("pandas", reason="DataFrame input needs pandas")
    stands = pd.DataFrame({"BA": [20.0, 25.0], "D_gM": [20.0, 24.0], "Age": [40, 60], "N": [900, 1200],
                           "stand": ["a", "b"]})
    rows = growcalc.evaluate("Diameter_distribution_pine_percent_point_KangasMaltamo", stands,
                             class_width=2, max_class_count=60, min_class_N=1, Age=[50, 70])
    frame = rows.to_pandas()
    assert list(frame.columns) == ["item", "row", "mid-diameter", "stems"]
    one = growcalc.call("Diameter_distribution_pine_percent_point_KangasMaltamo", BA=25, D_gM=24,
                        Age=70, N=1200, class_width=2, max_class_count=60, min_class_N=1)
    assert rows.rows_of(1).tobytes() == one.tobytes()
    assert frame[frame["item"] == 1]["stems"].tolist() == one["stems"].tolist()
    twice = pd.DataFrame([[20.0, 18.0, 30.0, 1.0, 2.0]], columns=["d", "h", "d", "x", "x"])
    with pytest.raises(TypeError, match="more than one column named d"):
        growcalc.evaluate("Biomass_stem_pine_Marklund", twice)
    assert growcalc.evaluate("Biomass_stem_pine_Marklund", twice.iloc[:, 1:]) == one_marklund(30, 18)


def one_marklund(d, h):
    return growcalc.call("Biomass_stem_pine_Marklund", d=d, h=h)


def test_fixed_row_models_are_dense_records():
    m = next(m for m in MODELS if isinstance(m.rows, int) and m.rows > 1)
    base = [float(TYPICAL.get(i.name, 1.0)) for i in m.user_inputs]
    out = growcalc.evaluate(m.name, **{i.name: np.full(3, v) for i, v in zip(m.user_inputs, base)})
    one = growcalc.call(m.name, *base)
    assert out.shape == (3, m.rows) and out.dtype.names == one.dtype.names
    assert all(out[i].tobytes() == one.tobytes() for i in range(3))


def test_refused_row_bounds_get_their_own_status():
    name = "Diameter_distribution_pine_percent_point_KangasMaltamo"
    bounds = np.array([60, np.nan, np.inf, 1e9, 60])
    rows, status, texts = growcalc.evaluate(name, BA=20, D_gM=20, Age=40, N=1000, class_width=2,
                                            max_class_count=bounds, min_class_N=1, errors="collect",
                                            missing="propagate")
    assert list(status) == [1, -1, -1, -1, 1]
    assert texts == {1: "max_class_count must be a finite number of rows, not nan",
                     2: "max_class_count must be a finite number of rows, not inf",
                     3: "max_class_count=1e+09 is more rows than 100000"}
    assert rows.rows_of(0).tobytes() == rows.rows_of(4).tobytes() and len(rows.rows_of(2)) == 0
    with pytest.raises(ValueError, match=r"item 1\): max_class_count must be a finite"):
        growcalc.evaluate(name, BA=20, D_gM=20, Age=40, N=1000, class_width=2, max_class_count=bounds,
                          min_class_N=1, missing="propagate")
    # Reported, a NaN bound is a missing input before it is a refused one.
    _, status, texts = growcalc.evaluate(name, BA=20, D_gM=20, Age=40, N=1000, class_width=2,
                                         max_class_count=bounds, min_class_N=1, errors="collect")
    assert list(status) == [1, -3, -1, -1, 1] and texts[1] == "missing input max_class_count"
    with pytest.raises(growcalc.MissingInput, match=r"item 1\): missing input max_class_count"):
        growcalc.evaluate(name, BA=20, D_gM=20, Age=40, N=1000, class_width=2, max_class_count=bounds,
                          min_class_N=1)


@pytest.mark.parametrize("kwargs, error, text", [
    ({"d": [1, 2, 3], "h": [1, 2]}, ValueError, r"input h of shape \(2,\) does not broadcast with the shape \(3,\)"),
    ({"d": ["a", "b"], "h": 1}, TypeError, "input d must be numeric"),
    ({"d": 1, "hh": 1}, TypeError, "no input 'hh'.*did you mean h"),
    ({"d": 1}, TypeError, "missing input h"),
    ({"d": 1, "h": 1, "threads": 0}, ValueError, "threads must be a whole number"),
    ({"d": 1, "h": 1, "errors": "ignore"}, ValueError, "errors must be one of"),
    ({"d": 1, "h": 1, "library": "seedcalc"}, ValueError, "not in libseedcalc"),
])
def test_bad_arguments_are_named_before_any_native_call(kwargs, error, text):
    with pytest.raises(error, match=text):
        growcalc.evaluate("Biomass_stem_pine_Marklund", **kwargs)


def test_other_argument_errors():
    with pytest.raises(TypeError, match="takes no multiplier"):
        growcalc.evaluate("Diameter_distribution_pine_percent_point_KangasMaltamo", BA=20, D_gM=20,
                          Age=40, N=1000, class_width=2, max_class_count=60, min_class_N=1, multiplier=2)
    with pytest.raises(KeyError, match="Biomass_stem_pine_Marklund"):
        growcalc.evaluate("Biomass_stem_pine_Marklnd", d=1, h=1)
    with pytest.raises(TypeError, match="missing input h; h \\(data has H\\)"):
        growcalc.evaluate("Biomass_stem_pine_Marklund", {"d": [1.0], "H": [2.0]})


def test_an_interrupt_stops_the_batch():
    def interrupt(done, total):
        raise KeyboardInterrupt
    with pytest.raises(KeyboardInterrupt):
        growcalc.evaluate("Biomass_stem_pine_Marklund", d=np.full(10**6, 20.0), h=18.0,
                          progress=interrupt, threads=1)
    seen = []
    growcalc.evaluate("Biomass_stem_pine_Marklund", d=np.full(5000, 20.0), h=18.0,
                      progress=lambda done, total: seen.append((done, total)))
    assert seen[-1] == (5000, 5000)


def test_engine_capacity_rule_is_the_package_rule():
    lib = batch.engine()
    for m in MODELS:
        index = lib.gcb_model_find(m.name.encode())
        for bound in BOUNDS + [3.0, 99999.5, 100000.0, 100000.5]:
            values = {i.name: 1.0 for i in m.inputs}
            if m.row_bound:
                values[m.row_bound] = bound
            try:
                want = growcalc.row_capacity(m, values)
            except ValueError:
                want = -1
            assert lib.gcb_row_capacity(index, bound) == want, (m.name, bound)


def test_c_interface_argument_checks():
    lib = batch.engine()
    out = ctypes.c_void_p()
    one = ctypes.c_double(1.0)
    col = batch._Column(ctypes.addressof(one), 0)
    cols = (batch._Column * 2)(col, col)
    evaluate = lib.gcb_evaluate
    assert evaluate(b"No_such_model", 1, cols, 2, col, None, ctypes.byref(out)) == 1
    assert evaluate(b"Biomass_stem_pine_Marklund", 1, cols, 1, col, None, ctypes.byref(out)) == 4
    assert evaluate(b"Biomass_stem_pine_Marklund", -1, cols, 2, col, None, ctypes.byref(out)) == 4
    options = _engine.options(library=b"seedcalc")
    assert evaluate(b"Biomass_stem_pine_Marklund", 1, cols, 2, col, ctypes.byref(options),
                    ctypes.byref(out)) == 2
    cancel = ctypes.c_int(1)
    options = _engine.options(threads=2, cancel=ctypes.pointer(cancel))
    assert evaluate(b"Biomass_stem_pine_Marklund", 1000, cols, 2, col, ctypes.byref(options),
                    ctypes.byref(out)) == 6
    assert out.value is None
    assert lib.gcb_error_text(6) == b"cancelled"


def test_evaluate_takes_inputs_as_call_does():
    """Defaults, fixed inputs, codes by name and the written columns are the
    package's one rule, in evaluate as in call."""
    name = "Thinning_limits_KV_ZRV"
    species = np.array(["pine", "Spruce", "2", "white_birch"], dtype=object)
    out = growcalc.evaluate(name, H=16, G=30, species=species, q=5, region="southern", site="OMT",
                            soil="mineral", r=10)
    for i, code in enumerate([1, 2, 2, 3]):
        assert out[i].tobytes() == growcalc.call(name, H=16, G=30, species=code, q=5, region=1, site=2,
                                                 soil=0, r=10).tobytes()
    with pytest.raises(ValueError, match="did you mean spruce"):
        growcalc.evaluate(name, H=16, G=30, species=["sprce"], q=5, region=1, site=2, soil=0, r=10)
    rows = growcalc.evaluate("Normal_height_distribution", {"unused": [3.0, 4.0]},  # a column read by none
                             H_gM=[12.0, 15.0], N=800, HEIGHT_CLASS_NUM=5, sd_code="narrow")
    one = growcalc.call("Normal_height_distribution", H_gM=15, N=800, HEIGHT_CLASS_NUM=5, sd_code=1)
    assert rows.columns == ("mid_height", "stems") == one.dtype.names
    assert flat(rows.rows_of(1)).tobytes() == flat(one).tobytes()
    with pytest.raises(TypeError, match="'unused' is read by no model"):
        growcalc.evaluate("Normal_height_distribution", H_gM=15, N=800, HEIGHT_CLASS_NUM=5, sd_code=1,
                          unused=[0.0, 1.0])
    kilkki = "Diameter_distribution_spruce_Weibull_Kilkki"
    dist = growcalc.evaluate(kilkki, BA=[20.0, 30.0], D_gM=25)
    assert dist.rows_of(0).tobytes() == growcalc.call(kilkki, BA=20, D_gM=25).tobytes()


def test_a_failed_item_of_a_selector_names_the_called_model():
    with pytest.raises(growcalc.ModelError) as info:
        growcalc.evaluate("Diameter_distribution_ZRV", BA=20, BA_total=22, D_gM=[20.0, 30.0], delta_var=20,
                          Age=40, A=20, N=0, species="pine", N_measured=0, N_model=0, site="MT")
    exc = info.value
    assert exc.index == 1 and exc.failed_in == "Diameter_distribution_pine_JohnsonSB_Siipilehto"
    assert exc.text == "D_gM>=upper_bound(D_gM=30upper_bound=26.414) " and "Fix_D_gM_for_JohnsonSB_pine" in exc.hint
    assert str(exc).startswith("Diameter_distribution_ZRV (item 1): D_gM>=upper_bound")


class _NewerOptions(ctypes.Structure):
    """gcb_options as a newer header might have it: one option more."""
    _fields_ = _engine.Options._fields_ + [("later", ctypes.c_int64)]


def test_options_grow_without_breaking_callers():
    lib = batch.engine()
    d = np.array([20.0, 30.0])
    cols = (batch._Column * 2)(batch._Column(d.ctypes.data, 8), batch._Column(d.ctypes.data, 8))
    one = ctypes.c_double(1.0)
    mult = batch._Column(ctypes.addressof(one), 0)

    def run(options):
        out = ctypes.c_void_p()
        rc = lib.gcb_evaluate(b"Biomass_stem_pine_Marklund", 2, cols, 2, mult,
                              ctypes.cast(ctypes.byref(options), ctypes.POINTER(batch._Options)),
                              ctypes.byref(out))
        if out.value:
            lib.gcb_result_free(out)
        return rc
    assert run(_engine.options()) == 0
    # An older caller's shorter struct: the options past its size take their defaults.
    older = _engine.options(threads=1, missing=7)
    older.size = batch._Options.missing.offset
    assert run(older) == 0
    assert run(_engine.options(missing=7)) == 4          # no such mode
    assert run(_engine.options(threads=-1)) == 4
    too_small = _engine.options()
    too_small.size = 4
    assert run(too_small) == 4
    newer = _NewerOptions(size=ctypes.sizeof(_NewerOptions))
    assert run(newer) == 0                               # an unknown option at its default
    newer.later = 1
    assert run(newer) == 4                               # one this library cannot honour


def test_the_engine_is_the_version_the_package_needs(tmp_path):
    lib = batch.engine()
    assert divmod(lib.gcb_version(), 10000)[0] == _engine.VERSION[0]

    class Library:
        def __init__(self, version):
            self.gcb_version = lambda: version
    for version, ok in [(20300, True), (20305, True), (20400, True), (20200, False), (20100, False),
                        (10900, False), (30000, False)]:
        if ok:
            _engine.check_version("libgrowcalc_batch.so", Library(version))
        else:
            with pytest.raises(growcalc.NativeNotFound, match=r"implements engine interface \d\.\d+; "
                                                               r"this package needs 2\.3"):
                _engine.check_version("libgrowcalc_batch.so", Library(version))
    with pytest.raises(growcalc.NativeNotFound, match="has no gcb_version"):
        _engine.check_version("libgrowcalc_batch.so", object())


@pytest.mark.parametrize("setting, expected", [
    (None, "cpus"), ("", "cpus"), ("3", 3), ("1", 1), ("0", ValueError), ("-2", ValueError),
    ("two", ValueError), ("4.5", ValueError), (" 4", ValueError), ("99999999999", ValueError),
])
def test_thread_count_is_the_engines_default(monkeypatch, setting, expected):
    if setting is None:
        monkeypatch.delenv("GROWCALC_THREADS", raising=False)
    else:
        monkeypatch.setenv("GROWCALC_THREADS", setting)
    if expected is ValueError:
        with pytest.raises(ValueError, match="GROWCALC_THREADS"):
            growcalc.thread_count()
        assert batch.engine().gcb_default_threads() == -1
        return
    want = len(os.sched_getaffinity(0)) if expected == "cpus" else expected
    assert growcalc.thread_count() == want == batch.engine().gcb_default_threads()
    assert growcalc.thread_count(5) == 5
    for bad in (0, -1, 2**31, 1.5, True):
        with pytest.raises(ValueError, match="threads must be a whole number"):
            growcalc.thread_count(bad)
