"""Stand inventories kept as GIS layers, and results back on the map.

GeoPackage, Shapefile, GeoJSON and FlatGeobuf files are read through
pyogrio (the ``gis`` extra: ``pip install 'growcalc[gis]'``, which brings
its own GDAL).  A file holds a layer of stand polygons carrying a stand
identifier, and the strata either

* as a table of their own, ``strata_layer``: a layer of the same GeoPackage
  (with or without geometry) or a table file (CSV, Excel, Parquet), joined
  to the stands by the identifier: every stand attribute the strata table
  lacks is carried onto its strata; or
* as the rows of the polygon layer itself, each stratum a feature that
  carries its stand's identifier (the stand's polygon is then the geometry
  of its first stratum).

The results go back as ``stands.gpkg``: one polygon per stand with every
column of the stands table, in the coordinate system of the input.
"""

from __future__ import annotations

import os
from typing import Any, Iterable, Mapping

import numpy as np

from . import tables

STANDS_LAYER = "stands"
INSTALL_HINT = "pip install 'growcalc[gis]'"


def _pyogrio() -> Any:
    try:
        import pyogrio
    except ImportError:
        raise ImportError(f"GeoPackage and Shapefile inputs need geopandas and pyogrio: {INSTALL_HINT}") from None
    return pyogrio


def _layers(path: str) -> list[tuple[str, str | None]]:
    try:
        return [(str(n), None if g is None else str(g)) for n, g in _pyogrio().list_layers(path)]
    except Exception as exc:  # pyogrio raises DataSourceError and GDAL errors
        raise tables.TableError(f"{path} is not a readable GIS file: {exc}") from None


def _layer_list(layers: Iterable[tuple[str, str | None]]) -> str:
    return ", ".join(f"{n} ({g.lower() if g else 'table'})" for n, g in layers)


def stands_layer(path: str, layer: str | None = None) -> str:
    """The layer of stand polygons: ``layer``, else the file's only polygon layer."""
    layers = _layers(path)
    names = [n for n, _ in layers]
    if layer is not None:
        if layer not in names:
            raise tables.TableError(f"{path}: no layer {layer!r} (--layer); its layers: {_layer_list(layers)}")
        return layer
    polygons = [n for n, g in layers if g and "polygon" in g.lower()]
    if len(polygons) == 1:
        return polygons[0]
    if not polygons and len(layers) == 1:
        return names[0]
    what = "several polygon layers" if polygons else "no polygon layer"
    raise tables.TableError(f"{path}: {what}; name the stands layer with --layer "
                            f"(its layers: {_layer_list(layers)})")


def _read_layer(path: str, layer: str) -> Any:
    try:
        return _pyogrio().read_dataframe(path, layer=layer)
    except Exception as exc:
        raise tables.TableError(f"{path}: layer {layer} cannot be read: {exc}") from None


def _attributes(frame: Any) -> dict[str, np.ndarray]:
    """The non-geometry columns of a layer as NumPy arrays (text as objects,
    missing text as None)."""
    geometry = getattr(frame, "_geometry_column_name", None)
    out = {}
    for name in frame.columns:
        if name == geometry:
            continue
        col = frame[name]
        if col.dtype.kind in "fiub":
            out[str(name)] = col.to_numpy()
        else:
            out[str(name)] = np.array([None if _missing(v) else v for v in col.tolist()], dtype=object)
    return out


AREA = "area"   # ha: the stand table's column of a stand's area


def _areas(frame: Any) -> np.ndarray | None:
    """The area of each polygon in hectares: in a projected coordinate
    system by its own unit (metres, feet, ...), in a geographic one (degrees)
    after projecting to the UTM zone of the layer; None for a layer without
    a coordinate system (its unit is not known) or without polygons."""
    geometry = getattr(frame, "geometry", None)
    crs = getattr(frame, "crs", None)
    if geometry is None or crs is None:
        return None
    if crs.is_geographic:
        geometry = geometry.to_crs(geometry.estimate_utm_crs())
        crs = geometry.crs
    unit = crs.axis_info[0].unit_conversion_factor if crs.axis_info else 1.0
    areas = np.asarray(geometry.area, dtype=np.float64) * unit * unit / 10_000.0
    polygon = np.asarray(geometry.geom_type.isin(["Polygon", "MultiPolygon"]))
    return np.where(polygon, areas, np.nan) if polygon.any() else None


def _with_area(frame: Any, columns: dict[str, np.ndarray]) -> None:
    """Adds the polygons' area (ha) as the column area where the layer has none."""
    if AREA in columns:
        return
    areas = _areas(frame)
    if areas is not None:
        columns[AREA] = areas


def _missing(v: object) -> bool:
    return v is None or (isinstance(v, float) and v != v)


def _numeric(columns: dict[str, np.ndarray], numeric: Iterable[str] | None, where: str,
             decimal: str | None) -> None:
    want = set(columns if numeric is None else numeric)
    for name in want & set(columns):
        v = columns[name]
        if v.dtype.kind in "fiu":
            columns[name] = v.astype(np.float64)
        else:
            columns[name] = tables.numeric_column(list(v), name, lambda i: f"{where} feature {i + 1}",
                                                  decimal or ".")


def _stand_id(columns: dict[str, np.ndarray], stand_id: str | None, where: str) -> None:
    if stand_id is not None and stand_id != "stand":
        tables.rename_stand_id(columns, stand_id, where)
    elif "stand" not in columns:
        raise tables.TableError(f"{where}: no column stand naming the stand; give the column of the "
                                f"stand identifier with --stand-id{tables._did_you_mean('stand', columns)}")


def read_table(path: str, numeric: Iterable[str] | None = None, *, layer: str | None = None,
               strata_layer: str | None = None, stand_id: str | None = None,
               decimal: str | None = None) -> tables.Table:
    """The strata of a GIS file as columns (geometry left out): the rows of
    the stands layer, or of ``strata_layer`` joined to it by ``stand_id``
    (default ``stand``; renamed ``stand``).  A stands layer without an
    ``area`` column gets the area of its polygons (ha, see :func:`_areas`),
    which a stand's strata then carry."""
    name = stands_layer(path, layer)
    where = f"{path}, layer {name},"
    polygons = _read_layer(path, name)
    stands = _attributes(polygons)
    _with_area(polygons, stands)
    _stand_id(stands, stand_id, where.rstrip(","))
    if strata_layer is None:
        _numeric(stands, numeric, where, decimal)
        return tables.Table(stands, where.rstrip(","), dialect={"layer": name})
    if os.path.isfile(strata_layer):
        strata = tables.read_table(strata_layer, (), decimal=decimal).columns \
            if tables._kind(strata_layer) == "csv" else tables.read_table(strata_layer, ()).columns
        where_strata = strata_layer
    else:
        layers = [n for n, _ in _layers(path)]
        if strata_layer not in layers:
            raise tables.TableError(f"{path}: no layer {strata_layer!r} (--strata-layer) and no such "
                                    f"file; its layers: {_layer_list(_layers(path))}")
        strata = _attributes(_read_layer(path, strata_layer))
        where_strata = f"{path}, layer {strata_layer}"
    _stand_id(strata, stand_id, where_strata)
    # every stand attribute the strata lack, through the stand identifier
    ids = _keys(stands["stand"])
    if len(set(ids)) != len(ids):
        dup = next(i for i, v in enumerate(ids) if ids.index(v) != i)
        raise tables.TableError(f"{where} feature {dup + 1}: stand {stands['stand'][dup]!r} has a "
                                "second polygon; a stands layer has one feature per stand")
    at = {v: i for i, v in enumerate(ids)}
    rows = np.array([at.get(v, -1) for v in _keys(strata["stand"])], dtype=np.int64)
    for col, values in stands.items():
        if col in strata:
            continue
        picked = values[np.maximum(rows, 0)]
        if (rows < 0).any():
            picked = picked.astype(np.float64) if picked.dtype.kind in "fiub" else picked.astype(object)
            picked[rows < 0] = np.nan if picked.dtype.kind == "f" else None
        strata[col] = picked
    _numeric(strata, numeric, f"{where_strata},", decimal)
    return tables.Table(strata, where_strata, dialect={"layer": name, "strata_layer": strata_layer})


def _keys(values: np.ndarray) -> list:
    """Stand identifiers as comparable keys: 7, 7.0 and '7' are one stand."""
    out: list = []
    for v in np.asarray(values).tolist():
        if isinstance(v, str):
            t = v.strip()
            try:
                f = float(t)
                out.append(int(f) if f.is_integer() else f)
            except ValueError:
                out.append(t)
        elif isinstance(v, float) and v.is_integer():
            out.append(int(v))
        else:
            out.append(v)
    return out


def stand_polygons(path: str, *, layer: str | None = None, stand_id: str | None = None) -> Any:
    """The stands layer as a GeoDataFrame of columns ``stand`` and geometry,
    one polygon per stand (the first feature of each), in the file's
    coordinate system."""
    frame = _read_layer(path, stands_layer(path, layer))
    name = stand_id or "stand"
    if name not in frame.columns:
        raise tables.TableError(f"{path}: no column {name!r} in the stands layer (--stand-id)")
    keys = _keys(frame[name].to_numpy())
    seen: dict = {}
    for i, k in enumerate(keys):
        seen.setdefault(k, i)
    first = np.fromiter(seen.values(), dtype=np.int64, count=len(seen))
    out = frame.iloc[first][[frame.geometry.name]].copy()
    out.insert(0, "key", [keys[i] for i in first])
    return out.reset_index(drop=True)


def write_stands(path: str, stands: Any, source: str, *, layer: str | None = None,
                 stand_id: str | None = None) -> Any:
    """Writes ``stands.gpkg`` (or ``path``): the polygons of ``source``'s
    stands with every column of the stands table, in the source's
    coordinate system; a stand of the table without a polygon is left out,
    a polygon without results keeps empty columns.  Returns the
    GeoDataFrame written."""
    import geopandas
    polygons = stand_polygons(source, layer=layer, stand_id=stand_id)
    at = {k: i for i, k in enumerate(polygons["key"])}
    rows = np.array([at.get(k, -1) for k in _keys(stands["stand"].to_numpy())], dtype=np.int64)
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
    return isinstance(source, (str, os.PathLike)) and tables._kind(os.fspath(source)) == "gis"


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
    from . import plots
    if figure is not None and column not in stands.columns:
        raise ValueError(f"--map-column {column!r}: the stands table has no such column"
                         f"{tables._did_you_mean(column, stands.columns)}")
    frame = write_stands(os.path.join(outdir, "stands.gpkg"), stands, os.fspath(source), **options_of(read))
    if figure is not None:
        shown = frame.copy()
        if "strata" in shown.columns and shown[column].dtype.kind == "f":
            # a stand of which no stratum succeeded has no value, not 0
            shown[column] = shown[column].where(shown["strata"] > 0)
        from .stands import MASSES
        label = MAP_LABELS.get(column) or (f"{column.replace('_', ' ')} dry mass (t/ha)" if column in MASSES
                                           else column)
        plots.stand_map(shown, figure, column, label, warnings_table=warnings)
    return frame
