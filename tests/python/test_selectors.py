"""Stand-level diameter distribution selectors: each branch calls the model
it names with the arguments it names (the selector's result is compared
with a direct call of that model), the age at breast height is fixed where
the rules say, the two-name exports behave as one, and every tree list the
main selector hands back keeps the promises of a diameter class list."""

import math

import pytest

import growcalc

from harness import SENTINEL, catalogue, close

MAIN = "Diameter_distribution_ZRV"
MAIN_KV = "Diameter_distribution_KV_ZRV"
ONLY_N = "Diameter_distribution_only_N_measured_ZRV"
ONLY_N_KV = "Diameter_distribution_only_N_measured_KV_ZRV"
WEIBULL = "Diameter_distribution_weibull_ZRV"
MELA = "Diameter_distribution_MELA_ZRV"
SEEDTREE = "Diameter_distribution_seedtree_ZRV"
FIX_AGE = "Fix_age_at_breast_height_ZRV"

MODELS = {m.name: m for m in catalogue.load()}
MCC = 60   # max_class_count of every stand below; results hold exactly this many rows

# A stratum as the framework keeps it.
STRATUM = dict(BA=20.0, BA_total=28.0, D_gM=20.0, delta_var=4.0, Age=60.0, A=35.0, N=700.0,
               species=1.0, N_measured=0.0, N_model=0.0, site=2.0, class_width=2.0,
               max_class_count=MCC, min_class_N=0.0, lower_bound=0.0, unused=0.0)


def args(name, **values):
    v = dict(STRATUM, **values)
    return [v[i] for i in MODELS[name].input_names]


def run(call, lib, name, values, **kw):
    rows = growcalc.row_capacity(MODELS[name], dict(zip(MODELS[name].input_names, args(name, **values))))
    return call(lib, name, *args(name, **values), rows=rows, cols=2, **kw)


def same(a, b):
    return (a.rc, a.n_rows, a.text) == (b.rc, b.n_rows, b.text) and close(a.values, b.values)


def fixed_age(call, lib, site, D_gM, Age):
    return call(lib, FIX_AGE, site, D_gM, Age).values[0]


# ---------------------------------------------------------------- main selector branches

PP_PINE = "Diameter_distribution_pine_percent_point_KangasMaltamo"
PP_SPRUCE = "Diameter_distribution_spruce_percent_point_KangasMaltamo"
PP_BIRCH = "Diameter_distribution_birch_percent_point_KangasMaltamo"
SBN_PINE = "Diameter_distribution_pine_with_stem_number_JohnsonSB_Siipilehto"
SBN_SPRUCE = "Diameter_distribution_spruce_with_stem_number_JohnsonSB_Siipilehto"
SBN_BIRCH = "Diameter_distribution_birch_with_stem_number_JohnsonSB_Siipilehto"
W_PINE = "Diameter_distribution_pine_Weibull_Mykkanen"
W_SPRUCE = "Diameter_distribution_spruce_Weibull_Kilkki"
W_BIRCH = "Diameter_distribution_birch_Weibull_Siipilehto"
W_ALDER = "Diameter_distribution_grey_alder_Weibull_Karkiym"
SB_PINE = "Diameter_distribution_pine_JohnsonSB_Siipilehto"
SB_SPRUCE = "Diameter_distribution_spruce_JohnsonSB_Siipilehto"
SB_BIRCH = "Diameter_distribution_birch_JohnsonSB_Siipilehto"

MEASURED = dict(N_measured=1.0)
NOT_MEASURED = dict(N_measured=0.0)

# (stratum changes, model expected, age passed as A: None = A itself, or
#  the (site, D_gM, Age) the age is fixed from)
MAIN_BRANCHES = [
    # stem number measured, percent-point models: pine 1, 8; spruce 2; every other code birch
    (dict(MEASURED, species=1.0), PP_PINE, None),
    (dict(MEASURED, species=8.0), PP_PINE, None),
    (dict(MEASURED, species=2.0), PP_SPRUCE, None),
    (dict(MEASURED, species=2.0, site=5.0), PP_SPRUCE, None),
    (dict(MEASURED, species=3.0, site=5.0), PP_BIRCH, None),
    (dict(MEASURED, species=6.0), PP_BIRCH, None),
    (dict(MEASURED, species=0.0), PP_BIRCH, None),
    (dict(MEASURED, species=1.5), PP_BIRCH, None),
    # ... the same grouping for the Johnson SB models with stem number
    (dict(MEASURED, N_model=1.0, species=1.0), SBN_PINE, None),
    (dict(MEASURED, N_model=1.0, species=8.0, lower_bound=6.0), SBN_PINE, None),
    (dict(MEASURED, N_model=2.0, species=2.0), SBN_SPRUCE, None),
    (dict(MEASURED, N_model=1.0, species=4.0), SBN_BIRCH, None),
    (dict(MEASURED, N_model=-1.0, species=6.0), SBN_BIRCH, None),
    (dict(MEASURED, N_model=math.nan, species=9.0), SBN_BIRCH, None),
    # the D_gM range is not looked at when N is measured
    (dict(MEASURED, species=1.0, D_gM=10.0), PP_PINE, None),
    (dict(MEASURED, N_model=1.0, species=2.0, D_gM=50.0, N=250.0), SBN_SPRUCE, None),
    # not measured, outside 13 ... 45: Weibull
    (dict(NOT_MEASURED, species=1.0, D_gM=12.99), W_PINE, None),
    (dict(NOT_MEASURED, species=8.0, D_gM=45.01), W_PINE, None),
    (dict(NOT_MEASURED, species=2.0, D_gM=8.0), W_SPRUCE, None),
    (dict(NOT_MEASURED, species=6.0, D_gM=12.99), W_ALDER, None),
    (dict(NOT_MEASURED, species=0.0, D_gM=50.0), W_ALDER, None),
    (dict(NOT_MEASURED, species=3.0, D_gM=12.99, A=7.0), W_BIRCH, None),
    (dict(NOT_MEASURED, species=5.0, D_gM=46.0, A=0.0), W_BIRCH, (2.0, 46.0, 60.0)),
    # ... the worked case: A' = 40 * 0.6 = 24 (above D_gM = 12)
    (dict(NOT_MEASURED, species=9.0, D_gM=12.0, A=0.0, site=4.0, Age=40.0), W_BIRCH, (4.0, 12.0, 40.0)),
    # not measured, 13 ... 45 (ends included): Johnson SB of basal area
    (dict(NOT_MEASURED, species=1.0, D_gM=13.0, A=10.5), SB_PINE, None),
    (dict(NOT_MEASURED, species=1.0, D_gM=45.0, A=120.0), SB_PINE, None),
    (dict(NOT_MEASURED, species=1.0, D_gM=20.0, A=10.0), SB_PINE, (2.0, 20.0, 60.0)),
    (dict(NOT_MEASURED, species=8.0, D_gM=20.0, A=0.0, site=4.0), SB_PINE, (4.0, 20.0, 60.0)),
    (dict(NOT_MEASURED, species=1.0, D_gM=20.0, A=-3.0), SB_PINE, (2.0, 20.0, 60.0)),
    (dict(NOT_MEASURED, species=2.0, D_gM=13.0, A=5.0), SB_SPRUCE, None),
    (dict(NOT_MEASURED, species=2.0, D_gM=45.0, A=0.0, Age=90.0), SB_SPRUCE, (2.0, 45.0, 90.0)),
    (dict(NOT_MEASURED, species=3.0, D_gM=20.0, A=5.0), SB_BIRCH, None),
    (dict(NOT_MEASURED, species=4.0, D_gM=20.0, A=0.0, lower_bound=15.0), SB_BIRCH, (2.0, 20.0, 60.0)),
    (dict(NOT_MEASURED, species=6.0, D_gM=20.0, A=0.0), W_ALDER, None),
    (dict(NOT_MEASURED, species=7.0, D_gM=13.0, A=5.0), W_ALDER, None),
]


@pytest.mark.parametrize("changes, model, fixed_from", MAIN_BRANCHES)
def test_main_selector_calls_the_model_of_its_branch(growcalc, call, changes, model, fixed_from):
    values = dict(STRATUM, **changes)
    if fixed_from is not None:
        values["A"] = fixed_age(call, growcalc, *fixed_from)
    expected = run(call, growcalc, model, values)
    assert expected.rc == 1 and expected.n_rows >= 3   # a branch case that shows its rows
    got = run(call, growcalc, MAIN, dict(STRATUM, **changes))
    assert same(got, expected)


@pytest.mark.parametrize("changes, not_model", [
    # the other side of each boundary and age rule, so that the cases above
    # could not pass with the neighbouring branch
    (dict(NOT_MEASURED, species=1.0, D_gM=12.99), SB_PINE),
    (dict(NOT_MEASURED, species=1.0, D_gM=13.0, A=10.5), W_PINE),
    (dict(NOT_MEASURED, species=2.0, D_gM=45.0), W_SPRUCE),
    (dict(NOT_MEASURED, species=1.0, D_gM=20.0, A=10.0), SB_PINE),     # A = 10 is replaced
    (dict(NOT_MEASURED, species=2.0, D_gM=20.0, A=0.0), SB_SPRUCE),    # A = 0 is replaced
    (dict(MEASURED, species=6.0), PP_PINE),
])
def test_branches_are_told_apart(growcalc, call, changes, not_model):
    values = dict(STRATUM, **changes)
    assert not same(run(call, growcalc, MAIN, values), run(call, growcalc, not_model, values))


def test_worked_birch_weibull_age(growcalc, call):
    assert fixed_age(call, growcalc, 4.0, 12.0, 40.0) == 24.0
    values = dict(STRATUM, N_measured=0.0, species=3.0, D_gM=12.0, A=0.0, site=4.0, Age=40.0)
    assert same(run(call, growcalc, MAIN, values), run(call, growcalc, W_BIRCH, dict(values, A=24.0)))


@pytest.mark.parametrize("changes", [
    dict(N_measured=1.0, N=0.0),
    dict(N_measured=1.0, N=-5.0),
    dict(N_measured=1.0, N=math.nan),
    dict(N_measured=2.0),
    dict(N_measured=-1.0),
    dict(N_measured=0.5),
    dict(N_measured=math.nan),
    dict(N_measured=math.inf, D_gM=math.nan, BA=-1.0),
])
@pytest.mark.parametrize("name", [MAIN, MAIN_KV])
def test_unmatched_codes_return_an_empty_list(growcalc, call, changes, name):
    # n_rows is set to 0 (a caller need not preset it); no row is written
    out = run(call, growcalc, name, dict(STRATUM, **changes), err=b"kept")
    assert out.rc == 1 and out.n_rows == 0 and out.text == b"kept"
    assert all(v == SENTINEL for v in out.values)


@pytest.mark.parametrize("changes, model, fixed", [
    # a failing model's messages are the selector's; the selector returns 0
    (dict(MEASURED, N_model=1.0, N=1000.0), SBN_PINE, False),
    (dict(NOT_MEASURED, species=2.0, D_gM=8.0, BA=0.0), W_SPRUCE, False),
    (dict(NOT_MEASURED, species=1.0, D_gM=20.0, A=35.0, BA=-1.0), SB_PINE, False),
    (dict(NOT_MEASURED, species=6.0, D_gM=20.0, A=2.0, BA=-1.0), W_ALDER, False),
    # after a fixed age the row count holds the 1 of the age model
    (dict(NOT_MEASURED, species=1.0, D_gM=20.0, A=0.0, BA=-1.0), SB_PINE, True),
    (dict(NOT_MEASURED, species=6.0, D_gM=20.0, A=0.0, BA=-1.0), W_ALDER, True),
    (dict(NOT_MEASURED, species=3.0, D_gM=8.0, A=0.0, BA=-1.0), W_BIRCH, True),
])
def test_failures_come_from_the_called_model(growcalc, call, changes, model, fixed):
    values = dict(STRATUM, **changes)
    got = run(call, growcalc, MAIN, values, err=b"prev ")
    age = fixed_age(call, growcalc, values["site"], values["D_gM"], values["Age"]) if fixed else values["A"]
    direct = run(call, growcalc, model, dict(values, A=age), err=b"prev ")
    assert got.rc == 0 and direct.rc == 0
    assert got.text == direct.text and got.text.startswith(b"prev ") and len(got.text) > 5
    assert all(v == SENTINEL for v in got.values)
    assert got.n_rows == (1 if fixed else direct.n_rows)


def test_the_result_holds_exactly_max_class_count_rows(growcalc, call):
    # the percent-point pine stand fills 25 rows of width 1
    values = dict(STRATUM, N_measured=1.0, N=1000.0, class_width=1.0, max_class_count=25)
    out = run(call, growcalc, MAIN, values)
    assert out.rc == 1 and out.n_rows == 25 and SENTINEL not in out.values
    short = run(call, growcalc, MAIN, dict(values, max_class_count=24))
    assert short.rc == 0 and b"(set by MAX_CLASS_COUNT)!24) " in short.text and short.untouched


# ---------------------------------------------------------------- other selectors

@pytest.mark.parametrize("selector, species, changes, model, fixed_from", [
    (ONLY_N, 1.0, {}, "Diameter_distribution_pine_Weibull_only_N_measured_Mykkanen", None),
    (ONLY_N, 8.0, dict(D_gM=50.0, N=200.0), "Diameter_distribution_pine_Weibull_only_N_measured_Mykkanen", None),
    (ONLY_N, 2.0, dict(N=0.0), "Diameter_distribution_spruce_Weibull_only_N_measured_Kilkki", None),
    (ONLY_N, 3.0, dict(A=30.0), "Diameter_distribution_birch_Weibull_only_N_measured_Siipilehto", None),
    (ONLY_N, 9.0, dict(A=0.0, site=4.0), "Diameter_distribution_birch_Weibull_only_N_measured_Siipilehto",
     (4.0, 20.0, 60.0)),
    (ONLY_N, 6.0, dict(A=0.0), "Diameter_distribution_grey_alder_Weibull_only_N_measured_Karkiym", None),
    (WEIBULL, 1.0, {}, "Diameter_distribution_pine_Weibull_integer_class_Mykkanen", None),
    (WEIBULL, 2.0, dict(D_gM=30.0), "Diameter_distribution_spruce_Weibull_integer_class_Kilkki", None),
    (WEIBULL, 5.0, dict(A=12.0), "Diameter_distribution_birch_Weibull_integer_class_Siipilehto", None),
    (WEIBULL, 4.0, dict(A=0.0, D_gM=4.0, Age=8.0, site=5.0),
     "Diameter_distribution_birch_Weibull_integer_class_Siipilehto", (5.0, 4.0, 8.0)),
    (WEIBULL, 0.0, {}, "Diameter_distribution_grey_alder_Weibull_integer_class_Karkiym", None),
    (MELA, 2.0, {}, "Diameter_distribution_spruce_Weibull_MELA_Kilkki", None),
    (MELA, 1.0, {}, "Diameter_distribution_pine_Weibull_MELA_Mykkanen", None),
    (MELA, 3.0, dict(min_class_N=50.0), "Diameter_distribution_pine_Weibull_MELA_Mykkanen", None),
    (MELA, math.nan, {}, "Diameter_distribution_pine_Weibull_MELA_Mykkanen", None),
])
def test_other_selectors_call_the_model_of_the_species(growcalc, call, selector, species, changes,
                                                       model, fixed_from):
    values = dict(STRATUM, species=species, **changes)
    target = dict(values)
    if fixed_from is not None:
        target["A"] = fixed_age(call, growcalc, *fixed_from)
    expected = run(call, growcalc, model, target)
    assert expected.rc == 1 and expected.n_rows >= 3
    assert same(run(call, growcalc, selector, values), expected)


def test_mela_selector_fills_ten_rows(growcalc, call):
    out = run(call, growcalc, MELA, dict(STRATUM, species=2.0))
    assert out.rc == 1 and out.n_rows == 10 and SENTINEL not in out.values


def test_only_n_selector_does_not_read_its_seventh_input(growcalc, call):
    values = dict(STRATUM, species=3.0, A=0.0)
    base = run(call, growcalc, ONLY_N, values)
    assert base.rc == 1
    for unused in (math.nan, -1e308, math.inf):
        assert same(run(call, growcalc, ONLY_N, dict(values, unused=unused)), base)


@pytest.mark.parametrize("N, D, H, rows", [
    (30.0, 40.0, 25.0, [[38.0, 23.75, 10.0], [40.0, 25.0, 10.0], [42.0, 26.25, 10.0]]),
    (0.0, 0.0, 0.0, [[0.0, 0.0, 0.0]] * 3),
    (-9.0, math.nan, math.inf, [[math.nan, math.inf, -3.0], [math.nan, math.inf, -3.0],
                                [math.nan, math.inf, -3.0]]),
])
def test_seed_trees_are_three_classes(growcalc, call, N, D, H, rows):
    out = call(growcalc, SEEDTREE, N, D, H, math.nan, rows=3, cols=3, err=b"kept")
    assert (out.rc, out.n_rows, out.text) == (1, 3, b"kept")
    assert close(out.rows, rows, rel=1e-15)


# ---------------------------------------------------------------- the two-name exports

def sweep():
    for species in (1.0, 2.0, 3.0, 6.0, 8.0, math.nan):
        for N_measured, N_model in ((0.0, 0.0), (1.0, 0.0), (1.0, 1.0), (2.0, 0.0)):
            for D_gM in (4.0, 12.99, 13.0, 27.0, 45.0, 45.01, math.nan):
                for A, N, BA in ((0.0, 700.0, 20.0), (8.0, 1500.0, 12.0), (40.0, -1.0, 0.0)):
                    yield dict(STRATUM, species=species, N_measured=N_measured, N_model=N_model,
                               D_gM=D_gM, A=A, N=N, BA=BA)


@pytest.mark.parametrize("first, second", [(MAIN, MAIN_KV), (ONLY_N, ONLY_N_KV)])
def test_two_names_are_one_operation(growcalc, call, first, second):
    outcomes = set()
    for values in sweep():
        a = run(call, growcalc, first, values, err=b"e:")
        b = run(call, growcalc, second, values, err=b"e:")
        assert same(a, b), values
        outcomes.add(a.rc)
    assert outcomes == {0, 1}


# ---------------------------------------------------------------- properties

def realistic_strata():
    for species in (1.0, 2.0, 3.0, 6.0):
        for N_measured, N_model in ((0.0, 0.0), (1.0, 0.0), (1.0, 1.0)):
            for D_gM in (6.0, 14.0, 24.0, 38.0, 50.0):
                for BA in (12.0, 24.0):
                    for A in (0.0, 1.5 * D_gM):
                        for min_N in (0.0, 2.0):
                            for width in (1.0, 2.0):
                                N = BA / ((D_gM / 100) ** 2 * math.pi / 4 * 1.2)
                                yield dict(STRATUM, species=species, N_measured=N_measured,
                                           N_model=N_model, D_gM=D_gM, BA=BA, BA_total=BA * 1.3,
                                           A=A, N=N, Age=2.5 * D_gM + 10, site=3.0, min_class_N=min_N,
                                           class_width=width)


def promised_total(v):
    """("N" | "BA", total) the chosen model's rows add up to, or None."""
    if v["N_measured"] == 1.0:
        if v["N_model"] == 0.0:
            return "N", v["N"]                      # percent-point: always N
        return ("N", v["N"]) if v["min_class_N"] == 0 else None
    return "BA", v["BA"]                            # Weibull and SB of basal area (xi = 0)


def test_tree_lists_keep_their_promises(growcalc, call):
    accepted = 0
    for v in realistic_strata():
        out = run(call, growcalc, MAIN, v)          # result of exactly MCC rows
        if out.rc == 0:
            assert out.text and all(x == SENTINEL for x in out.values), v
            continue
        accepted += 1
        rows = out.rows[:out.n_rows]
        assert 3 <= out.n_rows <= MCC, v
        assert all(a[0] < b[0] for a, b in zip(rows, rows[1:])), v
        assert all(n >= 0 for _, n in rows), v
        assert all(x == SENTINEL for x in out.values[2 * out.n_rows:]), v
        promise = promised_total(v)
        if promise is not None:
            kind, total = promise
            got = sum(n for _, n in rows) if kind == "N" else \
                sum(n * math.pi * (d / 200) ** 2 for d, n in rows)
            assert close(got, total, rel=1e-9), (v, kind, got)
    assert accepted > 400
