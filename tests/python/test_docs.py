"""The user guide: linked first from the README, and naming only models that exist."""

import os
import re

import harness
from harness import catalogue


def read(*path):
    with open(os.path.join(harness.ROOT, *path), encoding="utf-8") as fh:
        return fh.read()


def test_the_readme_links_the_guide_first():
    first = re.search(r"\]\(([^)]+)\)", read("README.md")).group(1)
    assert first == "docs/guide.md"


def test_the_guide_names_only_models_of_the_catalogue():
    names = set(catalogue.exports("growcalc")) | set(catalogue.exports("seedcalc"))
    named = {t for t in re.findall(r"`([A-Z][A-Za-z0-9]*(?:_[A-Za-z0-9]+){2,})(?=[`(])", read("docs", "guide.md"))
             if not t.isupper()}
    assert named and named - names == set()
