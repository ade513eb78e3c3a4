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
SEXP gcr_stands_begin(SEXP inputs, SEXP stand, SEXP row, SEXP options);
SEXP gcr_stands_classes(SEXP run);
SEXP gcr_stands_finish(SEXP run, SEXP heights, SEXP height_name, SEXP strata);
SEXP gcr_stands_defaults(void);
SEXP gcr_stands_inputs(SEXP ptr, SEXP n);

/* Runs work(arg), on a thread of its own when own_thread is nonzero, while
 * the R thread waits and turns a Ctrl-C into *cancel = 1. */
void gcr_run_interruptible(void (*work)(void *), void *arg, volatile int *cancel, int own_thread);

#endif
