// Marklund's biomass functions of diameter and height.
#include <cmath>

#include "frame.h"

namespace {

// Diameter and height, with an optional linear height term:
// t = d / (d + k) * b1 + h * b2, y = exp(ln h * b3 + t + b0).
struct MarklundDH {
    double k, b1, b2, b3, b0;
    bool has_b2;
};

double marklund_dh(const MarklundDH &c, double d, double h)
{
    double t = (d / (d + c.k)) * c.b1;
    if (c.has_b2) t = t + h * c.b2;
    double y = std::exp(std::log(h) * c.b3 + t + c.b0);
    return y;
}

int marklund_dh_model(const MarklundDH &c, double d, double h, int *n_rows, double *result,
                      char *err_text, double multiplier)
{
    Checks checks;
    checks.fail_if(h <= 0, "h<=0(h=", h);
    if (!checks.ok) return checks.report(err_text);
    return store_scalar(marklund_dh(c, d, h), multiplier, n_rows, result);
}

//                              k   b1       b2      b3      b0       has_b2
constexpr MarklundDH kStemPine{14, 7.6066, 0.02, 0.8658, -2.6864, true};

}  // namespace

#define MARKLUND_DH(name, coefficients) \
    int name(double d, double h, MODEL_TAIL) \
    { \
        return marklund_dh_model(coefficients, d, h, n_rows, result, err_text, multiplier); \
    }

MARKLUND_DH(Biomass_stem_pine_Marklund, kStemPine)

#undef MARKLUND_DH
