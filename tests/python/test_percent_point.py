"""Percent-point diameter distributions (Kangas and Maltamo): worked stands,
messages, the class-count window, the caller's row bound, a sweep of
realistic stands and non-finite inputs."""

import itertools
import math

import pytest

from harness import close

PINE = "Diameter_distribution_pine_percent_point_KangasMaltamo"
SPRUCE = "Diameter_distribution_spruce_percent_point_KangasMaltamo"
BIRCH = "Diameter_distribution_birch_percent_point_KangasMaltamo"

TOO_LARGE = (b"Number of generated diameter classes is too large! "
             b"Check the relation of D_gM and BA!50) ")
EXCEEDS = (b"Number of generated diameter classes exceeds the maximum allowed number "
           b"of classes (set by MAX_CLASS_COUNT)!")
REL6 = 5e-6  # reference values published to six digits


def rows_of(out):
    assert out.rc == 1, out.text
    return out.rows[:out.n_rows]


def run(call, growcalc, name, *inputs, rows=100, err=b""):
    return call(growcalc, name, *inputs, rows=rows, cols=2, err=err)


# Pine, BA 20, D_gM 20, Age 60, N 1000, class width 1, room for 100 rows.
PINE_STAND = (20, 20, 60, 1000, 1, 100)


def test_pine_worked_stand(growcalc, call):
    out = run(call, growcalc, PINE, *PINE_STAND, 0)
    r = rows_of(out)
    assert out.n_rows == 25 and out.text == b""
    assert close(r[0], [6.89926, 18.6969], rel=REL6)
    assert close(r[1], [7.89926, 18.6969], rel=REL6)
    # Classes of width 1 from D0 = 6.39926; the last is the remainder up to
    # D100 = 31.9399, its mid half-way.
    assert all(close(r[i][0], 6.89926 + i, rel=REL6) for i in range(24))
    assert close(r[-1][0], 31.1696, rel=REL6)
    assert close(2 * r[-1][0] - (r[-2][0] + 0.5), 31.9399, rel=REL6)
    assert close(sum(n for _, n in r), 1000)


def test_pine_thin_classes_dropped_and_rescaled_to_n(growcalc, call):
    r = rows_of(run(call, growcalc, PINE, *PINE_STAND, 20))
    assert len(r) == 17
    assert all(n >= 20 for _, n in r)
    assert close(sum(n for _, n in r), 1000)
    full = rows_of(run(call, growcalc, PINE, *PINE_STAND, 0))
    kept = [m for m, n in full if n >= 20]
    assert close([m for m, _ in r], kept)


@pytest.mark.parametrize("name, inputs, text", [
    # Stage 1 does not stop the percentiles, so a bad stand also gives a
    # class count of no positive value.
    (PINE, (20, 0, 60, 1000, 1, 100, 0),
     b"D_gM<=0(D_gM=0) class_count<0(class_count=-2.14748e+009) "),
    (PINE, (0, 20, 60, 1000, 1, 100, 0), b"BA<=0(BA=0) class_count<0(class_count=0) "),
    (PINE, (20, 20, 60, -1000, 1, 100, 0),
     b"N/BA<0(N=-1000,BA=20) class_count<0(class_count=0) "),
    (PINE, (20, 20, -1, 1000, 1, 100, 0), b"Age<0(Age=-1) class_count<0(class_count=0) "),
    (PINE, (20, 20, 0, 1000, 1, 100, 0), b"class_count<0(class_count=-7) "),
    (PINE, (20, 20, 60, 1000, 30, 100, 0), b"class_count<0(class_count=0) "),
    (SPRUCE, (0, 0, 0, 0, -5, 3, 1, 100, 0),
     b"D_gM<=0(D_gM=0) BA<=0(BA=0) N/BA<0(N=-5,BA=0) N<0(N=-5) "
     b"N/BA_total<0(N=-5,BA_total=0) class_count<0(class_count=0) "),
    (SPRUCE, (20, -30, 20, 60, 1000, 3, 1, 100, 0),
     b"N/BA_total<0(N=1000,BA_total=-30) class_count<0(class_count=0) "),
    (BIRCH, (-2, -20, -1, 1000, 3, 1, 100, 0),
     b"D_gM<=0(D_gM=-20) BA<=0(BA=-2) N/BA<0(N=1000,BA=-2) Age<0(Age=-1) "
     b"class_count<0(class_count=0) "),
    # The window: six doublings cannot bring 25000 classes to 50.
    (PINE, (20, 20, 60, 1000, 0.001, 100, 0), TOO_LARGE),
    (SPRUCE, (20, 30, 20, 60, 1000, 3, 0.001, 100, 0), TOO_LARGE),
    (BIRCH, (20, 20, 60, 1000, 3, 0.001, 100, 0), TOO_LARGE),
    # The caller's rows: 25 classes do not fit 20 rows; NaN rows fit none.
    (PINE, (20, 20, 60, 1000, 1, 20, 0), EXCEEDS + b"20) "),
    (PINE, (20, 20, 60, 1000, 1, 24.9, 0), EXCEEDS + b"24.9) "),
    (PINE, (20, 20, 60, 1000, 1, math.nan, 0), EXCEEDS + b"nan) "),
])
def test_failures_report_every_message_and_write_nothing(growcalc, call, name, inputs, text):
    out = run(call, growcalc, name, *inputs, err=b"x")
    assert out.rc == 0
    assert out.text == b"x" + text
    assert out.untouched


def test_exactly_max_class_count_rows_fit(growcalc, call):
    out = run(call, growcalc, PINE, 20, 20, 60, 1000, 1, 25, 0, rows=25)
    assert out.rc == 1 and out.n_rows == 25


def test_doubling_brings_a_fine_width_into_the_window(growcalc, call):
    # 0.3 cm gives 85 classes, doubled once to 0.6 cm: 42.
    r = rows_of(run(call, growcalc, PINE, 20, 20, 60, 1000, 0.3, 100, 0))
    assert len(r) == 42
    assert close(r[1][0] - r[0][0], 0.6)


@pytest.mark.parametrize("same, other", [((3.99, 0), (4, 8.7)), ((9, -1), (4.5, 8.999))])
@pytest.mark.parametrize("name, make", [
    (SPRUCE, lambda site: (20, 30, 20, 60, 1000, site, 1, 100, 0)),
    (BIRCH, lambda site: (20, 20, 60, 1000, site, 1, 100, 0)),
])
def test_poor_site_is_a_truncated_code_of_4_to_8(growcalc, call, name, make, same, other):
    good = [rows_of(run(call, growcalc, name, *make(s))) for s in same]
    poor = [rows_of(run(call, growcalc, name, *make(s))) for s in other]
    assert good[0] == good[1] and poor[0] == poor[1]
    assert good[0] != poor[0]


def realistic_stands():
    """Stands in the range the equations were fitted to (their percentiles
    increase): BA 8-35, D_gM 12-32, ages 40-100, stem numbers around what
    BA and D_gM imply."""
    for BA, D, age, f, w, lo in itertools.product(
            (8, 15, 25, 35), (12, 18, 25, 32), (40, 60, 100), (0.8, 1.0, 1.3), (1, 2), (0, 5, 20)):
        N = f * BA / (math.pi * (D / 200) ** 2)
        yield BA, D, age, N, w, lo


def check_rows(out, max_rows, N):
    if out.rc == 0:
        assert out.untouched and out.text.startswith(b"Number of generated diameter classes")
        return
    r = out.rows[:out.n_rows]
    assert 3 <= out.n_rows <= max_rows
    assert all(b[0] > a[0] for a, b in zip(r, r[1:]))
    assert all(n >= 0 for _, n in r)
    assert close(sum(n for _, n in r), N, rel=1e-9)


MAX = 50  # the result holds exactly this many rows: the guard catches any overrun


def test_sweep_of_realistic_stands(growcalc, call):
    succeeded = 0
    for BA, D, age, N, w, lo in realistic_stands():
        for name, inputs in ((PINE, (BA, D, age, N, w, MAX, lo)),
                             (SPRUCE, (BA, BA * 1.3, D, age, N, 5, w, MAX, lo)),
                             (BIRCH, (BA, D, age, N, 2, w, MAX, lo))):
            out = run(call, growcalc, name, *inputs, rows=MAX)
            check_rows(out, MAX, N)
            succeeded += out.rc
    assert succeeded == 3 * 4 * 4 * 3 * 3 * 2 * 3


SPECIALS = (math.nan, math.inf, -math.inf, 1e308, -1e308, 0.0, 5e-324)


@pytest.mark.parametrize("name, base", [
    (PINE, (20, 20, 60, 1000, 1, MAX, 5)),
    (SPRUCE, (20, 30, 20, 60, 1000, 5, 1, MAX, 5)),
    (BIRCH, (20, 20, 60, 1000, 5, 1, MAX, 5)),
])
def test_non_finite_and_huge_inputs_return_cleanly(growcalc, call, name, base):
    for pos, value in itertools.product(range(len(base)), SPECIALS):
        inputs = list(base)
        inputs[pos] = value
        out = run(call, growcalc, name, *inputs, rows=MAX)
        if out.rc == 0:
            assert out.untouched and out.text
        else:
            assert 1 <= out.n_rows <= MAX and out.text == b""


# ---------------------------------------------------------------- the published equations

def published_percentiles(name, BA, BA_total, D, age, N, site):
    """D0 ... D100 of the published percentile equations."""
    lD, lNB, lA, lBA, lN = math.log(D), math.log(N / BA), math.log(age), math.log(BA), math.log(N)
    s = 1.0 if 4 <= math.trunc(site) <= 8 else 0.0
    if name == PINE:
        e = [8.606 - 0.8606 * lD - 0.9777 * lNB - 0.1158 * lBA,
             6.134 - 0.2992 * lD - 0.7091 * lNB,
             3.262 + 0.3124 * lD - 0.3852 * lNB,
             1.6192 + 0.6628 * lD - 0.2012 * lNB,
             1.0015 + 0.7891 * lD - 0.1167 * lNB,
             None,
             0.1612 + 0.9298 * lD + 0.0265 * lA,
             0.3378 + 0.8542 * lD + 0.0535 * lA,
             0.4671 + 0.8037 * lD + 0.0747 * lA,
             0.7097 + 0.7411 * lD + 0.0837 * lA,
             0.8148 + 0.7246 * lD + 0.0842 * lA,
             1.0392 + 0.6288 * lD + 0.1139 * lA + 0.0249 * lBA]
    elif name == SPRUCE:
        lNT = math.log(N / BA_total)
        e = [6.7355 - 0.6355 * lD - 0.6862 * lNB - 0.1075 * lNT,
             5.9686 - 0.3039 * lD - 0.6656 * lNB,
             2.9714 + 0.3504 * lD - 0.3454 * lNB,
             1.2553 + 0.7431 * lD - 0.1728 * lNB,
             0.8795 + 0.8251 * lD - 0.112 * lNB,
             None,
             0.1766 + 0.9688 * lD,
             0.3432 + 0.9013 * lD + 0.0269 * lA,
             0.5222 + 0.8496 * lD + 0.0421 * lA,
             0.8332 + 0.7694 * lD + 0.0529 * lA - 0.0343 * s,
             0.9762 + 0.728 * lD + 0.0656 * lA - 0.0337 * s,
             1.0844 + 0.746 * lD + 0.0433 * lN - 0.045 * s]
    else:
        e = [7.5465 - 0.7072 * lD - 0.8683 * lNB,
             5.1096 - 0.1207 * lD - 0.5997 * lNB,
             1.9001 + 0.5752 * lD - 0.2585 * lNB,
             0.4795 + 0.8865 * lD - 0.0946 * lNB,
             -0.2672 + 1.052 * lD,
             None,
             0.2257 + 0.95 * lD,
             0.3717 + 0.8749 * lD + 0.0397 * lA,
             0.5119 + 0.7485 * lD + 0.1126 * lA,
             0.8064 + 0.6471 * lD + 0.1465 * lA - 0.0487 * s,
             1.0168 + 0.592 * lD + 0.1541 * lA - 0.0778 * s,
             1.1898 + 0.5457 * lD + 0.1787 * lA - 0.0758 * s]
    return [D if x is None else math.exp(x) for x in e]


PROPORTIONS = [0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 0.95, 1.0]


def linear_cdf(x, d):
    for i in range(1, 12):
        if d[i] >= x:
            if d[i] - d[i - 1] <= 0:
                return 0.0
            return (x - d[i - 1]) / (d[i] - d[i - 1]) * (PROPORTIONS[i] - PROPORTIONS[i - 1]) \
                + PROPORTIONS[i - 1]
    return 1.0


def test_reference_reproduces_the_published_pine_percentiles():
    d = published_percentiles(PINE, 20, None, 20, 60, 1000, 0)
    assert close(d, [6.39926, 11.7477, 14.7458, 16.7378, 18.3366, 20, 21.224, 22.5515, 24.0616,
                     26.3781, 27.9454, 31.9399], rel=REL6)


# name, (BA, BA_total, D_gM, Age, N, site): stands whose classes of 1 cm need no
# width change
PUBLISHED_STANDS = [
    (PINE, (20, None, 20, 60, 1000, 0)),
    (PINE, (28, None, 26, 85, 700, 0)),
    (SPRUCE, (18, 25, 22, 70, 800, 2)),
    (SPRUCE, (18, 25, 22, 70, 800, 5.5)),
    (SPRUCE, (30, 30, 28, 90, 650, 8)),
    (BIRCH, (12, None, 16, 40, 900, 3)),
    (BIRCH, (12, None, 16, 40, 900, 6)),
    (BIRCH, (20, None, 24, 60, 600, 1)),
]


def model_inputs(name, BA, BA_total, D, age, N, site, width, max_rows, min_N):
    if name == PINE:
        return (BA, D, age, N, width, max_rows, min_N)
    if name == SPRUCE:
        return (BA, BA_total, D, age, N, site, width, max_rows, min_N)
    return (BA, D, age, N, site, width, max_rows, min_N)


@pytest.mark.parametrize("name, stand", PUBLISHED_STANDS)
def test_every_row_follows_the_published_percentiles(growcalc, call, name, stand):
    # Each class of 1 cm from D0 holds N times the rise of the linear
    # distribution function over it; the last class runs up to D100.
    d = published_percentiles(name, *stand)
    N = stand[4]
    n = math.floor(d[11] - d[0])
    assert 15 <= n <= 50 and all(b > a for a, b in zip(d, d[1:]))
    out = run(call, growcalc, name, *model_inputs(name, *stand, 1, n, 0), rows=n)
    r = rows_of(out)
    assert len(r) == n
    for i, (mid, stems) in enumerate(r):
        lo = d[0] + i
        hi = lo + 1 if i < n - 1 else d[11]
        assert close(mid, lo + (hi - lo) / 2, rel=1e-12), i
        assert close(stems, (linear_cdf(hi, d) - linear_cdf(lo, d)) * N, rel=1e-10), i
