#!/usr/bin/env python3
"""Writes the public header, the export lists and the linker scripts from the
model catalogue.  Usage: gen_catalogue.py OUTDIR"""

import importlib.util
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location(
    "catalogue", os.path.join(HERE, "..", "python", "growcalc", "catalogue.py"))
catalogue = importlib.util.module_from_spec(spec)
sys.modules["catalogue"] = catalogue
spec.loader.exec_module(catalogue)


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as fh:
            if fh.read() == text:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as fh:
        fh.write(text)


def main(outdir):
    models = catalogue.load()
    write_if_changed(os.path.join(outdir, "include", "growcalc.h"), catalogue.header_text(models))
    for lib in catalogue.LIBRARIES:
        names = catalogue.exports(lib, models)
        write_if_changed(os.path.join(outdir, "exports", f"{lib}.txt"), "".join(n + "\n" for n in names))
        write_if_changed(os.path.join(outdir, "exports", f"{lib}.map"), catalogue.version_script(lib, models))


if __name__ == "__main__":
    main(sys.argv[1])
