"""Tree biomass aggregates: the published rows, species groups, the age rule,
the rows as made of their components, and failure in the first failing step."""

import math

import pytest

from harness import ROWS_SENTINEL, SENTINEL, catalogue

COLUMNS = {"Biomass_tree_ZRV": 5, "Biomass_tree_Yasso_ZRV": 7, "Biomass_tree_KV_ZRV": 5}
TREE = (20.0, 18.0, 60.0)   # d, h, a
S = 1200.0


def tree(call, lib, name, d, h, a, species, s=S, **kw):
    return call(lib, name, d, h, a, species, s, cols=COLUMNS[name], **kw)


PINE_ZRV = [398.91366666666664, 7.831498305398794, 22.397034717801105, 22.773087698234047,
            6.951729173840175]
SPRUCE_ZRV = [390.05699999999996, 8.21252458454779, 33.25209082430372, 28.091846671081555,
              21.149778766709293]


@pytest.mark.parametrize("name, species, expected", [
    ("Biomass_tree_ZRV", 1, PINE_ZRV),
    ("Biomass_tree_ZRV", 8, PINE_ZRV),
    ("Biomass_tree_Yasso_ZRV", 1, PINE_ZRV + [3.4758645869200877, 7.8911930431662265]),
    ("Biomass_tree_KV_ZRV", 1, [398.91366666666664, 29.440613462518623, 0.0, 20.432462401626125,
                                6.636223569761638]),
    ("Biomass_tree_ZRV", 2, SPRUCE_ZRV),
    ("Biomass_tree_Yasso_ZRV", 2, SPRUCE_ZRV + [6.344933630012788, None]),
])
def test_published_rows(growcalc, call, name, species, expected):
    out = tree(call, growcalc, name, *TREE, species)
    assert (out.rc, out.n_rows, out.text) == (1, 1, b"")
    for got, want in zip(out.values, expected):
        assert want is None or got == want


# The component behind each column, by composite and species group; a column
# given as (factor, name) or a sum of two is made from them as written.
LIVING_DEAD = {
    "pine": ("Biomass_living_branches_pine_Repola", "Biomass_dead_branches_pine_Repola"),
    "spruce": ("Biomass_living_branches_spruce_Repola", "Biomass_dead_branches_spruce_Repola"),
    "birch": ("Biomass_living_branches_birch_Repola", "Biomass_dead_branches_birch_Repola"),
}
REPOLA = {
    "pine": ["Density_stem_pine_Repola_Ojansuu", "Biomass_stump_pine_Repola", "Biomass_roots_pine_Repola",
             LIVING_DEAD["pine"], "Biomass_needles_pine_Repola"],
    "spruce": ["Density_stem_spruce_Repola_Ojansuu", "Biomass_stump_spruce_Repola",
               "Biomass_roots_spruce_Repola", LIVING_DEAD["spruce"], "Biomass_needles_spruce_Repola"],
    "birch": ["Density_stem_birch_Repola_Ojansuu", "Biomass_stump_birch_Repola", "Biomass_roots_birch_Repola",
              LIVING_DEAD["birch"], "Biomass_foliage_birch_Repola"],
}
YASSO = {
    "pine": REPOLA["pine"] + [(0.5, "Biomass_needles_pine_Repola"), "Biomass_stem_bark_pine_Repola"],
    "spruce": REPOLA["spruce"] + [(0.3, "Biomass_needles_spruce_Repola"), "Biomass_stem_bark_spruce_Repola"],
    "birch": REPOLA["birch"] + [(0.5, "Biomass_foliage_birch_Repola"), "Biomass_stem_bark_birch_Repola"],
}
KV = {
    "pine": ["Density_stem_pine_Repola_Ojansuu", (0.8, "Biomass_stump_and_roots_pine_Petersson_Stohl"), 0.0,
             ("Biomass_living_branches_pine_Repola_Ojansuu", "Biomass_dead_branches_pine_Repola_Ojansuu"),
             "Biomass_needles_pine_Repola_Ojansuu"],
    "spruce": ["Density_stem_spruce_Repola_Ojansuu",
               ("Biomass_roots_spruce_Repola_Ojansuu", 0.5, "Biomass_stump_spruce_Repola_Ojansuu"), 0.0,
               ("Biomass_living_branches_spruce_Repola_Ojansuu", "Biomass_dead_branches_spruce_Repola_Ojansuu"),
               "Biomass_needles_spruce_Repola_Ojansuu"],
    "birch": ["Density_stem_birch_Repola_Ojansuu",
              ("Biomass_roots_birch_Repola_Ojansuu", 0.5, "Biomass_stump_birch_Repola_Ojansuu"), 0.0,
              ("Biomass_living_branches_birch_Repola_Ojansuu", "Biomass_dead_branches_birch_Repola_Ojansuu"),
              "Biomass_foliage_birch_Repola_Ojansuu"],
}
MADE_OF = {"Biomass_tree_ZRV": REPOLA, "Biomass_tree_Yasso_ZRV": YASSO, "Biomass_tree_KV_ZRV": KV}
GROUP_CODES = {"pine": [1, 8], "spruce": [2], "birch": [3, 4, 0, 5, 9, -1, 1.5, 2.0000001, math.nan]}


def component(call, lib, name, d, h, a, s):
    values = {"d": d, "h": h, "a": a, "s": s}
    out = call(lib, name, *[values[n] for n in catalogue.find(name).input_names])
    assert out.rc == 1
    return out.values[0]


def column(call, lib, made_of, d, h, a, s):
    c = lambda n: component(call, lib, n, d, h, a, s)
    if isinstance(made_of, float):
        return made_of
    if isinstance(made_of, str):
        return c(made_of)
    if len(made_of) == 2 and isinstance(made_of[0], float):
        return c(made_of[1]) * made_of[0]
    if len(made_of) == 2:
        return c(made_of[0]) + c(made_of[1])
    return c(made_of[0]) * made_of[1] + c(made_of[2])


@pytest.mark.parametrize("name", list(COLUMNS))
@pytest.mark.parametrize("group", ["pine", "spruce", "birch"])
@pytest.mark.parametrize("d, h, a, s", [(20.0, 18.0, 60.0, 1200.0), (4.5, 5.2, 12.0, 900.0),
                                        (41.0, 29.0, 140.0, 1350.0)])
def test_rows_are_made_of_the_group_components(growcalc, call, name, group, d, h, a, s):
    expected = [column(call, growcalc, m, d, h, a, s) for m in MADE_OF[name][group]]
    for code in GROUP_CODES[group]:
        out = tree(call, growcalc, name, d, h, a, code, s)
        assert (out.rc, out.n_rows) == (1, 1)
        assert out.values == expected, code


@pytest.mark.parametrize("name", list(COLUMNS))
@pytest.mark.parametrize("species", [1, 2, 3])
def test_age_zero_is_taken_as_one(growcalc, call, name, species):
    zero = tree(call, growcalc, name, 20, 18, 0, species)
    one = tree(call, growcalc, name, 20, 18, 1, species)
    assert zero.rc == one.rc == 1 and zero.values == one.values
    if species == 1:
        assert math.isclose(zero.values[0], -1151.39, rel_tol=1e-12)


@pytest.mark.parametrize("name", list(COLUMNS))
def test_birch_ignores_the_temperature_sum(growcalc, call, name):
    rows = [tree(call, growcalc, name, 20, 18, 60, 3, s).values for s in (0.0, 1200.0, -1e6, math.nan)]
    assert all(r == rows[0] for r in rows)


@pytest.mark.parametrize("name", list(COLUMNS))
def test_multiplier_is_not_read(growcalc, call, name):
    plain = tree(call, growcalc, name, *TREE, 2)
    scaled = tree(call, growcalc, name, *TREE, 2, multiplier=0.001)
    assert scaled.values == plain.values


# (composite, d, h, a, species, text, whether an earlier step had set n_rows)
FAILURES = [(name, 20, 18, -5, sp, b"a<=0(a=-5) ", False)
            for name in COLUMNS for sp in (1, 2, 3)]
FAILURES += [(name, -2, 18, 60, 3, b"d_s<=0(d_s=-0.5) ", False) for name in COLUMNS]
FAILURES += [(name, -2, 18, 0, 4, b"d_s<=0(d_s=-0.5) ", False) for name in COLUMNS]   # a = 0 -> 1
FAILURES += [(name, 20, 0, 60, sp, b"h<=0(h=0) ", True) for name in COLUMNS for sp in (2, 3)]
FAILURES += [
    ("Biomass_tree_Yasso_ZRV", 20, 0, 60, 1, b"h<=0(h=0) ", True),   # stem bark step
    ("Biomass_tree_Yasso_ZRV", 20, -1, 60, 2, b"h<=0(h=-1) ", True),  # dead branches, before stem bark
    ("Biomass_tree_ZRV", 20, 0, -5, 2, b"a<=0(a=-5) ", False),        # first failure ends the call
    ("Biomass_tree_KV_ZRV", -2, 0, -5, 3, b"a<=0(a=-5) d_s<=0(d_s=-0.5) ", False),
]


@pytest.mark.parametrize("name, d, h, a, species, text, n_rows_set", FAILURES)
def test_first_failing_step_ends_the_call(growcalc, call, name, d, h, a, species, text, n_rows_set):
    out = tree(call, growcalc, name, d, h, a, species, err=b"x")
    assert (out.rc, out.text) == (0, b"x" + text)
    assert all(v == SENTINEL for v in out.values)
    assert out.n_rows == (1 if n_rows_set else ROWS_SENTINEL)


def test_pine_height_zero_succeeds_without_the_bark_step(growcalc, call):
    for name in ("Biomass_tree_ZRV", "Biomass_tree_KV_ZRV"):
        out = tree(call, growcalc, name, 20, 0, 60, 1)
        assert (out.rc, out.n_rows, out.text) == (1, 1, b"")
        assert all(math.isfinite(v) for v in out.values)


@pytest.mark.parametrize("m1, m2, m3, multiplier, expected", [
    (100, 10, 20, 1.0, 2.0),
    (100, 10, 20, 0.5, 1.0),
    (0, 10, 20, 1.0, math.inf),
    (0, 0, 20, 1.0, math.nan),
])
def test_stump_bark(growcalc, call, m1, m2, m3, multiplier, expected):
    out = call(growcalc, "Biomass_stump_bark_ZRV", m1, m2, m3, multiplier=multiplier)
    assert (out.rc, out.n_rows, out.text) == (1, 1, b"")
    v = out.values[0]
    assert v == expected or (math.isnan(expected) and math.isnan(v))
