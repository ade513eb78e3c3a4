"""Stem profiles and the best bucking of a stem, through the stemcut module.

``profile()`` builds the stem of one tree from its taper curve and
``best_bucking()`` cuts it into the logs of greatest value.  The module
itself works on caller-owned arrays; these helpers own them, check the
arguments before the module sees them, and read the chain of logs back.

Units are those of the module: heights and lengths in m, diameters in cm,
volumes in cm²·m (multiply by 1e-4 for m³); a log type's price is per that
volume unit, so a price per m³ is ``price_per_m3 * VOLUME_TO_M3``.
"""

from __future__ import annotations

import math
from dataclasses import dataclass

import numpy as np

from . import _loader

VOLUME_TO_M3 = 1e-4
MAX_SECTIONS = 100_000


@dataclass(frozen=True)
class LogType:
    ident: float
    min_top: float      # smallest top diameter, cm
    length: float       # m
    price: float        # per cm²·m of volume


@dataclass(frozen=True)
class Log:
    ident: float
    start: int          # stem point the log starts at
    end: int            # stem point at its top end
    bottom: float       # height of the start point, m
    top: float          # height of the end point, m
    top_diameter: float
    volume: float       # cm²·m
    value: float


@dataclass(frozen=True)
class Bucking:
    logs: tuple[Log, ...]      # from the butt upward
    value: float
    volume: float
    end: int                   # stem point where the best chain ends


def _module():
    return _loader.extension("stemcut")


def _finite(name: str, v) -> float:
    try:
        x = float(v)
    except (TypeError, ValueError):
        raise TypeError(f"{name} must be a number, not {v!r}") from None
    if not math.isfinite(x):
        raise ValueError(f"{name} must be finite, not {x!r}")
    return x


def sections_for(height: float, step: float) -> int:
    """Sections that reach the top of a tree of this height."""
    return int(math.ceil(height / step)) + 1


def profile(species: int, dbh: float, height: float, step: float = 0.1,
            n_sections: int | None = None) -> tuple[np.ndarray, float]:
    """Rows (height of the section's upper end, diameter, cumulative volume)
    and the total volume, from the taper curve of the species."""
    if isinstance(species, bool) or not isinstance(species, (int, np.integer)):
        if isinstance(species, float) and species.is_integer():
            species = int(species)
        else:
            raise TypeError(f"species must be a whole number, not {species!r}")
    dbh, height, step = _finite("dbh", dbh), _finite("height", height), _finite("step", step)
    if dbh <= 0 or height <= 1.3:
        raise ValueError(f"a stem needs dbh > 0 and height > 1.3 m (dbh={dbh:g}, height={height:g})")
    if step <= 0:
        raise ValueError(f"step must be positive, not {step:g}")
    n = sections_for(height, step) if n_sections is None else int(n_sections)
    if not 1 <= n <= MAX_SECTIONS:
        raise ValueError(f"n_sections must lie in 1..{MAX_SECTIONS}, not {n}")
    stem = np.zeros((n, 3), dtype=np.float64)
    total = _module().compute_treestem(stem, int(species), n, dbh, height, step)
    if isinstance(total, int) and total == -1:
        raise TypeError("stemcut.compute_treestem rejected its arguments")
    return stem, float(total)


def log_types(rows) -> np.ndarray:
    """A log type table (identifier, smallest top diameter, length, price)."""
    table = np.array([[r.ident, r.min_top, r.length, r.price] if isinstance(r, LogType) else list(r)
                      for r in rows], dtype=np.float64)
    if table.ndim != 2 or table.shape[1] != 4 or len(table) == 0:
        raise ValueError("log types are rows of (identifier, smallest top diameter, length, price)")
    if not np.all(np.isfinite(table)):
        raise ValueError("log types must be finite numbers")
    if np.any(table[:, 2] <= 0):
        raise ValueError("a log length must be positive")
    return table


def best_bucking(stem: np.ndarray, types, step: float) -> Bucking:
    """The most valuable chain of logs on the stem, found by stemcut."""
    step = _finite("step", step)
    if step <= 0:
        raise ValueError(f"step must be positive, not {step:g}")
    stem = np.ascontiguousarray(stem, dtype=np.float64)
    if stem.ndim != 2 or stem.shape[1] < 3:
        raise ValueError("a stem is rows of (height, diameter, cumulative volume)")
    table = np.ascontiguousarray(log_types(types))
    n = len(stem)
    best_volume = np.zeros(n)
    best_value = np.zeros(n)
    best_log = np.full(n, np.nan)
    best_start = np.full(n, -1, dtype=np.int32)
    rc = _module().bucking_algorithm(n, len(table), step, stem, table,
                                     best_volume, best_value, best_log, best_start)
    if rc != 1:
        raise TypeError("stemcut.bucking_algorithm rejected its arguments")
    end = int(np.argmax(best_value)) if n else 0
    logs = []
    p = end
    while n and best_value[end] > 0:
        i = int(best_start[p])
        if i < 0 or i > p:
            break
        logs.append(Log(float(best_log[p]), i, p, float(stem[i, 0]), float(stem[p, 0]),
                        float(stem[p, 1]), float(best_volume[p] - (best_volume[i] if i != p else 0.0)),
                        float(best_value[p] - (best_value[i] if i != p else 0.0))))
        if i == p:
            break
        p = i
    logs.reverse()
    return Bucking(tuple(logs), float(best_value[end]) if n else 0.0,
                   float(best_volume[end]) if n else 0.0, end)
