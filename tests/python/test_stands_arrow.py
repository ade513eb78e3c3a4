"""The stand kernel's tables through the Arrow C data interface: pyarrow's
import and the package's own NumPy reading of them give the tables the
kernel holds (read here through its column accessors) bit for bit, every
table of realistic blocks; units in the fields' metadata; no copy; the
tables' sums and means by the kernel's stated rules, against NumPy; and
the kernel's own faults said to be the library's."""

import ctypes
import math
import subprocess
import sys

import numpy as np
import pytest

import harness

pd = pytest.importorskip("pandas", reason="growcalc.stands needs pandas")

from growcalc import _engine, schema, synthetic  # noqa: E402
from growcalc.stands import kernel, reading  # noqa: E402

NaN = math.nan
_TYPES = (np.float64, np.int64, np.uint8, np.int32)   # GCB_COLUMN_DOUBLE, INT64, BOOL, TEXT


def accessor_tables(t):
    """The tables as the column accessors give them (the reference): per
    table, per column (type, values, the address of the kernel's memory)."""
    lib = _engine.library()
    out = {}
    for k, name in enumerate(_engine.STAND_TABLES):
        n = lib.gcb_tables_rows(t, k)
        cols = {}
        for j in range(lib.gcb_tables_columns(t, k)):
            kind = lib.gcb_tables_column_type(t, k, j)
            address = lib.gcb_tables_column_data(t, k, j)
            values = np.empty(n, dtype=_TYPES[kind])
            if n:
                ctypes.memmove(values.ctypes.data, address, values.nbytes)
            if kind == 3:
                texts = [lib.gcb_tables_text(t, k, j, i).decode() for i in range(lib.gcb_tables_text_count(t, k, j))]
                values = np.array(texts, dtype=object)[values] if n else np.zeros(0, dtype=object)
            cols[lib.gcb_tables_column_name(t, k, j).decode()] = (kind, values, address)
        out[name] = cols
    return out


def blocks():
    """Realistic blocks: synthetic strata with failures and warnings, and
    one with young strata (below breast height, without D_gM, with and
    without N) in every plan of the biomass models."""
    plain = synthetic.inventory(1500, seed=3, invalid=0.03)
    young = synthetic.inventory(900, seed=8, invalid=0.03)
    young.loc[::4, "H_gM"] = 0.9
    young.loc[1::9, "D_gM"] = NaN
    young.loc[::8, "N"] = 2500.0
    return {"plain": (plain, kernel.Options()), "kv": (plain, kernel.Options(kv=True)),
            "yasso young": (young, kernel.Options(yasso=True, strict_ranges=True))}


@pytest.fixture(scope="module")
def exported():
    """Per block: the accessors' tables, the package's NumPy tables and
    pyarrow's record batches, all of one kernel result (freed before they
    are compared)."""
    out = {}
    for name, (frame, opts) in blocks().items():
        def every_reading(t):
            batches = _engine.stands_record_batches(t) if pa is not None else None
            return accessor_tables(t), _engine.stands_tables(t), batches
        block = reading.prepare(frame)
        out[name] = kernel._run_kernel(block, opts, 0, every_reading) + (block,)
    return out


try:
    import pyarrow as pa
except ImportError:   # the NumPy reading is tested all the same
    pa = None


@pytest.mark.parametrize("block", ["plain", "kv", "yasso young"])
def test_numpy_reading_is_the_kernels_tables(exported, block):
    want, got, _, _ = exported[block]
    assert sum(len(next(iter(c.values()))[1]) for c in want.values()) > 1000
    assert len(want["failures"]["row"][1]) and len(want["warnings"]["row"][1])
    for table, cols in want.items():
        assert list(got[table]) == list(cols), table
        for name, (kind, values, _) in cols.items():
            mine = got[table][name]
            where = f"{table}.{name}"
            if kind == 3:
                assert mine.dtype == object and list(mine) == list(values), where
            elif kind == 2:
                assert mine.dtype == bool and np.array_equal(mine, values.astype(bool)), where
            else:
                assert mine.dtype == values.dtype and mine.tobytes() == values.tobytes(), where
                assert mine.flags.writeable, where


@pytest.mark.skipif(pa is None, reason="pyarrow is not installed")
@pytest.mark.parametrize("block", ["plain", "kv", "yasso young"])
def test_pyarrow_imports_the_kernels_tables(exported, block):
    want, _, batches, _ = exported[block]
    types = {0: pa.float64(), 1: pa.int64(), 2: pa.bool_(), 3: pa.dictionary(pa.int32(), pa.string())}
    for table, cols in want.items():
        rb = batches[table]
        assert rb.schema.names == list(cols), table
        for name, (kind, values, address) in cols.items():
            where = f"{table}.{name}"
            col = rb.column(name)
            field = rb.schema.field(name)
            assert col.type == types[kind] and field.nullable, where
            assert field.metadata == {b"unit": schema.column_unit(table, name).encode()}, where
            if kind in (0, 1) and len(values):
                data = col.buffers()[1]
                assert data.address == address, where            # the kernel's memory, not a copy
                assert data.to_pybytes()[:values.nbytes] == values.tobytes(), where
            if kind == 0:
                assert np.array_equal(col.is_null().to_numpy(zero_copy_only=False), np.isnan(values)), where
            else:
                assert col.null_count == 0, where
                assert col.to_pylist() == [bool(v) if kind == 2 else v for v in values.tolist()], where


@pytest.mark.skipif(pa is None, reason="pyarrow is not installed")
def test_arrow_tables_of_a_block_outlive_the_kernels_result():
    t = reading.prepare(synthetic.inventory(200, seed=4))
    batches = kernel.arrow_tables(t)
    table = pa.Table.from_batches([batches["strata"]])
    again = kernel.compute_columns(t)["strata"]
    assert table.num_rows == len(again["row"])
    np.testing.assert_array_equal(table.column("ba").to_numpy(), again["ba"])
    assert table.schema.field("ba").metadata[b"unit"] == b"m2/ha"


def test_the_numpy_reading_needs_no_pyarrow(tmp_path):
    """Without pyarrow the pipeline reads the kernel's tables the same."""
    script = tmp_path / "no_pyarrow.py"
    script.write_text(
        "import sys\n"
        "sys.modules['pyarrow'] = None\n"
        "import numpy as np\n"
        "from growcalc import synthetic\n"
        "from growcalc.stands import kernel, reading\n"
        "t = kernel.compute_columns(reading.prepare(synthetic.inventory(300, seed=6)))\n"
        "print(len(t['trees']['d']), float(np.nansum(t['strata']['total'])))\n")
    got = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, env=harness.cli_env(),
                         timeout=300)
    assert got.returncode == 0, got.stderr
    t = kernel.compute_columns(reading.prepare(synthetic.inventory(300, seed=6)))
    assert got.stdout.split() == [str(len(t["trees"]["d"])), repr(float(np.nansum(t["strata"]["total"])))]


# --- the kernel's summation rules, against NumPy ---------------------------------

def test_sums_of_the_tables_follow_the_kernels_rules(exported):
    """Diameter-class strata: first class plus the pairwise sum of the
    others (np.add.reduceat); strata by height class, stratum volumes and
    stand totals: in row order from 0.0, missing values left out
    (np.bincount); means: weighted sums in row order over the weights'."""
    _, got, _, block = exported["yasso young"]
    trees, strata, stands = got["trees"], got["strata"], got["stands"]
    young = strata["note"] != ""
    pos = {s: j for j, s in enumerate(strata["stratum"])}
    of = np.array([pos[s] for s in trees["stratum"]])
    classes = np.bincount(of, minlength=len(strata["stratum"]))
    assert young.any() and (~young).any() and classes.max() > 8 and (classes[young] > 1).any()
    assert (np.diff(of) >= 0).all()                       # a stratum's classes lie together
    listed = np.flatnonzero(classes > 0)
    starts = np.concatenate([[0], np.cumsum(classes)[:-1]])[listed]
    adult = ~young[listed]
    for name in ("stems", "ba", "total", "stem_wood", "foliage"):
        runs = np.add.reduceat(trees[name], starts)
        assert runs[adult].tobytes() == strata[name][listed][adult].tobytes(), name
    sums = np.bincount(of, weights=trees["stems"], minlength=len(classes))
    assert sums[young].tobytes() == strata["stems"][young].tobytes()

    def sum_known(group, values, n):
        known = ~np.isnan(values)
        out = np.bincount(group, weights=np.where(known, values, 0.0), minlength=n)
        out[np.bincount(group, weights=known, minlength=n) == 0] = NaN
        return out

    assert sum_known(of, trees["ba"], len(classes))[young].tobytes() == strata["ba"][young].tobytes()
    volume = sum_known(of, trees["stem_volume"], len(classes))
    estimated = ~np.isnan(strata["stem_volume"])
    assert estimated.sum() > len(classes) // 2
    assert volume[estimated].tobytes() == strata["stem_volume"][estimated].tobytes()
    # stand totals: the strata in row order, by their stand
    stand_of = block["stand"].to_numpy()
    row_of = {s: k for k, s in enumerate(stand_of[stands["stand"]])}
    at = np.array([row_of[s] for s in stand_of[strata["stratum"]]])
    for name in ("stems", "total", "stem_wood"):
        assert sum_known(at, strata[name], len(row_of)).tobytes() == stands[name].tobytes(), name
    # means over a stratum's classes: weighted sums in row order over the weights'
    d, stems = trees["d"], trees["stems"]
    ok = np.isfinite(d) & np.isfinite(stems)
    num = np.bincount(of, weights=np.where(ok, d, 0.0) * np.where(ok, stems, 0.0), minlength=len(classes))
    den = np.bincount(of, weights=np.where(ok, stems, 0.0), minlength=len(classes))
    has = den > 0
    assert (num[has] / den[has]).tobytes() == strata["D_mean"][has].tobytes()


# --- the kernel's own faults --------------------------------------------------------

def test_an_internal_error_is_said_to_be_the_librarys():
    lib = _engine.library()
    with pytest.raises(_engine.InternalError, match="a fault of the library, not of the stand table") as e:
        kernel._call(lib, "tables", lambda: _engine.INTERNAL_ERROR, ctypes.c_int(0), None)
    assert "internal error of the library" in str(e.value)
    assert isinstance(e.value, RuntimeError)
