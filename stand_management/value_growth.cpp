// Yearly value growth of a stand and the mean of its five-period history of
// growth percentages.
#include "frame.h"

namespace {

// An entry of the history holds a percentage when it is above this marker.
constexpr double kEmptyEntry = -999;

constexpr int kHistoryLength = 5;
constexpr int kValueGrowthLength = 3 + kHistoryLength;

bool filled(double p) { return p > kEmptyEntry; }

// The mean of the leading run of filled entries, most recent first; an
// empty entry ends the run.  With no filled entry the mean is g.
double history_mean(const double *p, double g)
{
    if (filled(p[0]) && filled(p[1]) && filled(p[2]) && filled(p[3]) && filled(p[4])) {
        const double sum = p[0] + p[1] + p[2] + p[3] + p[4];
        return sum / 5;
    }
    if (filled(p[0]) && filled(p[1]) && filled(p[2]) && filled(p[3])) {
        const double sum = p[0] + p[1] + p[2] + p[3];
        return sum / 4;
    }
    if (filled(p[0]) && filled(p[1]) && filled(p[2])) {
        const double sum = p[0] + p[1] + p[2];
        return sum / 3;
    }
    if (filled(p[0]) && filled(p[1])) {
        const double sum = p[0] + p[1];
        return sum / 2;
    }
    if (filled(p[0])) return p[0];
    return g;
}

}  // namespace

// The ninth input is part of the model's parameter list and not used.
int Value_growth_KV_ZRV(double V1, double V0, double p1, double p2, double p3, double p4,
                        double p5, double n, double unused, MODEL_TAIL)
{
    double change = 0;
    double g = 0;
    if (V0 > 0 && V1 > 0) {
        change = n > 1 ? (V1 - V0) / n : V1 - V0;
        g = change / V0 * 100;
    }
    double history[kHistoryLength] = {p1, p2, p3, p4, p5};
    if (g != 0) {  // NaN included
        for (int i = kHistoryLength - 1; i > 0; --i) history[i] = history[i - 1];
        history[0] = g;
    }
    const double v[kValueGrowthLength] = {change,     g,          history_mean(history, g),
                                          history[0], history[1], history[2],
                                          history[3], history[4]};
    return store_row(v, kValueGrowthLength, n_rows, result);
}
