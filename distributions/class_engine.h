// The class-generation engine of the diameter and height distributions.
//
// Every distribution model turns a distribution function over a range into
// class rows the same way:
//
//   1. choose a class width whose whole-class count lies in the model's
//      window (fit_class_width: up to six halvings, then up to six doublings,
//      each loop bounded by MAX_ROUNDS), and check the count against the
//      rows the caller holds (check_class_capacity);
//   2. lay out the classes from the lower end (for_each_class): the first
//      class has its mid at lower + w/2, each middle class is w above the
//      previous one, the last class is the remainder from the previous
//      class's upper limit up to the upper end, its mid half-way;
//   3. give every class the probability F(upper) - F(lower) and turn it
//      into stems, drop the classes below min_class_N, rescale the kept
//      ones so that they still add up to the model's total, and when fewer
//      than three classes are kept write the three-row fallback
//      (generate_classes).
//
// How a family plugs in.  A family is a small struct, built by the model
// for one call from its parameters, passed to generate_classes as a
// template argument (no virtual functions, no callbacks).  Derive it from
// ClassFamilyDefaults and give it:
//
//   double cdf(double x) const;
//       the distribution function;
//   double raw_stems(double p, double mid) const;
//       how a class probability p becomes the class's stems (for example
//       p * N, or p * BA over the basal area of a tree of diameter mid);
//   double kept_scale(double dropped, double raw_total) const;
//       the factor of the kept classes, given the sum of what the dropped
//       classes took (dropped_amount, below) and the sum of raw_stems over
//       all classes (for example BA / (BA - dropped));
//   double fallback_stems(double mid, int share, double raw_total) const;
//       the stems of each row of the fallback window of `share` classes
//       (share is 3, or the class count when it is smaller), for example
//       N / share;
//
// and, where the defaults do not fit, override:
//
//   static constexpr int kColumns = 2;            doubles per result row
//   static constexpr bool kFirstLowerAtZero = false;
//       F at the lower limit of the first class is taken as 0;
//   static constexpr bool kDropsThinClasses = true;
//       false: every class gives its row (raw_stems) as it is, nothing is
//       dropped or rescaled and no fallback is written; no working table
//       is needed then, so any class count is served;
//   double kept_stems(double raw, double raw_total) const;   default: raw
//       the stems that are compared with min_class_N, that choose the
//       class with the most stems and that are scaled into the rows (the
//       only-N-measured Weibull family normalises raw to N here);
//   double dropped_amount(double stems, double raw, double mid) const;
//       default: stems; what a dropped class takes from the total (its
//       stems, its raw stems, or its basal area);
//   void write_row(double *row, double mid, double stems) const;
//       default: row[0] = mid, row[1] = stems.
//
// The window and its messages are data (ClassWindow); the texts of the
// diameter models are below.  Class counts come from class_count, which
// also answers NaN, infinite and huge quotients with a defined int.
//
// No working table: generate_classes holds what it keeps in the caller's
// rows, so any class count is served without allocation, and it never
// writes more rows than the class count it is given.
#pragma once

#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>

#include "frame.h"

// ---------------------------------------------------------------- counts

// A class count as an int: the value truncated toward zero, NaN as 0 (no
// whole class), values beyond the int range held at its limits.
inline int to_class_count(double value)
{
    if (!(value == value)) return 0;
    if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(value);
}

// The number of whole classes of `width` in `range`: floor(range / width).
inline int class_count(double range, double width)
{
    return to_class_count(std::floor(range / width));
}

// ---------------------------------------------------------------- window

struct ClassWidth {
    double width;
    int count;
};

// The class-count window of a model and the messages that report a miss.
struct ClassWindow {
    int too_few;                // a count at or below this is too small (halve the width)
    int too_many;               // a count above this is too large (double the width)
    const char *too_few_text;   // nullptr: the model never halves its width
    double too_few_value;       // printed with too_few_text
    const char *too_many_text;
    double too_many_value;      // printed with too_many_text
    // Halve only while the width is at least this (2 for whole-centimetre
    // classes, so that a width of 2 becomes 1 and then stays).
    double min_halved_width = -std::numeric_limits<double>::infinity();
};

// Halves the width while the count is too small, then doubles it while the
// count is too large, each loop at most MAX_ROUNDS + 1 times, recounting
// whole classes of `range` after each change.  A count still outside the
// window adds its message to `checks`.
inline ClassWidth fit_class_width(double range, ClassWidth cw, const ClassWindow &win, Checks &checks)
{
    if (win.too_few_text != nullptr) {
        for (int k = 0; cw.count <= win.too_few && k <= MAX_ROUNDS && cw.width >= win.min_halved_width;
             ++k) {
            cw.width = cw.width / 2;
            cw.count = class_count(range, cw.width);
        }
        if (cw.count <= win.too_few) {
            checks.add(win.too_few_text, win.too_few_value);
            return cw;
        }
    }
    for (int k = 0; cw.count > win.too_many && k <= MAX_ROUNDS; ++k) {
        cw.width = cw.width + cw.width;
        cw.count = class_count(range, cw.width);
    }
    if (cw.count > win.too_many) checks.add(win.too_many_text, win.too_many_value);
    return cw;
}

// The count must fit the rows the caller holds.  A NaN max_class_count
// holds no rows and fails as well.
inline void check_class_capacity(int count, double max_class_count, const char *text, Checks &checks)
{
    if (!(count <= max_class_count)) checks.add(text, max_class_count);
}

// The messages of the diameter models (each is followed by its value).
inline constexpr const char *kTooFewDiameterClasses =
    "Number of generated diameter classes is too small! Check the relation of D_gM and BA!";
inline constexpr const char *kTooManyDiameterClasses =
    "Number of generated diameter classes is too large! Check the relation of D_gM and BA!";
inline constexpr const char *kDiameterClassesExceedMax =
    "Number of generated diameter classes exceeds the maximum allowed number of classes "
    "(set by MAX_CLASS_COUNT)!";

// ---------------------------------------------------------------- layout

// `count` classes of `width` from `lower`; the last one ends at `upper`.
struct ClassRange {
    double lower;
    double width;
    double upper;
    int count;
};

struct ClassLimits {
    double lower;
    double mid;
    double upper;
};

// Visits the classes in order: visit(int i, const ClassLimits &c).
// First class: mid = w/2 + lower, limits mid -/+ w/2.  Middle classes: mid
// = previous mid + w, limits mid -/+ w/2.  Last class: lower limit =
// previous mid + w/2, upper limit = upper, mid half-way between them.  A
// single class runs from its first-class lower limit to upper.
template <class Visit>
inline void for_each_class(const ClassRange &r, Visit &&visit)
{
    if (r.count <= 0) return;
    const double half = r.width / 2;
    double mid = half + r.lower;
    for (int i = 0; i < r.count - 1; ++i) {
        if (i > 0) mid = mid + r.width;
        visit(i, ClassLimits{mid - half, mid, mid + half});
    }
    const double lo = r.count == 1 ? mid - half : mid + half;
    visit(r.count - 1, ClassLimits{lo, lo + (r.upper - lo) / 2, r.upper});
}

// ---------------------------------------------------------------- families

// The hooks a family usually keeps (see the top of this file).
struct ClassFamilyDefaults {
    static constexpr int kColumns = 2;
    static constexpr bool kFirstLowerAtZero = false;
    static constexpr bool kDropsThinClasses = true;

    double kept_stems(double raw, double /*raw_total*/) const { return raw; }
    double dropped_amount(double stems, double /*raw*/, double /*mid*/) const { return stems; }
    void write_row(double *row, double mid, double stems) const
    {
        row[0] = mid;
        row[1] = stems;
    }
};

// Basal area of one tree of diameter d cm, m^2: pi * (d/200)^2.
inline constexpr double kPi = 3.141592653589793;
inline double tree_basal_area(double d)
{
    const double r = d / 200;
    return kPi * (r * r);
}

// ---------------------------------------------------------------- generation

namespace class_engine_detail {

inline bool same_bits(double a, double b)
{
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Walks the layout and hands each class's limits, mid and probability to
// sink(i, mid, p).  F at a limit equal to the previous class's upper limit
// is not evaluated again.
template <class Family, class Sink>
inline void class_probabilities(const Family &fam, const ClassRange &range, Sink &&sink)
{
    double prev_upper = std::numeric_limits<double>::quiet_NaN();
    double f_prev_upper = 0;
    for_each_class(range, [&](int i, const ClassLimits &c) {
        double f_lower;
        if (i == 0 && Family::kFirstLowerAtZero)
            f_lower = 0.0;
        else if (i > 0 && same_bits(c.lower, prev_upper))
            f_lower = f_prev_upper;
        else
            f_lower = fam.cdf(c.lower);
        const double f_upper = fam.cdf(c.upper);
        sink(i, c.mid, f_upper - f_lower);
        prev_upper = c.upper;
        f_prev_upper = f_upper;
    });
}

}  // namespace class_engine_detail

// Generates the classes of `range` with the family's distribution function
// and writes their rows from result[0] on, in increasing class order.
// Returns the number of rows written: at most range.count, 0 when the count
// is not positive.  Nothing is allocated: the work is two walks over the
// classes and the only storage beyond a few locals is the caller's rows.
//
// With kDropsThinClasses: a class whose kept_stems is below min_class_N is
// dropped and its dropped_amount summed; the kept classes are written with
// kept_stems * kept_scale(dropped sum, raw total).  When fewer classes are
// kept than the fallback window holds (three, or the class count when it is
// smaller), the window is written instead: the class with the most stems
// (the first of equals) and its two neighbours, moved inward to stay in the
// table when that class is the first or the last, each with fallback_stems.
//
// The first walk sums raw_stems (the raw total the hooks need); the second
// computes each class again (the same operations, so the same values),
// decides what it keeps, and holds each kept class's mid and stems in the
// next free row of `result` (two doubles, a row has at least two) until the
// scale is known.  Only rows that are then written are used so: a fallback
// replaces fewer than three held rows.
template <class Family>
inline int generate_classes(const Family &fam, const ClassRange &range, double min_class_N, double *result)
{
    const int n = range.count;
    if (n <= 0) return 0;
    constexpr int cols = Family::kColumns;

    if constexpr (!Family::kDropsThinClasses) {
        class_engine_detail::class_probabilities(fam, range, [&](int i, double mid, double p) {
            fam.write_row(result + static_cast<std::size_t>(i) * cols, mid, fam.raw_stems(p, mid));
        });
        return n;
    } else {
        static_assert(cols >= 2, "kept classes are held in the rows as (mid, stems)");
        double raw_total = 0.0;
        class_engine_detail::class_probabilities(
            fam, range, [&](int, double mid, double p) { raw_total += fam.raw_stems(p, mid); });

        double dropped = 0.0;
        int kept = 0;
        int imax = 0;
        double most = 0.0;          // stems of class imax
        double around[5] = {};      // mids of the classes imax - 2 ... imax + 2
        double before[2] = {};      // mids of the two classes before the current one
        class_engine_detail::class_probabilities(fam, range, [&](int i, double mid, double p) {
            const double raw = fam.raw_stems(p, mid);
            const double stems = fam.kept_stems(raw, raw_total);
            if (stems < min_class_N) {
                dropped += fam.dropped_amount(stems, raw, mid);
            } else {
                double *held = result + static_cast<std::size_t>(kept) * cols;
                held[0] = mid;
                held[1] = stems;
                ++kept;
            }
            if (i == 0 || stems > most) {
                imax = i;
                most = stems;
                around[0] = before[0];
                around[1] = before[1];
                around[2] = mid;
            } else if (i - imax <= 2) {
                around[2 + i - imax] = mid;
            }
            before[0] = before[1];
            before[1] = mid;
        });

        const int window = n < 3 ? n : 3;
        if (kept < window) {
            int first = imax - 1;
            if (first > n - window) first = n - window;
            if (first < 0) first = 0;
            for (int j = 0; j < window; ++j) {
                const double mid = around[2 + first + j - imax];
                fam.write_row(result + static_cast<std::size_t>(j) * cols, mid,
                              fam.fallback_stems(mid, window, raw_total));
            }
            return window;
        }

        const double scale = fam.kept_scale(dropped, raw_total);
        for (int row = 0; row < kept; ++row) {
            double *out = result + static_cast<std::size_t>(row) * cols;
            const double mid = out[0];
            const double stems = out[1];
            fam.write_row(out, mid, stems * scale);
        }
        return kept;
    }
}
