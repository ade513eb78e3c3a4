#!/usr/bin/env python3
"""Writes the public header, the export lists, the linker scripts and the model
table (of the batch engine, the drivers and the benchmarks) from the model
catalogue.  Usage: gen_catalogue.py OUTDIR"""

import os
import re
import sys

from package_modules import load, write_if_changed

catalogue = load("catalogue")


def main(outdir):
    models = catalogue.load()
    write_if_changed(os.path.join(outdir, "include", "growcalc.h"), catalogue.header_text(models))
    for lib in catalogue.LIBRARIES:
        names = catalogue.exports(lib, models)
        write_if_changed(os.path.join(outdir, "exports", f"{lib}.txt"), "".join(n + "\n" for n in names))
        write_if_changed(os.path.join(outdir, "exports", f"{lib}.map"), catalogue.version_script(lib, models))
    write_if_changed(os.path.join(outdir, "batch", "model_limits.h"), limits_text(models))
    write_if_changed(os.path.join(outdir, "batch", "model_table.inc"), table_text(models))
    write_if_changed(os.path.join(outdir, "batch", "stands_tables.inc"), stands_text(models))
    write_if_changed(os.path.join(outdir, "batch", "stands_ranges.inc"), ranges_text())
    write_if_changed(os.path.join(outdir, "batch", "stands_regeneration.inc"), regeneration_text())
    write_if_changed(os.path.join(outdir, "batch", "stands_schema.inc"), schema_text())


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def limits_text(models):
    """What the table's types need before its rows: the widest input list,
    and the largest row count checked against the engine's."""
    width = max(len(m.inputs) for m in models)
    return ("// Made from the model catalogue at build time; do not edit.\n"
            "#pragma once\n"
            f"#define GCB_MAX_INPUTS {width}\n"
            "#include \"growcalc_batch.h\"\n"
            f"static_assert(GCB_MAX_ROWS == {catalogue.MAX_ROWS}, "
            "\"the engine's largest row count is the catalogue's MAX_ROWS\");\n")


def table_text(models):
    """One row per model (batch/model_table.h): its export, typed by its
    input count, its result layout, libraries and the inputs it reads."""
    rows = []
    for m in models:
        k = len(m.inputs)
        fixed = m.rows if isinstance(m.rows, int) else 0
        bound = m.input_names.index(m.row_bound) if m.row_bound else -1
        reads = sum(1 << j for j, i in enumerate(m.inputs) if i.fixed is None)
        rows.append(f"    {{{c_string(m.name)}, ModelFunction(std::in_place_index<{k}>, &{m.name}), {k}, "
                    f"{fixed}, {bound}, {m.min_rows}, {m.n_columns}, {int(m.multiplier)}, "
                    f"{int('growcalc' in m.libraries)}, {int('seedcalc' in m.libraries)}, "
                    f"{int(bool(m.calls))}, {reads:#x}u, {c_string(','.join(m.input_names))}}},\n")
    return ("// Made from the model catalogue at build time; do not edit.\n"
            "// name, export, inputs, fixed rows (0: bounded), bound input, min rows, columns,\n"
            "// reads multiplier, in growcalc, in seedcalc, composite, inputs read, input names\n"
            "inline constexpr ModelEntry kModels[] = {\n" + "".join(rows) + "};\n")


# --- the stand kernel's models and code tables ----------------------------------

GROUP_WORDS = catalogue.STAND_GROUPS                # GCB_GROUP_* order
MASSES = catalogue.STAND_MASSES
SPECIES_GROUPS = "species_biomass"                   # the tree aggregates' species groups
PLANS = ("plain", "kv", "yasso")                     # kStandPlans order
# Codes checked against their code tables: inputs of the stand table (a
# value not in its table fails the stratum; region and soil are options
# too) and options alone (input -1).
INPUT_CODES = (("species", "species", True), ("site", "site_type", True), ("region", "region", True),
               ("soil", "soil", True), ("young_sd_code", "sd_code", False))


def _column(model, name):
    names = [c.name for c in model.columns]
    if name not in names:
        raise LookupError(f"{model.name} has no column {name}")
    return names.index(name)


def stands_text(models):
    """The stand kernel's tables (batch/stands_kernel.h): the species codes
    with their names and groups, and for each plan the selector, the tree
    aggregate with the positions of its mass, share and density columns,
    and the stem equations of the aggregate's family per species group."""
    tables = catalogue.code_tables()
    groups, names = tables[SPECIES_GROUPS], tables["species"]
    if groups.groups != GROUP_WORDS:
        raise LookupError(f"code table {SPECIES_GROUPS} has the groups {groups.groups}, not {GROUP_WORDS}")
    lines = ["// Made from the model catalogue at build time; do not edit.",
             "// Species codes of the tree aggregates: value, group (code table species_biomass).",
             "inline constexpr StandSpeciesCode kStandSpecies[] = {"]
    for c in groups.codes:
        lines.append(f"    {{{c.value!r}, {GROUP_WORDS.index(c.group)}}},")
    lines += ["};", f"inline constexpr int kStandOtherGroup = {GROUP_WORDS.index(groups.other_group)};",
              "// Species names: value, name (code table species).",
              "inline constexpr StandCodeName kStandSpeciesNames[] = {"]
    lines += [f"    {{{c.value!r}, {c_string(c.name)}}}," for c in names.codes]
    lines += ["};", "// selector (mid-diameter, stems columns), aggregate (mass columns in MASSES order, -1",
              "// none; shares and the mass each is a share of; density), stem wood and bark by group",
              "inline constexpr StandPlan kStandPlans[] = {"]
    for variant in PLANS:
        p = catalogue.stand_plan(models, variant)
        selector, aggregate = p.selector, p.aggregate
        wood = [c_string(n) for n in p.stem_wood]
        bark = [c_string(n) for n in p.stem_bark] or ["nullptr"] * len(GROUP_WORDS)
        mass = [next((j for j, c in enumerate(aggregate.columns) if c.component == m), -1) for m in MASSES]
        shares = [(j, c.name, MASSES.index(c.share_of)) for j, c in enumerate(aggregate.columns) if c.share_of]
        if len(shares) > 2:
            raise LookupError(f"{aggregate.name}: more than two share columns")
        share_cols = ", ".join(f"{{{j}, {c_string(n)}, {of}}}" for j, n, of in shares) or "{-1, nullptr, -1}"
        lines.append(
            f"    {{{c_string(selector.name)}, {_column(selector, 'mid-diameter')}, {_column(selector, 'stems')}, "
            f"{c_string(aggregate.name)}, {{{', '.join(map(str, mass))}}}, {len(shares)}, {{{share_cols}}}, "
            f"{_column(aggregate, 'density')}, {{{', '.join(wood)}}}, {{{', '.join(bark)}}}}},")
    lines.append("};")
    # the code inputs a stratum must hold a code of (else it fails), and the options of the same tables
    lines += ["// Codes: input (-1: an option), name, code table, first code (in kInputCodeValues), codes, the codes",
              "// in words.", "inline constexpr StandInputCodes kStandInputCodes[] = {"]
    values = []
    for name, table_name, is_input in INPUT_CODES:
        table = tables[table_name]
        listed = ", ".join(f"{c.value:g} {c.name}" for c in table.codes)
        lines.append(f"    {{{_input(name) if is_input else -1}, {c_string(name)}, {c_string(table_name)}, {len(values)}, "
                     f"{len(table.codes)}, {c_string(listed)}}},")
        values += [repr(float(c.value)) for c in table.codes]
    lines += ["};", f"inline constexpr double kInputCodeValues[] = {{{', '.join(values)}}};"]
    return "\n".join(lines) + "\n"


# --- the plausibility checks' ranges ---------------------------------------------

def c_double(x):
    """A double as C++ reads it back to the same value."""
    if x != x:
        return "std::numeric_limits<double>::quiet_NaN()"
    if x in (float("inf"), float("-inf")):
        return ("-" if x < 0 else "") + "std::numeric_limits<double>::infinity()"
    return repr(float(x))


def _input(name):
    """The stand kernel's input (GCB_STAND_*) of a stand-table column."""
    if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", name):
        raise LookupError(f"ranges: {name!r} is not a column of the stand table")
    return "GCB_STAND_" + name.upper()


def _array(kind, name, rows):
    """A constant std::array (which may be empty) of struct rows, one a line, or of numbers on one line."""
    head = f"inline constexpr std::array<{kind}, {len(rows)}> {name}{{{{"
    if kind == "double":
        return [head + ", ".join(rows) + "}};"]
    return [head] + [f"    {r}," for r in rows] + ["}};"]


def ranges_text():
    """The plausibility checks' tables (batch/stands_plausibility.cpp): the
    realistic range of each stand-table column with the unit slips that
    explain a value outside it, the ratios with their bounds by species,
    the code columns with the codes of their tables, and the tolerance of
    a tree list's basal area.  Rows in the order of the catalogue's ranges,
    which is the order of the warnings of a stratum."""
    r = catalogue.ranges()
    tables = catalogue.code_tables()
    slips, variables = [], []
    for v in r.variables:
        first = len(slips)
        slips += [f"{{{c_double(s.factor)}, {c_string(s.unit)}, {c_string(s.what)}}}" for s in v.slips]
        variables.append(f"{{{_input(v.name)}, {c_string(v.name)}, {c_string(v.unit)}, {c_double(v.low)}, "
                         f"{c_double(v.high)}, {str(v.zero_is_missing).lower()}, "
                         f"{str(v.low_above_breast_height).lower()}, {first}, {len(v.slips)}}}")
    names = [v.name for v in r.variables]
    ratio_codes, species, ratios = [], [], []
    for q in r.ratios:
        first = len(species)
        for codes, low, high in q.species:
            species.append(f"{{{len(ratio_codes)}, {len(codes)}, {c_double(low)}, {c_double(high)}}}")
            ratio_codes += [c_double(c) for c in codes]
        of = [names.index(x) if x in names else -1 for x in (q.numerator, q.denominator)]
        ratios.append(f"{{{c_string(q.name)}, {c_string(q.unit)}, {c_string(q.numerator)}, {c_string(q.denominator)}, "
                      f"{_input(q.numerator)}, {_input(q.denominator)}, "
                      f"{of[0]}, {of[1]}, {c_double(q.start)}, {first}, {len(q.species)}}}")
    codes, checks = [], []
    for name, table_name in r.codes:
        table = tables[table_name]
        listed = ", ".join(f"{c.value:g} {c.name}" for c in table.codes)
        checks.append(f"{{{_input(name)}, {c_string(name)}, {c_string(table_name)}, {len(codes)}, "
                      f"{len(table.codes)}, {c_string(listed)}}}")
        codes += [c_double(c.value) for c in table.codes]
    lines = ["// Made from the model catalogue at build time; do not edit.",
             "// Unit slips: factor (the value divided by it is in range), unit, what.",
             *_array("RangeSlip", "kRangeSlips", slips),
             "// Columns: input, name, unit, low, high, 0 is missing, the low end only above breast",
             "// height, first slip, slips.",
             *_array("VariableRange", "kVariableRanges", variables),
             "// Species bounds of the ratios: first code, codes (none: every other species), low, high.",
             *_array("RatioSpecies", "kRatioSpecies", species),
             *_array("double", "kRatioCodes", ratio_codes),
             "// Ratios: name, unit, numerator and denominator (names, then inputs), their rows of",
             "// kVariableRanges (-1: none), the smallest denominator checked, first species row, rows.",
             *_array("RatioRange", "kRatioRanges", ratios),
             "// Code columns: input, name, code table, first code, codes, the codes in words.",
             *_array("CodeCheck", "kCodeChecks", checks),
             *_array("double", "kCheckedCodes", codes),
             "// Largest relative difference of a tree list's basal area from the stratum's BA.",
             f"inline constexpr double kTreeListBA = {c_double(r.tree_list_ba)};",
             "// Largest relative difference of a tree list's stem number from the measured N.",
             f"inline constexpr double kTreeListN = {c_double(r.tree_list_N)};"]
    return "\n".join(lines) + "\n"


# --- the built-in regeneration limits ---------------------------------------------

SITE_CODES = range(1, 9)   # the site types of the table's site classes


def regeneration_text():
    """The built-in regeneration limits (batch/stands_assess.cpp): the
    regions by temperature sum, the species rows with their codes, and for
    every region, species row and site code 1 to 8 the ranges of mean
    diameter and age, a cell the source leaves empty filled from the
    species' nearest site class that it gives (said in the row's comment)."""
    r = catalogue.regeneration_limits()
    sites = {code: name for name, _, codes in r.site_classes for code in codes}
    if sorted(sites) != list(SITE_CODES):
        raise ValueError(f"regeneration limits: the site classes cover the site codes {list(SITE_CODES)}")
    lines = ["// Made from the model catalogue at build time; do not edit.",
             f"// {r.source}",
             "// Regions, warmest first: the lowest temperature sum (degree days) of each.",
             *_array("double", "kRegenerationFrom", [c_double(low) for _, _, low in r.regions]),
             "// Species codes and their species row; every other code takes kRegenerationOther.",
             *_array("RegenerationSpecies", "kRegenerationSpecies",
                     [f"{{{c_double(c)}, {k}}}" for k, (_, codes) in enumerate(r.species) for c in codes]),
             f"inline constexpr int kRegenerationOther = {[s[0] for s in r.species].index(r.other_species)};",
             f"inline constexpr int kRegenerationSites = {len(SITE_CODES)};   // site codes 1 ..",
             "// By region, species row and site code: D_low, D_high (cm), T_low, T_high (years).",
             f"inline constexpr RegenerationRange kRegenerationRanges[{len(r.regions)}][{len(r.species)}]"
             f"[{len(SITE_CODES)}] = {{"]
    for region, words, _ in r.regions:
        lines.append(f"    {{   // {region} ({words} degree days)")
        for name, _ in r.species:
            lines.append(f"        {{   // {name}")
            for code in SITE_CODES:
                taken, (dl, dh, tl, th) = r.cell(region, name, sites[code])
                note = sites[code] if taken == sites[code] else f"{sites[code]}: as {taken}"
                lines.append(f"            {{{c_double(dl)}, {c_double(dh)}, {c_double(tl)}, {c_double(th)}}},"
                             f"   // site {code}, {note}")
            lines.append("        },")
        lines.append("    },")
    lines.append("};")
    return "\n".join(lines) + "\n"


# --- the stand kernel's contract ---------------------------------------------------

def _enum(prefix, name):
    return prefix + name.upper()


def schema_text():
    """The stand kernel's contract (batch/stands_schema.cpp): the header's
    enumerations of inputs and tables held to the catalogue's order, the
    names of both, every column of every table with its type, unit and
    whether it is summed, and the layout of gcb_stands_options held to the
    catalogue's fields (their order, types and that no field is left out)."""
    s = catalogue.stand_schema()
    lines = ["// Made from the model catalogue at build time; do not edit.",
             "// The header's inputs and tables in the catalogue's order."]
    for k, i in enumerate(s.inputs):
        lines.append(f"static_assert({_input(i.name)} == {k}, \"input {i.name} is number {k}\");")
    lines.append(f"static_assert(GCB_STAND_INPUTS == {len(s.inputs)}, \"the kernel has {len(s.inputs)} inputs\");")
    for k, t in enumerate(s.tables):
        lines.append(f"static_assert({_enum('GCB_TABLE_', t.name)} == {k}, \"table {t.name} is number {k}\");")
    lines.append(f"static_assert(GCB_TABLES == {len(s.tables)}, \"the kernel makes {len(s.tables)} tables\");")
    for k, word in enumerate(catalogue.COLUMN_TYPES):
        lines.append(f"static_assert({_enum('GCB_COLUMN_', word)} == {k}, \"column type {word}\");")
    lines += ["inline constexpr const char *kInputNames[GCB_STAND_INPUTS] = {",
              "    " + ", ".join(c_string(i.name) for i in s.inputs) + "};",
              "// Inputs a stratum cannot do without (a missing one fails it at the inputs stage).",
              "inline constexpr int kRequiredInputs[] = {"
              + ", ".join(_input(i.name) for i in s.inputs if i.required) + "};",
              "inline constexpr const char *kTableNames[GCB_TABLES] = {",
              "    " + ", ".join(c_string(t.name) for t in s.tables) + "};",
              "// Columns: table, name (per assortment: the text before and after the",
              "// assortment's name), per assortment, type, unit, summed into the next table.",
              "inline constexpr SchemaColumn kSchemaColumns[] = {"]
    for k, t in enumerate(s.tables):
        for c in t.columns:
            head, _, tail = c.name.partition(catalogue.ASSORTMENT)
            lines.append(f"    {{{_enum('GCB_TABLE_', t.name)}, {c_string(head)}, {c_string(tail)}, "
                         f"{str(c.per_assortment).lower()}, {_enum('GCB_COLUMN_', c.type)}, {c_string(c.unit)}, "
                         f"{str(c.summed).lower()}}},")
    lines.append("};")
    lines += ["// Columns a table has only when the run's tree aggregate gives them.",
              "inline constexpr const char *kSchemaShareColumns[] = {"
              + ", ".join(c_string(n) for n in catalogue.STAND_OPTIONAL_COLUMNS) + "};"]
    kinds = {"size_t": "GCB_FIELD_SIZE", "int": "GCB_FIELD_INT", "double": "GCB_FIELD_DOUBLE"}
    lines += ["// The fields of gcb_stands_options: name, kind, offset, size.",
              "inline constexpr OptionField kOptionFields[] = {"]
    for opt in s.options:
        lines.append(f"    {{{c_string(opt.name)}, {kinds.get(opt.c_type, 'GCB_FIELD_POINTER')}, "
                     f"offsetof(gcb_stands_options, {opt.name}), sizeof(gcb_stands_options::{opt.name})}},")
    lines += ["};", "// The header's defaults are the catalogue's.",
              "inline constexpr gcb_stands_options kDefaultOptions = GCB_STANDS_OPTIONS_INIT;"]
    for opt in s.options:
        if opt.pointer:
            want = "nullptr"
        elif opt.default == "sizeof":
            want = "sizeof(gcb_stands_options)"
        elif opt.c_type == "double":
            want = c_double(float(opt.default))
        else:
            want = str(int(opt.default))
        lines.append(f"static_assert(kDefaultOptions.{opt.name} == {want}, \"the default of {opt.name} is {want}\");")
    # gcb_stands_options: each field of its type, right after the one before
    # (no field between), and the struct ending after the last.
    lines.append("// gcb_stands_options as the catalogue lists its fields.")
    o = "gcb_stands_options"
    previous = None
    for opt in s.options:
        ctype = opt.c_type
        lines.append(f"static_assert(std::is_same_v<decltype({o}::{opt.name}), {ctype}>, "
                     f"\"option {opt.name} is {ctype}\");")
        if previous is None:
            lines.append(f"static_assert(offsetof({o}, {opt.name}) == 0, \"option {opt.name} comes first\");")
        else:
            lines.append(f"static_assert(offsetof({o}, {opt.name}) == layout_next(offsetof({o}, {previous}) + "
                         f"sizeof({o}::{previous}), alignof({ctype})), \"option {opt.name} follows {previous}\");")
        previous = opt.name
    lines.append(f"static_assert(sizeof({o}) == layout_next(offsetof({o}, {previous}) + sizeof({o}::{previous}), "
                 f"alignof({o})), \"option {previous} is the last\");")
    return "\n".join(lines) + "\n"


if __name__ == "__main__":
    main(sys.argv[1])
