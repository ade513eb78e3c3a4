#!/usr/bin/env python3
"""Writes the model reference docs/models.md from the model catalogue.

Usage: gen_docs.py [--check] [OUTFILE]
  --check   write nothing; exit 1 if OUTFILE is not what the catalogue gives."""

import importlib.util
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PACKAGE = os.path.join(ROOT, "python", "growcalc")
DEFAULT = os.path.join(ROOT, "docs", "models.md")


def _load(name):
    spec = importlib.util.spec_from_file_location(name, os.path.join(PACKAGE, f"{name}.py"))
    module = importlib.util.module_from_spec(spec)
    sys.modules[name] = module
    spec.loader.exec_module(module)
    return module


def main(argv):
    check = "--check" in argv
    args = [a for a in argv if a != "--check"]
    path = args[0] if args else DEFAULT
    _load("catalogue")
    text = _load("reference").markdown()
    try:
        with open(path, encoding="utf-8") as fh:
            current = fh.read()
    except FileNotFoundError:
        current = None
    if check:
        if current != text:
            print(f"{path} is not up to date with the catalogue; run tools/gen_docs.py", file=sys.stderr)
            return 1
        return 0
    if current != text:
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        with open(path, "w", encoding="utf-8") as fh:
            fh.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
