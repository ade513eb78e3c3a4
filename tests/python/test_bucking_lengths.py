"""Bucking as harvesters cut: logs from the stump, several lengths (and
prices) per assortment, the default log types from the kernel's one table,
and the engine bit for bit the per-tree path with such tables."""

import json
import math
import os
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

import harness

from growcalc import _engine, assessment, stands, stem

os.environ.setdefault("GROWCALC_BUILD_DIR", harness.BUILD_DIR)

SAWLOG_LENGTHS = [3.7 + 0.3 * k for k in range(9)]      # 3.7 .. 6.1 m


@pytest.fixture(scope="module")
def stemcut():
    try:
        return __import__("growcalc").extension("stemcut")
    except ImportError:
        pytest.skip("the stemcut module is not built")


# --- several lengths --------------------------------------------------------

def test_several_sawlog_lengths_beat_one_where_they_must(stemcut):
    """A pine of 18.4 cm and 15.7 m: 15 cm over bark lies between 4.6 and
    4.9 m above the stump, so a 4.9 m sawlog fits nowhere on it and a
    4.6 m one fits from the stump."""
    s = stem.profile(1, 18.4, 15.7, 0.1)
    above = s.heights - s.heights[0]
    at = {length: s.diameters[int(np.argmin(np.abs(above - length)))] for length in (4.6, 4.9)}
    assert at[4.9] < 15 <= at[4.6]
    pulp = [stem.LogType(100, 6, 3.0, 22, "pulpwood")]
    one = stem.best_bucking(s, [stem.LogType(1, 15, 4.9, 70, "sawlog")] + pulp)
    several = stem.best_bucking(s, [stem.LogType(k + 1, 15, ln, 70, "sawlog")
                                    for k, ln in enumerate(SAWLOG_LENGTHS)] + pulp)
    assert {lg.assortment for lg in one.logs} == {"pulpwood"}
    butt = several.logs[0]
    assert butt.assortment == "sawlog" and butt.start == 0 and butt.length == pytest.approx(4.6, abs=1e-9)
    assert butt.top_diameter >= 15
    assert several.value > 1.8 * one.value
    # the engine and the pipeline's defaults find the same sawlog
    r = stem.assortments(species=[1.0], dbh=[18.4], height=[15.7], types=stem.default_log_types(1))
    names = [t.assortment for t in stem.default_log_types(1)]
    sawlog = sum(r.volume[0, j] for j, a in enumerate(names) if a == "sawlog")
    assert sawlog == pytest.approx(butt.volume, rel=1e-12)


def test_a_price_matrix_by_top_class_prices_each_log_by_its_class(stemcut):
    """Rows of one assortment by top-diameter class: a log gets the best
    row whose top it meets, so rising prices make a matrix."""
    s = stem.profile(2, 32, 26, 0.1)
    matrix = [stem.LogType(10 * c + k, top, ln, price + 2 * k, "sawlog")
              for c, (top, price) in enumerate([(16, 60), (22, 70), (28, 80)])
              for k, ln in enumerate((4.0, 5.5))]
    b = stem.best_bucking(s, matrix)
    by_ident = {t.ident: t for t in matrix}
    for lg in b.logs:
        t = by_ident[lg.ident]
        best = max(m.price for m in matrix if m.min_top <= lg.top_diameter + 1e-5
                   and m.length == pytest.approx(t.length))
        assert t.price == best and lg.value == pytest.approx(t.price * lg.volume, rel=1e-12)
    assert len({by_ident[lg.ident].min_top for lg in b.logs}) > 1


# --- from the stump -----------------------------------------------------------

PINE = (2.1288, -0.63157, -1.6082, 2.4886, -2.4147, 2.3619, -1.7539, 1.0817)
POWERS = (1, 2, 3, 5, 8, 13, 21, 34)


def hand_diameter(h, dbh, height):
    ratio = lambda x: sum(b * x ** p for b, p in zip(PINE, POWERS))   # noqa: E731
    return dbh / ratio(1 - 1.3 / height) * ratio(1 - h / height)


def hand_volume(bottom, top, dbh, height, step):
    """Frustums of `step` m from bottom to top, cm2 x m."""
    v, h = 0.0, bottom
    while h < top - 1e-9:
        r1, r2 = hand_diameter(h, dbh, height) / 2, hand_diameter(h + step, dbh, height) / 2
        v += (r1 * r1 + r1 * r2 + r2 * r2) * 3.14159265 * step / 3
        h += step
    return v


def test_the_butt_log_starts_at_the_stump_with_its_own_volume(stemcut):
    """Pine, dbh 20 cm, height 18 m, 1 m sections: the stump at
    (0.4456 x 20 + 0.0952 x 18) / 100 m; a 4 m sawlog from there holds the
    volume of the four sections between its ends.  stemcut's own bucking
    on its bare profile starts the log one section higher and gives it the
    volume of five."""
    stump = (0.4456 * 20 + 0.0952 * 18) / 100
    types = [stem.LogType(1, 15, 4, 500)]
    s = stem.profile(1, 20, 18, 1.0)
    butt = stem.best_bucking(s, types).logs[0]
    assert butt.bottom == pytest.approx(stump, abs=1e-15) and butt.top == pytest.approx(stump + 4, abs=1e-12)
    assert butt.top_diameter == pytest.approx(hand_diameter(stump + 4, 20, 18), rel=1e-12)
    assert butt.volume * 1e4 == pytest.approx(hand_volume(stump, stump + 4, 20, 18, 1.0), rel=1e-12)
    assert s.diameters[0] == pytest.approx(hand_diameter(stump, 20, 18), rel=1e-12) and s.volumes[0] == 0

    n = len(s.rows) - 1
    rows = np.zeros((n, 3))
    stemcut.compute_treestem(rows, 1, n, 20.0, 18.0, 1.0)
    table = np.array([[1, 15, 4, 500e-4]])
    volume, value, best_log, start = np.zeros(n), np.zeros(n), np.full(n, np.nan), np.full(n, -1, np.int32)
    stemcut.bucking_algorithm(n, 1, 1.0, rows, table, volume, value, best_log, start)
    assert start[4] == 0 and rows[0, 0] == pytest.approx(stump + 1)     # its log from point 0 ...
    assert volume[4] == pytest.approx(hand_volume(stump, stump + 5, 20, 18, 1.0), rel=1e-12)   # ... holds 5 m


# --- the engine and the per-tree path ------------------------------------------

def test_the_engine_is_the_per_tree_path_with_the_default_lengths(stemcut):
    rng = np.random.default_rng(28)
    n = 1500
    species = rng.choice([1.0, 2.0, 3.0, 8.0], n)
    dbh = rng.uniform(4, 55, n)
    height = 1.3 + rng.uniform(0.7, 1.3, n) * dbh ** 0.85
    for code in (1, 2, 3):
        types = stem.default_log_types(code)
        assert len({t.assortment for t in types}) < len(types)   # several lengths per assortment
        pick = np.flatnonzero(np.isin(species, [1, 8] if code == 1 else [code] if code == 2 else [3]))
        r = stem.assortments(species=species[pick], dbh=dbh[pick], height=height[pick], types=types,
                             weight=np.full(len(pick), 1.0))
        for k, i in enumerate(pick[:300]):
            s = stem.profile(species[i], dbh[i], height[i], 0.1)
            b = stem.best_bucking(s, types)
            want = [s.volume, b.volume, s.volume - b.volume, b.value]
            for field in ("volume", "value"):
                for t in types:
                    total = 0.0
                    for lg in b.logs:
                        if lg.ident == t.ident:
                            total = total + getattr(lg, field)
                    want.append(total)
            got = np.concatenate([[r.stem_volume[k], r.log_volume[k], r.leftover[k], r.value[k]],
                                  r.volume[k], r.values[k]])
            assert np.asarray(want).tobytes() == got.tobytes(), (code, i)


# --- the log table of the pipeline -----------------------------------------------

OLD = pd.DataFrame({"stand": [1, 1, 2], "species": [1, 2, 1], "BA": [18.0, 6.0, 22.0],
                    "D_gM": [24.0, 19.0, 28.0], "H_gM": [19.0, 16.0, 22.0], "Age": [70, 60, 85],
                    "site": [3, 3, 2]})


def test_an_assortment_at_several_lengths_is_accepted_and_summed():
    rows = [("pine", "sawlog", 15, ln, 70) for ln in (4.3, 4.9, 5.5)] + [("pine", "pulpwood", 6, 3.0, 22),
                                                                          ("spruce", "sawlog", 16, 4.9, 72)]
    lt = assessment.LogTypes.from_rows(rows)
    out = stands.run(OLD, assessment=assessment.Settings(log_types=lt))
    tr = out.trees
    pine = tr[tr["species"] == 1]
    types, names = lt.table_of("pine")
    want = stem.assortments(species=pine["species"], dbh=pine["d"], height=pine["h"], weight=pine["stems"],
                            types=types)
    summed = np.zeros(len(pine))
    for j in (0, 1, 2):
        summed = summed + want.volume[:, j]
    np.testing.assert_array_equal(pine["volume_sawlog"], summed)
    assert (pine["volume_sawlog"] > 0).any()
    twice = rows + [("pine", "sawlog", 15, 4.9, 80)]
    with pytest.raises(ValueError, match=r"row 5: pine sawlog of 4.9 m to a top of 15 cm is given twice \(row 1\)"):
        assessment.LogTypes.from_rows(twice)
    # the kernel's own check says the same of a table handed to it directly
    lt = assessment.LogTypes(*(tuple(c) for c in zip(*twice)))
    with pytest.raises(ValueError, match=r"pine sawlog of 4.9 m to a top of 15 cm is given twice"):
        assessment.Settings(log_types=lt)


def test_one_set_of_default_log_types():
    """The kernel's table is the one source: assessment's defaults,
    growcalc.stem's, and growcalc stem without --log."""
    rows = _engine.default_log_types()
    lt = assessment.DEFAULT_LOG_TYPES
    assert list(zip(lt.group, lt.assortment, lt.min_top, lt.length, lt.price)) == rows
    pine = [r for r in rows if r[0] == "pine"]
    assert [(t.assortment, t.min_top, t.length, t.price) for t in stem.default_log_types("pine")] == \
        [r[1:] for r in pine]
    assert [t.length for t in stem.default_log_types(8) if t.assortment == "sawlog"] == \
        pytest.approx(SAWLOG_LENGTHS, abs=1e-12)
    assert {t.min_top for t in stem.default_log_types(2) if t.assortment == "sawlog"} == {16.0}
    assert all(t.assortment == r[1] for t, r in zip(stem.default_log_types(3), [r for r in rows if r[0] == "birch"]))


def test_growcalc_stem_bucks_with_the_default_log_types(stemcut):
    from test_cli import ENV
    run = subprocess.run([sys.executable, "-m", "growcalc", "stem", "species=spruce", "dbh=27", "height=22",
                          "--json"], env=ENV, capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    doc = json.loads(run.stdout)["result"]
    want = stem.best_bucking(stem.profile(2, 27, 22, 0.1), stem.default_log_types(2))
    assert doc["value"] == want.value and [lg["type"] for lg in doc["logs"]] == [lg.ident for lg in want.logs]
    assert [lg["assortment"] for lg in doc["logs"]] == [lg.assortment for lg in want.logs]
    assert doc["logs"][0]["bottom"] == want.logs[0].bottom and want.logs[0].start == 0
    helps = [subprocess.run([sys.executable, "-m", "growcalc", *cmd, "--help"], env=ENV, capture_output=True,
                            text=True, timeout=120).stdout for cmd in (["stem"], ["plot"], ["stands"])]
    assert all("over bark" in " ".join(h.split()) for h in helps)


def test_the_kernel_reports_the_time_of_its_stages():
    from growcalc.stands import kernel
    kernel.stage_seconds(reset=True)
    stands.run(OLD)
    t = kernel.stage_seconds()
    assert list(t) == ["tree lists", "heights", "biomass", "bucking", "tables"]
    assert all(v >= 0 and math.isfinite(v) for v in t.values()) and t["bucking"] > 0


def test_the_guide_shows_the_default_table():
    """The guide's table of default log types is the kernel's, range by range."""
    import re
    guide = open(os.path.join(harness.ROOT, "docs", "guide.md"), encoding="utf-8").read()
    shown = re.findall(r"^  \| (pine|spruce|birch)[^|]*\| (\w+) \| ([\d.]+) \| ([\d.]+) to ([\d.]+) by ([\d.]+) "
                       r"\| ([\d.]+) \|$", guide, re.M)
    rows = []
    for group, name, top, first, last, step, price in shown:
        count = round((float(last) - float(first)) / float(step)) + 1
        rows += [(group, name, float(top), round(float(first) + k * float(step), 10), float(price))
                 for k in range(count)]
    kernel = [(g, a, t, round(ln, 10), p) for g, a, t, ln, p in _engine.default_log_types()]
    assert rows == kernel
