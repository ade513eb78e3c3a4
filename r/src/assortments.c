/* Bucking of tree columns in the batch engine (gcb_assortments), for
 * gc_assortments(): one crossing per call.  The trees are double vectors of
 * one length (weight of length 0 weighs every tree 1), the log types a
 * double matrix of four columns; the result is a column-major matrix of the
 * engine's row layout and the status of each tree. */
#include <stdint.h>
#include <string.h>

#include <R.h>
#include <Rinternals.h>

#include <growcalc_batch.h>

#include "growcalc_r.h"

static gcb_column tree_column(SEXP x, R_xlen_t n, const char *what)
{
    if (TYPEOF(x) != REALSXP || XLENGTH(x) != n)
        Rf_error("growcalc: %s must be a double vector of length %lld", what, (long long)n);
    gcb_column c = {REAL(x), sizeof(double)};
    return c;
}

SEXP gcr_assortments(SEXP species, SEXP dbh, SEXP height, SEXP weight, SEXP types, SEXP step,
                     SEXP threads)
{
    if (TYPEOF(species) != REALSXP) Rf_error("growcalc: species must be a double vector");
    const R_xlen_t n = XLENGTH(species);
    gcb_column sp = tree_column(species, n, "species"), d = tree_column(dbh, n, "dbh"),
               h = tree_column(height, n, "height"), w = {NULL, 0};
    if (XLENGTH(weight) > 0) w = tree_column(weight, n, "weight");
    if (TYPEOF(types) != REALSXP || !Rf_isMatrix(types) || Rf_ncols(types) != GCB_LOG_TYPE_COLUMNS)
        Rf_error("growcalc: log types must be a double matrix of %d columns", GCB_LOG_TYPE_COLUMNS);
    const int t = Rf_nrows(types);
    double *table = (double *)R_alloc(t > 0 ? (size_t)t * GCB_LOG_TYPE_COLUMNS : 1, sizeof(double));
    for (int j = 0; j < t; j++)
        for (int c = 0; c < GCB_LOG_TYPE_COLUMNS; c++) table[j * GCB_LOG_TYPE_COLUMNS + c] = REAL(types)[j + (R_xlen_t)c * t];
    const int width = GCB_ASSORTMENT_COLUMNS(t);
    double *rows = (double *)R_alloc(n > 0 ? (size_t)n * width : 1, sizeof(double));
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 3));
    SEXP values = Rf_allocMatrix(REALSXP, (int)n, width);
    SET_VECTOR_ELT(out, 0, values);
    SEXP status = Rf_allocVector(INTSXP, n);
    SET_VECTOR_ELT(out, 1, status);
    int rc = gcb_assortments((int64_t)n, sp, d, h, w, table, t, Rf_asReal(step), Rf_asInteger(threads),
                             NULL, rows, INTEGER(status));
    SET_VECTOR_ELT(out, 2, Rf_ScalarInteger(rc));
    if (rc == GCB_OK) {
        double *v = REAL(values);
        for (R_xlen_t i = 0; i < n; i++)
            for (int c = 0; c < width; c++) v[i + (R_xlen_t)c * n] = rows[i * width + c];
    }
    UNPROTECT(1);
    return out;
}
