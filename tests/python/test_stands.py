"""Stand inventories to tree lists and biomass (growcalc.stands), against
single model calls, and the same run on a Dask cluster and from the shell."""

import math
import os
import subprocess
import sys

import numpy as np
import pytest

import harness

pd = pytest.importorskip("pandas", reason="growcalc.stands needs pandas")

import growcalc  # noqa: E402
from growcalc import stands, synthetic  # noqa: E402
from growcalc.stands import writing  # noqa: E402

ENV = harness.cli_env()

GOOD = [  # stand, species, BA, N, D_gM, H_gM, Age, A, site
    (10, 1, 14.0, 0, 24.0, 20.5, 65, 55, 3),
    (10, 2, 6.0, 0, 18.0, 16.5, 60, 48, 3),
    (10, 3, 2.5, 0, 15.0, 17.0, 50, 0, 3),
    (11, 2, 9.0, 900, 16.0, 15.0, 45, 35, 2),     # stem number measured: percent-point model
    (11, 4, 3.0, 0, 11.0, 12.0, 35, 28, 2),       # below 13 cm: Weibull branch
    (12, 8, 20.0, 0, 30.0, 23.0, 95, 85, 4),
]
COLUMNS = ["stand", "species", "BA", "N", "D_gM", "H_gM", "Age", "A", "site"]


def table(rows):
    return pd.DataFrame(rows, columns=COLUMNS)


@pytest.fixture(scope="module")
def good():
    return stands.run(table(GOOD))


def test_codes_may_be_given_by_name(tmp_path):
    (tmp_path / "inv.csv").write_text("stand,species,BA,D_gM,H_gM,Age,site\n"
                                      "7,pine,20,20,18,60,MT\n7,Spruce,5,15,14,50,3\n")
    t = stands.read_inventory(tmp_path / "inv.csv")
    assert t["species"].tolist() == [1, 2] and t["site"].tolist() == [3, 3]
    assert t["stand"].tolist() == [7, 7]


def test_species_groups_are_those_of_the_aggregates():
    """The groups the catalogue gives the aggregates' codes, and its group
    for a code it does not list; the code table's text says the same."""
    table_ = harness.catalogue.code_tables()["species_biomass"]
    codes = np.array([c.value for c in table_.codes] + [0.0, 10.0])
    words = [stands.GROUP_WORDS[g] for g in stands.species_group(codes)]
    assert words == [table_.group_of(c) for c in codes]
    assert words == ["pine", "spruce", "birch", "birch", "birch", "birch", "birch", "pine", "birch",
                     "birch", "birch"]
    assert all(c.label.endswith(f": {c.group} equations") for c in table_.codes)


def test_prepare_numbers_the_strata_and_leaves_the_completion_to_the_kernel():
    # N, A and BA_total are completed by the kernel (test_stands_schema.py holds what it gives)
    t = stands.prepare(table([(1, 1, 4, 0, 20, 18, 60, 50, 3), (2, 2, 5, 0, 20, 18, 60, 50, 3),
                              (1, 2, 6, float("nan"), 20, 18, 60, 0, 3)]).drop(columns=["N"]))
    assert t["stratum"].tolist() == [1, 1, 2]
    assert "BA_total" not in t and "N" not in t


@pytest.mark.parametrize("options", [{}, {"yasso": True}, {"kv": True}], ids=["tree", "yasso", "kv"])
def test_classes_are_the_single_calls_with_the_stem_added(options):
    """Every mass of a class is the model's value per tree times the stems;
    the stem comes from the aggregate's family; the total is the whole tree."""
    run = stands.run(table(GOOD), **options)
    p = stands.plan(**options)
    assert p.stem_wood["pine"].endswith("_Ojansuu") == bool(options.get("kv"))
    trees = run.trees
    for k in np.linspace(0, len(trees) - 1, 12).astype(int):
        c = trees.iloc[k]
        row = GOOD[int(c.row)]
        tree = growcalc.call(p.aggregate, d=c.d, h=c.h, a=row[6], species=c.species, s=1200)[0]
        word = stands.GROUP_WORDS[stands.species_group(c.species)]
        assert c.h == pytest.approx(1.3 + (row[5] - 1.3) * (c.d / row[4]) ** 0.6, rel=1e-15)
        wood = growcalc.call(p.stem_wood[word], d=c.d, h=c.h)
        bark = tree["stem_bark"] if "stem_bark" in tree.dtype.names else \
            growcalc.call(p.stem_bark[word], d=c.d, h=c.h)
        roots = tree["roots"] if "roots" in tree.dtype.names else 0.0
        expect = {"stem_wood": wood, "stem_bark": bark, "stump": tree["stump"], "roots": roots,
                  "branches": tree["branches"], "foliage": tree["foliage"]}
        for name, kg in expect.items():
            assert c[name] == pytest.approx(kg * c.stems / 1000.0, rel=1e-14), name
        assert c.total == pytest.approx(sum(expect.values()) * c.stems / 1000.0, rel=1e-14)
        assert c.density == tree["density"]
        if options.get("yasso"):
            assert c.foliage_part == pytest.approx(tree["foliage_part"] * c.stems / 1000.0, rel=1e-14)


def test_totals_are_the_sums_of_the_classes(good):
    cols = ["stems", "ba", *stands.MASSES, "total"]
    by_stratum = good.trees.groupby("row")[cols].sum()
    strata = good.strata.set_index("row")
    np.testing.assert_allclose(strata[cols].to_numpy(), by_stratum.loc[strata.index].to_numpy(), rtol=1e-12)
    assert (strata["classes"] == good.trees.groupby("row").size()).all()
    by_stand = good.strata.groupby("stand", sort=False)[cols].sum()
    np.testing.assert_allclose(good.stands[cols].to_numpy(), by_stand.to_numpy(), rtol=1e-12)
    assert good.stands["strata"].tolist() == [3, 2, 1]
    stem = good.strata["stem_wood"] + good.strata["stem_bark"]
    assert ((stem / good.strata["total"]) > 0.4).all()    # the stem is most of the tree


def test_blocks_of_strata_give_the_same_tables(good):
    seen = []
    run = stands.run(table(GOOD), chunk=4, progress=lambda done, total: seen.append((done, total)))
    assert seen == [(5, 6), (6, 6)]          # blocks end where a stand ends
    for name in ("trees", "strata", "stands", "failures"):
        pd.testing.assert_frame_equal(getattr(run, name), getattr(good, name), check_exact=True)


def test_tree_lists_keep_the_basal_area(good):
    given = table(GOOD).iloc[good.strata["row"]]
    np.testing.assert_allclose(good.strata["ba"], given["BA"], rtol=1e-12)
    measured = given["N"].to_numpy() > 0
    np.testing.assert_array_equal(good.strata["N_measured"][measured], given["N"][measured])
    assert good.strata["N_measured"][~measured].isna().all()
    ba = good.trees["stems"] * math.pi * (good.trees["d"] / 200.0) ** 2
    np.testing.assert_allclose(good.trees["ba"], ba, rtol=1e-15)


BAD = [  # row, stage, model, start of the text
    ((20, 1, -1.0, 0, 24.0, 20.5, 65, 55, 3), "tree list", "Diameter_distribution_ZRV", "BA<=0(BA=-1)"),
    ((20, 2, 6.0, 0, 18.0, float("nan"), 60, 48, 3), "inputs", "", "H_gM is missing"),
    ((21, 2, 6.0, 0, 18.0, 1.3, 60, 48, 3), "height", "median_tree_height", "h=nan for d="),
    ((21, 1, 6.0, 0, 18.0, 16.0, 61, 50, 3), "biomass", "Biomass_stem_bark_pine_Repola", "h<=0(h=0)"),
    ((21, 1, 6.0, 0, 18.0, 16.0, -5, 0, 3), "biomass", "Biomass_tree_ZRV", "a<=0(a=-5)"),
]


def height_or_zero(d, strata):
    """The default heights, but 0 at Age 61: for pine the stem bark equation
    fails there, the aggregate does not."""
    return np.where(strata["Age"] == 61, 0.0, stands.median_tree_height(d, strata))
height_or_zero.__name__ = "median_tree_height"


def test_a_failing_stratum_among_good_ones():
    rows = [GOOD[0], BAD[0][0], GOOD[1], BAD[1][0], BAD[2][0], GOOD[2], BAD[3][0], BAD[4][0]]
    run = stands.run(table(rows), height=height_or_zero)
    f = run.failures
    assert f["row"].tolist() == [1, 3, 4, 6, 7]
    for (_, stage, model, text), got in zip(BAD, f.itertuples()):
        assert (got.stage, got.model) == (stage, model)
        assert got.text.startswith(text.strip()), got.text
    assert f.loc[f["stage"] == "biomass", "d"].notna().all()
    assert f["BA"].tolist() == [r[0][2] for r in BAD]        # the inputs travel with the failure
    alone = stands.run(table([GOOD[0], GOOD[1], GOOD[2]]))
    pd.testing.assert_frame_equal(run.trees.drop(columns="row"), alone.trees.drop(columns="row"))
    assert run.stands.set_index("stand").loc[[20, 21], "failed"].tolist() == [2, 3]
    assert run.stands.set_index("stand").loc[21, "strata"] == 0
    with pytest.raises(stands.StratumFailed, match="row 1 failed at the tree list stage"):
        stands.run(table(rows), strict=True)


def test_the_height_step_is_pluggable():
    run = stands.run(table(GOOD[:2]), height=lambda d, s: np.full_like(d, 15.0) + 0 * s["H_gM"])
    assert (run.trees["h"] == 15.0).all()
    c = run.trees.iloc[0]
    assert c.stem_wood == pytest.approx(
        growcalc.call("Biomass_stem_wood_pine_Repola", d=c.d, h=15.0) * c.stems / 1000.0, rel=1e-14)
    run = stands.run(table(GOOD[:2]), height=lambda d, s: np.where(s["species"] == 2, np.nan, 10.0))
    assert run.failures["stage"].tolist() == ["height"] and run.failures["row"].tolist() == [1]


def test_a_height_function_gets_each_class_with_its_strata_columns_completed():
    """The classes of every tree list in block order with their stratum's
    columns, delta_var and temperature_sum as the models get them."""
    seen = {}

    def height(d, strata):
        seen.update(d=d.copy(), **{c: np.asarray(strata[c]).copy() for c in
                                   ("stand", "D_gM", "delta_var", "temperature_sum", "note")})
        return stands.median_tree_height(d, strata)
    t = table(GOOD).assign(delta_var=[np.nan, 3.0, np.nan, np.nan, np.nan, np.nan], note="x")
    run = stands.run(t, height=height, temperature_sum=900.0)
    np.testing.assert_array_equal(seen["d"], run.trees["d"])
    np.testing.assert_array_equal(seen["stand"], run.trees["stand"])
    assert (seen["note"] == "x").all() and (seen["temperature_sum"] == 900.0).all()
    given = seen["stand"] == 10
    spruce = np.repeat(run.strata["species"].to_numpy() == 2, run.strata["classes"].to_numpy()) & given
    np.testing.assert_array_equal(seen["delta_var"], np.where(spruce, 3.0, seen["D_gM"]))


def test_the_synthetic_inventory():
    a, b = synthetic.inventory(5000, seed=4), synthetic.inventory(5000, seed=4)
    pd.testing.assert_frame_equal(a, b)
    assert len(a) == 5000 and a["stand"].nunique() < 2500
    ok = a[(a["BA"] > 0) & (a["D_gM"] > 0) & (a["Age"] > 0) & (a["H_gM"] > 0)]
    assert 0 < len(a) - len(ok) < 50
    assert ok["D_gM"].between(8, 35).all() and ok["Age"].between(20, 120).all()
    assert stands.prepare(a).groupby("stand")["BA"].sum().clip(lower=0).between(0, 35.01).all()


@pytest.mark.skipif(harness.SANITIZED, reason="a Dask cluster of 4 processes under the sanitizers is too slow")
def test_a_dask_cluster_gives_the_local_result_row_for_row():
    distributed = pytest.importorskip("distributed", reason="the Dask path needs dask.distributed")
    dd = pytest.importorskip("dask.dataframe", reason="the Dask path needs dask")
    inventory = synthetic.inventory(100_000, seed=7)
    local = stands.run(inventory)
    with distributed.LocalCluster(n_workers=4, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        client.register_plugin(stands.worker_plugin())
        on_pandas = stands.run(inventory, client=client, chunk=20_000)
        ddf = dd.from_pandas(inventory.drop(columns=["stratum"]), npartitions=7)
        on_dask = stands.run(ddf, client=client)
    assert len(local.failures) > 0
    for remote in (on_pandas, on_dask):
        for name in ("trees", "strata", "stands", "failures"):
            pd.testing.assert_frame_equal(getattr(remote, name), getattr(local, name),
                                          check_exact=True, check_dtype=False)


def cli(*args):
    return subprocess.run([sys.executable, "-m", "growcalc", "stands", *args], env=ENV,
                          capture_output=True, text=True, timeout=300)


def test_the_command_line_end_to_end(tmp_path):
    pytest.importorskip("pyarrow", reason="Parquet needs pyarrow")
    inventory = synthetic.inventory(400, seed=5, invalid=0.02)
    inventory.to_csv(tmp_path / "inv.csv", index=False)
    run = cli(str(tmp_path / "inv.csv"), "-o", str(tmp_path / "out"))
    assert run.returncode == 0, run.stderr
    expect = stands.run(inventory)
    assert f"400 strata, {len(expect.trees):,} diameter classes, {len(expect.failures)} failed" in run.stdout
    for name in ("trees", "strata", "stands", "failures"):
        got = pd.read_parquet(tmp_path / "out" / (name if name == "trees" else f"{name}.parquet"))
        want = getattr(expect, name)   # the written tree table leaves out what it can put back
        pd.testing.assert_frame_equal(got, writing.compact_trees(want) if name == "trees" else want,
                                      check_dtype=False)
    with open(tmp_path / "out" / "summary.png", "rb") as fh:
        assert fh.read(8) == b"\x89PNG\r\n\x1a\n"
    run = cli(str(tmp_path / "inv.csv"), "-o", str(tmp_path / "csv"), "--csv", "--kv",
              "--figure", str(tmp_path / "csv" / "fig.svg"))
    assert run.returncode == 0, run.stderr
    got = pd.read_csv(tmp_path / "csv" / "strata.csv")
    np.testing.assert_allclose(got["total"], stands.run(inventory, kv=True).strata["total"], rtol=1e-12)
    assert (tmp_path / "csv" / "fig.svg").read_text().lstrip().startswith("<?xml")
    run = cli(str(tmp_path / "inv.csv"), "-o", str(tmp_path / "strict"), "--strict")
    assert run.returncode == 1 and "failed at the" in run.stderr


@pytest.mark.skipif(harness.SANITIZED, reason="a Dask cluster of 4 processes under the sanitizers is too slow")
def test_the_command_line_on_local_dask_workers(tmp_path):
    pytest.importorskip("distributed", reason="--workers needs dask.distributed")
    inventory = synthetic.inventory(3000, seed=6)
    inventory.to_parquet(tmp_path / "inv.parquet")
    run = cli(str(tmp_path / "inv.parquet"), "-o", str(tmp_path / "out"), "--workers", "2", "--chunk", "1000")
    assert run.returncode == 0, run.stderr
    expect = stands.run(inventory)
    pd.testing.assert_frame_equal(pd.read_parquet(tmp_path / "out" / "trees"), writing.compact_trees(expect.trees),
                                  check_dtype=False)
    pd.testing.assert_frame_equal(pd.read_parquet(tmp_path / "out" / "stands.parquet"), expect.stands,
                                  check_dtype=False)


@pytest.mark.parametrize("content, message", [
    ("stand,species,BA,D_gM,Age,site\n1,1,20,20,60,3\n", "missing column H_gM"),
    ("stand,species,BA,D_gM,h_gm,Age,site\n1,1,20,20,18,60,3\n", "H_gM (did you mean 'h_gm'?)"),
    ("stand,species,BA,D_gM,H_gM,Age,site\n1,1,20,20,18,60,3\n1,2,12.5,2O,18,60,3\n",
     "line 3, column D_gM: '2O' is not a number"),
    ("", "is empty"),
    ("stand,species,BA,D_gM,H_gM,Age,site\n", "no data rows"),
    ("stand,species,BA,D_gM,H_gM,Age,site\n1,pine,20,20,18,60,MT\n\n1,pnie,12.5,20,18,60,3\n",
     "line 4, column species: 'pnie' is not a number or a name of species (pine, spruce"),
], ids=["missing", "misspelt", "text", "empty", "header-only", "species-name"])
def test_bad_input_files_are_usage_errors(tmp_path, capsys, content, message):
    from growcalc import cli as command_line
    (tmp_path / "inv.csv").write_text(content)
    assert command_line.main(["stands", str(tmp_path / "inv.csv"), "-o", str(tmp_path / "out")]) == 2
    assert message in capsys.readouterr().err


@pytest.mark.parametrize("options", [{}, {"yasso": True}, {"kv": True}], ids=["tree", "yasso", "kv"])
def test_the_kernel_gives_the_tables_its_meta_describes(options):
    """What a dask map_partitions(kernel, meta=...) relies on: the same
    columns in the same order with the same types."""
    opts = stands.Options(**options)
    prepared = stands.prepare(table(GOOD + [(13, 1, -1.0, 0, 24.0, 20.5, 65, 55, 3)]))
    got = stands.kernel.kernel(prepared, opts)
    expect = stands.meta(opts)
    for name in stands.TABLES:
        assert len(got[name]) > 0 or name == "removals"    # no stand of these is thinned or felled
        assert list(got[name].columns) == list(expect[name].columns), name
        assert got[name].dtypes.to_dict() == expect[name].dtypes.to_dict(), name
