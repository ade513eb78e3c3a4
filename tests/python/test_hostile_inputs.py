"""Every model of both libraries, every input, hostile values.

Whatever double a caller passes, a model answers 1 or 0 and stays inside
the rows its caller holds (the harness guard behind the result catches any
write past them). A failed call has a message and has written no result
row; only a composite model, whose earlier step set it, may have written
n_rows. A successful call leaves err_text alone."""

import math

import pytest

import harness
from harness import catalogue

ROWS = 60  # rows behind every row-bounded model, and its max_class_count

# An ordinary value for each input name, so that a hostile value in one
# input meets a model that would otherwise run through.
TYPICAL = {
    "d": 20, "h": 18, "a": 60, "s": 1200, "m1": 100, "m2": 10, "m3": 20,
    "BA": 20, "BA_total": 25, "D_gM": 20, "N": 1000, "Age": 60, "A": 50,
    "H_gM": 15, "H": 15, "D": 20, "G": 20, "T": 50, "D_lim": 26, "T_lim": 80,
    "site": 3, "species": 1, "region": 1, "soil": 1, "sd_code": 1,
    "class_width": 2, "min_class_N": 0, "max_class_count": ROWS,
    "HEIGHT_CLASS_NUM": 20, "lower_bound": 0, "delta_var": 20,
    "N_measured": 0, "N_model": 0, "H_ari": 2, "H_x": 1,
    "L1": 8, "L2": 16, "w": 0.5, "V0": 100, "V1": 110, "n": 5,
    "p1": 3, "p2": 3, "p3": 3, "p4": 3, "p5": 3, "q": 0.5, "r": 0.5,
    "measured7": 1, "stems_1": 300, "stems_2": 300, "stems_3": 300,
    "stems_case": 1, "unused": 0,
}
HOSTILE = [math.nan, math.inf, -math.inf, 0.0, -1.0, 0.5, -1e308, 1e308, 5e-324, 1e9]
# A row bound may not promise more rows than the caller holds.
HOSTILE_BOUND = [math.nan, -math.inf, 0.0, -1.0, 0.5, 2.5, -1e308, 5e-324]

MODELS = catalogue.load()


CASES = [pytest.param(lib, m, i, HOSTILE_BOUND if inp.name == m.row_bound else HOSTILE,
                      id=f"{lib}-{m.name}-{inp.name}")
         for m in MODELS for lib in m.libraries for i, inp in enumerate(m.inputs)]


@pytest.fixture(scope="module")
def libraries():
    return {lib: harness.load(lib) for lib in catalogue.LIBRARIES}


def check_call(library, model, inputs):
    rows = max(ROWS, model.min_rows) if model.row_bound else model.rows
    out = harness.call(library, model.name, *inputs, rows=rows, cols=model.n_columns)
    where = f"{model.name}{tuple(inputs)}"
    assert out.rc in (0, 1), where
    if out.rc == 1:
        assert out.text == b"", where
        assert 0 <= out.n_rows <= rows, where  # a success always sets n_rows
    else:
        assert out.text, where
        assert all(x == harness.SENTINEL for x in out.values), where
        if not model.calls:
            assert out.n_rows == harness.ROWS_SENTINEL, where


@pytest.mark.parametrize("lib, model, index, values", CASES)
def test_hostile_value_in_one_input(libraries, lib, model, index, values):
    base = [TYPICAL.get(i.name, 1.0) for i in model.inputs]
    for v in values:
        inputs = list(base)
        inputs[index] = v
        check_call(libraries[lib], model, inputs)


@pytest.mark.parametrize("value", HOSTILE)
def test_every_input_hostile_at_once(libraries, value):
    for model in MODELS:
        bound = value if value in HOSTILE_BOUND or math.isnan(value) else ROWS
        inputs = [bound if i.name == model.row_bound else value for i in model.inputs]
        for lib in model.libraries:
            check_call(libraries[lib], model, inputs)


# The harness holds every failure text of every test to the catalogue:
# a run of the model's own texts and those of the models it calls, each
# value printed as the models print "%g".
@pytest.mark.parametrize("name, text, catalogued", [
    ("Biomass_stem_pine_Marklund", "h<=0(h=0) ", True),
    ("Biomass_stem_pine_Marklund", "h<=0(h=-1e-005) h<=0(h=nan) ", True),
    ("Biomass_stem_pine_Marklund", "h<=0(h=0)", False),           # the closing space
    ("Biomass_stem_pine_Marklund", "h<=0(h=1e-05) ", False),      # a two-digit exponent
    ("Biomass_stem_pine_Marklund", "a<=0(a=0) ", False),          # another model's text
    ("Diameter_distribution_ZRV", "BA<=0(BA=-inf) ", True),       # a called model's text
    ("Diameter_distribution_ZRV", "D_gM>=upper_bound(D_gM=30upper_bound=25) ", True),
    ("Initial_values_pine_ZRV", "", False),                       # a model without texts
])
def test_failure_texts_are_runs_of_catalogue_texts(name, text, catalogued):
    assert bool(harness.text_pattern(name).fullmatch(text)) == catalogued
