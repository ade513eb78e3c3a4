"""Where the equations differ from their publications: the catalogue's
departures, their figures computed with the library, and where users read
them (the guide's generated section, the reference, growcalc describe)."""

import json
import os
import re

import pytest

import harness
from harness import catalogue

import growcalc
from growcalc import cli, reference

MODELS = catalogue.load()
BY_NAME = {m.name: m for m in MODELS}
FIGURES = [pytest.param(m.name, f, id=f"{m.name}-{f.model}-" + "-".join(f"{k}{v:g}" for k, v in f.inputs))
           for m in MODELS for d in m.departures for f in d.figures]
# The figures are stated to three decimals.
HALF_LAST_DIGIT = 5e-4


def test_the_departures_are_told():
    titles = {d.title for m in MODELS for d in m.departures}
    assert {"Spruce needles (Repola): the coefficient of h/(h+1)",
            "Repola and Repola_Ojansuu: the constants c",
            "Marklund stem: stem wood, without bark",
            "Birch living branches (Marklund): the stem-bark coefficients",
            "Birch foliage (Marklund): the pine-needle equation",
            "Birch stem bark (Repola): the coefficient of h/(h+20)",
            "Pine stem bark (Repola_Ojansuu): more than twice the other sets"} <= titles
    unresolved = {m.name for m in MODELS for d in m.departures if d.unresolved}
    assert unresolved == {"Biomass_stem_bark_birch_Repola"}


@pytest.mark.parametrize("owner, figure", FIGURES)
def test_figures_of_this_librarys_models_are_what_the_library_gives(owner, figure):
    inputs = dict(figure.inputs)
    assert growcalc.call(figure.model, **inputs) == pytest.approx(figure.value, abs=HALF_LAST_DIGIT)
    for c in figure.against:
        if c.model:
            assert growcalc.call(c.model, **inputs) == pytest.approx(c.value, abs=HALF_LAST_DIGIT)


def test_the_stem_equations_of_marklund_are_stem_wood_without_bark():
    for species in ("pine", "spruce", "birch"):
        m = BY_NAME[f"Biomass_stem_{species}_Marklund"]
        assert m.summary == f"Stem wood of {species} (without bark), dry mass."
    shown = [open(os.path.join(harness.ROOT, *p), encoding="utf-8").read()
             for p in (("docs", "models.md"), ("docs", "guide.md"), ("r", "inst", "models", "catalogue.json"))]
    assert not any("Stem wood and bark" in text for text in shown)


@pytest.mark.parametrize("d, h", [(10, 10), (15, 15), (20, 18), (24, 20), (30, 23), (40, 27)])
def test_repola_ojansuu_pine_bark_is_more_than_twice_the_others(d, h):
    """The range the departure states, over the diameters and heights it names."""
    ojansuu = growcalc.call("Biomass_stem_bark_pine_Repola_Ojansuu", d=d, h=h)
    assert 2.5 <= ojansuu / growcalc.call("Biomass_stem_bark_pine_Repola", d=d, h=h) <= 2.8
    assert 2.25 <= ojansuu / growcalc.call("Biomass_bark_of_stem_pine_Marklund", d=d, h=h) <= 3.0


def test_the_guide_section_holds_every_departure_with_its_figures():
    with open(os.path.join(harness.ROOT, "docs", "guide.md"), encoding="utf-8") as fh:
        guide = fh.read()
    section = guide[guide.index("## Where the equations differ from their publications"):]
    section = section[:section.index("<!-- end of generated part: departures -->")]
    assert reference.guide_departures(MODELS).strip() in section
    for m in MODELS:
        for d in m.departures:
            assert f"#### {reference.departure_title(d)}\n" in section and d.differs in section
            assert f"[{m.name}](models.md#{m.name.lower()})" in section or m.family in section
    # The aggregates carry what their equations carry.
    assert re.search(r"\[Biomass_tree_ZRV\]\(models.md#biomass_tree_zrv\): .*Spruce needles \(Repola\)", section)


def test_describe_tells_the_departures_of_the_model_and_of_what_it_calls():
    text = cli.describe_text(BY_NAME["Biomass_needles_spruce_Repola"])
    assert "where it differs from its publication:" in text
    assert "Biomass_needles_spruce_Repola 21.15 kg; Repola's equation with b2 = -3.415 and the same " \
           "constant 17.499 kg (here 20.9 % more)" in text
    assert "Repola and Repola_Ojansuu: the constants c" in text
    tree = cli.describe_text(BY_NAME["Biomass_tree_ZRV"])
    assert "departures of the equations it calls:\n" in tree
    assert "  Spruce needles (Repola): the coefficient of h/(h+1): Biomass_needles_spruce_Repola" in tree
    doc = json.loads(json.dumps(cli.describe_dict(BY_NAME["Biomass_stem_bark_birch_Repola"])))
    own = [d for d in doc["departures"] if d["unresolved"]]
    assert own[0]["figures"][0]["inputs"] == {"d": 20, "h": 18} and own[0]["figures"][0]["value"] == 17.372
    assert "where it differs" not in cli.describe_text(BY_NAME["Biomass_bark_of_stem_pine_Marklund"])


def test_a_family_departure_spares_the_models_it_excepts():
    assert not BY_NAME["Biomass_dead_branches_spruce_Repola_Ojansuu"].departures
    assert [d.title for d in BY_NAME["Biomass_dead_branches_spruce_Repola"].departures] \
        == ["Repola and Repola_Ojansuu: the constants c"]


@pytest.mark.parametrize("departure, why", [
    ({"title": "t"}, "a title and a text"),
    ({"title": "t", "differs": "x", "colour": 1}, "a departure holds"),
    ({"title": "t", "differs": "x", "figures": [{"inputs": {"d": 1}, "value": 1}]}, "M takes d, h, not d"),
    ({"title": "t", "differs": "x", "figures": [{"inputs": {"d": 1, "h": 1}, "value": "1"}]}, "a figure holds"),
    ({"title": "t", "differs": "x", "figures": [{"inputs": {"d": 1, "h": 1}, "value": 1,
                                                 "against": [{"value": 1}]}]}, "either a model or a source"),
    ({"title": "t", "differs": "x", "figures": [{"inputs": {"d": 1, "h": 1}, "value": 1,
                                                 "against": [{"value": 1, "model": "Nope"}]}]}, "no model named 'Nope'"),
])
def test_the_catalogue_refuses_departures_it_cannot_tell(tmp_path, departure, why):
    doc = {"subsystem": "t", "families": [{"family": "f", "inputs": [{"name": "d"}, {"name": "h"}],
                                           "models": [{"name": "M", "departures": [departure]}]}]}
    (tmp_path / "t.json").write_text(json.dumps(doc))
    with pytest.raises(ValueError, match=re.escape(why)):
        catalogue.load(str(tmp_path))
