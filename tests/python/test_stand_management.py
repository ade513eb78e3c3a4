"""Stand management models: development class, regeneration limit, thinning
limits (both names) and value growth."""

import math

import pytest

from harness import SENTINEL, catalogue, close

MODELS = {m.name: m for m in catalogue.load() if m.subsystem == "stand_management"}
NAN, INF = math.nan, math.inf


def run(call, lib, name, *inputs, multiplier=1.0):
    out = call(lib, name, *inputs, cols=len(MODELS[name].columns), multiplier=multiplier)
    assert (out.rc, out.n_rows, out.text) == (1, 1, b"")
    return out.values


# --- development class -----------------------------------------------------

@pytest.mark.parametrize("T, H, D, expected", [
    (30, 1.0, 0, 2),
    (30, 1.3, 7.9, 3),
    (30, 1.3, 8, 4),
    (30, 12, 16, 5),
    (30, 1.0, 9, 4),        # rule 3 overrides rule 1
    (30, 20, 26, 6),        # the limit itself counts as reached
    (80, 20, 20, 6),
    (90, 0.5, 0, 6),        # maturity overrides every earlier class
    (30, 1.29, 7.9, 2),
    (30, 20, 15.99, 4),
    (30, INF, 20, 5),
    (30, 20, INF, 6),
    (INF, 20, 20, 6),
    (30, -INF, -INF, 2),
    (30, NAN, 9, 4),        # a NaN height is no obstacle to rules 3 to 5
    (30, NAN, 30, 6),
    (NAN, 20, 30, 6),
    (30, NAN, 0, NAN),      # no rule holds: no class
    (30, NAN, 20, 5),
    (30, 0.5, NAN, 2),
    (30, 20, NAN, NAN),
    (NAN, 20, 20, NAN),
])
def test_development_class(growcalc, call, T, H, D, expected):
    assert close(run(call, growcalc, "Development_class_KV_ZRV", T, H, D, 26, 80)[0], expected)


@pytest.mark.parametrize("D_lim, T_lim, expected", [(NAN, 80, NAN), (26, NAN, NAN), (20, NAN, 6),
                                                    (INF, INF, 5), (-INF, 80, 6)])
def test_development_class_limits(growcalc, call, D_lim, T_lim, expected):
    assert close(run(call, growcalc, "Development_class_KV_ZRV", 30, 12, 20, D_lim, T_lim)[0],
                 expected)


@pytest.mark.parametrize("multiplier, expected", [(0.5, 2), (0, 0), (-1, -4), (INF, INF)])
def test_development_class_is_scaled_by_the_multiplier(growcalc, call, multiplier, expected):
    values = run(call, growcalc, "Development_class_KV_ZRV", 30, 10, 9, 26, 80,
                 multiplier=multiplier)
    assert close(values[0], expected)


# --- regeneration limit ----------------------------------------------------

@pytest.mark.parametrize("L1, L2, w, expected", [
    (20, 30, 0.25, 22.5), (20, 30, 0, 20), (20, 30, 1, 30), (20, 30, 1.5, 35), (20, 30, -1, 10),
    (30, 20, 0.25, 27.5), (20, 20, INF, NAN), (20, 30, NAN, NAN), (INF, 30, 0.5, NAN),
])
def test_regeneration_limit_interpolates(growcalc, call, L1, L2, w, expected):
    assert close(run(call, growcalc, "Regeneration_dgm_limit_KV", L1, L2, w)[0], expected)


def test_regeneration_limit_ignores_the_multiplier(growcalc, call):
    assert run(call, growcalc, "Regeneration_dgm_limit_KV", 20, 30, 0.25, multiplier=0.5) == [22.5]


# --- thinning limits -------------------------------------------------------

# Curve: (upper clamp bound, (a3, a2, a1, a0), (b3, b2, b1, b0)); lower bound 12 m.
CURVES = {
    "spruce_OMT_southern_Finland": (22, (0.01793981, -1.0935019, 22.3771494, -119.02777), (-0.004629, 0.14905753, 0.08945105, 0.91269841)),
    "spruce_and_pine_MT_southern_Finland": (22, (0.01157407, -0.6996527, 14.2161044, -66.853174), (0.0011574, -0.1148313, 3.49884259, -12.496031)),
    "pine_VT_southern_Finland": (22, (0.0089699, -0.5567956, 11.6550925, -54.174603), (0.0037615, -0.2442956, 5.42592592, -22.424603)),
    "pine_CT_southern_Finland": (20, (6.8325e-12, -0.0625, 2.625, -3.5), (0.0026041, -0.1964285, 4.77529762, -21.514285)),
    "white_birch_southern_Finland": (20, (0.020833, -1.125, 20.6666666, -107), (-0.005208, 0.19196428, -1.3095238, 6.05714284)),
    "spruce_OMT_middle_Finland": (22, (0.0089699, -0.5768849, 12.4631283, -58.996031), (-0.003182, 0.09424603, 0.38376322, 2.83730158)),
    "spruce_and_pine_MT_middle_Finland": (22, (0.0069444, -0.4434523, 9.60912698, -41.440476), (-0.001736, 0.04166666, 0.70932539, 2.97619047)),
    "pine_VT_middle_Finland": (22, (0.0017361, -0.1398809, 3.68353174, -6.0833333), (0.0023148, -0.1649305, 3.99322089, -14.670634)),
    "pine_CT_middle_Finland": (20, (-0.005208, 0.20089285, -1.845238, 20.2214285), (0.0026041, -0.1785714, 4.07886905, -16.235714)),
    "white_birch_middle_Finland": (20, (0.020833, -1.125, 20.6666666, -107), (-0.005208, 0.19196428, -1.3095238, 6.05714284)),
    "spruce_OMT_northern_Finland": (20, (-0.007812, 0.28571428, -2.2366071, 21.2071428), (-0.002604, 0.07142857, 0.34970238, 5.0142857)),
    "pine_and_spruce_MT_northern_Finland": (20, (0.0052083, -0.34375, 7.66666667, -31.5), (1.2996e-12, -0.0625, 2.625, -9.5)),
    "pine_VT_northern_Finland": (20, (-0.007812, 0.29017857, -2.4419642, 19.0142856), (-0.005208, 0.20089285, -1.845238, 14.2214285)),
    "pine_CT_northern_Finland": (18, (-4.136e-11, -0.0937499, 3.31249997, -9.2499998), (2.5467e-12, -0.0625, 2.25, -7)),
    "spruce_OMT_PEAT_southern_Finland": (22, (0.01793981, -1.0935019, 22.3771494, -119.02777), (-0.004629, 0.14905753, 0.08945105, 0.91269841)),
    "spruce_MT_PEAT_southern_Finland": (22, (0.0069444, -0.4434523, 9.60912698, -41.440476), (-0.001736, 0.04166666, 0.70932539, 2.97619047)),
    "pine_MT_PEAT_southern_Finland": (22, (0.0069444, -0.4434523, 9.60912698, -41.440476), (-0.001736, 0.04166666, 0.70932539, 2.97619047)),
    "pine_VT_PEAT_southern_Finland": (22, (0.0089699, -0.5567956, 11.6550925, -54.174603), (0.0037615, -0.2442956, 5.42592592, -22.424603)),
    "pine_CT_PEAT_southern_Finland": (20, (-7.445e-13, -0.0624999, 2.62499999, -2.4999999), (0.0026041, -0.1964285, 4.77529762, -20.514285)),
    "pubescent_birch_PEAT_southern_Finland": (18, (-0.020833, 0.875, -11.166666, 60), (-0.010417, 0.375, -3.458333, 15.5)),
    "spruce_OMT_PEAT_middle_Finland": (22, (0.0089699, -0.5768849, 12.4631283, -58.996031), (-0.003182, 0.09424603, 0.38376322, 2.83730158)),
    "spruce_and_pine_MT_PEAT_middle_Finland": (22, (0.0069444, -0.4434523, 9.60912698, -41.440476), (-0.001736, 0.04166666, 0.70932539, 2.97619047)),
    "pine_VT_PEAT_middle_Finland": (22, (0.0075231, -0.4573412, 9.41435185, -39.099206), (0.0023148, -0.1649305, 3.99322089, -14.670634)),
    "pine_CT_PEAT_middle_Finland": (20, (-0.005208, 0.20089285, -1.845238, 22.2214285), (0.0026041, -0.1785714, 4.07886905, -14.735714)),
    "pubescent_birch_PEAT_middle_Finland": (18, (-0.020933, 0.875, -11.166666, 60), (-0.010417, 0.375, -3.458333, 15.5)),
    "spruce_OMT_PEAT_northern_Finland": (20, (-0.007812, 0.28571428, -2.2366071, 21.2071428), (-0.002604, 0.07142857, 0.34970238, 5.0142857)),
    "pine_and_spruce_MT_PEAT_northern_Finland": (20, (0.0052083, -0.34375, 7.66666667, -30.5), (1.2996e-12, -0.0625, 2.625, -9.5)),
    "pine_VT_PEAT_northern_Finland": (20, (-0.007812, 0.29, -2.44, 21.01), (-0.005208, 0.20089285, -1.845238, 15.2214285)),
    "pine_CT_PEAT_northern_Finland": (18, (6.1378e-12, -0.09375, 3.3125, -7.25), (-1.498e-11, -0.0624999, 2.24999998, -5.9999999)),
    "pubescent_birch_PEAT_northern_Finland": (18, (-0.020833, 0.875, -11.166666, 60), (-0.010417, 0.375, -3.458333, 15.5)),
}


def curve(name, H):
    lo, (hi, a, b) = 12, CURVES[name]
    Hc = lo if H < lo else (hi if H > hi else H)
    A = a[0] * Hc ** 3 + a[1] * Hc ** 2 + a[2] * Hc + a[3]
    B = b[0] * Hc ** 3 + b[1] * Hc ** 2 + b[2] * Hc + b[3]
    return [A, B + 1, B - 1]


# (region, soil): curves for pine site <= 3, pine site 4, pine other site,
# spruce site <= 2, spruce other site, birch group.
BLOCKS = {
    (1, 0): ("spruce_and_pine_MT_southern_Finland", "pine_VT_southern_Finland",
             "pine_CT_southern_Finland", "spruce_OMT_southern_Finland",
             "spruce_and_pine_MT_southern_Finland", "white_birch_southern_Finland"),
    (1, 1): ("pine_MT_PEAT_southern_Finland", "pine_VT_PEAT_southern_Finland",
             "pine_CT_PEAT_southern_Finland", "spruce_OMT_PEAT_southern_Finland",
             "spruce_MT_PEAT_southern_Finland", "pubescent_birch_PEAT_southern_Finland"),
    (2, 0): ("spruce_and_pine_MT_middle_Finland", "pine_VT_middle_Finland",
             "pine_CT_middle_Finland", "spruce_OMT_middle_Finland",
             "spruce_and_pine_MT_middle_Finland", "white_birch_middle_Finland"),
    (2, 1): ("spruce_and_pine_MT_PEAT_middle_Finland", "pine_VT_PEAT_middle_Finland",
             "pine_CT_PEAT_middle_Finland", "spruce_OMT_PEAT_middle_Finland",
             "spruce_and_pine_MT_PEAT_middle_Finland", "pubescent_birch_PEAT_middle_Finland"),
    (3, 0): ("pine_and_spruce_MT_northern_Finland", "pine_VT_northern_Finland",
             "pine_CT_northern_Finland", "spruce_OMT_northern_Finland",
             "pine_and_spruce_MT_northern_Finland", "white_birch_middle_Finland"),
    (3, 1): ("pine_and_spruce_MT_PEAT_northern_Finland", "pine_VT_PEAT_northern_Finland",
             "pine_CT_PEAT_northern_Finland", "spruce_OMT_PEAT_northern_Finland",
             "pine_and_spruce_MT_PEAT_northern_Finland", "pubescent_birch_PEAT_northern_Finland"),
}
REGIONS = {1: [1], 2: [2], 3: [3, 0, -1, 1.5, NAN, INF]}
SOILS = {0: [0, -0.0], 1: [1, 2, -1, NAN, INF]}
# (species, site, column of BLOCKS)
CHOICES = [(1, 1, 0), (1, 3, 0), (8, 2.5, 0), (1, -5, 0), (1, 4, 1), (8, 4, 1), (1, 3.5, 2),
           (1, 5, 2), (1, 6, 2), (8, NAN, 2), (1, INF, 2), (2, 1, 3), (2, 2, 3), (2, 2.5, 4),
           (2, 3, 4), (2, NAN, 4)] + [(s, 4, 5) for s in (3, 4, 5, 6, 7, 9)]


def thinning(call, lib, name, H, G, species, q, region, site, soil, r):
    return run(call, lib, name, H, G, species, q, region, site, soil, r)


@pytest.mark.parametrize("block", BLOCKS)
@pytest.mark.parametrize("species, site, column", CHOICES)
def test_thinning_curve_by_region_soil_species_and_site(growcalc, call, block, species, site,
                                                        column):
    region, soil = block
    name = BLOCKS[block][column]
    for region_code in REGIONS[region]:
        for soil_code in SOILS[soil]:
            for H in (11, 16, 21, 40):
                expected = curve(name, H)
                for G, q_out in ((expected[0], 5), (expected[0] + 0.001, 15)):
                    values = thinning(call, growcalc, "Thinning_limits_KV_ZRV", H, G, species, 5,
                                      region_code, site, soil_code, 10)
                    assert values == expected + [q_out, 0], (region_code, soil_code, H, G)


@pytest.mark.parametrize("H, G, species, q, region, site, soil, r, expected", [
    (16, 30, 2, 5, 1, 2, 0, 10, [32.551596, 22.542259, 20.542259, 5, 0]),
    (16, 33, 2, 5, 1, 2, 0, 10, [32.551596, 22.542259, 20.542259, 15, 0]),
    (10, 30, 2, 5, 1, 2, 0, 10, [99, 0, 0, 5, 0]),
    (10, 100, 2, 5, 1, 2, 0, 10, [99, 0, 0, 15, 0]),
    (16, 30, 10, 5, 1, 2, 0, 10, [99, 0, 0, 5, 0]),
    (16, 99, 10, 5, 1, 2, 0, 10, [99, 0, 0, 5, 0]),
    (16, 99.5, 0, 5, 1, 2, 0, 10, [99, 0, 0, 15, 0]),
    (16, 30, NAN, 5, 1, 2, 0, 10, [99, 0, 0, 5, 0]),
    (16, 30, 2.5, 5, 1, 2, 0, 10, [99, 0, 0, 5, 0]),
    (NAN, 30, 2, 5, 1, 2, 0, 10, [99, 0, 0, 5, 0]),
    (-INF, 30, 1, 5, 1, 2, 0, 10, [99, 0, 0, 5, 0]),
    (16, NAN, 2, 5, 1, 2, 0, 10, [32.551596, 22.542259, 20.542259, 5, 0]),
    (16, INF, 2, 5, 1, 2, 0, 10, [32.551596, 22.542259, 20.542259, 15, 0]),
    (16, INF, 2, 5, 1, 2, 0, NAN, [32.551596, 22.542259, 20.542259, NAN, 0]),
    (16, INF, 2, NAN, 1, 2, 0, 10, [32.551596, 22.542259, 20.542259, NAN, 0]),
    (16, INF, 2, INF, 1, 2, 0, -INF, [32.551596, 22.542259, 20.542259, NAN, 0]),
])
def test_thinning_limits_row(growcalc, call, H, G, species, q, region, site, soil, r, expected):
    values = thinning(call, growcalc, "Thinning_limits_KV_ZRV", H, G, species, q, region, site,
                      soil, r)
    assert close(values, expected, rel=2e-8)


AWKWARD = [0.0, -0.0, 1.0, 2.0, 3.0, 4.0, 8.0, 9.0, 10.0, 10.5, 16.0, 99.0, -1.0, -999.0, 1e300,
           -1e300, 2.0**31, 5e-324, INF, -INF, NAN]


def sweep(base):
    """Each awkward value in each input position, the others from base."""
    return [tuple(v if i == k else b for i, b in enumerate(base))
            for k in range(len(base)) for v in AWKWARD]


@pytest.mark.parametrize("base", [(16, 30, 2, 5, 1, 2, 0, 10), (21, 20, 1, 0, 2, 4, 1, 1),
                                  (13, 25, 4, 1, 3, 5, 0, 2)])
def test_both_thinning_limit_names_give_the_same_row(growcalc, call, base):
    for inputs in sweep(base):
        a = thinning(call, growcalc, "Thinning_limits_KV_ZRV", *inputs)
        b = thinning(call, growcalc, "Orig_Thinning_limits_KV_ZRV", *inputs)
        assert close(a, b, rel=0.0), inputs


# --- value growth ----------------------------------------------------------

E = -999


@pytest.mark.parametrize("V1, V0, history, n, expected", [
    (1200, 1000, [3, E, E, E, E], 5, [40, 4, 3.5, 4, 3, E, E, E]),
    (1200, 1000, [2, 2.5, 3, 3.5, 4], 5, [40, 4, 3, 4, 2, 2.5, 3, 3.5]),
    (1200, 1000, [2, 2.5, 3, E, E], 5, [40, 4, 2.875, 4, 2, 2.5, 3, E]),
    (1200, 1000, [1, 2, E, 9, 9], 5, [40, 4, 7 / 3, 4, 1, 2, E, 9]),
    (1200, 1000, [E, E, E, E, E], 5, [40, 4, 4, 4, E, E, E, E]),
    (1200, 1000, [3, E, E, E, E], 1, [200, 20, 11.5, 20, 3, E, E, E]),
    (1200, 1000, [3, E, E, E, E], 0.5, [200, 20, 11.5, 20, 3, E, E, E]),
    (1200, 1000, [3, E, E, E, E], NAN, [200, 20, 11.5, 20, 3, E, E, E]),
    (800, 1000, [3, E, E, E, E], 2, [-100, -10, -3.5, -10, 3, E, E, E]),
    (1200, 0, [3, 4, E, E, E], 5, [0, 0, 3.5, 3, 4, E, E, E]),
    (0, 1000, [3, 4, E, E, E], 5, [0, 0, 3.5, 3, 4, E, E, E]),
    (-5, 1000, [E, E, E, E, E], 5, [0, 0, 0, E, E, E, E, E]),
    (1000, 1000, [3, 4, E, E, E], 5, [0, 0, 3.5, 3, 4, E, E, E]),
    (1000, 1000, [5, E, 7, 7, 7], 5, [0, 0, 5, 5, E, 7, 7, 7]),
    (NAN, 1000, [5, E, E, E, E], 5, [0, 0, 5, 5, E, E, E, E]),
    (INF, 1000, [5, E, E, E, E], 5, [INF, INF, INF, INF, 5, E, E, E]),
    (INF, INF, [5, E, E, E, E], 5, [NAN, NAN, NAN, NAN, 5, E, E, E]),   # NaN growth shifts
    (1200, 1000, [3, NAN, 4, E, E], 5, [40, 4, 3.5, 4, 3, NAN, 4, E]),  # NaN is not filled
    (1200, 1000, [3, -998.5, E, E, E], 5, [40, 4, (4 + 3 - 998.5) / 3, 4, 3, -998.5, E, E]),
])
def test_value_growth(growcalc, call, V1, V0, history, n, expected):
    values = run(call, growcalc, "Value_growth_KV_ZRV", V1, V0, *history, n, 12345)
    assert close(values, expected)


# --- every model, every input ----------------------------------------------

@pytest.mark.parametrize("name", MODELS)
def test_every_input_gives_a_full_row(growcalc, call, name):
    # The trailing arguments change nothing: text already in err_text stays
    # as it was, aux_int and aux_real are never read, and only the scalar
    # model reads the multiplier.
    model = MODELS[name]
    odd_tail = dict(err=b"prior ", aux_int=-1, aux_real=NAN,
                    multiplier=1.0 if model.multiplier else NAN)
    for inputs in sweep([2.0] * len(model.inputs)):
        out = call(growcalc, name, *inputs, cols=len(model.columns))
        assert (out.rc, out.n_rows, out.text) == (1, 1, b""), inputs
        assert SENTINEL not in out.values, inputs
        odd = call(growcalc, name, *inputs, cols=len(model.columns), **odd_tail)
        assert (odd.rc, odd.n_rows, odd.text) == (1, 1, b"prior "), inputs
        assert close(odd.values, out.values, rel=0.0), inputs
