"""What a planner does with the stands: one proposed operation per stand
(regeneration felling before thinning), its removal bucked as the classes
are, the stand after it, a regeneration felling's new stand as the
initial-values model gives it; the stands' area and totals, and the
holding's sums; float columns carried through."""

import math
import os

import numpy as np
import pytest

import harness  # noqa: F401  (puts the package on the path)

pd = pytest.importorskip("pandas", reason="growcalc.stands needs pandas")

import growcalc  # noqa: E402
from growcalc import assessment, cli, stands, stem  # noqa: E402

# stand 1: thinning due (BA 34 above its limit of about 30 at 19 m), not mature;
# stand 2: mature by diameter (D_lim 28) and thinning due as well;
# stand 3: mature by age, white birch to come; stand 4: young (nothing to do);
# stand 5: below its thinning limit.
COLUMNS = ["stand", "species", "BA", "D_gM", "H_gM", "Age", "site", "D_lim", "T_lim", "area",
           "regeneration_species"]
ROWS = [
    (1, 1, 28.0, 20.0, 17.0, 45, 3, 27.0, 80.0, 2.5, np.nan),
    (1, 2, 6.0, 15.0, 13.0, 45, 3, 27.0, 80.0, np.nan, np.nan),
    (2, 2, 40.0, 30.0, 24.0, 95, 2, 28.0, 100.0, 1.25, np.nan),
    (3, 1, 24.0, 24.0, 21.0, 100, 4, 27.0, 90.0, 3.0, 3.0),
    (4, 1, 0.0, np.nan, 1.0, 5, 3, 27.0, 80.0, 0.75, np.nan),
    (5, 1, 12.0, 18.0, 15.0, 40, 4, 27.0, 80.0, np.nan, np.nan),
]


def frame(**changes):
    f = pd.DataFrame(ROWS, columns=COLUMNS)
    f["N"] = np.where(f["stand"] == 4, 2500.0, 0.0)
    return f.assign(**changes)


def run(f=None, **settings):
    return stands.run(frame() if f is None else f, threads=2, assessment=assessment.Settings(**settings))


@pytest.fixture(scope="module")
def result():
    return run(removals=True)


def by_stand(table, stand):
    return table[table["stand"] == stand].iloc[0]


def test_operation_of_each_stand(result):
    """Mature for regeneration (development class 6) goes before thinning;
    tending is never proposed (no rule for it in the libraries)."""
    ops = dict(zip(result.proposals["stand"], result.proposals["operation"]))
    assert ops == {1: "thinning", 2: "regeneration felling", 3: "regeneration felling", 4: "none", 5: "none"}
    assert bool(by_stand(result.stands, 2)["thinning_due"])     # due, yet felled
    assert result.proposals["stand"].tolist() == result.stands["stand"].tolist()


@pytest.mark.parametrize("kind", ["below", "above", "even"])
def test_thinning_leaves_the_middle_of_the_band(kind):
    r = run(thinning_type=kind, removals=True)
    s, p = by_stand(r.stands, 1), by_stand(r.proposals, 1)
    target = (s["thinning_lower"] + s["thinning_upper"]) / 2
    assert p["thinning_type"] == {"below": "from below", "above": "from above", "even": "even"}[kind]
    assert p["target_ba"] == target
    assert p["ba_after"] == pytest.approx(target, rel=1e-12)
    assert s["thinning_lower"] < p["ba_after"] < s["thinning_upper"]
    assert p["removal_ba"] == pytest.approx(s["ba"] - target, rel=1e-12)
    assert p["stems_after"] == pytest.approx(s["stems"] - p["removal_stems"], rel=1e-12)
    assert p["stem_volume_after"] == pytest.approx(s["stem_volume"] - p["removal_stem_volume"], rel=1e-12)
    # which classes lose how many stems: the rule of the thinning type
    trees = r.trees[r.trees["stand"] == 1].reset_index(drop=True)
    removed = r.removals[r.removals["stand"] == 1]
    share = pd.Series(0.0, index=trees.index)
    for _, row in removed.iterrows():
        at = trees.index[(trees["row"] == row["row"]) & (trees["d"] == row["d"])]
        share[at] = row["stems"] / trees.loc[at, "stems"]
    assert removed["ba"].sum() == pytest.approx(s["ba"] - target, rel=1e-12)
    if kind == "even":
        assert np.allclose(share, (s["ba"] - target) / s["ba"], rtol=1e-12, atol=0)
        return
    order = trees["d"].sort_values(ascending=kind == "below", kind="stable").index
    taken = share[order].to_numpy()
    whole = np.flatnonzero(taken == 1.0)
    partial = np.flatnonzero((taken > 0) & (taken < 1))
    assert len(partial) <= 1 and np.array_equal(whole, np.arange(len(whole)))     # whole classes first
    assert not np.any(taken[len(whole) + len(partial):])                           # then none


def test_removed_classes_are_bucked_as_their_classes(result):
    """A class removed whole gives its own volumes and values to the last
    bit; a part of a class, one stem's bucking times the stems removed."""
    trees = result.trees.set_index(["row", "d"])
    columns = ["stem_volume", "volume_sawlog", "volume_pulpwood", "value_sawlog", "value_pulpwood", "value"]
    whole = part = 0
    for _, row in result.removals.iterrows():
        tree = trees.loc[(row["row"], row["d"])]
        if row["stems"] == tree["stems"]:
            whole += 1
            assert [row[c] for c in columns] == [tree[c] for c in columns]
        else:
            part += 1
            group = stands.GROUP_WORDS[int(stands.species_group([row["species"]])[0])]
            table, _ = assessment.DEFAULT_LOG_TYPES.table_of(group)
            one = stem.assortments(species=[row["species"]], dbh=[row["d"]], height=[row["h"]],
                                            weight=[row["stems"]], types=table.tolist())
            assert (row["stem_volume"], row["value"]) == (one.stem_volume[0], one.value[0])
    assert whole and part


@pytest.mark.parametrize("stand, species, model", [
    (2, 2.0, "Initial_values_spruce_ZRV"),         # no column value: spruce on OMT (site 2)
    (3, 3.0, "Initial_values_white_birch_ZRV"),    # the stand's regeneration_species
])
def test_regeneration_felling_and_the_new_stand(result, stand, species, model):
    s, p = by_stand(result.stands, stand), by_stand(result.proposals, stand)
    assert p["regeneration_species"] == species and p["regeneration_model"] == model
    record = growcalc.call(model, site=s["site"])[0]
    for name in ("A_ref", "R2_per_year", "stems", "R4_per_year", "R5_per_year", "species", "R7_per_year",
                 "R8_per_year"):
        assert p[f"new_{name}"] == record[name], name
    # the whole stand goes: its own totals, and nothing after it
    for c in ("stem_volume", "volume_sawlog", "volume_pulpwood", "value"):
        assert p[f"removal_{c}"] == s[c], c
    assert p["removal_stems"] == pytest.approx(s["stems"], rel=1e-12)
    assert (p["ba_after"], p["stems_after"], p["stem_volume_after"]) == (0.0, 0.0, 0.0)


def test_default_regeneration_species_by_site_type():
    """Spruce on site types 1 and 2, pine on MT and poorer; a species
    without an initial-values model is said in the note."""
    f = frame(regeneration_species=["", "", "", "aspen", "", ""])
    f.loc[f["stand"] == 2, "site"] = 3
    p = run(f).proposals.set_index("stand")
    assert p.loc[2, "regeneration_model"] == "Initial_values_pine_ZRV"
    assert p.loc[3, "regeneration_model"] == "" and math.isnan(p.loc[3, "new_stems"])
    assert "no initial-values model for species aspen" in p.loc[3, "note"]


def test_totals_are_per_hectare_values_times_area(result):
    """A stand's area is its first stratum's that gives one; without an area
    the totals are missing and the holding leaves the stand out."""
    s = result.stands.set_index("stand")
    assert s["area"].tolist()[:4] == [2.5, 1.25, 3.0, 0.75] and math.isnan(s.loc[5, "area"])
    for c in ("stem_volume", "volume_sawlog", "volume_pulpwood", "value", "carbon", "CO2"):
        assert np.array_equal(s[f"{c}_total"], s[c] * s["area"], equal_nan=True), c
    p = result.proposals.set_index("stand")
    assert np.array_equal(p["removal_value_total"], p["removal_value"] * s["area"], equal_nan=True)


@pytest.mark.parametrize("chunk", [100_000, 1])
def test_holding_is_the_sum_of_the_stands(result, chunk):
    f = frame()
    h = stands.run(f, threads=2, chunk=chunk).holding
    assert len(h) == 1
    s, p = result.stands, result.proposals
    known = s["area"].notna()
    assert int(h["stands"][0]) == len(s) and int(h["stands_with_area"][0]) == int(known.sum())
    assert h["area"][0] == pytest.approx(s["area"].sum(), rel=1e-12)
    for c in ("stem_volume", "volume_sawlog", "value", "carbon", "CO2"):
        assert h[c][0] == pytest.approx(s[f"{c}_total"].sum(), rel=1e-12), c
    for c in ("removal_stem_volume", "removal_volume_pulpwood", "removal_value"):
        assert h[c][0] == pytest.approx(p[f"{c}_total"].sum(), rel=1e-12), c
    felled = known & (p["operation"] == "regeneration felling")
    assert h["regeneration_felling_area"][0] == pytest.approx(s["area"][felled].sum(), rel=1e-12)


@pytest.mark.parametrize("fmt", ["csv", "parquet"])
def test_written_run_has_the_proposals_and_holding(tmp_path, fmt):
    """growcalc stands writes proposals, removals and holding; the written
    holding is the one in memory (blocks added in the same order)."""
    f = frame()
    path = tmp_path / "in.csv"
    f.to_csv(path, index=False)
    out = tmp_path / "out"
    code = cli.main(["stands", str(path), "-o", str(out), "--chunk", "2", "--removals",
                     "--thinning-type", "above", "-q", *(["--csv"] if fmt == "csv" else [])])
    assert code == 0
    written = stands.Result(paths=stands.output_paths(str(out), fmt), fmt=fmt)
    memory = stands.run(f, chunk=2, assessment=assessment.Settings(removals=True, thinning_type="above"))
    assert written.proposals["operation"].tolist() == memory.proposals["operation"].tolist()
    assert len(written.removals) == len(memory.removals) > 0
    for c in memory.holding.columns:
        assert float(written.holding[c][0]) == float(memory.holding[c][0]), c
    if fmt == "csv":
        units = pd.read_csv(out / "units.csv")
        unit = dict(zip(zip(units["table"], units["column"]), units["unit"]))
        assert unit[("holding", "stem_volume")] == "m3" and unit[("stands", "stem_volume")] == "m3/ha"
        assert unit[("stands", "volume_sawlog_total")] == "m3"


def test_a_bad_thinning_type_is_refused():
    with pytest.raises(ValueError, match="thinning type 'sideways': one of below, above, even"):
        assessment.Settings(thinning_type="sideways")


def test_float_columns_are_carried_and_never_over_a_table_column():
    f = frame(slope=1.5, value=-1.0, plot_note="x")
    r = stands.run(f)
    assert r.stands["slope"].tolist() == [1.5] * 5 and r.stands["plot_note"].tolist() == ["x"] * 5
    assert not (r.stands["value"] == -1.0).any()    # the stand's own value, not the input's
    assert "slope" in r.strata and "slope" in r.failures


def test_gis_polygons_give_the_area(tmp_path):
    geopandas = pytest.importorskip("geopandas", reason="the gis extra")
    pytest.importorskip("pyogrio", reason="the gis extra")
    if harness.SANITIZED and "libstdc++" not in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("C++ exceptions abort under the preloaded ASan runtime without libstdc++ preloaded")
    from shapely.geometry import box
    f = frame().drop(columns="area")
    sides = {1: 100, 2: 50, 3: 200, 4: 10, 5: 100}      # m
    g = geopandas.GeoDataFrame(f, geometry=[box(0, 0, sides[s], 100) for s in f["stand"]], crs="EPSG:3067")
    path = tmp_path / "stands.gpkg"
    g.to_file(path, driver="GPKG")
    s = stands.run(str(path)).stands.set_index("stand")
    assert s["area"].to_dict() == {1: 1.0, 2: 0.5, 3: 2.0, 4: 0.1, 5: 1.0}


def test_holding_of_a_dask_run_is_the_sum_of_its_blocks(result):
    """Each task's block adds its holding row to its summary; the run adds
    the summaries: the holding of a run on Dask is that of the stands."""
    dd = pytest.importorskip("dask.dataframe", reason="the dask extra")
    r = stands.run(dd.from_pandas(frame(), npartitions=3, sort=False),
                   assessment=assessment.Settings(removals=True))
    assert r.proposals["operation"].tolist() == result.proposals["operation"].tolist()
    for c in result.holding.columns:
        assert float(r.holding[c][0]) == pytest.approx(float(result.holding[c][0]), rel=1e-12), c
