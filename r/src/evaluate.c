/* The R side of the batch engine: one .Call per batch.
 *
 * R hands over the inputs as double vectors of length 1 (broadcast, stride
 * 0) or n (stride 1); recycling of other lengths is done in R.  The batch
 * runs on a thread of its own while the R thread waits for it and watches
 * for an interrupt: a Ctrl-C sets the engine's cancel flag, which stops the
 * batch between chunks, and the call returns its status for R to signal.
 * No R API is called off the R thread. */
#include <pthread.h>
#include <stdint.h>
#include <string.h>
#include <time.h>

#include <R.h>
#include <Rinternals.h>

#include <growcalc_batch.h>

#include "growcalc_r.h"

struct batch {
    const char *model;
    int64_t n;
    gcb_column *inputs;
    int n_inputs;
    gcb_column multiplier;
    gcb_options options;
    gcb_result *result;
    volatile int cancel;
    volatile int finished;
    int rc;
};

static void *run_batch(void *arg)
{
    struct batch *b = arg;
    b->rc = gcb_evaluate(b->model, b->n, b->inputs, b->n_inputs, b->multiplier, &b->options,
                         &b->result);
    __atomic_store_n(&b->finished, 1, __ATOMIC_RELEASE);
    return NULL;
}

static void check_interrupt(void *unused)
{
    (void)unused;
    R_CheckUserInterrupt();
}

/* TRUE when the user has pressed Ctrl-C; the interrupt is consumed here. */
static int interrupted(void)
{
    return R_ToplevelExec(check_interrupt, NULL) == FALSE;
}

static void wait_for(struct batch *b)
{
    const struct timespec pause = {0, 10 * 1000 * 1000};
    while (!__atomic_load_n(&b->finished, __ATOMIC_ACQUIRE)) {
        nanosleep(&pause, NULL);
        if (!b->cancel && interrupted()) b->cancel = 1;
    }
}

static gcb_column column_of(SEXP x, R_xlen_t n, const char *what)
{
    if (TYPEOF(x) != REALSXP) Rf_error("growcalc: %s must be a double vector", what);
    R_xlen_t len = XLENGTH(x);
    if (len != 1 && len != n) Rf_error("growcalc: %s has length %lld, not 1 or %lld", what,
                                       (long long)len, (long long)n);
    gcb_column c = {REAL(x), len == 1 ? 0 : 1};
    return c;
}

SEXP gcr_evaluate(SEXP name, SEXP inputs, SEXP n_items, SEXP multiplier, SEXP threads,
                  SEXP library)
{
    if (!Rf_isString(name) || XLENGTH(name) != 1 || STRING_ELT(name, 0) == NA_STRING)
        Rf_error("growcalc: the model name must be one string");
    if (TYPEOF(inputs) != VECSXP) Rf_error("growcalc: inputs must be a list");
    if (TYPEOF(n_items) != REALSXP || XLENGTH(n_items) != 1 || !(REAL(n_items)[0] >= 0)
        || REAL(n_items)[0] > 4503599627370496.0)
        Rf_error("growcalc: the item count must be a whole number of at least 0");
    if (TYPEOF(threads) != INTSXP || XLENGTH(threads) != 1 || INTEGER(threads)[0] < 0)
        Rf_error("growcalc: threads must be a count");
    if (!Rf_isString(library) || XLENGTH(library) != 1)
        Rf_error("growcalc: the library must be one string");

    struct batch b;
    memset(&b, 0, sizeof b);
    b.model = CHAR(STRING_ELT(name, 0));
    b.n = (int64_t)REAL(n_items)[0];
    b.n_inputs = (int)XLENGTH(inputs);
    b.inputs = (gcb_column *)R_alloc(b.n_inputs > 0 ? (size_t)b.n_inputs : 1, sizeof(gcb_column));
    for (int i = 0; i < b.n_inputs; i++)
        b.inputs[i] = column_of(VECTOR_ELT(inputs, i), (R_xlen_t)b.n, "an input");
    b.multiplier = column_of(multiplier, (R_xlen_t)b.n, "multiplier");
    b.options.threads = INTEGER(threads)[0];
    b.options.library = CHAR(STRING_ELT(library, 0));
    b.options.cancel = &b.cancel;

    pthread_t worker;
    if (pthread_create(&worker, NULL, run_batch, &b) != 0) {
        run_batch(&b);           /* no thread to spare: run here, without Ctrl-C */
    } else {
        wait_for(&b);
        pthread_join(worker, NULL);
    }
    if (b.rc != GCB_OK) {       /* GCB_CANCELLED too: R signals the interrupt */
        SEXP out = PROTECT(Rf_allocVector(VECSXP, 1));
        SET_VECTOR_ELT(out, 0, Rf_ScalarInteger(b.rc));
        Rf_setAttrib(out, R_NamesSymbol, Rf_mkString("call_status"));
        UNPROTECT(1);
        return out;
    }
    SEXP out = gcr_result_list(b.result);   /* frees b.result on every path */
    return out;
}

static void free_result(SEXP ptr)
{
    gcb_result *r = R_ExternalPtrAddr(ptr);
    if (r) gcb_result_free(r);
    R_ClearExternalPtr(ptr);
}

/* Copies a result into R vectors: its columns (values by column), the
 * offsets, counts and statuses of every item, and the failed items (1-based)
 * with their texts.  The result is released, also when R runs out of memory. */
SEXP gcr_result_list(gcb_result *r)
{
    SEXP holder = PROTECT(R_MakeExternalPtr(r, R_NilValue, R_NilValue));
    R_RegisterCFinalizerEx(holder, free_result, TRUE);

    int64_t n = gcb_result_items(r);
    int cols = gcb_result_columns(r);
    int64_t rows = gcb_result_rows(r);
    const double *values = gcb_result_values(r);
    const int64_t *offsets = gcb_result_offsets(r);
    const int *counts = gcb_result_counts(r);
    const int *status = gcb_result_status(r);
    int64_t n_failed = gcb_result_failed(r);
    const int64_t *failed = gcb_result_failed_items(r);

    const char *names[] = {"columns", "offsets", "counts", "status", "failed", "texts", ""};
    SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
    SEXP columns = Rf_allocVector(VECSXP, cols);
    SET_VECTOR_ELT(out, 0, columns);
    for (int j = 0; j < cols; j++) {
        SEXP col = Rf_allocVector(REALSXP, (R_xlen_t)rows);
        SET_VECTOR_ELT(columns, j, col);
        double *dst = REAL(col);
        for (int64_t k = 0; k < rows; k++) dst[k] = values[k * cols + j];
    }
    SEXP off = Rf_allocVector(REALSXP, (R_xlen_t)(n + 1));
    SET_VECTOR_ELT(out, 1, off);
    for (int64_t i = 0; i <= n; i++) REAL(off)[i] = (double)offsets[i];
    SEXP cnt = Rf_allocVector(INTSXP, (R_xlen_t)n);
    SET_VECTOR_ELT(out, 2, cnt);
    if (n > 0) memcpy(INTEGER(cnt), counts, (size_t)n * sizeof(int));
    SEXP st = Rf_allocVector(INTSXP, (R_xlen_t)n);
    SET_VECTOR_ELT(out, 3, st);
    if (n > 0) memcpy(INTEGER(st), status, (size_t)n * sizeof(int));
    SEXP fi = Rf_allocVector(REALSXP, (R_xlen_t)n_failed);
    SET_VECTOR_ELT(out, 4, fi);
    SEXP tx = Rf_allocVector(STRSXP, (R_xlen_t)n_failed);
    SET_VECTOR_ELT(out, 5, tx);
    for (int64_t k = 0; k < n_failed; k++) {
        REAL(fi)[k] = (double)failed[k] + 1.0;
        SET_STRING_ELT(tx, (R_xlen_t)k, Rf_mkCharCE(gcb_result_text(r, failed[k]), CE_UTF8));
    }
    free_result(holder);
    UNPROTECT(2);
    return out;
}

SEXP gcr_error_text(SEXP status)
{
    if (TYPEOF(status) != INTSXP || XLENGTH(status) != 1) Rf_error("growcalc: a status is one integer");
    const char *text = gcb_error_text(INTEGER(status)[0]);
    return Rf_mkString(text ? text : "");
}

/* The engine's view of a model: inputs, columns, rows, bound input
 * (1-based, 0 for none), min_rows, reads_multiplier, and whether it is in
 * each library; NULL for a name the engine does not know. */
SEXP gcr_model_layout(SEXP name)
{
    if (!Rf_isString(name) || XLENGTH(name) != 1) Rf_error("growcalc: the model name must be one string");
    int m = gcb_model_find(CHAR(STRING_ELT(name, 0)));
    if (m < 0) return R_NilValue;
    const char *names[] = {"inputs", "columns", "rows", "bound_input", "min_rows", "multiplier",
                           "growcalc", "seedcalc", ""};
    SEXP out = PROTECT(Rf_mkNamed(INTSXP, names));
    int *v = INTEGER(out);
    v[0] = gcb_model_inputs(m);
    v[1] = gcb_model_columns(m);
    v[2] = gcb_model_rows(m);
    v[3] = gcb_model_bound_input(m) + 1;
    v[4] = gcb_model_min_rows(m);
    v[5] = gcb_model_reads_multiplier(m);
    v[6] = gcb_model_in_library(m, "growcalc");
    v[7] = gcb_model_in_library(m, "seedcalc");
    UNPROTECT(1);
    return out;
}

SEXP gcr_model_names(void)
{
    int n = gcb_model_count();
    SEXP out = PROTECT(Rf_allocVector(STRSXP, n > 0 ? n : 0));
    for (int m = 0; m < n; m++) SET_STRING_ELT(out, m, Rf_mkChar(gcb_model_name(m)));
    UNPROTECT(1);
    return out;
}
