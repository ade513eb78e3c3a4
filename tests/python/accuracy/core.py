"""The measuring frame: equations, families, ULP errors and the sweep."""

from __future__ import annotations

import math
import statistics
from dataclasses import dataclass, field
from typing import Callable, Iterable, Iterator, Sequence

import mpmath
from mpmath import mpf

import harness

DIGITS = 50


def ulp_of(exact) -> mpf:
    """Spacing of the doubles at the exact value (the ULP of the binade it
    lies in; subnormal spacing below the smallest normal)."""
    if exact == 0:
        return mpf(2) ** -1074
    _, e = mpmath.frexp(exact)
    return mpf(2) ** max(int(e) - 53, -1074)


def ulp_error(got: float, exact) -> float:
    """|got - exact| in ULPs of exact; inf when only one is finite or when
    got is NaN."""
    if math.isnan(got):
        return math.inf
    if not mpmath.isfinite(exact) or math.isinf(got):
        return 0.0 if mpf(got) == exact else math.inf
    return float(abs(mpf(got) - exact) / ulp_of(exact))


def values(params: dict[str, str]) -> dict[str, mpf]:
    """The transcribed decimals as high-precision numbers (the published
    decimal, not its double)."""
    with mpmath.workdps(DIGITS):
        return {k: mpf(v) for k, v in params.items()}


@dataclass
class Equation:
    """One published equation (one coefficient row) and how it is seen.

    `observe(library, point)` calls the model and returns the doubles that
    the equation predicts; `exact(coefficients, point)` gives the same
    quantities in high precision from the transcribed coefficients."""
    label: str
    params: dict[str, str]
    grid: Sequence[tuple]
    observe: Callable[[object, tuple], Sequence[float]]
    exact: Callable[[dict[str, mpf], tuple], Sequence[object]]


@dataclass
class Family:
    name: str
    bound: float
    why: str
    equations: list[Equation] = field(default_factory=list)


@dataclass
class Result:
    family: Family
    per_label: dict[str, list[float]]
    worst_point: dict[str, tuple] = field(default_factory=dict)

    @property
    def errors(self) -> list[float]:
        return [e for errs in self.per_label.values() for e in errs]

    @property
    def max(self) -> float:
        return max(self.errors)

    @property
    def median(self) -> float:
        return statistics.median(self.errors)


def _keyed(values) -> dict:
    return values if isinstance(values, dict) else dict(enumerate(values))


def point_errors(eq: Equation, library, coefficients: dict[str, mpf], point: tuple) -> list[float]:
    """ULP errors of every value the equation gives at one grid point.

    `observe` and `exact` return sequences of the same length, or dicts by
    key, where the exact values' keys say what is compared (an equation may
    leave out values it does not claim); a missing or surplus value is an
    infinite error."""
    with mpmath.workdps(DIGITS):
        observed = eq.observe(library, point)
        got, exact = _keyed(observed), _keyed(eq.exact(coefficients, point))
        if not isinstance(observed, dict) and len(got) != len(exact):
            return [math.inf]
        return [ulp_error(got[key], x) if key in got else math.inf for key, x in exact.items()]


def iter_errors(eq: Equation, library, coefficients: dict[str, mpf]) -> Iterator[float]:
    for point in eq.grid:
        yield from point_errors(eq, library, coefficients, point)


def measure(family: Family, library) -> Result:
    result = Result(family, {})
    for eq in family.equations:
        coefficients = values(eq.params)
        errors = result.per_label.setdefault(eq.label, [])
        for point in eq.grid:
            found = point_errors(eq, library, coefficients, point)
            if max(found) > max(errors, default=-1.0):
                result.worst_point[eq.label] = point
            errors.extend(found)
    return result


def perturbations(text: str) -> Iterable[str]:
    """The decimal with its last printed digit one up and one down; nothing
    for constants printed to 16 or more significant digits, whose last digit
    lies below a double's resolution."""
    mantissa = text.split("e")[0]
    digits = mantissa.lstrip("-").replace(".", "").lstrip("0")
    if len(digits) >= 16:
        return []
    decimals = len(mantissa.split(".")[1]) if "." in mantissa else 0
    exponent = int(text.split("e")[1]) if "e" in text else 0
    with mpmath.workdps(DIGITS):
        step = mpf(10) ** (exponent - decimals)
        value = mpf(text)
        return [mpmath.nstr(value + step, 30), mpmath.nstr(value - step, 30)]


def sensitivity(family: Family, library) -> list[str]:
    """Coefficients whose last-digit perturbation the grid would not see:
    one line for every perturbation that moves no result past the family's
    bound."""
    blind = []
    threshold = family.bound
    for eq in family.equations:
        base = values(eq.params)
        for name, text in eq.params.items():
            for changed in perturbations(text):
                coefficients = dict(base, **values({name: changed}))
                if not any(e > threshold for e in iter_errors(eq, library, coefficients)):
                    blind.append(f"{eq.label}: {name} {text} -> {changed}")
    return blind


def call_rows(library, model: str, inputs: Sequence[float], rows: int, cols: int):
    out = harness.call(library, model, *inputs, rows=rows, cols=cols)
    if out.rc != 1:
        raise AssertionError(f"{model}{tuple(inputs)} failed: {out.text!r}")
    return out.rows[:out.n_rows] if out.n_rows >= 0 else []
