#!/usr/bin/env python3
"""Measures the accuracy of every equation family against its high-precision
reference and writes docs/accuracy.md; runs like a benchmark, on a build.

Usage: GROWCALC_BUILD_DIR=build/release gen_accuracy.py [--check] [OUTFILE]
  --check   write nothing; exit 1 if OUTFILE is not what the measurement gives.
Needs mpmath (requirements-dev.txt)."""

import os
import sys

from package_modules import generate_main

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT = os.path.join(ROOT, "docs", "accuracy.md")
sys.path.insert(0, os.path.join(ROOT, "tests", "python"))


def text():
    import harness
    from accuracy import core, families, report
    library = harness.load("growcalc")
    return report.markdown([core.measure(f, library)
                            for f in families.FAMILIES + families.PUBLISHED_ONLY])


def main(argv):
    return generate_main(argv, DEFAULT, text, "tools/gen_accuracy.py")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
