"""Stand initialisation models: reset records, seedling initial values,
supplemental planting, age at breast height, MELA values, missing seedling
values and non-pine stratum values - in both libraries."""

import math

import pytest

from harness import SENTINEL, catalogue, close

MODELS = {m.name: m for m in catalogue.load() if m.subsystem == "initialisation"}
LIBS = ["growcalc", "seedcalc"]
NAN, INF = math.nan, math.inf


@pytest.fixture(params=LIBS)
def lib(request):
    return request.getfixturevalue(request.param)


def width(name):
    return len(MODELS[name].columns)


def run(call, lib, name, *inputs, prefill=None):
    """Calls a one-row model with a result sized exactly to its row."""
    out = call(lib, name, *inputs, cols=width(name), prefill=prefill)
    assert (out.rc, out.n_rows, out.text) == (1, 1, b"")
    return out.values


# --- reset records ---------------------------------------------------------

def runs(*spans):
    """Row from (count, value) spans; value None marks an unwritten position."""
    row = []
    for count, value in spans:
        row += [value] * count
    return row


RESET_RECORDS = {
    "Assign_to_zero_after_clearcut_comp_unit_ZRV": runs((31, 0), (1, 99), (1, 0)),
    "Assign_to_zero_after_seedtreecut_comp_unit_ZRV": runs((9, 0)),
    "Assign_to_zero_after_removing_seedtrees1_comp_unit_ZRV": runs((13, 0), (1, 1), (1, 0), (1, 99)),
    "Assign_to_zero_after_removing_seedtrees2_comp_unit_ZRV": runs((7, 0)),
    "Assign_init_values_tree_ZRV": runs((13, 0), (1, 1)),
    "Assign_init_values_stratum_ZRV": runs((17, 0), (2, 1), (2, 0), (1, None), (11, 0)),
    "Assign_init_values_comp_unit_ZRV": runs((30, 0), (10, -999), (26, 0), (1, 99), (24, 0)),
    "Assign_variable_values_after_artif_regeneration_comp_unit_ZRV":
        runs((38, 0), (10, -999), (13, 0), (2, 1), (1, 99), (1, 1), (7, 0)),
    "Assign_variable_values_after_natur_regeneration_or_ingrowth_stratum_ZRV":
        runs((24, 0), (2, 1), (12, 0)),
    "Assign_variable_values_after_natur_regeneration_comp_unit_ZRV":
        runs((32, 0), (10, -999), (12, 0), (1, 1), (1, 99), (7, 0)),
    "Assign_to_zero_before_natural_removal_comp_unit_ZRV": runs((16, 0)),
    "Assign_after_final_harvests_comp_unit_ZRV": runs((10, -999), (4, 0)),
}


@pytest.mark.parametrize("name, expected", RESET_RECORDS.items(), ids=list(RESET_RECORDS))
def test_reset_record_writes_its_row_and_leaves_unwritten_positions(lib, call, name, expected):
    # A distinct caller value at every position shows which ones the model wrote.
    assert width(name) == len(expected)
    before = [1000.5 + i for i in range(len(expected))]
    values = run(call, lib, name, prefill=before)
    assert values == [b if e is None else e for e, b in zip(expected, before)]
    assert list(MODELS[name].unwritten) == [i for i, e in enumerate(expected) if e is None]


def test_only_the_stratum_record_leaves_a_position_unwritten():
    assert {n: list(m.unwritten) for n, m in MODELS.items() if m.unwritten} == {
        "Assign_init_values_stratum_ZRV": [21]}


# --- site tables, as published ---------------------------------------------

# site: (A_ref, N_ref, R2, R4, R5, R7, R8); sites 6 to 8 share a row.
PINE = {1: (15, 2000, 5.7, 9.1, 28, 7.6, 5.3), 2: (20, 2000, 7, 11.1, 40, 8.4, 6.5),
        3: (20, 1800, 5.6, 6.3, 19, 6.7, 5.2), 4: (25, 1800, 6.1, 6.4, 20.5, 6.7, 5.6),
        5: (30, 1600, 6.1, 4.8, 15.3, 6.2, 5.6), 6: (40, 1600, 6.6, 4.4, 15.5, 5.9, 6.1)}
SPRUCE = {1: (15, 2200, 5.7, 4.9, 16, 5.3, 5.1), 2: (25, 2000, 7.7, 8.4, 31, 7.3, 6.8),
          3: (25, 2000, 5.9, 3.1, 10.5, 4.4, 5.2), 4: (30, 1800, 6, 1.9, 6.5, 3.7, 5.3),
          5: (35, 1600, 4.2, 1, 4, 2, 3.6), 6: (40, 1600, 3.6, 1, 3, 2, 2.7)}
WHITE_BIRCH = {1: (10, 2300, 8.5, 6.6, 24, 6, 7.7), 2: (10, 2000, 6.9, 3, 9, 4.4, 6.2),
               3: (15, 2000, 9.1, 6.8, 27, 6.6, 8.2), 4: (15, 2000, 7.1, 3.6, 11, 4.8, 6.4),
               5: (20, 2000, 3.9, 2, 10, 3, 3.6), 6: (20, 2000, 2.6, 1, 5, 2, 2.7)}
PUBESCENT_BIRCH = {1: (25, 2350, 11, 15.4, 72.4, 9.1, 10), 2: (25, 2350, 11, 15.4, 72.4, 9.1, 10),
                   3: (25, 2680, 9.2, 12.8, 49, 7.8, 8.3), 4: (25, 2730, 6.8, 7.2, 18.9, 5.8, 6.2),
                   5: (25, 2000, 3.5, 3, 10, 3, 3.6), 6: (25, 2000, 2.3, 2, 5, 2, 2.7)}
for _table in (PINE, SPRUCE, WHITE_BIRCH, PUBESCENT_BIRCH):
    _table[7] = _table[8] = _table[6]

# Site codes a caller may pass, with the table row they select: truncation
# toward zero, codes below 1 take row 1, above 8 row 8, NaN counts as 0.
SITE_CODES = [(1, 1), (2, 2), (2.9, 2), (3, 3), (4, 4), (4.99, 4), (5, 5), (6, 6), (7, 7), (8, 8),
              (8.9, 8), (0.99, 1), (0, 1), (-0.5, 1), (-3, 1), (9, 8), (1e300, 8), (INF, 8),
              (-INF, 1), (-1e300, 1), (NAN, 1), (2**31 + 5.0, 8), (-(2**31) - 5.0, 1)]

SEEDLING = {  # model: (table, species code, position 15)
    "Initial_values_pine_ZRV": (PINE, 1.0, 0.0),
    "Initial_values_spruce_ZRV": (SPRUCE, 2.0, 1.0),
    "Initial_values_white_birch_ZRV": (WHITE_BIRCH, 3.0, 1.0),
    "Initial_values_pubescent_birch_ZRV": (PUBESCENT_BIRCH, 4.0, 0.0),
}


def seedling_record(row, code, position15):
    a, n, r2, r4, r5, r7, r8 = row
    return ([a, 1.0, r2 / a, n, r4 / a, r5 / a, code, r7 / a, r8 / a]
            + [0.0] * 6 + [position15, 1.0] + [0.0] * 10)


# --- seedling initial values -----------------------------------------------

def test_pine_seedling_record_of_site_1(lib, call):
    assert run(call, lib, "Initial_values_pine_ZRV", 1) == (
        [15, 1, 0.38, 2000, 0.6066666666666667, 1.8666666666666667, 1, 0.5066666666666666,
         0.35333333333333333] + [0.0] * 7 + [1.0] + [0.0] * 10)


@pytest.mark.parametrize("name", SEEDLING)
@pytest.mark.parametrize("site, row", SITE_CODES)
def test_seedling_record_takes_the_row_of_the_site_code(lib, call, name, site, row):
    table, code, position15 = SEEDLING[name]
    assert run(call, lib, name, site) == seedling_record(table[row], code, position15)


SUPPLEMENTAL = {
    "Initial_values_supplemental_planting_spruce_ZRV": SPRUCE,
    "Initial_values_supplemental_planting_white_birch_ZRV": WHITE_BIRCH,
}


@pytest.mark.parametrize("name, site, stems, case, planted", [
    ("Initial_values_supplemental_planting_spruce_ZRV", 1, (300, 200, 0), 2, 1700),
    ("Initial_values_supplemental_planting_spruce_ZRV", 1, (300, 200, 0), 1.5, 2200),
    ("Initial_values_supplemental_planting_spruce_ZRV", 1, (300, 200, 0), 1, 1900),
    ("Initial_values_supplemental_planting_spruce_ZRV", 4, (999, 200, 50), 3, 1550),
    ("Initial_values_supplemental_planting_spruce_ZRV", 6, (1600, 0, 0), 1, 0),
    ("Initial_values_supplemental_planting_white_birch_ZRV", 1, (2000, 500, 0), 2, -200),
    ("Initial_values_supplemental_planting_spruce_ZRV", 3, (3000, 300, 300), 1, -1000),  # no lower bound
    ("Initial_values_supplemental_planting_white_birch_ZRV", 3.7, (100, 200, 300), 3, 1500),
    ("Initial_values_supplemental_planting_white_birch_ZRV", 2, (100, 200, 300), 0, 2000),
    ("Initial_values_supplemental_planting_white_birch_ZRV", 2, (100, 200, 300), NAN, 2000),
    ("Initial_values_supplemental_planting_white_birch_ZRV", 0, (100, 200, 300), 1, 2200),
])
def test_supplemental_planting_tops_up_to_the_stem_count(lib, call, name, site, stems, case,
                                                         planted):
    row = SUPPLEMENTAL[name][min(max(math.trunc(site), 1), 8)]
    a, n, _, r4, r5, _, _ = row
    expected = seedling_record(row, 2.0 if "spruce" in name else 3.0, 1.0)
    expected[3:6] = [planted, (planted / n) * (r4 / a), (planted / n) * (r5 / a)]
    assert run(call, lib, name, site, *stems, case) == expected


def test_supplemental_spruce_worked_values(lib, call):
    values = run(call, lib, "Initial_values_supplemental_planting_spruce_ZRV", 1, 300, 200, 0, 2)
    assert values[3:6] == [1700, 0.25242424242424244, 0.8242424242424242]
    # More existing stems than N_ref: a negative planting and negative totals, as defined.
    values = run(call, lib, "Initial_values_supplemental_planting_spruce_ZRV", 3, 3000, 300, 300, 1)
    assert values[3:6] == [-1000, -0.062, -0.21]


# --- age at breast height --------------------------------------------------

@pytest.mark.parametrize("site, D_gM, Age, expected", [
    (2, 12, 30, 18),          # factor 0.6
    (5, 1.5, 6, 1.5),         # D_gM above 6 * 0.2
    (3, 2, 30, 3),            # D_gM exactly 2 on site 3: factor 0.1
    (3.5, 2, 30, 6),          # the site is not truncated: 3.5 > 3 gives 0.2
    (1, 5, 40, 8),            # 0.2
    (4, 5, 40, 12),           # 0.3
    (1, 10, 40, 20),          # 0.5 on every site
    (8, 10, 40, 20),
    (8, 10.5, 40, 24),        # 0.6
    (2, 4, 10, 4),            # 2 < 4: D_gM wins
    (2, 3, -10, 3),           # a negative age gives a negative product
    (NAN, 1, 30, 6),          # a NaN site is not <= 3: factor 0.2
    (2, NAN, 30, 18),         # a NaN D_gM falls to 0.6 and never wins
    (2, 12, NAN, NAN),
    (2, INF, 30, INF),
    (2, 12, INF, INF),
    (2, -INF, 30, 3),         # factor 0.1
])
def test_age_at_breast_height(lib, call, site, D_gM, Age, expected):
    assert close(run(call, lib, "Fix_age_at_breast_height_ZRV", site, D_gM, Age)[0], expected)


# --- MELA initial and fill values ------------------------------------------

MELA = {  # species: (species code, stems for codes 1 to 4, stems for any other code)
    "pine": (1.0, (2000, 2000, 1800, 1800), 1600),
    "spruce": (2.0, (2200, 2000, 2000, 1800), 1600),
    "white_birch": (3.0, (2300, 2000, 2000, 2000), 2000),
    "pubescent_birch": (1.0, (2350, 2350, 2680, 2730), 2000),
}
MELA_SITES = [(1, 1), (2, 2), (2.9, 2), (3, 3), (4, 4), (4.99, 4), (0, 0), (0.5, 0), (-3, -3),
              (5, 5), (9, 9), (1e300, None), (-INF, None), (NAN, None)]


def test_spruce_mela_worked_row(lib, call):
    assert run(call, lib, "Initial_values_spruce_MELA_ZRV", 1) == [1, 2200, 0, 2, 0, 0, 1, 1]


@pytest.mark.parametrize("species", MELA)
@pytest.mark.parametrize("site, code", MELA_SITES)
def test_mela_row_by_truncated_site_code(lib, call, species, site, code):
    species_code, stems, other = MELA[species]
    expected_stems = stems[code - 1] if code in (1, 2, 3, 4) else other
    name = f"Initial_values_{species}_MELA_ZRV"
    assert run(call, lib, name, site) == [1, expected_stems, 0, species_code, 0, 0, 1, 1]


# --- missing seedling values -----------------------------------------------

def missing_expected(row, N, Age, species, measured7=None):
    a, n, r2, r4, r5, r7, r8 = row
    q2, q4, q5, q7, q8 = r2 / a, r4 / a, r5 / a, r7 / a, r8 / a
    if measured7 is None:
        return [a, Age, q2 * Age, N, (N / n) * q4 * Age, (N / n) * q5 * Age, species, q7 * Age,
                q8 * Age]
    c = measured7 / (Age * q7)
    return [a, Age, q2 * Age * c, N, (N / n) * q4 * Age * c, (N / n) * q5 * Age * c, species,
            measured7, q8 * Age * c]


def test_missing_values_pine_worked_case(lib, call):
    values = run(call, lib, "Missing_values_seedling_pine_ZRV", 1, 1000, 10, 8, 0)
    assert values[1] == 10 and values[3] == 1000 and values[6] == 8
    assert values[4] == (1000 / 2000) * (9.1 / 15) * 10
    assert values[7] == (7.6 / 15) * 10
    assert values == missing_expected(PINE[1], 1000, 10, 8)


@pytest.mark.parametrize("measured7, used", [
    (0, False), (-1, False), (3, False), (1, False),   # |m - 2| / 2 = 0.5 is not below 0.5
    (2.5, True), (1.0000001, True), (2.9999999, True), (NAN, False), (INF, False),
])
def test_white_birch_calibration_window(lib, call, measured7, used):
    values = run(call, lib, "Missing_values_seedling_white_birch_ZRV", 6, 1500, 20, measured7)
    expected = missing_expected(WHITE_BIRCH[6], 1500, 20, 3.0, measured7 if used else None)
    assert close(values, expected)


def test_calibration_by_2_5_scales_by_1_25(lib, call):
    plain = run(call, lib, "Missing_values_seedling_white_birch_ZRV", 6, 1500, 20, 0)
    calibrated = run(call, lib, "Missing_values_seedling_white_birch_ZRV", 6, 1500, 20, 2.5)
    assert plain[7] == 2 and calibrated[7] == 2.5
    for i in (2, 4, 5, 8):
        assert close(calibrated[i], plain[i] * 1.25)


@pytest.mark.parametrize("name, inputs, table, species", [
    ("Missing_values_seedling_pine_ZRV", (3, 1200, 8, 1, 0), PINE, 1),
    ("Missing_values_seedling_pine_ZRV", (7, 1200, 8, 5, 0), PINE, 5),
    ("Missing_values_seedling_spruce_ZRV", (2.5, 900, 12, 0), SPRUCE, 2.0),
    ("Missing_values_seedling_white_birch_ZRV", (4, 2500, 7, -1), WHITE_BIRCH, 3.0),
    ("Missing_values_seedling_pubescent_birch_ZRV", (2, 3000, 9, 4, 0), PUBESCENT_BIRCH, 4),
    ("Missing_values_seedling_pubescent_birch_ZRV", (8, 3000, 9, 7, 0), PUBESCENT_BIRCH, 7),
])
def test_missing_values_without_measurement(lib, call, name, inputs, table, species):
    site, N, Age = inputs[:3]
    assert run(call, lib, name, *inputs) == missing_expected(table[math.trunc(site)], N, Age,
                                                             species)


def test_pubescent_birch_stems_are_capped_at_5000(lib, call):
    values = run(call, lib, "Missing_values_seedling_pubescent_birch_ZRV", 5, 8000, 10, 4, 0)
    assert values == missing_expected(PUBESCENT_BIRCH[5], 5000, 10, 4)
    assert values[3] == 5000


def test_age_zero_accepts_no_measurement(lib, call):
    values = run(call, lib, "Missing_values_seedling_spruce_ZRV", 1, 1000, 0, 0.4)
    assert [values[i] for i in (2, 4, 5, 7, 8)] == [0, 0, 0, 0, 0]


@pytest.mark.parametrize("site, row", [(0, 1), (-7, 1), (9, 8), (NAN, 1), (INF, 8)])
def test_missing_values_outside_the_site_codes_take_the_nearest_row(lib, call, site, row):
    values = run(call, lib, "Missing_values_seedling_spruce_ZRV", site, 1000, 10, 0)
    assert values == missing_expected(SPRUCE[row], 1000, 10, 2.0)


# --- non-pine stratum values -----------------------------------------------

def non_pine_expected(row, species, N):
    a, n, r2, r4, r5, r7, r8 = row
    return [a, 1.0, r2 / a, (r4 / a) * (N / n), (r5 / a) * (N / n), species, r7 / a, r8 / a, 0.0]


def test_non_pine_spruce_worked_case(lib, call):
    values = run(call, lib, "Assign_variable_values_non_pine_stratum_ZRV", 1, 2, 1100)
    assert values == [15, 1, 5.7 / 15, (4.9 / 15) * 0.5, (16 / 15) * 0.5, 2, 5.3 / 15, 5.1 / 15, 0]


@pytest.mark.parametrize("species, table", [
    (2, SPRUCE), (2.7, SPRUCE), (3, WHITE_BIRCH), (3.99, WHITE_BIRCH), (1, PUBESCENT_BIRCH),
    (4, PUBESCENT_BIRCH), (5, PUBESCENT_BIRCH), (9, PUBESCENT_BIRCH), (0, PUBESCENT_BIRCH),
    (-2, PUBESCENT_BIRCH), (NAN, PUBESCENT_BIRCH), (INF, PUBESCENT_BIRCH),
    (2**32 + 2.0, PUBESCENT_BIRCH),
])
@pytest.mark.parametrize("site, row", [(1, 1), (3.5, 3), (6, 6), (8, 8), (0, 1), (12, 8)])
def test_non_pine_table_by_truncated_species(lib, call, species, table, site, row):
    values = run(call, lib, "Assign_variable_values_non_pine_stratum_ZRV", site, species, 1234)
    assert close(values, non_pine_expected(table[row], species, 1234))


def test_white_birch_non_pine_row(lib, call):
    values = run(call, lib, "Assign_variable_values_non_pine_stratum_ZRV", 1, 3, 2300)
    assert values[:3] == [10, 1, 0.85]


@pytest.mark.parametrize("N, scale", [(2000, 1.0), (0, 0.0)])
def test_non_pine_totals_scale_with_stems(lib, call, N, scale):
    values = run(call, lib, "Assign_variable_values_non_pine_stratum_ZRV", 5, 4, N)
    assert values[3:5] == [(3 / 25) * scale, (10 / 25) * scale]


# --- every model, every input ----------------------------------------------

AWKWARD = [0.0, -0.0, 1.0, -1.0, 2.5, 8.0, 9.0, -999.0, 1e300, -1e300, 2.0**31, -(2.0**31) - 1,
           5e-324, INF, -INF, NAN]


def sweep(n_inputs):
    """Each awkward value in each input position, the others at 2."""
    if n_inputs == 0:
        return [()]
    return [tuple(v if i == k else 2.0 for i in range(n_inputs))
            for k in range(n_inputs) for v in AWKWARD]


@pytest.mark.parametrize("name", MODELS)
def test_every_input_gives_a_full_row_and_both_libraries_agree(growcalc, seedcalc, call, name):
    # The second call of each library has text in err_text and odd trailing
    # values, none of which these models read or touch.
    model = MODELS[name]
    odd_tail = dict(err=b"prior ", aux_int=-1, aux_real=NAN, multiplier=NAN)
    for inputs in sweep(len(model.inputs)):
        rows = []
        for library in (growcalc, seedcalc):
            out = call(library, name, *inputs, cols=width(name))
            assert (out.rc, out.n_rows, out.text) == (1, 1, b""), inputs
            written = [v for i, v in enumerate(out.values) if i not in model.unwritten]
            assert SENTINEL not in written, inputs
            rows.append(out.values)
            odd = call(library, name, *inputs, cols=width(name), **odd_tail)
            assert (odd.rc, odd.n_rows, odd.text) == (1, 1, b"prior "), inputs
            rows.append(odd.values)
        for other in rows[1:]:
            assert close(other, rows[0], rel=0.0), inputs


@pytest.mark.parametrize("species", MELA)
def test_initial_and_fill_mela_names_agree(lib, call, species):
    for site in [s for s, _ in MELA_SITES] + AWKWARD:
        assert close(run(call, lib, f"Initial_values_{species}_MELA_ZRV", site),
                     run(call, lib, f"Fill_values_{species}_MELA_ZRV", site)), site
