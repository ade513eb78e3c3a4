#!/usr/bin/env python3
"""Writes the public header, the export lists and the linker scripts from the
model catalogue.  Usage: gen_catalogue.py OUTDIR"""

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


if __name__ == "__main__":
    main(sys.argv[1])
