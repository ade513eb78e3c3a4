"""The stand kernel's tables through the Arrow C data interface
(gcb_tables_export): the standard's two structures as ctypes sees them,
a table exported once, and its columns read without a copy.

``numpy_columns`` reads a table with NumPy alone (the core needs nothing
more): doubles, int64 and the texts' indices are views of the kernel's own
memory, which stays alive while any of them does; bools are unpacked from
their bits and texts decoded from their dictionary.  The values are those
the kernel's tables hold, byte for byte (a double's null keeps its NaN, a
missing int64, bool or text its -1, false or "").  ``record_batch`` hands a
table to pyarrow, which imports it without copying.
"""

from __future__ import annotations

import ctypes
from typing import Any

import numpy as np


class ArrowSchema(ctypes.Structure):
    """struct ArrowSchema of Arrow's C data interface."""


ArrowSchema._fields_ = [
    ("format", ctypes.c_char_p), ("name", ctypes.c_char_p), ("metadata", ctypes.c_void_p),
    ("flags", ctypes.c_int64), ("n_children", ctypes.c_int64),
    ("children", ctypes.POINTER(ctypes.POINTER(ArrowSchema))), ("dictionary", ctypes.POINTER(ArrowSchema)),
    ("release", ctypes.c_void_p), ("private_data", ctypes.c_void_p)]


class ArrowArray(ctypes.Structure):
    """struct ArrowArray of Arrow's C data interface."""


ArrowArray._fields_ = [
    ("length", ctypes.c_int64), ("null_count", ctypes.c_int64), ("offset", ctypes.c_int64),
    ("n_buffers", ctypes.c_int64), ("n_children", ctypes.c_int64),
    ("buffers", ctypes.POINTER(ctypes.c_void_p)), ("children", ctypes.POINTER(ctypes.POINTER(ArrowArray))),
    ("dictionary", ctypes.POINTER(ArrowArray)), ("release", ctypes.c_void_p), ("private_data", ctypes.c_void_p)]

_RELEASE_SCHEMA = ctypes.CFUNCTYPE(None, ctypes.POINTER(ArrowSchema))
_RELEASE_ARRAY = ctypes.CFUNCTYPE(None, ctypes.POINTER(ArrowArray))

BAD_ARGUMENT, NO_MEMORY = 4, 5   # GCB_BAD_ARGUMENT, GCB_NO_MEMORY


def prototypes(lib: ctypes.CDLL) -> None:
    lib.gcb_tables_export.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.POINTER(ArrowSchema),
                                      ctypes.POINTER(ArrowArray)]
    lib.gcb_tables_export.restype = ctypes.c_int


class Exported:
    """One table as the kernel exported it (schema and array), released
    once: by release(), or when the last view of its memory goes.  A view
    keeps the whole block's tables alive (the kernel's memory is one), so
    what outlives a block must be a copy."""

    def __init__(self, lib: ctypes.CDLL, tables: Any, table: int) -> None:
        self.schema, self.array = ArrowSchema(), ArrowArray()
        rc = lib.gcb_tables_export(tables, table, ctypes.byref(self.schema), ctypes.byref(self.array))
        if rc == NO_MEMORY:
            raise MemoryError("not enough memory to export the stand kernel's tables")
        if rc != 0:
            raise RuntimeError(f"the stand kernel's table {table} could not be exported: "
                               f"{lib.gcb_error_text(rc).decode()}")

    def release(self) -> None:
        if self.schema.release:
            _RELEASE_SCHEMA(self.schema.release)(ctypes.byref(self.schema))
        if self.array.release:
            _RELEASE_ARRAY(self.array.release)(ctypes.byref(self.array))

    def __del__(self) -> None:
        try:
            self.release()
        except Exception:   # at the interpreter's exit, ctypes may be gone before us
            pass


class _View:
    """n values of a type at an address the owner keeps alive (a NumPy
    array made from it is writable and holds the owner)."""

    def __init__(self, owner: Exported, address: int, n: int, dtype: np.dtype) -> None:
        self.owner = owner
        self.__array_interface__ = {"data": (address, False), "shape": (n,), "typestr": dtype.str, "version": 3}


def _buffer(a: ArrowArray, k: int) -> int:
    return a.buffers[k] or 0


def _texts(d: ArrowArray) -> np.ndarray:
    """A utf8 array's values as an object array of str."""
    n = d.length
    offsets = np.frombuffer(ctypes.string_at(_buffer(d, 1), 4 * (d.offset + n + 1)), dtype=np.int32)[d.offset:]
    chars = ctypes.string_at(_buffer(d, 2), int(offsets[-1])) if n else b""
    texts = np.empty(n, dtype=object)
    texts[:] = [chars[offsets[k]:offsets[k + 1]].decode("utf-8", "replace") for k in range(n)]
    return texts


def _numpy(owner: Exported, f: ArrowSchema, a: ArrowArray) -> np.ndarray:
    fmt, n = f.format, a.length
    if fmt in (b"g", b"l"):
        dtype = np.dtype(np.float64 if fmt == b"g" else np.int64)
        return np.asarray(_View(owner, _buffer(a, 1) + dtype.itemsize * a.offset, n, dtype))
    if fmt == b"b":
        bits = np.frombuffer(ctypes.string_at(_buffer(a, 1), (a.offset + n + 7) // 8), dtype=np.uint8)
        return np.unpackbits(bits, bitorder="little")[a.offset:a.offset + n].astype(bool)
    if fmt == b"i" and f.dictionary and f.dictionary.contents.format == b"u":
        codes = np.asarray(_View(owner, _buffer(a, 1) + 4 * a.offset, n, np.dtype(np.int32)))
        return _texts(a.dictionary.contents)[codes] if n else np.zeros(0, dtype=object)
    raise RuntimeError(f"the stand kernel exported a column of Arrow format {fmt!r} this package does not read")


def numpy_columns(lib: ctypes.CDLL, tables: Any, table: int) -> dict[str, np.ndarray]:
    """Table `table` of a kernel result (gcb_tables) as NumPy columns by
    name, in the table's order."""
    e = Exported(lib, tables, table)
    s, a = e.schema, e.array
    return {s.children[j].contents.name.decode(): _numpy(e, s.children[j].contents, a.children[j].contents)
            for j in range(s.n_children)}


def record_batch(lib: ctypes.CDLL, tables: Any, table: int) -> Any:
    """Table `table` of a kernel result as a pyarrow.RecordBatch (no copy;
    the units are in each field's metadata, key b"unit")."""
    import pyarrow as pa
    e = Exported(lib, tables, table)
    try:
        return pa.RecordBatch._import_from_c(ctypes.addressof(e.array), ctypes.addressof(e.schema))
    finally:
        e.release()   # what pyarrow did not take (it moves both)
