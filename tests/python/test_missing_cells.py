"""One rule for missing cells in every reader: the texts a planner's
spreadsheet writes for an empty cell ('', 'NA', 'N/A', '-', ...) read as
missing alike in a comma, semicolon or tab CSV, an Excel workbook and a
Parquet file, in numeric, code, identifier and carried columns (the R
package's reader: r/tests/testthat/test-stands-missing-cells.R)."""

import os
import re

import numpy as np
import pytest

import harness  # noqa: F401  (puts the package on the path)

pd = pytest.importorskip("pandas", reason="growcalc.stands needs pandas")

from growcalc import cells, stands, tables  # noqa: E402

# Every missing text, and spellings of them a spreadsheet or a hand may give.
TEXTS = [*cells.MISSING_CELLS, "NA", "N/A", "N/a", " n/a ", "NaN", "NAN", "#N/A", "Null", "NONE", "  "]
HEADER = ["stand", "stratum", "species", "BA", "N", "D_gM", "H_gM", "Age", "site", "BA_total", "note",
          "owner"]


def rows(text):
    """Three strata of two stands; the first stratum's N, BA_total, note and
    owner cells hold ``text``."""
    return [["s1", "1", "1", "14.25", text, "24.0", "20.5", "65", "3", text, text, text],
            ["s1", "2", "2", "6.5", "800", "18.0", "16.5", "60", "3", "", "by the lake", "501"],
            ["s2", "1", "2", "9.0", "1100", "16.0", "15.0", "45", "2", "9.0", "x", "502"]]


def write_csv(path, table, sep, decimal):
    def cell(c):
        return c.replace(".", ",") if decimal == "," and re.fullmatch(r"-?\d+\.\d+", c) else c
    with open(path, "w", encoding="utf-8", newline="") as fh:
        for r in table:
            fh.write(sep.join(cell(c) for c in r) + "\n")


def write_excel(path, table, numbers):
    openpyxl = pytest.importorskip("openpyxl")
    book = openpyxl.Workbook()
    sheet = book.active
    for r in table:   # numbers stored as numbers, the rest as text (an empty text: an empty cell)
        sheet.append([float(c) if numbers and re.fullmatch(r"-?\d+(\.\d+)?", c) else (c or None) for c in r])
    book.save(path)


def write_parquet(path, table):
    pa = pytest.importorskip("pyarrow")
    import pyarrow.parquet as pq
    columns = {name: list(col) for name, col in zip(table[0], zip(*table[1:]))}
    columns["stratum"] = [int(v) for v in columns["stratum"]]   # identifiers typed, the rest text
    pq.write_table(pa.table(columns), path)


DIALECTS = {
    "comma CSV (streamed)": lambda p, t: write_csv(p + ".csv", t, ",", "."),
    "semicolon CSV, decimal comma": lambda p, t: write_csv(p + ".csv", t, ";", ","),
    "tab CSV": lambda p, t: write_csv(p + ".csv", t, "\t", "."),
    "Excel, numbers as numbers": lambda p, t: write_excel(p + ".xlsx", t, True),
    "Excel, every cell text": lambda p, t: write_excel(p + ".xlsx", t, False),
    "Parquet of texts": lambda p, t: write_parquet(p + ".parquet", t),
}


def read(tmp_path, dialect, table, name="strata"):
    base = str(tmp_path / (name + re.sub(r"\W+", "_", dialect)))
    DIALECTS[dialect](base, table)
    path = next(base + ext for ext in (".csv", ".xlsx", ".parquet") if os.path.exists(base + ext))
    return stands.read_inventory(path)


@pytest.mark.parametrize("dialect", DIALECTS)
@pytest.mark.parametrize("text", TEXTS)
def test_a_missing_cell_reads_as_missing_in_every_dialect(tmp_path, dialect, text):
    inv = read(tmp_path, dialect, [HEADER, *rows(text)])
    first = inv.iloc[0]
    assert np.isnan(first["N"]) and np.isnan(first["BA_total"])   # missing: the kernel completes them
    assert first["note"] == ""                     # a missing text
    assert list(inv["note"][1:]) == ["by the lake", "x"]
    assert [str(v) for v in inv["owner"]] == ["", "501", "502"]   # whole numbers with a gap
    assert inv["stand"].tolist() == ["s1", "s1", "s2"] and inv["stratum"].tolist() == [1, 2, 1]


@pytest.mark.parametrize("dialect", DIALECTS)
def test_every_dialect_reads_the_missing_cells_as_the_comma_csv(tmp_path, dialect):
    table = [HEADER, *rows("N/A"), *[[{"s1": "s3", "s2": "s4"}[r[0]], *r[1:]] for r in rows("-")]]
    want = read(tmp_path, "comma CSV (streamed)", table, "want")
    got = read(tmp_path, dialect, table)
    pd.testing.assert_frame_equal(got, want, check_dtype=False)


@pytest.mark.parametrize("dialect", DIALECTS)
@pytest.mark.parametrize("text", ["", "NA", "n/a", "-"])
def test_a_stand_identifier_that_is_missing_is_refused_in_every_dialect(tmp_path, dialect, text):
    table = [HEADER, *rows("1")]
    table[2][0] = text
    with pytest.raises(stands.InventoryError, match="column stand: no stand identifier"):
        read(tmp_path, dialect, table)


@pytest.mark.parametrize("text", ["NA", "N/A", " n/a ", "-", "None"])
def test_a_missing_code_is_missing_not_a_wrong_name(tmp_path, text):
    table = [HEADER, *rows("1")]
    table[2][8] = text                 # the site code of a stratum
    for dialect in ("comma CSV (streamed)", "semicolon CSV, decimal comma"):
        assert np.isnan(read(tmp_path, dialect, table)["site"].iloc[1])


@pytest.mark.parametrize("text, missing", [(t, True) for t in TEXTS] + [
    ("0", False), ("n", False), ("a", False), ("nana", False), ("N/A2", False), ("--", False), ("x", False)])
def test_the_rule(text, missing):
    assert cells.is_missing(text) is missing
    if missing:
        assert np.isnan(cells.number(text))
        assert np.isnan(tables.numeric_column([text], "N", lambda i: "here")[0])


def test_the_exact_spellings_readers_take_are_missing_cells():
    spellings = cells.missing_spellings()
    assert all(cells.is_missing(t) for t in spellings)
    assert {t.lower() for t in spellings} == set(cells.MISSING_CELLS)
