/* The stand kernel for gc_stands(): a block of strata in, its tables out,
 * in two crossings with R's height function (if any) between them.
 *
 *   gcr_stands_begin(inputs, stand, row, options)  the run and its tree lists
 *   gcr_stands_classes(run)                        the classes that need a height
 *   gcr_stands_finish(run, heights, height_name)   the tables
 *
 * The run lives in an external pointer with the cancel flag and progress
 * counter it reads (the kernel keeps pointers to both), freed by its
 * finalizer or at the end of gcr_stands_finish.  The kernel's work runs on
 * a thread of its own while R watches for Ctrl-C (gcr_run_interruptible). */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <R.h>
#include <Rinternals.h>

#include <growcalc_batch.h>

#include "growcalc_r.h"

struct stands {
    gcb_stands_run *run;
    volatile int cancel;
    volatile int64_t done;
};

static void free_stands(SEXP ptr)
{
    struct stands *s = R_ExternalPtrAddr(ptr);
    if (s) {
        gcb_stands_free(s->run);
        free(s);
    }
    R_ClearExternalPtr(ptr);
}

static struct stands *stands_of(SEXP ptr)
{
    if (TYPEOF(ptr) != EXTPTRSXP || R_ExternalPtrAddr(ptr) == NULL)
        Rf_error("growcalc: not a stand kernel run (or one already finished)");
    return R_ExternalPtrAddr(ptr);
}

/* The element of a named list, or R_NilValue. */
static SEXP element(SEXP list, const char *name)
{
    SEXP names = Rf_getAttrib(list, R_NamesSymbol);
    for (R_xlen_t i = 0; i < XLENGTH(list); i++)
        if (strcmp(CHAR(STRING_ELT(names, i)), name) == 0) return VECTOR_ELT(list, i);
    return R_NilValue;
}

static double number(SEXP options, const char *name, double otherwise)
{
    SEXP v = element(options, name);
    if (v == R_NilValue) return otherwise;
    if (TYPEOF(v) != REALSXP || XLENGTH(v) != 1) Rf_error("growcalc: option %s must be one double", name);
    return REAL(v)[0];
}

static int whole(SEXP options, const char *name, int otherwise)
{
    SEXP v = element(options, name);
    if (v == R_NilValue) return otherwise;
    if (TYPEOF(v) != INTSXP || XLENGTH(v) != 1) Rf_error("growcalc: option %s must be one integer", name);
    return INTEGER(v)[0];
}

static int64_t *int64_of(SEXP x, R_xlen_t n, const char *what)
{
    if (TYPEOF(x) != REALSXP || XLENGTH(x) != n)
        Rf_error("growcalc: %s must be a double vector of length %lld", what, (long long)n);
    int64_t *out = (int64_t *)R_alloc(n > 0 ? (size_t)n : 1, sizeof(int64_t));
    for (R_xlen_t i = 0; i < n; i++) out[i] = (int64_t)REAL(x)[i];
    return out;
}

/* Log types: list(group (0 pine, 1 spruce, 2 birch), assortment, min_top,
 * length, price), or NULL for the kernel's default table. */
static void log_types(SEXP types, gcb_stands_options *o)
{
    if (types == R_NilValue) return;
    SEXP group = element(types, "group"), name = element(types, "assortment"),
         top = element(types, "min_top"), length = element(types, "length"), price = element(types, "price");
    R_xlen_t n = XLENGTH(group);
    if (TYPEOF(group) != INTSXP || TYPEOF(name) != STRSXP || XLENGTH(name) != n || TYPEOF(top) != REALSXP
        || XLENGTH(top) != n || TYPEOF(length) != REALSXP || XLENGTH(length) != n || TYPEOF(price) != REALSXP
        || XLENGTH(price) != n || n > INT32_MAX)
        Rf_error("growcalc: log types must be group (integer), assortment (character), min_top, length "
                 "and price (double) of one length");
    gcb_log_type *rows = (gcb_log_type *)R_alloc(n > 0 ? (size_t)n : 1, sizeof(gcb_log_type));
    for (R_xlen_t j = 0; j < n; j++) {
        rows[j].group = INTEGER(group)[j];
        rows[j].assortment = Rf_translateCharUTF8(STRING_ELT(name, j));
        rows[j].min_top = REAL(top)[j];
        rows[j].length = REAL(length)[j];
        rows[j].price = REAL(price)[j];
    }
    o->n_log_types = (int)n;
    o->log_types = rows;
}

/* The plain options (whole numbers and numbers) by their names in the
 * kernel's own list of its fields (gcb_stands_option_field), then the log
 * types and the regeneration limits. */
static void options_of(SEXP options, gcb_stands_options *o)
{
    if (TYPEOF(options) != VECSXP) Rf_error("growcalc: the options must be a list");
    const char *name;
    int kind;
    size_t offset, size;
    char *at = (char *)o;
    for (int k = 0; gcb_stands_option_field(k, &name, &kind, &offset, &size); k++) {
        if (kind == GCB_FIELD_INT) {
            int v = whole(options, name, 0);
            if (element(options, name) != R_NilValue) memcpy(at + offset, &v, sizeof v);
        } else if (kind == GCB_FIELD_DOUBLE) {
            double v = number(options, name, 0);
            if (element(options, name) != R_NilValue) memcpy(at + offset, &v, sizeof v);
        }
    }
    log_types(element(options, "log_types"), o);
    SEXP limits = element(options, "regeneration_limits");
    if (limits != R_NilValue) {
        if (TYPEOF(limits) != REALSXP || !Rf_isMatrix(limits) || Rf_ncols(limits) != 4)
            Rf_error("growcalc: regeneration limits must be a double matrix of 4 columns");
        int rows = Rf_nrows(limits);
        double *table = (double *)R_alloc(rows > 0 ? (size_t)rows * 4 : 1, sizeof(double));
        for (int r = 0; r < rows; r++)
            for (int c = 0; c < 4; c++) table[r * 4 + c] = REAL(limits)[r + (R_xlen_t)c * rows];
        o->n_regeneration_limits = rows;
        o->regeneration_limits = table;
    }
}

/* list(status, error, value): the run or the tables when status is GCB_OK. */
static SEXP outcome(int status, const char *error, SEXP value)
{
    const char *names[] = {"status", "error", "value", ""};
    SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
    SET_VECTOR_ELT(out, 0, Rf_ScalarInteger(status));
    SET_VECTOR_ELT(out, 1, Rf_mkString(error ? error : ""));
    SET_VECTOR_ELT(out, 2, value);
    UNPROTECT(1);
    return out;
}

struct begin {
    int64_t n;
    const gcb_column *inputs;
    const int64_t *stand, *row;
    const gcb_stands_options *options;
    gcb_stands_run *run;
    int rc;
};

static void begin_work(void *arg)
{
    struct begin *b = arg;
    b->rc = gcb_stands_begin(b->n, b->inputs, b->stand, b->row, b->options, &b->run);
}

/* Work on a thread of its own from this many strata (a smaller block ends
 * sooner than a Ctrl-C could be noticed). */
#define OWN_THREAD_STRATA 64

SEXP gcr_stands_begin(SEXP inputs, SEXP stand, SEXP row, SEXP options)
{
    if (TYPEOF(inputs) != VECSXP || XLENGTH(inputs) != GCB_STAND_INPUTS)
        Rf_error("growcalc: the stand inputs must be a list of %d columns", GCB_STAND_INPUTS);
    if (TYPEOF(stand) != REALSXP) Rf_error("growcalc: stand must be a double vector");
    const R_xlen_t n = XLENGTH(stand);
    gcb_column columns[GCB_STAND_INPUTS];
    for (int k = 0; k < GCB_STAND_INPUTS; k++) {
        SEXP c = VECTOR_ELT(inputs, k);
        columns[k].data = NULL;
        columns[k].stride = 0;
        if (c == R_NilValue) continue;
        if (TYPEOF(c) != REALSXP || XLENGTH(c) != n)
            Rf_error("growcalc: column %s must be a double vector of length %lld", gcb_stands_input_name(k),
                     (long long)n);
        columns[k].data = REAL(c);
        columns[k].stride = sizeof(double);
    }
    gcb_stands_options o = GCB_STANDS_OPTIONS_INIT;
    options_of(options, &o);
    struct stands *s = calloc(1, sizeof *s);
    if (!s) Rf_error("growcalc: no memory for a stand kernel run");
    SEXP ptr = PROTECT(R_MakeExternalPtr(s, R_NilValue, R_NilValue));
    R_RegisterCFinalizerEx(ptr, free_stands, TRUE);
    o.cancel = &s->cancel;
    o.done = &s->done;
    struct begin b = {(int64_t)n, columns, int64_of(stand, n, "stand"), int64_of(row, n, "row"), &o, NULL, 0};
    gcr_run_interruptible(begin_work, &b, &s->cancel, n >= OWN_THREAD_STRATA);
    s->run = b.run;
    SEXP out = outcome(b.rc, b.run ? gcb_stands_error(b.run) : "", b.rc == GCB_OK ? ptr : R_NilValue);
    UNPROTECT(1);
    return out;
}

/* list(stratum (block positions), d) of the classes that need a height. */
SEXP gcr_stands_classes(SEXP ptr)
{
    struct stands *s = stands_of(ptr);
    const int64_t *stratum = NULL;
    const double *d = NULL;
    int64_t k = gcb_stands_classes(s->run, &stratum, &d);
    if (k < 0) k = 0;
    const char *names[] = {"stratum", "d", ""};
    SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
    SEXP st = Rf_allocVector(REALSXP, (R_xlen_t)k);
    SET_VECTOR_ELT(out, 0, st);
    SEXP dd = Rf_allocVector(REALSXP, (R_xlen_t)k);
    SET_VECTOR_ELT(out, 1, dd);
    for (int64_t i = 0; i < k; i++) {
        REAL(st)[i] = (double)stratum[i];
        REAL(dd)[i] = d[i];
    }
    UNPROTECT(1);
    return out;
}

/* A whole-number column as integer where every value fits, else as double. */
static SEXP whole_column(const int64_t *v, int64_t rows)
{
    int fits = 1;
    for (int64_t r = 0; r < rows && fits; r++) fits = v[r] > INT32_MIN && v[r] <= INT32_MAX;
    SEXP out = Rf_allocVector(fits ? INTSXP : REALSXP, (R_xlen_t)rows);
    for (int64_t r = 0; r < rows; r++) {
        if (fits) INTEGER(out)[r] = (int)v[r];
        else REAL(out)[r] = (double)v[r];
    }
    return out;
}

static SEXP column(const gcb_tables *t, int table, int c, int64_t rows)
{
    const void *data = gcb_tables_column_data(t, table, c);
    SEXP out;
    switch (gcb_tables_column_type(t, table, c)) {
    case GCB_COLUMN_DOUBLE:
        out = Rf_allocVector(REALSXP, (R_xlen_t)rows);
        if (rows > 0) memcpy(REAL(out), data, (size_t)rows * sizeof(double));
        return out;
    case GCB_COLUMN_INT64:
        return whole_column(data, rows);
    case GCB_COLUMN_BOOL:
        out = Rf_allocVector(LGLSXP, (R_xlen_t)rows);
        for (int64_t r = 0; r < rows; r++) LOGICAL(out)[r] = ((const uint8_t *)data)[r] != 0;
        return out;
    default: {
        int k = gcb_tables_text_count(t, table, c);
        SEXP texts = PROTECT(Rf_allocVector(STRSXP, k > 0 ? k : 0));
        for (int j = 0; j < k; j++) SET_STRING_ELT(texts, j, Rf_mkCharCE(gcb_tables_text(t, table, c, j), CE_UTF8));
        out = PROTECT(Rf_allocVector(STRSXP, (R_xlen_t)rows));
        const int32_t *codes = data;
        for (int64_t r = 0; r < rows; r++) SET_STRING_ELT(out, (R_xlen_t)r, STRING_ELT(texts, codes[r]));
        UNPROTECT(2);
        return out;
    }
    }
}

/* The tables as named lists of columns. */
static SEXP tables_of(const gcb_tables *t)
{
    SEXP out = PROTECT(Rf_allocVector(VECSXP, GCB_TABLES));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, GCB_TABLES));
    for (int table = 0; table < GCB_TABLES; table++) {
        SET_STRING_ELT(names, table, Rf_mkChar(gcb_table_name(table)));
        int cols = gcb_tables_columns(t, table);
        int64_t rows = gcb_tables_rows(t, table);
        SEXP columns = Rf_allocVector(VECSXP, cols);
        SET_VECTOR_ELT(out, table, columns);
        SEXP column_names = Rf_allocVector(STRSXP, cols);
        Rf_setAttrib(columns, R_NamesSymbol, column_names);
        for (int c = 0; c < cols; c++) {
            SET_STRING_ELT(column_names, c, Rf_mkCharCE(gcb_tables_column_name(t, table, c), CE_UTF8));
            SET_VECTOR_ELT(columns, c, column(t, table, c, rows));
        }
    }
    Rf_setAttrib(out, R_NamesSymbol, names);
    UNPROTECT(2);
    return out;
}

struct finish {
    gcb_stands_run *run;
    const double *heights;
    int64_t n_heights;
    const char *height_name;
    gcb_tables *tables;
    int rc;
    int64_t strata;
};

static void finish_work(void *arg)
{
    struct finish *f = arg;
    f->rc = gcb_stands_finish(f->run, f->heights, f->n_heights, f->height_name, &f->tables);
}

static void free_tables(SEXP ptr)
{
    gcb_tables *t = R_ExternalPtrAddr(ptr);
    if (t) gcb_tables_free(t);
    R_ClearExternalPtr(ptr);
}

/* list(status, error, value = the tables); the run is freed. */
SEXP gcr_stands_finish(SEXP ptr, SEXP heights, SEXP height_name, SEXP strata)
{
    struct stands *s = stands_of(ptr);
    if (heights != R_NilValue && TYPEOF(heights) != REALSXP) Rf_error("growcalc: heights must be doubles");
    if (!Rf_isString(height_name) || XLENGTH(height_name) != 1)
        Rf_error("growcalc: the height function's name must be one string");
    struct finish f = {s->run, heights == R_NilValue ? NULL : REAL(heights),
                       heights == R_NilValue ? 0 : (int64_t)XLENGTH(heights),
                       Rf_translateCharUTF8(STRING_ELT(height_name, 0)), NULL, 0, 0};
    gcr_run_interruptible(finish_work, &f, &s->cancel, Rf_asInteger(strata) >= OWN_THREAD_STRATA);
    SEXP holder = PROTECT(R_MakeExternalPtr(f.tables, R_NilValue, R_NilValue));
    R_RegisterCFinalizerEx(holder, free_tables, TRUE);
    SEXP out = PROTECT(outcome(f.rc, gcb_stands_error(s->run), R_NilValue));
    if (f.rc == GCB_OK) SET_VECTOR_ELT(out, 2, tables_of(f.tables));
    free_tables(holder);
    free_stands(ptr);
    UNPROTECT(2);
    return out;
}

/* The kernel's defaults (GCB_STANDS_OPTIONS_INIT): every plain option by
 * its name (gcb_stands_option_field), as a double; then its input names
 * and default log types. */
SEXP gcr_stands_defaults(void)
{
    const gcb_stands_options o = GCB_STANDS_OPTIONS_INIT;
    const char *name;
    int kind;
    size_t offset, size;
    int plain = 0;
    for (int k = 0; gcb_stands_option_field(k, &name, &kind, &offset, &size); k++)
        plain += kind == GCB_FIELD_INT || kind == GCB_FIELD_DOUBLE;
    SEXP out = PROTECT(Rf_allocVector(VECSXP, plain + 2));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, plain + 2));
    Rf_setAttrib(out, R_NamesSymbol, names);
    int k = 0;
    const char *at = (const char *)&o;
    for (int j = 0; gcb_stands_option_field(j, &name, &kind, &offset, &size); j++) {
        double v;
        if (kind == GCB_FIELD_INT) {
            int i;
            memcpy(&i, at + offset, sizeof i);
            v = i;
        } else if (kind == GCB_FIELD_DOUBLE) {
            memcpy(&v, at + offset, sizeof v);
        } else {
            continue;
        }
        SET_STRING_ELT(names, k, Rf_mkChar(name));
        SET_VECTOR_ELT(out, k++, Rf_ScalarReal(v));
    }
    SET_STRING_ELT(names, k, Rf_mkChar("inputs"));
    SET_STRING_ELT(names, k + 1, Rf_mkChar("log_types"));
    SEXP inputs = Rf_allocVector(STRSXP, GCB_STAND_INPUTS);
    SET_VECTOR_ELT(out, k++, inputs);
    for (int i = 0; i < GCB_STAND_INPUTS; i++) SET_STRING_ELT(inputs, i, Rf_mkChar(gcb_stands_input_name(i)));
    const gcb_log_type *table = NULL;
    int rows = gcb_stands_default_log_types(&table);
    const char *type_names[] = {"group", "assortment", "min_top", "length", "price", ""};
    SEXP types = Rf_mkNamed(VECSXP, type_names);
    SET_VECTOR_ELT(out, k++, types);
    SEXP group = Rf_allocVector(INTSXP, rows);
    SET_VECTOR_ELT(types, 0, group);
    SEXP assortment = Rf_allocVector(STRSXP, rows);
    SET_VECTOR_ELT(types, 1, assortment);
    for (int c = 2; c < 5; c++) SET_VECTOR_ELT(types, c, Rf_allocVector(REALSXP, rows));
    for (int j = 0; j < rows; j++) {
        INTEGER(group)[j] = table[j].group;
        REAL(VECTOR_ELT(types, 2))[j] = table[j].min_top;
        REAL(VECTOR_ELT(types, 3))[j] = table[j].length;
        REAL(VECTOR_ELT(types, 4))[j] = table[j].price;
        SET_STRING_ELT(assortment, j, Rf_mkCharCE(table[j].assortment, CE_UTF8));
    }
    UNPROTECT(2);
    return out;
}

/* The block's inputs as the kernel completed them (gcb_stands_input): a
 * list of GCB_STAND_INPUTS columns of n doubles, NULL for one the block
 * has not. */
SEXP gcr_stands_inputs(SEXP ptr, SEXP n)
{
    struct stands *s = stands_of(ptr);
    if (TYPEOF(n) != INTSXP || XLENGTH(n) != 1 || INTEGER(n)[0] < 0)
        Rf_error("growcalc: n must be one whole number");
    const R_xlen_t rows = INTEGER(n)[0];
    SEXP out = PROTECT(Rf_allocVector(VECSXP, GCB_STAND_INPUTS));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, GCB_STAND_INPUTS));
    Rf_setAttrib(out, R_NamesSymbol, names);
    for (int k = 0; k < GCB_STAND_INPUTS; k++) {
        SET_STRING_ELT(names, k, Rf_mkChar(gcb_stands_input_name(k)));
        const double *v = gcb_stands_input(s->run, k);
        if (v == NULL) continue;
        SEXP c = Rf_allocVector(REALSXP, rows);
        SET_VECTOR_ELT(out, k, c);
        if (rows > 0) memcpy(REAL(c), v, (size_t)rows * sizeof(double));
    }
    UNPROTECT(2);
    return out;
}
