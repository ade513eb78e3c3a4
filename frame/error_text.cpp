// Error texts: condition, offending values by "%g", then ") ".
#include <cstdio>
#include <cstring>

#include "frame.h"

std::size_t format_g(char *out, std::size_t size, double value)
{
    if (size == 0) return 0;
    char tmp[64];
    int n = std::snprintf(tmp, sizeof tmp, "%g", value);
    if (n < 0) n = 0;
    std::size_t len = static_cast<std::size_t>(n);
    // glibc writes at least two exponent digits; the models' texts carry three.
    const char *e = std::strchr(tmp, 'e');
    // The text "inf" or "nan" has no 'e', so it skips the padding and is copied as printed.
    if (e != nullptr && (e[1] == '+' || e[1] == '-')) {
        const char *digits = e + 2;
        std::size_t ndig = std::strlen(digits);
        if (ndig < 3) {
            std::size_t head = static_cast<std::size_t>(digits - tmp);
            char fixed[64];
            std::memcpy(fixed, tmp, head);
            // For 1e-05, head is 3 ("1e-") and ndig is 2, so one zero goes in before "05", giving
            // "1e-005" with len 6. Copying ndig + 1 bytes brings the NUL along.
            std::size_t pad = 3 - ndig;
            std::memset(fixed + head, '0', pad);
            std::memcpy(fixed + head + pad, digits, ndig + 1);
            std::memcpy(tmp, fixed, head + pad + ndig + 1);
            len = head + pad + ndig;
        }
    }
    // An output that is too small gets the first size - 1 characters, which leaves the last byte
    // for the NUL.
    if (len >= size) len = size - 1;
    std::memcpy(out, tmp, len);
    out[len] = '\0';
    return len;
}

namespace {

// One message under assembly in its own zero-filled buffer.
struct Message {
    char text[kMessageSize] = {};
    std::size_t len = 0;

    // Stops at kMessageSize - 1 characters in total. The final byte therefore keeps its initial
    // zero and text stays terminated, although memcpy copies no NUL here.
    void put(const char *s)
    {
        std::size_t n = std::strlen(s);
        std::size_t room = kMessageSize - 1 - len;
        if (n > room) n = room;
        std::memcpy(text + len, s, n);
        len += n;
    }
    // Since len never exceeds kMessageSize - 1, format_g is given at least one byte and its
    // returned length keeps that bound.
    void put(double v) { len += format_g(text + len, kMessageSize - len, v); }
};

// A buffer with no NUL within its capacity is left untouched; otherwise the text is cut to the
// free space and terminated again.
void append_bounded(char *buffer, std::size_t capacity, const char *text)
{
    std::size_t used = strnlen(buffer, capacity);
    if (used >= capacity) return;
    std::size_t n = std::strlen(text);
    std::size_t room = capacity - 1 - used;
    if (n > room) n = room;
    std::memcpy(buffer + used, text, n);
    buffer[used + n] = '\0';
}

}  // namespace

// A long message can be cut twice: at 199 characters while it is assembled, then at the space left
// in the caller's buffer.
void constructErrorMessage(char *buffer, std::size_t capacity, const char *text, double value)
{
    Message m;
    m.put(text);
    m.put(value);
    m.put(") ");
    append_bounded(buffer, capacity, m.text);
}

void constructErrorMessage2val(char *buffer, std::size_t capacity, const char *text1, double value1,
                               const char *text2, double value2)
{
    Message m;
    m.put(text1);
    m.put(value1);
    m.put(text2);
    m.put(value2);
    m.put(") ");
    append_bounded(buffer, capacity, m.text);
}

void constructErrorMessage3val(char *buffer, std::size_t capacity, const char *text1, double value1,
                               const char *text2, double value2, const char *text3, double value3)
{
    Message m;
    m.put(text1);
    m.put(value1);
    m.put(text2);
    m.put(value2);
    m.put(text3);
    m.put(value3);
    m.put(") ");
    append_bounded(buffer, capacity, m.text);
}

void append_err_text(char *err_text, const char *text)
{
    // The caller's buffer carries no capacity: it must hold its text and ours.
    std::strcat(err_text, text);
}
