#!/usr/bin/env python3
"""Writes the public header, the export lists, the linker scripts and the model
table (of the batch engine, the drivers and the benchmarks) from the model
catalogue.  Usage: gen_catalogue.py OUTDIR"""

import os
import sys

from package_modules import load, write_if_changed

catalogue = load("catalogue")


def main(outdir):
    models = catalogue.load()
    write_if_changed(os.path.join(outdir, "include", "growcalc.h"), catalogue.header_text(models))
    for lib in catalogue.LIBRARIES:
        names = catalogue.exports(lib, models)
        write_if_changed(os.path.join(outdir, "exports", f"{lib}.txt"), "".join(n + "\n" for n in names))
        write_if_changed(os.path.join(outdir, "exports", f"{lib}.map"), catalogue.version_script(lib, models))
    write_if_changed(os.path.join(outdir, "batch", "model_limits.h"), limits_text(models))
    write_if_changed(os.path.join(outdir, "batch", "model_table.inc"), table_text(models))


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def limits_text(models):
    """What the table's types need before its rows: the widest input list,
    and the largest row count checked against the engine's."""
    width = max(len(m.inputs) for m in models)
    return ("// Made from the model catalogue at build time; do not edit.\n"
            "#pragma once\n"
            f"#define GCB_MAX_INPUTS {width}\n"
            "#include \"growcalc_batch.h\"\n"
            f"static_assert(GCB_MAX_ROWS == {catalogue.MAX_ROWS}, "
            "\"the engine's largest row count is the catalogue's MAX_ROWS\");\n")


def table_text(models):
    """One row per model (batch/model_table.h): its export, typed by its
    input count, its result layout, libraries and the inputs it reads."""
    rows = []
    for m in models:
        k = len(m.inputs)
        fixed = m.rows if isinstance(m.rows, int) else 0
        bound = m.input_names.index(m.row_bound) if m.row_bound else -1
        reads = sum(1 << j for j, i in enumerate(m.inputs) if i.fixed is None)
        rows.append(f"    {{{c_string(m.name)}, ModelFunction(std::in_place_index<{k}>, &{m.name}), {k}, "
                    f"{fixed}, {bound}, {m.min_rows}, {m.n_columns}, {int(m.multiplier)}, "
                    f"{int('growcalc' in m.libraries)}, {int('seedcalc' in m.libraries)}, "
                    f"{int(bool(m.calls))}, {reads:#x}u, {c_string(','.join(m.input_names))}}},\n")
    return ("// Made from the model catalogue at build time; do not edit.\n"
            "// name, export, inputs, fixed rows (0: bounded), bound input, min rows, columns,\n"
            "// reads multiplier, in growcalc, in seedcalc, composite, inputs read, input names\n"
            "inline constexpr ModelEntry kModels[] = {\n" + "".join(rows) + "};\n")


if __name__ == "__main__":
    main(sys.argv[1])
