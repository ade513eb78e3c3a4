"""The stand outputs of a GIS inventory, back on the map: ``stands.gpkg``
(one polygon per stand with every column of the stands table, in the
coordinate system of the input) and the map of the stands coloured by a
column of theirs.  The polygons are read by :mod:`growcalc.gis`.
"""

from __future__ import annotations

import os
from typing import Any, Mapping

import numpy as np

from .. import gis, plots
from ..cells import did_you_mean, kind_of
from .kernel import MASSES

STANDS_LAYER = "stands"


def write_stands(path: str, stands: Any, source: str, *, layer: str | None = None,
                 stand_id: str | None = None) -> Any:
    """Writes ``stands.gpkg`` (or ``path``): the polygons of ``source``'s
    stands with every column of the stands table, in the source's
    coordinate system; a stand of the table without a polygon is left out,
    a polygon without results keeps empty columns.  Returns the
    GeoDataFrame written."""
    import geopandas
    polygons = gis.stand_polygons(source, layer=layer, stand_id=stand_id)
    at = {k: i for i, k in enumerate(polygons["key"])}
    rows = np.array([at.get(k, -1) for k in gis.stand_keys(stands["stand"].to_numpy())], dtype=np.int64)
    keep = rows >= 0
    table = stands.iloc[np.flatnonzero(keep)].reset_index(drop=True)
    # polygons with no row in the stands table (no strata) keep their place, empty
    missing = np.setdiff1d(np.arange(len(polygons)), rows[keep])
    geometry = list(polygons.geometry.iloc[rows[keep]]) + list(polygons.geometry.iloc[missing])
    if len(missing):
        import pandas as pd
        empty = pd.DataFrame({"stand": [polygons["key"].iloc[i] for i in missing]})
        table = pd.concat([table, empty], ignore_index=True)
    frame = geopandas.GeoDataFrame(table, geometry=geometry, crs=polygons.crs)
    if os.path.exists(path):
        os.remove(path)
    frame.to_file(path, layer=STANDS_LAYER, driver="GPKG")
    return frame


def is_gis(source: Any) -> bool:
    return isinstance(source, (str, os.PathLike)) and kind_of(os.fspath(source)) == "gis"


def options_of(read: Mapping[str, Any]) -> dict[str, Any]:
    """The reader options that choose the stands layer."""
    return {k: read.get(k) for k in ("layer", "stand_id")}


# What the map shows by default, and its colour bar's label.
MAP_LABELS = {"total": "whole-tree dry mass (t/ha)", "ba": "basal area of the tree lists (m2/ha)",
              "stems": "stems (1/ha)"}


def write_outputs(outdir: str, stands: Any, source: Any, read: Mapping[str, Any],
                  figure: str | None = None, column: str = "total", warnings: Any = None) -> Any:
    """``OUTDIR/stands.gpkg`` from the stands table and the polygons of the
    GIS ``source``, and the map ``figure`` (coloured by ``column``; the
    ``warnings`` table marks stands with data errors where the stands table
    has no ``data_error``) when one is asked for.  Returns the GeoDataFrame
    written."""
    if figure is not None and column not in stands.columns:
        raise ValueError(f"--map-column {column!r}: the stands table has no such column"
                         f"{did_you_mean(column, stands.columns)}")
    frame = write_stands(os.path.join(outdir, "stands.gpkg"), stands, os.fspath(source), **options_of(read))
    if figure is not None:
        shown = frame.copy()
        if "strata" in shown.columns and shown[column].dtype.kind == "f":
            # a stand of which no stratum succeeded has no value, not 0
            shown[column] = shown[column].where(shown["strata"] > 0)
        label = MAP_LABELS.get(column) or (f"{column.replace('_', ' ')} dry mass (t/ha)" if column in MASSES
                                           else column)
        plots.stand_map(shown, figure, column, label, warnings_table=warnings)
    return frame
