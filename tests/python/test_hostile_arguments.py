"""Hostile arguments to the package: one conversion rule
(_calling.as_doubles) for call, evaluate and the stem functions, so every
path refuses the same values with the same documented errors."""

import datetime
import decimal
import fractions

import numpy as np
import pytest

import growcalc
from growcalc import _calling

MARKLUND = "Biomass_stem_pine_Marklund"
pd = pytest.importorskip("pandas", reason="pandas is not installed (the pandas extra)")

WIDE_LONG_DOUBLE = bool(np.isfinite(np.longdouble("1e400")))
TOO_LARGE = [
    pytest.param(10 ** 400, id="int"),
    pytest.param(np.longdouble("1e400") if WIDE_LONG_DOUBLE else 10 ** 400, id="longdouble"),
    pytest.param(fractions.Fraction(10 ** 400, 3), id="fraction"),
]


@pytest.mark.parametrize("value", TOO_LARGE)
def test_a_number_beyond_the_double_range_is_a_value_error_naming_the_input(value):
    for run in (lambda: growcalc.call(MARKLUND, d=value, h=18),
                lambda: growcalc.evaluate(MARKLUND, d=value, h=18),
                lambda: growcalc.evaluate(MARKLUND, d=[20, value], h=18),
                lambda: growcalc.evaluate(MARKLUND, d=20, h=18, multiplier=[1, value]),
                lambda: growcalc.evaluate(MARKLUND, d=20, h=18, aux_real=value),
                lambda: growcalc.call(MARKLUND, d=20, h=18, aux_real=value)):
        with pytest.raises(ValueError, match=r"^Biomass_stem_pine_Marklund: (input )?(d|multiplier|aux_real) "
                                             r"is too large for a double$"):
            run()


@pytest.mark.parametrize("value", [
    pytest.param(np.array([np.longdouble("1e400")]), id="longdouble-array"),
    pytest.param(pd.Series([10 ** 400, 1], dtype=object), id="object-column"),
    pytest.param(np.array([decimal.Decimal("1e400")], dtype=object), id="decimal-array"),
])
def test_arrays_beyond_the_double_range_are_refused(value):
    if value.dtype == np.longdouble and not WIDE_LONG_DOUBLE:
        pytest.skip("long double is double here")
    with pytest.raises(ValueError, match="input d is too large for a double"):
        growcalc.evaluate(MARKLUND, d=value, h=18)


def test_infinities_and_ordinary_long_doubles_pass():
    d = np.array([np.longdouble("inf"), np.longdouble(20), decimal.Decimal("inf")], dtype=object)
    assert growcalc.evaluate(MARKLUND, d=d, h=18).tolist()[1] == growcalc.call(MARKLUND, d=20, h=18)
    assert growcalc.call(MARKLUND, d=np.longdouble(20), h=18) == growcalc.call(MARKLUND, d=20, h=18)


@pytest.mark.parametrize("column", [
    pytest.param(lambda: pd.Series(pd.to_datetime(["2020-01-01", "2021-06-01"])), id="datetime"),
    pytest.param(lambda: pd.Series(pd.to_datetime(["2020-01-01"]).tz_localize("UTC")), id="datetime-tz"),
    pytest.param(lambda: pd.Series(pd.to_timedelta([1, 2], unit="D")), id="timedelta"),
    pytest.param(lambda: pd.to_datetime(["2020-01-01"]), id="datetime-index"),
    pytest.param(lambda: pd.Series(pd.period_range("2020", periods=2, freq="Y")), id="period"),
    pytest.param(lambda: np.array(["2020-01-01"], dtype="datetime64[D]"), id="numpy-datetime"),
    pytest.param(lambda: [datetime.date(2020, 1, 1)], id="dates"),
])
def test_datetime_and_timedelta_columns_are_refused(column):
    with pytest.raises(TypeError, match=r"^Biomass_stem_pine_Marklund: input d must be numeric, not "):
        growcalc.evaluate(MARKLUND, d=column(), h=18)
    with pytest.raises(TypeError, match="input d must be numeric"):
        growcalc.evaluate(MARKLUND, pd.DataFrame({"d": column(), "h": 18.0}))


@pytest.mark.parametrize("value", [np.datetime64("2020-01-01"), pd.Timestamp("2020-01-01"),
                                   pd.Timedelta(days=1), np.timedelta64(1, "D")])
def test_a_datetime_is_no_input_of_call(value):
    with pytest.raises(TypeError, match="input d must be (a real number|numeric)"):
        growcalc.call(MARKLUND, d=value, h=18)


def test_masked_entries_are_missing_not_their_raw_values():
    """A masked entry goes to the model as NaN, as a missing value does,
    whatever the array holds under the mask."""
    d = np.ma.array([20.0, 30.0, 40.0], mask=[False, True, False])
    h = np.ma.array([18, 18, 18], mask=[False, False, True])
    as_nan = growcalc.evaluate(MARKLUND, d=[20.0, np.nan, 40.0], h=[18, 18, np.nan], errors="nan")
    masked = growcalc.evaluate(MARKLUND, d=d, h=h, errors="nan")
    assert masked[0].tobytes() == as_nan[0].tobytes() and masked[1].tolist() == as_nan[1].tolist()
    assert growcalc.evaluate(MARKLUND, d=d, h=18, errors="nan")[0][0] == growcalc.call(MARKLUND, d=20, h=18)
    assert np.ma.getdata(d)[1] == 30.0       # the caller's array is left as it was
    status = growcalc.evaluate(MARKLUND, d=d, h=h, errors="nan")[1]
    assert status.tolist() == [growcalc.batch.STATUS_OK, growcalc.batch.STATUS_MISSING,
                               growcalc.batch.STATUS_MISSING]
    for scalar in (np.ma.masked, np.ma.array(25.0, mask=True)):
        with pytest.raises(growcalc.MissingInput, match="missing input d"):
            growcalc.call(MARKLUND, d=scalar, h=18)
        nan = growcalc.call(MARKLUND, d=np.nan, h=18, missing="propagate")
        assert np.isnan(nan) == np.isnan(growcalc.call(MARKLUND, d=scalar, h=18, missing="propagate"))
    assert growcalc.call(MARKLUND, d=np.ma.array(20.0, mask=False), h=18) == growcalc.call(MARKLUND, d=20, h=18)


@pytest.mark.parametrize("value, expected", [
    (True, 1.0), (np.float32(2.5), 2.5), (np.uint64(2 ** 63), 2.0 ** 63), ([1, 2], [1.0, 2.0]),
    (pd.Series([1, None], dtype="Int64"), [1.0, np.nan]), (pd.Series([2.0, 3.0], dtype="category"), [2.0, 3.0]),
])
def test_the_rule_keeps_ordinary_numbers(value, expected):
    out = _calling.as_doubles(value, "x")
    assert out.dtype == np.float64 and np.array_equal(out, np.asarray(expected), equal_nan=True)


def _assortments(**given):
    from growcalc import stem as columns
    trees = {"species": [1, 2], "dbh": [20.0, 25.0], "height": [18.0, 21.0], "threads": None, **given}
    return columns.assortments(types=[(1, 15, 4.9, 70)], **trees)


@pytest.mark.parametrize("call, error, text", [
    (lambda s: s.profile(1, 10 ** 400, 18), ValueError, "dbh is too large for a double"),
    (lambda s: s.profile(1, 20, np.longdouble("1e400")), ValueError, "height is too large for a double"),
    (lambda s: s.profile(1, 20, 18, step=10 ** 400), ValueError, "step is too large for a double"),
    (lambda s: s.profile(10 ** 400, 20, 18), ValueError, "species must be a 32-bit whole number"),
    (lambda s: s.profile(1, 20, 18, n_sections=10 ** 400), ValueError, "n_sections is too large for a double"),
    (lambda s: s.profile(1, 20, 18, n_sections=float("inf")), ValueError, "n_sections must be finite"),
    (lambda s: s.profile(1, np.ma.masked, 18), ValueError, "dbh must be finite, not nan"),
    (lambda s: s.profile(1, "20", 18), TypeError, "dbh must be a number"),
    (lambda s: s.best_bucking(s.profile(1, 20, 18), [(1, 10, 10 ** 400, 1)]), ValueError,
     "log type 1: length is too large for a double"),
    (lambda s: s.best_bucking(s.profile(1, 20, 18), [(1, 10, 4, 1), (2, 6, 3, 10 ** 400)]), ValueError,
     "log type 2: price is too large for a double"),
    (lambda s: s.best_bucking(s.profile(1, 20, 18), [(1, np.datetime64("2020"), 4, 1)]), TypeError,
     "log type 1: smallest top diameter must be numeric"),
    (lambda s: s.best_bucking(s.profile(1, 20, 18), [(1, 10, 3)]), ValueError, "log type 1: a row of"),
    # the column entry point converts by the same rule and counts threads as every batch does
    (lambda s: _assortments(dbh=[20, 10 ** 400]), ValueError, "dbh is too large for a double"),
    (lambda s: _assortments(height=np.array(["2020-01-01"], "datetime64[D]")), TypeError, "height must be"),
    (lambda s: _assortments(threads=0), ValueError, "threads must be a whole number of at least 1"),
])
def test_stem_arguments_get_the_documented_errors(stem, call, error, text):
    with pytest.raises(error, match="^" + text.replace("(", r"\(")):
        call(stem)
