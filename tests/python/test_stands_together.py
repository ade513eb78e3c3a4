"""One rule for "a stand's strata lie together", whichever way the table is
run: streamed from a file in blocks, a DataFrame (regrouped), or the
partitions of a cluster run (each partition's own check)."""

import numpy as np
import pytest

import harness  # noqa: F401  (puts the package on the path)

pd = pytest.importorskip("pandas", reason="growcalc.stands needs pandas")

from growcalc import stands  # noqa: E402
from growcalc.stands import reading, running  # noqa: E402


def first_apart_by_hand(stand):
    """The first row whose stand was seen before, with another stand between."""
    seen = set()
    for i, s in enumerate(stand):
        if s in seen and s != stand[i - 1]:
            return i
        seen.add(s)
    return None


SEQUENCES = [
    ([7], None),
    ([3, 3, 1, 2], None),                   # grouped, not sorted
    ([1, 2, 1], 2),
    ([1, 1, 2, 2, 3, 2], 5),
    ([1, 2, 3, 4, 1, 5, 2], 4),             # the first to come again, not the one furthest back
    (["b", "a", "a", "c", "b"], 4),
    (["x", "x", "x"], None),
    ([2.0, 2, "2", 2], 3),                  # 2 and 2.0 are one stand, "2" another
]


@pytest.mark.parametrize("stand, want", SEQUENCES)
def test_the_rule(stand, want):
    assert first_apart_by_hand(stand) == want
    codes = reading.stand_codes(np.array(stand, dtype=object))
    assert reading.first_apart(codes) == want


def test_the_rule_holds_against_a_brute_force_count():
    rng = np.random.default_rng(29)
    for _ in range(300):
        stand = rng.integers(0, 5, size=int(rng.integers(1, 12))).tolist()
        assert reading.first_apart(reading.stand_codes(np.array(stand))) == first_apart_by_hand(stand)


def table(stand):
    n = len(stand)
    return pd.DataFrame({"stand": stand, "species": [1] * n, "BA": [10.0] * n, "D_gM": [20.0] * n,
                         "H_gM": [18.0] * n, "Age": [60.0] * n, "site": [3] * n})


@pytest.mark.parametrize("stand, want", [s for s in SEQUENCES if all(isinstance(v, int) for v in s[0])])
def test_every_way_of_running_follows_the_rule(tmp_path, stand, want):
    # streamed from a file, in blocks of one stratum and of all
    path = tmp_path / "strata.csv"
    table(stand).to_csv(path, index=False)
    for chunk in (1, 100):
        if want is None:
            assert len(stands.run(path, chunk=chunk).strata) == len(stand)
        else:
            with pytest.raises(stands.InventoryError, match=f"line {want + 2}: stand {stand[want]} comes again"):
                stands.run(path, chunk=chunk)
    # a DataFrame is regrouped where its stands are spread: every stand once, in order of first appearance
    run = stands.run(table(stand))
    assert run.stands["stand"].tolist() == list(dict.fromkeys(stand))
    assert run.strata["row"].tolist() == list(range(len(stand)))
    # a partition of a cluster run
    assert running._edges(table(stand))["together"] == (want is None)
