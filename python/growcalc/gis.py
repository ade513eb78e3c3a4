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

The results go back on the map through :mod:`growcalc.stands.maps`.
"""

from __future__ import annotations

import os
from typing import Any, Iterable, Mapping

import numpy as np

from . import extras
from .cells import Table, TableError, did_you_mean, is_missing, numeric_column, rename_stand_id


def _layers(path: str) -> list[tuple[str, str | None]]:
    try:
        return [(str(n), None if g is None else str(g)) for n, g in extras.pyogrio().list_layers(path)]
    except Exception as exc:  # pyogrio raises DataSourceError and GDAL errors
        raise TableError(f"{path} is not a readable GIS file: {exc}") from None


def _layer_list(layers: Iterable[tuple[str, str | None]]) -> str:
    return ", ".join(f"{n} ({g.lower() if g else 'table'})" for n, g in layers)


def stands_layer(path: str, layer: str | None = None) -> str:
    """The layer of stand polygons: ``layer``, else the file's only polygon layer."""
    layers = _layers(path)
    names = [n for n, _ in layers]
    if layer is not None:
        if layer not in names:
            raise TableError(f"{path}: no layer {layer!r} (--layer); its layers: {_layer_list(layers)}")
        return layer
    polygons = [n for n, g in layers if g and "polygon" in g.lower()]
    if len(polygons) == 1:
        return polygons[0]
    if not polygons and len(layers) == 1:
        return names[0]
    what = "several polygon layers" if polygons else "no polygon layer"
    raise TableError(f"{path}: {what}; name the stands layer with --layer "
                            f"(its layers: {_layer_list(layers)})")


def _read_layer(path: str, layer: str) -> Any:
    try:
        return extras.pyogrio().read_dataframe(path, layer=layer)
    except Exception as exc:
        raise TableError(f"{path}: layer {layer} cannot be read: {exc}") from None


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
            out[str(name)] = np.array([None if is_missing(v) else v for v in col.tolist()], dtype=object)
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


def _numeric(columns: dict[str, np.ndarray], numeric: Iterable[str] | None, where: str,
             decimal: str | None) -> None:
    want = set(columns if numeric is None else numeric)
    for name in want & set(columns):
        v = columns[name]
        if v.dtype.kind in "fiu":
            columns[name] = v.astype(np.float64)
        else:
            columns[name] = numeric_column(list(v), name, lambda i: f"{where} feature {i + 1}",
                                                  decimal or ".")


def _stand_id(columns: dict[str, np.ndarray], stand_id: str | None, where: str) -> None:
    if stand_id is not None and stand_id != "stand":
        rename_stand_id(columns, stand_id, where)
    elif "stand" not in columns:
        raise TableError(f"{where}: no column stand naming the stand; give the column of the "
                                f"stand identifier with --stand-id{did_you_mean('stand', columns)}")


def read_table(path: str, numeric: Iterable[str] | None = None, *, layer: str | None = None,
               strata_layer: "str | Table | None" = None, stand_id: str | None = None,
               decimal: str | None = None) -> Table:
    """The strata of a GIS file as columns (geometry left out): the rows of
    the stands layer, or of ``strata_layer`` (a layer's name, or a table
    read from a file: :func:`growcalc.tables.read_table` reads it) joined to
    it by ``stand_id`` (default ``stand``; renamed ``stand``).  A stands layer without an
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
        return Table(stands, where.rstrip(","), dialect={"layer": name})
    if isinstance(strata_layer, Table):
        strata, where_strata = strata_layer.columns, strata_layer.where
        strata_layer = where_strata
    else:
        layers = [n for n, _ in _layers(path)]
        if strata_layer not in layers:
            raise TableError(f"{path}: no layer {strata_layer!r} (--strata-layer) and no such "
                             f"file; its layers: {_layer_list(_layers(path))}")
        strata = _attributes(_read_layer(path, strata_layer))
        where_strata = f"{path}, layer {strata_layer}"
    _stand_id(strata, stand_id, where_strata)
    # every stand attribute the strata lack, through the stand identifier
    ids = stand_keys(stands["stand"])
    if len(set(ids)) != len(ids):
        dup = next(i for i, v in enumerate(ids) if ids.index(v) != i)
        raise TableError(f"{where} feature {dup + 1}: stand {stands['stand'][dup]!r} has a "
                                "second polygon; a stands layer has one feature per stand")
    at = {v: i for i, v in enumerate(ids)}
    rows = np.array([at.get(v, -1) for v in stand_keys(strata["stand"])], dtype=np.int64)
    for col, values in stands.items():
        if col in strata:
            continue
        picked = values[np.maximum(rows, 0)]
        if (rows < 0).any():
            picked = picked.astype(np.float64) if picked.dtype.kind in "fiub" else picked.astype(object)
            picked[rows < 0] = np.nan if picked.dtype.kind == "f" else None
        strata[col] = picked
    _numeric(strata, numeric, f"{where_strata},", decimal)
    return Table(strata, where_strata, dialect={"layer": name, "strata_layer": strata_layer})


def stand_keys(values: np.ndarray) -> list:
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
        raise TableError(f"{path}: no column {name!r} in the stands layer (--stand-id)")
    keys = stand_keys(frame[name].to_numpy())
    seen: dict = {}
    for i, k in enumerate(keys):
        seen.setdefault(k, i)
    first = np.fromiter(seen.values(), dtype=np.int64, count=len(seen))
    out = frame.iloc[first][[frame.geometry.name]].copy()
    out.insert(0, "key", [keys[i] for i in first])
    return out.reset_index(drop=True)
