"""The stand kernel's contract as the catalogue's stand schema
(models/stands.json) gives it, held to what the library does: its lists
of inputs and tables, the options struct that Python's ctypes copy and R
share with the header, the columns, types and units of every table it
makes, the inputs it completes, and the texts read as a missing cell."""

import ctypes
import json
import math
import os

import numpy as np
import pytest

import harness  # noqa: F401  (puts the package on the path)

pd = pytest.importorskip("pandas", reason="growcalc.stands needs pandas")

from growcalc import _engine, assessment, catalogue, schema, stands  # noqa: E402
from growcalc.stands import kernel  # noqa: E402

SCHEMA = catalogue.stand_schema()
DTYPES = {"double": np.float64, "int64": np.int64, "bool": np.bool_, "text": np.object_}


# --- the lists --------------------------------------------------------------------

def test_the_libraries_lists_are_the_catalogues():
    lib = _engine.library()
    lib.gcb_table_name.argtypes, lib.gcb_table_name.restype = [ctypes.c_int], ctypes.c_char_p
    assert _engine.stands_input_names() == schema.INPUTS == tuple(i.name for i in SCHEMA.inputs)
    tables = []
    while (name := lib.gcb_table_name(len(tables))) is not None:
        tables.append(name.decode())
    assert tuple(tables) == schema.TABLES == _engine.STAND_TABLES
    assert kernel.REQUIRED == ("stand", "species", "BA", "D_gM", "H_gM", "Age", "site")
    assert kernel.COMPLETED == ("N", "A", "BA_total", "delta_var", "temperature_sum")
    assert assessment.INPUTS == ("region", "soil", "D_lim", "T_lim", "H_x", "H_ari", "area",
                                 "regeneration_species")
    assert [c for c, _, _ in assessment.INPUT_COLUMNS] == ["stand", "stratum", *schema.INPUTS]


def test_r_carries_the_catalogues_schema():
    path = os.path.join(harness.ROOT, "r", "inst", "models", "catalogue.json")
    with open(path, encoding="utf-8") as fh:
        r = json.load(fh)["stand_schema"]
    assert r["missing_cells"] == list(schema.MISSING_CELLS)
    assert [i["name"] for i in r["inputs"] if i["required"]] == list(schema.REQUIRED_INPUTS)
    assert [o["name"] for o in r["options"]] == [o.name for o in SCHEMA.options]
    assert list(r["tables"]) == list(schema.TABLES)
    for t in SCHEMA.tables:
        assert [(c["name"], c["type"], c["unit"], c["summed"]) for c in r["tables"][t.name]] == \
            [(c.name, c.type, c.unit, c.summed) for c in t.columns], t.name


# --- the options struct -------------------------------------------------------------

def test_the_ctypes_options_are_the_headers_struct():
    """Every field of Python's copy at the offset and of the size the library
    (compiled from the header) has, none missing, none extra, the same size."""
    fields = _engine.stands_option_fields()
    assert [f[0] for f in fields] == [name for name, _ in _engine.StandsOptions._fields_] == \
        [o.name for o in SCHEMA.options]
    for name, kind, offset, size in fields:
        ours = getattr(_engine.StandsOptions, name)
        assert (ours.offset, ours.size) == (offset, size), name
        assert kind == {"size_t": "size", "int": "int", "double": "double"}.get(
            SCHEMA.option(name).c_type, "pointer"), name
    _, _, last, size = fields[-1]
    align = ctypes.alignment(_engine.StandsOptions)
    assert ctypes.sizeof(_engine.StandsOptions) == (last + size + align - 1) // align * align


def test_the_kernels_defaults_are_the_catalogues():
    o = _engine.stands_options()
    assert o.size == ctypes.sizeof(o)
    for opt in SCHEMA.options:
        if opt.pointer:
            assert not getattr(o, opt.name), opt.name
        elif opt.name != "size":
            assert getattr(o, opt.name) == opt.default, opt.name
    assert stands.Options().class_width == SCHEMA.option("class_width").default


def test_an_options_struct_of_an_older_size_gets_the_rest_as_defaults():
    """A caller that knows fewer options (a struct cut before thinning_type,
    its bytes past that garbage): the kernel reads its size, no further."""
    lib = _engine.library()
    cut = _engine.StandsOptions.thinning_type.offset
    buffer = (ctypes.c_ubyte * ctypes.sizeof(_engine.StandsOptions))(*([0xA5] * ctypes.sizeof(_engine.StandsOptions)))
    o = _engine.StandsOptions.from_buffer(buffer)
    lib.gcb_stands_options_init_sized(ctypes.byref(o), cut)
    assert bytes(buffer[cut:]) == b"\xa5" * (len(buffer) - cut)      # nothing past the caller's size
    assert o.size == cut and o.class_width == 2.0
    _engine.check_stands_options(o)                                  # removals and thinning_type: unread


# The options whose range the catalogue gives (the counts of arrays aside:
# their tables come with them).
RANGED = [o for o in SCHEMA.options if not o.pointer and o.array is None and o.name not in ("size",)
          and not any(p.array == o.name for p in SCHEMA.options) and (o.low is not None or o.high is not None)]


def _refused(**fields):
    try:
        _engine.check_stands_options(_engine.stands_options(**fields))
    except ValueError as exc:
        return str(exc)
    return None


@pytest.mark.parametrize("opt", RANGED, ids=[o.name for o in RANGED])
def test_the_kernel_accepts_an_options_range_and_refuses_what_lies_beyond(opt):
    """The ends the catalogue gives (its docs' table) are the kernel's checks."""
    whole = opt.c_type == "int"
    step = (lambda x, d: x + d) if whole else (lambda x, d: math.nextafter(x, d * math.inf))
    for end, outward in ((opt.low, -1), (opt.high, +1)):
        if end is None:
            continue
        inside = step(end, 1) if opt.low_open and outward < 0 else end
        assert _refused(**{opt.name: inside}) is None, (opt.name, inside)
        beyond = end if opt.low_open and outward < 0 else step(end, outward)
        assert _refused(**{opt.name: beyond}) is not None, (opt.name, beyond)


# --- the tables ---------------------------------------------------------------------

# Stands of old strata (two species, one stand's strata apart), a young
# stratum by height class, one that fails (no H_gM), one outside its range
# (a warning), with an area to give the totals.
BLOCK = pd.DataFrame({
    "stand": [1, 1, 2, 2, 3, 1, 4, 5],
    "species": [1, 2, 2, 1, 1, 3, 2, 1],
    "BA": [14.0, 6.0, 33.0, 3.0, 0.0, 4.0, 12.0, 150.0],
    "N": [np.nan, np.nan, np.nan, np.nan, 2400.0, np.nan, np.nan, np.nan],
    "D_gM": [24.0, 18.0, 25.0, 12.0, np.nan, 16.0, 20.0, 20.0],
    "H_gM": [20.5, 16.5, 21.5, 11.0, 0.9, 15.0, np.nan, 18.0],
    "Age": [65, 60, 70, 40, 6, 50, 50, 60],
    "A": [55, 48, np.nan, 30, 0, np.nan, 40, 50],
    "site": [3, 3, 2, 2, 3, 3, 3, 3],
    "D_lim": [25.0, 26.0, 27.0, 27.0, 25.0, 26.0, 26.0, 26.0],
    "T_lim": [80.0, 70.0, 70.0, 70.0, 80.0, 70.0, 70.0, 70.0],
    "area": [2.5, np.nan, 1.25, np.nan, 3.0, np.nan, 1.0, 1.0],
    "temperature_sum": [1100.0, np.nan, 1300.0, 1300.0, np.nan, 1100.0, 1200.0, 1200.0],
})

LOG_TYPES = assessment.LogTypes.from_rows([("pine", "log", 20, 5.0, 80), ("pine", "pulp", 7, 4.0, 25),
                                           ("spruce", "log", 18, 5.0, 80), ("birch", "fuel", 7, 3.0, 20)])


@pytest.mark.parametrize("options, assortments", [
    ({}, ("sawlog", "pulpwood")),
    ({"kv": True}, ("sawlog", "pulpwood")),
    ({"yasso": True}, ("sawlog", "pulpwood")),
    ({"assessment": assessment.Settings(removals=True, log_types=LOG_TYPES)}, ("log", "pulp", "fuel")),
], ids=["plain", "kv", "yasso", "removals, own log types"])
def test_every_table_has_the_schemas_columns_in_order_with_their_types(options, assortments):
    opts = kernel.Options(**options)
    tables = kernel._run_kernel(stands.prepare(BLOCK), opts, 0)
    shares = kernel.plan(opts.kv, opts.yasso).shares
    assert list(tables) == list(schema.TABLES)
    for t in SCHEMA.tables:
        got = tables[t.name]
        assert list(got) == t.column_names(assortments, shares), t.name
        for c in got:
            assert got[c].dtype == DTYPES[t.column(c).type], (t.name, c)
    # the block shows every kind of row
    assert all(len(tables[t]["stand"]) for t in ("trees", "strata", "stands", "failures", "warnings"))
    assert len(tables["removals"]["stand"]) > 0 or "removals" not in str(options)


def test_height_functions_see_the_inputs_as_the_kernel_completed_them():
    seen = {}

    def height(d, strata):
        seen.update({c: np.asarray(strata[c]) for c in strata})
        return stands.median_tree_height(d, strata)

    block = stands.prepare(BLOCK.drop(columns=["N"]))
    kernel._run_kernel(block, kernel.Options(height=height, temperature_sum=1000.0), 0)
    # the classes of the strata with a tree list: one value each per stratum
    per = pd.DataFrame({c: seen[c] for c in ("stratum", "stand", "N", "A", "BA_total", "delta_var",
                                             "temperature_sum", "D_gM")}).drop_duplicates(["stand", "stratum"])
    by = {(int(r.stand), int(r.stratum)): r for r in per.itertuples()}
    assert set(by) == {(1, 1), (1, 2), (1, 3), (2, 1), (2, 2), (5, 1)}   # not the young, not the failed
    assert all(r.N == 0 for r in by.values())                                  # not measured
    assert by[(1, 1)].A == 55 and by[(1, 3)].A == 0                            # missing A: 0
    assert by[(1, 1)].BA_total == by[(1, 3)].BA_total == 14.0 + 6.0 + 4.0     # strata apart, one stand
    assert by[(2, 1)].BA_total == 36.0
    assert by[(5, 1)].BA_total == 150.0
    assert all(r.delta_var == r.D_gM for r in by.values())
    assert by[(1, 1)].temperature_sum == 1100.0 and by[(1, 2)].temperature_sum == 1000.0   # the option


# --- units ----------------------------------------------------------------------------

@pytest.mark.parametrize("table, column, unit", [
    ("trees", "d", "cm"),
    ("trees", "foliage_part", "t/ha"),
    ("strata", "volume_log", "m3/ha"),
    ("strata", "value_log", "price x m3/ha"),
    ("stands", "volume_log_total", "m3"),
    ("stands", "value_total", "price x m3"),
    ("stands", "thinning_due", "true/false"),
    ("warnings", "value", ""),               # the unit of the column each row names: none of its own
    ("warnings", "column", "name"),
    ("proposals", "removal_volume_log_total", "m3"),
    ("holding", "stem_volume", "m3"),
    ("holding", "volume_log", "m3"),
    ("failures", "temperature_sum", "degree days"),
    ("strata", "owner", ""),                  # carried through
])
def test_output_units_come_from_the_schema(table, column, unit):
    assert assessment.unit_of(column, table) == unit
    assert schema.column_unit(table, column) == unit


def test_units_csv_gives_every_kernel_column_its_schema_unit(tmp_path):
    out = tmp_path / "out"
    stands.write_run(BLOCK.assign(owner="x"), str(out), fmt="csv")
    units = pd.read_csv(out / "units.csv", keep_default_na=False)
    unit = dict(zip(zip(units["table"], units["column"]), units["unit"]))
    assert unit[("warnings", "value")] == ""
    assert unit[("strata", "owner")] == ""
    for (t, c), u in unit.items():
        if t in schema.TABLES and SCHEMA.table(t).column(c) is not None:
            assert u == SCHEMA.table(t).column(c).unit, (t, c)


# --- missing cells ----------------------------------------------------------------------

@pytest.mark.parametrize("text, missing", [
    ("", True), ("  ", True), ("-", True), ("NA", True), ("na", True), ("N/A", True), ("n/a", True),
    (" N/A ", True), ("#N/A", True), ("NaN", True), ("nan", True), ("NAN", True), ("null", True),
    ("NULL", True), ("None", True),
    ("0", False), ("--", False), ("n.a.", False), ("N A", False), ("missing", False), ("nil", False),
])
def test_missing_cells(text, missing):
    assert schema.is_missing_cell(text) is missing
    assert (text.strip().lower() in schema.MISSING_CELLS) is missing


def test_the_missing_cells_hold_what_spreadsheets_write():
    assert {"", "na", "n/a", "-", "nan", "#n/a"} <= set(schema.MISSING_CELLS)
    assert all(t == t.strip().lower() for t in schema.MISSING_CELLS)
    spelt = set(schema.missing_spellings())
    assert {"N/A", "n/a", "NA", "na", "NaN", "#N/A", "-", ""} <= spelt
