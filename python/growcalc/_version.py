"""The package version, from the one place that sets it: the project()
call of the top-level CMakeLists.txt, which the build (scikit-build-core)
also writes into the installed package's metadata.

A source checkout reads it from CMakeLists.txt beside the package; an
installed package asks its metadata."""

from __future__ import annotations

import os
import re

_PATTERN = re.compile(r"project\(growcalc VERSION (?P<value>[0-9.]+)")


def _from_checkout() -> str | None:
    here = os.path.dirname(os.path.abspath(__file__))
    path = os.path.join(os.path.dirname(os.path.dirname(here)), "CMakeLists.txt")
    try:
        with open(path, encoding="utf-8") as fh:
            match = _PATTERN.search(fh.read())
    except OSError:
        return None
    return match.group("value") if match else None


def _from_metadata() -> str:
    from importlib import metadata
    try:
        return metadata.version("growcalc")
    except metadata.PackageNotFoundError:
        return "0+unknown"


__version__ = _from_checkout() or _from_metadata()
