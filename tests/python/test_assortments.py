"""Bucking of tree columns in the batch engine against the per-tree path
(stem.profile + stem.best_bucking): the same bits for every tree, hostile
trees among ordinary ones, every thread count."""

import ctypes
import os

import numpy as np
import pytest

import harness

from growcalc import _engine, batch, stem

os.environ.setdefault("GROWCALC_BUILD_DIR", harness.BUILD_DIR)

TYPES = [stem.LogType(1, 15, 4.6, 60), stem.LogType(2, 6, 3.0, 20), stem.LogType(3, 25, 5.5, 75)]


def sweep():
    """Ordinary trees of every taper curve and stump formula, then trees
    at the edges: no stem, barely a stem, huge and tiny numbers."""
    rng = np.random.default_rng(20)
    n = 600
    species = rng.choice([1, 2, 3, 4, 8, 0, -5, 7], n).astype(float)
    dbh = rng.uniform(0.5, 60, n)
    height = rng.uniform(1.35, 35, n)
    edges = [  # species, dbh, height
        (1, np.nan, 10), (2, np.inf, 10), (1, 20, np.nan), (3, 1e-300, 1.3000001), (1, 5e300, 30),
        (2, 0.5, 1.31), (1.5, 20, 18), (1e12, 20, 18), (np.nan, 20, 18), (1, 0, 18), (1, -3, 18),
        (1, 20, 1.3), (2, 20, 0), (1, 20, 2e5), (4, 80, 45), (8, 1, 1.4), (-0.0, 12, 11),
    ]
    e = np.array(edges, dtype=float)
    return (np.concatenate([species, e[:, 0]]), np.concatenate([dbh, e[:, 1]]),
            np.concatenate([height, e[:, 2]]))


def per_tree(species, dbh, height, types, step):
    """The row the engine must give, from the per-tree path; None where
    profile() refuses the tree."""
    try:
        s = stem.profile(species, dbh, height, step)
    except (ValueError, TypeError):
        return None
    b = stem.best_bucking(s, types)
    ids = [t.ident for t in types]
    return ([s.volume, b.volume, s.volume - b.volume, b.value]
            + [sum(log.volume for log in b.logs if log.ident == i) for i in ids]
            + [sum(log.value for log in b.logs if log.ident == i) for i in ids])


def rows(r):
    return np.column_stack([r.stem_volume, r.log_volume, r.leftover, r.value, r.volume, r.values])


@pytest.mark.parametrize("step", [0.1, 1.0])
def test_every_tree_is_the_per_tree_bucking_bit_for_bit(step):
    species, dbh, height = sweep()
    r = stem.assortments(species=species, dbh=dbh, height=height, types=TYPES, step=step,
                         errors="nan")
    got = rows(r)
    for i in range(len(species)):
        want = per_tree(species[i], dbh[i], height[i], TYPES, step)
        if want is None:
            assert r.status[i] != 1 and np.isnan(got[i]).all(), i
            continue
        assert r.status[i] == 1, (i, species[i], dbh[i], height[i])
        assert np.asarray(want).tobytes() == got[i].tobytes(), (i, want, got[i].tolist())
    assert r.status[-4] == -1          # 200 km of sections: more than MAX_SECTIONS
    assert (r.status == 1).sum() > 550


def test_log_volumes_and_leftover_make_the_stem():
    species, dbh, height = sweep()
    r = stem.assortments(species=species, dbh=dbh, height=height, types=TYPES, errors="nan")
    ok = (r.status == 1) & (r.stem_volume < 1e6)
    np.testing.assert_allclose(r.volume[ok].sum(axis=1) + r.leftover[ok], r.stem_volume[ok],
                               rtol=1e-12, atol=1e-15)
    assert (r.leftover[ok] >= 0).all()
    assert (r.volume[ok].sum(axis=1) > 0).any()


def test_threads_and_weights():
    species, dbh, height = sweep()
    w = np.linspace(0.5, 900, len(species))
    one = rows(stem.assortments(species=species, dbh=dbh, height=height, types=TYPES,
                                threads=1, errors="nan"))
    for threads in (2, 7, None):
        many = rows(stem.assortments(species=species, dbh=dbh, height=height, types=TYPES,
                                     threads=threads, errors="nan"))
        assert many.tobytes() == one.tobytes()
    weighted = rows(stem.assortments(species=species, dbh=dbh, height=height, weight=w,
                                     types=TYPES, errors="nan"))
    assert weighted.tobytes() == (one * w[:, None]).tobytes()


def test_a_dataframe_in_a_dataframe_out():
    pd = pytest.importorskip("pandas")
    trees = pd.DataFrame({"species": ["pine", "spruce", "white_birch"], "d": [22.0, 30.0, 18.0],
                          "h": [19.0, 24.0, 17.0], "stems": [400.0, 250.0, 100.0]})
    out = stem.assortments(trees, TYPES)
    assert list(out.columns[:4]) == ["stem_volume", "log_volume", "leftover", "value"]
    assert "volume_1" in out and "value_3" in out
    want = per_tree(2, 30.0, 24.0, TYPES, 0.1)
    assert out["stem_volume"][1] == want[0] * 250.0


@pytest.mark.parametrize("types, text", [
    ([stem.LogType(1, 15, 0.05, 60)], "shorter than one section"),
    ([stem.LogType(1, 15, 4, 60), stem.LogType(1, 6, 3, 20)], "given twice"),
    ([stem.LogType(1, np.nan, 4, 60)], "finite"),
])
def test_log_type_tables_the_engine_refuses(types, text):
    with pytest.raises(ValueError, match=text):
        stem.assortments(species=[1.0], dbh=[20.0], height=[18.0], types=types)


def test_a_tree_that_is_no_stem_raises_by_default():
    with pytest.raises(ValueError, match=r"tree 1 \(species=1, dbh=0, height=18\)"):
        stem.assortments(species=[1, 1], dbh=[20, 0], height=[18, 18], types=TYPES)


def test_c_interface_refuses_what_the_package_refuses():
    lib = _engine.library()
    x = ctypes.c_double(20.0)
    col = batch._Column(ctypes.addressof(x), 0)
    none = batch._Column(None, 0)
    out = (ctypes.c_double * 10)()
    status = (ctypes.c_int * 1)()

    def call(table, step=0.1, n=1, species=col):
        t = np.ascontiguousarray(table, dtype=float)
        return lib.gcb_assortments(n, species, col, col, none, t.ctypes.data, len(t), step, 1,
                                   None, out, status)

    assert call([[1, 15, 4, 60]]) == 0 and status[0] == 1
    assert call([[1, 15, 0.09, 60]]) == 4               # shorter than a section
    assert call([[1, 15, 4, 60], [1, 6, 3, 2]]) == 4     # one identifier twice
    assert call([[1, 15, np.inf, 60]]) == 4
    assert call([[1, 15, 4, 60]], step=0.0) == 4
    assert call([[1, 15, 4, 60]], step=np.nan) == 4
    assert call([[1, 15, 4, 60]], n=-1) == 4
    assert call([[1, 15, 4, 60]], species=none) == 4
    assert call(np.zeros((0, 4))) == 4
    cancel = ctypes.c_int(1)
    t = np.array([[1, 15, 4, 60.0]])
    assert lib.gcb_assortments(1, col, col, col, none, t.ctypes.data, 1, 0.1, 1,
                               ctypes.byref(cancel), out, status) == 6
