"""The command line, run as the user runs it: python -m growcalc."""

import csv
import importlib.util
import io
import json
import os
import re
import struct
import subprocess
import sys

import pytest

import harness
from harness import catalogue

from growcalc import _calling, _loader, cli

needs_matplotlib = pytest.mark.skipif(
    importlib.util.find_spec("matplotlib") is None,
    reason="matplotlib is not installed (the plot extra: pip install 'growcalc[plot]')")

MARKLUND = "Biomass_stem_pine_Marklund"
ENV = harness.cli_env()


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
    none = growcalc("list", "Marklnd")
    assert none.returncode == 2 and "did you mean Marklund" in none.stderr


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
    assert doc == {"model": MARKLUND, "inputs": {"d": 20.0, "h": 18.0},
                   "units": {"inputs": {"d": "cm", "h": "m"}, "result": {"biomass": "kg"}},
                   "result": 104.64298945189233}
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


@needs_matplotlib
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


@needs_matplotlib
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
    # logs from the stump (stemcut's worked example has them one section higher: 102.339)
    assert [log["type"] for log in doc["result"]["logs"]] == [1.0, 2.0, 2.0, 2.0]
    assert abs(doc["result"]["value"] - 102.780) < 1e-3
    assert harness_stemcut is not None
    bad = growcalc("stem", "species=1", "dbh=20")
    assert bad.returncode == 2 and "needs height" in bad.stderr


@needs_matplotlib
def test_stand_report(tmp_path):
    needed = {"Diameter_distribution_ZRV", "Biomass_tree_ZRV", "Thinning_limits_KV_ZRV"}
    missing = needed - set(catalogue.by_name())
    if missing:
        pytest.skip(f"not in the catalogue yet: {', '.join(sorted(missing))}")
    out = tmp_path / "report.png"
    run = subprocess.run([sys.executable, os.path.join(harness.ROOT, "examples", "stand_report.py"),
                          "-o", str(out)], env=ENV, capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    for heading in ("Strata of", "Stands: volume, value, thinning and development class",
                    "whole-tree biomass and carbon", "Normal_height_distribution"):
        assert heading in run.stdout
    width, height = png_size(out)
    assert width >= 1000 and height >= 700
    strata = tmp_path / "strata.csv"
    strata.write_text("stand,species,BA,D_gM,H_gM,Age,site\nA,pine,20,22,19,60,MT\n")
    run = subprocess.run([sys.executable, os.path.join(harness.ROOT, "examples", "stand_report.py"),
                          str(strata), "-o", str(out)], env=ENV, capture_output=True, text=True,
                         timeout=300)
    assert run.returncode == 0, run.stderr
    assert "Strata of " + str(strata) in run.stdout


# --- exit codes, formats, suggestions ---------------------------------------

def in_process(capsys, *args):
    code = cli.main(list(args))
    out, err = capsys.readouterr()
    return code, out, err


@needs_matplotlib
@pytest.mark.parametrize("suffix, magic", [(".png", b"\x89PNG"), (".pdf", b"%PDF"), (".SVG", b"<?xml")])
def test_plot_format_follows_the_file_name(tmp_path, suffix, magic):
    out = tmp_path / f"dist{suffix}"
    run = growcalc("plot", PLOT_CASES[0][0], "BA=20", "D_gM=25", "-o", str(out))
    assert run.returncode == 0, run.stderr
    assert out.read_bytes()[:len(magic)] == magic
    if suffix == ".SVG":
        assert b"<svg" in out.read_bytes()[:2000]


@needs_matplotlib
@pytest.mark.skipif(harness.SANITIZED, reason="Matplotlib's C++ extensions do not load into this "
                    "process under the preloaded sanitizer runtime; the release run checks the layout")
def test_figures_keep_every_text_inside(tmp_path):
    """Long titles (many inputs) wrap and the layout keeps every text, tick
    label and legend inside the figure."""
    import matplotlib
    matplotlib.use("Agg", force=True)
    import growcalc
    from growcalc import plots
    m = growcalc.model("Diameter_distribution_ZRV")
    values = growcalc.resolve_inputs(m, (), dict(BA=20, BA_total=22, D_gM=20, delta_var=20, Age=40,
                                                 A=35, N=0, species=1, N_measured=0, N_model=0, site=3))
    fig, _ = plots.distribution_figure(m, growcalc.call(m.name, **{i.name: values[i.name] for i in m.user_inputs}),
                                       values)
    fig.canvas.draw()
    texts = [t.get_text() for t in fig.findobj(matplotlib.text.Text)]
    assert any("lower_bound" in t for t in texts)
    drawn = fig.get_tightbbox(fig.canvas.get_renderer())     # inches, what is drawn
    page = fig.bbox_inches
    assert page.x0 - 0.01 <= drawn.x0 and drawn.x1 <= page.x1 + 0.01, (drawn, page)
    assert page.y0 - 0.01 <= drawn.y0 and drawn.y1 <= page.y1 + 0.01, (drawn, page)
    plots.save(fig, str(tmp_path / "ok.png"))


def test_environment_problems_exit_3_with_one_line(tmp_path, capsys, monkeypatch):
    monkeypatch.setattr(_loader, "_libraries", {})
    monkeypatch.setattr(_calling, "_bound", {})
    monkeypatch.setattr(_loader, "library_dirs", lambda: [str(tmp_path)])
    code, out, err = in_process(capsys, "call", MARKLUND, "d=20", "h=18")
    assert code == 3 and out == ""
    assert "libgrowcalc.so not found" in err and "GROWCALC_LIB_DIR" in err and len(err.splitlines()) == 1


def test_missing_matplotlib_names_the_extra(tmp_path, capsys, monkeypatch):
    for name in [n for n in sys.modules if n == "matplotlib" or n.startswith("matplotlib.")]:
        monkeypatch.delitem(sys.modules, name)
    monkeypatch.setitem(sys.modules, "matplotlib", None)
    out = tmp_path / "dist.png"
    code, _, err = in_process(capsys, "plot", PLOT_CASES[0][0], "BA=20", "D_gM=25", "-o", str(out))
    assert code == 3 and "pip install 'growcalc[plot]'" in err and not out.exists()
    assert "Traceback" not in err


@needs_matplotlib
def test_unwritable_output_exits_3(tmp_path):
    run = growcalc("plot", PLOT_CASES[0][0], "BA=20", "D_gM=25", "-o", str(tmp_path / "no" / "dist.png"))
    assert run.returncode == 3 and "cannot write" in run.stderr and "Traceback" not in run.stderr
    assert len(run.stderr.splitlines()) == 1


@pytest.mark.parametrize("args, message", [
    (["stem", "species=1", "dbh=20", "hieght=18"], "did you mean height"),
    (["stem", "species=pne", "dbh=20", "height=18"], "did you mean pine"),
    (["call", "Thinning_limits_KV_ZRV", "H=16", "G=30", "species=sprce", "q=5", "region=1", "site=2",
      "soil=0", "r=10"], "did you mean spruce"),
    (["call", MARKLUND, "d=20", "hh=18"], "did you mean h"),
    (["call", MARKLUND, "d=20", "h=18", "--jsn"], "did you mean --json"),
    (["cal", MARKLUND], "did you mean call"),
    (["list", "--subsystem", "biomas"], "did you mean biomass"),
    (["plot", PLOT_CASES[0][0], "BA=20", "D_gM=25", "-o", "dist.gif"], ".png, .pdf or .svg"),
    (["call", MARKLUND, "d=20", "h=18", "--digits", "0"], "--digits"),
])
def test_usage_errors_suggest_the_closest_words(args, message):
    run = growcalc(*args)
    assert run.returncode == 2 and message in run.stderr, run.stderr
    assert "Traceback" not in run.stderr and run.stdout == ""


def test_model_errors_name_the_called_model_and_the_hint():
    run = growcalc("call", "Diameter_distribution_ZRV", "BA=20", "BA_total=22", "D_gM=30", "delta_var=20",
                   "Age=40", "A=20", "N=0", "species=pine", "N_measured=0", "N_model=0", "site=MT")
    assert run.returncode == 1
    first, hint = run.stderr.splitlines()
    assert first == ("growcalc: Diameter_distribution_ZRV rejected its inputs: "
                     "D_gM>=upper_bound(D_gM=30upper_bound=26.414) (a check of "
                     "Diameter_distribution_pine_JohnsonSB_Siipilehto, which Diameter_distribution_ZRV calls)")
    assert hint.startswith("growcalc: hint: ") and "Fix_D_gM_for_JohnsonSB_pine" in hint


def keys_of(doc):
    if isinstance(doc, dict):
        for k, v in doc.items():
            yield k
            yield from keys_of(v)
    elif isinstance(doc, list):
        for v in doc:
            yield from keys_of(v)


def test_json_outputs_share_one_key_style(tmp_path):
    docs = [json.loads(growcalc(*args, "--json").stdout) for args in (
        ["call", MARKLUND, "d=20", "h=18"],
        ["call", "Thinning_limits_KV_ZRV", "H=16", "G=30", "species=spruce", "q=5", "region=1", "site=2",
         "soil=0", "r=10"],
        ["describe", MARKLUND])]
    try:
        __import__("growcalc").extension("stemcut")
        docs.append(json.loads(growcalc("stem", "species=pine", "dbh=20", "height=18", "--json").stdout))
    except ImportError:
        pass
    for doc in docs:
        for key in keys_of(doc):
            assert re.fullmatch(r"[A-Za-z_][A-Za-z0-9_-]*", key), key
    for doc in docs[:2] + docs[3:]:
        assert set(doc) == {"model", "inputs", "units", "result"}
        assert set(doc["units"]) == {"inputs", "result"}
    assert docs[0]["units"]["result"] == {"biomass": "kg"}


def test_defaults_and_code_names_on_the_command_line():
    name, inputs = PLOT_CASES[0]
    short = json.loads(growcalc("call", name, "BA=20", "D_gM=25", "--json").stdout)
    full = json.loads(growcalc("call", name, "BA=20", "D_gM=25", "class_width=2", "max_class_count=60",
                               "min_class_N=1", "--json").stdout)
    assert short["result"] == full["result"] and short["inputs"] == full["inputs"]
    assert short["inputs"] == {"BA": 20.0, "D_gM": 25.0, "class_width": 2.0, "max_class_count": 60.0,
                               "min_class_N": 1.0}
    run = growcalc("call", "Normal_height_distribution", "H_gM=15", "N=800", "HEIGHT_CLASS_NUM=3",
                   "sd_code=narrow", "--csv")
    assert run.stdout.splitlines()[0] == "mid_height,stems"


def test_digits_round_the_tables_only():
    run = growcalc("call", MARKLUND, "d=20", "h=18", "--digits", "4")
    assert run.stdout.strip() == "biomass = 104.6 kg"
    table = growcalc("call", "Normal_height_distribution", "H_gM=15", "N=800", "HEIGHT_CLASS_NUM=3",
                     "sd_code=1", "--digits", "3").stdout.splitlines()
    assert table[0].split() == ["mid_height", "(m)", "stems", "(1/ha)"]
    assert all(len(v.replace(".", "").lstrip("0")) <= 3 for line in table[1:-1] for v in line.split())
    doc = json.loads(growcalc("call", MARKLUND, "d=20", "h=18", "--digits", "4", "--json").stdout)
    assert doc["result"] == 104.64298945189233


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


def test_evaluate_takes_code_names_defaults_and_digits(tmp_path):
    table = tmp_path / "stands.csv"
    table.write_text("stand,BA,D_gM,species\na,20,25,spruce\nb,30,25,2\n")
    run = growcalc("evaluate", "Diameter_distribution_spruce_Weibull_Kilkki", "-i", str(table))
    assert run.returncode == 0, run.stderr
    lines = list(csv.reader(io.StringIO(run.stdout)))
    first = [r for r in lines[1:] if r[0] == "0"]
    one = json.loads(growcalc("call", "Diameter_distribution_spruce_Weibull_Kilkki", "BA=20", "D_gM=25",
                              "--json").stdout)["result"]
    assert [[float(v) for v in r[2:]] for r in first] == [[c["mid-diameter"], c["stems"]] for c in one]
    short = growcalc("evaluate", "Diameter_distribution_spruce_Weibull_Kilkki", "-i", str(table), "--digits", "3")
    assert all(len(v.replace(".", "").replace("-", "").lstrip("0")) <= 3
               for r in list(csv.reader(io.StringIO(short.stdout)))[1:] for v in r[2:])
    thinning = tmp_path / "thinning.csv"
    thinning.write_text("H,G,species,site\n16,30,spruce,OMT\n16,30,sprce,OMT\n")
    bad = growcalc("evaluate", "Thinning_limits_KV_ZRV", "-i", str(thinning), "q=5", "region=southern",
                   "soil=mineral", "r=10")
    assert bad.returncode == 2 and "did you mean spruce" in bad.stderr
    unwritable = growcalc("evaluate", MARKLUND, "-i", str(table), "d=20", "h=18",
                          "-o", str(tmp_path / "no" / "out.csv"))
    assert unwritable.returncode == 3 and "cannot write" in unwritable.stderr
