"""stemcut as the framework calls it: NumPy arrays filled in place, -1 for
arguments it cannot use."""

import gc
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

from harness import MODULE_DIR

sys.path.insert(0, MODULE_DIR)
import stemcut  # noqa: E402

FILL = -7777.25
INT_FILL = -31337


def six(x):
    """x to six significant digits, as the worked examples give it."""
    return float(f"{x:.6g}")


def stem_of(species=1, n=20, dbh=20.0, height=18.0, step=1.0):
    stem = np.full((n, 3), FILL)
    total = stemcut.compute_treestem(stem, species, n, dbh, height, step)
    return stem, total


def tables(n, fill_value=0.0):
    """best_volume, best_value, best_log, best_start for n points."""
    return (np.full(n, fill_value), np.full(n, fill_value), np.full(n, FILL),
            np.full(n, INT_FILL, dtype=np.int32))


def assert_no_exception():
    assert sys.exc_info() == (None, None, None)


# ---------------------------------------------------------------- module

def test_module_surface():
    assert stemcut.compute_treestem.__doc__ == "Compute a tree stem with taper curve algorithm."
    assert stemcut.bucking_algorithm.__doc__ == "Optimize a stem for maximized value."
    assert "korvexoperation" in stemcut.__doc__


def test_import_fails_cleanly_without_numpy(tmp_path):
    fake = tmp_path / "numpy"
    fake.mkdir()
    (fake / "__init__.py").write_text("raise ImportError('no numpy here')\n")
    code = textwrap.dedent(f"""
        import sys
        sys.path[:0] = [{str(tmp_path)!r}, {MODULE_DIR!r}]
        try:
            import stemcut
        except ImportError as exc:
            print("caught:", exc)
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert out.stdout.strip() == "caught: numpy.core.multiarray failed to import"
    assert "no numpy here" in out.stderr


# ---------------------------------------------------------------- compute_treestem

def test_worked_example_stem():
    stem, total = stem_of()
    expected = {0: (1.10626, 20.413, 445.048), 4: (5.10626, 16.4404, 1474.07),
                10: (11.1063, 11.3864, 2428.58), 16: (17.1063, 1.8161, 2697.7),
                17: (18, 0, 2698.56), 18: (18, 0, 2698.56), 19: (18, 0, 2698.56)}
    for row, values in expected.items():
        assert [six(v) for v in stem[row]] == list(values), row
    assert six(total) == 2698.56
    assert total == stem[19, 2]
    assert type(total) is float
    # The rows after the top repeat it exactly.
    assert (stem[17] == stem[18]).all() and (stem[17] == stem[19]).all()


@pytest.mark.parametrize("species, dbh, height, stump", [
    (1, 20.0, 18.0, 0.106256),            # (8.912 + 1.7136) / 100
    (1, 10.0, 5.0, 0.1),                  # 0.04932, floored
    (2, 20.0, 18.0, (0.5089 * 20 + 0.56 * 18) / 100),
    (8, 20.0, 18.0, (0.4862 * 20 + 0.4979 * 18) / 100),   # not the pine formula
    (3, 20.0, 18.0, (0.4862 * 20 + 0.4979 * 18) / 100),
])
def test_first_row_starts_one_step_above_the_stump(species, dbh, height, stump):
    stem, _ = stem_of(species, 3, dbh, height, 1.0)
    assert stem[0, 0] == pytest.approx(stump + 1.0, rel=1e-15)
    assert np.diff(stem[:, 0]) == pytest.approx([1.0, 1.0], rel=1e-12)


def test_species_select_their_curves():
    # dbh 5, height 5: every stump formula gives less than 0.1, so the floor
    # makes the stumps equal and only the curves can differ.
    pine, _ = stem_of(1, 4, 5.0, 5.0, 1.0)
    code8, _ = stem_of(8, 4, 5.0, 5.0, 1.0)
    spruce, _ = stem_of(2, 4, 5.0, 5.0, 1.0)
    birch3, _ = stem_of(3, 4, 5.0, 5.0, 1.0)
    birch0, _ = stem_of(0, 4, 5.0, 5.0, 1.0)
    assert np.array_equal(pine, code8)
    assert np.array_equal(birch3, birch0)
    assert not np.array_equal(pine[:, 1], spruce[:, 1])
    assert not np.array_equal(pine[:, 1], birch3[:, 1])
    # With its own stump formula, code 8 starts higher than pine.
    assert stem_of(8)[0][0, 0] > stem_of(1)[0][0, 0]


@pytest.mark.parametrize("n", [0, -1, -(2**31)])
def test_no_sections_write_nothing(n):
    stem = np.full((4, 3), FILL)
    assert stemcut.compute_treestem(stem, 1, n, 20.0, 18.0, 1.0) == 0.0
    assert (stem == FILL).all()


def test_rows_beyond_n_sections_untouched():
    stem = np.full((25, 3), FILL)
    total = stemcut.compute_treestem(stem, 1, 20, 20.0, 18.0, 1.0)
    assert (stem[20:] == FILL).all()
    assert total == stem[19, 2]


def test_step_beyond_the_top_is_not_cut_back():
    stem, _ = stem_of(1, 2, 20.0, 18.0, 30.0)
    assert stem[0, 0] == pytest.approx(0.106256 + 30.0)
    assert stem[0, 1] != 0 and np.isfinite(stem[0, 1])   # from a negative x
    assert stem[1, 0] == 18.0 and stem[1, 1] == 0.0


def test_height_of_exactly_breast_height_follows_ieee():
    stem, total = stem_of(1, 2, 20.0, 1.3, 1.0)
    assert not np.isfinite(stem[0, 1])
    assert not np.isfinite(total)


@pytest.mark.parametrize("view", ["fortran", "strided", "reversed", "transposed"])
def test_strided_stems_are_filled_in_place(view):
    reference, ref_total = stem_of()
    if view == "fortran":
        base = np.full((20, 3), FILL, order="F")
        stem = base
    elif view == "strided":
        base = np.full((41, 7), FILL)
        stem = base[1::2, 2:7:2]
    elif view == "reversed":
        base = np.full((20, 3), FILL)
        stem = base[::-1]
    else:
        base = np.full((3, 20), FILL)
        stem = base.T
    total = stemcut.compute_treestem(stem, 1, 20, 20.0, 18.0, 1.0)
    assert total == ref_total
    assert np.array_equal(stem, reference)
    if view == "strided":
        mask = np.ones(base.shape, bool)
        mask[1::2, 2:7:2] = False
        assert (base[mask] == FILL).all()


def refused_stems():
    """(name, array handed in, base whose memory must stay as it was)."""
    cases = []
    base = np.full((30, 4), FILL)
    cases.append(("too few rows", base[:19, :3], base))
    base = np.full((20, 3), FILL)
    cases.append(("too few columns", base[:, :2], base))
    base = np.full((30, 3), FILL)
    cases.append(("one dimension", base[:, 0], base))
    base = np.full(60, FILL)
    cases.append(("flat", base, base))
    base = np.full((20, 3), FILL, dtype=np.float32)
    cases.append(("float32", base, base))
    base = np.full((20, 3), -7, dtype=np.int64)
    cases.append(("int64", base, base))
    base = np.full((20, 3), FILL, dtype=">f8")
    cases.append(("big-endian", base, base))
    base = np.full((20, 3), FILL)
    ro = base.view()
    ro.setflags(write=False)
    cases.append(("read-only", ro, base))
    base = np.full((20, 3, 0), FILL)
    cases.append(("empty third dimension", base, base))
    return cases


@pytest.mark.parametrize("name, stem, base", refused_stems(), ids=lambda c: c if isinstance(c, str) else "")
def test_unusable_stem_arrays_are_argument_errors(name, stem, base):
    before = base.copy()
    assert stemcut.compute_treestem(stem, 1, 20, 20.0, 18.0, 1.0) == -1
    assert_no_exception()
    assert np.array_equal(base, before, equal_nan=True)


@pytest.mark.parametrize("args", [
    ([[0.0] * 3] * 20, 1, 20, 20.0, 18.0, 1.0),          # a list, not an array
    (None, 1, 20, 20.0, 18.0, 1.0),
    ("stem", 1, 20, 20.0, 18.0, 1.0),                    # argument type errors below
    ("ARR", 1.5, 20, 20.0, 18.0, 1.0),
    ("ARR", 1, 20, "20", 18.0, 1.0),
    ("ARR", 2**31, 20, 20.0, 18.0, 1.0),                 # int out of range
    ("ARR", 1, 20, 20.0, 18.0),                          # too few
    ("ARR", 1, 20, 20.0, 18.0, 1.0, 1.0),                # too many
    (),
])
def test_arguments_that_do_not_parse_give_minus_one(args):
    stem = np.full((20, 3), FILL)
    args = tuple(stem if a == "ARR" else a for a in args) if args else args
    assert stemcut.compute_treestem(*args) == -1
    assert_no_exception()
    assert (stem == FILL).all()


def test_keywords_are_not_accepted():
    with pytest.raises(TypeError):
        stemcut.compute_treestem(np.zeros((1, 3)), 1, 1, 20.0, 18.0, step=1.0)


def test_array_subclasses_are_arrays():
    stem = np.full((20, 3), FILL).view(np.recarray)
    assert stemcut.compute_treestem(stem, 1, 20, 20.0, 18.0, 1.0) == stem_of()[1]


# ---------------------------------------------------------------- bucking_algorithm

WORKED_LOGS = [(1, 15, 4, 0.05), (2, 8, 3, 0.03)]


def buck(stem, logs, n=None, step=1.0, tabs=None):
    n = stem.shape[0] if n is None else n
    logs = np.array(logs, dtype=float).reshape(-1, 4)
    tabs = tables(stem.shape[0]) if tabs is None else tabs
    rc = stemcut.bucking_algorithm(n, logs.shape[0], step, stem, logs, *tabs)
    return rc, tabs


def chain(tabs, end):
    """(start, end, log id) of the best bucking ending at `end`, top first."""
    _, _, best_log, best_start = tabs
    logs = []
    while best_log[end] != FILL:
        start = int(best_start[end])
        logs.append((start, end, best_log[end]))
        if start == end:
            break
        end = start
    return logs


def test_worked_example_bucking():
    stem, _ = stem_of()
    rc, tabs = buck(stem, WORKED_LOGS)
    best_volume, best_value, best_log, best_start = tabs
    assert rc == 1
    assert int(np.argmax(best_value)) == 10
    assert six(best_value[10]) == 102.339
    assert six(best_volume[10]) == 2428.58
    assert chain(tabs, 10) == [(7, 10, 2.0), (4, 7, 2.0), (0, 4, 1.0)]
    assert six(best_value[4]) == 73.7035
    assert best_value[4] == stem[4, 2] * 0.05           # whole volume from the stump
    untouched = list(range(0, 3)) + list(range(13, 20))
    assert (best_value[untouched] == 0).all() and (best_volume[untouched] == 0).all()
    assert (best_log[untouched] == FILL).all() and (best_start[untouched] == INT_FILL).all()


def flat_stem(n, diameter=20.0, volume_per_point=1.0):
    """A stem of constant diameter whose cumulative volume grows by one per point."""
    stem = np.zeros((n, 3))
    stem[:, 0] = np.arange(n)
    stem[:, 1] = diameter
    stem[:, 2] = volume_per_point * (np.arange(n) + 1)
    return stem


@pytest.mark.parametrize("length, ends_at", [(2.5, 3), (2.49, 2), (0.5, 1), (0.49, 0)])
def test_length_is_rounded_half_up(length, ends_at):
    rc, tabs = buck(flat_stem(6), [(7, 0, length, 1.0)])
    assert rc == 1
    # The first log from point 0 ends at `ends_at`.
    assert tabs[3][ends_at] == 0 and tabs[2][ends_at] == 7


def test_logs_reaching_the_last_point_or_beyond_are_never_considered():
    rc, tabs = buck(flat_stem(5), [(1, 0, 5, 1.0)])
    assert rc == 1 and (tabs[1] == 0).all() and (tabs[2] == FILL).all()
    rc, tabs = buck(flat_stem(5), [(1, 0, 4, 1.0)])
    assert tabs[2][4] == 1 and tabs[3][4] == 0


@pytest.mark.parametrize("shortfall, accepted", [
    (0.0, True), (0.000005, True), (0.00002, False), (float("nan"), False)])
def test_top_diameter_tolerance(shortfall, accepted):
    stem = flat_stem(4, diameter=10.0)
    stem[3, 1] = 10.0 - shortfall
    rc, tabs = buck(stem, [(1, 10.0, 3, 1.0)])
    assert rc == 1
    assert (tabs[2][3] == 1) == accepted


def test_equal_log_types_keep_the_earlier_row():
    rc, tabs = buck(flat_stem(5), [(11, 5, 2, 1.0), (12, 5, 2, 1.0)])
    assert tabs[2][2] == 11 and tabs[2][4] == 11


@pytest.mark.parametrize("price, via_point_1", [(1.0000017, False), (1.00001, True)])
def test_a_candidate_must_win_by_more_than_the_tolerance(price, via_point_1):
    # Point 2 is reached first by one log 0-2 (value 3), then by two logs
    # 0-1-2 (value 3 * price): 3 * 1.0000017 wins by only 0.0000051.
    rc, tabs = buck(flat_stem(3), [(1, 0, 2, 1.0), (2, 0, 1, price)])
    assert tabs[3][2] == (1 if via_point_1 else 0)
    assert tabs[2][2] == (2 if via_point_1 else 1)


def test_short_log_at_point_zero_and_above():
    stem = flat_stem(4, volume_per_point=2.0)
    rc, tabs = buck(stem, [(5, 0, 0.3, 1.5)])
    assert tabs[1][0] == 2.0 * 1.5 and tabs[0][0] == 2.0 and tabs[3][0] == 0 and tabs[2][0] == 5
    assert (tabs[1][1:] == 0).all() and (tabs[2][1:] == FILL).all()


def test_starting_values_are_the_callers():
    stem = flat_stem(4)
    tabs = tables(4)
    tabs[1][:] = [0.0, 100.0, 0.0, 0.0]
    tabs[0][:] = [0.0, 50.0, 0.0, 0.0]
    buck(stem, [(1, 0, 2, 1.0)], tabs=tabs)
    assert tabs[1][3] == 100.0 + 2.0 and tabs[0][3] == 52.0 and tabs[3][3] == 1


def test_no_fitting_log_changes_nothing():
    stem, _ = stem_of()
    rc, tabs = buck(stem, [(1, 50, 3, 1.0), (2, 40, 2, 1.0)])
    assert rc == 1
    assert (tabs[0] == 0).all() and (tabs[1] == 0).all()
    assert (tabs[2] == FILL).all() and (tabs[3] == INT_FILL).all()


@pytest.mark.parametrize("n_points, n_log_types", [(0, 2), (-3, 2), (20, 0), (20, -1)])
def test_no_points_or_no_log_types_change_nothing(n_points, n_log_types):
    stem, _ = stem_of()
    logs = np.array(WORKED_LOGS, dtype=float)
    tabs = tables(20)
    assert stemcut.bucking_algorithm(n_points, n_log_types, 1.0, stem, logs, *tabs) == 1
    assert (tabs[1] == 0).all() and (tabs[2] == FILL).all() and (tabs[3] == INT_FILL).all()


@pytest.mark.parametrize("length, step", [
    (float("nan"), 1.0),
    (float("inf"), 1.0),
    (-float("inf"), 1.0),
    (3.0, 0.0),
    (0.0, 0.0),
    (1e300, 1e-300),
    (3.0, float("nan")),
])
def test_undefined_end_points_are_skipped(length, step):
    rc, tabs = buck(flat_stem(5), [(1, 0, length, 1.0)], step=step)
    assert rc == 1
    assert (tabs[1] == 0).all() and (tabs[2] == FILL).all() and (tabs[3] == INT_FILL).all()


def test_end_points_below_the_stem_are_skipped():
    # The arrays are views five elements into larger ones whose leading part
    # would make any write at a negative end point a winning candidate.
    n, lead = 6, 5
    stem_base = np.full((n + lead, 3), 100.0)
    stem = stem_base[lead:]
    stem[:] = flat_stem(n)
    tab_bases = [np.full(n + lead, -1e9), np.full(n + lead, -1e9), np.full(n + lead, FILL),
                 np.full(n + lead, INT_FILL, dtype=np.int32)]
    tabs = [b[lead:] for b in tab_bases]
    for t in tabs[:2]:
        t[:] = 0.0
    logs = np.array([(1, 0, -2.0, 1.0), (2, 0, -5.0, 1.0)])   # 2 and 5 points down
    assert stemcut.bucking_algorithm(n, 2, 1.0, stem, logs, *tabs) == 1
    for b in tab_bases:
        assert (b[:lead] == b[0]).all()
    # End points inside the stem are tried as written: a downward log loses
    # volume, so nothing there wins either.
    assert (tabs[1] == 0).all() and (tabs[2] == FILL).all()


def test_strided_and_fortran_arrays_are_read_and_written_in_place():
    stem_c, _ = stem_of()
    _, expected = buck(stem_c, WORKED_LOGS)
    stem = np.asfortranarray(stem_c)
    logs = np.asfortranarray(np.array(WORKED_LOGS, dtype=float))
    big = np.full((4, 60), 0.0)
    starts = np.full(60, INT_FILL, dtype=np.int32)
    big[2] = FILL
    tabs = (big[0, ::3], big[1, ::-3][::-1], big[2, 1::3], starts[::3])
    rc = stemcut.bucking_algorithm(20, 2, 1.0, stem, logs, *tabs)
    assert rc == 1
    for got, want in zip(tabs, expected):
        assert np.array_equal(got, want)
    assert (starts[np.arange(60) % 3 != 0] == INT_FILL).all()
    assert (big[2, np.arange(60) % 3 != 1] == FILL).all()


def bucking_args(n=20):
    stem, _ = stem_of()
    return [n, 2, 1.0, stem, np.array(WORKED_LOGS, dtype=float), *tables(20)]


def refused_bucking():
    """(name, position, array handed in, base that must stay as it was)."""
    cases = []
    for pos, name in [(5, "best_volume"), (6, "best_value"), (7, "best_log")]:
        base = np.full(30, FILL)
        cases.append((f"{name} too short", pos, base[:19], base))
        base = np.full(20, FILL, dtype=np.float32)
        cases.append((f"{name} float32", pos, base, base))
        base = np.full(20, FILL)
        ro = base.view()
        ro.setflags(write=False)
        cases.append((f"{name} read-only", pos, ro, base))
    base = np.full(30, INT_FILL, dtype=np.int32)
    cases.append(("best_start too short", 8, base[:19], base))
    base = np.full(20, INT_FILL, dtype=np.int64)
    cases.append(("best_start int64", 8, base, base))
    base = np.full(20, FILL)
    cases.append(("best_start float64", 8, base, base))
    base = np.full(20, INT_FILL, dtype=">i4")
    cases.append(("best_start big-endian", 8, base, base))
    base = np.array(0, dtype=np.int32)
    cases.append(("best_start 0-d", 8, base, base))
    base = np.full((30, 3), FILL)
    cases.append(("stem too short", 3, base[:19], base))
    cases.append(("stem two columns", 3, base[:20, :2], base))
    base = np.full(60, FILL)
    cases.append(("stem flat", 3, base, base))
    base = np.full((20, 3), FILL, dtype=np.float32)
    cases.append(("stem float32", 3, base, base))
    base = np.full((2, 4), FILL)
    cases.append(("log types one row", 4, base[:1], base))
    cases.append(("log types three columns", 4, base[:, :3], base))
    base = np.full(8, FILL)
    cases.append(("log types flat", 4, base, base))
    base = np.full((2, 4), 1, dtype=np.int64)
    cases.append(("log types int64", 4, base, base))
    return cases


@pytest.mark.parametrize("name, pos, array, base", refused_bucking(),
                         ids=lambda c: c if isinstance(c, str) else "")
def test_unusable_bucking_arrays_are_argument_errors(name, pos, array, base):
    args = bucking_args()
    args[pos] = array
    snapshot = [a.copy() for a in args[3:]]
    before = base.copy()
    assert stemcut.bucking_algorithm(*args) == -1
    assert_no_exception()
    assert np.array_equal(base, before, equal_nan=True)
    for a, s in zip(args[3:], snapshot):
        assert np.array_equal(a, s, equal_nan=True)


def test_read_only_stem_and_log_types_are_fine():
    args = bucking_args()
    for pos in (3, 4):
        args[pos] = args[pos].copy()
        args[pos].setflags(write=False)
    assert stemcut.bucking_algorithm(*args) == 1
    assert six(args[6][10]) == 102.339


@pytest.mark.parametrize("change", [
    {2: None}, {0: 1.5}, {1: "2"}, {0: 2**40}, {3: [[0.0, 0.0, 0.0]] * 20}, {8: list(range(20))},
    {"drop": 1}, {"extra": 1},
])
def test_bucking_arguments_that_do_not_parse(change):
    args = bucking_args()
    tabs_before = [a.copy() for a in args[5:]]
    for k, v in change.items():
        if k == "drop":
            args = args[:-1]
        elif k == "extra":
            args = args + [1]
        else:
            args[k] = v
    assert stemcut.bucking_algorithm(*args) == -1
    assert_no_exception()
    for a, s in zip(args[5:], tabs_before):
        if isinstance(a, np.ndarray):
            assert np.array_equal(a, s)


# ---------------------------------------------------------------- reference counts

def blocks_after(fn, n=100_000):
    for _ in range(1000):
        fn()
    gc.collect()
    before = sys.getallocatedblocks()
    for _ in range(n):
        fn()
    gc.collect()
    return sys.getallocatedblocks() - before


@pytest.mark.parametrize("which", ["stem", "stem error", "bucking", "bucking error"])
def test_calls_leave_allocated_blocks_flat(which):
    stem = np.zeros((20, 3))
    logs = np.array(WORKED_LOGS, dtype=float)
    tabs = tables(20)
    calls = {
        "stem": lambda: stemcut.compute_treestem(stem, 1, 20, 20.0, 18.0, 1.0),
        "stem error": lambda: stemcut.compute_treestem(stem, 1, 21, 20.0, 18.0, 1.0),
        "bucking": lambda: stemcut.bucking_algorithm(20, 2, 1.0, stem, logs, *tabs),
        "bucking error": lambda: stemcut.bucking_algorithm(20, 2, 1.0, stem, [], *tabs),
    }
    stemcut.compute_treestem(stem, 1, 20, 20.0, 18.0, 1.0)
    grown = blocks_after(calls[which])
    assert grown < 1000   # one leaked object per call would be 100000
