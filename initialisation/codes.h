// Codes (site type, species, region, soil) arrive as doubles.  Table lookups
// truncate them toward zero; the conversion must stay defined for every
// double a caller can pass, NaN and infinities included.
#pragma once

#include <climits>

// Truncates a code toward zero.  A NaN counts as 0; values beyond the range
// of int saturate at INT_MIN or INT_MAX, so the result is always defined and
// a caller that then bounds it to a table never indexes outside.
constexpr int truncate_code(double code)
{
    if (!(code == code)) return 0;
    if (code >= 2147483647.0) return INT_MAX;
    if (code <= -2147483648.0) return INT_MIN;
    return static_cast<int>(code);
}

// The truncated code kept within [lo, hi]: below lo gives lo, above hi gives hi.
constexpr int truncate_code_within(double code, int lo, int hi)
{
    int c = truncate_code(code);
    return c < lo ? lo : (c > hi ? hi : c);
}
