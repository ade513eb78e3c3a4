// The frame every model of the two libraries shares: the common parameter
// tail, the check-compute-report pattern and the stores.
#pragma once

#include <cstddef>

#include "growcalc.h"

// The trailing parameters of every model, with the names the public header
// gives them.  A definition written with it matches its declaration.
#define MODEL_TAIL \
    int *n_rows, double *result, char *err_text, int aux_int, double aux_real, double multiplier

// Shared by the width-halving and width-doubling loops of the class
// generators: a loop runs while its counter, starting at 0, is at most this.
constexpr int MAX_ROUNDS = 5;

// Size of the message each builder assembles before appending it.
constexpr std::size_t kMessageSize = 200;

// The error-text builders.  Each formats its message (texts, values by "%g"
// with an exponent of at least three digits, then ") ") in a zero-filled
// buffer of its own and appends it to `buffer`, whose total size is
// `capacity`; text that would not fit is cut at the capacity, never written
// past it.
void constructErrorMessage(char *buffer, std::size_t capacity, const char *text, double value);
void constructErrorMessage2val(char *buffer, std::size_t capacity, const char *text1, double value1,
                               const char *text2, double value2);
void constructErrorMessage3val(char *buffer, std::size_t capacity, const char *text1, double value1,
                               const char *text2, double value2, const char *text3, double value3);

// "%g" as the models print it: six significant digits, trailing zeros
// dropped, and an exponent of at least three digits (1e-005, 1.23457e+006).
// Writes at most `size` bytes including the NUL; returns the length written.
std::size_t format_g(char *out, std::size_t size, double value);

// Appends `text` to the caller's NUL-terminated `err_text` in one step.
void append_err_text(char *err_text, const char *text);

// The success flag and local message text of one checking model call.
// Checks run in the order the model lists them and never stop early, so one
// call reports every violated condition.  The text is large enough that every
// message set a model can produce is delivered whole.
struct Checks {
    static constexpr std::size_t kCapacity = 2048;
    bool ok = true;
    char text[kCapacity];  // NUL-terminated; only what is written is read

    Checks() { text[0] = '\0'; }

    void fail_if(bool failed, const char *t, double v)
    {
        if (failed) add(t, v);
    }
    void fail_if(bool failed, const char *t1, double v1, const char *t2, double v2)
    {
        if (failed) add(t1, v1, t2, v2);
    }
    void fail_if(bool failed, const char *t1, double v1, const char *t2, double v2,
                 const char *t3, double v3)
    {
        if (failed) add(t1, v1, t2, v2, t3, v3);
    }
    // Unconditional forms, for checks whose condition is more than one test.
    void add(const char *t, double v)
    {
        ok = false;
        constructErrorMessage(text, kCapacity, t, v);
    }
    void add(const char *t1, double v1, const char *t2, double v2)
    {
        ok = false;
        constructErrorMessage2val(text, kCapacity, t1, v1, t2, v2);
    }
    void add(const char *t1, double v1, const char *t2, double v2, const char *t3, double v3)
    {
        ok = false;
        constructErrorMessage3val(text, kCapacity, t1, v1, t2, v2, t3, v3);
    }
    // Appends the collected text to the caller's err_text; returns 0.
    int report(char *err_text) const
    {
        append_err_text(err_text, text);
        return 0;
    }
};

// A scalar model's store: one row of one value, value * multiplier.
inline int store_scalar(double value, double multiplier, int *n_rows, double *result)
{
    *n_rows = 1;
    result[0] = value * multiplier;
    return 1;
}

// One row of `count` values, stored as given.
inline int store_row(const double *values, int count, int *n_rows, double *result)
{
    *n_rows = 1;
    for (int i = 0; i < count; ++i) result[i] = values[i];
    return 1;
}
