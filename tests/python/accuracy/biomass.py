"""Component biomass and stem density equations, transcribed from the
published tables of the Marklund, Petersson_Stohl, Repola_Ojansuu and Repola
families: one row per model, in the order and digits of the tables."""

from mpmath import exp, log, mpf

from .core import Equation, Family, call_rows, values

# Marklund, diameter and height: y = exp(ln h*b3 + d/(d+k)*b1 + h*b2 + b0);
# b2 None where the equation has no linear height term.
#        model                                                   k     b1         b2         b3         b0
MARKLUND_DH = [
    ("Biomass_stem_pine_Marklund",                              "14", "7.6066",  "0.02",    "0.8658",  "-2.6864"),
    ("Biomass_bark_of_stem_pine_Marklund",                      "16", "7.2482",  None,      "0.4487",  "-3.2765"),
    ("Biomass_living_branches_with_needles_pine_Marklund",      "10", "13.3955", None,      "-1.1955", "-2.5413"),
    ("Biomass_dead_branches_pine_Marklund",                     "10", "7.127",   "-0.0465", "1.106",   "-5.8926"),
    ("Biomass_stem_spruce_Marklund",                            "14", "7.2309",  "0.0355",  "0.703",   "-2.3032"),
    ("Biomass_bark_of_stem_spruce_Marklund",                    "15", "8.3089",  "0.0147",  "0.2295",  "-3.402"),
    ("Biomass_living_branches_with_needles_spruce_Marklund",    "13", "10.9708", "-0.0124", "-0.4923", "-1.2063"),
    ("Biomass_dead_branches_spruce_Marklund",                   "18", "3.6518",  "0.0493",  "1.0129",  "-4.6351"),
    ("Biomass_stem_birch_Marklund",                             "11", "8.1184",  None,      "0.9783",  "-3.3045"),
    ("Biomass_bark_of_stem_birch_Marklund",                     "14", "8.3019",  None,      "0.7433",  "-4.0778"),
    ("Biomass_living_branches_without_leaves_birch_Marklund",   "14", "8.3019",  None,      "0.7433",  "-4.0778"),
    ("Biomass_foliage_birch_Marklund",                          "7",  "12.1095", "0.0413",  "-1.565",  "-3.4781"),
    ("Biomass_dead_branches_birch_Marklund",                    "30", "11.2872", "-0.3081", "2.6821",  "-6.6237"),
]

# Marklund, diameter only: y = exp(d/(d+k)*b1 + b0).
#        model                                      k     b1         b0
MARKLUND_D = [
    ("Biomass_stump_pine_Marklund",                 "15", "11.0481", "-3.9657"),
    ("Biomass_little_roots_pine_Marklund",          "10", "8.8795",  "-3.8375"),
    ("Biomass_stump_spruce_Marklund",               "17", "10.6686", "-3.3645"),
    ("Biomass_little_roots_spruce_Marklund",        "12", "7.6283",  "-2.5706"),
    ("Biomass_stump_birch_Marklund",                "15", "11.0481", "-3.9657"),
    ("Biomass_little_roots_birch_Marklund",         "10", "8.8795",  "-3.8375"),
]

# Marklund big roots: a coarse-root term plus a little-root equation,
# y = exp(d/(d+kL)*b1L + b0L) + exp(d/(d+k)*b1 + b0).
#        model                                  k    b1         b0         kL    b1L       b0L
MARKLUND_BIG_ROOTS = [
    ("Biomass_big_roots_pine_Marklund",         "9", "13.2902", "-6.3413", "10", "8.8795", "-3.8375"),
    ("Biomass_big_roots_spruce_Marklund",       "8", "13.3703", "-6.3851", "12", "7.6283", "-2.5706"),
    ("Biomass_big_roots_birch_Marklund",        "9", "13.2902", "-6.3413", "10", "8.8795", "-3.8375"),
]

# Petersson_Stohl, stump with roots, of the diameter in mm D = 10 d:
# y = exp(D/(D+k)*b1 + b0) / 1000.
#        model                                              k      b1          b0
PETERSSON_STOHL = [
    ("Biomass_stump_and_roots_pine_Petersson_Stohl",        "113", "11.06537", "3.44275"),
    ("Biomass_stump_and_roots_spruce_Petersson_Stohl",      "138", "10.44035", "4.58761"),
    ("Biomass_stump_and_roots_birch_Petersson_Stohl",       "225", "10.01111", "6.1708"),
]

# Repola and Repola_Ojansuu, of the stump diameter d_s = 2 + 1.25 d.
# Form R1: y = exp(d_s/(d_s+k1)*b1 + b0 + h/(h+k2)*b2 + c).
#        model                                              k1    b1        b0        k2    b2        c
REPOLA_R1 = [
    ("Biomass_stem_wood_pine_Repola_Ojansuu",               "14", "8.294",  "-3.778", "12", "4.949",  "0.006"),
    ("Biomass_living_branches_pine_Repola_Ojansuu",         "12", "15.289", "-6.024", "12", "-3.202", "0.081"),
    ("Biomass_needles_pine_Repola_Ojansuu",                 "6",  "15.066", "-5.007", "1",  "-5.896", "0.1585"),
    ("Biomass_aboveground_total_pine_Repola_Ojansuu",       "12", "9.764",  "-3.215", "20", "2.889",  "0.0075"),
    ("Biomass_living_branches_spruce_Repola_Ojansuu",       "13", "15.22",  "-3.914", "5",  "-4.35",  "0.0665"),
    ("Biomass_needles_spruce_Repola_Ojansuu",               "10", "12.752", "-2.394", "1",  "-4.47",  "0.1565"),
    ("Biomass_stem_bark_birch_Repola_Ojansuu",              "12", "9.967",  "-5.449", "20", "2.894",  "0.033"),
    ("Biomass_living_branches_birch_Repola_Ojansuu",        "16", "14.731", "-4.279", "10", "-3.139", "0.07050000000000001"),
    ("Biomass_aboveground_total_birch_Repola_Ojansuu",      "12", "10.329", "-3.662", "22", "3.411",  "0.0045000000000000005"),
    ("Biomass_stem_wood_pine_Repola",                       "14", "8.103",  "-3.721", "12", "5.066",  "0.0065"),
    ("Biomass_living_branches_pine_Repola",                 "12", "15.075", "-6.162", "12", "-2.618", "0.08549999999999999"),
    ("Biomass_needles_pine_Repola",                         "6",  "14.472", "-6.303", "1",  "-3.976", "0.16799999999999998"),
    ("Biomass_aboveground_total_pine_Repola",               "12", "9.547",  "-3.198", "20", "3.241",  "0.013999999999999999"),
    ("Biomass_living_branches_spruce_Repola",               "13", "14.508", "-4.214", "5",  "-3.277", "0.0795"),
    ("Biomass_needles_spruce_Repola",                       "10", "12.251", "-2.994", "1",  "-3.215", "0.1515"),
    ("Biomass_stem_bark_birch_Repola",                      "12", "10.061", "-5.401", "20", "2.657",  "0.032"),
    ("Biomass_living_branches_birch_Repola",                "16", "15.874", "-4.152", "10", "-4.407", "0.0655"),
    ("Biomass_aboveground_total_birch_Repola",              "12", "10.582", "-3.654", "22", "3.018",  "0.0045000000000000005"),
]

# Form R2: y = exp(ln h*b3 + d_s/(d_s+k1)*b1 + b0 + h*b2 + c); b2 None where
# the equation has no linear height term; a c of "*1.181" multiplies the
# exponential instead.
#        model                                              k1    b1       b0        b3       b2       c
REPOLA_R2 = [
    ("Biomass_stem_bark_pine_Repola_Ojansuu",               "12", "8.616", "-3.756", "0.277", None,    "0.04"),
    ("Biomass_stem_wood_spruce_Repola_Ojansuu",             "14", "7.942", "-3.655", "0.907", "0.018", "0.01"),
    ("Biomass_stem_bark_spruce_Repola_Ojansuu",             "18", "9.879", "-4.349", "0.274", None,    "0.034"),
    ("Biomass_dead_branches_spruce_Repola_Ojansuu",         "18", "6.252", "-5.467", "1.068", None,    "*1.181"),
    ("Biomass_aboveground_total_spruce_Repola_Ojansuu",     "20", "9.697", "-1.729", "0.398", None,    "0.0115"),
    ("Biomass_stem_wood_birch_Repola_Ojansuu",              "12", "9.284", "-5.001", "1.143", None,    "0.0055"),
    ("Biomass_roots_birch_Repola_Ojansuu",                  "22", "7.204", "-3.183", "0.892", None,    "0.0605"),
    ("Biomass_stem_bark_pine_Repola",                       "12", "7.997", "-4.548", "0.357", None,    "0.0455"),
    ("Biomass_stem_wood_spruce_Repola",                     "14", "8.042", "-3.555", "0.869", "0.015", "0.013499999999999998"),
    ("Biomass_stem_bark_spruce_Repola",                     "18", "9.448", "-4.548", "0.436", None,    "0.0435"),
    ("Biomass_dead_branches_spruce_Repola",                 "18", "7.702", "-4.85",  "0.513", None,    "0.5429999999999999"),
    ("Biomass_aboveground_total_spruce_Repola",             "20", "9.482", "-1.808", "0.469", None,    "0.0125"),
    ("Biomass_stem_wood_birch_Repola",                      "12", "9.651", "-4.879", "1.012", None,    "0.0055"),
    ("Biomass_roots_birch_Repola",                          "22", "6.497", "-3.223", "1.033", None,    "0.0615"),
]

# Form R3: y = exp(d_s/(d_s+k1)*b1 + b0 + c), or times c where c is "*...".
#        model                                              k1    b1        b0         c
REPOLA_R3 = [
    ("Biomass_dead_branches_pine_Repola_Ojansuu",           "16", "10.789", "-5.334",  "*1.242"),
    ("Biomass_stump_pine_Repola_Ojansuu",                   "12", "12.658", "-6.739",  "0.031"),
    ("Biomass_roots_pine_Repola_Ojansuu",                   "8",  "15.931", "-9.601",  "0.0325"),
    ("Biomass_stump_spruce_Repola_Ojansuu",                 "26", "11.725", "-3.962",  "0.094"),
    ("Biomass_roots_spruce_Repola_Ojansuu",                 "24", "10.649", "-2.295",  "0.162"),
    ("Biomass_foliage_birch_Repola_Ojansuu",                "2",  "33.372", "-29.566", "0.0385"),
    ("Biomass_dead_branches_birch_Repola_Ojansuu",          "16", "11.362", "-7.742",  "*2.245"),
    ("Biomass_stump_birch_Repola_Ojansuu",                  "26", "11.537", "-3.677",  "0.044"),
    ("Biomass_dead_branches_pine_Repola",                   "16", "10.574", "-5.201",  "0.434"),
    ("Biomass_stump_pine_Repola",                           "12", "12.681", "-6.753",  "0.032"),
    ("Biomass_roots_pine_Repola",                           "15", "13.408", "-5.55",   "0.0395"),
    ("Biomass_stump_spruce_Repola",                         "26", "11.73",  "-3.964",  "0.094"),
    ("Biomass_roots_spruce_Repola",                         "24", "10.646", "-2.294",  "0.162"),
    ("Biomass_foliage_birch_Repola",                        "2",  "33.372", "-29.566", "0.0385"),
    ("Biomass_dead_branches_birch_Repola",                  "16", "12.402", "-8.335",  "2.4545"),
    ("Biomass_stump_birch_Repola",                          "26", "11.304", "-3.574",  "0.0445"),
]

# Repola_Ojansuu basic density of the stem (kg/m3) of d, age a and, for
# pine, temperature sum s:
#   pine    rho = b0 - d*b1/a + s*b2
#   spruce  rho = b0 - d_s*b2 - d*b1/a
#   birch   rho = ln(d_s)*b2 + b0 - d*b1/a
#        model                                                  form      b0        b1        b2
DENSITY = [
    ("Density_stem_wood_without_bark_pine_Repola_Ojansuu",      "pine",   "373.61", "98.272", "0.066"),
    ("Density_stem_pine_Repola_Ojansuu",                        "pine",   "378.39", "78.829", "0.039"),
    ("Density_stem_wood_without_bark_spruce_Repola_Ojansuu",    "spruce", "447.77", "101.84", "0.659"),
    ("Density_stem_spruce_Repola_Ojansuu",                      "spruce", "442.03", "82.695", "0.904"),
    ("Density_stem_wood_without_bark_birch_Repola_Ojansuu",     "birch",  "396.74", "67.086", "37.234"),
    ("Density_stem_birch_Repola_Ojansuu",                       "birch",  "431.43", "52.203", "28.054"),
]

# Realistic trees and the edges of the domain: a seedling of a few mm, the
# largest trees of a stand, d = 0, and heights just above the check.
DIAMETERS = (0.0, 0.1, 0.5, 1.0, 2.0, 3.7, 5.0, 8.0, 12.5, 20.0, 27.3, 35.0, 50.0, 70.0, 100.0)
HEIGHTS = (0.05, 0.5, 1.3, 2.5, 6.0, 11.2, 18.0, 26.0, 38.0)
AGES = (3.0, 20.0, 60.0, 150.0)
TEMPERATURE_SUMS = (600.0, 1200.0, 1500.0)

D_ONLY = [(d,) for d in DIAMETERS]
D_H = [(d, h) for d in DIAMETERS for h in HEIGHTS]


def scalar(name):
    def observe(library, point):
        return [call_rows(library, name, point, 1, 1)[0][0]]
    return observe


def stump(d):
    return mpf(d) * mpf("1.25") + 2


def exp_with_c(x, c):
    return exp(x) * mpf(c[1:]) if c.startswith("*") else exp(x + mpf(c))


def _row(names, row):
    return {k: v for k, v in zip(names, row) if v is not None}


def marklund():
    eqs = []
    for name, *row in MARKLUND_DH:
        def exact(p, pt):
            d, h = pt
            t = mpf(d) / (d + p["k"]) * p["b1"] + (h * p["b2"] if "b2" in p else 0)
            return [exp(log(h) * p["b3"] + t + p["b0"])]
        eqs.append(Equation(name, _row(("k", "b1", "b2", "b3", "b0"), row), D_H, scalar(name), exact))
    for name, *row in MARKLUND_D:
        def exact(p, pt):
            d = mpf(pt[0])
            return [exp(d / (d + p["k"]) * p["b1"] + p["b0"])]
        eqs.append(Equation(name, _row(("k", "b1", "b0"), row), D_ONLY, scalar(name), exact))
    for name, *row in MARKLUND_BIG_ROOTS:
        def exact(p, pt):
            d = mpf(pt[0])
            return [exp(d / (d + p["kL"]) * p["b1L"] + p["b0L"]) + exp(d / (d + p["k"]) * p["b1"] + p["b0"])]
        eqs.append(Equation(name, _row(("k", "b1", "b0", "kL", "b1L", "b0L"), row), D_ONLY,
                            scalar(name), exact))
    return eqs


def petersson_stohl():
    eqs = []
    for name, *row in PETERSSON_STOHL:
        def exact(p, pt):
            D = mpf(pt[0]) * 10
            return [exp(D / (D + p["k"]) * p["b1"] + p["b0"]) / 1000]
        eqs.append(Equation(name, _row(("k", "b1", "b0"), row), D_ONLY, scalar(name), exact))
    return eqs


def repola():
    eqs = []
    for name, *row in REPOLA_R1:
        def exact(p, pt):
            d, h = pt
            ds = stump(d)
            return [exp(ds / (ds + p["k1"]) * p["b1"] + p["b0"] + mpf(h) / (h + p["k2"]) * p["b2"] + p["c"])]
        eqs.append(Equation(name, _row(("k1", "b1", "b0", "k2", "b2", "c"), row), D_H, scalar(name), exact))
    for name, *row in REPOLA_R2:
        params = _row(("k1", "b1", "b0", "b3", "b2"), row[:-1])
        c = row[-1]
        params["c"] = c.lstrip("*")

        def exact(p, pt, times=c.startswith("*")):
            d, h = pt
            ds = stump(d)
            x = log(h) * p["b3"] + ds / (ds + p["k1"]) * p["b1"] + p["b0"] + (h * p["b2"] if "b2" in p else 0)
            return [exp(x) * p["c"] if times else exp(x + p["c"])]
        eqs.append(Equation(name, params, D_H, scalar(name), exact))
    for name, *row in REPOLA_R3:
        params = _row(("k1", "b1", "b0"), row[:-1])
        c = row[-1]
        params["c"] = c.lstrip("*")

        def exact(p, pt, times=c.startswith("*")):
            ds = stump(pt[0])
            x = ds / (ds + p["k1"]) * p["b1"] + p["b0"]
            return [exp(x) * p["c"] if times else exp(x + p["c"])]
        eqs.append(Equation(name, params, D_ONLY, scalar(name), exact))
    return eqs


def density():
    eqs = []
    for name, form, *row in DENSITY:
        def exact(p, pt, form=form):
            d, a = mpf(pt[0]), mpf(pt[1])
            if form == "pine":
                return [p["b0"] - d * p["b1"] / a + pt[2] * p["b2"]]
            ds = stump(d)
            if form == "spruce":
                return [p["b0"] - ds * p["b2"] - d * p["b1"] / a]
            return [log(ds) * p["b2"] + p["b0"] - d * p["b1"] / a]
        grid = [(d, a, s) if form == "pine" else (d, a)
                for d in DIAMETERS for a in AGES for s in TEMPERATURE_SUMS[:3 if form == "pine" else 1]]
        eqs.append(Equation(name, _row(("b0", "b1", "b2"), row), grid, scalar(name), exact))
    return eqs


FAMILIES = [
    Family("Marklund", 32,
           "exp of a rounded argument: the rounding of the argument's terms (near 10) and of "
           "the coefficients' doubles multiplies the result by 1 + that absolute error; "
           "big roots add two such terms",
           marklund()),
    Family("Petersson_Stohl", 32, "as Marklund: exp of a rounded argument near 15", petersson_stohl()),
    Family("Repola, Repola_Ojansuu", 48,
           "exp of a rounded sum of four terms near 10; in birch foliage the terms near 30 "
           "cancel (33.372 d_s/(d_s+2) - 29.566)", repola()),
    Family("stem density (Repola_Ojansuu)", 64,
           "three rounded terms; the largest errors where d*b1/a nearly cancels b0 "
           "(a thick tree of very few years)", density()),
]


# ---------------------------------------------------------------- tree aggregates

# The components each aggregate takes, by species group (pine 1 and 8,
# spruce 2, birch every other code), and the factors of its own columns.
AGGREGATE_COMPONENTS = {
    "Repola": {
        "pine": ("Density_stem_pine_Repola_Ojansuu", "Biomass_living_branches_pine_Repola",
                 "Biomass_needles_pine_Repola", "Biomass_dead_branches_pine_Repola",
                 "Biomass_stump_pine_Repola", "Biomass_roots_pine_Repola", "Biomass_stem_bark_pine_Repola"),
        "spruce": ("Density_stem_spruce_Repola_Ojansuu", "Biomass_living_branches_spruce_Repola",
                   "Biomass_needles_spruce_Repola", "Biomass_dead_branches_spruce_Repola",
                   "Biomass_stump_spruce_Repola", "Biomass_roots_spruce_Repola",
                   "Biomass_stem_bark_spruce_Repola"),
        "birch": ("Density_stem_birch_Repola_Ojansuu", "Biomass_living_branches_birch_Repola",
                  "Biomass_foliage_birch_Repola", "Biomass_dead_branches_birch_Repola",
                  "Biomass_stump_birch_Repola", "Biomass_roots_birch_Repola", "Biomass_stem_bark_birch_Repola"),
    },
    "Repola_Ojansuu": {
        "pine": ("Density_stem_pine_Repola_Ojansuu", "Biomass_living_branches_pine_Repola_Ojansuu",
                 "Biomass_needles_pine_Repola_Ojansuu", "Biomass_dead_branches_pine_Repola_Ojansuu",
                 "Biomass_stump_and_roots_pine_Petersson_Stohl", None),
        "spruce": ("Density_stem_spruce_Repola_Ojansuu", "Biomass_living_branches_spruce_Repola_Ojansuu",
                   "Biomass_needles_spruce_Repola_Ojansuu", "Biomass_dead_branches_spruce_Repola_Ojansuu",
                   "Biomass_stump_spruce_Repola_Ojansuu", "Biomass_roots_spruce_Repola_Ojansuu"),
        "birch": ("Density_stem_birch_Repola_Ojansuu", "Biomass_living_branches_birch_Repola_Ojansuu",
                  "Biomass_foliage_birch_Repola_Ojansuu", "Biomass_dead_branches_birch_Repola_Ojansuu",
                  "Biomass_stump_birch_Repola_Ojansuu", "Biomass_roots_birch_Repola_Ojansuu"),
    },
}
#                  Yasso foliage share by group          KV stump value
AGGREGATE_FACTORS = {"yasso pine": "0.5", "yasso spruce": "0.3", "yasso birch": "0.5",
                     "kv stump with roots": "0.8", "kv roots": "0.5"}
SPECIES_CODES = (1.0, 2.0, 3.0, 4.0, 8.0)
TREES = [(d, h) for d in (1.0, 5.0, 12.5, 20.0, 35.0, 60.0) for h in (1.5, 8.0, 18.0, 30.0)]
AGGREGATE_GRID = [(d, h, a, sp, 1200.0) for d, h in TREES for a in (0.0, 40.0) for sp in SPECIES_CODES]


def _group(code):
    return "pine" if code in (1.0, 8.0) else "spruce" if code == 2.0 else "birch"


def _component_exact():
    """name -> exact value of the component at (d, h, a, s), from the tables above."""
    equations = {eq.label: eq for f in FAMILIES for eq in f.equations}

    def component(name, d, h, a, s):
        eq = equations[name]
        if name.startswith("Density_"):
            point = (d, a, s) if "_pine_" in name else (d, a)
        else:
            point = (d, h) if len(eq.grid[0]) == 2 else (d,)
        return eq.exact(values(eq.params), point)[0]
    return component


def aggregates():
    component = _component_exact()

    def parts(source, point):
        d, h, a, sp, s = point
        a = 1.0 if a == 0 else a
        names = AGGREGATE_COMPONENTS[source][_group(sp)]
        return [None if n is None else component(n, d, h, a, s) for n in names], _group(sp)

    def repola_exact(p, point):
        (density, living, foliage, dead, stump, roots, _), _ = parts("Repola", point)
        return [density, stump, roots, living + dead, foliage]

    def yasso_exact(p, point):
        (density, living, foliage, dead, stump, roots, bark), group = parts("Repola", point)
        return [density, stump, roots, living + dead, foliage, foliage * p[f"yasso {group}"], bark]

    def kv_exact(p, point):
        (density, living, foliage, dead, stump, roots), group = parts("Repola_Ojansuu", point)
        value = stump * p["kv stump with roots"] if group == "pine" else roots * p["kv roots"] + stump
        return [density, value, 0, living + dead, foliage]

    def observe(name, cols):
        return lambda library, point: call_rows(library, name, point, 1, cols)[0]

    yasso = {k: v for k, v in AGGREGATE_FACTORS.items() if k.startswith("yasso")}
    kv = {k: v for k, v in AGGREGATE_FACTORS.items() if k.startswith("kv")}
    return [
        Equation("Biomass_tree_ZRV", {}, AGGREGATE_GRID, observe("Biomass_tree_ZRV", 5), repola_exact),
        Equation("Biomass_tree_Yasso_ZRV", yasso, AGGREGATE_GRID, observe("Biomass_tree_Yasso_ZRV", 7),
                 yasso_exact),
        Equation("Biomass_tree_KV_ZRV", kv, AGGREGATE_GRID, observe("Biomass_tree_KV_ZRV", 5), kv_exact),
    ]


FAMILIES.append(Family("tree biomass aggregates", 48,
                       "the components' own errors (Repola's bound) and one rounded sum or "
                       "product of them", aggregates()))
