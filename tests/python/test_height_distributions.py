"""Height distributions of young stands: the normal height distributions and
the Weibull models of young pine and spruce, as the framework calls them."""

import math
from statistics import NormalDist

import pytest

from harness import SENTINEL, close

NAN, INF = math.nan, math.inf

NORMAL = "Normal_height_distribution"
NORMAL_D = "Normal_height_distribution_with_diameters"
PINE = "Height_distribution_young_pine_Weibull_Siipilehto"
PINE_D = "Height_distribution_young_pine_with_diameters_Weibull_Siipilehto"
PLANTATION = "Height_distribution_young_plantation_spruce_Valkonen"
UNDERSTOREY = "Height_distribution_understorey_spruce_Valkonen"

COLS = {NORMAL: 5, NORMAL_D: 5, PINE: 2, PINE_D: 3, PLANTATION: 2, UNDERSTOREY: 2}
STEMS = {NORMAL: 2, NORMAL_D: 2, PINE: 1, PINE_D: 2, PLANTATION: 1, UNDERSTOREY: 1}
HEIGHT = {NORMAL: 0, NORMAL_D: 0, PINE: 0, PINE_D: 1, PLANTATION: 0, UNDERSTOREY: 0}
DIAMETER = {NORMAL_D: 1, PINE_D: 0}

# A young stand for each model, inputs in the model's order.
YOUNG = {
    NORMAL: (3.0, 2000, 10, 1.0, 0),
    NORMAL_D: (3.0, 1.0, 2000, 12, 1.0, 2.0, 0, 5),
    PINE: (3.0, 3.5, 2000, 0.2, 60),
    PINE_D: (3.0, 3.5, 2000, 2.0, 0.2, 5, 60),
    PLANTATION: (2000, 2.0, 0.2, 60),
    UNDERSTOREY: (1500, 1.5, 0.5, 100),
}
ROWS = {NORMAL: 10, NORMAL_D: 12, PINE: 60, PINE_D: 60, PLANTATION: 60, UNDERSTOREY: 100}

TOO_SMALL = b"Number of generated height classes is too small! Check the relation of D_gM and BA!"
TOO_LARGE = b"Number of generated height classes is too large! Check the relation of D_gM and BA!"
EXCEEDS = (b"Number of generated height classes exceeds the maximum allowed number of classes "
           b"(set by MAX_CLASS_COUNT)!")


def run(call, growcalc, name, *inputs, rows=None, **kw):
    return call(growcalc, name, *inputs, rows=ROWS[name] if rows is None else rows,
                cols=COLS[name], **kw)


def written(out):
    return out.rows[:out.n_rows]


def weighted_mean(rows, d, s):
    g = [(r[d] / 2) ** 2 * (r[s] * math.pi) for r in rows]
    return sum(gi * r[d] for gi, r in zip(g, rows)) / sum(g)


# ---------------------------------------------------------------- bad input

@pytest.mark.parametrize("name, inputs, err, text", [
    (NORMAL, (3, 0, 10, 1, 0), b"", b"N<=0(N=0) "),
    (NORMAL_D, (3, 1, 0, 10, 1, 2, 0, 5), b"", b"N<=0(N=0) "),
    (NORMAL, (-2, -1, -3, 1, 0), b"x",
     b"xN<=0(N=-1) H_gM<=0(H_gM=-2) HEIGHT_CLASS_NUM<=0(HEIGHT_CLASS_NUM=-3) "),
    (NORMAL_D, (0, 1, 2000, 0, 1, 2, 0, 5), b"",
     b"H_gM<=0(H_gM=0) HEIGHT_CLASS_NUM<=0(HEIGHT_CLASS_NUM=0) "),
    # The class count must be a whole number of rows an int can count.
    (NORMAL, (3, 2000, 0.5, 1, 0), b"", b"HEIGHT_CLASS_NUM<1(HEIGHT_CLASS_NUM=0.5) "),
    (NORMAL, (3, 2000, NAN, 1, 0), b"", b"HEIGHT_CLASS_NUM<1(HEIGHT_CLASS_NUM=nan) "),
    (NORMAL_D, (3, 1, 2000, INF, 1, 2, 0, 5), b"", b"HEIGHT_CLASS_NUM>2147483647(HEIGHT_CLASS_NUM=inf) "),
    (NORMAL_D, (3, 1, 2000, 2 ** 31, 1, 2, 0, 5), b"",
     b"HEIGHT_CLASS_NUM>2147483647(HEIGHT_CLASS_NUM=2.14748e+009) "),
    (NORMAL, (3, 0, 1e300, 1, 0), b"",
     b"N<=0(N=0) HEIGHT_CLASS_NUM>2147483647(HEIGHT_CLASS_NUM=1e+300) "),
    # More classes than hundred-thousandths of a metre in the range: the
    # width is cut down to 0 and every class would lie on one height.
    (NORMAL_D, (16, 1, 900, 1e9, 1, 21, 0, 1), b"",
     b"HEIGHT_CLASS_NUM>(h_max-h_min)*100000(HEIGHT_CLASS_NUM=1e+009) "),
    (NORMAL, (3, 2000, 1e6, 1, 0), b"p ", b"p HEIGHT_CLASS_NUM>(h_max-h_min)*100000(HEIGHT_CLASS_NUM=1e+006) "),
    # H_gM = 0 gives a range of 0: six halvings cannot make classes of it.
    (PINE, (0, 3.5, 2000, 0.2, 60), b"", b"H_gM<=0(H_gM=0) " + TOO_SMALL + b"14) "),
    (PINE_D, (0, 3.5, 2000, 2, 0.2, 5, 60), b"", b"H_gM<=0(H_gM=0) " + TOO_SMALL + b"14) "),
    (PINE, (3, 3.5, 2000, 1e6, 60), b"", TOO_SMALL + b"14) "),
    (PINE, (3, 3.5, 2000, 1e-6, 1e9), b"", TOO_LARGE + b"40) "),
    # A width of 0 makes the count unbounded: beyond every window and row count.
    (PINE, (3, 3.5, 2000, 0.0, 1e9), b"", TOO_LARGE + b"40) " + EXCEEDS + b"1e+009) "),
    (PINE, (3, 3.5, 2000, 0.2, 10), b"", EXCEEDS + b"10) "),
    (PINE_D, (3, 3.5, 2000, 2, 0.2, 5, NAN), b"", EXCEEDS + b"nan) "),
    (PINE, (3, 3.5, 0, 0.2, 60), b"", b"N<=0(N=0) " + TOO_LARGE + b"40) " + EXCEEDS + b"60) "),
    # Every message of one call arrives whole, far beyond 100 characters.
    (PINE_D, (0, 3.5, 0, 2, 0.2, 5, -1), b"",
     b"H_gM<=0(H_gM=0) N<=0(N=0) " + TOO_SMALL + b"14) " + EXCEEDS + b"-1) "),
    # ln 1 = 0 makes a infinite; 2 stems give a above H_ari.
    (PLANTATION, (1, 2, 0.2, 60), b"", b"(H_ari-a)<=0((H_ari-a)=-inf) "),
    (PLANTATION, (2, 2, 0.2, 60), b"", b"(H_ari-a)<=0((H_ari-a)=-0.677353) "),
    (PLANTATION, (0, 0, 0.2, 60), b"", b"N<=0(N=0) H_ari<=0(H_ari=0) (H_ari-a)<=0((H_ari-a)=0) "),
    (PLANTATION, (2000, 2, 0.2, 20), b"", EXCEEDS + b"20) "),
    (PLANTATION, (2000, 2, 0.0, 1e300), b"", EXCEEDS + b"1e+300) "),
    (PLANTATION, (2000, 2, -0.2, 60), b"", b"class_count<1(class_count=-47) "),
    # a of exactly -1 starts the range at the 1e-15 quantile, above its
    # upper end: a negative count, refused.
    (PLANTATION, (0.3953831437636264, 1, 0.2, 60), b"", b"class_count<1(class_count=-4) "),
    (UNDERSTOREY, (2000, 0, 0.2, 60), b"", b"H_ari<=0(H_ari=0) "),
    (UNDERSTOREY, (2000, 2, NAN, 60), b"", b"class_count<1(class_count=nan) "),
    (UNDERSTOREY, (2000, 2, 0.2, 20), b"prev ", b"prev " + EXCEEDS + b"20) "),
])
def test_bad_input_reports_every_message_and_writes_nothing(growcalc, call, name, inputs, err, text):
    out = run(call, growcalc, name, *inputs, err=err)
    assert out.rc == 0
    assert out.text == text
    assert out.untouched


# ---------------------------------------------------------------- row sums

@pytest.mark.parametrize("name, inputs, rel", [
    (NORMAL, (3.0, 2000, 10, 1.0, 0), 1e-12),
    (NORMAL, (12.0, 850, 7.9, 0.0, 0), 1e-12),
    (NORMAL, (0.4, 5000, 1, 1.0, 0), 1e-12),
    (PINE, YOUNG[PINE], 1e-12),
    (PINE, (5.0, 6.0, 3000, 0.5, 60), 1e-12),
    (PLANTATION, (2000, 2.0, 0.2, 60), 1e-12),
    (UNDERSTOREY, YOUNG[UNDERSTOREY], 1e-12),
    # Without a tail correction the lists miss what lies beyond the range.
    (NORMAL_D, YOUNG[NORMAL_D], 1e-9),
    (NORMAL_D, (3.0, 2.0, 2000, 12, 2.0, 2.0, 0, 50), 1e-9),
    (PINE_D, YOUNG[PINE_D], 1e-12),
    (PINE_D, (3.0, 3.5, 2000, 2.0, 0.2, 100, 60), 1e-12),
])
def test_rows_add_up_to_N(growcalc, call, name, inputs, rel):
    out = run(call, growcalc, name, *inputs)
    assert out.rc == 1 and out.text == b""
    rows = written(out)
    assert 1 <= out.n_rows <= ROWS[name]
    N = {NORMAL: inputs[1], NORMAL_D: inputs[2], PINE: inputs[2], PINE_D: inputs[2],
         PLANTATION: inputs[0], UNDERSTOREY: inputs[0]}[name]
    assert close(sum(r[STEMS[name]] for r in rows), N, rel=rel)
    assert all(math.isfinite(r[STEMS[name]]) and r[STEMS[name]] >= 0 for r in rows)
    heights = [r[HEIGHT[name]] for r in rows]
    assert heights == sorted(heights)
    assert all(v == SENTINEL for v in out.values[out.n_rows * COLS[name]:])


def test_young_spruce_plantation_gives_48_finite_rows(growcalc, call):
    # The first class begins a rounding step below a, where F is 0.
    out = run(call, growcalc, PLANTATION, 2000, 2.0, 0.2, 60)
    assert (out.rc, out.n_rows) == (1, 48)
    stems = [r[1] for r in written(out)]
    assert all(math.isfinite(s) and s >= 0 for s in stems)
    assert close(sum(stems), 2000)


def test_understorey_spruce_takes_any_stem_number(growcalc, call):
    out = run(call, growcalc, UNDERSTOREY, 0, 1.5, 0.5, 100)
    assert out.rc == 1 and out.n_rows > 0
    assert all(r[1] == 0 for r in written(out))


# ---------------------------------------------------------------- reference

def layout(h_min, w, h_max, n):
    """(lower, mid, upper) of each class: the first at h_min + w/2, each next
    one w higher, the last the remainder up to h_max."""
    classes, mid = [], w / 2 + h_min
    for i in range(n - 1):
        if i:
            mid = mid + w
        classes.append((mid - w / 2, mid, mid + w / 2))
    lo = mid - w / 2 if n == 1 else mid + w / 2
    classes.append((lo, lo + (h_max - lo) / 2, h_max))
    return classes


def weibull_rows(F, w, N, h_min, h_max, n):
    """Rows (mid, stems) of the class layout with the tail correction."""
    t = 1 / (1 - (F(h_min) + (1 - F(h_max))))
    return [[m, (F(up) - F(lo)) * t * N] for lo, m, up in layout(h_min, w, h_max, n)]


def young_pine_parameters(H_gM, H_x, N):
    lv = math.log(H_x / H_gM + 0.4)
    b = math.exp(math.log(H_gM) * 0.997 + 0.1556 - 0.0385 / lv)
    c = math.exp(1.2869 / lv + (math.log(N) * 0.2296 + (H_gM * 0.0744 - 2.3205 - H_x * 0.0469)))
    h_min = (-math.log(0.999999999999999)) ** (1 / c) * b
    h_max = (-math.log(9.992007221626409e-16)) ** (1 / c) * b
    return b, c, h_min, h_max


def test_young_pine_rows_follow_the_weibull_of_H_gM_H_x_and_N(growcalc, call):
    H_gM, H_x, N, w = 3.0, 3.5, 2000, 0.2
    b, c, h_min, h_max = young_pine_parameters(H_gM, H_x, N)
    n = math.floor((h_max - h_min) / w) + 1
    assert 14 <= n <= 40  # no width change for this stand
    expected = weibull_rows(lambda x: 1 - math.exp(-((x / b) ** c)), w, N, h_min, h_max, n)
    out = run(call, growcalc, PINE, H_gM, H_x, N, w, 60)
    assert out.n_rows == n
    assert close(written(out), expected)


@pytest.mark.parametrize("name, N, H_ari, w", [
    (PLANTATION, 2000, 2.0, 0.2),
    (PLANTATION, 800, 4.5, 0.5),
    (UNDERSTOREY, 1500, 1.5, 0.5),
])
def test_spruce_rows_follow_the_three_parameter_weibull(growcalc, call, name, N, H_ari, w):
    if name == PLANTATION:
        a = H_ari * 0.9279 / math.log(N)
        b = math.exp(math.log(H_ari - a) * 1.0438)
        c = H_ari * 0.127 + 1.883
    else:
        a, b, c = H_ari * 0.1251, H_ari * 0.9412, 1.226
    h_max = (-math.log(9.992007221626409e-16)) ** (1 / c) * b + a
    n = math.floor((h_max - a) / w) + 1
    F = lambda x: 0.0 if x <= a else 1 - math.exp(-(((x - a) / b) ** c))
    out = run(call, growcalc, name, N, H_ari, w, 100, rows=100)
    assert out.n_rows == n
    assert close(written(out), weibull_rows(F, w, N, a, h_max, n))


# The lists with diameters step by step: classes, dropping and rescaling
# (or the three-row fallback), the diameter curves, then the calibration.
# The arithmetic is the models' own, so the rows agree to the last digits.

def phi(x):
    """The standard normal distribution function of the models (AS 66)."""
    ax, y = abs(x), 0.5 * x * x
    if ax <= 1.28:
        q = 0.5 - ax * (0.398942280444 - 0.399903438504 * y / (
            y + 5.75885480458 - 29.8213557808 / (y + 2.62433121679 + 48.6959930692 / (y + 5.92885724438))))
    elif ax <= 12.7:
        q = math.exp(-y) * 0.398942280385 / (ax - 3.8052e-08 + 1.00000615302 / (
            ax + 0.000398064794 + 1.98615381364 / (ax - 0.151679116635 + 5.29330324926 / (
                ax + 4.8385912808 - 15.1508972451 / (ax + 0.742380924027 + 30.789933034 / (ax + 3.99019417011))))))
    else:
        q = 0.0
    return q if x < 0 else 1 - q


def normal_classes(H_gM, sd_code, hcn, p_low, p_high):
    sd = 0.08 * H_gM if sd_code == 1 else 0.13 * H_gM
    dist = NormalDist(H_gM, sd)          # the same quantile algorithm (AS 241)
    h_min, h_max = dist.inv_cdf(p_low), dist.inv_cdf(p_high)
    w = math.floor((h_max * 100000 - h_min * 100000) / hcn) / 100000
    return (lambda x: phi((x - H_gM) / sd)), layout(h_min, w, h_max, int(hcn))


def kept_rows(F, classes, N, min_class_N, row):
    stems = [(m, N * (F(up) - F(lo))) for lo, m, up in classes]
    scale = N / (N - sum(s for _, s in stems if min_class_N > s))
    rows = [row(m, s * scale) for m, s in stems if not min_class_N > s]
    if len(rows) < 3:
        imax = max(range(len(stems)), key=lambda i: (stems[i][1], -i))
        rows = [row(stems[i][0], N / 3) for i in (imax - 1, imax, imax + 1)]
    return rows


def calibrated(rows, d, s, target):
    def mean():
        g = [(r[d] / 2) * (r[d] / 2) * (r[s] * math.pi) for r in rows]
        return sum(gi * r[d] for gi, r in zip(g, rows)) / sum(g)
    L = mean()
    while True:
        if L < target and abs(L - target) > 0.01:
            for r in rows:
                r[d] = r[d] + 0.01 if r[d] != 0 else r[d]
        if L > target and abs(L - target) > 0.01:
            for r in rows:
                r[d] = r[d] - 0.01 if r[d] > 0.01 else r[d]
        L = mean()
        if abs(L - target) <= 0.01:
            break
    for r in rows:
        r[d] = 0.1 if 0 < r[d] < 0.1 else r[d]
    return rows


CURVES = {"pine": (0.8973, 0.7305, 0.0014526050000000003),
          "spruce": (0.8352, 0.7204, 0.000741125),
          "other": (1.6042, -0.6607, 0.0029161884499999996)}


def normal_with_diameters(H_gM, sd_code, N, hcn, species, D_gM, min_class_N):
    F, classes = normal_classes(H_gM, sd_code, hcn, 1e-10, 0.9999999999)

    def row(h, stems):
        if h < 1.2999:
            d = 0.0
        elif h <= 1.3001:
            h, d = (1.3 if h <= 1.3 else 1.3002), 0.1
        else:
            k = CURVES["pine" if species in (1, 8) else "spruce" if species == 2 else "other"]
            d = math.exp(math.log(h - 1.3) * k[0] + k[1] + k[2])
        return [h, d, stems, float(h < 1.3), float(h >= 1.3)]

    bound = 0.6 if species in (1, 2, 8) else 0.15 if 2 < species < 8 or species == 9 else -INF
    return calibrated(kept_rows(F, classes, N, min_class_N, row), 1, 2, max(D_gM, bound))


def young_pine_with_diameters(H_gM, H_x, N, D_gM, class_width, min_class_N):
    b, c, h_min, h_max = young_pine_parameters(H_gM, H_x, N)
    w, n = class_width, math.floor((h_max - h_min) / class_width) + 1
    for grow, more in ((0.5, lambda n: n <= 13), (2.0, lambda n: n > 40)):
        k = 0
        while more(n) and k <= 5:
            w, n, k = w * grow, math.floor((h_max - h_min) / (w * grow)), k + 1

    def row(h, stems):
        d = 0.0 if h < 1.2999 else math.exp(
            math.log(h - 1) * 0.9119 + 0.3904 + h * 0.0532 - math.log(D_gM + 1) * 1.0845
            + math.log(H_gM) * 0.9468 - H_x * 0.0311 + 0.016395535)
        return [d, h, stems]

    F = lambda x: 1 - math.exp(-((x / b) ** c))
    rows = kept_rows(F, layout(h_min, w, h_max, n), N, min_class_N, row)
    return calibrated(rows, 0, 2, max(D_gM, 0.6))


@pytest.mark.parametrize("H_gM, N, hcn, sd_code", [
    (3.0, 2000, 10, 1.0),
    (6.0, 1200, 7.9, 2.0),     # 7 classes of the width of 7.9
    (12.0, 850, 25, 1.0),
    (1.0, 1000, 2, 0.0),
    (0.4, 5000, 1, 1.0),       # one class over the whole range
])
def test_plain_normal_rows_step_by_step(growcalc, call, H_gM, N, hcn, sd_code):
    F, classes = normal_classes(H_gM, sd_code, hcn, 1e-15, 0.999999999999999)
    t = 1 / (1 - (F(classes[0][0]) + (1 - F(classes[-1][2]))))
    out = run(call, growcalc, NORMAL, H_gM, N, hcn, sd_code, 0, rows=int(hcn))
    assert (out.rc, out.n_rows) == (1, int(hcn))
    assert close([[r[0], r[2]] for r in out.rows], [[m, (F(up) - F(lo)) * t * N] for lo, m, up in classes])


@pytest.mark.parametrize("name, inputs", [
    (NORMAL_D, (3.0, 1.0, 2000, 12, 1.0, 2.0, 5)),       # thin tails dropped, pine curve
    (NORMAL_D, (3.0, 2.0, 2000, 12, 2.0, 1.2, 50)),      # spruce, wide distribution
    (NORMAL_D, (8.0, 1.0, 1500, 20, 4.0, 7.0, 20)),      # the other species
    (NORMAL_D, (1.0416, 2.0, 1000, 10, 1.0, 1.0, 0)),    # a class written at 1.3 m
    (NORMAL_D, (1.2008, 2.0, 1000, 10, 3.0, 1.0, 0)),    # a class written at 1.3002 m
    (NORMAL_D, (3.0, 1.0, 2000, 12, 9.0, 0.1, 5)),       # D_gM raised to 0.15
    (NORMAL_D, (3.0, 1.0, 2000, 12, 11.0, 0.9, 5)),      # a code outside the groups
    (NORMAL_D, (3.0, 1.0, 2000, 12, 1.0, 2.0, 1e9)),     # three-row fallback
    (PINE_D, (3.0, 3.5, 2000, 2.0, 0.2, 5)),
    (PINE_D, (1.6, 2.0, 4000, 1.0, 0.1, 10)),            # classes below breast height
    (PINE_D, (3.0, 3.5, 2000, 0.3, 0.2, 5)),             # D_gM raised to 0.6
    (PINE_D, (3.0, 3.5, 2000, 2.0, 2.0, 5)),             # width halved three times
    (PINE_D, (3.0, 3.5, 2000, 2.0, 0.05, 5)),            # width doubled twice
    (PINE_D, (3.0, 3.5, 2000, 2.0, 0.2, 1e9)),           # three-row fallback
])
def test_rows_with_diameters_step_by_step(growcalc, call, name, inputs):
    if name == NORMAL_D:
        H_gM, sd_code, N, hcn, species, D_gM, min_class_N = inputs
        expected = normal_with_diameters(*inputs)
        out = run(call, growcalc, name, H_gM, sd_code, N, hcn, species, D_gM, 0, min_class_N, rows=int(hcn))
    else:
        expected = young_pine_with_diameters(*inputs)
        out = run(call, growcalc, name, *inputs, 60)
    assert (out.rc, out.n_rows, out.text) == (1, len(expected), b"")
    assert close(written(out), expected)


# ---------------------------------------------------------------- young pine class counts

def young_pine_range(H_gM, H_x, N):
    _, _, h_min, h_max = young_pine_parameters(H_gM, H_x, N)
    return h_max - h_min


@pytest.mark.parametrize("name, extra", [(PINE, ()), (PINE_D, (2.0,))])
@pytest.mark.parametrize("whole_classes, expected", [
    (13.5, {14}),        # 13 whole classes + 1 begun: 14, kept
    (12.5, {24, 25}),    # 12 + 1 = 13: halved, then recounted without the + 1
    (45.5, {22, 23}),    # 45 + 1 = 46: doubled once
])
def test_young_pine_class_count_after_width_change(growcalc, call, name, extra, whole_classes, expected):
    H_gM, H_x, N = 3.0, 3.5, 2000
    w = young_pine_range(H_gM, H_x, N) / whole_classes
    inputs = (H_gM, H_x, N) + extra + (w,) + ((0,) if extra else ()) + (60,)
    out = run(call, growcalc, name, *inputs)
    assert out.rc == 1 and out.n_rows in expected


def test_young_pine_count_above_max_class_count_fails_inside_the_window(growcalc, call):
    w = young_pine_range(3.0, 3.5, 2000) / 20.5
    assert run(call, growcalc, PINE, 3.0, 3.5, 2000, w, 21).n_rows == 21
    out = run(call, growcalc, PINE, 3.0, 3.5, 2000, w, 20)
    assert out.rc == 0 and out.text == EXCEEDS + b"20) " and out.untouched


# ---------------------------------------------------------------- normal heights

def test_plain_normal_list_leaves_columns_1_3_4_as_the_caller_had_them(growcalc, call):
    prefill = [1000.0 + k for k in range(10 * 5)]
    out = run(call, growcalc, NORMAL, 3.0, 2000, 10, 1.0, 0, prefill=prefill)
    assert out.rc == 1 and out.n_rows == 10
    for k, row in enumerate(out.rows):
        assert [row[1], row[3], row[4]] == [prefill[5 * k + 1], prefill[5 * k + 3], prefill[5 * k + 4]]
        assert row[0] != prefill[5 * k] and row[2] != prefill[5 * k + 2]


@pytest.mark.parametrize("sd_code, share", [(1.0, 0.08), (2.0, 0.13), (0.0, 0.13), (1.5, 0.13), (NAN, 0.13)])
@pytest.mark.parametrize("hcn, n", [(10, 10), (7.9, 7), (1, 1), (3, 3)])
def test_normal_classes_against_the_normal_distribution(growcalc, call, sd_code, share, hcn, n):
    H, N = 6.0, 1200
    dist = NormalDist(H, share * H)
    h_min, h_max = dist.inv_cdf(1e-15), dist.inv_cdf(0.999999999999999)
    w = math.floor((h_max * 100000 - h_min * 100000) / hcn) / 100000   # with 7.9, not 7
    out = run(call, growcalc, NORMAL, H, N, hcn, sd_code, 0, rows=n)
    assert (out.rc, out.n_rows) == (1, n)
    rows = out.rows
    lo = h_min
    for k, row in enumerate(rows):
        up = lo + w if k < n - 1 else h_max
        assert math.isclose(row[0], (lo + up) / 2, abs_tol=2e-5)
        p = (dist.cdf(up) - dist.cdf(lo))
        if p > 1e-3:
            assert math.isclose(row[2], p * N, rel_tol=1e-6)
        lo = up


@pytest.mark.parametrize("H_gM, banded, diameter_start", [
    (1.0416, 1.3, 0.1),      # a mid-height from 1.2999 to 1.3
    (1.2008, 1.3002, 0.1),   # a mid-height above 1.3 up to 1.3001
])
def test_classes_at_breast_height_are_written_at_it(growcalc, call, H_gM, banded, diameter_start):
    out = run(call, growcalc, NORMAL_D, H_gM, 2.0, 1000, 10, 1.0, 1.0, 0, 0, rows=10)
    assert (out.rc, out.n_rows) == (1, 10)
    rows = written(out)
    row = [r for r in rows if r[0] == banded]
    assert len(row) == 1
    assert row[0][3:] == [0.0, 1.0]
    # It started from 0.1 cm and was raised with the others towards D_gM = 1.
    assert row[0][1] > diameter_start
    for r in rows:
        assert r[3:] == ([1.0, 0.0] if r[0] < 1.3 else [0.0, 1.0])
        assert (r[1] == 0) == (r[0] < 1.2999)


@pytest.mark.parametrize("species, D_gM", [(1.0, 2.0), (8.0, 3.5), (2.0, 1.2), (3.0, 2.0), (9.0, 1.0)])
def test_normal_diameters_are_calibrated_to_D_gM(growcalc, call, species, D_gM):
    out = run(call, growcalc, NORMAL_D, 3.0, 1.0, 2000, 12, species, D_gM, 0, 5)
    assert out.rc == 1
    rows = written(out)
    assert abs(weighted_mean(rows, 1, 2) - D_gM) <= 0.01 + 1e-12
    assert not any(0 < r[1] < 0.1 for r in rows)


def test_young_pine_diameters_are_calibrated_and_zero_below_breast_height(growcalc, call):
    out = run(call, growcalc, PINE_D, 1.6, 2.0, 4000, 1.0, 0.1, 10, 60)   # classes from 0.9 m up
    assert out.rc == 1
    rows = written(out)
    assert sum(d == 0 for d, _, _ in rows) >= 4
    assert abs(weighted_mean(rows, 0, 2) - 1.0) <= 0.01 + 1e-12
    for d, h, _ in rows:
        assert (d == 0) == (h < 1.2999)


# Calls the fuzzers found: 100000 classes, one of them above breast height
# with some 1e302 stems.  Toward a far target their calibration ends, as
# defined, after the pass whose weighted mean overflows (13566 and 11257
# passes; the diameters are those of the passes one at a time).
@pytest.mark.parametrize("inputs, diameter", [
    ((1, 2, 1e303, 100000, 3, 1000, 0, 0), 135.69917626413829),
    ((1.0092208457208847, 2, 1.5452890970142212e+303, 100000, 6, 1177.4373214074949, 0, 0), 112.6121139458034),
])
def test_calibration_of_stems_near_the_double_range_ends_where_its_mean_overflows(growcalc, call, inputs,
                                                                                   diameter):
    out = run(call, growcalc, NORMAL_D, *inputs, rows=100000)
    assert (out.rc, out.n_rows) == (1, 100000)
    moved = [r for r in written(out) if r[1] != 0]
    assert [r[1] for r in moved] == [diameter]
    assert weighted_mean(moved, 1, 2) == INF
    assert weighted_mean([[0, diameter - 0.01, moved[0][2]]], 1, 2) < inputs[5]


# The lists of a small D_gM are those of the bound it is raised to (no
# diameter is then left between 0 and 0.1, so the mean may move off the
# target); above the bound D_gM is used as it is.
@pytest.mark.parametrize("name, make, low, bound, same", [
    (NORMAL_D, lambda D: (3.0, 1.0, 2000, 12, 1.0, D, 0, 5), 0.3, 0.6, True),
    (NORMAL_D, lambda D: (3.0, 1.0, 2000, 12, 8.0, D, 0, 5), -4.0, 0.6, True),
    (NORMAL_D, lambda D: (3.0, 1.0, 2000, 12, 2.0, D, 0, 5), 0.0, 0.6, True),
    (NORMAL_D, lambda D: (3.0, 1.0, 2000, 12, 5.0, D, 0, 5), 0.05, 0.15, True),
    (NORMAL_D, lambda D: (3.0, 1.0, 2000, 12, 3.0, D, 0, 5), 0.3, 0.15, False),
    (NORMAL_D, lambda D: (3.0, 1.0, 2000, 12, 11.0, D, 0, 5), 0.05, 0.15, False),   # no bound
])
def test_calibration_target_bound(growcalc, call, name, make, low, bound, same):
    a, b = (run(call, growcalc, name, *make(D)) for D in (low, bound))
    assert a.rc == b.rc == 1
    assert (written(a) == written(b)) == same
    d = DIAMETER[name]
    assert not any(0 < r[d] < 0.1 for r in written(a))


@pytest.mark.parametrize("name, inputs, n", [
    (NORMAL_D, (3.0, 1.0, 2000, 12, 1.0, 2.0, 0, 1e9), 3),
    (NORMAL_D, (3.0, 1.0, 2000, 2, 1.0, 2.0, 0, 1e9), 2),   # a window of the two classes there are
    (NORMAL_D, (3.0, 1.0, 2000, 1, 1.0, 2.0, 0, 1e9), 1),
    (PINE_D, (3.0, 3.5, 2000, 2.0, 0.2, 1e9, 60), 3),
])
def test_fallback_when_too_few_classes_stay(growcalc, call, name, inputs, n):
    rows_held = {NORMAL_D: int(inputs[3]), PINE_D: 60}[name]
    out = run(call, growcalc, name, *inputs, rows=rows_held)
    assert (out.rc, out.n_rows) == (1, n)
    rows = written(out)
    assert all(close(r[STEMS[name]], 2000 / n) for r in rows)
    heights = [r[HEIGHT[name]] for r in rows]
    assert heights == sorted(heights)
    assert all(v == SENTINEL for v in out.values[n * COLS[name]:])


# ---------------------------------------------------------------- any double

ODD = [NAN, INF, -INF, 1e308, -1e308, 0.0, -0.0, 5e-324, 2.0 ** 31]


@pytest.mark.parametrize("name", list(YOUNG))
@pytest.mark.parametrize("odd", ODD, ids=repr)
def test_any_double_input_returns_cleanly(growcalc, call, name, odd):
    base = YOUNG[name]
    for k in range(len(base)):
        inputs = list(base)
        inputs[k] = odd
        out = run(call, growcalc, name, *inputs)      # the harness checks the guard
        assert out.rc in (0, 1)
        if out.rc == 0:
            assert out.untouched and out.text
        else:
            assert out.text == b""
            assert 0 <= out.n_rows <= ROWS[name]
            if name in DIAMETER:
                d = DIAMETER[name]
                assert not any(0 < r[d] < 0.1 for r in written(out))
