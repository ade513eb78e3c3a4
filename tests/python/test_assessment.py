"""Stand assessment: dominant height, thinning, development class, carbon,
volumes and young strata, on small stands whose answers are known."""

import math
import os

import numpy as np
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


@pytest.mark.parametrize("d, h, stems, want", [
    ([30, 20, 10], [25, 20, 15], [40, 80, 300], (40 * 25 + 60 * 20) / 100),  # the last class in part
    ([10, 30, 20], [15, 25, 20], [300, 40, 80], (40 * 25 + 60 * 20) / 100),  # in any order
    ([30, 25, 20, 15, 10], [25, 22, 20, 18, 15], [60] * 5, (60 * 25 + 40 * 22) / 100),
    ([12, 8], [10, 8], [30, 20], (30 * 10 + 20 * 8) / 50),                   # fewer than 100 stems
    ([NaN, NaN, NaN], [0.5, 1.0, 0.8], [1000, 50, 200], (50 * 1.0 + 50 * 0.8) / 100),  # by height
    ([20, 10], [18, NaN], [150, 50], 18.0),                                   # a class without height
])
def test_dominant_height(d, h, stems, want):
    got = assessment.dominant_height(np.zeros(len(d), np.int64), np.array(d, float), np.array(h, float),
                                     np.array(stems, float), 1)
    assert got[0] == pytest.approx(want, rel=1e-15)


def test_dominant_height_of_several_groups_is_that_of_each_alone():
    rng = np.random.default_rng(3)
    g = rng.integers(0, 50, 2000)
    d, h, s = rng.uniform(1, 40, 2000), rng.uniform(2, 30, 2000), rng.uniform(0, 60, 2000)
    together = assessment.dominant_height(g, d, h, s, 50)
    for k in (0, 7, 49):
        mine = g == k
        alone = assessment.dominant_height(np.zeros(mine.sum(), np.int64), d[mine], h[mine], s[mine], 1)
        assert together[k] == alone[0]


def made_strata(**cols):
    """A strata table of one stratum per stand, as the kernel leaves it."""
    n = len(next(iter(cols.values())))
    base = dict(stand=np.arange(n), species=np.full(n, 2.0), ba=np.full(n, 30.0),
                stems=np.full(n, 800.0), H_dom=np.full(n, 16.0), D_mean=np.full(n, 20.0),
                H_mean=np.full(n, 16.0), D_g=np.full(n, 20.0), H_g=np.full(n, 16.0),
                region=np.full(n, 1.0), site=np.full(n, 2.0), soil=np.zeros(n),
                Age=np.full(n, 30.0), D_lim=np.full(n, NaN), T_lim=np.full(n, NaN))
    base.update({k: np.asarray(v, dtype=float) for k, v in cols.items()})
    return pd.DataFrame(base)


def stand_table(strata):
    return stands.stand_totals(strata.assign(stratum=1, row=np.arange(len(strata)), classes=1))


def test_thinning_due_on_the_curve_of_the_main_species():
    # spruce, OMT, southern Finland, mineral soil: at 16 m the limit is 32.551596
    st = stand_table(made_strata(ba=[30, 33, 33, 100], H_dom=[16, 16, 10, 10]))
    np.testing.assert_allclose(st["thinning_limit"][:2], 32.551596, rtol=1e-7)
    np.testing.assert_allclose(st["thinning_upper"][:2], 22.542259, rtol=1e-7)
    np.testing.assert_allclose(st["thinning_lower"][:2], 20.542259, rtol=1e-7)
    assert st["thinning_due"].tolist() == [False, True, False, False]
    assert st["thinning_limit"][2:].isna().all()  # 10 m: no curve, not "due" above 99


def test_thinning_takes_the_main_species_by_basal_area():
    strata = made_strata(stand=[0, 0], species=[1, 2], ba=[10, 20], H_dom=[20, 16], site=[3, 2])
    st = stand_table(strata)
    assert st["main_species"][0] == 2 and st["species_name"][0] == "spruce"
    assert st["H_dom"][0] == 16
    assert st["thinning_limit"][0] == pytest.approx(32.551596, rel=1e-7)   # spruce OMT at 16 m


@pytest.mark.parametrize("D_g, H_g, Age, D_lim, T_lim, want", [
    (12, 12, 30, NaN, NaN, 4),
    (6, 5, 15, NaN, NaN, 3),
    (NaN, 0.9, 5, NaN, NaN, 2),      # young, below breast height
    (20, 18, 30, 26, 80, 5),
    (26, 20, 30, 26, 80, 6),         # the limit itself counts as reached
    (20, 18, 30, NaN, NaN, NaN),     # 5 or 6: no limits, no class
    (30, 22, 30, 26, NaN, 6),        # one limit reached is enough
    (20, 18, 30, 26, NaN, NaN),
])
def test_development_class(D_g, H_g, Age, D_lim, T_lim, want):
    st = stand_table(made_strata(D_g=[D_g], H_g=[H_g], H_mean=[H_g], Age=[Age], D_lim=[D_lim],
                                 T_lim=[T_lim]))
    got = st["development_class"][0]
    assert (math.isnan(got) and math.isnan(want)) or got == want


def test_regeneration_limits_from_a_table_by_species_and_site(tmp_path):
    path = tmp_path / "limits.csv"
    path.write_text("species,site,D_lim,T_lim\nspruce,OMT,26,80\npine,3,25,90\n")
    limits = assessment.read_regeneration_limits(str(path))
    t = table(OLD, D_lim=[NaN, 30.0, NaN])
    out = stands.run(t, assessment=assessment.Settings(regeneration_limits=limits))
    assert out.strata["D_lim"].tolist() == [25.0, 30.0, 26.0]   # own column first
    np.testing.assert_array_equal(out.strata["T_lim"], [90.0, NaN, 80.0])  # no row for spruce on MT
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
    np.testing.assert_array_equal(pine["volume_sawlog"], want.volume[:, names.index("sawlog")])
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
    assert out.stands.set_index("stand").loc[5, "total"] == 0.0        # no masses known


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
    assert "D_gM             cm" in help_text and "--log-types" in help_text
