#ifndef GROWCALC_R_H
#define GROWCALC_R_H

#include <Rinternals.h>
#include <growcalc_batch.h>

SEXP gcr_evaluate(SEXP name, SEXP inputs, SEXP n_items, SEXP multiplier, SEXP threads,
                  SEXP library, SEXP texts, SEXP missing);
SEXP gcr_version_problem(void);
SEXP gcr_error_text(SEXP status);
SEXP gcr_model_layout(SEXP name);
SEXP gcr_model_names(void);
SEXP gcr_assortments(SEXP species, SEXP dbh, SEXP height, SEXP weight, SEXP types, SEXP step,
                     SEXP threads);

#endif
