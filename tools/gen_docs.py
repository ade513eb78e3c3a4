#!/usr/bin/env python3
"""Writes the model reference docs/models.md from the model catalogue.

Usage: gen_docs.py [--check] [OUTFILE]
  --check   write nothing; exit 1 if OUTFILE is not what the catalogue gives."""

import os
import sys

from package_modules import load, read_text, write_if_changed

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT = os.path.join(ROOT, "docs", "models.md")


def main(argv):
    check = "--check" in argv
    args = [a for a in argv if a != "--check"]
    path = args[0] if args else DEFAULT
    load("catalogue")
    text = load("reference").markdown()
    if check:
        if read_text(path) != text:
            print(f"{path} is not up to date with the catalogue; run tools/gen_docs.py", file=sys.stderr)
            return 1
        return 0
    write_if_changed(path, text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
