"""Stand assessment: dominant height, thinning, development class, carbon,
volumes and young strata, on small stands whose answers are known."""

import math
import os
import re

import numpy as np
import pandas as pd
import pytest

import harness

pd = pytest.importorskip("pandas", reason="the stands pipeline needs pandas")

from growcalc import assessment, stands, stem  # noqa: E402

os.environ.setdefault("GROWCALC_BUILD_DIR", harness.BUILD_DIR)
NaN = math.nan

OLD = [  # stand, species, BA, N, D_gM, H_gM, Age, site
    (1, 1, 18.0, 0, 22.0, 19.0, 60, 3),
    (1, 2, 6.0, 0, 14.0, 13.0, 60, 3),
    (2, 2, 28.0, 0, 26.0, 22.0, 70, 2),
]
COLUMNS = ["stand", "species", "BA", "N", "D_gM", "H_gM", "Age", "site"]


def table(rows, **extra):
    t = pd.DataFrame(rows, columns=COLUMNS)
    for c, v in extra.items():
        t[c] = v
    return t


def dominant_height(d, h, stems, top=100.0):
    """The definition: the mean height of the ``top`` thickest stems (the
    last class in part; all stems where there are fewer); classes without
    a diameter rank by their height."""
    key = np.where(np.isfinite(d), d, h)
    taken = num = 0.0
    for i in np.argsort(-key, kind="stable"):
        use = min(stems[i], max(top - taken, 0.0))
        num += use * h[i]
        taken += use
    return num / taken


def thinner_is_taller(d, strata):
    """Heights falling with the diameter: the dominant stems are the
    thickest, not the tallest."""
    return 30.0 - 0.5 * d


@pytest.mark.parametrize("rows, height", [
    ([OLD[0]], None),                                     # the last class of the 100 counted in part
    ([(1, 2, 1.2, 60, 16.0, 15.0, 45, 2)], None),         # 60 stems measured: the mean of all
    ([(1, 1, 18.0, 0, 22.0, 19.0, 60, 3)], thinner_is_taller),
    ([(1, 1, 0.0, 2500, NaN, 0.8, 6, 3)], None),          # young, no diameters: ranked by height
    ([(1, 3, 0.5, 1500, 1.0, 1.2, 9, 2)], None),          # young with diameters
], ids=["part-of-a-class", "fewer-stems", "thickest-not-tallest", "by-height", "young-diameters"])
def test_dominant_height(rows, height):
    out = stands.run(table(rows), **({"height": height} if height else {}))
    tr = out.trees
    want = dominant_height(tr["d"].to_numpy(), tr["h"].to_numpy(), tr["stems"].to_numpy())
    assert out.strata["H_dom"][0] == pytest.approx(want, rel=1e-14)
    assert out.stands["H_dom"][0] == out.strata["H_dom"][0]
    if height is thinner_is_taller:
        tallest = dominant_height(tr["h"].to_numpy(), tr["h"].to_numpy(), tr["stems"].to_numpy())
        assert want < tallest


def test_a_class_without_a_height_fails_its_stratum_and_leaves_the_others():
    """Where the old dominant height left such a class out, the kernel
    fails the stratum at the height stage: no H_dom from part of a list."""
    def no_height_for_spruce(d, strata):
        return np.where(strata["species"] == 2, np.nan, 1.3 + 0.8 * d)
    out = stands.run(table(OLD), height=no_height_for_spruce)
    assert out.failures["row"].tolist() == [1, 2] and set(out.failures["stage"]) == {"height"}
    tr = out.trees
    assert out.strata["H_dom"].tolist() == [pytest.approx(dominant_height(
        tr["d"].to_numpy(), tr["h"].to_numpy(), tr["stems"].to_numpy()), rel=1e-14)]


def test_dominant_height_of_a_stratum_is_that_of_it_alone():
    from growcalc import synthetic
    inventory = synthetic.inventory(400, seed=3, invalid=0.0)
    codes = pd.factorize(inventory["stand"])[0]   # the stand's basal area, as the kernel completes it
    ba_total = np.bincount(codes, weights=inventory["BA"].to_numpy())[codes]
    together = stands.run(inventory).strata.set_index("row")
    for row in together.index[[0, 7, 201, -1]]:
        alone = stands.run(inventory.iloc[[row]].assign(BA_total=ba_total[row]))
        assert alone.strata["H_dom"][0] == together.loc[row, "H_dom"]


def thinning(stand):
    """Thinning_limits_KV_ZRV called as the stand table is documented:
    H_dom, G of the stand, its main species and the main stratum's site."""
    import growcalc
    r = growcalc.evaluate("Thinning_limits_KV_ZRV", H=stand["H_dom"], G=stand["ba"], species=stand["main_species"],
                          q=0.0, region=stand["region"], site=stand["site"], soil=stand["soil"], r=1.0,
                          missing="propagate")
    return r[:, 0] if r.ndim == 2 else r


SPRUCE_OMT = (2, 40.0, 0, 20.0, 17.0, 50, 2)     # species, BA, N, D_gM, H_gM, Age, site: above 10 m


@pytest.mark.parametrize("rows, due, curve", [
    ([(1, *SPRUCE_OMT)], True, True),                                  # dense for its height
    ([(1, 2, 12.0, 0, 22.0, 19.0, 60, 2)], False, True),               # thin
    ([(1, 2, 20.0, 0, 10.0, 7.0, 25, 2)], False, False),               # H_dom 10 m or less: no curve
    ([(1, 1, 14.0, 0, 26.0, 23.0, 80, 4), (1, *SPRUCE_OMT)], True, True),  # spruce the main species
], ids=["due", "not-due", "no-curve", "main-species"])
def test_thinning_on_the_curve_of_the_main_species(rows, due, curve):
    out = stands.run(table(rows))
    st = out.stands.iloc[0]
    main = out.strata.sort_values("ba", ascending=False).iloc[0]
    assert st["main_species"] == main["species"] and st["H_dom"] == main["H_dom"] and st["site"] == main["site"]
    assert (st["region"], st["soil"]) == (1.0, 0.0)
    limits = thinning(out.stands)[0]
    assert st["thinning_due"] == due
    if curve:
        assert (st["thinning_limit"], st["thinning_upper"], st["thinning_lower"]) == (
            limits["thinning_limit"], limits["upper_after_thinning"], limits["lower_after_thinning"])
        assert due == (st["ba"] > st["thinning_limit"])
    else:
        assert np.isnan([st["thinning_limit"], st["thinning_upper"], st["thinning_lower"]]).all()


@pytest.mark.parametrize("row, D_lim, T_lim, want", [
    ((1, 2, 10.0, 0, 12.0, 12.0, 30, 2), NaN, NaN, 4),
    ((1, 2, 2.0, 0, 6.0, 5.0, 15, 2), NaN, NaN, 3),
    ((1, 2, 0.0, 2000, NaN, 0.9, 5, 2), NaN, NaN, 2),      # young, below breast height
    ((1, 2, 20.0, 0, 20.0, 18.0, 30, 2), 26, 80, 5),
    ((1, 2, 25.0, 0, 30.0, 22.0, 30, 2), 26, 80, 6),       # the limit reached
    ((1, 2, 20.0, 0, 20.0, 18.0, 30, 2), NaN, NaN, 5),     # no limits given: the built-in ones (30 cm, 80 a)
    ((1, 2, 25.0, 0, 30.0, 22.0, 30, 2), 26, NaN, 6),      # one limit reached is enough
    ((1, 2, 20.0, 0, 20.0, 18.0, 30, 2), 26, NaN, 5),      # T_lim from the built-in limits
])
def test_development_class(row, D_lim, T_lim, want):
    import growcalc
    out = stands.run(table([row], D_lim=[float(D_lim)], T_lim=[float(T_lim)]))
    st = out.stands.iloc[0]
    H = st["H_g"] if np.isfinite(st["H_g"]) else st["H_mean"]
    limits = out.strata.iloc[0]
    if np.isfinite(D_lim):
        assert limits["D_lim"] == D_lim
    expect = growcalc.evaluate("Development_class_KV_ZRV", T=[st["Age"]], H=[H], D=[st["D_g"]],
                               D_lim=[limits["D_lim"]], T_lim=[limits["T_lim"]], missing="propagate").reshape(-1)[0]
    got = st["development_class"]
    assert (math.isnan(got) and math.isnan(expect)) or got == expect
    assert (math.isnan(got) and math.isnan(want)) or got == want


def test_regeneration_limits_from_a_table_by_species_and_site(tmp_path):
    path = tmp_path / "limits.csv"
    path.write_text("species,site,D_lim,T_lim\nspruce,OMT,26,80\npine,3,25,90\n")
    limits = assessment.read_regeneration_limits(str(path))
    t = table(OLD, D_lim=[NaN, 30.0, NaN])
    out = stands.run(t, assessment=assessment.Settings(regeneration_limits=limits))
    assert out.strata["D_lim"].tolist() == [25.0, 30.0, 26.0]   # own column first
    # no row for spruce on MT: the built-in limit, the middle of 70-90 years
    np.testing.assert_array_equal(out.strata["T_lim"], [90.0, 80.0, 80.0])
    assert out.stands["development_class"].tolist() == [5.0, 5.0]  # D_g below, age below the limits


def test_carbon_and_co2():
    out = stands.run(table(OLD), assessment=assessment.Settings(carbon_fraction=0.47))
    for t in (out.trees, out.strata):
        np.testing.assert_array_equal(t["carbon"], t["total"] * 0.47)
        np.testing.assert_array_equal(t["CO2"], t["carbon"] * (44.0 / 12.0))
    np.testing.assert_allclose(out.stands["CO2"], out.stands["total"] * 0.47 * 44 / 12, rtol=1e-12)
    with pytest.raises(ValueError, match="carbon fraction"):
        assessment.Settings(carbon_fraction=1.5)


def test_volumes_per_class_and_their_sums():
    out = stands.run(table(OLD))
    tr = out.trees
    lt = assessment.DEFAULT_LOG_TYPES
    pine = tr[tr["species"] == 1]
    types, names = lt.table_of("pine")
    want = stem.assortments(species=pine["species"], dbh=pine["d"], height=pine["h"],
                            weight=pine["stems"], types=types)
    np.testing.assert_array_equal(pine["stem_volume"], want.stem_volume)
    # an assortment's volume: its lengths' in the order of the table
    sawlog = [j for j, a in enumerate(names) if a == "sawlog"]
    assert len(sawlog) > 1
    summed = np.zeros(len(pine))
    for j in sawlog:
        summed = summed + want.volume[:, j]
    np.testing.assert_array_equal(pine["volume_sawlog"], summed)
    st = out.strata
    logs = st["volume_sawlog"] + st["volume_pulpwood"] + st["leftover"]
    np.testing.assert_allclose(logs, st["stem_volume"], rtol=1e-12)
    by = tr.groupby("row")["stem_volume"].sum()
    np.testing.assert_allclose(st.set_index("row")["stem_volume"], by, rtol=1e-12)
    assert (st["volume_sawlog"] > 0).all() and st["species_name"].tolist() == ["pine", "spruce", "spruce"]
    assert "species_name" in out.stands and "species_name" in out.failures


YOUNG = [  # stand, species, BA, N, D_gM, H_gM, Age, site, H_x, H_ari
    (5, 1, 0.0, 2500, NaN, 0.8, 6, 3, NaN, NaN),
    (5, 1, 0.0, 2000, NaN, 1.1, 7, 3, 1.6, NaN),
    (6, 2, 0.0, 1800, NaN, 2.5, 9, 2, NaN, 2.3),
    (6, 3, 0.5, 1500, 1.0, 1.2, 9, 2, NaN, NaN),
    (7, 2, 0.0, 0, NaN, 0.5, 5, 2, NaN, NaN),      # no stem number: fails
]


def test_young_strata_among_old_ones():
    rows = [OLD[0]] + [r[:8] for r in YOUNG[:2]] + [OLD[1]] + [r[:8] for r in YOUNG[2:]] + [OLD[2]]
    t = table(rows, H_x=[NaN] + [r[8] for r in YOUNG[:2]] + [NaN] + [r[8] for r in YOUNG[2:]] + [NaN],
              H_ari=[NaN] + [r[9] for r in YOUNG[:2]] + [NaN] + [r[9] for r in YOUNG[2:]] + [NaN])
    out = stands.run(t)
    st = out.strata.set_index("row")
    assert st["young_model"].to_dict() == {
        0: "", 1: "Normal_height_distribution",
        2: "Height_distribution_young_pine_Weibull_Siipilehto", 3: "",
        4: "Height_distribution_young_plantation_spruce_Valkonen",
        5: "Normal_height_distribution_with_diameters", 7: ""}
    young = [1, 2, 4, 5]
    np.testing.assert_allclose(st.loc[young, "stems"], [2500, 2000, 1800, 1500], rtol=1e-9)
    assert st.loc[young, "total"].isna().all() and (st.loc[young, "note"] != "").all()
    assert st.loc[[1, 2, 4], "stem_volume"].isna().all()       # no diameters: no volume
    assert st.loc[5, "D_g"] > 0
    f = out.failures
    assert f["row"].tolist() == [6] and f["text"][0] == "a young stratum needs N (stems/ha)"
    # the old strata are what they are alone
    alone = stands.run(table(OLD)).strata
    old = out.strata[out.strata["young_model"] == ""].reset_index(drop=True)
    cols = [c for c in alone.columns if c != "row"]
    pd.testing.assert_frame_equal(old[cols], alone[cols])
    with pytest.raises(stands.StratumFailed, match="row 6 failed at the inputs stage"):
        stands.run(t, strict=True)
    # a stand of young strata only: below breast height, class 2
    assert out.stands.set_index("stand").loc[5, "development_class"] == 2
    young_only = out.stands.set_index("stand").loc[5]
    assert np.isnan(young_only["total"]) and young_only["not_estimated"] == 2   # no masses: not estimated


def test_a_strict_run_raises_the_first_failure_in_input_order():
    """A young stratum's failure before an old one's is the one raised."""
    rows = [YOUNG[4][:8], (8, 1, -1.0, 0, 22.0, 19.0, 60, 3)]
    with pytest.raises(stands.StratumFailed, match="row 0 failed at the inputs stage: a young stratum needs N"):
        stands.run(table(rows), strict=True)
    with pytest.raises(stands.StratumFailed, match="row 0 failed at the tree list stage: "
                                                   "Diameter_distribution_ZRV: BA<=0"):
        stands.run(table(rows[::-1]), strict=True)


def test_log_types_from_a_file(tmp_path):
    path = tmp_path / "logs.csv"
    path.write_text("species,assortment,min_top,length,price\npine,log,20,5.0,80\n"
                    "pine,pulp,7,4.0,25\nspruce,log,18,5.0,80\nbirch,pulp,7,3.0,20\n")
    lt = assessment.read_log_types(str(path))
    out = stands.run(table(OLD), assessment=assessment.Settings(log_types=lt))
    assert {"volume_log", "volume_pulp", "value_log"} <= set(out.strata.columns)
    assert "volume_sawlog" not in out.strata
    assert (out.strata.loc[1:, "volume_pulp"] == 0).all()       # spruce has no pulp type here
    path.write_text("species,assortment,min_top,length\npine,log,20,5.0\n")
    with pytest.raises(ValueError, match="needs the columns"):
        assessment.read_log_types(str(path))
    with pytest.raises(ValueError, match="oak"):
        assessment.LogTypes.from_rows([("oak", "log", 20, 5, 80)])


def stands_cli(*args):
    import subprocess
    import sys

    from test_cli import ENV   # the environment of the command line tests (sanitizer runtimes too)
    return subprocess.run([sys.executable, "-m", "growcalc", "stands", *args], env=ENV,
                          capture_output=True, text=True, timeout=300)


def test_the_command_line_end_to_end(tmp_path):
    pytest.importorskip("pyarrow", reason="Parquet needs pyarrow")
    import pyarrow.parquet as pq
    rows = [OLD[0], OLD[1], YOUNG[0][:8], OLD[2]]     # in a file the strata of a stand lie together
    table(rows).to_csv(tmp_path / "inv.csv", index=False)
    (tmp_path / "logs.csv").write_text("species,assortment,min_top,length,price\n"
                                       "pine,log,18,5.0,80\nspruce,log,18,5.0,80\n")
    run = stands_cli(str(tmp_path / "inv.csv"), "-o", str(tmp_path / "out"), "--log-types",
                     str(tmp_path / "logs.csv"), "--carbon-fraction", "0.45", "--region", "2")
    assert run.returncode == 0, run.stderr
    strata = pd.read_parquet(tmp_path / "out" / "strata.parquet")
    want = stands.run(table(rows), assessment=assessment.Settings(
        log_types=assessment.read_log_types(str(tmp_path / "logs.csv")), carbon_fraction=0.45,
        region=2.0)).strata
    pd.testing.assert_frame_equal(strata, want)
    schema = pq.read_schema(sorted((tmp_path / "out" / "stands.parquet").glob("part-*.parquet"))[0])
    assert schema.field("volume_log").metadata[b"unit"] == b"m3/ha"
    assert schema.field("thinning_limit").metadata[b"unit"] == b"m2/ha"
    run = stands_cli(str(tmp_path / "inv.csv"), "-o", str(tmp_path / "csv"), "--csv")
    assert run.returncode == 0, run.stderr
    units = pd.read_csv(tmp_path / "csv" / "units.csv")
    strata = pd.read_csv(tmp_path / "csv" / "strata.csv")
    mine = units[units["table"] == "strata"]
    assert mine["column"].tolist() == strata.columns.tolist()
    assert dict(zip(mine["column"], mine["unit"]))["CO2"] == "t/ha"
    assert "young_model" in strata and strata["young_model"].fillna("").tolist()[2] == "Normal_height_distribution"
    for args, code, text in [(["--log-types", str(tmp_path / "none.csv")], 2, "No such file"),
                             (["--carbon-fraction", "2"], 2, "carbon fraction")]:
        run = stands_cli(str(tmp_path / "inv.csv"), "-o", str(tmp_path / "bad"), *args)
        assert run.returncode == code and text in run.stderr and "Traceback" not in run.stderr
    help_text = stands_cli("--help").stdout
    assert re.search(r"\n  D_gM +cm ", help_text) and "--log-types" in help_text
