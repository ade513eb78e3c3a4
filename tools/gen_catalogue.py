#!/usr/bin/env python3
"""Writes the public header, the export lists, the linker scripts and the batch
engine's model table from the model catalogue.  Usage: gen_catalogue.py OUTDIR"""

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
    write_if_changed(os.path.join(outdir, "batch", "model_table.inc"), batch_table(models))


def batch_table(models):
    """One row per model for the batch engine: its function (the export
    itself), input count, layout and libraries."""
    rows = []
    for m in models:
        inputs = m.input_names
        fixed = m.rows if isinstance(m.rows, int) else 0
        bound = inputs.index(m.row_bound) if m.row_bound else -1
        rows.append(f'    {{"{m.name}", reinterpret_cast<AnyModel>(&{m.name}), {len(inputs)}, '
                    f'{fixed}, {bound}, "{m.row_bound or ""}", {m.min_rows}, {m.n_columns}, '
                    f'{int(m.multiplier)}, {int("growcalc" in m.libraries)}, '
                    f'{int("seedcalc" in m.libraries)}}},\n')
    width = max(len(m.inputs) for m in models)
    return ("// Made from the model catalogue at build time; do not edit.\n"
            "// name, function, inputs, fixed rows (0: bounded), bound input and its name, min rows,\n"
            "// columns, reads multiplier, in growcalc, in seedcalc\n"
            f"#define GCB_MAX_INPUTS {width}\n"
            "static const ModelEntry kModels[] = {\n" + "".join(rows) + "};\n")


if __name__ == "__main__":
    main(sys.argv[1])
