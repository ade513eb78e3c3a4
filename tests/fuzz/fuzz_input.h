// How the fuzz drivers read their inputs from the fuzz bytes: a value is one
// tag byte, either an index into a table of boundary values (NaN,
// infinities, signed zeros, denormals, the limits of int and double, huge
// counts, values near the thresholds the models test) or, with the high bit
// set, a raw double from the next eight bytes.  Bytes that run out read as
// the first table entry.  tools/gen_fuzz_corpus.py writes seeds in this
// form.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "growcalc_batch.h"

inline constexpr double kBoundaryValues[] = {
    1.0, 0.0, -0.0, -1.0, 0.5, 2.0, 3.0, 10.0, 20.0, 60.0, 100.0, 1000.0,
    std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
    std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
    std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
    DBL_MIN, DBL_MAX, -DBL_MAX, 1e-300, 1e300, -1e300, 1e-15, 0.01, 0.1, 1.3, 1.2999, 1.3001,
    13.0, 45.0, 8.0, 9.0, 0.9999999999, 1e9, 1e6, 100000.0, 100001.0, 2147483647.0, 2147483648.0,
    -2147483648.0, 2147483647.5, 4294967296.0, 9007199254740993.0, 1e18, 0.0001, 7.9, 2.5, -0.5,
};
// Largest row bound the fuzz drivers pass: 4096, or GROWCALC_FUZZ_MAX_ROWS
// (up to GCB_MAX_ROWS) for long runs.  A call of 100000 rows
// takes up to some 0.1 s under the sanitizers, and the fuzzers bias counts
// to huge values, so the full range slows a bounded run some fifteen times.
inline int fuzz_max_rows()
{
    static const int rows = [] {
        const char *v = std::getenv("GROWCALC_FUZZ_MAX_ROWS");
        const long n = v ? std::strtol(v, nullptr, 10) : 4096;
        return static_cast<int>(n < 1 ? 1 : n > GCB_MAX_ROWS ? GCB_MAX_ROWS : n);
    }();
    return rows;
}

inline constexpr int kBoundaryCount = sizeof kBoundaryValues / sizeof kBoundaryValues[0];
inline constexpr std::uint8_t kRawTag = 0x80;

class FuzzReader {
public:
    FuzzReader(const std::uint8_t *data, std::size_t size) : p_(data), end_(data + size) {}

    std::uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
    std::uint16_t u16()
    {
        const std::uint16_t lo = byte();
        return static_cast<std::uint16_t>(lo | (byte() << 8));
    }
    double value()
    {
        const std::uint8_t tag = byte();
        if (!(tag & kRawTag)) return kBoundaryValues[tag % kBoundaryCount];
        std::uint8_t raw[8] = {};
        for (std::uint8_t &b : raw) b = byte();
        double v;
        std::memcpy(&v, raw, sizeof v);
        return v;
    }

private:
    const std::uint8_t *p_;
    const std::uint8_t *end_;
};
