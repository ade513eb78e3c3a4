/* Registers the package's native routines; nothing else is looked up by name. */
#include <R.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>
#include <Rinternals.h>

#include "growcalc_r.h"

static const R_CallMethodDef call_methods[] = {
    {"gcr_evaluate", (DL_FUNC)&gcr_evaluate, 8},
    {"gcr_version_problem", (DL_FUNC)&gcr_version_problem, 0},
    {"gcr_error_text", (DL_FUNC)&gcr_error_text, 1},
    {"gcr_model_layout", (DL_FUNC)&gcr_model_layout, 1},
    {"gcr_model_names", (DL_FUNC)&gcr_model_names, 0},
    {"gcr_assortments", (DL_FUNC)&gcr_assortments, 7},
    {"gcr_stands_begin", (DL_FUNC)&gcr_stands_begin, 4},
    {"gcr_stands_classes", (DL_FUNC)&gcr_stands_classes, 1},
    {"gcr_stands_finish", (DL_FUNC)&gcr_stands_finish, 4},
    {"gcr_stands_defaults", (DL_FUNC)&gcr_stands_defaults, 0},
    {"gcr_stands_inputs", (DL_FUNC)&gcr_stands_inputs, 2},
    {NULL, NULL, 0}};

attribute_visible void R_init_growcalc(DllInfo *dll)
{
    R_registerRoutines(dll, NULL, call_methods, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
    R_forceSymbols(dll, TRUE);
}
