"""A national inventory's outputs: which tree lists are written and how
compactly, resuming that checks what it keeps, and faults while writing
(a full disk, an OUTDIR that cannot be written) that end plainly and resume
to the bytes of a run without them."""

import json
import math
import os
import subprocess
import sys

import numpy as np
import pytest

import harness

pd = pytest.importorskip("pandas", reason="growcalc.stands needs pandas")
pa = pytest.importorskip("pyarrow", reason="the runs write Parquet")
import pyarrow.parquet as pq  # noqa: E402

from growcalc import stands, synthetic  # noqa: E402
from growcalc.stands import figure  # noqa: E402
from growcalc.stands import writing  # noqa: E402

ENV = harness.cli_env()
STAND_TABLES = [t for t in stands.TABLES if t != "trees"]


@pytest.fixture(scope="module")
def inventory(tmp_path_factory):
    """6,000 strata (some failing) in Parquet and CSV, and their tables in memory."""
    folder = tmp_path_factory.mktemp("inventory")
    table = synthetic.inventory(6_000, seed=23, invalid=0.01)
    table.to_parquet(folder / "inv.parquet", row_group_size=1_000)
    table.to_csv(folder / "inv.csv", index=False)
    return folder, table, stands.run(table)


def stand_order(table):
    return list(dict.fromkeys(table["stand"].tolist()))


# --- which tree lists ------------------------------------------------------------------

@pytest.mark.parametrize("lists, every", [("none", 0), ("sample:7", 7), ("sample:1", 1)])
def test_tree_lists_none_and_a_sample_leave_every_stand_table_byte_for_byte(inventory, tmp_path, lists, every):
    folder, table, expect = inventory
    whole = tmp_path / "whole"
    stands.write_run(folder / "inv.parquet", str(whole), chunk=1_500, figure=None)
    out = tmp_path / "out"
    stands.write_run(folder / "inv.parquet", str(out), chunk=1_500, figure=None, tree_lists=lists)
    for t in STAND_TABLES:
        assert harness.tree_of_bytes(out / f"{t}.parquet") == harness.tree_of_bytes(whole / f"{t}.parquet"), t
    # the sample: every N-th stand in input order, whatever the blocks (another chunk, in memory)
    order = stand_order(table)
    chosen = set(order[::every]) if every else set()
    want = expect.trees[expect.trees["stand"].isin(chosen)].reset_index(drop=True)
    pd.testing.assert_frame_equal(stands.run(table, chunk=999, tree_lists=lists).trees, want)
    got = pd.read_parquet(out / "trees")
    pd.testing.assert_frame_equal(got, writing.compact_trees(want), check_dtype=False)
    manifest = json.loads((out / "manifest.json").read_text())
    assert manifest["tables"]["trees"]["rows"] == len(want)
    assert manifest["tables"]["trees"]["classes"] == len(expect.trees)
    assert manifest["trees"] == {"lists": lists, "precision": "float64"}


@pytest.mark.parametrize("lists", ["some", "sample:0", "sample:-3", "sample:2.5", "sample:"])
def test_a_tree_lists_rule_that_is_none_of_the_three_is_refused(inventory, tmp_path, lists):
    folder, table, _ = inventory
    with pytest.raises(ValueError, match="all, none or sample:N"):
        stands.run(table.head(10), tree_lists=lists)
    run = subprocess.run([sys.executable, "-m", "growcalc", "stands", str(folder / "inv.csv"), "-o",
                          str(tmp_path / "out"), "--tree-lists", lists, "-q"], env=ENV,
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 2 and run.stderr.count("\n") == 1 and "sample:N" in run.stderr
    assert not (tmp_path / "out").exists()


# --- the compact tree table --------------------------------------------------------------

def test_the_written_tree_table_gives_back_every_column_bit_for_bit(inventory, tmp_path):
    folder, _, expect = inventory
    for fmt in ("parquet", "csv"):
        out = tmp_path / fmt
        result = stands.write_run(folder / "inv.parquet", str(out), fmt=fmt, chunk=2_000, figure=None)
        stored = pd.read_parquet(out / "trees") if fmt == "parquet" else pd.read_csv(out / "trees.csv")
        assert not set(writing.DERIVED_TREE_COLUMNS) & set(stored.columns)
        pd.testing.assert_frame_equal(stored, writing.compact_trees(expect.trees), check_exact=True,
                                      check_dtype=False)
        # the Result's trees, and the one line of pandas the docs give, put them back exactly
        pd.testing.assert_frame_equal(result.trees, expect.trees, check_exact=True, check_dtype=False)
        t = stored.merge(result.strata[["stand", "stratum", "row", "species", "species_name"]],
                         on=["stand", "stratum"], how="left")
        np.testing.assert_array_equal(t.stems * (math.pi / 40000) * t.d * t.d, expect.trees["ba"])
        np.testing.assert_array_equal(t.stem_wood + t.stem_bark + t.stump + t.roots + t.branches + t.foliage,
                                      expect.trees["total"])
        np.testing.assert_array_equal(expect.trees["total"] * 0.5 * (44 / 12), expect.trees["CO2"])


def test_float32_measures_keep_seven_digits_and_halve_the_table(inventory, tmp_path):
    folder, _, expect = inventory
    sizes = {}
    for precision in writing.TREE_PRECISIONS:
        out = tmp_path / precision
        stands.write_run(folder / "inv.parquet", str(out), chunk=2_000, figure=None, tree_precision=precision)
        sizes[precision] = sum(len(b) for b in harness.tree_of_bytes(out / "trees").values())
        got = pd.read_parquet(out / "trees")
        want = writing.compact_trees(expect.trees)
        for c in want.columns:
            if c in ("stand", "stratum"):
                np.testing.assert_array_equal(got[c], want[c])
            elif precision == "float32":
                assert got[c].dtype == np.float32, c
                np.testing.assert_allclose(got[c].astype(float), want[c], rtol=2.0 ** -24, atol=0, err_msg=c)
            else:
                np.testing.assert_array_equal(got[c], want[c], err_msg=c)
    assert sizes["float32"] < 0.6 * sizes["float64"]


def test_a_part_is_one_zstd_row_group_with_its_text_dictionary_encoded(inventory, tmp_path):
    folder, _, _ = inventory
    out = tmp_path / "out"
    stands.write_run(folder / "inv.parquet", str(out), chunk=2_000, figure=None)
    for t in stands.TABLES:
        path = writing.table_path(str(out), t, "parquet")
        for name in sorted(os.listdir(path)):
            meta = pq.ParquetFile(os.path.join(path, name)).metadata
            assert meta.num_row_groups == 1, (t, name)
            group = meta.row_group(0)
            for j in range(group.num_columns):
                column = group.column(j)
                assert column.compression == "ZSTD", (t, column.path_in_schema)
                if pa.types.is_string(pq.ParquetFile(os.path.join(path, name)).schema_arrow.field(j).type):
                    assert "RLE_DICTIONARY" in column.encodings or "PLAIN_DICTIONARY" in column.encodings


# --- resuming checks what it keeps ---------------------------------------------------------

def killed_run(source, out, fmt, blocks):
    """A run killed with SIGKILL after its first ``blocks`` blocks (in a process of its own)."""
    code = (
        "import os, signal, sys\n"
        "from growcalc import stands\n"
        "def progress(done, total):\n"
        f"    if done >= {blocks * 1_000}: os.kill(os.getpid(), signal.SIGKILL)\n"
        f"stands.write_run({str(source)!r}, {str(out)!r}, fmt={fmt!r}, chunk=1_000, figure=None,"
        " progress=progress)\n")
    run = subprocess.run([sys.executable, "-c", code], env=ENV, capture_output=True, text=True, timeout=300)
    assert run.returncode == -9, run.stderr


@pytest.mark.parametrize("fmt, damage", [("parquet", "truncate"), ("parquet", "delete"), ("csv", "truncate"),
                                         ("csv", "flip a byte")])
def test_resume_after_kill_9_recomputes_a_damaged_part_and_ends_with_the_clean_bytes(inventory, tmp_path, fmt,
                                                                                   damage):
    folder, _, _ = inventory
    whole = tmp_path / "whole"
    stands.write_run(folder / "inv.parquet", str(whole), fmt=fmt, chunk=1_000, figure=None)
    out = tmp_path / "out"
    killed_run(folder / "inv.parquet", out, fmt, 4)
    partial = tmp_path / ".out.partial"
    # the records written whole (the writers may still hold the last blocks, and a record the
    # kill cut short is a hidden temporary file)
    written = sorted(n for n in os.listdir(partial / "_blocks") if n.endswith(".json") and not n.startswith("."))
    assert written and not (partial / writing.SUCCESS).exists()
    record = json.loads((partial / "_blocks" / written[0]).read_text())
    part = partial / record["parts"]["trees"]["path"]
    if damage == "truncate":
        os.truncate(part, part.stat().st_size // 2)
    elif damage == "delete":
        part.unlink()
    else:
        data = bytearray(part.read_bytes())
        data[len(data) // 2] ^= 1
        part.write_bytes(bytes(data))
    (part.parent / f".{part.name}.tmp-99999").write_bytes(b"half a part")   # a write the kill cut short
    stands.write_run(folder / "inv.parquet", str(out), fmt=fmt, chunk=1_000, figure=None, resume=True)
    assert harness.tree_of_bytes(out) == harness.tree_of_bytes(whole)
    manifest = json.loads((out / "manifest.json").read_text())
    for t, entry in manifest["tables"].items():
        assert sum(f["rows"] for f in entry["files"]) == entry["rows"]
        for f in entry["files"]:
            assert writing.file_digest(str(out / f["path"])) == {"bytes": f["bytes"], "sha256": f["sha256"]}


class Stop(KeyboardInterrupt):
    pass


def stop_once(monkeypatch, owner, name, when=lambda *a: True):
    """``owner.name`` raises KeyboardInterrupt the first time ``when`` holds."""
    real = getattr(owner, name)
    state = {"stopped": False}

    def patched(*args, **kwargs):
        if not state["stopped"] and when(*args):
            state["stopped"] = True
            raise Stop
        return real(*args, **kwargs)
    monkeypatch.setattr(owner, name, patched)
    return state


PHASES = {
    # tables being joined: trees.csv written, strata.csv not yet
    "joining": lambda mp: stop_once(mp, writing.RunDirectory, "_join_csv", lambda self, table, r: table == "strata"),
    # tables joined, the figure being drawn
    "figure": lambda mp: stop_once(mp, figure, "stands_figure"),
    # manifest and _SUCCESS written, the parts being removed
    "cleaning": lambda mp: stop_once(mp, writing.shutil, "rmtree",
                                     lambda path, *a: str(path).endswith(writing._BLOCKS)),
    # everything removed, the directory about to be moved into place
    "moving": lambda mp: stop_once(mp, writing.os, "rename", lambda a, b: str(a).endswith(".partial")),
}


@pytest.mark.skipif(harness.SANITIZED, reason="the figure is drawn by the release run")
@pytest.mark.parametrize("fmt, phase", [("csv", p) for p in sorted(PHASES)]
                         + [("parquet", p) for p in sorted(PHASES) if p != "joining"])
def test_a_run_stopped_while_finishing_resumes_to_the_bytes_of_a_clean_run(inventory, tmp_path, monkeypatch,
                                                                          fmt, phase):
    folder, _, _ = inventory
    whole = tmp_path / "whole"
    stands.write_run(folder / "inv.csv", str(whole), fmt=fmt, chunk=2_000, figure=str(whole / "summary.png"))
    out = tmp_path / "out"
    with monkeypatch.context() as mp:
        state = PHASES[phase](mp)
        with pytest.raises(Stop):
            stands.write_run(folder / "inv.csv", str(out), fmt=fmt, chunk=2_000, figure=str(out / "summary.png"))
        assert state["stopped"]
    assert not out.exists()
    result = stands.write_run(folder / "inv.csv", str(out), fmt=fmt, chunk=2_000, figure=str(out / "summary.png"),
                              resume=True)
    assert harness.tree_of_bytes(out) == harness.tree_of_bytes(whole)
    assert result.counts["trees"] == json.loads((whole / "manifest.json").read_text())["tables"]["trees"]["rows"]
    assert not (tmp_path / ".out.partial").exists()


# --- faults while writing ---------------------------------------------------------------

FILE_LIMIT = (
    "import resource, runpy, signal, sys\n"
    "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
    "limit = int(sys.argv.pop(1))\n"
    "resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.RLIM_INFINITY))\n"
    "sys.argv[0] = 'growcalc'\n"
    "runpy.run_module('growcalc', run_name='__main__')\n")


def cli(*args, limit=None):
    command = [sys.executable, "-m", "growcalc"] if limit is None else [sys.executable, "-c", FILE_LIMIT, str(limit)]
    return subprocess.run([*command, *args], env=ENV, capture_output=True, text=True, timeout=600)


def nothing_finished(root):
    for folder, _, files in os.walk(root):
        assert writing.SUCCESS not in files and writing.MANIFEST not in files, folder


CLUSTER = pytest.mark.skipif(harness.SANITIZED, reason="Dask worker processes under the sanitizers are too slow")


@pytest.mark.parametrize("where", ["here", pytest.param("dask", marks=CLUSTER)])
@pytest.mark.parametrize("fmt", ["parquet", "csv"])
def test_a_full_disk_ends_plainly_and_resume_completes_it(inventory, tmp_path, fmt, where):
    """A limit on the size of a file (RLIMIT_FSIZE, its signal ignored) fails
    the first write past it, as a full disk does."""
    if where == "dask":
        pytest.importorskip("distributed", reason="--workers needs dask.distributed")
    folder, _, _ = inventory
    args = [str(folder / "inv.parquet"), "--chunk", "2000", "-q", "--figure", str(tmp_path / "fig.svg")] \
        + (["--csv"] if fmt == "csv" else []) + (["--workers", "2"] if where == "dask" else [])
    clean = cli("stands", *args, "-o", str(tmp_path / "clean"))
    assert clean.returncode == 0, clean.stderr
    # more than a block's stand tables, less than its tree list (or, with CSV, the joined trees.csv)
    limit = 150_000 if fmt == "parquet" else 2_000_000
    full = cli("stands", *args, "-o", str(tmp_path / "out"), limit=limit)
    assert full.returncode == 3, full.stderr
    assert full.stderr.count("\n") == 1 and "File too large" in full.stderr and "Traceback" not in full.stderr
    assert "cannot write" in full.stderr and str(tmp_path) in full.stderr
    assert not (tmp_path / "out").exists()
    nothing_finished(tmp_path / ".out.partial")
    done = cli("stands", *args, "-o", str(tmp_path / "out"), "--resume")
    assert done.returncode == 0, done.stderr
    assert harness.tree_of_bytes(tmp_path / "out") == harness.tree_of_bytes(tmp_path / "clean")


@pytest.mark.parametrize("where", ["here", pytest.param("dask", marks=CLUSTER)])
def test_an_outdir_that_cannot_be_written_ends_plainly(inventory, tmp_path, where):
    if where == "dask":
        pytest.importorskip("distributed", reason="--workers needs dask.distributed")
    folder, _, _ = inventory
    (tmp_path / "a file").write_text("not a directory")
    extra = ["--workers", "2"] if where == "dask" else []
    for outdir in [tmp_path / "a file" / "out"] + ([] if os.geteuid() == 0 else [tmp_path / "locked" / "out"]):
        if outdir.parent.name == "locked":
            outdir.parent.mkdir()
            outdir.parent.chmod(0o500)
        run = cli("stands", str(folder / "inv.parquet"), "-o", str(outdir), "-q", *extra)
        assert run.returncode == 3, run.stderr
        assert run.stderr.count("\n") == 1 and "cannot write" in run.stderr and "Traceback" not in run.stderr
        assert not outdir.exists()


@CLUSTER
def test_dask_partitions_and_samples_give_the_local_tables_byte_for_byte(inventory, tmp_path):
    """The default partitioning on a cluster (several tasks a worker) and a
    sample of tree lists over partitions that cut stands: the joined CSV
    tables are those of the local run, byte for byte."""
    pytest.importorskip("distributed", reason="--workers needs dask.distributed")
    folder, _, _ = inventory
    tables = [os.path.basename(writing.table_path("", t, "csv")) for t in stands.TABLES] + ["units.csv"]
    for extra in ([], ["--tree-lists", "sample:3", "--chunk", "700"]):
        here = cli("stands", str(folder / "inv.parquet"), "-o", str(tmp_path / "here"), "--csv", "-q", *extra)
        there = cli("stands", str(folder / "inv.parquet"), "-o", str(tmp_path / "there"), "--csv", "-q",
                    "--workers", "2", *extra)
        assert here.returncode == 0 and there.returncode == 0, here.stderr + there.stderr
        for name in tables:
            assert (tmp_path / "here" / name).read_bytes() == (tmp_path / "there" / name).read_bytes(), (extra, name)
        manifest = json.loads((tmp_path / "there" / "manifest.json").read_text())
        assert manifest["blocks"]["strata"] == (700 if extra else stands.running.MIN_PARTITION)


@pytest.mark.parametrize("text, spans", [
    (b'a,b\n1,2\n', False),
    (b'a,b\n"x, y",2\n', False),                        # separator inside quotes
    (b'a,b\n"say ""hi""",2\n', False),                  # doubled quotes
    (b'a,b\n"two\nlines",2\n', True),
    (b'a,b\r\n"two\r\nlines",2\r\n', True),
    (b'a,b\n1,"open at the end\n', True),
])
def test_quoted_line_breaks_found_from_quote_parity(tmp_path, text, spans):
    path = tmp_path / "t.csv"
    path.write_bytes(text)
    assert stands.reading.quoted_line_breaks(str(path)) is spans
    # the same across the edges of the blocks it reads
    assert stands.reading.quoted_line_breaks(str(path), block=3) is spans


def test_dask_reads_quoted_fields_that_span_lines_as_the_local_run(tmp_path):
    """dask's read_csv cuts a file at byte offsets, inside a quoted field that
    spans lines: such a file is read whole and run in the same blocks."""
    pytest.importorskip("distributed", reason="--workers needs dask.distributed")
    table = synthetic.inventory(3_000, seed=5)
    # notes of many lines in most of the file's bytes: dask's block edges fall inside them
    table["note"] = ['a line, "quoted"\n' * 20 if k % 2 == 0 else "plain" for k in range(len(table))]
    table.to_csv(tmp_path / "notes.csv", index=False)
    runs = {}
    for where, extra in (("here", []), ("there", ["--workers", "2"])):
        runs[where] = cli("stands", str(tmp_path / "notes.csv"), "-o", str(tmp_path / where), "--csv", "-q",
                          "--chunk", "300", "--no-figures", *extra)
        assert runs[where].returncode == 0, runs[where].stderr
    for t in stands.TABLES:
        name = os.path.basename(writing.table_path("", t, "csv"))
        assert (tmp_path / "here" / name).read_bytes() == (tmp_path / "there" / name).read_bytes(), name
