"""Hostile inputs to the stand pipeline, each with the exact answer it must
get: the command line one line on stderr and its exit code, Python an
InventoryError, odd strata a failure row or a warning of their own, and
CSV files read by records (quoted newlines, long fields) at any block
size."""

import os
import subprocess
import sys

import numpy as np
import pytest

import harness

pd = pytest.importorskip("pandas", reason="growcalc.stands needs pandas")
pytest.importorskip("pyarrow", reason="the streamed reader needs pyarrow")

from growcalc import assessment, stands  # noqa: E402

ENV = harness.cli_env()
EXAMPLE = os.path.join(harness.ROOT, "examples", "stands.csv")
ROWS = [  # stand, species, BA, N, D_gM, H_gM, Age, site
    ("a", 1, 14.0, 0, 18.0, 16.0, 60, 3), ("a", 2, 6.0, 0, 14.0, 12.0, 60, 3),
    ("b", 3, 9.0, 0, 22.0, 20.0, 45, 2), ("c", 1, 3.0, 0, 11.0, 9.0, 30, 4),
]
COLUMNS = ["stand", "species", "BA", "N", "D_gM", "H_gM", "Age", "site"]


def frame(rows=ROWS, **columns):
    return pd.DataFrame(rows, columns=COLUMNS).assign(**columns)


def cli(*args):
    return subprocess.run([sys.executable, "-m", "growcalc", "stands", *args], env=ENV,
                          capture_output=True, text=True, timeout=300)


# --- the command line: one line, exit 2 ---------------------------------------------

CLI_CASES = [  # id, arguments after INPUT -o OUTDIR, the whole stderr line
    ("chunk-negative", ["--chunk", "-5"], "growcalc stands: error: argument --chunk: a whole number of at "
                                          "least 1, not '-5' (see growcalc stands --help)"),
    ("chunk-zero", ["--chunk", "0"], "growcalc stands: error: argument --chunk: a whole number of at least 1, "
                                     "not '0' (see growcalc stands --help)"),
    ("workers-zero", ["--workers", "0"], "growcalc stands: error: argument --workers: a whole number of at "
                                         "least 1, not '0' (see growcalc stands --help)"),
    ("prefix-resume", ["--resum"], "growcalc stands: error: unrecognized arguments: --resum; did you mean "
                                   "--resume, ..."),   # the closest names follow: the line's start is exact
    ("class-width-zero", ["--class-width", "0"],
     "growcalc stands: class width must be a number from 0.1 to 50 cm, not 0"),
    ("class-width-tiny", ["--class-width", "1e-9"],
     "growcalc stands: class width must be a number from 0.1 to 50 cm, not 1e-09"),
    ("temperature-sum-nan", ["--temperature-sum", "nan"],
     "growcalc stands: temperature sum must be a number from 1 to 5000 degree days, not nan"),
    ("soil-9", ["--soil", "9"], "growcalc stands: error: argument --soil: --soil '9' is not a soil (the soils: "
                                "mineral (0), peatland (1)) (see growcalc stands --help)"),
]


@pytest.mark.parametrize("args, line", [c[1:] for c in CLI_CASES], ids=[c[0] for c in CLI_CASES])
def test_command_line_refusals_are_one_line_and_exit_2(tmp_path, args, line):
    run = cli(EXAMPLE, "-o", str(tmp_path / "out"), "-q", *args)
    said = run.stderr.strip()
    if line.endswith("..."):
        said, line = said[:len(line) - 3] + "...", line
        assert "\n" not in run.stderr.strip()
    assert (run.returncode, said) == (2, line), run.stderr
    assert not (tmp_path / "out" / "_SUCCESS").exists()


def test_bad_stand_identifiers_in_files_are_one_line_and_exit_2(tmp_path):
    binary = frame(stand=[b"\xff\xfe", b"\xff\xfe", b"b", b"c"])
    binary.to_parquet(tmp_path / "binary.parquet")
    run = cli(str(tmp_path / "binary.parquet"), "-o", str(tmp_path / "out"), "-q")
    assert (run.returncode, run.stderr.strip()) == (
        2, f"growcalc stands: {tmp_path / 'binary.parquet'} row 0, column stand: b'\\xff\\xfe' is not UTF-8 text")
    # a field longer than the csv module's default limit before a bad cell: the line is named
    long = frame(note=["x" * 300_000, "", "", ""], Age=[60, 60, "old", 30])
    long.to_csv(tmp_path / "long.csv", index=False)
    run = cli(str(tmp_path / "long.csv"), "-o", str(tmp_path / "out2"), "-q")
    assert (run.returncode, run.stderr.strip()) == (
        2, f"growcalc stands: {tmp_path / 'long.csv'} line 4, column Age: 'old' is not a number")


# --- Python: InventoryError naming the input ----------------------------------------

PYTHON_CASES = [  # id, the run's source and keywords, the message
    ("chunk-zero", lambda: (frame(), {"chunk": 0}), "chunk must be a whole number of at least 1, not 0"),
    ("chunk-float", lambda: (frame(), {"chunk": 2.5}), "chunk must be a whole number of at least 1, not 2.5"),
    ("class-width", lambda: (frame(), {"class_width": 0.0}), "class width must be a number from 0.1 to 50 cm, not 0"),
    ("duplicate-columns", lambda: (pd.concat([frame(), frame()[["BA"]]], axis=1), {}),
     "stand table: column 'BA' appears twice; give each column once"),
    ("mixed-ids", lambda: (frame(stand=[1, 1, "1", "2"]), {}),
     "stand table, column stand: mixes numbers and text (row 0: 1, row 2: '1'); give every identifier as "
     "text or every one as a number"),
    ("binary-ids", lambda: (frame(stand=[b"\xff", b"\xff", b"b", b"c"]), {}),
     "stand table row 0, column stand: b'\\xff' is not UTF-8 text"),
]


@pytest.mark.parametrize("make, message", [c[1:] for c in PYTHON_CASES], ids=[c[0] for c in PYTHON_CASES])
def test_python_refusals_are_inventory_errors(make, message):
    source, kwargs = make()
    with pytest.raises(stands.InventoryError) as err:
        stands.run(source, **kwargs)
    assert str(err.value) == message


@pytest.mark.parametrize("field, value, message", [
    ("region", 4.0, "region 4 is not a code of region (1 southern, 2 middle, 3 northern)"),
    ("region", float("nan"), "region nan is not a code of region (1 southern, 2 middle, 3 northern)"),
    ("soil", 9.0, "soil 9 is not a code of soil (0 mineral, 1 peatland)"),
    ("young_classes", -1, "young classes must be from 1 to 100, not -1"),
])
def test_assessment_settings_outside_their_codes_are_refused_when_made(field, value, message):
    with pytest.raises(ValueError) as err:
        assessment.Settings(**{field: value})
    assert str(err.value) == message


def test_stand_identifiers_are_read_one_way(tmp_path):
    """Whole numbers stay numbers (1.0 is 1), text stays text (bytes decoded),
    the same from a DataFrame, CSV and Parquet."""
    whole = frame(stand=[1, 1, 2, 3])
    kinds = {"ints": whole, "floats": frame(stand=[1.0, 1.0, 2.0, 3.0])}
    whole.to_csv(tmp_path / "w.csv", index=False)
    whole.to_parquet(tmp_path / "w.parquet")
    for name, source in [*kinds.items(), ("csv", tmp_path / "w.csv"), ("parquet", tmp_path / "w.parquet")]:
        ids = stands.run(source).stands["stand"]
        assert ids.tolist() == [1, 2, 3] and ids.dtype == np.int64, name
    text = frame(stand=["1", "1", "2", "x"])
    encoded = frame(stand=[b"1", b"1", b"2", b"x"])
    text.to_parquet(tmp_path / "t.parquet")
    encoded.to_parquet(tmp_path / "b.parquet")
    for name, source in [("text", text), ("bytes", encoded), ("parquet", tmp_path / "t.parquet"),
                         ("binary parquet", tmp_path / "b.parquet")]:
        assert stands.run(source).stands["stand"].tolist() == ["1", "2", "x"], name


# --- odd strata: one failure row, or a warning of their own ----------------------------

STRATUM_CASES = [  # id, changes to stratum 3 (stand c), failure (stage, text start) or None
    ("species-1.5", {"species": 1.5}, ("inputs", "species 1.5 is not a code of species (1 pine, ")),
    ("site-3.7", {"site": 3.7}, ("inputs", "site 3.7 is not a code of site_type (1 OMaT, ")),
    ("D_gM-minus-inf", {"D_gM": -np.inf}, ("inputs", "D_gM=-inf is out of range (|D_gM| above 1e+150)")),
    ("D_gM-missing", {"D_gM": np.nan}, ("inputs", "D_gM is missing (a stratum above breast height needs D_gM, "
                                                  "or N for a tree list by height class)")),
    ("N-too-few", {"N": 1e-3}, ("tree list", "N=0.001 stems/ha is too few for a diameter class of 2 cm")),
    ("H_gM-at-breast-height", {"H_gM": 1.3}, ("height", "H_gM=1.3 m is not above breast height (1.3 m)")),
    ("region-4", {"region": 4.0}, ("inputs", "region 4 is not a code of region (1 southern, 2 middle, 3 northern)")),
]


@pytest.mark.parametrize("change, expected", [c[1:] for c in STRATUM_CASES], ids=[c[0] for c in STRATUM_CASES])
def test_an_odd_stratum_gets_one_failure_row_in_the_words_of_its_inputs(change, expected):
    f = frame()
    for k, v in change.items():
        f[k] = f[k].astype(float) if k in f else np.nan
        f.loc[3, k] = v
    r = stands.run(f)
    assert len(r.failures) == 1 and r.failures["row"].tolist() == [3]
    stage, text = r.failures["stage"].iloc[0], r.failures["text"].iloc[0]
    assert (stage, text[:len(expected[1])]) == expected, text
    assert r.stands.set_index("stand").loc["c", "failed"] == 1
    assert r.strata["row"].tolist() == [0, 1, 2]


def test_outputs_outside_their_physical_range_are_warned_not_given():
    r = stands.run(frame(Age=[1, 60, 45, 30], BA_total=[10.0, np.nan, np.nan, np.nan]))
    w = r.warnings[r.warnings["row"] == 0]
    assert w["reason"].tolist() == ["below_stratum_ba", "outside_model_range"]
    assert w["text"].iloc[0] == ("BA_total 10 m2/ha is below the stratum's BA 14 m2/ha: the stand's basal "
                                 "area holds every stratum's")
    assert "stem basic density" in w["text"].iloc[1] and "of Biomass_tree_ZRV at Age 1" in w["text"].iloc[1]
    missing = r.trees["density"].isna().groupby(r.trees["row"]).sum()
    assert missing.loc[0] > 0 and (missing.loc[[1, 2, 3]] == 0).all()   # the negative ones of row 0
    assert (r.trees["density"].dropna() > 0).all()


# --- CSV by records ----------------------------------------------------------------------

def test_csv_records_with_quoted_newlines_and_long_fields_at_any_block_size(tmp_path):
    rows = [(f"s{k // 2}", 1 + k % 3, 10.0 + k % 7, 0, 15.0 + k % 5, 14.0 + k % 4, 50, 3) for k in range(60)]
    notes = ['two\nlines, "quoted"' if k % 4 == 0 else "x" * 200_000 if k == 31 else "plain"
             for k in range(60)]
    f = frame(rows, remark=notes)
    path = tmp_path / "notes.csv"
    f.to_csv(path, index=False)
    assert pd.read_csv(path)["remark"].tolist() == notes
    whole = stands.run(f)
    for chunk in (7, 100_000):
        streamed = stands.run(path, chunk=chunk)
        for name in ("strata", "stands", "failures"):
            pd.testing.assert_frame_equal(getattr(streamed, name), getattr(whole, name), check_dtype=False)
        assert streamed.strata["remark"].tolist() == notes


def test_missing_cells_read_alike_in_every_dialect(tmp_path):
    """'', '-', 'na', 'N/A', 'NaN', 'null' and 'None' are missing in a comma
    CSV (streamed) and a semicolon CSV with decimal commas (read whole)."""
    blanks = ["", "-", "na", "N/A"]
    f = frame(N=blanks, A=["NaN", "null", "None", "#N/A"])
    f.to_csv(tmp_path / "comma.csv", index=False)
    f.to_csv(tmp_path / "semicolon.csv", index=False, sep=";", decimal=",")
    expect = stands.run(frame(N=0.0, A=0.0))
    for name in ("comma.csv", "semicolon.csv"):
        got = stands.run(tmp_path / name)
        pd.testing.assert_frame_equal(got.strata, expect.strata, check_dtype=False)


def test_volumes_of_a_stratum_with_biomass_but_no_stem_volume_are_not_estimated():
    def height(d, columns):   # the first class a sapling below breast height: biomass, no taper curve
        h = 1.3 + 0.5 * np.asarray(d)
        h[0] = 1.0
        return h
    r = stands.run(frame(), height=height)
    st = r.strata.set_index("row")
    assert np.isnan(st.loc[0, "stem_volume"]) and np.isnan(st.loc[0, "value"]) and st.loc[0, "total"] > 0
    assert st.loc[[1, 2, 3], "stem_volume"].gt(0).all()
    a = r.stands.set_index("stand")
    assert np.isnan(a.loc["a", "stem_volume"]) and a.loc["b", "stem_volume"] > 0   # not 0, not stratum 1's alone
    w = r.warnings[(r.warnings["row"] == 0) & (r.warnings["column"] == "stem_volume")]
    assert w["reason"].tolist() == ["outside_model_range"]
    assert w["text"].iloc[0].startswith("no stem volume for the class of d ")
    assert w["text"].iloc[0].endswith("the taper curves hold for heights above breast height (1.3 m) up to "
                                      "150 m; the stratum's volumes and values are not estimated")
