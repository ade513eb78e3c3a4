"""Stand tables as users keep them: CSV in any spreadsheet's dialect, Excel
workbooks, GeoPackage and Shapefile layers, the same results from each;
columns carried through; plausibility warnings; evaluate on the same readers."""

import codecs
import os

import numpy as np
import pytest

import harness  # noqa: F401  (puts the package on the path)

pd = pytest.importorskip("pandas", reason="growcalc.stands needs pandas")

from growcalc import cli, plausibility, stands, tables  # noqa: E402

COLUMNS = ["stand", "name", "owner", "species", "BA", "N", "D_gM", "H_gM", "Age", "A", "site", "area"]
ROWS = [  # name: text with Nordic letters; owner: whole numbers; area: the stands' area (an input)
    (10, "Kivimäki", 501, 1, 14.25, 0, 24.0, 20.5, 65, 55, 3, 2.5),
    (10, "Kivimäki", 501, 2, 6.0, 0, 18.0, 16.5, 60, 48, 3, 2.5),
    (11, "Ärjänsuo", 502, 2, 9.0, 1100, 16.0, 15.0, 45, 35, 2, 1.75),
    (11, "Ärjänsuo", 502, 4, 3.0, 0, 11.5, 12.0, 35, 28, 2, 1.75),
    (12, "Öljylampi", 503, 8, 20.0, 0, 30.0, 23.0, 95, 85, 4, 4.125),
]
POLYGONS = {10: (0, 0, 100, 100), 11: (100, 0, 250, 100), 12: (0, 100, 100, 180)}
CRS = "EPSG:3067"


def frame():
    return pd.DataFrame(ROWS, columns=COLUMNS)


def csv_bytes(sep=",", decimal=".", encoding="utf-8", newline="\n"):
    def cell(v):
        text = repr(v) if isinstance(v, float) else str(v)
        return text.replace(".", decimal) if isinstance(v, float) else text
    lines = [sep.join(COLUMNS)] + [sep.join(cell(v) for v in r) for r in ROWS]
    return (newline.join(lines) + newline).encode(encoding)


def throwing_cxx_libraries():
    """C++ libraries that throw (GEOS, GDAL, matplotlib's after pyarrow's) abort under a preloaded
    ASan runtime unless libstdc++ is preloaded after it, as run-tests does."""
    if harness.SANITIZED and "libstdc++" not in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("C++ exceptions abort under the preloaded ASan runtime without libstdc++ preloaded")


def needs(module, extra):
    if extra == "gis":
        throwing_cxx_libraries()
    return pytest.importorskip(module, reason=f"{module} is not installed (the {extra} extra)")


def geo(rows_as_strata):
    needs("geopandas", "gis")
    needs("pyogrio", "gis")
    import geopandas
    from shapely.geometry import box
    if rows_as_strata:
        f = frame()
        return geopandas.GeoDataFrame(f, geometry=[box(*POLYGONS[s]) for s in f["stand"]], crs=CRS)
    return geopandas.GeoDataFrame({"KUVIO": list(POLYGONS), "name": [r[1] for r in ROWS[::2]]},
                                  geometry=[box(*b) for b in POLYGONS.values()], crs=CRS)


def write_xlsx(path):
    openpyxl = needs("openpyxl", "excel")
    book = openpyxl.Workbook()
    book.active.title = "notes"
    sheet = book.create_sheet("strata")
    sheet.append([])  # a blank row above the header, as sheets often have
    sheet.append(COLUMNS)
    for r in ROWS:
        sheet.append(list(r))
    book.save(path)
    return {"sheet": "strata"}


def write_gpkg_layers(path):
    """Stand polygons (KUVIO, name) and a strata table in one GeoPackage."""
    geo(False).to_file(path, layer="kuviot", driver="GPKG")
    import pyogrio
    strata = frame().drop(columns=["name"]).rename(columns={"stand": "KUVIO"})
    pyogrio.write_dataframe(strata, path, layer="puusto", driver="GPKG")
    return {"strata_layer": "puusto", "stand_id": "KUVIO"}


FORMATS = {  # file name -> writer(path) giving the reader options it needs
    "utf8-comma.csv": lambda p: p.write_bytes(csv_bytes()) and {},
    "utf8-bom-semicolon.csv": lambda p: p.write_bytes(codecs.BOM_UTF8 + csv_bytes(";", ",")) and {},
    "cp1252-semicolon-decimal-comma.csv": lambda p: p.write_bytes(csv_bytes(";", ",", "cp1252", "\r\n")) and {},
    "latin1-tab.txt": lambda p: p.write_bytes(csv_bytes("\t", ".", "latin-1")) and {},
    "table.parquet": lambda p: needs("pyarrow", "parquet") and frame().to_parquet(p) or {},
    "book.xlsx": write_xlsx,
    "strata-rows.shp": lambda p: geo(True).to_file(p) or {},
    "strata-rows.gpkg": lambda p: geo(True).to_file(p, driver="GPKG") or {},
    "layers.gpkg": write_gpkg_layers,
}


@pytest.fixture(scope="module")
def reference():
    return stands.run(frame())


def bits(column):
    values = np.asarray(column)
    return values.view(np.int64) if values.dtype == np.float64 else values


@pytest.mark.parametrize("name", FORMATS)
def test_every_format_gives_the_same_results_to_the_bit(tmp_path, reference, name):
    path = tmp_path / name
    options = FORMATS[name](path)
    got = stands.run(str(path), **options)
    assert len(got.failures) == 0
    for table in ("strata", "stands"):
        want, have = getattr(reference, table), getattr(got, table)
        for c in want.columns:
            assert np.array_equal(bits(have[c]), bits(want[c])), (table, c)
    assert got.stands["name"].tolist() == ["Kivimäki", "Ärjänsuo", "Öljylampi"]
    pd.testing.assert_frame_equal(got.warnings, reference.warnings, check_dtype=False)


def test_a_latin1_semicolon_file_round_trips_its_letters(tmp_path):
    path = tmp_path / "inv.csv"
    path.write_bytes(csv_bytes(";", ",", "latin-1"))
    table = tables.read_table(str(path), ["BA", "D_gM"])
    assert table.dialect == {"encoding": "cp1252", "sep": ";", "decimal": ","}
    assert table.columns["BA"].tolist() == [r[4] for r in ROWS]
    result = stands.write_run(str(path), str(tmp_path / "out"), fmt="csv")
    back = tables.read_table(str(tmp_path / "out" / "stands.csv"), ["total"])
    assert back.dialect["encoding"] == "utf-8"
    assert back.columns["name"].tolist() == ["Kivimäki", "Ärjänsuo", "Öljylampi"]
    assert back.columns["total"].tolist() == result.stands["total"].tolist()


TABLE = "stand;BA;name\n1;20,5;Kivimäki\n2;3,25;Ärjä\n"
BAD_CSV = [  # id, bytes, options, the message
    ("latin1-as-utf8", TABLE.encode("latin-1"), {"encoding": "utf-8"},
     "line 2, column name: byte 0xe4 is not utf-8 text: looks like cp1252 text: try --encoding cp1252"),
    ("semicolons-as-commas", TABLE.encode(), {"sep": ","},
     "line 1: one column named 'stand;BA;name': looks like ';'-separated with decimal commas: "
     "try --sep ';' --decimal ','"),
    ("decimal-comma-as-point", TABLE.encode(), {"decimal": "."},
     "line 2, column BA: '20,5' is not a number: looks like numbers with decimal commas: try --decimal ','"),
    ("text-in-a-number", b"stand;BA\n1;20,5\n\n2;2O\n", {},
     "line 4, column BA: '2O' is not a number"),
    ("nul-bytes", b"stand,BA\n1,2\x00\x00\n", {}, "line 2: a NUL byte; the file is not a CSV text file"),
    ("a-workbook", b"PK\x03\x04rest of a zip", {}, "it is a zip archive (an Excel workbook?)"),
    ("ragged", b"stand,BA\n1,2\n2,3,4\n", {}, "line 3: 3 fields for 2 columns"),
    ("bad-separator", TABLE.encode(), {"sep": "|"}, "--sep '|': the separator is ',', ';' or tab"),
    ("unknown-encoding", TABLE.encode(), {"encoding": "klingon"}, "unknown encoding 'klingon'"),
]


@pytest.mark.parametrize("content, options, message", [c[1:] for c in BAD_CSV], ids=[c[0] for c in BAD_CSV])
def test_csv_errors_name_the_line_the_column_and_the_option(tmp_path, content, options, message):
    path = tmp_path / "t.csv"
    path.write_bytes(content)
    with pytest.raises(tables.TableError) as err:
        tables.read_table(str(path), ["BA"], **options)
    assert message in str(err.value)
    assert str(err.value).startswith(str(path))
    if not options:
        assert "try --" not in str(err.value)  # detection already did what an option could


def test_detection_reads_what_the_options_would(tmp_path):
    path = tmp_path / "t.csv"
    path.write_bytes(TABLE.encode("cp1252"))
    found = tables.read_table(str(path), ["BA"])
    given = tables.read_table(str(path), ["BA"], encoding="cp1252", sep=";", decimal=",")
    assert found.columns["BA"].tolist() == given.columns["BA"].tolist() == [20.5, 3.25]
    assert found.columns["name"].tolist() == ["Kivimäki", "Ärjä"]
    assert found.lines.tolist() == [2, 3]


def test_excel_sheets_and_their_errors(tmp_path):
    path = tmp_path / "book.xlsx"
    write_xlsx(path)
    with pytest.raises(tables.TableError, match=r"no sheet 'strat' \(--sheet\); did you mean 'strata'"):
        tables.read_table(str(path), sheet="strat")
    with pytest.raises(tables.TableError, match="sheet notes is empty"):
        tables.read_table(str(path))           # the first sheet
    import openpyxl
    book = openpyxl.load_workbook(path)
    book["strata"]["E4"] = "9,5"              # a number stored as text with a decimal comma
    book.save(path)
    with pytest.raises(tables.TableError) as err:
        tables.read_table(str(path), ["BA"], sheet="strata")
    assert "sheet strata, row 4, column BA: '9,5' is not a number" in str(err.value)
    assert "try --decimal ','" in str(err.value)
    assert tables.read_table(str(path), ["BA"], sheet="strata", decimal=",").columns["BA"][1] == 9.5


def test_a_geopackage_in_gives_a_geopackage_out_with_one_polygon_per_stand(tmp_path, capsys):
    geopandas = needs("geopandas", "gis")
    path = tmp_path / "forest.gpkg"
    options = write_gpkg_layers(path)
    result = stands.write_run(str(path), str(tmp_path / "out"), map_figure=str(tmp_path / "out" / "map.png"),
                              **options)
    out = geopandas.read_file(tmp_path / "out" / "stands.gpkg", layer="stands")
    assert out.crs == CRS and len(out) == len(POLYGONS)
    assert out["stand"].tolist() == list(POLYGONS)
    assert [tuple(g.bounds) for g in out.geometry] == [tuple(map(float, b)) for b in POLYGONS.values()]
    for c in result.stands.columns:
        assert out[c].equals(result.stands[c]) or np.array_equal(out[c], result.stands[c], equal_nan=True), c
    assert out["name"].tolist() == ["Kivimäki", "Ärjänsuo", "Öljylampi"]
    with open(tmp_path / "out" / "map.png", "rb") as fh:
        assert fh.read(8) == b"\x89PNG\r\n\x1a\n"
    args = ["stands", str(path), "-o", str(tmp_path / "cli"), "--strata-layer", "puusto", "--csv", "-q"]
    assert cli.main(args) == 2   # the strata layer names its stands KUVIO
    assert "no column stand naming the stand; give the column of the stand identifier with --stand-id" \
        in capsys.readouterr().err
    assert cli.main([*args, "--stand-id", "KUVIO", "--map-column", "stem_wood"]) == 0
    assert f"map {tmp_path / 'cli' / 'map.png'}" in capsys.readouterr().out
    out = geopandas.read_file(tmp_path / "cli" / "stands.gpkg")
    assert out["stem_wood"].tolist() == result.stands["stem_wood"].tolist()


@pytest.mark.parametrize("layers, options, message", [
    (("a", "b"), {}, "several polygon layers; name the stands layer with --layer (its layers: a (polygon), "),
    (("a",), {"layer": "c"}, "no layer 'c' (--layer); its layers: a (polygon)"),
    (("a",), {"strata_layer": "puusto", "stand_id": "KUVIO"}, "no layer 'puusto' (--strata-layer) and no such file"),
    (("a",), {"stand_id": "kuvio"}, "no column 'kuvio' (--stand-id); did you mean 'KUVIO'?"),
])
def test_gis_errors_name_the_layers(tmp_path, layers, options, message):
    needs("geopandas", "gis")
    path = tmp_path / "f.gpkg"
    for layer in layers:
        geo(False).to_file(path, layer=layer, driver="GPKG")
    with pytest.raises(tables.TableError) as err:
        tables.read_table(str(path), **options)
    assert message in str(err.value)


def test_columns_carried_through(tmp_path):
    f = frame()
    default = stands.run(f)
    assert [c for c in default.strata.columns if c in ("name", "owner", "area")] == ["name", "owner"]
    for t in ("strata", "stands", "failures"):   # after each table's own columns
        assert list(getattr(default, t).columns[-2:]) == ["name", "owner"], t
    assert default.stands["owner"].tolist() == [501, 502, 503]
    named = stands.run(f, keep="area,name")
    assert named.stands["area"].tolist() == [2.5, 1.75, 4.125]  # the first stratum's, not a sum
    assert "owner" not in named.strata and "name" in named.strata
    assert not {"name", "owner"} & set(stands.run(f, keep="").stands.columns)
    with pytest.raises(stands.InventoryError, match=r"no column 'nmae' to keep \(--keep\); did you mean 'name'"):
        stands.run(f, keep=["nmae"])
    bad = f.assign(D_gM=f["D_gM"].where(f["stand"] != 12))  # stand 12 fails whole
    result = stands.run(bad)
    assert result.failures["name"].tolist() == ["Öljylampi"]
    assert result.stands["name"].tolist() == ["Kivimäki", "Ärjänsuo", "Öljylampi"]
    first_fails = stands.run(f.assign(name=[f"n{i}" for i in range(5)], BA=[-1.0, 6.0, 9.0, 3.0, 20.0]))
    assert first_fails.stands["name"].tolist() == ["n1", "n2", "n4"]   # its first stratum that succeeded
    none = stands.run(f.assign(D_gM=np.nan, H_gM=np.nan))   # no stratum gets a tree list
    assert len(none.strata) == 0 and none.stands["name"].tolist() == result.stands["name"].tolist()


PLANTED = [  # id, changes to the first row, (column, reason, hint) expected
    ("mm-diameter", {"D_gM": 240.0}, ("D_gM", "above_range", "diameters in mm?")),
    ("m-diameter", {"D_gM": 0.24}, ("D_gM", "below_range", "diameters in m?")),
    ("dm-height", {"H_gM": 205.0}, ("H_gM", "above_range", "heights in dm?")),
    ("basal-area", {"BA": 95.0, "N": 0}, ("BA", "above_range", "")),
    ("site-12", {"site": 12}, ("site", "unknown_code", "")),
    ("site-nan", {"site": np.nan}, ("site", "missing_code", "")),
    ("species-10", {"species": 10}, ("species", "unknown_code", "")),
    ("squat", {"D_gM": 60.0, "H_gM": 9.0}, ("H_gM/D_gM", "ratio_outside", "")),
    ("old-age", {"Age": 600}, ("Age", "above_range", "")),
]


@pytest.mark.parametrize("change, expected", [c[1:] for c in PLANTED], ids=[c[0] for c in PLANTED])
def test_planted_errors_get_their_warnings(change, expected):
    f = frame()
    for k, v in change.items():
        f.loc[0, k] = v
    w = stands.run(f).warnings
    w = w[w["reason"] != "outside_model_range"]   # a stem 205 m tall is not bucked: warned apart
    first = w[w["row"] == 0]
    assert (first["column"].iloc[0], first["reason"].iloc[0], first["hint"].iloc[0]) == expected
    others = set(zip(w["row"], w["column"])) - {(0, expected[0])}
    # a stratum's basal area is also its stand's (row 2's list keeps its BA: no warning)
    assert others == ({(0, "BA_total"), (1, "BA_total")} if "BA" in change else set())
    assert expected[0].split("/")[0] in first["text"].iloc[0]


def test_a_tree_list_off_its_basal_area_says_the_measured_N_is_kept(reference):
    assert len(reference.warnings) == 0          # the pipeline's lists keep BA
    own = stands.run(frame(), model_lists=True)   # the models' own list keeps the measured N
    w = own.warnings
    assert w["row"].tolist() == [2] and w["reason"].tolist() == ["tree_list_ba"]
    row = own.strata[own.strata["row"] == 2]
    assert w["value"].iloc[0] == row["ba"].iloc[0]
    assert "keep the measured N 1100/ha, not BA" in w["text"].iloc[0]
    assert "9 m2/ha" in w["text"].iloc[0]
    # without the measured N the tree list keeps BA and nothing is said
    assert len(stands.run(frame().assign(N=0)).warnings) == 0


def test_strict_ranges_fail_the_strata_that_warn(reference):
    f = frame()
    f.loc[4, "D_gM"] = 300.0
    # the models' own lists: row 2's misses its BA (a tree-list warning)
    loose, strict = stands.run(f, model_lists=True), stands.run(f, strict_ranges=True, model_lists=True)
    assert len(loose.failures) == 0 and len(loose.warnings) == 2
    fl = strict.failures.set_index("row")
    assert fl.loc[[2, 4], "stage"].tolist() == ["tree list", "inputs"]
    assert set(fl["model"]) == {plausibility.MODEL}
    assert fl.loc[4, "text"] == "D_gM 300 cm above the realistic 80 cm: diameters in mm?"
    kept = strict.strata["row"].tolist()
    assert kept == [0, 1, 3]
    pd.testing.assert_frame_equal(strict.strata.reset_index(drop=True),
                                  reference.strata[reference.strata["row"].isin(kept)].reset_index(drop=True))


def test_the_kernel_warns_in_input_rows_with_the_hint_of_a_slip():
    """The warnings of a block name the input's rows (row0 on), and strict
    ranges fail each warned stratum at the inputs stage with its text."""
    table = stands.prepare(frame().assign(N=0))
    tables = stands.kernel.kernel(table, stands.Options(), row0=100)
    assert len(tables["warnings"]) == 0 and list(tables["warnings"].columns) == list(plausibility.COLUMNS)
    tall = table.assign(H_gM=table["H_gM"] * 10)
    w = stands.kernel.kernel(tall, stands.Options(), row0=100)["warnings"]
    w = w[w["reason"] != "outside_model_range"].reset_index(drop=True)   # stems above 150 m: not bucked
    assert w["row"].tolist() == [100, 101, 102, 103, 104]
    assert set(w["hint"]) == {"heights in dm?"} and set(w["reason"]) == {"above_range"}
    f = stands.kernel.kernel(tall, stands.Options(strict_ranges=True), row0=100)["failures"]
    assert f["row"].tolist() == [100, 101, 102, 103, 104] and set(f["stage"]) == {"inputs"}
    assert f["text"].tolist() == w["text"].tolist() and set(f["model"]) == {plausibility.MODEL}


@pytest.mark.parametrize("N, N_model, hint", [
    (1100, 0.0, True),     # the percent-point models keep the measured N, not BA: said in the warning
    (1100, 1.0, True),     # so do the Johnson SB models with N
    (0, 0.0, None),        # N not measured: the list keeps BA, no warning
])
def test_a_tree_list_off_its_basal_area_warns_past_the_tolerance(N, N_model, hint):
    from growcalc import catalogue
    f = frame()
    f.loc[2, "N"] = N
    assert "tree_list_ba" not in set(stands.run(f, N_model=N_model).warnings["reason"])   # the pipeline's keep BA
    run = stands.run(f, N_model=N_model, model_lists=True)
    listed = run.strata.set_index("row")["ba"]
    off = (listed - f["BA"][listed.index]).abs() / f["BA"][listed.index]
    w = run.warnings[run.warnings["reason"] == "tree_list_ba"]
    assert w["row"].tolist() == off.index[off > catalogue.ranges().tree_list_ba].tolist()
    assert (w["row"].tolist() == [2]) == (hint is not None)
    if hint is not None:
        assert ("keep the measured N 1100/ha, not BA" in w["text"].iloc[0]) == hint
        assert bool(w["hint"].iloc[0]) == hint


def test_the_ranges_are_in_the_catalogue_and_described(capsys):
    from growcalc import catalogue
    r = catalogue.ranges()
    assert (r.of("D_gM").low, r.of("D_gM").high, r.of("H_gM").high, r.of("BA").high) == (1, 80, 45, 80)
    assert cli.main(["describe", "ranges"]) == 0
    text = capsys.readouterr().out
    assert all(v.name in text for v in r.variables) and "H_gM/D_gM" in text
    assert cli.main(["describe", "Diameter_distribution_ZRV"]) == 0
    assert "D_gM 1 to 80 cm" in capsys.readouterr().out
    with open(os.path.join(harness.ROOT, "docs", "guide.md"), encoding="utf-8") as fh:
        guide = fh.read()
    assert "## Your data" in guide and all(f"| {reason}" in guide or f"`{reason}`" in guide
                                          for reason in plausibility.REASONS)


def test_the_stands_command_reads_a_spreadsheet_csv_and_warns(tmp_path, capsys):
    throwing_cxx_libraries()   # the summary figure
    path = tmp_path / "inv.csv"
    path.write_bytes(csv_bytes(";", ",", "cp1252"))
    assert cli.main(["stands", str(path), "-o", str(tmp_path / "out"), "--csv", "-q", "--model-lists"]) == 0
    err = capsys.readouterr().err
    assert "warning: input row 2 (stand 11): the tree list's basal area" in err
    assert "1 plausibility warning (tree_list_ba 1)" in err
    assert (tmp_path / "out" / "warnings.csv").exists()
    assert cli.main(["stands", str(path), "-o", str(tmp_path / "o2"), "--sep", ","]) == 2
    assert "try --sep ';' --decimal ','" in capsys.readouterr().err
    assert cli.main(["stands", str(path), "-o", str(tmp_path / "o3"), "--csv", "--strict-ranges", "-q",
                     "--model-lists"]) == 0
    assert pd.read_csv(tmp_path / "o3" / "failures.csv")["model"].tolist() == ["plausibility"]


EVALUATE = [  # id, file bytes, words, exit code, in stderr (or stdout when 0)
    ("latin1-semicolons", "d;h;name\n20,5;18;Kivimäki\n".encode("latin-1"), [], 0, "input_row,"),
    ("forced-utf8", "d;h;name\n20,5;18;Kivimäki\n".encode("latin-1"), ["--encoding", "utf-8"], 2,
     "t.csv line 2, column name: byte 0xe4 is not utf-8 text: looks like cp1252 text: try --encoding cp1252"),
    ("binary", b"\x7fELF\x02\x01\x01\x00\x00\x00", [], 2, "t.csv line 1: a NUL byte"),
    ("misspelt", b"d,H\n20,18\n", [], 2, "t.csv: missing input h: no column h (an input of "
                                         "Biomass_stem_pine_Marklund; or give h=VALUE); did you mean 'H'?"),
]


@pytest.mark.parametrize("content, words, code, message", [c[1:] for c in EVALUATE], ids=[c[0] for c in EVALUATE])
def test_evaluate_shares_the_readers(tmp_path, capsys, content, words, code, message):
    path = tmp_path / "t.csv"
    path.write_bytes(content)
    assert cli.main(["evaluate", "Biomass_stem_pine_Marklund", "-i", str(path), *words]) == code
    out = capsys.readouterr()
    assert message in (out.out if code == 0 else out.err)
    assert "Traceback" not in out.err


def test_evaluate_gives_the_same_numbers_from_a_workbook(tmp_path, capsys):
    openpyxl = needs("openpyxl", "excel")
    book = openpyxl.Workbook()
    book.active.append(["d", "h"])
    book.active.append([20.5, 18.25])
    book.save(tmp_path / "t.xlsx")
    (tmp_path / "t.csv").write_bytes(b"d;h\n20,5;18,25\n")
    outs = []
    for name in ("t.xlsx", "t.csv"):
        assert cli.main(["evaluate", "Biomass_stem_pine_Marklund", "-i", str(tmp_path / name)]) == 0
        outs.append(capsys.readouterr().out)
    assert outs[0] == outs[1] and outs[0].startswith("input_row,")


def test_low_ends_of_diameter_and_basal_area_hold_above_breast_height_only():
    """A young stratum (below breast height) has no basal area and no
    diameter to speak of: no warning; the same values above it warn."""
    t = pd.DataFrame({"stand": [1, 2], "species": [2, 2], "BA": [0.0, 0.0], "N": [2000, 2000],
                      "D_gM": [0.5, 0.5], "H_gM": [0.9, 12.0], "Age": [6, 30], "site": [3, 3]})
    w = stands.run(t).warnings
    assert sorted(zip(w["row"].tolist(), w["column"].tolist())) == [(1, "BA"), (1, "BA_total"), (1, "D_gM")]
