"""Parameter equations of the diameter distributions, seen through the rows
they produce: the percentile equations of the percent-point models and the
Weibull parameter equations, transcribed from their published tables.

For a stand whose requested class width already gives a class count inside
the model's window, every row is a closed function of the parameters: the
reference rebuilds the rows in high precision (mid-diameters from the first
class limit, class probabilities from the distribution function, stems from
them) and compares mid-diameters, stems and the row count."""

from mpmath import exp, floor, log, mpf

from .core import Equation, Family, call_rows

# ---------------------------------------------------------------- percent-point

# Percentiles D0 ... D100 without D50 (which is D_gM): exp(c0 + sum of
# coefficient * variable), variables lD = ln D_gM, lNB = ln(N/BA),
# lNT = ln(N/BA_total), lA = ln Age, lBA = ln BA, lN = ln N, s the poor-site
# indicator (site code truncated to 4 ... 8).
PERCENTILES = {
    "pine": [
        ("D0",   "8.606",  [("lD", "-0.8606"), ("lNB", "-0.9777"), ("lBA", "-0.1158")]),
        ("D10",  "6.134",  [("lD", "-0.2992"), ("lNB", "-0.7091")]),
        ("D20",  "3.262",  [("lD", "0.3124"), ("lNB", "-0.3852")]),
        ("D30",  "1.6192", [("lD", "0.6628"), ("lNB", "-0.2012")]),
        ("D40",  "1.0015", [("lD", "0.7891"), ("lNB", "-0.1167")]),
        ("D60",  "0.1612", [("lD", "0.9298"), ("lA", "0.0265")]),
        ("D70",  "0.3378", [("lD", "0.8542"), ("lA", "0.0535")]),
        ("D80",  "0.4671", [("lD", "0.8037"), ("lA", "0.0747")]),
        ("D90",  "0.7097", [("lD", "0.7411"), ("lA", "0.0837")]),
        ("D95",  "0.8148", [("lD", "0.7246"), ("lA", "0.0842")]),
        ("D100", "1.0392", [("lD", "0.6288"), ("lA", "0.1139"), ("lBA", "0.0249")]),
    ],
    "spruce": [
        ("D0",   "6.7355", [("lD", "-0.6355"), ("lNB", "-0.6862"), ("lNT", "-0.1075")]),
        ("D10",  "5.9686", [("lD", "-0.3039"), ("lNB", "-0.6656")]),
        ("D20",  "2.9714", [("lD", "0.3504"), ("lNB", "-0.3454")]),
        ("D30",  "1.2553", [("lD", "0.7431"), ("lNB", "-0.1728")]),
        ("D40",  "0.8795", [("lD", "0.8251"), ("lNB", "-0.112")]),
        ("D60",  "0.1766", [("lD", "0.9688")]),
        ("D70",  "0.3432", [("lD", "0.9013"), ("lA", "0.0269")]),
        ("D80",  "0.5222", [("lD", "0.8496"), ("lA", "0.0421")]),
        ("D90",  "0.8332", [("lD", "0.7694"), ("lA", "0.0529"), ("s", "-0.0343")]),
        ("D95",  "0.9762", [("lD", "0.728"), ("lA", "0.0656"), ("s", "-0.0337")]),
        ("D100", "1.0844", [("lD", "0.746"), ("lN", "0.0433"), ("s", "-0.045")]),
    ],
    "birch": [
        ("D0",   "7.5465",  [("lD", "-0.7072"), ("lNB", "-0.8683")]),
        ("D10",  "5.1096",  [("lD", "-0.1207"), ("lNB", "-0.5997")]),
        ("D20",  "1.9001",  [("lD", "0.5752"), ("lNB", "-0.2585")]),
        ("D30",  "0.4795",  [("lD", "0.8865"), ("lNB", "-0.0946")]),
        ("D40",  "-0.2672", [("lD", "1.052")]),
        ("D60",  "0.2257",  [("lD", "0.95")]),
        ("D70",  "0.3717",  [("lD", "0.8749"), ("lA", "0.0397")]),
        ("D80",  "0.5119",  [("lD", "0.7485"), ("lA", "0.1126")]),
        ("D90",  "0.8064",  [("lD", "0.6471"), ("lA", "0.1465"), ("s", "-0.0487")]),
        ("D95",  "1.0168",  [("lD", "0.592"), ("lA", "0.1541"), ("s", "-0.0778")]),
        ("D100", "1.1898",  [("lD", "0.5457"), ("lA", "0.1787"), ("s", "-0.0758")]),
    ],
}
PROPORTIONS = ("0", "0.1", "0.2", "0.3", "0.4", "0.5", "0.6", "0.7", "0.8", "0.9", "0.95", "1.0")
STEPS = ("0", "0.1", "0.1", "0.1", "0.1", "0.1", "0.1", "0.1", "0.1", "0.1", "0.05", "0.05")

# Stands (BA, BA_total, D_gM, Age, N, site) whose classes of 1 cm need no
# width change: 15 to 50 classes from D0 to D100.
PERCENT_POINT_STANDS = {
    "pine": [(20, 20, 20, 60, 1000, 0), (28, 28, 26, 85, 700, 0), (12, 12, 14, 35, 1400, 0),
             (35, 35, 32, 120, 450, 0)],
    "spruce": [(18, 25, 22, 70, 800, 2), (18, 25, 22, 70, 800, 5.5), (30, 30, 28, 90, 650, 8),
               (9, 20, 15, 45, 1100, 3)],
    "birch": [(12, 12, 16, 40, 900, 3), (12, 12, 16, 40, 900, 6), (20, 20, 24, 60, 600, 1),
              (8, 8, 13, 30, 1300, 4)],
}
PERCENT_POINT_MODELS = {s: f"Diameter_distribution_{s}_percent_point_KangasMaltamo"
                        for s in PERCENT_POINT_STANDS}


def percent_point_inputs(species, stand, width, max_rows):
    BA, BA_total, D, Age, N, site = stand
    if species == "pine":
        return (BA, D, Age, N, width, max_rows, 0)
    if species == "spruce":
        return (BA, BA_total, D, Age, N, site, width, max_rows, 0)
    return (BA, D, Age, N, site, width, max_rows, 0)


def percentile_table(p, stand, species):
    BA, BA_total, D, Age, N, site = (mpf(x) for x in stand)
    v = {"lD": log(D), "lNB": log(N / BA), "lNT": log(N / BA_total), "lA": log(Age),
         "lBA": log(BA), "lN": log(N), "s": 1 if 4 <= int(stand[5]) <= 8 else 0}
    d = []
    for name, _, terms in PERCENTILES[species]:
        if name == "D60":
            d.append(D)
        x = p[f"{name} c0"]
        for var, _ in terms:
            x += p[f"{name} {var}"] * v[var]
        d.append(exp(x))
    return d


def percent_point_cdf(x, d):
    for i in range(1, 12):
        if d[i] >= x:
            if d[i] - d[i - 1] <= 0:
                return mpf(0)
            return (x - d[i - 1]) / (d[i] - d[i - 1]) * mpf(STEPS[i]) + mpf(PROPORTIONS[i - 1])
    return mpf(1)


def classes(lower, upper, width, n):
    """(lo, hi, mid) of n classes of `width` from `lower`, the last one
    ending at `upper` with its mid-diameter halfway."""
    out = []
    for i in range(n - 1):
        lo = lower + i * width
        out.append((lo, lo + width, lo + width / 2))
    lo = lower + (n - 1) * width
    out.append((lo, upper, lo + (upper - lo) / 2))
    return out


def _rows_observe(model, inputs_of, cols=2):
    def observe(library, point):
        inputs, max_rows = inputs_of(point)
        rows = call_rows(library, model, inputs, max_rows, cols)
        values = {"rows": float(len(rows))}
        for i, row in enumerate(rows):
            values[i, "mid"], values[i, "stems"] = row[0], row[1]
        return values
    return observe


def percent_point():
    eqs = []
    for species, stands in PERCENT_POINT_STANDS.items():
        params = {}
        for name, c0, terms in PERCENTILES[species]:
            params[f"{name} c0"] = c0
            params.update({f"{name} {var}": coef for var, coef in terms})

        def exact(p, stand, species=species):
            d = percentile_table(p, stand, species)
            n = int(floor(d[11] - d[0]))
            N = mpf(stand[4])
            values = {"rows": mpf(n)}
            for i, (lo, hi, mid) in enumerate(classes(d[0], d[11], mpf(1), n)):
                values[i, "mid"] = mid
                values[i, "stems"] = (percent_point_cdf(hi, d) - percent_point_cdf(lo, d)) * N
            return values

        def inputs_of(stand, species=species):
            return percent_point_inputs(species, stand, 1, 60), 60
        eqs.append(Equation(PERCENT_POINT_MODELS[species], params, stands,
                            _rows_observe(PERCENT_POINT_MODELS[species], inputs_of), exact))
    return eqs


# ---------------------------------------------------------------- Weibull

# Parameter equations of the Weibull distribution of basal area,
# F(d) = 1 - exp(-((d - a)/b)^c); ln 2 is -ln 0.5, q the tail fraction that
# sets d_max = a + b (-ln q)^(1/c).
WEIBULL_PARAMS = {
    # a = a1 D_gM + a0; b = exp(b1 ln D_gM + b0 + bBA BA); c puts the median at D_gM
    "spruce": {"a1": "0.517444", "a0": "0.001389", "b1": "0.934993", "b0": "-0.346223", "bBA": "-0.000925"},
    # a = exp(a1 ln D_gM + a0); c = exp(c1 D_gM + c0 + cBA BA); b puts the median at D_gM
    "pine": {"a1": "1.154433", "a0": "-1.306454", "c1": "0.02553", "c0": "0.647888", "cBA": "-0.005558"},
    # a = 0; c = c1 D_gM + c0 + cA A + cBA BA; b puts the median at D_gM
    "birch": {"c1": "0.08632", "c0": "3.7062", "cA": "0.02185", "cBA": "-0.1126"},
    # a = 0; c = c0 + c1 ln(BA^2 / D_gM); b = exp(b1 ln D_gM + b0)
    "grey_alder": {"c0": "9.4529", "c1": "-1.3841", "b1": "0.9242", "b0": "0.2915"},
}
# The tail fractions as the models define them: 1 - 0.999999999999 and
# 1 - 0.999999999999999 evaluated in double precision.
Q12, Q15 = 1 - 0.999999999999, 1 - 0.999999999999999
PI = "3.141592653589793"
# Plain model, its tail fraction, and the MELA variant (ten classes, q15).
WEIBULL_MODELS = {
    "spruce": ("Diameter_distribution_spruce_Weibull_Kilkki", Q12,
               "Diameter_distribution_spruce_Weibull_MELA_Kilkki"),
    "pine": ("Diameter_distribution_pine_Weibull_Mykkanen", Q15,
             "Diameter_distribution_pine_Weibull_MELA_Mykkanen"),
    "birch": ("Diameter_distribution_birch_Weibull_Siipilehto", Q15, None),
    "grey_alder": ("Diameter_distribution_grey_alder_Weibull_Karkiym", Q15, None),
}
# Stands (BA, D_gM, A) and a class width that gives a count in the window.
WEIBULL_STANDS = [(20, 20, 30, 2), (12, 14, 18, 1), (30, 34, 60, 3), (8, 9, 12, 1), (25, 27, 45, 2)]
# Classes holding less than this share of BA are the distribution's tail:
# their probability is the difference of two values of F close to 1, whose
# defined evaluation 1 - exp(...) keeps only the bits of that difference
# that survive the subtraction.
TAIL_SHARE = mpf("1e-3")


def weibull_parameters(family, p, BA, D, A):
    ln2 = -log(mpf("0.5"))
    if family == "spruce":
        a = p["a1"] * D + p["a0"]
        b = exp(p["b1"] * log(D) + p["b0"] + p["bBA"] * BA)
        return a, b, log(ln2) / log((D - a) / b)
    if family == "pine":
        a = exp(p["a1"] * log(D) + p["a0"])
        c = exp(p["c1"] * D + p["c0"] + p["cBA"] * BA)
        return a, (D - a) / ln2 ** (1 / c), c
    if family == "birch":
        c = p["c1"] * D + p["c0"] + p["cA"] * A + p["cBA"] * BA
        return mpf(0), D / ln2 ** (1 / c), c
    c = p["c0"] + p["c1"] * log(BA ** 2 / D)
    return mpf(0), exp(p["b1"] * log(D) + p["b0"]), c


def weibull_rows(family, p, BA, D, A, q, width=None, n=None):
    """Exact rows {(i, 'mid'|'stems'): value, 'rows': n} and the class shares."""
    BA, D, A = mpf(BA), mpf(D), mpf(A)
    a, b, c = weibull_parameters(family, p, BA, D, A)
    d_max = a + b * (-log(mpf(q))) ** (1 / c)
    if width is None:  # MELA: ten classes over the whole range
        width = (d_max - a) / 10
    if n is None:
        n = int(floor((d_max - a) / width))
    F = lambda d: mpf(0) if d < a else 1 - exp(-(((d - a) / b) ** c))  # noqa: E731
    pi = mpf(PI)
    values, shares = {"rows": mpf(n)}, {}
    for i, (lo, hi, mid) in enumerate(classes(a, d_max, mpf(width), n)):
        P = F(hi) - (0 if i == 0 else F(lo))
        values[i, "mid"] = mid
        values[i, "stems"] = P * BA / (pi * (mid / 200) ** 2)
        shares[i] = P
    return values, shares


def weibull():
    body, tail = [], []
    for family, (model, q, mela) in WEIBULL_MODELS.items():
        params = WEIBULL_PARAMS[family]

        def inputs_of(point, family=family):
            BA, D, A, w = point
            head = (BA, D, A) if family == "birch" else (BA, D)
            return head + (w, 60, 0), 60

        def exact(p, point, family=family, q=q, want_tail=False):
            BA, D, A, w = point
            values, shares = weibull_rows(family, p, BA, D, A, q, width=mpf(w))
            return {k: v for k, v in values.items()
                    if k == "rows" or k[1] == "mid" or (shares[k[0]] < TAIL_SHARE) == want_tail}
        observe = _rows_observe(model, inputs_of)
        body.append(Equation(model, params, WEIBULL_STANDS, observe, exact))
        tail.append(Equation(model, params, WEIBULL_STANDS, observe,
                             lambda p, pt, exact=exact: exact(p, pt, want_tail=True)))
        if mela:
            def mela_exact(p, point, family=family, want_tail=False):
                BA, D = point[:2]
                values, shares = weibull_rows(family, p, BA, D, 0, Q15, n=10)
                return {k: v for k, v in values.items()
                        if k == "rows" or k[1] == "mid" or (shares[k[0]] < TAIL_SHARE) == want_tail}
            mela_observe = _rows_observe(mela, lambda pt: ((pt[0], pt[1], 0), 10))
            body.append(Equation(mela, params, WEIBULL_STANDS, mela_observe, mela_exact))
            tail.append(Equation(mela, params, WEIBULL_STANDS, mela_observe,
                                 lambda p, pt, e=mela_exact: e(p, pt, want_tail=True)))
    return body, tail


_WEIBULL_BODY, _WEIBULL_TAIL = weibull()

FAMILIES = [
    Family("percent-point percentiles (Kangas, Maltamo)", 512,
           "rows of the piecewise-linear distribution function: class limits are the lower "
           "end plus whole widths, and stems differences of F at neighbouring limits, which "
           "lose the bits that values of F near 1 share", percent_point()),
    Family("Weibull parameters (Kilkki, Mykkanen, Siipilehto, Karkiym)", 2048,
           "rows of the distribution: pow and exp of rounded parameters (c is an exponent), "
           "and stems as differences of F = 1 - exp(...) at the class limits; classes holding "
           "at least 1e-3 of the basal area (the tail is published below)", _WEIBULL_BODY),
]
# Published, not asserted: the tail classes of the Weibull rows.
PUBLISHED_ONLY = [
    Family("Weibull tail classes (under 1e-3 of the basal area)", 0,
           "the class probability is 1 - exp(-x) at two limits subtracted: the defined "
           "evaluation keeps only the bits of the difference that survive the subtraction", _WEIBULL_TAIL),
]


# ---------------------------------------------------------------- Johnson SB

# The standard normal distribution function as the models define it: the
# continued fractions of Algorithm AS 66 with the branch points 1.28 and
# 12.7, evaluated here in high precision, so that the check sees the
# library's rounding rather than the algorithm's own error (about 1e-10).
# The constants are not perturbed: a change in their twelfth digit moves no
# row by more than its rounding; the normal numerics' own tests
# (tests/cpp/test_normal.cpp) hold them against erfc.
AS66 = {
    "p0": "0.398942280444", "p1": "0.399903438504", "p2": "5.75885480458", "p3": "29.8213557808",
    "p4": "2.62433121679", "p5": "48.6959930692", "p6": "5.92885724438",
    "r0": "0.398942280385", "r1": "3.8052e-08", "r2": "1.00000615302", "r3": "0.000398064794",
    "r4": "1.98615381364", "r5": "0.151679116635", "r6": "5.29330324926", "r7": "4.8385912808",
    "r8": "15.1508972451", "r9": "0.742380924027", "r10": "30.789933034", "r11": "3.99019417011",
}


def normal_01_cdf(x):
    k = {name: mpf(v) for name, v in AS66.items()}
    ax, y = abs(x), x * x / 2
    if ax <= mpf("1.28"):
        q = mpf("0.5") - ax * (k["p0"] - k["p1"] * y / (y + k["p2"] - k["p3"] / (y + k["p4"] + k["p5"] / (y + k["p6"]))))
    elif ax <= mpf("12.7"):
        q = exp(-y) * k["r0"] / (ax - k["r1"] + k["r2"] / (ax + k["r3"] + k["r4"] / (ax - k["r5"] + k["r6"] / (
            ax + k["r7"] - k["r8"] / (ax + k["r9"] + k["r10"] / (ax + k["r11"]))))))
    else:
        q = mpf(0)
    return q if x < 0 else 1 - q


# Range lambda and shape delta: with stem number of r = BA / (BA_gM N),
# BA_gM = (D_gM/100)^2 pi/4; of basal area of the age A and q = delta_var / D_gM.
SB_PARAMS = {
    "pine_with_stem_number": {"l1": "0.8758", "l0": "-15.4051", "lr": "39.4779", "d1": "2.8417", "d0": "-1.8339"},
    "spruce_with_stem_number": {"l1": "0.954", "l0": "5.3617", "lr": "18.5939", "d1": "3.5742", "d0": "-0.423"},
    "birch_with_stem_number": {"l1": "1.1181", "l0": "-0.763", "lr": "18.3167", "d0": "-5.0019",
                               "dD": "-0.01897", "dr": "5.0148", "dinv": "1.4746"},
    "pine": {"lA": "14.667", "l0": "-17.5244", "dA": "0.3063", "dq": "0.9928", "d0": "-1.4617"},
    "spruce": {"l1": "0.6519", "l0": "14.658", "lA": "0.2089", "dq": "0.9989", "d0": "1.5046",
               "dA": "0.0227", "dlA": "-0.8177"},
    "birch": {"l1": "1.1977", "l0": "13.1531", "dA": "0.1482", "d0": "0.03029"},
}


def sb_shape(kind, p, point):
    pi = mpf(PI)
    if kind.endswith("with_stem_number"):
        BA, D, N, w = (mpf(x) for x in point)
        r = BA / ((D / 100) ** 2 * (pi / 4) * N)
        lam = p["l1"] * D + p["l0"] + p["lr"] * r
        if kind.startswith("spruce"):
            delta = p["d1"] * log(r + 1) + p["d0"]
        elif kind.startswith("birch"):
            delta = p["d0"] + p["dD"] * D + p["dr"] * r + p["dinv"] / r
        else:
            delta = p["d1"] * r + p["d0"]
        return D, lam, delta
    D, A, dv, BA, w = (mpf(x) for x in point)
    q = dv / D
    if kind == "pine":
        return D, p["lA"] * log(A) + p["l0"], exp(p["dA"] * log(A) + p["dq"] * q + p["d0"])
    if kind == "spruce":
        return D, p["l1"] * D + p["l0"] + p["lA"] * A, exp(p["dq"] * q + p["d0"] + p["dA"] * A + p["dlA"] * log(A))
    return D, p["l1"] * D + p["l0"], exp(p["dA"] * log(A) + p["d0"])


# Stands: (BA, D_gM, N, class width) with stem number; (D_gM, A, delta_var,
# BA, class width) of basal area (birch takes no delta_var); lower_bound 0.
SB_STANDS = {
    "pine_with_stem_number": [(20, 20, 600, 2), (15, 16, 700, 1), (25, 24, 480, 2)],
    "spruce_with_stem_number": [(20, 20, 600, 2), (15, 16, 900, 1), (30, 26, 500, 2)],
    "birch_with_stem_number": [(20, 20, 600, 2), (10, 14, 700, 1), (18, 22, 400, 2)],
    "pine": [(20, 60, 20, 20, 2), (16, 45, 14, 15, 1), (24, 80, 26, 28, 2)],
    "spruce": [(20, 30, 20, 20, 2), (16, 25, 12, 15, 1), (26, 50, 30, 28, 2)],
    "birch": [(20, 30, 0, 20, 2), (14, 20, 0, 12, 1), (24, 45, 0, 22, 2)],
}


def sb_rows(kind, p, point):
    D, lam, delta = sb_shape(kind, p, point)
    xi = mpf(0)
    gamma = delta * log(lam + xi - D) - delta * log(D - xi)
    w = mpf(point[-1])
    d_min = xi + mpf("1e-15")
    n = int(floor((lam - d_min) / w))

    def F(x):  # 0 at the lower end, 1 at and above the upper end
        if x >= xi + lam:
            return mpf(1)
        return mpf(0) if x <= xi else normal_01_cdf(gamma + delta * log((x - xi) / (xi + lam - x)))
    stem_mode = kind.endswith("with_stem_number")
    BA = mpf(point[0] if stem_mode else point[3])
    values, shares = {"rows": mpf(n)}, {}
    for i, (lo, hi, mid) in enumerate(classes(d_min, lam, w, n)):
        P = F(hi) - F(lo)
        values[i, "mid"] = mid
        values[i, "stems"] = P * mpf(point[2]) if stem_mode else P * BA / (mpf(PI) * (mid / 200) ** 2)
        shares[i] = P
    return values, shares


def johnson_sb():
    body, tail = [], []
    for kind, stands in SB_STANDS.items():
        model = (f"Diameter_distribution_{kind}_JohnsonSB_Siipilehto")
        params = SB_PARAMS[kind]

        def inputs_of(point, kind=kind):
            if kind.endswith("with_stem_number"):
                BA, D, N, w = point
                return (BA, D, N, w, 60, 0, 0), 60
            D, A, dv, BA, w = point
            return ((D, A, BA, w, 60, 0, 0) if kind == "birch" else (D, A, dv, BA, w, 60, 0, 0)), 60

        def exact(p, point, kind=kind, want_tail=False):
            values, shares = sb_rows(kind, p, point)
            return {k: v for k, v in values.items()
                    if k == "rows" or k[1] == "mid" or (shares[k[0]] < TAIL_SHARE) == want_tail}
        observe = _rows_observe(model, inputs_of)
        body.append(Equation(model, params, stands, observe, exact))
        tail.append(Equation(model, params, stands, observe,
                             lambda p, pt, e=exact: e(p, pt, want_tail=True)))
    return body, tail


_SB_BODY, _SB_TAIL = johnson_sb()
FAMILIES.append(Family("Johnson SB parameters (Siipilehto)", 1024,
                       "rows of the distribution: the logit of each class limit, the AS 66 "
                       "continued fraction of the normal function, and stems as differences of F; "
                       "classes holding at least 1e-3 of the total (the tail is published below)",
                       _SB_BODY))
PUBLISHED_ONLY.append(Family("Johnson SB tail classes (under 1e-3 of the total)", 0,
                             "as the Weibull tail: 1 - q near 1 at two limits subtracted", _SB_TAIL))


# ---------------------------------------------------------------- Weibull heights

# Young pine (Siipilehto), of H_gM, H_x and N with v = H_x / H_gM + 0.4:
#   b = exp(ln H_gM * b1 + b0 - bv / ln v)
#   c = exp(cv / ln v + (ln N * cN + (H_gM * cH + c0 - H_x * cx)))
# Young plantation spruce (Valkonen), of H_ari and N:
#   a = H_ari * a1 / ln N, b = exp(ln(H_ari - a) * b1), c = H_ari * c1 + c0
# Understorey spruce (Valkonen): a = H_ari * a1, b = H_ari * b1, c = c0.
HEIGHT_PARAMS = {
    "young_pine": {"b1": "0.997", "b0": "0.1556", "bv": "0.0385", "cv": "1.2869", "cN": "0.2296",
                   "cH": "0.0744", "c0": "-2.3205", "cx": "0.0469"},
    "young_plantation_spruce": {"a1": "0.9279", "b1": "1.0438", "c1": "0.127", "c0": "1.883"},
    "understorey_spruce": {"a1": "0.1251", "b1": "0.9412", "c0": "1.226"},
}
HEIGHT_MODELS = {
    "young_pine": "Height_distribution_young_pine_Weibull_Siipilehto",
    "young_plantation_spruce": "Height_distribution_young_plantation_spruce_Valkonen",
    "understorey_spruce": "Height_distribution_understorey_spruce_Valkonen",
}
# (H_gM, H_x, N, class width) of young pine, with 14 to 40 classes at once;
# (N, H_ari, class width) of the spruce models.
HEIGHT_STANDS = {
    "young_pine": [(3.0, 3.5, 2000, 0.2), (5.0, 6.0, 3000, 0.5), (2.0, 2.6, 1500, 0.1), (4.0, 5.5, 2500, 0.3)],
    "young_plantation_spruce": [(2000, 2.0, 0.2), (1500, 3.5, 0.25), (2500, 1.2, 0.1)],
    "understorey_spruce": [(1500, 1.5, 0.5), (1000, 2.0, 0.2), (600, 4.0, 0.4)],
}


def height_rows(kind, p, point):
    q = mpf(Q15)
    if kind == "young_pine":
        H, Hx, N, w = (mpf(x) for x in point)
        lv = log(Hx / H + mpf("0.4"))
        a = mpf(0)
        b = exp(log(H) * p["b1"] + p["b0"] - p["bv"] / lv)
        c = exp(p["cv"] / lv + (log(N) * p["cN"] + (H * p["cH"] + p["c0"] - Hx * p["cx"])))
        # -ln of the double 0.999999999999999, as the model takes it
        h_min = (-log(mpf(0.999999999999999))) ** (1 / c) * b
    else:
        N, H, w = (mpf(x) for x in point)
        if kind == "young_plantation_spruce":
            a = H * p["a1"] / log(N)
            b = exp(log(H - a) * p["b1"])
            c = H * p["c1"] + p["c0"]
        else:
            a, b, c = H * p["a1"], H * p["b1"], p["c0"]
        h_min = a
    h_max = (-log(q)) ** (1 / c) * b + a
    n = int(floor((h_max - h_min) / w)) + 1
    F = lambda x: mpf(0) if x <= a else 1 - exp(-(((x - a) / b) ** c))  # noqa: E731
    t = 1 / (1 - (F(h_min) + (1 - F(h_max))))
    values, shares = {"rows": mpf(n)}, {}
    for i, (lo, hi, mid) in enumerate(classes(h_min, h_max, w, n)):
        P = F(hi) - F(lo)
        values[i, "mid"] = mid
        values[i, "stems"] = P * t * N
        shares[i] = P
    return values, shares


def height_weibull():
    body, tail = [], []
    for kind, stands in HEIGHT_STANDS.items():
        model = HEIGHT_MODELS[kind]

        def inputs_of(point, kind=kind):
            return (tuple(point) + (200,)), 200

        def exact(p, point, kind=kind, want_tail=False):
            values, shares = height_rows(kind, p, point)
            return {k: v for k, v in values.items()
                    if k == "rows" or k[1] == "mid" or (shares[k[0]] < TAIL_SHARE) == want_tail}
        observe = _rows_observe(model, inputs_of)
        body.append(Equation(model, HEIGHT_PARAMS[kind], stands, observe, exact))
        tail.append(Equation(model, HEIGHT_PARAMS[kind], stands, observe,
                             lambda p, pt, e=exact: e(p, pt, want_tail=True)))
    return body, tail


_HEIGHT_BODY, _HEIGHT_TAIL = height_weibull()
FAMILIES.append(Family("Weibull heights (Siipilehto, Valkonen)", 2048,
                       "as the Weibull diameters: pow and exp of rounded parameters and stems as "
                       "differences of F, times the tail correction; classes holding at least "
                       "1e-3 of the stems (the tail is published below)", _HEIGHT_BODY))
PUBLISHED_ONLY.append(Family("Weibull height tail classes (under 1e-3 of the stems)", 0,
                             "as the Weibull tail", _HEIGHT_TAIL))
