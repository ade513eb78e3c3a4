/* The R side of the batch engine: one .Call per batch.
 *
 * R hands over the inputs as double vectors of length 1 (broadcast, stride
 * 0) or n (stride 1); recycling of other lengths is done in R.  Models of a
 * fixed row count write straight into R vectors (gcb_evaluate_into); models
 * whose rows are bounded by an input go through a gcb_result, copied once.
 *
 * A large batch runs on a thread of its own (gcr_run_interruptible): a
 * Ctrl-C sets the engine's cancel flag, which stops the batch between
 * chunks, and the call returns that status for R to signal. */
#include <stdio.h>
#include <limits.h>
#include <stdint.h>
#include <string.h>

#include <R.h>
#include <Rinternals.h>

#include <growcalc_batch.h>

#include "growcalc_r.h"

/* Batches of fewer items run on the R thread: they end sooner than a
 * Ctrl-C could be noticed. */
#define OWN_THREAD_ITEMS 256

struct batch {
    const char *model;
    int64_t n;
    gcb_column *inputs;
    int n_inputs;
    gcb_column multiplier;
    gcb_options options;
    double *values;           /* dense models: the caller's storage */
    int *status;
    gcb_result *result;
    volatile int cancel;
    int rc;
};

static void run(struct batch *b)
{
    if (b->values)
        b->rc = gcb_evaluate_into(b->model, b->n, b->inputs, b->n_inputs, b->multiplier,
                                  &b->options, b->values, b->status, NULL, &b->result);
    else
        b->rc = gcb_evaluate(b->model, b->n, b->inputs, b->n_inputs, b->multiplier, &b->options,
                             &b->result);
}

static void run_batch(void *arg)
{
    run(arg);
}

/* Runs the batch, on a thread of its own (with Ctrl-C) unless it is small. */
static void run_and_wait(struct batch *b)
{
    gcr_run_interruptible(run_batch, b, &b->cancel, b->n >= OWN_THREAD_ITEMS);
}

static gcb_column column_of(SEXP x, R_xlen_t n, const char *what)
{
    if (TYPEOF(x) != REALSXP) Rf_error("growcalc: %s must be a double vector", what);
    R_xlen_t len = XLENGTH(x);
    if (len != 1 && len != n) Rf_error("growcalc: %s has length %lld, not 1 or %lld", what,
                                       (long long)len, (long long)n);
    gcb_column c = {REAL(x), len == 1 ? 0 : (int64_t)sizeof(double)};
    return c;
}

static void free_result(SEXP ptr)
{
    gcb_result *r = R_ExternalPtrAddr(ptr);
    if (r) gcb_result_free(r);
    R_ClearExternalPtr(ptr);
}

/* The failed items (from 1) into out[4], and the texts of the first
 * `texts` of them into out[5]. */
static void set_failed(SEXP out, const gcb_result *r, double texts)
{
    int64_t n_failed = gcb_result_failed(r);
    const int64_t *failed = gcb_result_failed_items(r);
    SEXP fi = Rf_allocVector(REALSXP, (R_xlen_t)n_failed);
    SET_VECTOR_ELT(out, 4, fi);
    for (int64_t k = 0; k < n_failed; k++) REAL(fi)[k] = (double)failed[k] + 1.0;
    int64_t n_texts = texts < (double)n_failed ? (int64_t)texts : n_failed;
    SEXP tx = Rf_allocVector(STRSXP, (R_xlen_t)n_texts);
    SET_VECTOR_ELT(out, 5, tx);
    for (int64_t k = 0; k < n_texts; k++)
        SET_STRING_ELT(tx, (R_xlen_t)k, Rf_mkCharCE(gcb_result_text(r, failed[k]), CE_UTF8));
}

/* Vectors for the item (from 1) and row (from 1, NA for the row that
 * stands for a failed item) of each output row, and one per column. */
struct frame {
    SEXP columns;
    int *item;
    int *row;
    double **col;
};

static struct frame new_frame(SEXP out, R_xlen_t rows, int cols)
{
    struct frame f;
    f.columns = Rf_allocVector(VECSXP, cols);
    SET_VECTOR_ELT(out, 0, f.columns);
    f.col = (double **)R_alloc(cols > 0 ? (size_t)cols : 1, sizeof(double *));
    for (int j = 0; j < cols; j++) {
        SEXP c = Rf_allocVector(REALSXP, rows);
        SET_VECTOR_ELT(f.columns, j, c);
        f.col[j] = REAL(c);
    }
    SEXP item = Rf_allocVector(INTSXP, rows);
    SET_VECTOR_ELT(out, 1, item);
    SEXP row = Rf_allocVector(INTSXP, rows);
    SET_VECTOR_ELT(out, 2, row);
    f.item = INTEGER(item);
    f.row = INTEGER(row);
    return f;
}

/* A model of a fixed row count, written by the engine into `values` (rows
 * of cols doubles, item after item): one value per item as it stands, or a
 * frame of every item's rows.  A failed item's values are NA. */
static void shape_dense(SEXP out, SEXP values, const int *status, int64_t n, int rows, int cols,
                        const gcb_result *r)
{
    SET_VECTOR_ELT(out, 3, Rf_allocVector(INTSXP, (R_xlen_t)n));
    if (n > 0) memcpy(INTEGER(VECTOR_ELT(out, 3)), status, (size_t)n * sizeof(int));
    if (rows == 1 && cols == 1) {
        SEXP columns = Rf_allocVector(VECSXP, 1);
        SET_VECTOR_ELT(out, 0, columns);
        SET_VECTOR_ELT(columns, 0, values);
        double *v = REAL(values);
        const int64_t *failed = gcb_result_failed_items(r);
        for (int64_t k = 0; k < gcb_result_failed(r); k++) v[failed[k]] = NA_REAL;
        return;
    }
    struct frame f = new_frame(out, (R_xlen_t)(n * rows), cols);
    const double *src = REAL(values);
    int64_t k = 0;
    for (int64_t i = 0; i < n; i++) {
        int ok = status[i] == GCB_ITEM_OK;
        for (int q = 0; q < rows; q++, k++) {
            f.item[k] = (int)(i + 1);
            f.row[k] = q + 1;
            for (int j = 0; j < cols; j++) f.col[j][k] = ok ? src[k * cols + j] : NA_REAL;
        }
    }
}

/* A model whose rows are bounded by an input: the rows of each item that
 * succeeded, and one row of NA (row NA) for each item that did not. */
static void shape_ragged(SEXP out, const gcb_result *r, int64_t n)
{
    const int *status = gcb_result_status(r);
    const int64_t *offsets = gcb_result_offsets(r);
    const double *src = gcb_result_values(r);
    int cols = gcb_result_columns(r);
    SET_VECTOR_ELT(out, 3, Rf_allocVector(INTSXP, (R_xlen_t)n));
    if (n > 0) memcpy(INTEGER(VECTOR_ELT(out, 3)), status, (size_t)n * sizeof(int));
    struct frame f = new_frame(out, (R_xlen_t)(gcb_result_rows(r) + gcb_result_failed(r)), cols);
    int64_t k = 0;
    for (int64_t i = 0; i < n; i++) {
        if (status[i] != GCB_ITEM_OK) {
            f.item[k] = (int)(i + 1);
            f.row[k] = NA_INTEGER;
            for (int j = 0; j < cols; j++) f.col[j][k] = NA_REAL;
            k++;
            continue;
        }
        for (int64_t q = offsets[i]; q < offsets[i + 1]; q++, k++) {
            f.item[k] = (int)(i + 1);
            f.row[k] = (int)(q - offsets[i] + 1);
            for (int j = 0; j < cols; j++) f.col[j][k] = src[q * cols + j];
        }
    }
}

static const char *result_names[] = {"columns", "item", "row", "status", "failed", "texts", ""};

/* The result as R vectors: list(columns, item and row of each output row
 * (NULL for a model of one value), status of each item, failed items from
 * 1, the texts of the first `texts` of them); or list(call_status) when the
 * batch did not run. */
SEXP gcr_evaluate(SEXP name, SEXP inputs, SEXP n_items, SEXP multiplier, SEXP threads,
                  SEXP library, SEXP texts, SEXP missing)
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
    if (TYPEOF(texts) != REALSXP || XLENGTH(texts) != 1 || !(REAL(texts)[0] >= 0))
        Rf_error("growcalc: texts must be a count");
    if (TYPEOF(missing) != INTSXP || XLENGTH(missing) != 1)
        Rf_error("growcalc: missing must be one integer");

    struct batch b;
    memset(&b, 0, sizeof b);
    const gcb_options defaults = GCB_OPTIONS_INIT;
    b.options = defaults;
    b.options.missing = INTEGER(missing)[0];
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

    int m = gcb_model_find(b.model);
    int rows = m >= 0 ? gcb_model_rows(m) : 0;
    int cols = m >= 0 ? gcb_model_columns(m) : 0;
    if (b.n > INT_MAX && !(rows == 1 && cols == 1))
        Rf_error("growcalc: %s: more than %d items; split the batch", b.model, INT_MAX);
    SEXP out = PROTECT(Rf_mkNamed(VECSXP, result_names));
    SEXP values = R_NilValue;
    if (rows > 0 && cols > 0) {
        double total = (double)b.n * rows * cols;
        if (total > (double)R_XLEN_T_MAX) Rf_error("growcalc: %s: the result is too large", b.model);
        values = PROTECT(Rf_allocVector(REALSXP, (R_xlen_t)total));
        b.values = REAL(values);
        b.status = (int *)R_alloc(b.n > 0 ? (size_t)b.n : 1, sizeof(int));
    } else {
        values = PROTECT(R_NilValue);
    }

    run_and_wait(&b);
    if (b.rc != GCB_OK) {
        UNPROTECT(2);
        out = PROTECT(Rf_allocVector(VECSXP, 1));
        SET_VECTOR_ELT(out, 0, Rf_ScalarInteger(b.rc));
        Rf_setAttrib(out, R_NamesSymbol, Rf_mkString("call_status"));
        UNPROTECT(1);
        return out;
    }
    /* The result (texts, and for ragged models the rows) is freed by its
     * holder, also when R runs out of memory on the way. */
    SEXP holder = PROTECT(R_MakeExternalPtr(b.result, R_NilValue, R_NilValue));
    R_RegisterCFinalizerEx(holder, free_result, TRUE);
    gcb_result *r = b.result;

    if (b.values) shape_dense(out, values, b.status, b.n, rows, cols, r);
    else shape_ragged(out, r, b.n);
    set_failed(out, r, REAL(texts)[0]);
    free_result(holder);
    UNPROTECT(3);
    return out;
}

/* NULL when the loaded engine implements the interface of the header the
 * package was built with (the same major version, at least its minor
 * one); otherwise the text that says what to do. */
SEXP gcr_version_problem(void)
{
    int have = gcb_version();
    if (have / 10000 == GCB_VERSION_MAJOR && have / 100 % 100 >= GCB_VERSION_MINOR) return R_NilValue;
    char text[512];
    snprintf(text, sizeof text,
             "the growcalc batch library implements engine interface %d.%d; this package was built for "
             "%d.%d: reinstall the package against the library it loads",
             have / 10000, have / 100 % 100, GCB_VERSION_MAJOR, GCB_VERSION_MINOR);
    return Rf_mkString(text);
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
