// Tail fractions that bound the range of a distribution: the part of the
// distribution left above the largest class, 1 - p for a probability p
// just below 1.  Each is written as its computation, evaluated in double
// precision; the assertions pin the doubles the models rely on, since they
// set the upper end of the range and thereby the class count.
#pragma once

// 1 - 0.999999999999: the Kilkki spruce models.
inline constexpr double kQ12 = 1 - 0.999999999999;
// 1 - 0.999999999999999: the other Weibull diameter models, the MELA
// variants, and the upper end of the young pine height range.
inline constexpr double kQ15 = 1 - 0.999999999999999;

static_assert(kQ12 == 9.999778782798785e-13, "q12 is the double of 1 - 0.999999999999");
static_assert(kQ15 == 9.992007221626409e-16, "q15 is the double of 1 - 0.999999999999999");
