"""Component biomass and stem density equations: the published values, the
checks and their texts, the multiplier, and the IEEE behaviour at the edges."""

import math

import pytest

from harness import SENTINEL, catalogue

MODELS = catalogue.by_name()
COMPONENTS = [m for m in MODELS.values()
              if m.subsystem == "biomass" and m.multiplier and m.name != "Biomass_stump_bark_ZRV"]
ORDINARY_TREE = {"d": 20.0, "h": 18.0, "a": 60.0, "s": 1200.0}


def inputs_of(name, **values):
    return [values[n] for n in MODELS[name].input_names]


def test_catalogue_lists_all_components():
    assert len(COMPONENTS) == 79


@pytest.mark.parametrize("name", [m.name for m in COMPONENTS])
def test_every_component_answers_an_ordinary_tree(growcalc, call, name):
    out = call(growcalc, name, *inputs_of(name, **ORDINARY_TREE))
    assert (out.rc, out.n_rows, out.text) == (1, 1, b"")
    assert math.isfinite(out.values[0]) and out.values[0] > 0


# Published values, compared exactly: the equations are evaluated as written.
@pytest.mark.parametrize("name, inputs, expected", [
    ("Biomass_stem_pine_Marklund", (20, 18), 104.64298945189233),
    ("Biomass_big_roots_pine_Marklund", (20,), 24.87190682041297),
    ("Biomass_little_roots_pine_Marklund", (20,), 8.021830732121295),
    ("Biomass_stump_and_roots_pine_Petersson_Stohl", (20,), 36.80076682814828),
    ("Biomass_stem_wood_pine_Repola", (20, 18), 105.76524319424747),
    ("Biomass_dead_branches_pine_Repola_Ojansuu", (20,), 5.2446649273538615),
    ("Density_stem_pine_Repola_Ojansuu", (20, 60, 1200), 398.91366666666664),
    ("Density_stem_spruce_Repola_Ojansuu", (20, 60), 390.05699999999996),
])
def test_published_values(growcalc, call, name, inputs, expected):
    out = call(growcalc, name, *inputs)
    assert (out.rc, out.n_rows, out.text) == (1, 1, b"")
    assert out.values[0] == expected


def test_big_roots_are_the_coarse_term_plus_little_roots(growcalc, call):
    big = call(growcalc, "Biomass_big_roots_pine_Marklund", 20).values[0]
    little = call(growcalc, "Biomass_little_roots_pine_Marklund", 20).values[0]
    assert math.isclose(big - little, 24.87190682041297 - 8.021830732121295, rel_tol=1e-12)


CHECKED_H = [m.name for m in COMPONENTS if m.errors == ("h<=0(h=%g) ",)]
CHECKED_A = [m.name for m in COMPONENTS if m.name.startswith("Density_")]


def test_checked_sets_are_the_marklund_and_log_height_forms():
    assert len(CHECKED_H) == 13 + 14 and len(CHECKED_A) == 6


@pytest.mark.parametrize("name", CHECKED_H)
@pytest.mark.parametrize("h, err, text", [
    (0.0, b"", b"h<=0(h=0) "),
    (-2.5, b"x", b"xh<=0(h=-2.5) "),
    (-math.inf, b"", b"h<=0(h=-inf) "),
])
def test_height_check(growcalc, call, name, h, err, text):
    out = call(growcalc, name, *inputs_of(name, d=20.0, h=h), err=err)
    assert (out.rc, out.text) == (0, text)
    assert out.untouched


@pytest.mark.parametrize("name", CHECKED_A)
@pytest.mark.parametrize("a, text", [(0.0, b"a<=0(a=0) "), (-5.0, b"a<=0(a=-5) "),
                                     (-0.00001, b"a<=0(a=-1e-005) ")])
def test_age_check(growcalc, call, name, a, text):
    out = call(growcalc, name, *inputs_of(name, d=20.0, a=a, s=1200.0), err=b"prev ")
    assert (out.rc, out.text) == (0, b"prev " + text)
    assert out.untouched


@pytest.mark.parametrize("name", ["Density_stem_birch_Repola_Ojansuu",
                                  "Density_stem_wood_without_bark_birch_Repola_Ojansuu"])
@pytest.mark.parametrize("d, a, text", [
    (-2.0, 0.0, b"a<=0(a=0) d_s<=0(d_s=-0.5) "),    # both checks run, in order
    (-2.0, 60.0, b"d_s<=0(d_s=-0.5) "),
    (-1.6, 60.0, b"d_s<=0(d_s=0) "),
])
def test_birch_density_checks_the_stump_diameter(growcalc, call, name, d, a, text):
    out = call(growcalc, name, d, a)
    assert (out.rc, out.text) == (0, text)
    assert out.untouched


# Inputs that only the checked models test pass elsewhere and give a value.
@pytest.mark.parametrize("name, inputs, expected", [
    ("Biomass_stem_wood_pine_Repola", (20, 0), 5.0612928328075215),
    ("Density_stem_spruce_Repola_Ojansuu", (-2, 60), 445.2385),           # d_s = -0.5
    ("Density_stem_pine_Repola_Ojansuu", (-2, 60, 1200), 427.81763333333333),
])
def test_unchecked_inputs_give_a_value(growcalc, call, name, inputs, expected):
    out = call(growcalc, name, *inputs)
    assert (out.rc, out.n_rows) == (1, 1)
    assert math.isclose(out.values[0], expected, rel_tol=1e-14)


# At h = inf a model without a height term must not form inf * 0 (NaN).
@pytest.mark.parametrize("name, expected", [
    ("Biomass_bark_of_stem_pine_Marklund", math.inf),          # no h term
    ("Biomass_stem_pine_Marklund", math.inf),                  # + inf * 0.02
    ("Biomass_dead_branches_pine_Marklund", math.nan),         # inf - inf
    ("Biomass_stem_bark_pine_Repola", math.inf),               # no h term
    ("Biomass_stem_wood_spruce_Repola", math.inf),
    ("Biomass_dead_branches_spruce_Repola_Ojansuu", math.inf),  # exp(inf) * 1.181
])
def test_infinite_height(growcalc, call, name, expected):
    out = call(growcalc, name, 20, math.inf)
    assert out.rc == 1
    assert out.values[0] == expected or (math.isnan(expected) and math.isnan(out.values[0]))


# A zero denominator gives the IEEE result, stored with return value 1.
@pytest.mark.parametrize("name, inputs", [
    ("Biomass_stem_pine_Marklund", (-14, 18)),                     # d / (d + 14) = -inf
    ("Biomass_stump_pine_Marklund", (-15,)),
    ("Biomass_stump_and_roots_pine_Petersson_Stohl", (-11.3,)),   # D + 113 = 0
    ("Biomass_roots_pine_Repola_Ojansuu", (-8,)),                 # d_s + 8 = 0
])
def test_zero_denominator_is_not_an_error(growcalc, call, name, inputs):
    out = call(growcalc, name, *inputs)
    assert (out.rc, out.n_rows, out.text) == (1, 1, b"")
    assert out.values[0] == 0.0   # exp(-inf)


@pytest.mark.parametrize("name, inputs", [
    ("Biomass_stem_pine_Marklund", (20, math.nan)),
    ("Biomass_stem_bark_pine_Repola", (20, math.nan)),
    ("Density_stem_pine_Repola_Ojansuu", (20, math.nan, 1200)),
    ("Density_stem_birch_Repola_Ojansuu", (math.nan, math.nan)),
])
def test_nan_passes_the_checks(growcalc, call, name, inputs):
    out = call(growcalc, name, *inputs)
    assert (out.rc, out.n_rows) == (1, 1) and math.isnan(out.values[0])


# One model of each form.
FORMS = [("Biomass_stem_pine_Marklund", (20, 18)), ("Biomass_stump_spruce_Marklund", (20,)),
         ("Biomass_big_roots_spruce_Marklund", (20,)),
         ("Biomass_stump_and_roots_birch_Petersson_Stohl", (20,)),
         ("Biomass_needles_spruce_Repola", (20, 18)), ("Biomass_stem_wood_spruce_Repola", (20, 18)),
         ("Biomass_dead_branches_birch_Repola_Ojansuu", (20,)),
         ("Density_stem_birch_Repola_Ojansuu", (20, 60))]


@pytest.mark.parametrize("name, inputs", FORMS)
@pytest.mark.parametrize("multiplier", [0.001, 0.0, -3.0])
def test_multiplier_scales_the_stored_value(growcalc, call, name, inputs, multiplier):
    value = call(growcalc, name, *inputs).values[0]
    out = call(growcalc, name, *inputs, multiplier=multiplier)
    assert out.rc == 1 and out.values[0] == value * multiplier


def test_zero_multiplier_of_an_infinite_value_is_nan(growcalc, call):
    out = call(growcalc, "Biomass_bark_of_stem_pine_Marklund", 20, math.inf, multiplier=0.0)
    assert out.rc == 1 and math.isnan(out.values[0])


SWEEP = [(d, h) for d in (0.0, 0.3, 7.5, 20.0, 61.0, -2.0, math.inf, math.nan)
         for h in (0.5, 1.3, 18.0, 40.0, math.inf, math.nan)]


@pytest.mark.parametrize("first, second", [
    ("Biomass_bark_of_stem_birch_Marklund", "Biomass_living_branches_without_leaves_birch_Marklund"),
    ("Biomass_stump_pine_Marklund", "Biomass_stump_birch_Marklund"),
    ("Biomass_little_roots_pine_Marklund", "Biomass_little_roots_birch_Marklund"),
    ("Biomass_big_roots_pine_Marklund", "Biomass_big_roots_birch_Marklund"),
    ("Biomass_foliage_birch_Repola", "Biomass_foliage_birch_Repola_Ojansuu"),
])
def test_models_that_share_coefficients_agree(growcalc, call, first, second):
    for d, h in SWEEP:
        a = call(growcalc, first, *inputs_of(first, d=d, h=h))
        b = call(growcalc, second, *inputs_of(second, d=d, h=h))
        assert a.rc == b.rc == 1
        assert a.values[0] == b.values[0] or (math.isnan(a.values[0]) and math.isnan(b.values[0])), (d, h)
