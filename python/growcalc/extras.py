"""The optional packages, imported on first use: each function returns the
module, or raises ImportError naming the extra that installs it (the core
needs only NumPy)."""

from __future__ import annotations

from typing import Any


def pandas() -> Any:
    """pandas, for the stands pipeline (the ``pandas`` extra)."""
    try:
        import pandas
    except ImportError as exc:  # pragma: no cover - depends on the environment
        raise ImportError("growcalc.stands needs pandas (pip install growcalc[pandas])") from exc
    return pandas


def parquet() -> Any:
    """pyarrow.parquet, for Parquet tables (the ``parquet`` extra)."""
    try:
        import pyarrow  # noqa: F401
        import pyarrow.parquet as pq
    except ImportError:
        raise ImportError("Parquet files need pyarrow: pip install 'growcalc[parquet]'") from None
    return pq


def openpyxl() -> Any:
    """openpyxl, for Excel workbooks (the ``excel`` extra)."""
    try:
        import openpyxl
    except ImportError:
        raise ImportError("Excel workbooks need openpyxl: pip install 'growcalc[excel]'") from None
    return openpyxl


GIS_HINT = "pip install 'growcalc[gis]'"


def pyogrio() -> Any:
    """pyogrio, for GeoPackage and Shapefile layers (the ``gis`` extra)."""
    try:
        import pyogrio
    except ImportError:
        raise ImportError(f"GeoPackage and Shapefile inputs need geopandas and pyogrio: {GIS_HINT}") from None
    return pyogrio
