"""Johnson SB diameter distributions of pine, spruce and birch: the worked
stands, the published parameter equations, the messages and class-count
limits, hostile inputs, and the promises every generated list keeps."""

import math

import pytest

import growcalc

from harness import SENTINEL, catalogue, close

PINE_N = "Diameter_distribution_pine_with_stem_number_JohnsonSB_Siipilehto"
SPRUCE_N = "Diameter_distribution_spruce_with_stem_number_JohnsonSB_Siipilehto"
BIRCH_N = "Diameter_distribution_birch_with_stem_number_JohnsonSB_Siipilehto"
PINE = "Diameter_distribution_pine_JohnsonSB_Siipilehto"
SPRUCE = "Diameter_distribution_spruce_JohnsonSB_Siipilehto"
BIRCH = "Diameter_distribution_birch_JohnsonSB_Siipilehto"
FIX = "Fix_D_gM_for_JohnsonSB_pine"
WITH_N = (PINE_N, SPRUCE_N, BIRCH_N)
OF_BA = (PINE, SPRUCE, BIRCH)

TOO_LARGE = b"Number of generated diameter classes is too large! Check the relation of D_gM and BA!50) "
TOO_SMALL = b"Number of generated diameter classes is too small! Check the relation of D_gM and BA!3) "


def exceeds(value):
    return (b"Number of generated diameter classes exceeds the maximum allowed number of classes "
            b"(set by MAX_CLASS_COUNT)!" + value + b") ")


MODELS = {m.name: m for m in catalogue.load()}


def stand(name, **values):
    """The model's input list from named values."""
    return [values[i] for i in MODELS[name].input_names]


def run(call, lib, name, inputs, rows=None, **kw):
    """Calls a distribution model with a result of exactly max_class_count
    rows (unless `rows` is given), so that the harness guard catches any row
    written beyond it."""
    if rows is None:
        rows = growcalc.row_capacity(MODELS[name], dict(zip(MODELS[name].input_names, inputs)))
    return call(lib, name, *inputs, rows=rows, cols=2, **kw)


def written(out):
    return out.rows[:out.n_rows]


def basal_area(rows):
    return sum(n * math.pi * (d / 200) ** 2 for d, n in rows)


def stems(rows):
    return sum(n for _, n in rows)


# ---------------------------------------------------------------- worked stands

PINE_STAND = dict(BA=20, D_gM=20, N=600, class_width=2, max_class_count=100, min_class_N=0,
                  lower_bound=0)
BIRCH_STAND = dict(D_gM=20, A=30, BA=20, class_width=2, max_class_count=100, min_class_N=0,
                   lower_bound=0)


@pytest.mark.parametrize("name, values, n, first, last, n_sum, ba_sum", [
    # 21 classes 1, 3, ..., 39 and the remainder class 40 .. 43.998; all N stems.
    (PINE_N, PINE_STAND, 21, (1.0, 0.2166870069275271), (41.99912642629178, 0.9984053786822322),
     600.0, 22.43675285788665),
    # Classes below 5 stems dropped, the rest made up for by basal area.
    (PINE_N, dict(PINE_STAND, min_class_N=5), 17, (5.0, 11.49926524112648), (37.0, 9.21528582816834),
     610.1275511042655, None),
    (BIRCH, BIRCH_STAND, 18, (1.0, 0.032176184915488064), (35.55355, 0.013656217654271894),
     None, 20.0),
    # lower_bound 15 lies above D_gM / 2: xi = 10, so the classes start at 10.
    (BIRCH, dict(BIRCH_STAND, lower_bound=15), 13, (11.0, 1.5100330324792066),
     (35.55355, 0.5636543864071485), None, 19.993338618088845),
    # lower_bound 5 is taken as it is.
    (BIRCH, dict(BIRCH_STAND, lower_bound=5), 16, (6.0, None), (36.05355, None), None, None),
])
def test_worked_stands(growcalc, call, name, values, n, first, last, n_sum, ba_sum):
    out = run(call, growcalc, name, stand(name, **values))
    assert (out.rc, out.n_rows, out.text) == (1, n, b"")
    rows = written(out)
    for got, want in ((rows[0], first), (rows[-1], last)):
        assert close(got[0], want[0])
        if want[1] is not None:
            assert close(got[1], want[1])
    if n_sum is not None:
        assert close(stems(rows), n_sum)
    if ba_sum is not None:
        assert close(basal_area(rows), ba_sum)
    assert all(v == SENTINEL for v in out.values[2 * n:])


def test_pine_worked_stand_has_odd_mid_diameters(growcalc, call):
    rows = written(run(call, growcalc, PINE_N, stand(PINE_N, **PINE_STAND)))
    assert [d for d, _ in rows[:-1]] == pytest.approx([1 + 2 * i for i in range(20)], rel=1e-14)


@pytest.mark.parametrize("name, values, total", [
    (PINE_N, PINE_STAND, 600.0),
    (BIRCH, BIRCH_STAND, 20.0),
])
def test_median_is_d_gm(growcalc, call, name, values, total):
    # With xi = 0 and width 2 the first ten classes end exactly at D_gM = 20,
    # so they hold half of the stems (N mode) or half of the basal area.
    rows = written(run(call, growcalc, name, stand(name, **values)))
    half = stems(rows[:10]) if name in WITH_N else basal_area(rows[:10])
    assert close(half, total / 2, rel=1e-12)


# ---------------------------------------------------------------- published equations

def published(name, v):
    """(upper_bound, delta) of the published equations."""
    D = v["D_gM"]
    if name in WITH_N:
        r = v["BA"] / ((D / 100) ** 2 * 0.7853981633974483 * v["N"])
        return {
            PINE_N: (0.8758 * D - 15.4051 + 39.4779 * r, 2.8417 * r - 1.8339),
            SPRUCE_N: (0.954 * D + 5.3617 + 18.5939 * r, 3.5742 * math.log(r + 1) - 0.423),
            BIRCH_N: (1.1181 * D - 0.763 + 18.3167 * r, -5.0019 - 0.01897 * D + 5.0148 * r + 1.4746 / r),
        }[name]
    A = v["A"]
    q = v.get("delta_var", 0) / D
    return {
        PINE: (14.667 * math.log(A) - 17.5244, math.exp(0.3063 * math.log(A) + 0.9928 * q - 1.4617)),
        SPRUCE: (0.6519 * D + 14.658 + 0.2089 * A,
                 math.exp(0.9989 * q + 1.5046 + 0.0227 * A - 0.8177 * math.log(A))),
        BIRCH: (1.1977 * D + 13.1531, math.exp(0.1482 * math.log(A) + 0.03029)),
    }[name]


def sb_cdf(x, gamma, delta, lam, xi):
    if x <= xi:
        return 0.0
    if x >= xi + lam:
        return 1.0
    z = gamma + delta * math.log((x - xi) / (xi + lam - x))
    return 0.5 * math.erfc(-z / math.sqrt(2))


@pytest.mark.parametrize("name, values, lam, delta, gamma", [
    (PINE_N, PINE_STAND, 43.998253, 1.181237, 0.215279),
    (BIRCH, BIRCH_STAND, 37.1071, 1.706334, None),
])
def test_reference_reproduces_the_published_parameters(name, values, lam, delta, gamma):
    got_lam, got_delta = published(name, values)
    D = values["D_gM"]
    got_gamma = got_delta * math.log(got_lam - D) - got_delta * math.log(D)
    assert close((got_lam, got_delta), (lam, delta), rel=5e-6)
    if gamma is not None:
        assert close(got_gamma, gamma, rel=5e-6)


PUBLISHED_STANDS = [
    (PINE_N, dict(BA=20, D_gM=20, N=600)),
    (SPRUCE_N, dict(BA=18, D_gM=22, N=700)),
    (BIRCH_N, dict(BA=12, D_gM=16, N=900)),
    (PINE, dict(D_gM=20, A=50, delta_var=4, BA=20)),
    (SPRUCE, dict(D_gM=24, A=45, delta_var=6, BA=22)),
    (BIRCH, dict(D_gM=20, A=30, BA=20)),
]


@pytest.mark.parametrize("name, values", PUBLISHED_STANDS)
def test_rows_follow_the_published_distribution(growcalc, call, name, values):
    # Every class of width 1 from 0 to upper_bound holds N (or BA) times its
    # SB probability, with gamma fitted so that the median is D_gM; checked
    # with an independent normal distribution function (erfc).
    v = dict(values, class_width=1, max_class_count=60, min_class_N=0, lower_bound=0)
    lam, delta = published(name, v)
    D = v["D_gM"]
    gamma = delta * math.log(lam - D) - delta * math.log(D)
    out = run(call, growcalc, name, stand(name, **v))
    rows = written(out)
    assert out.rc == 1 and out.n_rows == math.floor(lam) and len(rows) == out.n_rows
    for i, (mid, n) in enumerate(rows):
        lo, hi = (i, i + 1) if i < len(rows) - 1 else (i, lam)
        assert close(mid, (lo + hi) / 2, rel=1e-12)
        p = sb_cdf(hi, gamma, delta, lam, 0) - sb_cdf(lo, gamma, delta, lam, 0)
        want = p * v["N"] if name in WITH_N else p * v["BA"] / (math.pi * (mid / 200) ** 2)
        scale = v["N"] if name in WITH_N else v["BA"] / (math.pi * (mid / 200) ** 2)
        assert abs(n - want) <= 1e-7 * scale, (i, mid, n, want)


@pytest.mark.parametrize("D_gM, A, expected", [
    (30, 20, 25.914005256216385),   # upper_bound 26.414005, less half a centimetre
    (20, 20, 20.0),                 # inside the range: unchanged
    (20, 2, 2.308379394545433),     # age floored at 4: upper_bound 2.808379
    (26.414005256216385, 20, 25.914005256216385),  # exactly at the bound
    (-5, 20, -5.0),
    (math.nan, 20, math.nan),
    (30, math.nan, 30.0),           # NaN age: the bound is NaN and D_gM is kept
])
def test_fix_d_gm_keeps_d_gm_below_the_pine_range(growcalc, call, D_gM, A, expected):
    out = call(growcalc, FIX, D_gM, A)
    assert (out.rc, out.n_rows, out.text) == (1, 1, b"")
    assert close(out.values[0], expected)


def test_fix_d_gm_multiplies_and_passes_the_pine_check(growcalc, call):
    out = call(growcalc, FIX, 30, 20, multiplier=2.0)
    assert close(out.values[0], 2 * 25.914005256216385)
    fixed = call(growcalc, FIX, 60, 35).values[0]
    pine = run(call, growcalc, PINE, stand(PINE, D_gM=fixed, A=35, delta_var=5, BA=20,
                                           class_width=1, max_class_count=60, min_class_N=0,
                                           lower_bound=0))
    assert pine.rc == 1 and pine.n_rows >= 3


@pytest.mark.parametrize("A, err, text", [
    (0, b"", b"A<=0(A=0) "),
    (-3, b"x", b"xA<=0(A=-3) "),
    (-math.inf, b"", b"A<=0(A=-inf) "),
])
def test_fix_d_gm_rejects_a_non_positive_age(growcalc, call, A, err, text):
    out = call(growcalc, FIX, 30, A, err=err)
    assert (out.rc, out.text) == (0, text) and out.untouched


# ---------------------------------------------------------------- messages

MESSAGE_CASES = [
    # delta of the pine stand with 1000 stems is negative
    (PINE_N, dict(PINE_STAND, N=1000), b"g<0(g=-0.0248176) "),
    # D_gM = 0 fails through BA_gM alone (r and upper_bound are infinite)
    (PINE_N, dict(PINE_STAND, D_gM=0), b"BA_gM<=0(BA_gM=0) "),
    (PINE_N, dict(PINE_STAND, BA=0),
     b"BA<=0(BA=0) g<0(g=-1.8339) D_gM>=upper_bound(D_gM=20upper_bound=2.1109) "),
    (PINE_N, dict(PINE_STAND, N=0), b"N<=0(N=0) "),
    (PINE_N, dict(PINE_STAND, N=-600),
     b"N<=0(N=-600) g<0(g=-4.84904) D_gM>=upper_bound(D_gM=20upper_bound=-39.7765) "),
    (PINE_N, dict(PINE_STAND, D_gM=60), b"g<0(g=-1.49888) D_gM>=upper_bound(D_gM=60upper_bound=41.7971) "),
    (SPRUCE_N, dict(PINE_STAND, BA=-1),
     b"BA<=0(BA=-1) g<0(g=-0.617832) "),
    (SPRUCE_N, dict(PINE_STAND, D_gM=0, N=0), b"BA_gM<=0(BA_gM=0) N<=0(N=0) "),
    (BIRCH_N, dict(PINE_STAND, N=-600),
     b"N<=0(N=-600) g<0(g=-12.0919) D_gM>=upper_bound(D_gM=20upper_bound=2.16438) "),
    # birch delta has a 1/r term: BA = 0 makes it infinite, not negative
    (BIRCH_N, dict(PINE_STAND, BA=0), b"BA<=0(BA=0) "),
    (PINE, dict(D_gM=0, A=30, delta_var=5, BA=20, class_width=2, max_class_count=100,
                min_class_N=0, lower_bound=0), b"D_gM<=0(D_gM=0) "),
    (PINE, dict(D_gM=20, A=0, delta_var=5, BA=-2, class_width=2, max_class_count=100,
                min_class_N=0, lower_bound=0),
     b"BA<=0(BA=-2) A<=0(A=0) D_gM>=upper_bound(D_gM=20upper_bound=-inf) "),
    (PINE, dict(D_gM=40, A=30, delta_var=5, BA=20, class_width=2, max_class_count=100,
                min_class_N=0, lower_bound=0), b"D_gM>=upper_bound(D_gM=40upper_bound=32.361) "),
    (SPRUCE, dict(D_gM=-4, A=-1, delta_var=5, BA=0, class_width=2, max_class_count=100,
                  min_class_N=0, lower_bound=0),
     b"D_gM<=0(D_gM=-4) BA<=0(BA=0) A<=0(A=-1) "),
    (SPRUCE, dict(D_gM=80, A=30, delta_var=5, BA=20, class_width=2, max_class_count=100,
                  min_class_N=0, lower_bound=0), b"D_gM>=upper_bound(D_gM=80upper_bound=73.077) "),
    # birch: A before BA, no D_gM check
    (BIRCH, dict(BIRCH_STAND, A=-1, BA=-1), b"A<=0(A=-1) BA<=0(BA=-1) "),
    (BIRCH, dict(BIRCH_STAND, D_gM=-70), b"D_gM>=upper_bound(D_gM=-70upper_bound=-70.6859) "),
]


@pytest.mark.parametrize("name, values, text", MESSAGE_CASES)
def test_bad_stands_report_every_check_in_order(growcalc, call, name, values, text):
    out = run(call, growcalc, name, stand(name, **values), err=b"prev ")
    assert out.rc == 0
    assert out.text == b"prev " + text
    assert out.untouched


@pytest.mark.parametrize("values, text", [
    # 4399 classes of 0.01 cm: six doublings leave 68
    (dict(PINE_STAND, class_width=0.01), TOO_LARGE),
    # 2199 classes of 0.02 cm: six doublings give 34 classes of 1.28 cm
    (dict(PINE_STAND, class_width=0.02), None),
    (dict(PINE_STAND, class_width=0), TOO_LARGE),
    (dict(PINE_STAND, class_width=1e-300), TOO_LARGE),
    # two whole classes of 20 cm in 44 cm: the SB generator needs three
    (dict(PINE_STAND, class_width=20), TOO_SMALL),
    (dict(PINE_STAND, class_width=14), None),
    (dict(PINE_STAND, class_width=-2), TOO_SMALL),
    (dict(PINE_STAND, class_width=math.inf), TOO_SMALL),
    (dict(PINE_STAND, class_width=math.nan), TOO_SMALL),
    # the count is checked against max_class_count only after the window
    (dict(PINE_STAND, class_width=20, max_class_count=1), TOO_SMALL),
    (dict(PINE_STAND, max_class_count=20), exceeds(b"20")),
    (dict(PINE_STAND, max_class_count=20.99), exceeds(b"20.99")),
    (dict(PINE_STAND, max_class_count=21), None),
    (dict(PINE_STAND, max_class_count=-1), exceeds(b"-1")),
    (dict(PINE_STAND, max_class_count=math.nan), exceeds(b"nan")),
])
def test_class_count_limits(growcalc, call, values, text):
    inputs = stand(PINE_N, **values)
    out = run(call, growcalc, PINE_N, inputs, rows=60)
    if text is None:
        mcc = values["max_class_count"]
        assert out.rc == 1 and 3 <= out.n_rows <= min(mcc, 50) and out.text == b""
        assert all(v == SENTINEL for v in out.values[2 * out.n_rows:])
    else:
        assert (out.rc, out.text) == (0, text) and out.untouched


def test_rows_fill_max_class_count_exactly(growcalc, call):
    # 21 classes into a result of exactly 21 rows (the guard follows it)
    out = run(call, growcalc, PINE_N, stand(PINE_N, **dict(PINE_STAND, max_class_count=21)))
    assert out.rc == 1 and out.n_rows == 21 and SENTINEL not in out.values


@pytest.mark.parametrize("name, values", [
    (PINE_N, dict(BA=20, D_gM=34, N=242.3, class_width=1.3, max_class_count=60, min_class_N=0)),
    (BIRCH, dict(D_gM=34, A=40, BA=20, class_width=1.3, max_class_count=60, min_class_N=0)),
])
def test_a_first_class_limit_rounded_below_the_lower_end_holds_nothing(growcalc, call, name, values):
    # With xi = 16 the first lower limit (0.65 + (16 + 1e-15)) - 0.65 rounds
    # to just below 16, outside the distribution: its distribution function
    # there is 0, so the first class keeps its stems and the list is the one
    # of a lower end a hair away.
    lists = [written(run(call, growcalc, name, stand(name, **dict(values, lower_bound=lb))))
             for lb in (16.0, 16.000001)]
    assert len(lists[0]) == len(lists[1])
    assert close(lists[0][0][0], 16.65)
    for a, b in zip(*lists):
        assert close(a, b, rel=1e-5)


# ---------------------------------------------------------------- fallback

@pytest.mark.parametrize("name, values, mids", [
    # every class below the minimum: the class with the most stems and its neighbours
    (BIRCH, dict(BIRCH_STAND, min_class_N=1e9), None),
    # most stems in the first class: the window is moved inward to classes 0..2
    (PINE, dict(D_gM=20, A=40, delta_var=0, BA=20, class_width=2, max_class_count=100,
                min_class_N=1e9, lower_bound=0), (1, 3, 5)),
    # most stems in the last class: the window is moved inward to the last three
    (PINE_N, dict(PINE_STAND, N=800, min_class_N=1e9), (27, 29, 31.763207319718838)),
    # exactly three classes
    (PINE_N, dict(PINE_STAND, class_width=14, min_class_N=1e9), (7, 21, 35.99912642629178)),
])
def test_three_class_fallback_holds_a_third_of_the_basal_area_each(growcalc, call, name, values, mids):
    out = run(call, growcalc, name, stand(name, **values))
    rows = written(out)
    assert (out.rc, out.n_rows) == (1, 3)
    ba = values["BA"]
    for d, n in rows:
        assert close(n * math.pi * (d / 200) ** 2, ba / 3)
    assert rows[0][0] < rows[1][0] < rows[2][0]
    if mids is not None:
        assert close([d for d, _ in rows], list(mids))


def test_fallback_in_the_middle_is_centred_on_the_most_stems(growcalc, call):
    everything = written(run(call, growcalc, BIRCH, stand(BIRCH, **BIRCH_STAND)))
    top = max(range(len(everything)), key=lambda i: everything[i][1])
    rows = written(run(call, growcalc, BIRCH, stand(BIRCH, **dict(BIRCH_STAND, min_class_N=1e9))))
    assert [d for d, _ in rows] == [d for d, _ in everything[top - 1:top + 2]]


# ---------------------------------------------------------------- hostile inputs

HOSTILE = [math.nan, math.inf, -math.inf, 1e308, -1e308, 0.0, -1.0, 1e-300, 5e-324]


@pytest.mark.parametrize("name", WITH_N + OF_BA)
@pytest.mark.parametrize("value", HOSTILE)
def test_any_single_bad_input_is_answered_safely(growcalc, call, name, value):
    base = {PINE_N: PINE_STAND, SPRUCE_N: PINE_STAND, BIRCH_N: dict(PINE_STAND, N=800),
            PINE: dict(D_gM=20, A=50, delta_var=4, BA=20, class_width=2, max_class_count=100,
                       min_class_N=0, lower_bound=0),
            SPRUCE: dict(D_gM=20, A=50, delta_var=4, BA=20, class_width=2, max_class_count=100,
                         min_class_N=0, lower_bound=0),
            BIRCH: BIRCH_STAND}[name]
    for k in MODELS[name].input_names:
        inputs = stand(name, **dict(base, **{k: value}))
        # the model may write up to 50 rows whatever max_class_count says
        # when that is not a sound number; 100 rows always cover the stand
        out = run(call, growcalc, name, inputs, rows=100)
        assert out.rc in (0, 1), k
        if out.rc == 0:
            assert out.untouched and out.text.endswith(b") "), k
        else:
            mcc = dict(zip(MODELS[name].input_names, inputs))["max_class_count"]
            assert 3 <= out.n_rows <= min(50, mcc), k
            assert all(v == SENTINEL for v in out.values[2 * out.n_rows:]), k


# ---------------------------------------------------------------- properties

def realistic_stands():
    cases = []
    for BA in (4.0, 15.0, 32.0):
        for D in (8.0, 14.0, 22.0, 34.0):
            for width in (1.0, 2.0):
                for min_N in (0.0, 3.0):
                    for lb in (0.0, 6.0):
                        for ratio in (0.95, 1.15, 1.4):
                            N = BA / ((D / 100) ** 2 * math.pi / 4 * ratio)
                            for name in WITH_N:
                                cases.append((name, dict(BA=BA, D_gM=D, N=N, class_width=width,
                                                         max_class_count=40, min_class_N=min_N,
                                                         lower_bound=lb)))
                        for A in (15.0, 40.0, 90.0):
                            for name in OF_BA:
                                cases.append((name, dict(D_gM=D, A=A, delta_var=D * 0.2, BA=BA,
                                                         class_width=width, max_class_count=40,
                                                         min_class_N=min_N, lower_bound=lb)))
    return cases


def test_generated_lists_keep_their_promises(growcalc, call):
    accepted = 0
    for name, v in realistic_stands():
        out = run(call, growcalc, name, stand(name, **v))   # exactly 40 rows
        if out.rc == 0:
            assert out.untouched and out.text, (name, v)
            continue
        accepted += 1
        rows = written(out)
        assert 3 <= out.n_rows <= 40, (name, v)
        assert all(a[0] < b[0] for a, b in zip(rows, rows[1:])), (name, v)
        assert all(n >= 0 for _, n in rows), (name, v)
        xi = min(v["lower_bound"], v["D_gM"] / 2)
        assert rows[0][0] > xi, (name, v)
        fallback = out.n_rows == 3 and any(n < v["min_class_N"] for _, n in rows)
        if not fallback:
            assert all(n >= v["min_class_N"] for _, n in rows), (name, v)
        if v["min_class_N"] == 0 and xi == 0:
            # nothing dropped and the whole range generated
            if name in WITH_N:
                assert close(stems(rows), v["N"], rel=1e-9), (name, v)
            else:
                assert close(basal_area(rows), v["BA"], rel=1e-9), (name, v)
        elif name in OF_BA:
            # kept classes are scaled up to BA; with xi > 0 the top of the
            # distribution above upper_bound is not generated
            assert basal_area(rows) <= v["BA"] * (1 + 1e-9), (name, v)
    assert accepted > 300
