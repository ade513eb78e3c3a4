"""growcalc command line: list, describe, call and plot the models.

    growcalc list [--family TEXT] [--library growcalc|seedcalc] [PATTERN]
    growcalc describe NAME [--json]
    growcalc call NAME k=v ... [--json | --csv] [--digits N]
    growcalc plot NAME k=v ... -o FILE.png|.pdf|.svg   (diameter and height distributions)
    growcalc plot stem species=pine dbh=20 height=18 [step=0.1] [--log ID:TOP:LENGTH:PRICE] -o FILE
    growcalc stem species=pine dbh=20 height=18 [step=0.1] [--log ...] [--json] [--digits N]
    growcalc evaluate NAME --input FILE.csv [-o OUT.csv|OUT.parquet] [k=v ...] [--threads N] [--digits N]
    growcalc config [--cflags] [--libs] [--libdir] [--pkgconfigdir] [--library NAME]   (building against the libraries)
    growcalc stands INPUT -o OUTDIR [--sep ';' --decimal ',' --encoding cp1252 --sheet NAME
                    --layer NAME --strata-layer NAME --stand-id COL --keep COL,... --strict-ranges]

Tables are CSV (encoding, separator and decimal mark found from the file),
Parquet, Excel (.xlsx) or GIS layers (.gpkg, .shp).

Inputs with a catalogue default may be left out, codes may go by name
(species=spruce).  Exit codes: 0 success, 1 the model rejected its inputs
(its text on stderr), 2 a usage error (unknown model, bad or missing k=v),
3 the environment (a library, module or optional package missing, a file
that cannot be written).
"""

from __future__ import annotations

import argparse
import csv
import dataclasses
import difflib
import fnmatch
import json
import math
import os
import sys
from typing import Any, Iterable, Mapping, NoReturn, Sequence, TextIO

from . import _calling, _loader, catalogue, cells, reference

EXIT_MODEL = 1
EXIT_USAGE = 2
EXIT_ENVIRONMENT = 3
EXIT_INTERRUPTED = 130

# The inputs of the stem commands: name -> (unit, default or None).
STEM_INPUTS: dict[str, tuple[str, float | None]] = {
    "species": ("code", None), "dbh": ("cm", None), "height": ("m", None), "step": ("m", 0.1)}


class UsageError(Exception):
    pass


class EnvironmentProblem(Exception):
    """Something the command needs is not there or cannot be written."""


def _number_text(v: float, digits: int | None = None) -> str:
    return repr(float(v)) if digits is None else f"{float(v):.{digits}g}"


def parse_assignments(items: Sequence[str]) -> dict[str, float | str]:
    """k=v words: numbers (nan and inf too) as floats, anything else kept as
    text (a code given by name)."""
    values: dict[str, float | str] = {}
    for item in items:
        key, sep, text = item.partition("=")
        if not sep or not key:
            raise UsageError(f"expected name=value, got {item!r}")
        if key in values:
            raise UsageError(f"{key} given twice")
        try:
            values[key] = float(text)
        except ValueError:
            values[key] = text
    return values


def _cli_number(m: catalogue.Model, name: str, value: object) -> float:
    if isinstance(value, str):
        raise UsageError(f"{name}={value!r} is not a number")
    return _calling.input_number(m, name, value)


def resolve(m: catalogue.Model, given: Mapping[str, object]) -> dict[str, float]:
    """The model's inputs from k=v words, by the package's own rules
    (defaults, fixed inputs, codes by name)."""
    try:
        return _calling.resolve_inputs(m, (), given, number=_cli_number)
    except (TypeError, ValueError) as exc:
        raise UsageError(str(exc)) from None


def _model(name: str) -> catalogue.Model:
    try:
        return _calling.model(name)
    except _calling.UnknownModelError as exc:
        raise UsageError(str(exc)) from None


def _jsonable(v: float) -> float | str:
    v = float(v)
    return v if math.isfinite(v) else repr(v)


def _did_you_mean(word: str, choices: Iterable[str]) -> str:
    return catalogue.did_you_mean(word, choices)


def threads_option(text: str) -> int:
    """--threads: a whole number of at least 1."""
    try:
        n = int(text)
    except ValueError:
        n = 0
    if n < 1:
        raise argparse.ArgumentTypeError(f"--threads takes a whole number of threads of at least 1, "
                                         f"not {text!r}")
    return n


def code_option(table: str, option: str) -> Any:
    """An option that takes a code of a code table: its name (any case) or
    its number; anything else is refused with the closest names."""
    def parse(text: str) -> float:
        codes = catalogue.code_tables()[table]
        named = {c.name.lower(): c.value for c in codes.codes}
        if text.strip().lower() in named:
            return float(named[text.strip().lower()])
        try:
            value = float(text)
        except ValueError:
            value = math.nan
        if any(c.value == value for c in codes.codes):
            return value
        choices = ", ".join(f"{c.name} ({c.value:g})" for c in codes.codes)
        raise argparse.ArgumentTypeError(f"{option} {text!r} is not a {table}{_did_you_mean(text, codes.names)} "
                                         f"(the {table}s: {choices})")
    return parse


# --- list -----------------------------------------------------------------

def cmd_list(args: argparse.Namespace) -> int:
    ms = _calling.models()
    if args.family:
        ms = [m for m in ms if args.family.lower() in m.family.lower()]
    if args.library:
        ms = [m for m in ms if args.library in m.libraries]
    if args.subsystem:
        subsystems = sorted({m.subsystem for m in _calling.models()})
        if args.subsystem not in subsystems:
            raise UsageError(f"no subsystem {args.subsystem!r}{_did_you_mean(args.subsystem, subsystems)} "
                             f"(subsystems: {', '.join(subsystems)})")
        ms = [m for m in ms if m.subsystem == args.subsystem]
    if args.pattern:
        pat = args.pattern if any(ch in args.pattern for ch in "*?[") else f"*{args.pattern}*"
        ms = [m for m in ms if fnmatch.fnmatchcase(m.name.lower(), pat.lower())]
    if not ms:
        hint = ""
        if args.pattern:
            words = {w.lower(): w for m in _calling.models() for w in m.name.split("_")}
            close = difflib.get_close_matches(args.pattern.strip("*?").lower(), list(words), n=3,
                                              cutoff=0.75)
            hint = f"; did you mean {', '.join(words[c] for c in close)}?" if close else ""
        raise UsageError(f"no models match{hint}")
    if args.names:
        for m in ms:
            print(m.name)
        return 0
    width = max(len(m.name) for m in ms)
    family = None
    for m in ms:
        if m.family != family:
            family = m.family
            print(f"# {family}")
        print(f"{m.name.ljust(width)}  {m.summary}")
    return 0


# --- describe -------------------------------------------------------------

def describe_text(m: catalogue.Model) -> str:
    out = [m.name + (f": {m.summary}" if m.summary else ""),
           f"family: {m.family}" + (f" ({m.source})" if m.source else ""),
           "libraries: " + ", ".join(f"lib{lib}" for lib in m.libraries)]
    out.append("inputs:" if m.inputs else "inputs: none")
    w = max([len(i.name) for i in m.inputs] + [1])
    u = max([len(i.unit) for i in m.inputs] + [1])
    for i in m.inputs:
        extra = reference.input_extra(i, links=False)
        tail = f" [{extra}]" if extra else ""
        out.append(f"  {i.name.ljust(w)}  {i.unit.ljust(u)}  {i.meaning}{tail}".rstrip())
    out += [f"  {line}" for line in _range_lines(m)]
    out.append(f"result: {reference.result_text(m).replace('`', '')}")
    w = max([len(c.name) for c in m.columns] + [1])
    for k, c in enumerate(m.columns):
        gone = "  (never written, not returned)" if c.unwritten else ""
        out.append(f"  {k:>2} {c.name.ljust(w)}  {c.unit}{gone}".rstrip())
    if m.errors:
        out.append("checks (error texts, %g for the values):")
        hints = m.hints
        for e in m.errors:
            out.append(f"  {e!r}")
            if e in hints:
                out.append(f"      {hints[e]}")
    else:
        out.append("checks: none")
    if m.calls:
        out.append("calls: " + ", ".join(m.calls))
    if m.notes:
        out.append(f"notes: {m.notes}")
    out += departure_lines(m)
    used = [i.codes for i in m.inputs if i.codes]
    if used:
        tables = catalogue.code_tables()
        out.append("codes (give the value or the name):")
        for name in dict.fromkeys(used):
            t = tables[name]
            out.append(f"  {name}: {t.meaning}")
            out += [f"    {c.value:g} {c.name}: {c.label}" for c in t.codes]
    return "\n".join(out)


def departure_lines(m: catalogue.Model) -> list[str]:
    """Where the model, and the equations it calls, differ from their publications."""
    return reference.departure_lines(m, {x.name: x for x in _calling.models()})


def describe_dict(m: catalogue.Model) -> dict[str, Any]:
    def inp(i: catalogue.Input) -> dict[str, Any]:
        d: dict[str, Any] = {"name": i.name, "unit": i.unit, "meaning": i.meaning}
        d.update({k: getattr(i, k) for k in ("codes", "default", "fixed") if getattr(i, k) is not None})
        return d
    return {"name": m.name, "summary": m.summary, "family": m.family, "source": m.source,
            "subsystem": m.subsystem, "libraries": list(m.libraries),
            "inputs": [inp(i) for i in m.inputs],
            "result": {"rows": m.rows, "min_rows": m.min_rows,
                       "columns": [{"name": c.name, "unit": c.unit, "unwritten": c.unwritten}
                                   for c in m.columns],
                       "unwritten": list(m.unwritten)},
            "multiplier": m.multiplier, "errors": list(m.errors),
            "hints": [{"error": e, "hint": h} for e, h in m.hints.items()],
            "calls": list(m.calls), "notes": m.notes,
            "departures": [dict(dataclasses.asdict(d), figures=[
                dict(dataclasses.asdict(f), inputs=dict(f.inputs)) for f in d.figures]) for d in m.departures],
            "called_departures": reference.called_departures(m, {x.name: x for x in _calling.models()}),
            "ranges": [{"name": r.name, "unit": r.unit, "low": r.low, "high": r.high}
                       for r in _ranges_of(m)]}


def _ranges_of(m: catalogue.Model) -> list[catalogue.Range]:
    """The realistic ranges of the stand table (catalogue.ranges) that
    apply to the model's inputs: same name, same unit."""
    ranges = catalogue.ranges()
    found = [ranges.of(i.name) for i in m.user_inputs]
    return [r for r, i in zip(found, m.user_inputs) if r is not None and r.unit == i.unit]


def _range_lines(m: catalogue.Model) -> list[str]:
    found = _ranges_of(m)
    if not found:
        return []
    return ["realistic ranges (stand tables outside them get plausibility warnings): "
            + ", ".join(f"{r.name} {r.low:g} to {r.high:g} {r.unit}" for r in found)]


def ranges_text() -> str:
    """Every realistic range of the stand table (catalogue.ranges)."""
    r = catalogue.ranges()
    out = [f"ranges: {r.meaning}"]
    w = max(len(v.name) for v in r.variables)
    out += [f"  {v.name.ljust(w)}  {v.low:g} to {v.high:g} {v.unit}  {v.meaning}".rstrip()
            + (f" (unit slips: {', '.join(s.unit for s in v.slips)})" if v.slips else "")
            for v in r.variables]
    for q in r.ratios:
        out.append(f"  {q.name} ({q.unit}), {q.meaning}:")
        out += [f"    species {', '.join(f'{c:g}' for c in codes) or 'any other'}: {lo:g} to {hi:g}"
                for codes, lo, hi in q.species]
    out += [f"  {name}: a code of {table}" for name, table in r.codes]
    out.append(f"  tree list basal area: within {100 * r.tree_list_ba:g} % of the stratum's BA")
    out.append(f"  tree list stem number: within {100 * r.tree_list_N:g} % of the measured N")
    return "\n".join(out)


def cmd_describe(args: argparse.Namespace) -> int:
    if args.name == "ranges":
        print(ranges_text())
        return 0
    m = _model(args.name)
    if args.json:
        print(json.dumps(describe_dict(m), indent=2))
    else:
        print(describe_text(m))
    return 0


# --- call -----------------------------------------------------------------

def _call(m: catalogue.Model, values: Mapping[str, float], multiplier: float = 1.0,
          library: str | None = None) -> Any:
    given: dict[str, Any] = {i.name: values[i.name] for i in m.user_inputs}
    try:
        return _calling.call(m.name, multiplier=multiplier, library=library, **given)
    except (TypeError, ValueError) as exc:
        raise UsageError(str(exc)) from None


def _rows(m: catalogue.Model, result: Any) -> tuple[list[str], list[list[float]]]:
    if isinstance(result, float):
        return [m.column_names[0] if m.columns else "value"], [[result]]
    names = list(result.dtype.names)
    return names, [[float(r[n]) for n in names] for r in result]


def print_table(headers: Sequence[str], rows: Sequence[Sequence[object]], file: TextIO | None = None,
                digits: int | None = None) -> None:
    """Columns right-aligned; numbers in their shortest exact form, or to
    ``digits`` significant digits."""
    out = file or sys.stdout
    cells = [[v if isinstance(v, str) else _number_text(v, digits) for v in r]  # type: ignore[arg-type]
             for r in rows]
    widths = [max([len(h)] + [len(r[k]) for r in cells]) for k, h in enumerate(headers)]
    print("  ".join(h.rjust(w) for h, w in zip(headers, widths)), file=out)
    for r in cells:
        print("  ".join(c.rjust(w) for c, w in zip(r, widths)), file=out)


def _units(items: Iterable[Any]) -> dict[str, str]:
    return {x.name: x.unit for x in items if x.unit}


def cmd_call(args: argparse.Namespace) -> int:
    m = _model(args.name)
    values = resolve(m, parse_assignments(args.inputs))
    result = _call(m, values, args.multiplier, args.library)
    headers, rows = _rows(m, result)
    units = _units(m.columns)
    if args.json:
        doc: dict[str, Any] = {
            "model": m.name,
            "inputs": {i.name: _jsonable(values[i.name]) for i in m.user_inputs},
            "units": {"inputs": _units(m.user_inputs), "result": {h: units[h] for h in headers if h in units}}}
        if isinstance(result, float):
            doc["result"] = _jsonable(result)
        else:
            doc["result"] = [{h: _jsonable(v) for h, v in zip(headers, r)} for r in rows]
        print(json.dumps(doc, indent=2))
    elif args.csv:
        w = csv.writer(sys.stdout, lineterminator="\n")
        w.writerow(headers)
        w.writerows([[_number_text(v) for v in r] for r in rows])
    elif isinstance(result, float):
        unit = units.get(headers[0], "")
        print(f"{headers[0]} = {_number_text(result, args.digits)}" + (f" {unit}" if unit else ""))
    elif len(rows) == 1 and len(headers) > 6:
        # One long record (the initialisation models): one value a line.
        print_table(["#", "column", "unit", "value"],
                    [[str(k), h, units.get(h, ""), v] for k, (h, v) in enumerate(zip(headers, rows[0]))],
                    digits=args.digits)
        print("1 row")
    else:
        print_table([f"{h} ({units[h]})" if units.get(h) else h for h in headers], rows,
                    digits=args.digits)
        print(f"{len(rows)} row{'s' if len(rows) != 1 else ''}")
    return 0


# --- stem and plot ----------------------------------------------------------

def _parse_log(text: str) -> tuple[float, float, float, float]:
    parts = text.split(":")
    try:
        ident, top, length, price = (float(p) for p in parts)
    except ValueError:
        raise UsageError(f"--log wants ID:TOP_CM:LENGTH_M:PRICE_PER_M3 (the smallest top diameter over bark), "
                         f"got {text!r}") from None
    return ident, top, length, price


def _stem(inputs: Sequence[str], logs: Sequence[str] | None) -> tuple[dict[str, float], Any, Any]:
    from . import stem as stemmod
    given = parse_assignments(inputs)
    for key in given:
        if key not in STEM_INPUTS:
            raise UsageError(f"stem has no input {key!r} (its inputs: {', '.join(STEM_INPUTS)})"
                             + _did_you_mean(key, STEM_INPUTS))
    missing = [k for k, (_, default) in STEM_INPUTS.items() if default is None and k not in given]
    if missing:
        raise UsageError(f"stem needs {', '.join(missing)}")
    values: dict[str, Any] = {}
    for key, (_, default) in STEM_INPUTS.items():
        v = given.get(key, default)
        if isinstance(v, str) and key != "species":
            raise UsageError(f"{key}={v!r} is not a number")
        values[key] = v
    try:
        profile = stemmod.profile(values["species"], values["dbh"], values["height"], values["step"])
        values["species"] = float(profile.species)
        # without --log the species' default log types, those the stand pipeline bucks with
        types = [_parse_log(t) for t in logs] if logs else stemmod.default_log_types(profile.species)
        bucking = stemmod.best_bucking(profile, types)
    except (TypeError, ValueError) as exc:
        raise UsageError(str(exc)) from None
    return values, profile, bucking


LOG_FIELDS = (("type", ""), ("bottom", "m"), ("top", "m"), ("length", "m"),
              ("top_diameter", "cm"), ("volume", "m3"), ("value", ""))


def _log_rows(bucking: Any) -> list[list[float]]:
    return [[lg.ident, lg.bottom, lg.top, lg.length, lg.top_diameter, lg.volume, lg.value]
            for lg in bucking.logs]


def _named(bucking: Any) -> bool:
    """Whether the logs carry assortment names (the default log types)."""
    return any(lg.assortment for lg in bucking.logs)


def cmd_stem(args: argparse.Namespace) -> int:
    values, profile, bucking = _stem(args.inputs, args.log)
    if args.json:
        units = {k: u for k, (u, _) in STEM_INPUTS.items() if u}
        result_units = {"stem_volume": "m3", "log_volume": "m3"}
        result_units.update({k: u for k, u in LOG_FIELDS if u})
        print(json.dumps({
            "model": "stem",
            "inputs": values,
            "units": {"inputs": units, "result": result_units},
            "result": {"stem_volume": profile.volume, "value": bucking.value,
                       "log_volume": bucking.volume,
                       "logs": [dict(zip((k for k, _ in LOG_FIELDS), r),
                                     **({"assortment": lg.assortment} if _named(bucking) else {}))
                                for r, lg in zip(_log_rows(bucking), bucking.logs)]},
        }, indent=2))
        return 0
    d = args.digits or 6
    print(f"stem volume {profile.volume:.{d}g} m3; best bucking: {len(bucking.logs)} logs, "
          f"value {bucking.value:.{d}g}, log volume {bucking.volume:.{d}g} m3")
    if bucking.logs:
        headers = [f"{k} ({u})" if u else k for k, u in LOG_FIELDS]
        if args.digits is None:
            rows: list[list[Any]] = [[f"{v:g}" if k == 0 else f"{v:.4f}" for k, v in enumerate(r)]
                                     for r in _log_rows(bucking)]
        else:
            rows = [list(r) for r in _log_rows(bucking)]
        if _named(bucking):
            headers.append("assortment")
            for r, lg in zip(rows, bucking.logs):
                r.append(lg.assortment)
        print_table(headers, rows, digits=args.digits)
    return 0


def _output(path: str) -> str:
    from . import plots
    try:
        plots.file_format(path)
    except ValueError as exc:
        raise UsageError(str(exc)) from None
    return path


def cmd_plot(args: argparse.Namespace) -> int:
    from . import plots
    path = _output(args.output)
    if args.name == "stem":
        values, profile, bucking = _stem(args.inputs, args.log)
        title = "stem of " + ", ".join(f"{k}={v:g}" for k, v in values.items())
        plots.stem(profile, bucking, path, title)
    else:
        if args.log:
            raise UsageError("--log belongs to plot stem")
        m = _model(args.name)
        if plots.class_columns(m) is None:
            raise UsageError(f"{m.name} does not give tree classes to plot; "
                             "plot takes diameter and height distributions, or stem")
        values = resolve(m, parse_assignments(args.inputs))
        rows = _call(m, values)
        if len(rows) == 0:
            print(f"growcalc: {m.name} wrote no rows for these inputs; nothing to plot", file=sys.stderr)
            return EXIT_MODEL
        plots.distribution(m, rows, {i.name: values[i.name] for i in m.user_inputs}, path)
    print(f"wrote {path}")
    return 0


# --- stands -----------------------------------------------------------------

def cmd_stands(args: argparse.Namespace) -> int:
    """growcalc stands INPUT -o OUTDIR: a stand inventory to tree lists,
    biomass and totals (growcalc.stands), here or on a Dask cluster.
    Exit codes: 0 done (failed strata are in failures), 1 a stratum failed
    under --strict, 2 bad input or options, 3 a missing package or library,
    or an output that cannot be written."""
    import os
    import time
    try:
        from . import stands
    except ImportError as exc:
        print(f"growcalc stands: {exc}", file=sys.stderr)
        return EXIT_ENVIRONMENT
    from . import _threads, plots
    fmt = "csv" if args.csv else "parquet"
    asked = [o for o, v in (("--figures", args.figures), ("--figure", args.figure), ("--map", args.map),
                            ("--map-column", args.map_column), ("--sheets", args.sheets),
                            ("--sheet-stands", args.sheet_stands)) if v]
    if args.no_figures and asked:
        print(f"growcalc stands: --no-figures and {asked[0]} ask for opposite things", file=sys.stderr)
        return EXIT_USAGE
    drawable = not args.no_figures and plots.have_matplotlib()
    if asked and not drawable:
        print(f"growcalc stands: {asked[0]} needs Matplotlib, which is not installed: "
              f"{plots.INSTALL_HINT} (or leave out {', '.join(asked)})", file=sys.stderr)
        return EXIT_USAGE
    figure = (args.figure or os.path.join(args.output, "summary.png")) if drawable else None
    read = _reader_options(args)
    if args.keep is not None:
        read["keep"] = args.keep
    gis_input = _is_gis(args.input)
    map_figure = args.map or (os.path.join(args.output, "map.png") if gis_input else None)
    map_figure = map_figure if drawable else None
    sheets = args.sheets if isinstance(args.sheets, str) else \
        os.path.join(args.output, "sheets.pdf") if args.sheets or args.sheet_stands else None
    try:
        for path in (figure, map_figure):
            if path:
                _output(path)
        if sheets and os.path.splitext(sheets)[1].lower() != ".pdf":
            raise UsageError(f"--sheets writes one PDF: give a file name ending in .pdf, not {sheets!r}")
    except UsageError as exc:
        print(f"growcalc stands: {exc}", file=sys.stderr)
        return EXIT_USAGE
    skipped = [] if drawable or args.no_figures else \
        ["the summary figure"] + (["the map"] if gis_input else [])
    start = time.perf_counter()
    client = cluster = bar = None
    try:
        if args.scheduler or args.workers:
            from dask.distributed import Client, LocalCluster
            if args.scheduler:
                client = Client(args.scheduler)
            else:
                import logging
                # the scheduler's HTTP server on a free port: with None it takes 8787 and
                # warns on the terminal when another cluster has it
                cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1,
                                       processes=True, dashboard_address=":0",
                                       worker_dashboard_address=None,
                                       silence_logs=logging.CRITICAL)   # a failed task is the client's one line
                client = Client(cluster)
            client.register_plugin(stands.worker_plugin())
        if sys.stderr.isatty() and not args.quiet:
            try:
                from tqdm import tqdm
                bar = tqdm(total=0, unit=" strata", unit_scale=True, file=sys.stderr,
                           desc="growcalc stands", leave=False, delay=1.0)
            except ImportError:
                pass

        def progress(done: int, total: int) -> None:
            _Interrupt.check()      # a Ctrl-C that a library swallowed ends the run here
            if bar is not None:
                bar.total = total
                bar.update(done - bar.n)

        from . import assessment
        settings = assessment.settings_from(
            log_types=args.log_types, regeneration_limits=args.regeneration_limits,
            carbon_fraction=args.carbon_fraction, bucking_step=args.bucking_step,
            region=args.region, soil=args.soil, regeneration_weight=args.regeneration_weight,
            thinning_type=args.thinning_type, removals=args.removals or None)
        threads = args.threads or (_threads.shared_threads(args.workers) if args.workers else None)
        result = stands.write_run(args.input, args.output, fmt=fmt, figure=figure, client=client,
                                  progress=progress, kv=args.kv, yasso=args.yasso,
                                  assessment=settings,
                                  strict=args.strict, class_width=args.class_width,
                                  resume=args.resume, threads=threads,
                                  temperature_sum=args.temperature_sum, strict_ranges=args.strict_ranges,
                                  model_lists=args.model_lists,
                                  map_figure=map_figure, map_column=args.map_column or "total",
                                  sheets=sheets, sheet_stands=_sheet_stands(args.sheet_stands),
                                  tree_lists=args.tree_lists, tree_precision=args.tree_precision, **read, **(
                                      {"chunk": args.chunk} if args.chunk else {}))
    except stands.InventoryError as exc:
        print(f"growcalc stands: {exc}", file=sys.stderr)
        return EXIT_USAGE
    except stands.StratumFailed as exc:
        print(f"growcalc stands: {exc}", file=sys.stderr)
        return EXIT_MODEL
    except stands.OutputBusy as exc:
        print(f"growcalc stands: {exc}", file=sys.stderr)
        return EXIT_ENVIRONMENT
    except OSError as exc:
        where = f"{exc.filename}: " if exc.filename else ""
        kept = _partial_note(args.output)
        print(f"growcalc stands: cannot write {where}{exc.strerror or exc}" + (f"; {kept}" if kept else ""),
              file=sys.stderr)
        return EXIT_ENVIRONMENT
    except ImportError as exc:
        print(f"growcalc stands: {exc}", file=sys.stderr)
        return EXIT_ENVIRONMENT
    except KeyboardInterrupt:
        print(f"growcalc stands: interrupted; {args.output} is not written"
              + (f"; {_partial_note(args.output)}" if not args.strict else ""), file=sys.stderr)
        return EXIT_INTERRUPTED
    except ValueError as exc:
        print(f"growcalc stands: {exc}", file=sys.stderr)
        return EXIT_USAGE
    finally:
        if bar is not None:
            bar.close()
        if client is not None:
            client.close()
        if cluster is not None:
            cluster.close()
    result.seconds = time.perf_counter() - start
    print(f"growcalc stands: {result.summary()}; tables in {args.output}"
          + (f", figure {figure}" if figure else "") + (f", map {map_figure}" if map_figure else "")
          + (f", stand sheets {sheets}" if sheets else ""))
    if args.resume and result.blocks is not None:
        reused, computed = result.blocks
        print(f"growcalc stands: resumed: {reused:,} block{'s' if reused != 1 else ''} reused, "
              f"{computed:,} computed")
    _report_warnings(result.warnings)
    if skipped:
        print(f"growcalc stands: skipped {' and '.join(skipped)}: Matplotlib is not installed "
              f"({plots.INSTALL_HINT}; --no-figures says you want none)", file=sys.stderr)
    return 0


def _partial_note(outdir: str) -> str:
    """What a stopped run leaves for --resume, for its last line ("" when nothing)."""
    import os
    parent, name = os.path.split(os.path.abspath(outdir))
    partial = os.path.join(parent, f".{name}.partial")     # where growcalc.stands.writing keeps it
    if not os.path.isdir(partial):
        return ""
    return f"its finished blocks are kept in {partial} (--resume continues the run)"


def _sheet_stands(text: str | None) -> list[str] | None:
    """--sheet-stands ID,...: the stands of the stand sheets, as written."""
    if text is None:
        return None
    ids = [t.strip() for t in text.split(",") if t.strip()]
    if not ids:
        raise UsageError("--sheet-stands takes stand identifiers separated by commas")
    return ids


def _stand_columns_help() -> str:
    from . import assessment
    return assessment.input_help()


def kernel_default(name: str) -> str:
    """The stand kernel's default of option ``name`` as a help text shows it,
    from the catalogue's stand schema (the kernel is held to it when it is
    built), so that the help needs no native library."""
    from . import schema
    return f"{schema.SCHEMA.option(name).default:g}"


def _assessment_options(s: Any) -> None:
    """The stand assessment's options of growcalc stands."""
    s.add_argument("--log-types", metavar="FILE",
                   help="log type table, CSV with species (pine, spruce, birch), assortment, "
                        "min_top (smallest top diameter, cm over bark), length (m), price (per m3), "
                        "a row per length of an assortment; default: the built-in table (customary "
                        "lengths, illustrative prices, see the guide)")
    s.add_argument("--carbon-fraction", type=float, metavar="F",
                   help=f"carbon per dry mass (default {kernel_default('carbon_fraction')})")
    s.add_argument("--bucking-step", type=float, metavar="M",
                   help=f"section length of the stem profiles, m (default {kernel_default('bucking_step')})")
    s.add_argument("--region", type=code_option("region", "--region"), metavar="NAME",
                   help="thinning region where the table has no region column: southern (1), middle (2), "
                        f"northern (3) Finland (default {kernel_default('region')})")
    s.add_argument("--soil", type=code_option("soil", "--soil"), metavar="NAME",
                   help="soil where the table has no soil column: mineral (0), peatland (1) "
                        f"(default {kernel_default('soil')})")
    s.add_argument("--regeneration-limits", metavar="FILE",
                   help="CSV of species, site, D_lim (cm), T_lim (a) for the development class; "
                        "strata it leaves out get the built-in limits of the silvicultural "
                        "recommendations (see the guide)")
    s.add_argument("--regeneration-weight", type=float, metavar="W",
                   help="where in the built-in limits' recommended ranges the limit lies: 0 the lower, "
                        "1 the upper end (default 0.5, the middle)")
    from . import _engine
    s.add_argument("--thinning-type", choices=_engine.THINNING_TYPES,
                   help="how a proposed thinning takes its basal area: the thinnest classes first "
                        "(below, the default), the thickest first (above), or every class the same "
                        "share of its stems (even)")
    s.add_argument("--removals", action="store_true",
                   help="write the removals table: the trees the proposals remove, by class")


def _stands_parser(sub: Any) -> None:
    s = sub.add_parser("stands", help="a stand inventory to tree lists, biomass and totals",
                       description="Tree lists, biomass per hectare (stem included) and totals per "
                                   "stratum and stand of a stand table (CSV, Parquet, Excel, GeoPackage or "
                                   "Shapefile), with an operation proposed for every stand and the "
                                   "holding's totals, written as trees, strata, stands, failures, "
                                   "warnings, proposals (removals) and holding tables and a summary figure; a GIS input also gives stands.gpkg "
                                   "and a map.",
                       epilog=_stand_columns_help(), formatter_class=argparse.RawDescriptionHelpFormatter)
    s.add_argument("input", metavar="INPUT",
                   help="stand table: .csv, .parquet, .xlsx, or GIS layers (.gpkg, .shp)")
    s.add_argument("-o", "--output", required=True, metavar="OUTDIR", help="directory of the tables")
    where = s.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS", help="run on this dask.distributed scheduler")
    where.add_argument("--workers", type=_at_least_one, metavar="N", help="run on a local Dask cluster of N workers")
    s.add_argument("--yasso", action="store_true", help="the tree aggregate with the Yasso fractions")
    s.add_argument("--kv", action="store_true",
                   help="the stand management group's selector and tree aggregate (KV), with the "
                        "Repola_Ojansuu stem: its pine bark is 2.5-2.8 times the default's")
    s.add_argument("--csv", action="store_true", help="write CSV instead of Parquet")
    s.add_argument("--figure", metavar="FILE", help="summary figure, .png (default OUTDIR/summary.png), .pdf or .svg")
    s.add_argument("--strict", action="store_true", help="stop at the first failing stratum (exit code 1)")
    s.add_argument("--class-width", type=float, default=2.0, help="diameter class width, cm (default 2)")
    s.add_argument("--temperature-sum", type=float, default=1200.0,
                   help="degree days where the table has no temperature_sum column (default 1200)")
    s.add_argument("--chunk", type=_at_least_one, help="strata per block or task (default 100000; on Dask at "
                                                    "least 64 tasks of 10000 to 100000, see docs/performance.md)")
    s.add_argument("--resume", action="store_true",
                   help="continue a killed run into OUTDIR from its finished blocks")
    _assessment_options(s)
    s.add_argument("-q", "--quiet", action="store_true", help="no progress bar")
    _reader_arguments(s, gis=True)
    s.add_argument("--keep", metavar="COL,...",
                   help="input columns carried through to the strata and stands tables (default: the "
                        "text and number columns the pipeline does not use; '' for none)")
    s.add_argument("--strict-ranges", action="store_true",
                   help="inputs outside their realistic ranges fail their strata instead of warning")
    s.add_argument("--model-lists", action="store_true",
                   help="keep the diameter models' own tree lists: with a measured N the percent-point "
                        "lists keep N, not the stratum's BA (default: every list keeps BA, N is compared)")
    s.add_argument("--map", metavar="FILE",
                   help="map of the stands of a GIS input (default OUTDIR/map.png), .png, .pdf or .svg")
    s.add_argument("--map-column", metavar="COL",
                   help="stands column the map is coloured by (default total: whole-tree dry mass, t/ha)")
    s.add_argument("--threads", type=threads_option, metavar="N",
                   help="threads of the stand kernel (default: GROWCALC_THREADS, else every CPU this "
                        "process may use; with --workers, their share)")
    shown = s.add_mutually_exclusive_group()
    shown.add_argument("--figures", action="store_true",
                       help="draw the summary figure (and a GIS input's map); a usage error without "
                            "Matplotlib (by default they are drawn where Matplotlib is installed)")
    shown.add_argument("--no-figures", action="store_true", help="tables only: no figure, map or sheets")
    from .stands.sheets import MAX_SHEETS
    s.add_argument("--sheets", nargs="?", const=True, metavar="FILE.pdf",
                   help="stand sheets: one PDF page per stand (default OUTDIR/sheets.pdf), up to "
                        f"{MAX_SHEETS} stands: the first ones, or those of --sheet-stands")
    s.add_argument("--sheet-stands", metavar="ID,...",
                   help="the stands of the stand sheets, by identifier (implies --sheets)")
    s.add_argument("--tree-lists", default="all", metavar="all|none|sample:N",
                   help="tree lists written: all (default), none (stand tables only) or sample:N (those "
                        "of every N-th stand in input order); the other tables are the same whatever is chosen")
    s.add_argument("--tree-precision", choices=("float64", "float32"), default="float64",
                   help="storage of the tree table's measures: float64 (default) or float32 (7 significant "
                        "digits, half the size)")
    s.set_defaults(run=cmd_stands)


def _reader_arguments(s: Any, gis: bool = False) -> None:
    """The options of the table readers (growcalc.tables.read_table)."""
    g = s.add_argument_group("reading the input", "CSV dialects are found from the file; these override")
    g.add_argument("--encoding", metavar="NAME", help="text encoding of a CSV file (utf-8, cp1252, latin-1)")
    g.add_argument("--sep", metavar="SEP", help="CSV field separator: ',', ';' or tab (\\t)")
    g.add_argument("--decimal", choices=(".", ","), help="decimal mark of the numbers")
    g.add_argument("--sheet", metavar="NAME", help="sheet of an .xlsx workbook (default the first)")
    g.add_argument("--layer", metavar="NAME", help="layer of a GIS file (default its only polygon layer)")
    if gis:
        g.add_argument("--strata-layer", metavar="NAME|FILE",
                       help="strata as a table of the GeoPackage (or a table file), joined to the "
                            "stands layer by the stand identifier")
        g.add_argument("--stand-id", metavar="COL", help="column holding the stand identifier (default stand)")


def _reader_options(args: argparse.Namespace) -> dict[str, Any]:
    from . import tables
    return {k: getattr(args, k) for k in tables.READ_OPTIONS if getattr(args, k, None) is not None}


def _is_gis(path: str) -> bool:
    return cells.kind_of(path) == "gis"


MAX_REPORTED_WARNINGS = 10


def _report_warnings(warnings: Any) -> None:
    """The plausibility warnings of a run on stderr: the first few, and a count by reason."""
    if warnings is None or not len(warnings):
        return
    for _, w in warnings.head(MAX_REPORTED_WARNINGS).iterrows():
        print(f"growcalc: warning: input row {w['row']} (stand {w['stand']}): {w['text']}", file=sys.stderr)
    counts = warnings["reason"].value_counts()
    print(f"growcalc: {len(warnings)} plausibility warning{'s' if len(warnings) != 1 else ''} "
          f"({', '.join(f'{k} {v}' for k, v in counts.items())}): see the warnings table",
          file=sys.stderr)


# --- evaluate ---------------------------------------------------------------

MAX_REPORTED_FAILURES = 20


def cmd_evaluate(args: argparse.Namespace) -> int:
    import numpy as np

    from . import _threads, batch, tables
    m = _model(args.name)
    constants = parse_assignments(args.inputs)
    user = {i.name: i for i in m.user_inputs}
    for key in constants:
        if key not in m.input_names:
            raise UsageError(f"{m.name} has no input {key!r}" + _did_you_mean(key, user))
    numeric = [n for n, i in user.items() if n not in constants and i.codes is None]
    try:
        data = tables.read_columns(args.input, numeric=numeric, **_reader_options(args))
    except FileNotFoundError:
        raise UsageError(f"no such input file: {args.input}") from None
    except tables.TableError as exc:
        raise UsageError(str(exc)) from None
    for name, i in user.items():
        if name not in data and name not in constants and i.default is None:
            raise UsageError(f"{args.input}: missing input {name}: no column {name} (an input of {m.name}; "
                             f"or give {name}=VALUE){cells.did_you_mean(name, data)}")
    n_rows = len(next(iter(data.values())))
    # One item per table row: the table's columns, and each k=v for every row.
    columns: dict[str, Any] = {k: data[k] for k in user if k in data and k not in constants}
    columns.update({k: np.full(n_rows, v, dtype=object if isinstance(v, str) else np.float64)
                    for k, v in constants.items()})
    try:
        result, status, texts = batch.evaluate(m.name, columns, errors="collect",
                                               threads=_threads.default_threads() if args.threads is None
                                               else args.threads,
                                               multiplier=args.multiplier)
    except (TypeError, ValueError) as exc:
        raise UsageError(str(exc)) from None
    status = np.broadcast_to(status, (n_rows,))
    out: dict[str, Any]
    if isinstance(result, batch.Ragged):
        out = {"input_row": result.item, "row": result.row}
        out.update({c: result.values[c] for c in result.columns})
    else:
        ok = np.flatnonzero(status == batch.STATUS_OK)
        if result.dtype.names is None:  # one value per item
            out = {"input_row": ok, (m.column_names[0] if m.columns else "value"):
                   np.broadcast_to(result, (n_rows,))[ok]}
        else:
            rows = np.broadcast_to(result, (n_rows,) + result.shape[-1:])[ok]
            k = rows.shape[1]
            out = {"input_row": np.repeat(ok, k), "row": np.tile(np.arange(k), len(ok))}
            flat = rows.reshape(-1)
            out.update({c: flat[c] for c in result.dtype.names})
    if args.output:
        try:
            tables.write_columns(args.output, out)
        except OSError as exc:
            raise EnvironmentProblem(f"cannot write {args.output}: {exc.strerror or exc}") from None
    else:
        w = csv.writer(sys.stdout, lineterminator="\n")
        w.writerow(list(out))
        w.writerows(zip(*[[_number_text(v, args.digits) if isinstance(v, float) else str(v)
                           for v in col.tolist()] for col in out.values()]))
    failed = np.flatnonzero(status != batch.STATUS_OK)
    for i in failed[:MAX_REPORTED_FAILURES]:
        print(f"growcalc: input row {i}: {texts.get(int(i), '').strip()}", file=sys.stderr)
    if len(failed) > MAX_REPORTED_FAILURES:
        print(f"growcalc: ... and {len(failed) - MAX_REPORTED_FAILURES} more", file=sys.stderr)
    if len(failed):
        print(f"growcalc: {len(failed)} of {n_rows} input rows failed", file=sys.stderr)
        return EXIT_MODEL
    if args.output:
        print(f"wrote {len(out['input_row'])} rows of {n_rows} input rows to {args.output}", file=sys.stderr)
    return 0


# --- config ---------------------------------------------------------------

def native_include_dirs(libdir: str) -> list[str]:
    """The directories of growcalc.h and growcalc_batch.h for the libraries
    in libdir: the include/ beside them (a wheel), the prefix's include/
    (cmake --install), or the generated and source headers of a build tree."""
    up = os.path.dirname(libdir)
    candidates = [os.path.join(libdir, "include"), os.path.join(up, "include"),
                  os.path.join(up, "generated", "include")]
    try:
        with open(os.path.join(up, "CMakeCache.txt"), encoding="utf-8") as fh:
            for line in fh:
                if line.startswith("CMAKE_HOME_DIRECTORY:INTERNAL="):
                    candidates.append(os.path.join(line.split("=", 1)[1].strip(), "batch"))
    except OSError:
        pass
    dirs = [d for d in candidates if any(os.path.isfile(os.path.join(d, h))
                                         for h in ("growcalc.h", "growcalc_batch.h"))]
    for header in ("growcalc.h", "growcalc_batch.h"):
        if not any(os.path.isfile(os.path.join(d, header)) for d in dirs):
            raise EnvironmentProblem(f"no {header} for the libraries in {libdir} (looked in {', '.join(candidates)})")
    return list(dict.fromkeys(dirs))


def cmd_config(args: argparse.Namespace) -> int:
    if not (args.cflags or args.libs or args.libdir or args.pkgconfigdir):
        raise UsageError("config: give --cflags, --libs, --libdir or --pkgconfigdir")
    libdir = os.path.dirname(_loader.library_path(args.library))
    words = []
    if args.cflags:
        words += [f"-I{d}" for d in native_include_dirs(libdir)]
    if args.libs:
        words += [f"-L{libdir}", f"-Wl,-rpath,{libdir}", f"-l{args.library}"]
    if args.libdir:
        words.append(libdir)
    if args.pkgconfigdir:
        pcdir = os.path.join(libdir, "pkgconfig")
        if not os.path.isfile(os.path.join(pcdir, f"{args.library}.pc")):
            raise EnvironmentProblem(f"no pkg-config files beside {libdir} (a build tree has none: "
                                     "use --cflags and --libs)")
        words.append(pcdir)
    print(" ".join(words))
    return 0


def _config_parser(sub: Any) -> None:
    s = sub.add_parser("config", help="compiler and linker flags for building against the libraries",
                       description="Flags for a C or C++ program (or the R package) built against the "
                                   "libraries this package runs, like pkg-config's: "
                                   "cc prog.c $(growcalc config --cflags --libs). --libs carries a run "
                                   "path to the libraries' directory.")
    s.add_argument("--cflags", action="store_true", help="-I for growcalc.h and growcalc_batch.h")
    s.add_argument("--libs", action="store_true", help="-L, run path and -l of the library")
    s.add_argument("--libdir", action="store_true", help="the libraries' directory")
    s.add_argument("--pkgconfigdir", action="store_true",
                   help="the directory of the pkg-config files (for PKG_CONFIG_PATH)")
    s.add_argument("--library", choices=catalogue.LIBRARIES + (_loader.BATCH_LIBRARY,),
                   default=_loader.BATCH_LIBRARY, help="the library to link (default growcalc_batch)")
    s.set_defaults(run=cmd_config)


# --- main -----------------------------------------------------------------

def _digits(text: str) -> int:
    try:
        n = int(text)
    except ValueError:
        n = 0
    if not 1 <= n <= 17:
        raise argparse.ArgumentTypeError(f"--digits takes 1 to 17 significant digits, not {text!r}")
    return n


def _at_least_one(text: str) -> int:
    """A whole number of at least 1 (--chunk, --workers)."""
    try:
        n = int(text)
    except ValueError:
        n = 0
    if n < 1:
        raise argparse.ArgumentTypeError(f"a whole number of at least 1, not {text!r}")
    return n


class _Parser(argparse.ArgumentParser):
    """argparse with the closest names for a misspelt command or option, no
    option taken by a prefix of its name, and a refusal in one line."""

    def __init__(self, *args: Any, **kwargs: Any) -> None:
        kwargs.setdefault("allow_abbrev", False)
        super().__init__(*args, **kwargs)

    def error(self, message: str) -> NoReturn:
        words: list[str] = []
        if "invalid choice: " in message:
            bad = message.split("invalid choice: ", 1)[1].split("'")[1]
            choices = [c for a in self._actions if a.choices for c in a.choices]
            message += _did_you_mean(bad, map(str, choices))
        elif message.startswith("unrecognized arguments: "):
            options = [o for a in self._actions for o in a.option_strings]
            for word in message.split(": ", 1)[1].split():
                if word.startswith("-"):
                    words.append(_did_you_mean(word.split("=")[0], options))
            message += "".join(w for w in words if w)
        self.exit(EXIT_USAGE, f"{self.prog}: error: {message} (see {self.prog} --help)\n")


def parser() -> argparse.ArgumentParser:
    return _parsers()[0]


def _parsers() -> tuple[argparse.ArgumentParser, dict[str, argparse.ArgumentParser]]:
    p = _Parser(
        prog="growcalc", description="Call the growcalc models by name.",
        formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog="examples:\n"
               "  growcalc list --family Weibull\n"
               "  growcalc describe Biomass_stem_pine_Marklund\n"
               "  growcalc call Biomass_stem_pine_Marklund d=20 h=18 --json\n"
               "  growcalc plot Diameter_distribution_spruce_Weibull_Kilkki BA=20 D_gM=25 -o dist.png\n"
               "  growcalc plot stem species=pine dbh=24 height=20.5 -o stem.pdf\n"
               "  growcalc evaluate Biomass_stem_pine_Marklund --input trees.csv -o biomass.csv\n"
               "inputs with a default may be left out; codes may go by name (species=spruce)\n"
               "exit codes: 0 success, 1 the model rejected its inputs, 2 usage error,\n"
               "  3 the environment (library, module or optional package missing, file not writable)")
    from . import __version__
    p.add_argument("--version", action="version", version=f"growcalc {__version__}")
    sub = p.add_subparsers(dest="command", required=True, metavar="COMMAND", parser_class=_Parser)
    digits = {"type": _digits, "metavar": "N",
              "help": "numbers in tables to N significant digits (default: shortest exact form)"}

    s = sub.add_parser("list", help="list the models")
    s.add_argument("pattern", nargs="?", help="part of a name, or a glob (*, ?)")
    s.add_argument("--family", help="only families whose name contains this text")
    s.add_argument("--library", choices=catalogue.LIBRARIES, help="only the models of this library")
    s.add_argument("--subsystem", help="only this subsystem (biomass, distributions, ...)")
    s.add_argument("--names", action="store_true", help="names only, one a line")
    s.set_defaults(run=cmd_list)

    s = sub.add_parser("describe", help="inputs, units, outputs and checks of one model "
                                        "(describe ranges: the realistic ranges of stand tables)")
    s.add_argument("name")
    s.add_argument("--json", action="store_true")
    s.set_defaults(run=cmd_describe)

    s = sub.add_parser("call", help="call one model: growcalc call NAME k=v ...")
    s.add_argument("name")
    s.add_argument("inputs", nargs="*", metavar="k=v")
    fmt = s.add_mutually_exclusive_group()
    fmt.add_argument("--json", action="store_true")
    fmt.add_argument("--csv", action="store_true")
    s.add_argument("--digits", **digits)  # type: ignore[arg-type]
    s.add_argument("--multiplier", type=float, default=1.0, help="scale of a scalar model's value")
    s.add_argument("--library", choices=catalogue.LIBRARIES,
                   help="call the model in this library (default libgrowcalc)")
    s.set_defaults(run=cmd_call)

    s = sub.add_parser("plot", help="plot a distribution, or a stem with its best bucking (PNG, PDF, SVG)")
    s.add_argument("name", help="a distribution model, or stem")
    s.add_argument("inputs", nargs="*", metavar="k=v")
    s.add_argument("-o", "--output", required=True, metavar="FILE",
                   help="the file to write; .png, .pdf or .svg chooses the format")
    s.add_argument("--log", action="append", metavar="ID:TOP:LENGTH:PRICE",
                   help="a log type for plot stem (smallest top diameter cm over bark, length m, price per "
                        "m3); repeatable, a length of an assortment each; default: the species' default "
                        "log types, those of growcalc stands")
    s.set_defaults(run=cmd_plot)

    s = sub.add_parser("stem", help="best bucking of one stem from the stump (stemcut's taper and bucking)")
    s.add_argument("inputs", nargs="*", metavar="k=v", help="species, dbh (cm, over bark), height (m), step (m)")
    s.add_argument("--log", action="append", metavar="ID:TOP:LENGTH:PRICE",
                   help="a log type (smallest top diameter cm over bark, length m, price per m3); "
                        "repeatable, a length of an assortment each; default: the species' default log "
                        "types, those of growcalc stands")
    s.add_argument("--json", action="store_true")
    s.add_argument("--digits", **digits)  # type: ignore[arg-type]
    s.set_defaults(run=cmd_stem)
    _stands_parser(sub)

    s = sub.add_parser("evaluate", help="one model over every row of a CSV or Parquet table",
                       description="Runs the model once per row of the input table, whose columns "
                                   "name the inputs (other columns are ignored); k=v gives an input "
                                   "one value for every row. One output row per result row, with "
                                   "input_row, the 0-based index of its input row. Failed rows are "
                                   "reported on stderr and make the exit status 1.")
    s.add_argument("name")
    s.add_argument("inputs", nargs="*", metavar="k=v")
    s.add_argument("-i", "--input", required=True, metavar="FILE",
                   help="a table: .csv, .parquet, .xlsx, or a GIS layer (.gpkg, .shp)")
    s.add_argument("-o", "--output", metavar="OUT.csv|OUT.parquet", help="default: CSV on stdout")
    s.add_argument("--threads", type=threads_option, default=None, metavar="N",
                   help="worker threads (default: GROWCALC_THREADS, else every CPU this process may use)")
    s.add_argument("--multiplier", type=float, default=1.0, help="scale of a scalar model's value")
    s.add_argument("--digits", **digits)  # type: ignore[arg-type]
    _reader_arguments(s)
    s.set_defaults(run=cmd_evaluate)
    _config_parser(sub)
    return p, sub.choices  # type: ignore[return-value]


def _fail(code: int, message: str) -> int:
    print(f"growcalc: {message}", file=sys.stderr)
    return code


def run(args: argparse.Namespace) -> int:
    """Runs a parsed command; every failure becomes its exit code and one
    line on standard error."""
    try:
        code: int = args.run(args)
        return code
    except UsageError as exc:
        return _fail(EXIT_USAGE, str(exc))
    except _calling.ModelError as exc:
        message = f"{exc.model} rejected its inputs: {exc.text.strip()}{_calling.where(exc)}"
        if exc.hint:
            message += f"\ngrowcalc: hint: {exc.hint}"
        return _fail(EXIT_MODEL, message)
    except EnvironmentProblem as exc:
        return _fail(EXIT_ENVIRONMENT, str(exc))
    except ImportError as exc:  # a library, module or optional package that is not there
        if isinstance(exc, ModuleNotFoundError) and exc.name and str(exc) == f"No module named {exc.name!r}":
            return _fail(EXIT_ENVIRONMENT, f"{exc.name} is not installed: pip install {exc.name}")
        return _fail(EXIT_ENVIRONMENT, str(exc))
    except BrokenPipeError:
        return 0
    except OSError as exc:
        where = f"{exc.filename}: " if exc.filename else ""
        return _fail(EXIT_ENVIRONMENT, f"cannot write {where}{exc.strerror or exc}")


class _Interrupt:
    """Ctrl-C as KeyboardInterrupt, remembered: an interrupt raised where a
    library swallows it (a finalizer of dask.distributed) is raised again at
    the next :meth:`check`."""
    seen = False

    @classmethod
    def handler(cls, signum: int, frame: Any) -> None:
        cls.seen = True
        raise KeyboardInterrupt

    @classmethod
    def check(cls) -> None:
        if cls.seen:
            raise KeyboardInterrupt


def main(argv: Sequence[str] | None = None) -> int:
    argv = sys.argv[1:] if argv is None else list(argv)
    import signal
    import threading
    if threading.current_thread() is threading.main_thread() \
            and signal.getsignal(signal.SIGINT) is signal.default_int_handler:
        signal.signal(signal.SIGINT, _Interrupt.handler)
    top, commands = _parsers()
    if argv and argv[0] in commands:
        # k=v words and options in any order: call NAME d=20 --json h=18
        args = commands[argv[0]].parse_intermixed_args(argv[1:])
    else:
        args = top.parse_args(argv)
    try:
        code = run(args)
    except KeyboardInterrupt:
        print(f"growcalc {argv[0] if argv else ''}: interrupted".replace(" :", ":"), file=sys.stderr)
        return EXIT_INTERRUPTED
    try:
        sys.stdout.flush()
    except BrokenPipeError:
        # Nothing more can reach a closed pipe; keep the interpreter quiet.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
    return code
