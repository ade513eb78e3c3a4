"""Thinning curves of the thinning-limit selector, the seedling site tables
and the breast-height age factors, transcribed from their published
tables."""

from mpmath import mpf

from .core import Equation, Family, call_rows

# Pairs of cubics in the clamped dominant height Hc (clamp 12 m to H_hi):
# A = a3 Hc^3 + a2 Hc^2 + a1 Hc + a0 is the thinning limit, B (same form)
# the middle of the band left after thinning, written as B + 1 and B - 1.
# Each curve is reached through the selector with (region, soil, species, site).
#  curve                                              H_hi  a3            a2            a1            a0           b3            b2            b1            b0           region soil species site
CURVES = [
    ("Thinning_spruce_OMT_southern_Finland_KV",           "22", "0.01793981", "-1.0935019", "22.3771494", "-119.02777", "-0.004629",  "0.14905753", "0.08945105", "0.91269841", 1, 0, 2, 1),
    ("Thinning_spruce_and_pine_MT_southern_Finland_KV",   "22", "0.01157407", "-0.6996527", "14.2161044", "-66.853174", "0.0011574",  "-0.1148313", "3.49884259", "-12.496031", 1, 0, 1, 3),
    ("Thinning_pine_VT_southern_Finland_KV",              "22", "0.0089699",  "-0.5567956", "11.6550925", "-54.174603", "0.0037615",  "-0.2442956", "5.42592592", "-22.424603", 1, 0, 1, 4),
    ("Thinning_pine_CT_southern_Finland_KV",              "20", "6.8325e-12", "-0.0625",    "2.625",      "-3.5",       "0.0026041",  "-0.1964285", "4.77529762", "-21.514285", 1, 0, 1, 5),
    ("Thinning_white_birch_southern_Finland_KV",          "20", "0.020833",   "-1.125",     "20.6666666", "-107",       "-0.005208",  "0.19196428", "-1.3095238", "6.05714284", 1, 0, 3, 3),
    ("Thinning_spruce_OMT_middle_Finland_KV",             "22", "0.0089699",  "-0.5768849", "12.4631283", "-58.996031", "-0.003182",  "0.09424603", "0.38376322", "2.83730158", 2, 0, 2, 2),
    ("Thinning_spruce_and_pine_MT_middle_Finland_KV",     "22", "0.0069444",  "-0.4434523", "9.60912698", "-41.440476", "-0.001736",  "0.04166666", "0.70932539", "2.97619047", 2, 0, 2, 3),
    ("Thinning_pine_VT_middle_Finland_KV",                "22", "0.0017361",  "-0.1398809", "3.68353174", "-6.0833333", "0.0023148",  "-0.1649305", "3.99322089", "-14.670634", 2, 0, 1, 4),
    ("Thinning_pine_CT_middle_Finland_KV",                "20", "-0.005208",  "0.20089285", "-1.845238",  "20.2214285", "0.0026041",  "-0.1785714", "4.07886905", "-16.235714", 2, 0, 8, 6),
    ("Thinning_white_birch_middle_Finland_KV",            "20", "0.020833",   "-1.125",     "20.6666666", "-107",       "-0.005208",  "0.19196428", "-1.3095238", "6.05714284", 2, 0, 4, 1),
    ("Thinning_spruce_OMT_northern_Finland_KV",           "20", "-0.007812",  "0.28571428", "-2.2366071", "21.2071428", "-0.002604",  "0.07142857", "0.34970238", "5.0142857",  3, 0, 2, 2),
    ("Thinning_pine_and_spruce_MT_northern_Finland_KV",   "20", "0.0052083",  "-0.34375",   "7.66666667", "-31.5",      "1.2996e-12", "-0.0625",    "2.625",      "-9.5",       3, 0, 1, 2),
    ("Thinning_pine_VT_northern_Finland_KV",              "20", "-0.007812",  "0.29017857", "-2.4419642", "19.0142856", "-0.005208",  "0.20089285", "-1.845238",  "14.2214285", 0, 0, 1, 4),
    ("Thinning_pine_CT_northern_Finland_KV",              "18", "-4.136e-11", "-0.0937499", "3.31249997", "-9.2499998", "2.5467e-12", "-0.0625",    "2.25",       "-7",         3, 0, 1, 7),
    ("Thinning_spruce_OMT_PEAT_southern_Finland_KV",      "22", "0.01793981", "-1.0935019", "22.3771494", "-119.02777", "-0.004629",  "0.14905753", "0.08945105", "0.91269841", 1, 1, 2, 1),
    ("Thinning_spruce_MT_PEAT_southern_Finland_KV",       "22", "0.0069444",  "-0.4434523", "9.60912698", "-41.440476", "-0.001736",  "0.04166666", "0.70932539", "2.97619047", 1, 1, 2, 4),
    ("Thinning_pine_MT_PEAT_southern_Finland_KV",         "22", "0.0069444",  "-0.4434523", "9.60912698", "-41.440476", "-0.001736",  "0.04166666", "0.70932539", "2.97619047", 1, 1, 1, 2),
    ("Thinning_pine_VT_PEAT_southern_Finland_KV",         "22", "0.0089699",  "-0.5567956", "11.6550925", "-54.174603", "0.0037615",  "-0.2442956", "5.42592592", "-22.424603", 1, 1, 1, 4),
    ("Thinning_pine_CT_PEAT_southern_Finland_KV",         "20", "-7.445e-13", "-0.0624999", "2.62499999", "-2.4999999", "0.0026041",  "-0.1964285", "4.77529762", "-20.514285", 1, 1, 1, 6),
    ("Thinning_pubescent_birch_PEAT_southern_Finland_KV", "18", "-0.020833",  "0.875",      "-11.166666", "60",         "-0.010417",  "0.375",      "-3.458333",  "15.5",       1, 1, 4, 5),
    ("Thinning_spruce_OMT_PEAT_middle_Finland_KV",        "22", "0.0089699",  "-0.5768849", "12.4631283", "-58.996031", "-0.003182",  "0.09424603", "0.38376322", "2.83730158", 2, 1, 2, 2),
    ("Thinning_spruce_and_pine_MT_PEAT_middle_Finland_KV", "22", "0.0069444", "-0.4434523", "9.60912698", "-41.440476", "-0.001736",  "0.04166666", "0.70932539", "2.97619047", 2, 1, 1, 1),
    ("Thinning_pine_VT_PEAT_middle_Finland_KV",           "22", "0.0075231",  "-0.4573412", "9.41435185", "-39.099206", "0.0023148",  "-0.1649305", "3.99322089", "-14.670634", 2, 1, 1, 4),
    ("Thinning_pine_CT_PEAT_middle_Finland_KV",           "20", "-0.005208",  "0.20089285", "-1.845238",  "22.2214285", "0.0026041",  "-0.1785714", "4.07886905", "-14.735714", 2, 1, 1, 8),
    ("Thinning_pubescent_birch_PEAT_middle_Finland_KV",   "18", "-0.020933",  "0.875",      "-11.166666", "60",         "-0.010417",  "0.375",      "-3.458333",  "15.5",       2, 1, 9, 3),
    ("Thinning_spruce_OMT_PEAT_northern_Finland_KV",      "20", "-0.007812",  "0.28571428", "-2.2366071", "21.2071428", "-0.002604",  "0.07142857", "0.34970238", "5.0142857",  3, 1, 2, 1),
    ("Thinning_pine_and_spruce_MT_PEAT_northern_Finland_KV", "20", "0.0052083", "-0.34375",  "7.66666667", "-30.5",      "1.2996e-12", "-0.0625",    "2.625",      "-9.5",       3, 2, 2, 3),
    ("Thinning_pine_VT_PEAT_northern_Finland_KV",         "20", "-0.007812",  "0.29",       "-2.44",      "21.01",      "-0.005208",  "0.20089285", "-1.845238",  "15.2214285", 3, 1, 1, 4),
    ("Thinning_pine_CT_PEAT_northern_Finland_KV",         "18", "6.1378e-12", "-0.09375",   "3.3125",     "-7.25",      "-1.498e-11", "-0.0624999", "2.24999998", "-5.9999999", 3, 1, 8, 5),
    ("Thinning_pubescent_birch_PEAT_northern_Finland_KV", "18", "-0.020833",  "0.875",      "-11.166666", "60",         "-0.010417",  "0.375",      "-3.458333",  "15.5",       3, 1, 5, 2),
]
# The northern mineral block has no birch curve of its own: it takes the
# middle-Finland white-birch curve.
NORTHERN_BIRCH = ("Thinning_white_birch_middle_Finland_KV", 3, 0, 3, 2)

# Dominant heights the selector passes (above 10 m), across and beyond the clamp.
HEIGHTS = (10.5, 11.0, 12.0, 12.7, 13.5, 15.0, 16.0, 17.25, 18.0, 19.3, 20.0, 21.1, 22.0, 25.0, 40.0)

COEFFICIENTS = ("H_hi", "a3", "a2", "a1", "a0", "b3", "b2", "b1", "b0")


def _curve_exact(p, point):
    H = mpf(point[0])
    Hc = max(mpf(12), min(H, p["H_hi"]))
    A = p["a3"] * Hc ** 3 + p["a2"] * Hc ** 2 + p["a1"] * Hc + p["a0"]
    B = p["b3"] * Hc ** 3 + p["b2"] * Hc ** 2 + p["b1"] * Hc + p["b0"]
    return [A, B + 1, B - 1]


def _selector(region, soil, species, site):
    def observe(library, point):
        # H, G, species, q, region, site, soil, r
        row = call_rows(library, "Thinning_limits_KV_ZRV",
                        (point[0], 0.0, species, 0.0, region, site, soil, 0.0), 1, 5)[0]
        return row[:3]
    return observe


def thinning_curves():
    by_name = {row[0]: row for row in CURVES}
    eqs = []
    for name, *rest in CURVES + [NORTHERN_BIRCH]:
        row = by_name[name]
        region, soil, species, site = rest[-4:]
        eqs.append(Equation(name, dict(zip(COEFFICIENTS, row[1:10])), [(h,) for h in HEIGHTS],
                            _selector(region, soil, species, site), _curve_exact))
    return eqs


# Seedling site tables: per site row A_ref, N_ref and the reference values
# R2, R4, R5, R7, R8 that the record holds divided by A_ref.
#           sites       A_ref  N_ref   R2     R4     R5      R7     R8
SITE_TABLES = {
    "pine": [
        ((1,),       "15", "2000", "5.7", "9.1",  "28",   "7.6", "5.3"),
        ((2,),       "20", "2000", "7",   "11.1", "40",   "8.4", "6.5"),
        ((3,),       "20", "1800", "5.6", "6.3",  "19",   "6.7", "5.2"),
        ((4,),       "25", "1800", "6.1", "6.4",  "20.5", "6.7", "5.6"),
        ((5,),       "30", "1600", "6.1", "4.8",  "15.3", "6.2", "5.6"),
        ((6, 7, 8),  "40", "1600", "6.6", "4.4",  "15.5", "5.9", "6.1"),
    ],
    "spruce": [
        ((1,),       "15", "2200", "5.7", "4.9",  "16",   "5.3", "5.1"),
        ((2,),       "25", "2000", "7.7", "8.4",  "31",   "7.3", "6.8"),
        ((3,),       "25", "2000", "5.9", "3.1",  "10.5", "4.4", "5.2"),
        ((4,),       "30", "1800", "6",   "1.9",  "6.5",  "3.7", "5.3"),
        ((5,),       "35", "1600", "4.2", "1",    "4",    "2",   "3.6"),
        ((6, 7, 8),  "40", "1600", "3.6", "1",    "3",    "2",   "2.7"),
    ],
    "white_birch": [
        ((1,),       "10", "2300", "8.5", "6.6",  "24",   "6",   "7.7"),
        ((2,),       "10", "2000", "6.9", "3",    "9",    "4.4", "6.2"),
        ((3,),       "15", "2000", "9.1", "6.8",  "27",   "6.6", "8.2"),
        ((4,),       "15", "2000", "7.1", "3.6",  "11",   "4.8", "6.4"),
        ((5,),       "20", "2000", "3.9", "2",    "10",   "3",   "3.6"),
        ((6, 7, 8),  "20", "2000", "2.6", "1",    "5",    "2",   "2.7"),
    ],
    "pubescent_birch": [
        ((1, 2),     "25", "2350", "11",  "15.4", "72.4", "9.1", "10"),
        ((3,),       "25", "2680", "9.2", "12.8", "49",   "7.8", "8.3"),
        ((4,),       "25", "2730", "6.8", "7.2",  "18.9", "5.8", "6.2"),
        ((5,),       "25", "2000", "3.5", "3",    "10",   "3",   "3.6"),
        ((6, 7, 8),  "25", "2000", "2.3", "2",    "5",    "2",   "2.7"),
    ],
}
SITE_COLUMNS = ("A_ref", "N_ref", "R2", "R4", "R5", "R7", "R8")
# Existing stems (stems_1, stems_2, stems_3, stems_case) of the supplemental plantings.
SUPPLEMENTS = ((300.0, 200.0, 100.0, 1.0), (300.0, 200.0, 100.0, 2.0), (300.0, 200.0, 100.0, 3.0),
               (450.5, 0.0, 0.0, 1.0), (0.0, 0.0, 0.0, 1.5))


def _record_exact(p, point):
    A = p["A_ref"]
    return [A, p["R2"] / A, p["N_ref"], p["R4"] / A, p["R5"] / A, p["R7"] / A, p["R8"] / A]


def _record_observe(model):
    def observe(library, point):
        r = call_rows(library, model, point, 1, 27)[0]
        return [r[0], r[2], r[3], r[4], r[5], r[7], r[8]]
    return observe


def _supplement_exact(p, point):
    s1, s2, s3, case = (mpf(x) for x in point[1:])
    existing = {1: s1, 2: s1 + s2, 3: s2 + s3}.get(float(case), 0)
    P = p["N_ref"] - existing
    return [P, P / p["N_ref"] * (p["R4"] / p["A_ref"]), P / p["N_ref"] * (p["R5"] / p["A_ref"])]


def _supplement_observe(model):
    def observe(library, point):
        return call_rows(library, model, point, 1, 27)[0][3:6]
    return observe


def site_tables():
    eqs = []
    for species, rows in SITE_TABLES.items():
        model = f"Initial_values_{species}_ZRV"
        for sites, *row in rows:
            params = dict(zip(SITE_COLUMNS, row))
            grid = [(s,) for s in sites] + [(sites[0] + 0.9,)]
            label = f"{species} site {'/'.join(map(str, sites))}"
            eqs.append(Equation(label, params, grid, _record_observe(model), _record_exact))
            if species in ("spruce", "white_birch"):
                sup = f"Initial_values_supplemental_planting_{species}_ZRV"
                used = {k: params[k] for k in ("A_ref", "N_ref", "R4", "R5")}
                eqs.append(Equation(label + " supplement", used,
                                    [(sites[0],) + s for s in SUPPLEMENTS],
                                    _supplement_observe(sup), _supplement_exact))
    return eqs


# Breast-height age factor k by D_gM class and site (<= 3, > 3): A = Age * k,
# at least D_gM.
#           D_gM class    (site, D_gM) points           k
AGE_FACTORS = [
    ("D_gM <= 2, site <= 3",     [(1, 1.5), (3, 2.0), (2.5, 0.7)],    "0.1"),
    ("D_gM <= 2, site > 3",      [(4, 1.5), (3.5, 2.0), (8, 0.4)],    "0.2"),
    ("2 < D_gM <= 5, site <= 3", [(1, 2.5), (3, 5.0), (2, 3.3)],      "0.2"),
    ("2 < D_gM <= 5, site > 3",  [(4, 2.5), (6, 5.0), (3.1, 4.1)],    "0.3"),
    ("5 < D_gM <= 10, site <= 3", [(2, 6.0), (3, 10.0), (1, 7.7)],    "0.5"),
    ("5 < D_gM <= 10, site > 3", [(5, 6.0), (4, 10.0), (7, 8.8)],     "0.5"),
    ("D_gM > 10, site <= 3",     [(2, 12.0), (1, 35.0), (3, 10.5)],   "0.6"),
    ("D_gM > 10, site > 3",      [(5, 12.0), (6, 35.0), (4, 60.0)],   "0.6"),
]
AGES = (7.0, 23.0, 45.0, 80.0, 133.0)


def age_factors():
    eqs = []
    for label, points, k in AGE_FACTORS:
        def exact(p, point):
            site, D, Age = point
            f = mpf(Age) * p["k"]
            return [mpf(D) if D > f else f]

        def observe(library, point):
            return call_rows(library, "Fix_age_at_breast_height_ZRV", point, 1, 1)[0]
        # Ages large enough that Age * k, not D_gM, is the answer.
        grid = [(s, D, A) for s, D in points for A in AGES if A * float(k) > D]
        eqs.append(Equation(label, {"k": k}, grid, observe, exact))
    return eqs


FAMILIES = [
    Family("thinning curves", 32,
           "cubics summed term by term: terms near 500 cancel to limits near 30, so the "
           "rounding of the largest term counts some 16 times in the result", thinning_curves()),
    Family("seedling site tables", 2,
           "one division per value of two rounded decimals; a supplement's share is a "
           "product of two rounded quotients", site_tables()),
    Family("breast-height age factors", 1, "one product with a rounded decimal factor", age_factors()),
]
