// libFuzzer driver over every export of libgrowcalc and libseedcalc (the
// catalogue's model table).  One input is: the model (two bytes, an index
// into the table), its inputs, multiplier, aux_real (values, see
// fuzz_input.h) and aux_int (two bytes).  The result holds exactly the rows
// the catalogue asks of a caller for these inputs and ends at an unreadable
// page; err_text carries a prefix and a sentinel past its room.  A row bound
// above fuzz_max_rows() is held at it.  What every call must keep:
//   - no sanitizer report, no write past the rows or the text;
//   - the return value is 0 or 1;
//   - 1: *n_rows set, 0 <= *n_rows <= the rows held; err_text as it was;
//   - 0: a message appended to err_text after the prefix; no result row
//     written; *n_rows untouched (a composite model may have set it).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_input.h"
#include "guarded.h"
#include "model_table.h"

namespace {

[[noreturn]] void fail(const ModelEntry &m, const double *in, const char *what)
{
    std::fprintf(stderr, "%s: %s; inputs:", m.name, what);
    for (int i = 0; i < m.n_inputs; ++i) std::fprintf(stderr, " %.17g", in[i]);
    std::fprintf(stderr, "\n");
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzReader r(data, size);
    const ModelEntry &m = kModels[r.u16() % kModelCount];
    double in[32];
    for (int i = 0; i < m.n_inputs; ++i) in[i] = r.value();
    const double multiplier = r.value();
    const double aux_real = r.value();
    const int aux_int = static_cast<std::int16_t>(r.u16());
    if (m.bound >= 0 && in[m.bound] > fuzz_max_rows()) in[m.bound] = fuzz_max_rows();

    const int capacity = row_capacity(m, in);
    GuardedDoubles result(static_cast<std::size_t>(capacity) * m.cols);
    GuardedText text("fuzz| ");
    int n_rows = kRowsSentinel;
    const int rc = m.call(in, &n_rows, result.data(), text.data(), aux_int, aux_real, multiplier);

    if (!text.intact()) fail(m, in, "wrote past the room of err_text");
    if (std::strncmp(text.text(), "fuzz| ", text.prefix_length()) != 0) fail(m, in, "overwrote err_text");
    if (rc == 1) {
        if (n_rows < 0 || n_rows > capacity) fail(m, in, "returned 1 with n_rows outside the rows held");
        if (text.text()[text.prefix_length()] != '\0') fail(m, in, "returned 1 with a message");
    } else if (rc == 0) {
        if (text.text()[text.prefix_length()] == '\0') fail(m, in, "returned 0 without a message");
        if (!result.untouched()) fail(m, in, "returned 0 and wrote result rows");
        if (!m.composite && n_rows != kRowsSentinel) fail(m, in, "returned 0 and wrote n_rows");
    } else {
        fail(m, in, "returned neither 0 nor 1");
    }
    return 0;
}
