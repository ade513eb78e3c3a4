"""The figures of a stands run by what they hold (texts, categories,
limits, pages), not by their pixels; and the command line around them:
figures optional, --threads, "did you mean", --region names, refused runs
that leave nothing behind, --resume's report."""

import os
import re
import subprocess
import sys
import time

import numpy as np
import pytest

pd = pytest.importorskip("pandas", reason="the stand pipeline needs pandas")
pytest.importorskip("matplotlib", reason="the figures need matplotlib")

from growcalc import assessment, cli, plots, stands, synthetic  # noqa: E402
from growcalc.stands import figure, sheets, summary  # noqa: E402

import harness  # noqa: E402

ENV = dict(os.environ, PYTHONPATH=os.path.join(harness.ROOT, "python"), GROWCALC_BUILD_DIR=harness.BUILD_DIR)
CRS = "EPSG:3067"


def inventory(n=60, mm_stratum=None):
    """A synthetic inventory; ``mm_stratum``: that stratum's D_gM given in mm."""
    inv = synthetic.inventory(n, seed=11, invalid=0.0)
    if mm_stratum is not None:
        inv.loc[mm_stratum, "D_gM"] = inv.loc[mm_stratum, "D_gM"] * 10
    return inv


def on_a_grid(table, side=200.0, cols=None):
    """The stands of a stands table as squares in rows of ``cols`` (metres)."""
    geopandas = pytest.importorskip("geopandas", reason="maps need geopandas")
    from shapely.geometry import box
    k = np.arange(len(table))
    cols = cols or int(np.ceil(np.sqrt(len(table))))
    shapes = [box(x * side, y * side, (x + 1) * side, (y + 1) * side) for x, y in zip(k % cols, k // cols)]
    return geopandas.GeoDataFrame(table.reset_index(drop=True), geometry=shapes, crs=CRS)


def texts(ax):
    return [t.get_text() for t in ax.texts]


def legend_names(ax):
    """The categories of the map's legend, without their counts."""
    return [t.get_text().rsplit(" (", 1)[0] for t in ax.get_legend().get_texts()]


def map_axes(fig):
    return fig.axes[0]


# --- the map ---------------------------------------------------------------------------

def test_every_stand_is_labelled_with_its_id_and_long_ids_are_shortened():
    table = pd.DataFrame({"stand": ["K-1", "K-2", "K-3", "x" * 10**6], "total": [50.0, 80.0, 120.0, 90.0]})
    start = time.perf_counter()
    fig = plots.stand_map_figure(on_a_grid(table, side=2000), "total")
    seconds = time.perf_counter() - start
    shown = texts(map_axes(fig))
    assert {"K-1", "K-2", "K-3"} <= set(shown)
    long = [t for t in shown if t.startswith("xxx")]
    assert long == ["x" * (plots.LABEL_LENGTH - 1) + "\u2026"]
    assert "N" in shown                                   # the north arrow
    assert any("km" in t.get_text() or " m" in t.get_text() for t in fig.findobj(lambda a: hasattr(a, "get_text")))
    assert "ETRS89 / TM35FIN(E,N) (EPSG:3067)" in map_axes(fig).get_title()
    assert seconds < 60      # not a timing test: only a guard against drawing the million characters


def test_overlapping_labels_are_left_out():
    table = pd.DataFrame({"stand": [f"stand number {i}" for i in range(30)], "total": np.arange(30.0)})
    fig = plots.stand_map_figure(on_a_grid(table, cols=30), "total")   # a row of narrow squares
    labels = [t for t in texts(map_axes(fig)) if t.startswith("stand number")]
    assert 1 <= len(labels) < 30


@pytest.mark.parametrize("column, values, names", [
    ("development_class", [4.0, 6.0, 4.0, np.nan], ["02 young thinning", "04 mature", "no value"]),
    ("species_name", ["spruce", "pine", "birchy", "pine"], ["pine", "spruce", "birchy"]),
    ("main_species", [2.0, 1.0, 2.0, 3.0], ["pine", "spruce", "white birch"]),
    ("operation", ["tending", "none", "thinning", "regeneration felling"],
     ["none", "thinning", "regeneration felling", "tending"]),
    ("thinning_due", [True, False, False, True], ["no", "yes"]),
])
def test_a_categorical_column_gets_a_legend_of_its_values_in_fixed_colours(column, values, names):
    table = pd.DataFrame({"stand": [1, 2, 3, 4], column: values})
    fig = plots.stand_map_figure(on_a_grid(table), column)
    assert legend_names(map_axes(fig)) == names
    assert len(fig.axes) == 1               # no colour bar
    colours = [h.get_facecolor() for h in map_axes(fig).get_legend().legend_handles]
    cats = plots.categories(column, np.asarray(values, dtype=object if column != "thinning_due" else bool))
    from matplotlib.colors import to_rgba
    assert colours[:len(cats)] == [to_rgba(c) for _, _, c in cats]


def test_colour_limits_with_a_mm_stratum_are_the_robust_limits_of_the_others():
    inv = inventory(80, mm_stratum=5)
    r = stands.run(inv)
    wrong = plots.error_stands(r.stands, r.warnings)
    assert inv["stand"][5] in r.stands["stand"][wrong].tolist()
    fig = plots.stand_map_figure(on_a_grid(r.stands), "D_g", warnings_table=r.warnings)
    (bar,) = [a for a in fig.axes if a is not map_axes(fig)]
    norm = bar._colorbar.norm
    others = r.stands["D_g"].to_numpy()[~wrong]
    assert (norm.vmin, norm.vmax) == tuple(np.percentile(others, plots.ROBUST_PERCENTILES))
    assert (norm.vmin, norm.vmax) == plots.robust_limits(others)
    assert f"data error ({wrong.sum()})" in [t.get_text() for t in map_axes(fig).get_legend().get_texts()]
    # the stands table's own data_error flag is taken where it exists
    flagged = r.stands.assign(data_error=np.arange(len(r.stands)) == 0)
    assert plots.error_stands(flagged, r.warnings).tolist() == flagged["data_error"].tolist()


def test_the_run_writes_a_map_of_a_gis_input(tmp_path):
    geopandas = pytest.importorskip("geopandas", reason="maps need geopandas")
    pytest.importorskip("pyogrio", reason="GIS files need pyogrio")
    inv = inventory(30)
    first = inv.groupby("stand", sort=False).head(1)
    polygons = on_a_grid(first[["stand"]])
    path = tmp_path / "forest.gpkg"
    geopandas.GeoDataFrame(inv.merge(polygons, on="stand"), geometry="geometry", crs=CRS).to_file(path)
    for fmt in ("png", "svg", "pdf"):
        out = tmp_path / f"out-{fmt}"
        assert cli.main(["stands", str(path), "-o", str(out), "--csv", "-q", "--map-column",
                         "species_name", "--map", str(out / f"map.{fmt}")]) == 0
        assert (out / f"map.{fmt}").stat().st_size > 1000


# --- the summary figure ----------------------------------------------------------------

def summary_of(inv):
    r = stands.run(inv)
    tables = {"trees": r.trees, "strata": r.strata, "stands": r.stands, "failures": r.failures,
              "warnings": r.warnings}
    return summary.add_summaries([summary.block_summary(tables)]), r


def test_the_summary_figure_leaves_error_strata_out_and_counts_them():
    summary, r = summary_of(inventory(40, mm_stratum=3))
    fig = figure.summary_figure(summary, "Diameter_distribution_ZRV", "Biomass_tree_ZRV")
    assert "1 stratum with data errors (in 1 stand) left out of every panel" in fig.get_suptitle()
    strata_ax = next(a for a in fig.axes if "basal area and biomass" in a.get_title())
    drawn = sum(len(c.get_offsets()) for c in strata_ax.collections if "beyond" not in str(c.get_label()))
    assert drawn == len(r.strata) - 1      # a point per stratum, the error one left out
    stems_ax = next(a for a in fig.axes if a.get_title().startswith("Tree lists"))
    assert stems_ax.get_xlim()[1] <= 80    # the mm stratum's 300 cm classes do not stretch the axis
    for a in fig.axes:
        if a.get_xlabel() and a.get_ylabel() and a.get_title() != "":
            assert "(" in a.get_xlabel() + a.get_ylabel() or a.get_xlabel() in ("stand", "species", "species group")
    # the legends show what is drawn: no entry for a species group without stems
    assert legend_names_of(stems_ax) <= {"pine", "spruce", "birch", "other"} | set(stands.GROUP_WORDS)


def legend_names_of(ax):
    return {t.get_text() for t in ax.get_legend().get_texts()}


def test_many_strata_are_drawn_as_counts_few_as_points():
    summary_, _ = summary_of(inventory(40))
    assert summary_["few_strata"] is not None
    many = dict(summary_, few_strata=None)
    fig = figure.summary_figure(many, "Diameter_distribution_ZRV", "Biomass_tree_ZRV")
    strata_ax = next(a for a in fig.axes if "basal area and biomass" in a.get_title())
    assert "counts" in strata_ax.get_title() and any(type(c).__name__ == "QuadMesh" for c in strata_ax.collections)
    assert summary.FEW_STRATA > 1000


def test_a_holding_table_adds_its_panel():
    summary, _ = summary_of(inventory(20))
    holding = pd.DataFrame({"stands": [7], "area": [12.5], "stem_volume": [1500.0], "volume_sawlog": [800.0],
                            "volume_pulpwood": [600.0], "value": [50000.0], "carbon": [400.0], "CO2": [1466.0]})
    fig = figure.summary_figure(summary, "Diameter_distribution_ZRV", "Biomass_tree_ZRV", holding)
    ax = next(a for a in fig.axes if a.get_title().startswith("The holding"))
    shown = texts(ax)
    assert [t.split("\n")[0] for t in shown[1::2]] == \
        ["area", "stem volume", "sawlog", "pulpwood", "value", "carbon", "CO2"]
    assert shown[0::2] == ["12.5", "1,500", "800", "600", "50,000", "400", "1,466"]


def test_a_holding_without_any_area_draws_no_panel_of_zeros():
    summary, _ = summary_of(inventory(20))
    holding = pd.DataFrame({"stands": [7], "stands_with_area": [0], "area": [0.0], "stem_volume": [0.0]})
    fig = figure.summary_figure(summary, "Diameter_distribution_ZRV", "Biomass_tree_ZRV", holding)
    assert not any(a.get_title().startswith("The holding") for a in fig.axes)
    part = holding.assign(stands_with_area=[3], area=[4.0])
    fig = figure.summary_figure(summary, "Diameter_distribution_ZRV", "Biomass_tree_ZRV", part)
    ax = next(a for a in fig.axes if a.get_title().startswith("The holding"))
    assert ax.get_title() == "The holding: totals of 3 stands with an area (of 7; the others have none)"


def test_plotting_warnings_stay_off_the_terminal(tmp_path):
    inv = inventory(10)
    inv["stand"] = ["s" * 200_000 + str(k) for k in inv["stand"]]
    inv.to_csv(tmp_path / "inv.csv", index=False)
    run = subprocess.run([sys.executable, "-W", "always", "-m", "growcalc", "stands", str(tmp_path / "inv.csv"),
                          "-o", str(tmp_path / "out"), "--csv", "-q", "--sheets"],
                         env=ENV, capture_output=True, text=True, timeout=600)
    assert run.returncode == 0, run.stderr
    assert "Warning" not in run.stderr and "warn(" not in run.stderr, run.stderr


# --- stand sheets ----------------------------------------------------------------------

def test_stand_sheets_have_a_page_per_stand_with_its_id(tmp_path):
    pypdf = pytest.importorskip("pypdf", reason="reading the sheets back needs pypdf (requirements-dev.txt)")
    inv = inventory(12)
    inv.to_csv(tmp_path / "inv.csv", index=False)
    assert cli.main(["stands", str(tmp_path / "inv.csv"), "-o", str(tmp_path / "out"), "-q", "--sheets"]) == 0
    ids = list(dict.fromkeys(inv["stand"]))
    pages = pypdf.PdfReader(tmp_path / "out" / "sheets.pdf").pages
    assert len(pages) == len(ids)
    for page, sid in zip(pages, ids):
        text = page.extract_text()
        assert f"Stand {sid}" in text and "development class" in text and "Height curve" in text
    chosen = [str(ids[3]), str(ids[1])]
    assert cli.main(["stands", str(tmp_path / "inv.csv"), "-o", str(tmp_path / "two"), "-q", "--csv",
                     "--sheet-stands", ",".join(chosen)]) == 0
    pages = pypdf.PdfReader(tmp_path / "two" / "sheets.pdf").pages
    assert [re.search(r"Stand (\S+)", p.extract_text()).group(1) for p in pages] == chosen


@pytest.mark.parametrize("args, message", [
    (["--sheets", "sheets.png"], "--sheets writes one PDF: give a file name ending in .pdf, not 'sheets.png'"),
    (["--no-figures", "--sheets"], "--no-figures and --sheets ask for opposite things"),
])
def test_sheets_options_that_cannot_be_met_are_refused_up_front(tmp_path, capsys, args, message):
    inventory(4).to_csv(tmp_path / "inv.csv", index=False)
    before = sorted(os.listdir(tmp_path))
    assert cli.main(["stands", str(tmp_path / "inv.csv"), "-o", str(tmp_path / "out"), *args]) == 2
    assert message in capsys.readouterr().err
    assert sorted(os.listdir(tmp_path)) == before


def test_sheets_of_an_unknown_stand_are_refused(tmp_path, capsys):
    inv = inventory(6)
    r = stands.run(inv)
    with pytest.raises(ValueError, match=r"no stand '999' in the stands table"):
        sheets.choose_stands(r.stands, ["999"])
    assert sheets.choose_stands(r.stands, [str(r.stands["stand"][2]), float(r.stands["stand"][0])]) == [2, 0]
    assert len(sheets.choose_stands(pd.DataFrame({"stand": range(sheets.MAX_SHEETS + 5)}))) == sheets.MAX_SHEETS


# --- figures optional --------------------------------------------------------------------

HIDE_MATPLOTLIB = "import sys; sys.modules['matplotlib'] = None; from growcalc import cli; sys.exit(cli.main(sys.argv[1:]))"


def without_matplotlib(*args):
    return subprocess.run([sys.executable, "-c", HIDE_MATPLOTLIB, *args], env=ENV, capture_output=True,
                          text=True, timeout=300)


def test_without_matplotlib_the_run_writes_every_table_and_says_what_it_skipped(tmp_path):
    inventory(20).to_csv(tmp_path / "inv.csv", index=False)
    run = without_matplotlib("stands", str(tmp_path / "inv.csv"), "-o", str(tmp_path / "out"), "--csv", "-q")
    assert run.returncode == 0, run.stderr
    written = set(os.listdir(tmp_path / "out"))
    assert {"trees.csv", "strata.csv", "stands.csv", "failures.csv", "warnings.csv", "_SUCCESS"} <= written
    assert "summary.png" not in written
    (line,) = [x for x in run.stderr.splitlines() if "skipped" in x]
    assert "the summary figure" in line and "pip install 'growcalc[plot]'" in line
    # asked for explicitly, a figure is a usage error before any work
    for option in (["--figures"], ["--map-column", "total"], ["--sheets"], ["--figure", "f.png"]):
        before = sorted(os.listdir(tmp_path))
        run = without_matplotlib("stands", str(tmp_path / "inv.csv"), "-o", str(tmp_path / "o2"), *option)
        assert run.returncode == 2 and f"{option[0]} needs Matplotlib" in run.stderr, run.stderr
        assert sorted(os.listdir(tmp_path)) == before
    # in Python too, before any work
    code = ("import sys; sys.modules['matplotlib'] = None\n"
            "from growcalc import plots, stands\n"
            "try:\n"
            f"    stands.write_run({str(tmp_path / 'inv.csv')!r}, {str(tmp_path / 'o4')!r}, figure='f.png')\n"
            "except plots.MissingMatplotlib as e:\n"
            "    print(e)\n")
    run = subprocess.run([sys.executable, "-c", code], env=ENV, capture_output=True, text=True, timeout=300)
    assert "the figures asked for need matplotlib" in run.stdout, run.stderr
    assert sorted(os.listdir(tmp_path)) == before
    run = subprocess.run([sys.executable, "-m", "growcalc", "stands", str(tmp_path / "inv.csv"), "-o",
                          str(tmp_path / "o3"), "--csv", "-q", "--no-figures"], env=ENV, capture_output=True,
                         text=True, timeout=300)
    assert run.returncode == 0 and "skipped" not in run.stderr
    assert "summary.png" not in os.listdir(tmp_path / "o3")


# --- the command line ------------------------------------------------------------------

def test_threads_give_the_same_bytes(tmp_path):
    inventory(60).to_csv(tmp_path / "inv.csv", index=False)
    out = {}
    for n in ("1", "4"):
        assert cli.main(["stands", str(tmp_path / "inv.csv"), "-o", str(tmp_path / n), "--csv", "-q",
                         "--no-figures", "--threads", n]) == 0
        out[n] = {t: (tmp_path / n / f"{t}.csv").read_bytes() for t in ("trees", "strata", "stands")}
    assert out["1"] == out["4"]


@pytest.mark.parametrize("threads", ["0", "-2", "two"])
def test_threads_below_one_are_refused(tmp_path, capsys, threads):
    with pytest.raises(SystemExit) as exit_:
        cli.main(["stands", "x.csv", "-o", str(tmp_path / "o"), "--threads", threads])
    assert exit_.value.code == 2
    assert f"--threads takes a whole number of threads of at least 1, not '{threads}'" in capsys.readouterr().err


CSV = "stand,species,BA,D_gM,H_gM,Age,site\n1,{species},12,20,18,50,{site}\n"


@pytest.mark.parametrize("text, message", [
    (CSV.format(species="spruse", site="MT"), "'spruse' is not a number or a name of species"),
    (CSV.format(species="spruce", site="MTT"), "did you mean MT"),
    (CSV.format(species="spruse", site="MT"), "; did you mean spruce?"),
    (CSV.format(species="spruce", site="MT").replace("D_gM", "Dgm"), "missing column D_gM (did you mean 'Dgm'?)"),
])
def test_misspelt_codes_and_columns_get_did_you_mean_and_leave_nothing_behind(tmp_path, capsys, text, message):
    (tmp_path / "inv.csv").write_text(text)
    before = sorted(os.listdir(tmp_path))
    assert cli.main(["stands", str(tmp_path / "inv.csv"), "-o", str(tmp_path / "out")]) == 2
    assert message in capsys.readouterr().err
    assert sorted(os.listdir(tmp_path)) == before          # no OUTDIR, no .out.partial, no lock
    with pytest.raises(stands.InventoryError, match=message.replace("(", r"\(").replace(")", r"\)")
                       .replace("?", r"\?")):
        stands.run(str(tmp_path / "inv.csv"))


def test_a_run_refused_for_a_keep_column_leaves_the_directory_as_it_was(tmp_path, capsys):
    inventory(10).to_csv(tmp_path / "inv.csv", index=False)
    assert cli.main(["stands", str(tmp_path / "inv.csv"), "-o", str(tmp_path / "out"), "-q", "--no-figures"]) == 0
    before = {p: os.path.getmtime(tmp_path / p) for p in os.listdir(tmp_path)}
    inside = sorted(os.listdir(tmp_path / "out"))
    assert cli.main(["stands", str(tmp_path / "inv.csv"), "-o", str(tmp_path / "out"), "-q",
                     "--keep", "owner_nmae"]) == 2
    assert "owner_nmae" in capsys.readouterr().err
    assert {p: os.path.getmtime(tmp_path / p) for p in os.listdir(tmp_path)} == before
    assert sorted(os.listdir(tmp_path / "out")) == inside


@pytest.mark.parametrize("given, region", [("middle", 2.0), ("Northern", 3.0), ("1", 1.0)])
def test_region_takes_the_names_of_its_code_table(tmp_path, given, region):
    args = cli.parser().parse_args(["stands", "x.csv", "-o", "o", "--region", given])
    assert args.region == region


@pytest.mark.parametrize("given, message", [
    ("4", "--region '4' is not a region (the regions: southern (1), middle (2), northern (3))"),
    ("midle", "--region 'midle' is not a region; did you mean middle?"),
    ("1.5", "--region '1.5' is not a region"),
    ("nan", "--region 'nan' is not a region"),
])
def test_region_refuses_what_is_not_a_region(capsys, given, message):
    with pytest.raises(SystemExit) as exit_:
        cli.parser().parse_args(["stands", "x.csv", "-o", "o", "--region", given])
    assert exit_.value.code == 2
    assert message in capsys.readouterr().err


def test_resume_reports_blocks_reused_and_computed(tmp_path, capsys):
    inventory(400).to_csv(tmp_path / "inv.csv", index=False)
    calls = []

    def stop(done, total):
        calls.append(done)
        if len(calls) == 2:
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        stands.write_run(str(tmp_path / "inv.csv"), str(tmp_path / "out"), fmt="csv", chunk=100, progress=stop,
                         assessment=assessment.settings_from())     # the command line's options
    assert os.path.isdir(tmp_path / ".out.partial")
    assert cli.main(["stands", str(tmp_path / "inv.csv"), "-o", str(tmp_path / "out"), "--csv", "-q",
                     "--chunk", "100", "--resume", "--no-figures"]) == 0
    out = capsys.readouterr().out
    line = next(x for x in out.splitlines() if x.startswith("growcalc stands: resumed:"))
    reused, computed = (int(w) for w in line.replace(",", " ").split() if w.isdigit())
    blocks = len(os.listdir(tmp_path / "out")) and reused + computed
    assert reused >= 1 and computed >= 1 and blocks >= 4
