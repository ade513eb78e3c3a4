"""What the catalogue tells a caller beyond the C signature: code tables,
defaults, fixed inputs, unwritten columns and hints for error texts."""

import json
import re

import pytest

from harness import catalogue

TABLE = {"meaning": "tree species", "codes": [
    {"value": 1, "name": "pine", "label": "Scots pine"},
    {"value": 2, "name": "spruce", "label": "Norway spruce"}]}


def write(tmp_path, entry, family=None, tables=None, extra_files=()):
    fam = {"family": "f", "errors": ["x<0(x=%g) "], "models": [entry]}
    fam.update(family or {})
    doc = {"subsystem": "t", "families": [fam]}
    if tables is not None:
        doc["code_tables"] = tables
    (tmp_path / "t.json").write_text(json.dumps(doc))
    for k, extra in enumerate(extra_files):
        (tmp_path / f"u{k}.json").write_text(json.dumps(extra))
    return str(tmp_path)


@pytest.mark.parametrize("entry, tables, why", [
    ({"name": "M", "inputs": [{"name": "s", "codes": "species"}]}, None, "unknown code table"),
    ({"name": "M", "inputs": [{"name": "w", "default": "2"}]}, None, "default must be a number"),
    ({"name": "M", "inputs": [{"name": "w", "fixed": True}]}, None, "fixed must be a number"),
    ({"name": "M", "inputs": [{"name": "w", "default": 2, "fixed": 0}]}, None, "both a default and a fixed"),
    ({"name": "M", "inputs": [{"name": "r", "fixed": 1}], "result": {"rows": "r"}}, None, "cannot be fixed"),
    ({"name": "M", "inputs": [{"name": "w", "colour": 1}]}, None, "unknown keys"),
    ({"name": "M", "result": {"columns": [{"name": "a", "unwritten": 1}]}}, None, "true or false"),
    ({"name": "M", "hints": {"y<0(y=%g) ": "give y"}}, None, "not among its error texts"),
    ({"name": "M", "hints": {"x<0(x=%g) ": ""}}, None, "is empty"),
    ({"name": "M"}, {"t": {"meaning": "", "codes": [{"value": 1, "name": "a"},
                                                    {"value": 1, "name": "b"}]}}, "value is listed twice"),
    ({"name": "M"}, {"t": {"meaning": "", "codes": [{"value": 1, "name": "a"},
                                                    {"value": 2, "name": "A"}]}}, "name is listed twice"),
    ({"name": "M"}, {"t": {"meaning": "", "codes": [{"value": 1, "name": "1a"}]}}, "identifier-like"),
    ({"name": "M"}, {"t": {"meaning": "", "codes": []}}, "non-empty list"),
    ({"name": "M", "result": {"columns": [{"name": "a", "role": "size"}]}}, None, "role 'size' is not one of"),
    ({"name": "M", "result": {"columns": [{"name": "a", "component": "bark"}]}}, None, "is not a component"),
    ({"name": "M", "component": "leaves"}, None, "component 'leaves' is not one of"),
    ({"name": "M"}, {"t": {"meaning": "", "other_group": "birch",
                           "codes": [{"value": 1, "name": "a"}]}}, "gives every code its group"),
])
def test_catalogue_refuses_unsound_caller_information(tmp_path, entry, tables, why):
    with pytest.raises(ValueError, match=re.escape(why)):
        catalogue.load(write(tmp_path, entry, tables=tables))


def test_a_family_hint_names_an_error_of_one_of_its_models(tmp_path):
    with pytest.raises(ValueError, match="hints for texts no model has"):
        catalogue.load(write(tmp_path, {"name": "M"}, family={"hints": {"y<0(y=%g) ": "give y"}}))


def test_a_table_name_is_unique_across_files(tmp_path):
    d = write(tmp_path, {"name": "M"}, tables={"species": TABLE},
              extra_files=[{"code_tables": {"species": TABLE}}])
    with pytest.raises(ValueError, match="species is listed twice"):
        catalogue.load(d)


def test_tables_hints_defaults_and_fixed_inputs_reach_the_model(tmp_path):
    entry = {"name": "M", "hints": {"w<=0(w=%g) ": "model hint"}, "errors": ["x<0(x=%g) ", "w<=0(w=%g) "],
             "inputs": [{"name": "x", "codes": "species"}, {"name": "w", "default": 2},
                        {"name": "u", "fixed": 0}],
             "result": {"rows": 1, "columns": [{"name": "a"}, {"name": "b", "unwritten": True}]}}
    other = {"name": "O", "errors": ["v<0(v=%g) "]}
    d = write(tmp_path, entry, family={"hints": {"x<0(x=%g) ": "family hint", "v<0(v=%g) ": "v hint"}},
              extra_files=[{"code_tables": {"species": TABLE}}])   # a file of tables only
    doc = json.loads((tmp_path / "t.json").read_text())
    doc["families"][0]["models"].append(other)
    (tmp_path / "t.json").write_text(json.dumps(doc))
    m, o = catalogue.load(d)
    assert m.hints == {"x<0(x=%g) ": "family hint", "w<=0(w=%g) ": "model hint"}
    assert o.hints == {"v<0(v=%g) ": "v hint"}      # only the hints of its own errors
    assert [i.name for i in m.user_inputs] == ["x", "w"]
    assert m.input_names == ("x", "w", "u")          # the C function keeps them all
    assert [c.name for c in m.written_columns] == ["a"]
    assert m.n_columns == 2
    assert (m.inputs[0].codes, m.inputs[1].default, m.inputs[2].fixed) == ("species", 2.0, 0.0)
    assert type(m.inputs[1].default) is float
    assert list(catalogue.code_tables(d)) == ["species"]
    hash(m)


@pytest.mark.parametrize("given, value", [
    ("pine", 1.0), ("SPRUCE", 2.0), (" Pine ", 1.0), (2, 2), (7, 7), (3.5, 3.5), ("2", 2.0), ("-1", -1.0),
])
def test_code_table_reads_names_and_passes_numbers(tmp_path, given, value):
    table = catalogue.code_tables(write(tmp_path, {"name": "M"}, tables={"species": TABLE}))["species"]
    got = table.value_of(given)
    assert got == value and type(got) is type(value)


@pytest.mark.parametrize("given", ["spruse", "birch", True])
def test_code_table_names_the_close_names_of_an_unknown_one(tmp_path, given):
    table = catalogue.code_tables(write(tmp_path, {"name": "M"}, tables={"species": TABLE}))["species"]
    with pytest.raises(KeyError) as info:
        table.value_of(given)
    if given == "spruse":
        assert "did you mean spruce" in str(info.value)


def test_the_project_catalogue_is_consistent():
    tables = catalogue.code_tables()
    for m in catalogue.load():
        for i in m.inputs:
            assert i.codes is None or i.codes in tables
        assert set(m.hints) <= set(m.errors)
        roles = [c.role for c in m.columns if c.role]
        assert len(roles) == len(set(roles)) and (("class" in roles) == ("stems" in roles)), m.name
        if m.component:  # a component equation says whose tree part it gives
            assert m.species_group in ("pine", "spruce", "birch") and m.is_scalar, m.name


def test_the_project_catalogue_explains_every_error_text_and_code_input():
    for m in catalogue.load():
        assert set(m.errors) <= set(m.hints), (m.name, set(m.errors) - set(m.hints))
        for i in m.inputs:
            if i.name in {"species", "site", "region", "soil", "N_measured", "N_model", "sd_code", "stems_case"}:
                assert i.codes, (m.name, i.name)


@pytest.mark.parametrize("model, described, referenced", [
    ("Diameter_distribution_pine_JohnsonSB_Siipilehto",
     ["default 0", "default 60", "Fix_D_gM_for_JohnsonSB_pine(D_gM, A)"],
     ["default 0", "default 60", "Fix_D_gM_for_JohnsonSB_pine(D_gM, A)"]),
    ("Normal_height_distribution", ["never written", "fixed at 0", "codes: sd_code", "1 narrow"],
     ["never written", "fixed at 0", "[sd_code](#sd_code)"]),
    ("Thinning_limits_KV_ZRV", ["codes: site_type", "3 MT", "2 middle", "1 peatland"],
     ["[site_type](#site_type)", "[region](#region)"]),
])
def test_describe_and_reference_show_what_a_caller_needs(model, described, referenced):
    from growcalc import cli, reference
    m = catalogue.find(model)
    text, section = cli.describe_text(m), reference.model_section(m)
    assert [p for p in described if p not in text] == []
    assert [p for p in referenced if p not in section] == []
    assert "| 3 | `MT` |" in reference.markdown()
