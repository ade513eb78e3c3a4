"""Tree lists that keep the stratum's basal area (the measured N compared,
not imposed), the built-in regeneration limits and the development class
of every stand, and what the stands table says of data errors, strata not
estimated and the main species of a stand without basal area."""

import math

import numpy as np
import pytest

pd = pytest.importorskip("pandas", reason="growcalc.stands needs pandas")

import growcalc  # noqa: E402
from growcalc import assessment, catalogue, cli, stands, synthetic  # noqa: E402

COLUMNS = ["stand", "species", "BA", "N", "D_gM", "H_gM", "Age", "A", "site"]
NaN = math.nan


def table(rows, **extra):
    t = pd.DataFrame(rows, columns=COLUMNS)
    for c, v in extra.items():
        t[c] = v
    return t


def tree_basal_area(d):
    return 3.141592653589793 / 40000.0 * d * d


MEASURED = [  # the strata: N measured as BA / g(0.9 D_gM)
    (1, 1, 25.0, 25.0 / tree_basal_area(22.5), 25.0, 20.0, 70, 60, 3),
    (2, 2, 30.0, 30.0 / tree_basal_area(24.3), 27.0, 22.0, 80, 70, 3),
    (3, 3, 15.0, 15.0 / tree_basal_area(14.4), 16.0, 16.0, 50, 42, 3),
    (4, 1, 15.0, 15.0 / tree_basal_area(14.4), 16.0, 15.0, 50, 42, 4),
]
SELECTOR = dict(class_width=2, max_class_count=60, min_class_N=1, lower_bound=0)


def selector_list(row, N_model):
    """The selector's own list of a stratum, as the kernel calls it."""
    _, species, BA, N, D, _, age, A, site = row
    out = growcalc.call("Diameter_distribution_ZRV", BA=BA, BA_total=BA, D_gM=D, delta_var=D, Age=age, A=A, N=N,
                        species=species, N_measured=1, N_model=N_model, site=site, **SELECTOR)
    return out["mid-diameter"], out["stems"]


@pytest.mark.parametrize("N_model", [0, 1], ids=["percent-point", "JohnsonSB-with-N"])
def test_a_measured_N_stratum_keeps_its_basal_area(N_model):
    t = table(MEASURED)
    kept = stands.run(t, N_model=N_model)
    own = stands.run(t, N_model=N_model, model_lists=True)
    np.testing.assert_allclose(kept.strata["ba"], t["BA"], rtol=1e-12)
    np.testing.assert_array_equal(kept.strata["N_measured"], t["N"])
    assert not (own.strata["ba"] / t["BA"] - 1 < 0.10).any()     # the models' lists miss BA by > 10 %
    for k, row in enumerate(MEASURED):
        d, stems = selector_list(row, N_model)
        mine = kept.trees[kept.trees["row"] == k]
        theirs = own.trees[own.trees["row"] == k]
        # the models' own list bit for bit; the kept list its classes with other stems
        np.testing.assert_array_equal(theirs["d"], d)
        np.testing.assert_array_equal(theirs["stems"], stems)
        np.testing.assert_array_equal(mine["d"], d)
        if N_model == 0:     # basal-area shares
            want = row[2] * (stems / np.sum(stems)) / tree_basal_area(d)
        else:                # scaled to BA
            want = stems * (row[2] / np.sum(stems * tree_basal_area(d)))
        np.testing.assert_allclose(mine["stems"], want, rtol=1e-13)
    # the models' lists warn of their basal area, the kept ones of nothing
    assert set(own.warnings["reason"]) == {"tree_list_ba"}
    assert "tree_list_ba" not in set(kept.warnings["reason"])


def test_a_measured_N_that_does_not_fit_is_named_not_imposed():
    rows = [MEASURED[0], MEASURED[1][:3] + (0.5 * MEASURED[1][3],) + MEASURED[1][4:]]   # half its N
    out = stands.run(table(rows))
    w = out.warnings[out.warnings["reason"] == "tree_list_N"]
    assert w["row"].tolist() == [1] and w["column"].tolist() == ["N"]
    np.testing.assert_allclose(out.strata["ba"], [25.0, 30.0], rtol=1e-12)
    assert w["value"].iloc[0] == out.strata["stems"].iloc[1]
    assert w["text"].iloc[0].startswith("the tree list's N ") and "% off the measured N" in w["text"].iloc[0]
    with pytest.raises(stands.StratumFailed, match="row 1 failed at the tree list stage"):
        stands.run(table(rows), strict_ranges=True, strict=True)


# Cells of the source: region, species, site class, D_low, D_high, age_low, age_high.
SOURCE_CELLS = [
    ("southern", "pine", "fresh", 26, 32, 70, 90),
    ("southern", "spruce", "herb-rich", 28, 32, 70, 90),
    ("middle", "spruce", "fresh", 25, 28, 80, 100),
    ("middle", "white_birch", "herb-rich", 27, 30, 60, 70),
    ("northern", "pine", "dry or poorer", 21, 25, 120, 150),
    ("northern", "pubescent_birch", "herb-rich", 19, 21, 50, 60),
]


@pytest.mark.parametrize("cell", SOURCE_CELLS, ids=lambda c: "-".join(map(str, c[:3])))
def test_the_regeneration_limits_are_the_sources(cell):
    assert catalogue.regeneration_limits().given(*cell[:3]) == tuple(float(x) for x in cell[3:])


LIMITS = [  # species, site, temperature sum, the cell it takes (D range, age range)
    (1, 3, 1300, (26, 32), (70, 90)),       # southern pine, MT
    (1, 3, 1200, (26, 32), (70, 90)),       # 1200 is southern
    (1, 3, 1199, (24, 28), (80, 100)),      # middle
    (2, 3, 1100, (25, 28), (80, 100)),      # middle spruce, MT
    (1, 5, 900, (21, 25), (120, 150)),      # northern pine, CT
    (1, 4, 600, (22, 26), (100, 130)),      # north of the table: the northern rows
    (1, 2, 1300, (26, 32), (70, 90)),       # pine on a herb-rich site: its fresh-site row
    (2, 4, 1300, (26, 30), (70, 90)),       # spruce on VT: its fresh-site row
    (3, 6, 1100, (26, 28), (60, 70)),       # white birch on a barren site: fresh
    (6, 2, 1300, (23, 27), (60, 70)),       # grey alder: pubescent birch's rows
    (8, 4, 1300, (25, 30), (80, 100)),      # other conifers: pine's
]


@pytest.mark.parametrize("weight", [0.0, 0.5, 1.0])
def test_every_stratum_gets_the_built_in_limits_of_its_cell(weight):
    rows = [(k, sp, 20.0, 0, 20.0, 18.0, 50, 40, site) for k, (sp, site, _, _, _) in enumerate(LIMITS)]
    t = table(rows, temperature_sum=[float(c[2]) for c in LIMITS])
    out = stands.run(t, assessment=assessment.Settings(regeneration_weight=weight))
    for k, (_, _, _, (dl, dh), (tl, th)) in enumerate(LIMITS):
        assert out.strata["D_lim"].iloc[k] == growcalc.call("Regeneration_dgm_limit_KV", L1=dl, L2=dh, w=weight)
        assert out.strata["T_lim"].iloc[k] == growcalc.call("Regeneration_dgm_limit_KV", L1=tl, L2=th, w=weight)


def test_own_limits_and_a_limit_file_go_before_the_built_in_ones(tmp_path):
    path = tmp_path / "limits.csv"
    path.write_text("species,site,D_lim,T_lim\npine,MT,30,100\n")
    rows = [(1, 1, 20.0, 0, 20.0, 18.0, 50, 40, 3), (2, 1, 20.0, 0, 20.0, 18.0, 50, 40, 4)]
    out = stands.run(table(rows, D_lim=[NaN, 21.0]), assessment=assessment.settings_from(regeneration_limits=str(path)))
    assert out.strata["D_lim"].tolist() == [30.0, 21.0] and out.strata["T_lim"].tolist() == [100.0, 90.0]


def test_the_regeneration_weight_is_checked():
    with pytest.raises(ValueError, match=r"regeneration weight must lie in \[0, 1\]"):
        assessment.Settings(regeneration_weight=1.5)


def test_every_stand_of_16_cm_or_more_gets_a_development_class():
    out = stands.run(synthetic.inventory(4000, seed=3))
    st = out.stands[out.stands["D_g"] >= 16]
    assert len(st) > 500
    assert st["development_class"].isin([5.0, 6.0]).all()
    assert (st["development_class"] == 6).any() and (st["development_class"] == 5).any()


def test_the_command_line_reaches_the_options(tmp_path):
    src = tmp_path / "in.csv"
    table(MEASURED).to_csv(src, index=False)
    for flags, out in (([], "kept"), (["--model-lists", "--regeneration-weight", "1"], "own")):
        assert cli.main(["stands", str(src), "-o", str(tmp_path / out), "--csv", *flags]) == 0
    kept = pd.read_csv(tmp_path / "kept" / "strata.csv")
    own = pd.read_csv(tmp_path / "own" / "strata.csv")
    np.testing.assert_allclose(kept["ba"], [r[2] for r in MEASURED], rtol=1e-12)
    np.testing.assert_allclose(own["stems"], [r[3] for r in MEASURED], rtol=1e-12)
    assert (own["D_lim"] > kept["D_lim"]).all()


def test_data_errors_not_estimated_totals_and_the_main_species_of_stems():
    rows = [
        (1, 1, 20.0, 0, 22.0, 19.0, 60, 50, 3),
        (1, 2, 5.0, 0, 14.0, 13.0, 500, 50, 3),       # Age above its realistic range: a data error
        (2, 1, 18.0, 0, 22.0, 19.0, 60, 50, 3),
        (3, 1, 0.0, 800, NaN, 0.8, 6, 0, 3),          # young strata only: no basal area, no biomass
        (3, 3, 0.0, 2500, NaN, 0.9, 6, 0, 3),
    ]
    out = stands.run(table(rows))
    st = out.stands.set_index("stand")
    assert out.stands["data_error"].dtype == bool
    assert st["data_error"].tolist() == [True, False, False]
    assert st.loc[3, "main_species"] == 3 and st.loc[3, "species_name"] == "white_birch"   # the most stems
    for c in ("total", "stem_wood", "carbon", "CO2"):
        assert np.isnan(st.loc[3, c]) and np.isfinite(st.loc[[1, 2], c]).all()
    assert st["not_estimated"].tolist() == [0, 0, 2]
    np.testing.assert_allclose(st.loc[3, "stems"], 3300, rtol=1e-9)
