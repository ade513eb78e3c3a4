#!/usr/bin/env python3
"""Writes the model table of the fuzz and thread drivers from the model
catalogue: one typed call per export and its layout (see
tests/fuzz/model_table.h).  Usage: gen_model_table.py OUTFILE"""

import sys

from package_modules import load, write_if_changed

catalogue = load("catalogue")

TOP = """\
// The model table of the fuzz and thread drivers.
// Made from the model catalogue at configure time; do not edit.
#include "growcalc.h"
#include "model_table.h"

namespace {

"""


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def table_text(models):
    out = [TOP]
    for m in models:
        args = "".join(f"in[{i}], " for i in range(len(m.inputs)))
        used = "in" if m.inputs else "/*in*/"
        out.append(f"int call_{m.name}(const double *{used}, int *n_rows, double *result, char *err_text, "
                   f"int aux_int, double aux_real, double multiplier)\n"
                   f"{{\n    return {m.name}({args}n_rows, result, err_text, aux_int, aux_real, multiplier);\n}}\n\n")
    out.append("}  // namespace\n\nconst ModelEntry kModels[] = {\n")
    for m in models:
        bound = m.input_names.index(m.row_bound) if m.row_bound else -1
        rows = m.rows if isinstance(m.rows, int) else -1
        out.append(f"    {{{c_string(m.name)}, {int('growcalc' in m.libraries)}, {int('seedcalc' in m.libraries)}, "
                   f"{len(m.inputs)}, {rows}, {bound}, {m.min_rows}, {m.n_columns}, {int(bool(m.calls))}, "
                   f"{int(m.multiplier)}, {c_string(','.join(m.input_names))}, call_{m.name}}},\n")
    out.append(f"}};\n\nconst int kModelCount = {len(models)};\n")
    return "".join(out)


if __name__ == "__main__":
    write_if_changed(sys.argv[1], table_text(catalogue.load()))
