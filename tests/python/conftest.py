import pytest

import harness


@pytest.fixture(scope="session")
def growcalc():
    return harness.load("growcalc")


@pytest.fixture(scope="session")
def seedcalc():
    return harness.load("seedcalc")


@pytest.fixture(scope="session")
def call():
    """call(lib, name, *inputs, rows=1, cols=1, err=b"") -> Outcome
    (unpacks as rc, n_rows, rows, text)."""
    return harness.call


@pytest.fixture(scope="session")
def stem():
    """growcalc.stem (skips where the stemcut module is not built)."""
    return harness.stem_module()
