"""Every equation family against its high-precision reference: errors in
ULPs within the family's bound, every coefficient's last digit visible to
the grid, and docs/accuracy.md as the measurement gives it."""

import os

import pytest

import harness

pytest.importorskip("mpmath", reason="the accuracy references need mpmath")

from accuracy import core, families, report  # noqa: E402

FAMILIES = {f.name: f for f in families.FAMILIES}
REPORTED = families.FAMILIES + families.PUBLISHED_ONLY


@pytest.fixture(scope="module")
def results(growcalc):
    return {f.name: core.measure(f, growcalc) for f in REPORTED}


@pytest.mark.parametrize("name", FAMILIES)
def test_errors_within_the_family_bound(results, name):
    r = results[name]
    worst = {label: max(e) for label, e in r.per_label.items() if max(e) > r.family.bound}
    assert not worst, f"{name}: ULP errors past {r.family.bound}: {worst}"


@pytest.mark.parametrize("name", FAMILIES)
def test_a_changed_last_digit_of_any_coefficient_is_seen(growcalc, name):
    assert core.sensitivity(FAMILIES[name], growcalc) == []


def test_accuracy_doc_is_current(results):
    # The figures are deterministic: the same build flags give the same bits
    # in the release and the sanitizer build.
    path = os.path.join(harness.ROOT, "docs", "accuracy.md")
    with open(path, encoding="utf-8") as fh:
        current = fh.read()
    assert current == report.markdown([results[f.name] for f in REPORTED]), \
        "docs/accuracy.md is out of date: run tools/gen_accuracy.py"
