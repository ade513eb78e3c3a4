"""The common call convention: stores, multiplier, appended texts, untouched
storage on failure, "%g" with three-digit exponents."""

import math

import pytest

from harness import close


def test_worked_call(growcalc, call):
    out = call(growcalc, "Biomass_stem_pine_Marklund", 20, 18)
    assert (out.rc, out.n_rows, out.text) == (1, 1, b"")
    assert close(out.values[0], 104.64298945189233)


@pytest.mark.parametrize("multiplier, expected", [
    (1.0, 104.64298945189233),
    (0.001, 0.10464298945189233),
    (0.0, 0.0),
    (-2.0, -209.28597890378466),
])
def test_multiplier_scales_the_stored_value(growcalc, call, multiplier, expected):
    out = call(growcalc, "Biomass_stem_pine_Marklund", 20, 18, multiplier=multiplier)
    assert out.rc == 1 and close(out.values[0], expected)


@pytest.mark.parametrize("h, err, text", [
    (0, b"", b"h<=0(h=0) "),
    (-2.5, b"x", b"xh<=0(h=-2.5) "),
    (-0.00001, b"", b"h<=0(h=-1e-005) "),
    (-1234567, b"", b"h<=0(h=-1.23457e+006) "),
    (-1e-300, b"", b"h<=0(h=-1e-300) "),
    (-math.inf, b"prev ", b"prev h<=0(h=-inf) "),
])
def test_failed_check_appends_text_and_writes_nothing(growcalc, call, h, err, text):
    out = call(growcalc, "Biomass_stem_pine_Marklund", 20, h, err=err)
    assert out.rc == 0
    assert out.text == text
    assert out.untouched


def test_texts_accumulate_over_failed_calls(growcalc, call):
    out = call(growcalc, "Biomass_stem_pine_Marklund", 20, 0)
    out = call(growcalc, "Biomass_stem_pine_Marklund", 20, -1, err=out.text)
    assert out.text == b"h<=0(h=0) h<=0(h=-1) "


def test_nan_passes_checks_and_flows_into_the_value(growcalc, call):
    out = call(growcalc, "Biomass_stem_pine_Marklund", 20, math.nan)
    assert out.rc == 1 and out.n_rows == 1 and math.isnan(out.values[0])


@pytest.mark.parametrize("aux_int, aux_real", [(0, 0.0), (-1, math.nan), (2**31 - 1, -math.inf)])
def test_aux_arguments_do_not_matter(growcalc, call, aux_int, aux_real):
    out = call(growcalc, "Biomass_stem_pine_Marklund", 20, 18, aux_int=aux_int, aux_real=aux_real)
    assert close(out.values[0], 104.64298945189233)
