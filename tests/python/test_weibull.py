"""Weibull diameter distributions (Kilkki spruce, Mykkanen pine, Siipilehto
birch, Karkiym grey alder) in their plain, only-N-measured, integer-class
and MELA variants: worked stands, messages, the class-count windows, the
caller's row bound, a sweep of realistic stands and non-finite inputs."""

import itertools
import math

import pytest

from harness import close

P = "Diameter_distribution_"
SPRUCE, SPRUCE_N, SPRUCE_INT, SPRUCE_MELA = (
    P + "spruce_Weibull_Kilkki", P + "spruce_Weibull_only_N_measured_Kilkki",
    P + "spruce_Weibull_integer_class_Kilkki", P + "spruce_Weibull_MELA_Kilkki")
PINE, PINE_N, PINE_INT, PINE_MELA = (
    P + "pine_Weibull_Mykkanen", P + "pine_Weibull_only_N_measured_Mykkanen",
    P + "pine_Weibull_integer_class_Mykkanen", P + "pine_Weibull_MELA_Mykkanen")
BIRCH, BIRCH_N, BIRCH_INT = (
    P + "birch_Weibull_Siipilehto", P + "birch_Weibull_only_N_measured_Siipilehto",
    P + "birch_Weibull_integer_class_Siipilehto")
ALDER, ALDER_N, ALDER_INT = (
    P + "grey_alder_Weibull_Karkiym", P + "grey_alder_Weibull_only_N_measured_Karkiym",
    P + "grey_alder_Weibull_integer_class_Karkiym")

TOO_SMALL = (b"Number of generated diameter classes is too small! "
             b"Check the relation of D_gM and BA!15) ")
TOO_LARGE = (b"Number of generated diameter classes is too large! "
             b"Check the relation of D_gM and BA!50) ")
EXCEEDS = (b"Number of generated diameter classes exceeds the maximum allowed number "
           b"of classes (set by MAX_CLASS_COUNT)!")
REL6 = 5e-6   # reference values published to six digits
# Rows scaled to BA hold the basal area below d_max: BA less a tail of
# 1e-12 (spruce) or 1e-15 of it.
REL_BA = 1e-10


def basal_area(rows):
    return sum(n * math.pi * (m / 200) ** 2 for m, n in rows)


def stems(rows):
    return sum(n for _, n in rows)


def rows_of(out):
    assert out.rc == 1, out.text
    assert out.text == b""
    return out.rows[:out.n_rows]


def run(call, growcalc, name, *inputs, rows=100, err=b""):
    return call(growcalc, name, *inputs, rows=rows, cols=2, err=err)


# name, inputs, rows, first row, last mid, last stems (None: not checked)
WORKED = [
    (SPRUCE, (20, 20, 2, 100, 0), 26, (11.350269, 44.9184), 61.834, 1.6e-09),
    (SPRUCE, (20, 20, 5, 100, 0), 21, (11.600269, None), None, None),   # halved once to 2.5
    (SPRUCE, (20, 20, 0.5, 100, 0), 52, (10.850269, None), None, None),  # doubled once to 1
    (PINE, (20, 20, 2, 100, 0), 22, (8.601342 + 1, None), None, None),
    (BIRCH, (20, 20, 30, 2, 100, 0), 27, (1, 25.7421), None, None),
    (ALDER, (20, 20, 2, 100, 0), 20, (1, None), None, None),
]


@pytest.mark.parametrize("name, inputs, n, first, last_mid, last_stems", WORKED)
def test_worked_stands_scaled_to_basal_area(growcalc, call, name, inputs, n, first, last_mid, last_stems):
    r = rows_of(run(call, growcalc, name, *inputs))
    assert len(r) == n
    assert close(r[0][0], first[0], rel=REL6)
    if first[1] is not None:
        assert close(r[0][1], first[1], rel=REL6)
    if last_mid is not None:
        assert close(r[-1][0], last_mid, rel=REL6)
    if last_stems is not None:
        assert close(r[-1][1], last_stems, rel=0.05)
    assert close(basal_area(r), inputs[0], rel=REL_BA)


@pytest.mark.parametrize("name, inputs, d_max", [
    (SPRUCE, (20, 20, 2, 100, 0), 63.317666),
    (PINE, (20, 20, 2, 100, 0), 53.523379),
    (BIRCH, (20, 20, 30, 2, 100, 0), 55.403156),
    (ALDER, (20, 20, 2, 100, 0), 41.581614),
])
def test_the_last_class_reaches_d_max(growcalc, call, name, inputs, d_max):
    # The last class runs from the previous upper limit to d_max, mid half-way.
    r = rows_of(run(call, growcalc, name, *inputs))
    width = r[1][0] - r[0][0]
    lower = r[-2][0] + width / 2
    assert close(2 * r[-1][0] - lower, d_max, rel=REL6)


def test_spruce_thin_classes_dropped_and_rescaled_to_basal_area(growcalc, call):
    r = rows_of(run(call, growcalc, SPRUCE, 20, 20, 2, 100, 30))
    assert len(r) == 8
    assert close([m for m, _ in r], [11.350269 + 2 * i for i in range(8)], rel=1e-12)
    assert all(n >= 30 for _, n in r)
    assert close(stems(r), 786.05, rel=1e-5)
    assert close(basal_area(r), 20, rel=REL_BA)


def test_spruce_only_n_measured_adds_up_to_n(growcalc, call):
    r = rows_of(run(call, growcalc, SPRUCE_N, 20, 20, 1000, 2, 100, 5))
    assert len(r) == 11
    assert close([m for m, _ in r], [11.350269 + 2 * i for i in range(11)], rel=1e-12)
    assert close(stems(r), 1000, rel=1e-12)
    # Without N the same stand implies about 724.75 stems.
    assert close(stems(rows_of(run(call, growcalc, SPRUCE, 20, 20, 2, 100, 0))), 724.75, rel=1e-5)


def test_spruce_integer_classes_on_whole_centimetres(growcalc, call):
    r = rows_of(run(call, growcalc, SPRUCE_INT, 20, 20, 2, 100, 0))
    # The count of 26 is found on the unrounded range; the range becomes 10 ... 64.
    assert len(r) == 26
    assert [m for m, _ in r] == [11 + 2 * i for i in range(25)] + [62]
    assert close(basal_area(r), 20, rel=REL_BA)


@pytest.mark.parametrize("name, inputs, n, width", [
    (SPRUCE_INT, (20, 20, 3, 100, 0), 17, 3),      # 17 classes at 3: no halving needed
    (SPRUCE_INT, (20, 20, 5, 100, 0), 21, 2.5),
    (PINE_INT, (20, 20, 2, 100, 0), 22, 2),
    (BIRCH_INT, (20, 20, 30, 2, 100, 0), 27, 2),
    (ALDER_INT, (20, 20, 2, 100, 0), 20, 2),
])
def test_integer_class_variants(growcalc, call, name, inputs, n, width):
    r = rows_of(run(call, growcalc, name, *inputs))
    assert len(r) == n
    assert close(r[1][0] - r[0][0], width)
    assert r[0][0] - width / 2 == math.floor(r[0][0] - width / 2)   # from floor(d_min)
    assert close(basal_area(r), inputs[0], rel=REL_BA)


@pytest.mark.parametrize("third", [0, 30, 1e9, -5, math.nan])
def test_mela_spruce_ten_classes_over_the_whole_range(growcalc, call, third):
    r = rows_of(run(call, growcalc, SPRUCE_MELA, 20, 20, third, rows=10))
    assert len(r) == 10
    assert close(r[0], [13.2863, 303.866], rel=REL6)
    width = r[1][0] - r[0][0]
    assert close(width, 5.872017, rel=REL6)
    assert close(r[0][0] - width / 2 + 10 * width, 69.070441, rel=REL6)   # d_max with q 1e-15
    assert close(basal_area(r), 20, rel=1e-12)


def test_mela_pine_writes_ten_rows_whatever_its_third_input(growcalc, call):
    a = rows_of(run(call, growcalc, PINE_MELA, 20, 20, 0, rows=10))
    b = rows_of(run(call, growcalc, PINE_MELA, 20, 20, 1e9, rows=10))
    assert len(a) == 10 and a == b
    assert close(basal_area(a), 20, rel=1e-12)


@pytest.mark.parametrize("name, inputs", [
    (SPRUCE, (20, 20, 2, 100, 1e9)),
    (SPRUCE_N, (20, 20, 1000, 2, 100, 1e9)),
    (PINE, (20, 20, 2, 100, 1e9)),
])
def test_three_row_fallback_when_fewer_than_three_classes_stay(growcalc, call, name, inputs):
    r = rows_of(run(call, growcalc, name, *inputs))
    full = rows_of(run(call, growcalc, name, *inputs[:-1], 0))
    assert len(r) == 3
    top = max(range(len(full)), key=lambda i: (full[i][1], -i))
    assert [m for m, _ in r] == [m for m, _ in full[top - 1:top + 2]]
    if name == SPRUCE_N:
        # A third each of the stems that BA and the distribution imply.
        implied = stems(rows_of(run(call, growcalc, SPRUCE, 20, 20, 2, 100, 0)))
        assert all(close(n, implied / 3, rel=1e-12) for _, n in r)
    else:
        assert all(close(n * math.pi * (m / 200) ** 2, inputs[0] / 3) for m, n in r)


def test_class_limits_differ_between_families(growcalc, call):
    # 58 classes of 0.9 cm fit the spruce window of 60; pine's 56 at 0.8 cm
    # exceed its 50 and are doubled to 1.6 cm.
    assert len(rows_of(run(call, growcalc, SPRUCE, 20, 20, 0.9, 100, 0))) == 58
    r = rows_of(run(call, growcalc, PINE, 20, 20, 0.8, 100, 0))
    assert len(r) == 28 and close(r[1][0] - r[0][0], 1.6)


@pytest.mark.parametrize("name, inputs, text", [
    (SPRUCE, (20, 0, 2, 100, 0), b"D_gM<=0(D_gM=0) b<=0(b=0) "),
    (SPRUCE_MELA, (0, 0, 0), b"D_gM<=0(D_gM=0) BA<=0(BA=0) b<=0(b=0) "),
    (SPRUCE, (1e308, 20, 2, 100, 0), b"b<=0(b=0) "),
    (SPRUCE_N, (-1, 20, 1000, 2, 100, 0), b"BA<=0(BA=-1) "),
    (PINE, (0, 0, 2, 100, 0), b"D_gM<=0(D_gM=0) BA<=0(BA=0) "),
    (PINE_MELA, (20, -1, 0), b"D_gM<=0(D_gM=-1) "),
    (BIRCH, (60, 20, 30, 2, 100, 0), b"c<=0(c=-0.6679) "),
    (BIRCH, (0, 20, 30, 2, 100, 0), b"BA<=0(BA=0) "),
    (ALDER, (0, 20, 2, 100, 0), b"BA<=0(BA=0) "),
    (ALDER, (20, 0, 2, 100, 0), b"D_gM<=0(D_gM=0) c<=0(c=-inf) "),
    (ALDER, (200, 20, 2, 100, 0), b"c<=0(c=-1.06751) "),
    # The windows: six halvings or six doublings are not enough.
    (SPRUCE, (20, 20, 1000, 100, 0), TOO_SMALL),
    (SPRUCE, (20, 20, 0.01, 100, 0), TOO_LARGE),
    (PINE_N, (20, 20, 1000, 0.01, 100, 0), TOO_LARGE),
    (BIRCH, (20, -20, 30, 2, 100, 0), TOO_SMALL),   # D_gM is not checked: no range
    # An integer-class model never halves a width of 1; the plain one does.
    (BIRCH_INT, (10, 6, 100, 1, 100, 0), TOO_SMALL),
    # The caller's rows.
    (SPRUCE, (20, 20, 2, 20, 0), EXCEEDS + b"20) "),
    (SPRUCE_N, (20, 20, 1000, 2, 25.5, 0), EXCEEDS + b"25.5) "),
    (ALDER_INT, (20, 20, 2, -1, 0), EXCEEDS + b"-1) "),
    (PINE, (20, 20, 2, math.nan, 0), EXCEEDS + b"nan) "),
])
def test_failures_report_every_message_and_write_nothing(growcalc, call, name, inputs, text):
    out = run(call, growcalc, name, *inputs, err=b"x", rows=10)
    assert out.rc == 0
    assert out.text == b"x" + text
    assert out.untouched


def test_plain_birch_halves_the_width_the_integer_model_keeps(growcalc, call):
    r = rows_of(run(call, growcalc, BIRCH, 10, 6, 100, 1, 100, 0))
    assert close(r[1][0] - r[0][0], 0.5)


def test_exactly_max_class_count_rows_fit(growcalc, call):
    out = run(call, growcalc, SPRUCE, 20, 20, 2, 26, 0, rows=26)
    assert out.rc == 1 and out.n_rows == 26


MAX = 60  # the result holds exactly this many rows: the guard catches any overrun

FAMILIES = [
    # plain, only N, integer, inputs before N, inputs after N
    (SPRUCE, SPRUCE_N, SPRUCE_INT, lambda BA, D, A: (BA, D)),
    (PINE, PINE_N, PINE_INT, lambda BA, D, A: (BA, D)),
    (BIRCH, BIRCH_N, BIRCH_INT, lambda BA, D, A: (BA, D, A)),
    (ALDER, ALDER_N, ALDER_INT, lambda BA, D, A: (BA, D)),
]


def realistic_stands():
    for BA, D, A, w, lo in itertools.product(
            (4, 10, 20, 30), (10, 16, 24, 32, 40), (15, 40, 80), (1, 2, 3), (0, 5, 20)):
        yield BA, D, A, w, lo


def check_rows(out, total, per_row, fallback_total=None):
    if out.rc == 0:
        assert out.untouched and out.text.startswith(b"Number of generated diameter classes")
        return 0
    r = out.rows[:out.n_rows]
    assert 3 <= out.n_rows <= MAX
    assert all(b[0] > a[0] for a, b in zip(r, r[1:]))
    assert all(n >= 0 for _, n in r)
    if fallback_total is not None and len(r) == 3 and r[0][1] == r[1][1] == r[2][1]:
        total = fallback_total   # the fallback shares the implied stems, not N
    assert close(sum(per_row(m, n) for m, n in r), total, rel=REL_BA)
    return 1


def test_sweep_of_realistic_stands(growcalc, call):
    ok = total = 0
    ba_of = lambda m, n: n * math.pi * (m / 200) ** 2
    for plain, only_n, integer, head in FAMILIES:
        for BA, D, A, w, lo in realistic_stands():
            N = BA / (math.pi * (D / 200) ** 2)
            implied = run(call, growcalc, plain, *head(BA, D, A), w, MAX, 0, rows=MAX)
            implied = stems(implied.rows[:implied.n_rows]) if implied.rc else None
            for name, inputs, goal, per_row in (
                    (plain, head(BA, D, A) + (w, MAX, lo), BA, ba_of),
                    (integer, head(BA, D, A) + (w, MAX, lo), BA, ba_of),
                    (only_n, head(BA, D, A) + (N, w, MAX, lo), N, lambda m, n: n)):
                out = run(call, growcalc, name, *inputs, rows=MAX)
                ok += check_rows(out, goal, per_row, implied if name == only_n else None)
                total += 1
    assert ok > 0.9 * total


@pytest.mark.parametrize("name", [SPRUCE_MELA, PINE_MELA])
def test_sweep_of_mela_stands(growcalc, call, name):
    for BA, D in itertools.product((2, 10, 20, 40), (8, 16, 24, 40)):
        r = rows_of(run(call, growcalc, name, BA, D, 0, rows=10))
        assert len(r) == 10
        assert all(b[0] > a[0] for a, b in zip(r, r[1:]))
        assert all(n >= 0 for _, n in r)
        assert close(basal_area(r), BA, rel=REL_BA)


SPECIALS = (math.nan, math.inf, -math.inf, 1e308, -1e308, 0.0, 5e-324)
BASES = [
    (SPRUCE, (20, 20, 2, MAX, 5)), (SPRUCE_N, (20, 20, 1000, 2, MAX, 5)),
    (SPRUCE_INT, (20, 20, 2, MAX, 5)), (SPRUCE_MELA, (20, 20, 5)),
    (PINE, (20, 20, 2, MAX, 5)), (PINE_N, (20, 20, 1000, 2, MAX, 5)),
    (PINE_INT, (20, 20, 2, MAX, 5)), (PINE_MELA, (20, 20, 5)),
    (BIRCH, (20, 20, 30, 2, MAX, 5)), (BIRCH_N, (20, 20, 30, 1000, 2, MAX, 5)),
    (BIRCH_INT, (20, 20, 30, 2, MAX, 5)),
    (ALDER, (20, 20, 2, MAX, 5)), (ALDER_N, (20, 20, 1000, 2, MAX, 5)),
    (ALDER_INT, (20, 20, 2, MAX, 5)),
]


@pytest.mark.parametrize("name, base", BASES)
def test_non_finite_and_huge_inputs_return_cleanly(growcalc, call, name, base):
    rows = 10 if "MELA" in name else MAX
    for pos, value in itertools.product(range(len(base)), SPECIALS):
        inputs = list(base)
        inputs[pos] = value
        out = run(call, growcalc, name, *inputs, rows=rows)
        if out.rc == 0:
            assert out.untouched and out.text
        else:
            assert 1 <= out.n_rows <= rows and out.text == b""


# ---------------------------------------------------------------- the published equations

LN2 = -math.log(0.5)
Q12, Q15 = 1 - 0.999999999999, 1 - 0.999999999999999


def published_parameters(family, BA, D, A):
    """(a, b, c, q) of the published parameter equations."""
    if family == "spruce":
        a = 0.517444 * D + 0.001389
        b = math.exp(0.934993 * math.log(D) - 0.346223 - 0.000925 * BA)
        return a, b, math.log(LN2) / math.log((D - a) / b), Q12
    if family == "pine":
        a = math.exp(1.154433 * math.log(D) - 1.306454)
        c = math.exp(0.02553 * D + 0.647888 - 0.005558 * BA)
        return a, (D - a) / LN2 ** (1 / c), c, Q15
    if family == "birch":
        c = 0.08632 * D + 3.7062 + 0.02185 * A - 0.1126 * BA
        return 0.0, D / LN2 ** (1 / c), c, Q15
    c = 9.4529 - 1.3841 * math.log(BA ** 2 / D)
    return 0.0, math.exp(0.9242 * math.log(D) + 0.2915), c, Q15


def d_max_of(a, b, c, q):
    return a + b * (-math.log(q)) ** (1 / c)


@pytest.mark.parametrize("family, A, a, b, c, d_max", [
    ("spruce", 0, 10.350269, 11.4302769, 2.1644166, 63.317666),
    ("pine", 0, 8.601342, 12.962953, 2.850026, 53.523379),
    ("birch", 30, 0, 22.005125, 3.8361, 55.403156),
    ("grey alder", 0, 0, 21.330880, 5.306507, 41.581614),
])
def test_reference_reproduces_the_published_parameters(family, A, a, b, c, d_max):
    got = published_parameters(family, 20, 20, A)
    assert close(got[:3], (a, b, c), rel=REL6)
    assert close(d_max_of(*got), d_max, rel=REL6)


def published_rows(a, b, c, width, BA, d_min, d_max, n):
    """(mid, stems) of n classes from d_min, F at the first lower limit 0."""
    F = lambda d: 0.0 if d < a else 1 - math.exp(-(((d - a) / b) ** c))
    rows, mid = [], d_min + width / 2
    for i in range(n):
        if i > 0:
            mid += width
        lo, hi = mid - width / 2, mid + width / 2
        if i == n - 1:
            lo, hi = rows[-1][0] + width / 2, d_max
            mid = lo + (d_max - lo) / 2
        p = F(hi) - (0.0 if i == 0 else F(lo))
        rows.append((mid, p * BA / (math.pi * (mid / 200) ** 2)))
    return rows


# family, plain / only-N / integer-class models, age input, stands (BA, D_gM, A)
REFERENCE_FAMILIES = [
    ("spruce", SPRUCE, SPRUCE_N, SPRUCE_INT, False),
    ("pine", PINE, PINE_N, PINE_INT, False),
    ("birch", BIRCH, BIRCH_N, BIRCH_INT, True),
    ("grey alder", ALDER, ALDER_N, ALDER_INT, False),
]


@pytest.mark.parametrize("family, plain, only_n, integer, aged", REFERENCE_FAMILIES)
@pytest.mark.parametrize("BA, D, A", [(20, 20, 30), (12, 14, 18), (30, 34, 60)])
def test_every_row_follows_the_published_distribution(growcalc, call, family, plain, only_n, integer,
                                                      aged, BA, D, A):
    # With the width that puts the class count in the window at once, each
    # variant's rows are the published distribution's classes: basal area
    # P * BA over a tree's basal area, normalised to N, or on whole
    # centimetres from floor(a) to ceil(d_max).
    a, b, c, q = published_parameters(family, BA, D, A)
    d_max = d_max_of(a, b, c, q)
    width = next(w for w in (1, 2, 3, 4) if 14 <= math.floor((d_max - a) / w) <= 50)
    n = math.floor((d_max - a) / width)
    head = (BA, D, A) if aged else (BA, D)
    N = 900.0
    expected = {
        plain: published_rows(a, b, c, width, BA, a, d_max, n),
        integer: published_rows(a, b, c, width, BA, math.floor(a), math.ceil(d_max), n),
    }
    implied = sum(s for _, s in expected[plain])
    expected[only_n] = [(m, N / implied * s) for m, s in expected[plain]]
    for name, inputs in ((plain, head + (width, 60, 0)), (integer, head + (width, 60, 0)),
                         (only_n, head + (N, width, 60, 0))):
        r = rows_of(run(call, growcalc, name, *inputs))
        assert len(r) == n, name
        for i, (got, want) in enumerate(zip(r, expected[name])):
            assert close(got[0], want[0], rel=1e-12), (name, i)
            assert close(got[1], want[1], rel=1e-9, abs_tol=1e-9 * N), (name, i)
