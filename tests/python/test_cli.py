"""The command line, run as the user runs it: python -m growcalc."""

import csv
import io
import json
import os
import struct
import subprocess
import sys

import pytest

import harness
from harness import catalogue

MARKLUND = "Biomass_stem_pine_Marklund"
ENV = dict(os.environ, PYTHONPATH=os.path.join(harness.ROOT, "python"), MPLBACKEND="Agg")
if harness.SANITIZED and ENV.get("LD_PRELOAD"):
    # Matplotlib's C++ extensions throw; the sanitizer runtime preloaded into
    # an interpreter that is not linked with libstdc++ needs it loaded too.
    stdcxx = subprocess.run(["g++", "-print-file-name=libstdc++.so"], capture_output=True,
                            text=True).stdout.strip()
    ENV["LD_PRELOAD"] += " " + os.path.realpath(stdcxx)


def growcalc(*args):
    return subprocess.run([sys.executable, "-m", "growcalc", *args], env=ENV,
                          capture_output=True, text=True, timeout=120)


def png_size(path):
    with open(path, "rb") as fh:
        head = fh.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR", "not a PNG file"
    return struct.unpack(">II", head[16:24])


def test_list_filters_by_library_and_family():
    run = growcalc("list", "--library", "seedcalc", "--names")
    assert run.returncode == 0, run.stderr
    assert run.stdout.split() == catalogue.exports("seedcalc")
    run = growcalc("list", "--family", "marklund")
    assert run.returncode == 0 and MARKLUND in run.stdout
    assert all(line.startswith("#") or "Marklund" in line for line in run.stdout.splitlines())
    assert growcalc("list", "no_such_model_anywhere").returncode == 1


def test_describe_shows_inputs_units_outputs_and_checks():
    run = growcalc("describe", MARKLUND)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    assert any(line.split()[:2] == ["d", "cm"] for line in lines)
    assert any(line.split()[:2] == ["h", "m"] for line in lines)
    assert "biomass" in run.stdout and "'h<=0(h=%g) '" in run.stdout
    doc = json.loads(growcalc("describe", MARKLUND, "--json").stdout)
    assert [i["name"] for i in doc["inputs"]] == ["d", "h"] and doc["multiplier"] is True


def test_call_as_table_json_and_csv():
    run = growcalc("call", MARKLUND, "d=20", "h=18")
    assert run.returncode == 0 and run.stdout.strip() == "biomass = 104.64298945189233 kg"
    doc = json.loads(growcalc("call", MARKLUND, "d=20", "--json", "h=18").stdout)
    assert doc == {"model": MARKLUND, "inputs": {"d": 20.0, "h": 18.0}, "result": 104.64298945189233}
    rows = list(csv.reader(io.StringIO(growcalc("call", MARKLUND, "d=20", "h=18", "--csv",
                                                "--multiplier", "0.001").stdout)))
    assert rows == [["biomass"], ["0.10464298945189233"]]


def test_call_of_a_row_model_prints_every_row():
    args = ["call", "Thinning_limits_KV_ZRV", "H=16", "G=30", "species=2", "q=5", "region=1",
            "site=2", "soil=0", "r=10"]
    doc = json.loads(growcalc(*args, "--json").stdout)
    assert len(doc["result"]) == 1 and doc["result"][0]["q"] == 5.0
    table = growcalc(*args).stdout.splitlines()
    assert table[-1] == "1 row" and len(table) == 3


@pytest.mark.parametrize("args, code, message", [
    (["call", MARKLUND, "d=20", "h=0"], 1, "h<=0(h=0)"),
    (["call", MARKLUND, "d=20", "h=-2.5"], 1, "h<=0(h=-2.5)"),
    (["call", "Biomass_stem_pine_Marklnd", "d=20", "h=18"], 2, f"did you mean {MARKLUND}"),
    (["describe", "biomass_stem_pine_marklund"], 2, MARKLUND),
    (["call", MARKLUND, "d=20", "h=abc"], 2, "h='abc' is not a number"),
    (["call", MARKLUND, "d=20"], 2, "missing input h"),
    (["call", MARKLUND, "d=20", "h=18", "x=1"], 2, "no input 'x'"),
    (["call", MARKLUND, "d=20", "h"], 2, "expected name=value"),
    (["plot", MARKLUND, "d=20", "h=18", "-o", "x.png"], 2, "does not give tree classes"),
    (["nosuchcommand"], 2, "invalid choice"),
])
def test_errors_go_to_stderr_with_an_exit_code(args, code, message):
    run = growcalc(*args)
    assert run.returncode == code
    assert message in run.stderr and run.stdout == ""


PLOT_CASES = [
    ("Diameter_distribution_spruce_Weibull_Kilkki",
     ["BA=20", "D_gM=25", "class_width=2", "max_class_count=30", "min_class_N=1"]),
    ("Height_distribution_young_pine_Weibull_Siipilehto",
     ["H_gM=4", "H_x=5", "N=2000", "class_width=0.2", "max_class_count=60"]),
]


def known(name):
    if name not in catalogue.by_name():
        pytest.skip(f"{name} is not in the catalogue yet")


@pytest.mark.parametrize("name, inputs", PLOT_CASES)
def test_plot_of_a_distribution(tmp_path, name, inputs):
    known(name)
    out = tmp_path / "dist.png"
    run = growcalc("plot", name, *inputs, "-o", str(out))
    assert run.returncode == 0, run.stderr
    width, height = png_size(out)
    assert 600 <= width <= 2000 and 400 <= height <= 1500
    assert out.stat().st_size > 10_000


def test_plot_of_a_rejected_distribution_writes_nothing(tmp_path):
    name, inputs = PLOT_CASES[0]
    known(name)
    out = tmp_path / "dist.png"
    run = growcalc("plot", name, "BA=0", *inputs[1:], "-o", str(out))
    assert run.returncode == 1 and "BA<=0(BA=0)" in run.stderr and not out.exists()


def test_stem_plot_and_bucking(tmp_path):
    try:
        harness_stemcut = __import__("growcalc").extension("stemcut")
    except ImportError:
        pytest.skip("the stemcut module is not built")
    out = tmp_path / "stem.png"
    run = growcalc("plot", "stem", "species=1", "dbh=20", "height=18", "step=1",
                   "--log", "1:15:4:500", "--log", "2:8:3:300", "-o", str(out))
    assert run.returncode == 0, run.stderr
    width, height = png_size(out)
    assert 600 <= width <= 2000 and 400 <= height <= 1500
    doc = json.loads(growcalc("stem", "species=1", "dbh=20", "height=18", "step=1",
                              "--log", "1:15:4:500", "--log", "2:8:3:300", "--json").stdout)
    assert [log["type"] for log in doc["logs"]] == [1.0, 2.0, 2.0]
    assert abs(doc["value"] - 102.339) < 1e-3
    assert harness_stemcut is not None
    bad = growcalc("stem", "species=1", "dbh=20")
    assert bad.returncode == 2 and "needs height" in bad.stderr


def test_stand_report(tmp_path):
    needed = {"Diameter_distribution_ZRV", "Biomass_tree_ZRV", "Thinning_limits_KV_ZRV"}
    missing = needed - set(catalogue.by_name())
    if missing:
        pytest.skip(f"not in the catalogue yet: {', '.join(sorted(missing))}")
    out = tmp_path / "report.png"
    run = subprocess.run([sys.executable, os.path.join(harness.ROOT, "examples", "stand_report.py"),
                          "-o", str(out)], env=ENV, capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    for heading in ("Tree list of the pine stratum", "whole tree = stem wood + stem bark + stump",
                    "Thinning limits", "Best bucking"):
        assert heading in run.stdout
    width, height = png_size(out)
    assert width >= 1000 and height >= 700


def test_evaluate_runs_a_model_over_every_row_of_a_table(tmp_path):
    table = tmp_path / "trees.csv"
    table.write_text("plot,d,h\na,20,18\nb,25,0\n\nc,30,22\n")
    out = tmp_path / "biomass.csv"
    run = growcalc("evaluate", MARKLUND, "--input", str(table), "-o", str(out))
    assert run.returncode == 1  # one row rejected: reported, counted, the others written
    assert "input row 1: h<=0(h=0)" in run.stderr and "1 of 3 input rows failed" in run.stderr
    rows = list(csv.DictReader(out.open()))
    assert [r["input_row"] for r in rows] == ["0", "2"]
    assert float(rows[0]["biomass"]) == 104.64298945189233
    dist = growcalc("evaluate", "Diameter_distribution_pine_percent_point_KangasMaltamo", "-i", str(table),
                    "BA=20", "D_gM=20", "Age=40", "N=1000", "class_width=2", "max_class_count=60",
                    "min_class_N=1")
    assert dist.returncode == 0, dist.stderr
    lines = list(csv.reader(io.StringIO(dist.stdout)))
    assert lines[0] == ["input_row", "row", "mid-diameter", "stems"]
    assert {r[0] for r in lines[1:]} == {"0", "1", "2"}


@pytest.mark.parametrize("content, args, message", [
    ("d,h\n20,x\n", [], "line 2, column h: 'x' is not a number"),
    ("", [], "is empty"),
    ("d\n20\n", [], "missing input h"),
    ("d,h\n20,18\n", ["hh=1"], "no input 'hh'; did you mean h"),
])
def test_evaluate_bad_tables_are_usage_errors(tmp_path, content, args, message):
    table = tmp_path / "t.csv"
    table.write_text(content)
    run = growcalc("evaluate", MARKLUND, "-i", str(table), *args)
    assert run.returncode == 2 and message in run.stderr and "Traceback" not in run.stderr
