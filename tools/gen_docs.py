#!/usr/bin/env python3
"""Writes the model reference docs/models.md and the generated parts of the
user guide docs/guide.md (code tables, defaults, error texts) from the model
catalogue.

Usage: gen_docs.py [--check] [OUTFILE [GUIDE]]
  --check   write nothing; exit 1 if a file is not what the catalogue gives."""

import os
import sys

from package_modules import load, read_text, write_if_changed

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT = os.path.join(ROOT, "docs", "models.md")
GUIDE = os.path.join(ROOT, "docs", "guide.md")


def main(argv):
    check = "--check" in argv
    args = [a for a in argv if a != "--check"]
    path = args[0] if args else DEFAULT
    guide = args[1] if len(args) > 1 else GUIDE
    load("catalogue")
    reference = load("reference")
    wanted = {path: reference.markdown()}
    status = 0
    text = read_text(guide)
    if text is None:
        print(f"{guide} is missing", file=sys.stderr)
        status = 1
    else:
        wanted[guide] = reference.fill_guide(text)
    for target, text in wanted.items():
        if check:
            if read_text(target) != text:
                print(f"{target} is not up to date with the catalogue; run tools/gen_docs.py", file=sys.stderr)
                status = 1
        else:
            write_if_changed(target, text)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
