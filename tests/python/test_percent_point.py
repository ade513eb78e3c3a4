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
