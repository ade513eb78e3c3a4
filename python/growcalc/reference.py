"""The model reference (docs/models.md), written from the catalogue.

Standard library only, like the catalogue, so tools/gen_docs.py can run it
before anything is built or installed.
"""

from __future__ import annotations

from typing import Iterable

try:
    from . import catalogue
except ImportError:  # loaded by path from tools/
    import catalogue  # type: ignore


def _cell(text: str) -> str:
    return str(text).replace("|", "\\|").replace("\n", " ")


def _code(text: str) -> str:
    return f"`{text}`" if "`" not in text else f"``{text}``"


def result_text(m: catalogue.Model) -> str:
    """One line on the layout of the result."""
    cols = m.n_columns
    if isinstance(m.rows, int):
        rows = f"{m.rows} row{'s' if m.rows != 1 else ''}"
    else:
        rows = f"up to {m.rows} rows"
        if m.min_rows > 1:
            rows += f" (the caller provides at least {m.min_rows})"
    text = f"{rows} of {cols} value{'s' if cols != 1 else ''}"
    if m.multiplier:
        text += "; the value is stored times `multiplier`"
    if m.unwritten:
        many = len(m.unwritten) > 1
        text += (f"; position{'s' if many else ''} " + ", ".join(str(p) for p in m.unwritten)
                 + f" {'are' if many else 'is'} left as the caller had {'them' if many else 'it'}")
    return text


def _number(x: float) -> str:
    return f"{x:g}"


def input_extra(i: catalogue.Input, links: bool = True) -> str:
    """What the package and the command line do with an input beyond passing
    it; with links, the code table is a link to its section of the reference."""
    parts = []
    if i.codes:
        parts.append(f"codes: [{i.codes}](#{i.codes.lower()})" if links else f"codes: {i.codes}")
    if i.default is not None:
        parts.append(f"default {_number(i.default)}")
    if i.fixed is not None:
        parts.append(f"fixed at {_number(i.fixed)} (read by no model; not asked for)")
    return "; ".join(parts)


def code_table_section(t: catalogue.CodeTable, used_by: list[str]) -> str:
    out = [f"### {t.name}\n\n", f"{t.meaning[:1].upper()}{t.meaning[1:]}.\n\n",
           "| Code | Name | Meaning |\n|---|---|---|\n"]
    for c in t.codes:
        out.append(f"| {_number(c.value)} | {_code(c.name)} | {_cell(c.label)} |\n")
    out.append("\n")
    if used_by:
        out.append("Used by: " + ", ".join(used_by) + ".\n\n")
    return "".join(out)


def tables_use(models: Iterable[catalogue.Model]) -> dict[str, list[str]]:
    """Table name -> the inputs that take its codes, as "Model.input"."""
    use: dict[str, list[str]] = {}
    for m in models:
        for i in m.inputs:
            if i.codes:
                use.setdefault(i.codes, []).append(f"[{m.name}](#{m.name.lower()}) `{i.name}`")
    return use


# --- where the equations differ from their publications ---------------------

def _ratio(value: float, other: float) -> str:
    """How the model's value stands to another: "the same", "20.9 % more",
    "41.5 % less", "2.71 times"."""
    if value == other or other == 0:
        return "the same" if value == other else "beside 0"
    if value / other >= 1.5:
        return f"{value / other:.2f} times"
    change = value / other - 1
    return f"{abs(change) * 100:.1f} % {'more' if change > 0 else 'less'}"


def figure_text(f: catalogue.Figure, by_model: dict[str, catalogue.Model], code: bool = True) -> str:
    """One figure in words: where, what the model gives, what the others give."""
    units = {i.name: i.unit for i in by_model[f.model].inputs}
    name = _code(f.model) if code else f.model
    at = ", ".join(f"{k} = {_number(v)}" + (f" {units[k]}" if units.get(k) else "") for k, v in f.inputs)
    unit = f" {f.unit}" if f.unit else ""
    out = f"at {at}: {name} {_number(f.value)}{unit}"
    for c in f.against:
        who = (_code(c.model) if code else c.model) if c.model else c.source
        out += f"; {who} {_number(c.value)}{unit} (here {_ratio(f.value, c.value)})"
    return out


def _sentence(text: str) -> str:
    return f"{text[:1].upper()}{text[1:]}."


def departure_title(d: catalogue.Departure) -> str:
    return d.title + (" (unresolved)" if d.unresolved else "")


def called_departures(m: catalogue.Model, by_model: dict[str, catalogue.Model]) -> dict[str, list[str]]:
    """Title of each departure of the equations the model calls -> those of
    its called models that have it."""
    titles: dict[str, list[str]] = {}
    for c in m.calls:
        for d in by_model[c].departures if c in by_model else ():
            titles.setdefault(d.title, []).append(c)
    return titles


def departure_lines(m: catalogue.Model, by_model: dict[str, catalogue.Model]) -> list[str]:
    """Where the model, and the equations it calls, differ from their
    publications, in lines of text (``growcalc describe``, R's gc_describe)."""
    out = []
    if m.departures:
        out.append("where it differs from its publication:")
        for d in m.departures:
            out.append(f"  {departure_title(d)}: {d.differs}")
            out += [f"      {figure_text(f, by_model, code=False)}" for f in d.figures]
    called = called_departures(m, by_model)
    if called:
        out.append("departures of the equations it calls:")
        out += [f"  {title}: {', '.join(names)}" for title, names in called.items()]
    return out


def _grouped_departures(models: list[catalogue.Model]) -> list[tuple[catalogue.Departure, list[str]]]:
    """Each departure once, with the models it holds for: departures of the
    same title and text are one, their figures joined."""
    groups: dict[tuple[str, str, bool], tuple[list[catalogue.Figure], list[str]]] = {}
    for m in models:
        for d in m.departures:
            figures, names = groups.setdefault((d.title, d.differs, d.unresolved), ([], []))
            figures += [f for f in d.figures if f not in figures]
            names.append(m.name)
    return [(catalogue.Departure(t, text, tuple(figures), unresolved), names)
            for (t, text, unresolved), (figures, names) in groups.items()]


def guide_departures(models: list[catalogue.Model]) -> str:
    by_model = {m.name: m for m in models}
    out = []
    for d, names in _grouped_departures(models):
        out.append(f"#### {departure_title(d)}\n\n{d.differs}\n\n")
        out.append(f"Models: {_families(names, by_model)}.\n\n")
        out += [f"- {_sentence(figure_text(f, by_model))}\n" for f in d.figures]
        out.append("\n" if d.figures else "")
    carriers = [(m, called_departures(m, by_model)) for m in models if m.calls]
    carriers = [(m, cd) for m, cd in carriers if cd]
    if carriers:
        out.append("#### The models that call these equations\n\n"
                   "A tree aggregate or selector gives what the equations it calls give, departures included:\n\n")
        for m, cd in carriers:
            out.append(f"- {_link(m.name)}: "
                       + "; ".join(f"{t} ({', '.join(map(_code, cs))})" for t, cs in cd.items()) + "\n")
        out.append("\n")
    return "".join(out)


def model_section(m: catalogue.Model, by_model: dict[str, catalogue.Model] | None = None) -> str:
    out = [f"### {m.name}\n\n"]
    if m.summary:
        out.append(m.summary + "\n\n")
    libs = ", ".join(f"lib{lib}" for lib in m.libraries)
    out.append(f"Family: {m.family}. Source: {m.source or '-'}. In: {libs}.\n\n")
    if m.inputs:
        out.append("| # | Input | Unit | Meaning | Codes, default |\n|---|---|---|---|---|\n")
        for k, i in enumerate(m.inputs, 1):
            out.append(f"| {k} | {_code(i.name)} | {_cell(i.unit)} | {_cell(i.meaning)} | {_cell(input_extra(i))} |\n")
        out.append("\n")
    else:
        out.append("No inputs.\n\n")
    out.append(f"Result: {result_text(m)}.\n\n")
    if m.columns:
        out.append("| Column | Name | Unit |\n|---|---|---|\n")
        for k, c in enumerate(m.columns):
            unit = _cell(c.unit) + (" (never written: the package does not return it)" if c.unwritten else "")
            out.append(f"| {k} | {_code(c.name)} | {unit.strip()} |\n")
        out.append("\n")
    if m.errors:
        hints = m.hints
        out.append("Error texts:\n\n")
        for e in m.errors:
            out.append(f"- {_code(e)}" + (f": {_cell(hints[e])}" if e in hints else "") + "\n")
        out.append("\n")
    else:
        out.append("No input checks.\n\n")
    if m.calls:
        out.append("Calls: " + ", ".join(f"[{c}](#{c.lower()})" for c in m.calls) + "\n\n")
    if m.notes:
        out.append(f"Notes: {m.notes}\n\n")
    by_model = catalogue.by_name() if by_model is None else by_model
    if m.departures:
        out.append("Where it differs from its publication:\n\n")
        for d in m.departures:
            out.append(f"- {departure_title(d)}: {d.differs}\n")
            out += [f"  - {_sentence(figure_text(f, by_model))}\n" for f in d.figures]
        out.append("\n")
    called = called_departures(m, by_model)
    if called:
        out.append("Departures of the equations it calls: "
                   + "; ".join(f"{t} (" + ", ".join(f"[{c}](#{c.lower()})" for c in cs) + ")"
                               for t, cs in called.items()) + ".\n\n")
    return "".join(out)


def markdown(models: Iterable[catalogue.Model] | None = None,
             tables: dict[str, catalogue.CodeTable] | None = None) -> str:
    """The whole reference, grouped by subsystem and family, then the code tables."""
    models = list(catalogue.load() if models is None else models)
    tables = catalogue.code_tables() if tables is None else tables
    counts = {lib: len(catalogue.exports(lib, models)) for lib in catalogue.LIBRARIES}
    out = ["# Model reference\n\n",
           "Generated from the model catalogue (`models/*.json`) by "
           "`tools/gen_docs.py`; do not edit by hand.\n\n",
           ", ".join(f"lib{lib} exports {n} models" for lib, n in counts.items()) + ".\n\n",
           "Every model takes its inputs as doubles in the order listed, then the common tail "
           "`n_rows, result, err_text, aux_int, aux_real, multiplier`, and returns 1 on success "
           "or 0 after appending its error texts (`%g` marks where values go) to `err_text`. "
           "From Python: `growcalc.call(\"Name\", input=value, ...)`; from the shell: "
           "`growcalc call Name input=value ...`. The package and the command line fill in an input "
           "with a default when it is left out, and pass an input with a fixed value themselves; "
           "the C functions take every input. Codes may be given by the names of the "
           "[code tables](#code-tables).\n\n"]
    groups: dict[str, dict[str, list[catalogue.Model]]] = {}
    for m in models:
        groups.setdefault(m.subsystem, {}).setdefault(m.family, []).append(m)
    out.append("## Contents\n\n")
    for sub, fams in groups.items():
        out.append(f"- {sub}\n")
        for fam, ms in fams.items():
            out.append(f"  - {fam}: " + ", ".join(f"[{m.name}](#{m.name.lower()})" for m in ms) + "\n")
    if tables:
        out.append("- [code tables](#code-tables): " + ", ".join(f"[{t}](#{t.lower()})" for t in tables) + "\n")
    out.append("\n")
    by_model = {m.name: m for m in models}
    for sub, fams in groups.items():
        out.append(f"## {sub}\n\n")
        for ms in fams.values():
            for m in ms:
                out.append(model_section(m, by_model))
    if tables:
        use = tables_use(models)
        out.append("## Code tables\n\n")
        for t in tables.values():
            out.append(code_table_section(t, use.get(t.name, [])))
    return "".join(out).rstrip("\n") + "\n"


# --- the generated parts of the user guide (docs/guide.md) ------------------

GUIDE_BEGIN = "<!-- generated from the catalogue: {} -->"
GUIDE_END = "<!-- end of generated part: {} -->"


def _link(name: str) -> str:
    return f"[{name}](models.md#{name.lower()})"


def _families(names: list[str], by_model: dict[str, catalogue.Model]) -> str:
    """Model names grouped by family: 'family (every model); family (a, b)'."""
    size: dict[str, int] = {}
    for m in by_model.values():
        size[m.family] = size.get(m.family, 0) + 1
    fams: dict[str, list[str]] = {}
    for n in names:
        fams.setdefault(by_model[n].family, []).append(n)
    return "; ".join(f"{fam} ({'every model' if len(ns) == size[fam] and len(ns) > 1 else ', '.join(_link(n) for n in ns)})"
                     for fam, ns in fams.items())


def guide_code_tables(models: list[catalogue.Model], tables: dict[str, catalogue.CodeTable]) -> str:
    use: dict[str, list[str]] = {}
    for m in models:
        for i in m.inputs:
            if i.codes:
                use.setdefault(i.codes, []).append(f"{_code(m.name)} `{i.name}`")
    out = []
    for t in tables.values():
        out.append(f"#### {t.name}\n\n{t.meaning[:1].upper()}{t.meaning[1:]}.\n\n"
                   "| Code | Name | Meaning |\n|---|---|---|\n")
        out += [f"| {_number(c.value)} | {_code(c.name)} | {_cell(c.label)} |\n" for c in t.codes]
        users = use.get(t.name, [])
        out.append("\n" + (f"Codes of: {', '.join(users)}.\n\n" if users else ""))
    return "".join(out)


def guide_defaults(models: list[catalogue.Model]) -> str:
    defaults: dict[tuple[str, str, float], list[str]] = {}
    fixed: list[str] = []
    for m in models:
        for i in m.inputs:
            if i.default is not None:
                defaults.setdefault((i.name, i.unit, i.default), []).append(m.name)
            if i.fixed is not None:
                fixed.append(f"| {_link(m.name)} | {_code(i.name)} | {_number(i.fixed)} | {_cell(i.meaning)} |\n")
    out = ["| Input | Unit | Default | Models |\n|---|---|---|---|\n"]
    for (name, unit, value), ms in defaults.items():
        out.append(f"| {_code(name)} | {_cell(unit)} | {_number(value)} | {len(ms)} models |\n")
    out.append("\nInputs that no model reads; the package and the command line always pass the value "
               "shown and do not ask for them:\n\n| Model | Input | Passed as | Catalogue note |\n"
               "|---|---|---|---|\n")
    out += fixed
    return "".join(out) + "\n"


def guide_errors(models: list[catalogue.Model]) -> str:
    by_model = {m.name: m for m in models}
    texts: dict[str, dict[str, list[str]]] = {}   # error text -> hint -> models
    for m in models:
        for e in m.errors:
            texts.setdefault(e, {}).setdefault(m.hints.get(e, ""), []).append(m.name)
    out = []
    for e, hints in texts.items():
        out.append(f"#### {_code(e)}\n\n")
        many = len(hints) > 1
        for hint, ms in hints.items():
            who = _families(ms, by_model)
            if many:
                out.append(f"- In {who}: {hint or '(no explanation yet)'}\n")
            else:
                out.append(f"{hint or '(no explanation yet)'}\n\nReported by {who}.\n")
        out.append("\n")
    return "".join(out)


def guide_stand_inputs(s: catalogue.StandSchema | None = None) -> str:
    """The stand kernel's inputs: unit, meaning, and what an empty cell or a
    missing column becomes; then the texts read as a missing cell."""
    s = catalogue.stand_schema() if s is None else s
    out = ["| column | unit | meaning | empty or missing |", "|---|---|---|---|"]
    for i in s.inputs:
        out.append(f"| `{i.name}` | {i.unit} | {_cell(i.meaning)} | "
                   f"{'required' if i.required else _cell(i.completed)} |")
    texts = ", ".join(f"`{t}`" if t else "an empty cell" for t in s.missing_texts)
    out += ["", f"Missing cells: {texts}; {s.missing_rule}."]
    return "\n".join(out) + "\n"


def guide_stand_options(s: catalogue.StandSchema | None = None) -> str:
    """The fields of gcb_stands_options in struct order."""
    s = catalogue.stand_schema() if s is None else s
    out = ["| option | C type | default | unit | range | meaning |", "|---|---|---|---|---|---|"]
    for o in s.options:
        default = "NULL" if o.pointer else "sizeof" if o.default == "sizeof" else f"{o.default:g}"
        if o.codes:
            span = f"a code of [{o.codes}](#{o.codes.lower()})"
        elif o.low is None and o.high is None:
            span = ""
        elif o.high is None:
            span = f"at least {o.low:g}"
        elif o.low is None:
            span = f"at most {o.high:g}"
        else:
            span = f"{'above ' if o.low_open else ''}{o.low:g} to {o.high:g}"
        out.append(f"| `{o.name}` | `{o.c_type}` | {default} | {o.unit} | {span} | {_cell(o.meaning)} |")
    return "\n".join(out) + "\n"


def guide_stand_tables(s: catalogue.StandSchema | None = None) -> str:
    """Every table the kernel makes and its columns in order: type, unit,
    whether the table's rows are summed into the next one, meaning."""
    s = catalogue.stand_schema() if s is None else s
    out = [f"A column named with `{catalogue.ASSORTMENT}` is one column per assortment name of the log types "
           f"(`volume_sawlog`, `volume_pulpwood`); `{'`, `'.join(catalogue.STAND_OPTIONAL_COLUMNS)}` only where "
           "the run's tree aggregate gives it (yasso). Summed: the column of the table's rows adds up to its "
           "stand's (strata) or to the holding (stands and proposals). Columns carried through from the stand "
           "table follow each table's own.", ""]
    for t in s.tables:
        out += [f"#### {t.name}", "", t.meaning[0].upper() + t.meaning[1:] + ".", "",
                "| column | type | unit | summed | meaning |", "|---|---|---|---|---|"]
        for c in t.columns:
            out.append(f"| `{c.name}` | {c.type} | {c.unit} | {'yes' if c.summed else ''} | {_cell(c.meaning)} |")
        out.append("")
    return "\n".join(out)


def guide_ranges(r: catalogue.Ranges | None = None) -> str:
    """The realistic ranges of the stand table, as the plausibility checks use them."""
    r = catalogue.ranges() if r is None else r
    out = ["| column | unit | low | high | meaning | a value outside that suggests a unit slip |",
           "|---|---|---|---|---|---|"]
    for v in r.variables:
        slips = ", ".join(f"{s.what} in {s.unit} (value / {s.factor:g} in range)" for s in v.slips)
        out.append(f"| {v.name} | {v.unit} | {v.low:g} | {v.high:g} | {v.meaning} | {slips} |")
    out.append("")
    for q in r.ratios:
        out.append(f"{q.name} ({q.unit}), {q.meaning}, where both lie in their own ranges:")
        out.append("")
        out += [f"- species {', '.join(f'{c:g}' for c in codes) or 'of any other code'}: {lo:g} to {hi:g}"
                for codes, lo, hi in q.species]
        out.append("")
    out.append("Codes: " + "; ".join(f"{name} must be a code of [{table}](#{table.lower()})"
                                      for name, table in r.codes) + ".")
    out.append("")
    out.append(f"Tree lists: the basal area of a stratum's tree list within {100 * r.tree_list_ba:g} % "
               f"of its BA; its stem number within {100 * r.tree_list_N:g} % of the measured N, where "
               "N was measured (the list keeps BA: the measured N is compared, not imposed).")
    return "\n".join(out) + "\n"


def guide_regeneration_limits() -> str:
    """The built-in regeneration limits as the guide shows them: the
    source's table, its source, and what a stratum gets where the source
    is silent."""
    r = catalogue.regeneration_limits()
    regions = {name: words for name, words, _ in r.regions}
    classes = {name: words for name, words, _ in r.site_classes}
    sites = {name: ", ".join(str(c) for c in codes) for name, _, codes in r.site_classes}
    out = [f"Source: {r.source}.", "",
           "| region (degree days) | species | site class (site codes) | D_lim range, cm | T_lim range, years |",
           "|---|---|---|---|---|"]
    for region, species, site_class, dl, dh, tl, th in r.rows:
        out.append(f"| {region} ({regions[region]}) | {species} | {site_class}: {classes[site_class]} "
                   f"({sites[site_class]}) | {dl:g}-{dh:g} | {tl:g}-{th:g} |")
    species = "; ".join(f"{name} {', '.join(f'{c:g}' for c in codes)}" for name, codes in r.species)
    out += ["", f"Species codes: {species}; every other code takes the rows of {r.other_species}.",
            "", r.empty_cells, "", r.reading]
    return "\n".join(out) + "\n"


def guide_blocks(models: Iterable[catalogue.Model] | None = None,
                 tables: dict[str, catalogue.CodeTable] | None = None) -> dict[str, str]:
    models = list(catalogue.load() if models is None else models)
    tables = catalogue.code_tables() if tables is None else tables
    return {"code tables": guide_code_tables(models, tables),
            "defaults": guide_defaults(models),
            "departures": guide_departures(models),
            "error texts": guide_errors(models),
            "ranges": guide_ranges(),
            "regeneration limits": guide_regeneration_limits(),
            "stand inputs": guide_stand_inputs(),
            "stand options": guide_stand_options(),
            "stand tables": guide_stand_tables()}


def fill_guide(text: str, blocks: dict[str, str] | None = None) -> str:
    """The guide with every generated part replaced by what the catalogue gives."""
    blocks = guide_blocks() if blocks is None else blocks
    for name, body in blocks.items():
        begin, end = GUIDE_BEGIN.format(name), GUIDE_END.format(name)
        a, b = text.find(begin), text.find(end)
        if a < 0 or b < a:
            raise ValueError(f"the guide has no generated part {name!r}")
        text = text[:a + len(begin)] + "\n\n" + body.rstrip("\n") + "\n\n" + text[b:]
    return text
