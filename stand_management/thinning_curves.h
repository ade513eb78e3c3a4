// Thinning curves: for one region, soil, species group and site type, the
// basal area at which a stand is due for thinning, A(H), and the band of
// basal area to leave, B(H) + 1 and B(H) - 1, as cubic polynomials in the
// dominant height H clamped to the curve's range.
#pragma once

// Family "Thinning limits" (source: the stand management group, KV): the
// published curves of southern, middle and northern Finland, mineral soil
// then peat, in the digits of the published tables.
// One line per curve, in the order: name, clamp H_lo, H_hi (m), then the
// coefficients a3, a2, a1, a0 of A and b3, b2, b1, b0 of B.  Several curves
// share coefficients; the tiny cubic terms belong to the curves.
#define THINNING_CURVE_TABLE(X) \
    X(Thinning_spruce_OMT_southern_Finland_KV,              12, 22, 0.01793981, -1.0935019, 22.3771494, -119.02777, -0.004629, 0.14905753, 0.08945105, 0.91269841) \
    X(Thinning_spruce_and_pine_MT_southern_Finland_KV,      12, 22, 0.01157407, -0.6996527, 14.2161044, -66.853174, 0.0011574, -0.1148313, 3.49884259, -12.496031) \
    X(Thinning_pine_VT_southern_Finland_KV,                 12, 22, 0.0089699,  -0.5567956, 11.6550925, -54.174603, 0.0037615, -0.2442956, 5.42592592, -22.424603) \
    X(Thinning_pine_CT_southern_Finland_KV,                 12, 20, 6.8325e-12, -0.0625,    2.625,      -3.5,       0.0026041, -0.1964285, 4.77529762, -21.514285) \
    X(Thinning_white_birch_southern_Finland_KV,             12, 20, 0.020833,   -1.125,     20.6666666, -107,       -0.005208, 0.19196428, -1.3095238, 6.05714284) \
    X(Thinning_spruce_OMT_middle_Finland_KV,                12, 22, 0.0089699,  -0.5768849, 12.4631283, -58.996031, -0.003182, 0.09424603, 0.38376322, 2.83730158) \
    X(Thinning_spruce_and_pine_MT_middle_Finland_KV,        12, 22, 0.0069444,  -0.4434523, 9.60912698, -41.440476, -0.001736, 0.04166666, 0.70932539, 2.97619047) \
    X(Thinning_pine_VT_middle_Finland_KV,                   12, 22, 0.0017361,  -0.1398809, 3.68353174, -6.0833333, 0.0023148, -0.1649305, 3.99322089, -14.670634) \
    X(Thinning_pine_CT_middle_Finland_KV,                   12, 20, -0.005208,  0.20089285, -1.845238,  20.2214285, 0.0026041, -0.1785714, 4.07886905, -16.235714) \
    X(Thinning_white_birch_middle_Finland_KV,               12, 20, 0.020833,   -1.125,     20.6666666, -107,       -0.005208, 0.19196428, -1.3095238, 6.05714284) \
    X(Thinning_spruce_OMT_northern_Finland_KV,              12, 20, -0.007812,  0.28571428, -2.2366071, 21.2071428, -0.002604, 0.07142857, 0.34970238, 5.0142857) \
    X(Thinning_pine_and_spruce_MT_northern_Finland_KV,      12, 20, 0.0052083,  -0.34375,   7.66666667, -31.5,      1.2996e-12, -0.0625,   2.625,      -9.5) \
    X(Thinning_pine_VT_northern_Finland_KV,                 12, 20, -0.007812,  0.29017857, -2.4419642, 19.0142856, -0.005208, 0.20089285, -1.845238,  14.2214285) \
    X(Thinning_pine_CT_northern_Finland_KV,                 12, 18, -4.136e-11, -0.0937499, 3.31249997, -9.2499998, 2.5467e-12, -0.0625,   2.25,       -7) \
    X(Thinning_spruce_OMT_PEAT_southern_Finland_KV,         12, 22, 0.01793981, -1.0935019, 22.3771494, -119.02777, -0.004629, 0.14905753, 0.08945105, 0.91269841) \
    X(Thinning_spruce_MT_PEAT_southern_Finland_KV,          12, 22, 0.0069444,  -0.4434523, 9.60912698, -41.440476, -0.001736, 0.04166666, 0.70932539, 2.97619047) \
    X(Thinning_pine_MT_PEAT_southern_Finland_KV,            12, 22, 0.0069444,  -0.4434523, 9.60912698, -41.440476, -0.001736, 0.04166666, 0.70932539, 2.97619047) \
    X(Thinning_pine_VT_PEAT_southern_Finland_KV,            12, 22, 0.0089699,  -0.5567956, 11.6550925, -54.174603, 0.0037615, -0.2442956, 5.42592592, -22.424603) \
    X(Thinning_pine_CT_PEAT_southern_Finland_KV,            12, 20, -7.445e-13, -0.0624999, 2.62499999, -2.4999999, 0.0026041, -0.1964285, 4.77529762, -20.514285) \
    X(Thinning_pubescent_birch_PEAT_southern_Finland_KV,    12, 18, -0.020833,  0.875,      -11.166666, 60,         -0.010417, 0.375,      -3.458333,  15.5) \
    X(Thinning_spruce_OMT_PEAT_middle_Finland_KV,           12, 22, 0.0089699,  -0.5768849, 12.4631283, -58.996031, -0.003182, 0.09424603, 0.38376322, 2.83730158) \
    X(Thinning_spruce_and_pine_MT_PEAT_middle_Finland_KV,   12, 22, 0.0069444,  -0.4434523, 9.60912698, -41.440476, -0.001736, 0.04166666, 0.70932539, 2.97619047) \
    X(Thinning_pine_VT_PEAT_middle_Finland_KV,              12, 22, 0.0075231,  -0.4573412, 9.41435185, -39.099206, 0.0023148, -0.1649305, 3.99322089, -14.670634) \
    X(Thinning_pine_CT_PEAT_middle_Finland_KV,              12, 20, -0.005208,  0.20089285, -1.845238,  22.2214285, 0.0026041, -0.1785714, 4.07886905, -14.735714) \
    X(Thinning_pubescent_birch_PEAT_middle_Finland_KV,      12, 18, -0.020933,  0.875,      -11.166666, 60,         -0.010417, 0.375,      -3.458333,  15.5) \
    X(Thinning_spruce_OMT_PEAT_northern_Finland_KV,         12, 20, -0.007812,  0.28571428, -2.2366071, 21.2071428, -0.002604, 0.07142857, 0.34970238, 5.0142857) \
    X(Thinning_pine_and_spruce_MT_PEAT_northern_Finland_KV, 12, 20, 0.0052083,  -0.34375,   7.66666667, -30.5,      1.2996e-12, -0.0625,   2.625,      -9.5) \
    X(Thinning_pine_VT_PEAT_northern_Finland_KV,            12, 20, -0.007812,  0.29,       -2.44,      21.01,      -0.005208, 0.20089285, -1.845238,  15.2214285) \
    X(Thinning_pine_CT_PEAT_northern_Finland_KV,            12, 18, 6.1378e-12, -0.09375,   3.3125,     -7.25,      -1.498e-11, -0.0624999, 2.24999998, -5.9999999) \
    X(Thinning_pubescent_birch_PEAT_northern_Finland_KV,    12, 18, -0.020833,  0.875,      -11.166666, 60,         -0.010417, 0.375,      -3.458333,  15.5)

// The curves by name; the value is the curve's index in kThinningCurves.
enum ThinningCurveId : int {
#define THINNING_CURVE_ID(name, ...) name,
    THINNING_CURVE_TABLE(THINNING_CURVE_ID)
#undef THINNING_CURVE_ID
    kThinningCurveCount
};

struct ThinningCurve {
    const char *name;
    double H_lo, H_hi;
    double a3, a2, a1, a0;
    double b3, b2, b1, b0;
};

inline constexpr ThinningCurve kThinningCurves[kThinningCurveCount] = {
#define THINNING_CURVE_ROW(name, ...) {#name, __VA_ARGS__},
    THINNING_CURVE_TABLE(THINNING_CURVE_ROW)
#undef THINNING_CURVE_ROW
};

// Writes the thinning limit A(Hc), then B(Hc) + 1 and B(Hc) - 1, the upper
// and lower basal area after thinning, to out[0..2].  Hc is H clamped to the
// curve's range; a NaN height stays NaN.
void thinning_curve(ThinningCurveId curve, double H, double *out);
