"""growcalc command line: list, describe, call and plot the models.

    growcalc list [--family TEXT] [--library growcalc|seedcalc] [PATTERN]
    growcalc describe NAME [--json]
    growcalc call NAME k=v ... [--json | --csv]
    growcalc plot NAME k=v ... -o FILE.png        (diameter and height distributions)
    growcalc plot stem species=1 dbh=20 height=18 [step=0.1] [--log ID:TOP:LENGTH:PRICE] -o FILE.png
    growcalc stem species=1 dbh=20 height=18 [step=0.1] [--log ...] [--json]
    growcalc evaluate NAME --input FILE.csv [-o OUT.csv|OUT.parquet] [k=v ...] [--threads N]

Exit codes: 0 success, 1 the model rejected its inputs (its text on stderr),
2 a usage error (unknown model, bad or missing k=v).
"""

from __future__ import annotations

import argparse
import csv
import fnmatch
import json
import math
import sys

from . import _calling, catalogue, reference

EXIT_MODEL = 1
EXIT_USAGE = 2

# Log types of the stem commands when none are given: identifier, smallest
# top diameter (cm), length (m), price per m³.
DEFAULT_LOGS = ((1.0, 15.0, 4.6, 60.0), (2.0, 6.0, 3.0, 20.0))


class UsageError(Exception):
    pass


def _number_text(v: float) -> str:
    return repr(float(v))


def parse_assignments(items: list[str]) -> dict[str, float]:
    """k=v words as numbers; nan and inf are numbers too."""
    values: dict[str, float] = {}
    for item in items:
        key, sep, text = item.partition("=")
        if not sep or not key:
            raise UsageError(f"expected name=value, got {item!r}")
        if key in values:
            raise UsageError(f"{key} given twice")
        try:
            values[key] = float(text)
        except ValueError:
            raise UsageError(f"{key}={text!r} is not a number") from None
    return values


def _model(name: str) -> catalogue.Model:
    try:
        return _calling.model(name)
    except _calling.UnknownModelError as exc:
        raise UsageError(str(exc)) from None


def _jsonable(v: float):
    v = float(v)
    return v if math.isfinite(v) else repr(v)


# --- list -----------------------------------------------------------------

def cmd_list(args) -> int:
    ms = _calling.models()
    if args.family:
        ms = [m for m in ms if args.family.lower() in m.family.lower()]
    if args.library:
        ms = [m for m in ms if args.library in m.libraries]
    if args.subsystem:
        ms = [m for m in ms if m.subsystem == args.subsystem]
    if args.pattern:
        pat = args.pattern if any(ch in args.pattern for ch in "*?[") else f"*{args.pattern}*"
        ms = [m for m in ms if fnmatch.fnmatchcase(m.name.lower(), pat.lower())]
    if not ms:
        print("no models match", file=sys.stderr)
        return EXIT_MODEL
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
        extra = []
        if i.codes:
            extra.append(f"codes: {i.codes}")
        if i.default is not None:
            extra.append(f"default {i.default:g}")
        if i.fixed is not None:
            extra.append(f"fixed at {i.fixed:g}, not asked for")
        tail = f" [{'; '.join(extra)}]" if extra else ""
        out.append(f"  {i.name.ljust(w)}  {i.unit.ljust(u)}  {i.meaning}{tail}".rstrip())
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
    used = [i.codes for i in m.inputs if i.codes]
    if used:
        tables = catalogue.code_tables()
        out.append("codes (give the value or the name):")
        for name in dict.fromkeys(used):
            t = tables[name]
            out.append(f"  {name}: {t.meaning}")
            out += [f"    {c.value:g} {c.name}: {c.label}" for c in t.codes]
    return "\n".join(out)


def describe_dict(m: catalogue.Model) -> dict:
    return {"name": m.name, "summary": m.summary, "family": m.family, "source": m.source,
            "subsystem": m.subsystem, "libraries": list(m.libraries),
            "inputs": [{"name": i.name, "unit": i.unit, "meaning": i.meaning} for i in m.inputs],
            "result": {"rows": m.rows, "min_rows": m.min_rows,
                       "columns": [{"name": c.name, "unit": c.unit} for c in m.columns],
                       "unwritten": list(m.unwritten)},
            "multiplier": m.multiplier, "errors": list(m.errors), "calls": list(m.calls),
            "notes": m.notes}


def cmd_describe(args) -> int:
    m = _model(args.name)
    if args.json:
        print(json.dumps(describe_dict(m), indent=2))
    else:
        print(describe_text(m))
    return 0


# --- call -----------------------------------------------------------------

def _call(m: catalogue.Model, values: dict[str, float], multiplier: float = 1.0,
          library: str | None = None):
    try:
        return _calling.call(m.name, multiplier=multiplier, library=library, **values)
    except (TypeError, ValueError) as exc:
        raise UsageError(str(exc)) from None


def _rows(m: catalogue.Model, result) -> tuple[list[str], list[list[float]]]:
    if isinstance(result, float):
        return [m.column_names[0] if m.columns else "value"], [[result]]
    names = list(result.dtype.names)
    return names, [[float(r[n]) for n in names] for r in result]


def print_table(headers: list[str], rows: list[list], file=None) -> None:
    file = file or sys.stdout
    cells = [[v if isinstance(v, str) else _number_text(v) for v in r] for r in rows]
    widths = [max([len(h)] + [len(r[k]) for r in cells]) for k, h in enumerate(headers)]
    print("  ".join(h.rjust(w) for h, w in zip(headers, widths)), file=file)
    for r in cells:
        print("  ".join(c.rjust(w) for c, w in zip(r, widths)), file=file)


def cmd_call(args) -> int:
    m = _model(args.name)
    values = parse_assignments(args.inputs)
    result = _call(m, values, args.multiplier, args.library)
    headers, rows = _rows(m, result)
    if args.json:
        doc = {"model": m.name, "inputs": {k: _jsonable(v) for k, v in values.items()}}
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
        unit = m.columns[0].unit if m.columns else ""
        print(f"{headers[0]} = {_number_text(result)}" + (f" {unit}" if unit else ""))
    elif len(rows) == 1 and len(headers) > 6:
        # One long record (the initialisation models): one value a line.
        units = {c.name: c.unit for c in m.columns}
        print_table(["#", "column", "unit", "value"],
                    [[str(k), h, units.get(h, ""), v] for k, (h, v) in enumerate(zip(headers, rows[0]))])
        print("1 row")
    else:
        units = {c.name: c.unit for c in m.columns}
        print_table([f"{h} ({units[h]})" if units.get(h) else h for h in headers], rows)
        print(f"{len(rows)} row{'s' if len(rows) != 1 else ''}")
    return 0


# --- stem and plot ----------------------------------------------------------

def _parse_log(text: str) -> tuple[float, float, float, float]:
    parts = text.split(":")
    try:
        ident, top, length, price = (float(p) for p in parts)
    except ValueError:
        raise UsageError(f"--log wants ID:TOP_CM:LENGTH_M:PRICE_PER_M3, got {text!r}") from None
    return ident, top, length, price


def _stem(inputs: list[str], logs: list[str] | None):
    from . import stem as stemmod
    values = parse_assignments(inputs)
    known = {"species", "dbh", "height", "step"}
    unknown = set(values) - known
    if unknown:
        raise UsageError(f"stem takes species, dbh, height and step, not {', '.join(sorted(unknown))}")
    missing = [k for k in ("species", "dbh", "height") if k not in values]
    if missing:
        raise UsageError(f"stem needs {', '.join(missing)}")
    step = values.get("step", 0.1)
    types = [_parse_log(t) for t in logs] if logs else list(DEFAULT_LOGS)
    table = [(i, top, length, price * stemmod.VOLUME_TO_M3) for i, top, length, price in types]
    try:
        profile, total = stemmod.profile(values["species"], values["dbh"], values["height"], step)
        bucking = stemmod.best_bucking(profile, table, step)
    except (TypeError, ValueError) as exc:
        raise UsageError(str(exc)) from None
    return values, step, profile, total, bucking


def _log_rows(bucking):
    return [[lg.ident, lg.bottom, lg.top, lg.top - lg.bottom, lg.top_diameter,
             lg.volume * 1e-4, lg.value] for lg in bucking.logs]


LOG_HEADERS = ["type", "from (m)", "to (m)", "length (m)", "top d (cm)", "volume (m3)", "value"]


def cmd_stem(args) -> int:
    values, step, profile, total, bucking = _stem(args.inputs, args.log)
    if args.json:
        print(json.dumps({"inputs": values, "step": step, "stem_volume_m3": total * 1e-4,
                          "value": bucking.value, "log_volume_m3": bucking.volume * 1e-4,
                          "logs": [dict(zip(LOG_HEADERS, r)) for r in _log_rows(bucking)]}, indent=2))
        return 0
    print(f"stem volume {total * 1e-4:.6g} m3; best bucking: {len(bucking.logs)} logs, "
          f"value {bucking.value:.6g}, log volume {bucking.volume * 1e-4:.6g} m3")
    if bucking.logs:
        print_table(LOG_HEADERS, [[f"{v:g}" if k == 0 else f"{v:.4f}" for k, v in enumerate(r)]
                                  for r in _log_rows(bucking)])
    return 0


def cmd_plot(args) -> int:
    from . import plots
    if args.name == "stem":
        values, step, profile, total, bucking = _stem(args.inputs, args.log)
        title = "stem of " + ", ".join(f"{k}={v:g}" for k, v in values.items())
        plots.stem(profile, bucking, args.output, title)
    else:
        if args.log:
            raise UsageError("--log belongs to plot stem")
        m = _model(args.name)
        if plots.class_columns(m) is None:
            raise UsageError(f"{m.name} does not give tree classes to plot; "
                             "plot takes diameter and height distributions, or stem")
        values = parse_assignments(args.inputs)
        rows = _call(m, values)
        if len(rows) == 0:
            print(f"{m.name} wrote no rows for these inputs; nothing to plot", file=sys.stderr)
            return EXIT_MODEL
        plots.distribution(m, rows, values, args.output)
    print(f"wrote {args.output}")
    return 0


# --- stands -----------------------------------------------------------------

def cmd_stands(args) -> int:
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
        return 3
    fmt = "csv" if args.csv else "parquet"
    figure = args.figure or os.path.join(args.output, "summary.png")
    if os.path.splitext(figure)[1].lower() not in (".png", ".pdf", ".svg"):
        print(f"growcalc stands: {figure}: the figure is .png, .pdf or .svg", file=sys.stderr)
        return 2
    start = time.perf_counter()
    client = cluster = bar = None
    try:
        if args.scheduler or args.workers:
            from dask.distributed import Client, LocalCluster
            if args.scheduler:
                client = Client(args.scheduler)
            else:
                cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1,
                                       processes=True, dashboard_address=None)
                client = Client(cluster)
            client.register_plugin(stands.worker_plugin())
        progress = None
        if sys.stderr.isatty() and not args.quiet:
            try:
                from tqdm import tqdm
                bar = tqdm(total=0, unit=" strata", unit_scale=True, file=sys.stderr,
                           desc="growcalc stands", leave=False, delay=1.0)

                def progress(done, total):
                    bar.total = total
                    bar.update(done - bar.n)
            except ImportError:
                pass
        result = stands.write_run(args.input, args.output, fmt=fmt, figure=figure, client=client,
                                  progress=progress, kv=args.kv, yasso=args.yasso,
                                  strict=args.strict, class_width=args.class_width,
                                  threads=max(1, len(os.sched_getaffinity(0)) // args.workers)
                                  if args.workers else None,
                                  temperature_sum=args.temperature_sum, **(
                                      {"chunk": args.chunk} if args.chunk else {}))
    except stands.InventoryError as exc:
        print(f"growcalc stands: {exc}", file=sys.stderr)
        return 2
    except stands.StratumFailed as exc:
        print(f"growcalc stands: {exc}", file=sys.stderr)
        return 1
    except (ImportError, OSError) as exc:
        print(f"growcalc stands: {exc}", file=sys.stderr)
        return 3
    except ValueError as exc:
        print(f"growcalc stands: {exc}", file=sys.stderr)
        return 2
    finally:
        if bar is not None:
            bar.close()
        if client is not None:
            client.close()
        if cluster is not None:
            cluster.close()
    result.seconds = time.perf_counter() - start
    print(f"growcalc stands: {result.summary()}; tables in {args.output}, figure {figure}")
    return 0


def _stands_parser(sub) -> None:
    s = sub.add_parser("stands", help="a stand inventory to tree lists, biomass and totals",
                       description="Tree lists, biomass per hectare (stem included) and totals per "
                                   "stratum and stand of a stand table (CSV or Parquet), written as "
                                   "trees, strata, stands and failures tables and a summary figure.")
    s.add_argument("input", metavar="INPUT", help="stand table, .csv or .parquet")
    s.add_argument("-o", "--output", required=True, metavar="OUTDIR", help="directory of the tables")
    where = s.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS", help="run on this dask.distributed scheduler")
    where.add_argument("--workers", type=int, metavar="N", help="run on a local Dask cluster of N workers")
    s.add_argument("--yasso", action="store_true", help="the tree aggregate with the Yasso fractions")
    s.add_argument("--kv", action="store_true",
                   help="the stand management group's selector and tree aggregate (KV)")
    s.add_argument("--csv", action="store_true", help="write CSV instead of Parquet")
    s.add_argument("--figure", metavar="FILE", help="summary figure, .png (default OUTDIR/summary.png), .pdf or .svg")
    s.add_argument("--strict", action="store_true", help="stop at the first failing stratum (exit code 1)")
    s.add_argument("--class-width", type=float, default=2.0, help="diameter class width, cm (default 2)")
    s.add_argument("--temperature-sum", type=float, default=1200.0,
                   help="degree days where the table has no temperature_sum column (default 1200)")
    s.add_argument("--chunk", type=int, help="strata per block or task (default 100000)")
    s.add_argument("-q", "--quiet", action="store_true", help="no progress bar")
    s.set_defaults(run=cmd_stands)


# --- evaluate ---------------------------------------------------------------

MAX_REPORTED_FAILURES = 20


def cmd_evaluate(args) -> int:
    import numpy as np

    from . import batch, tables
    m = _model(args.name)
    constants = parse_assignments(args.inputs)
    for key in constants:
        if key not in m.input_names:
            close = catalogue.suggest(key, m.input_names, n=3)
            raise UsageError(f"{m.name} has no input {key!r}"
                             + (f"; did you mean {', '.join(close)}?" if close else ""))
    wanted = [n for n in m.input_names if n not in constants]
    try:
        data = tables.read_columns(args.input, numeric=wanted)
    except FileNotFoundError:
        raise UsageError(f"no such input file: {args.input}") from None
    except tables.TableError as exc:
        raise UsageError(str(exc)) from None
    n_rows = len(next(iter(data.values())))
    columns = {k: data[k] for k in wanted if k in data}
    columns.update({k: np.full(n_rows, v) for k, v in constants.items()})
    try:
        result, status, texts = batch.evaluate(m.name, columns, errors="collect", threads=args.threads,
                                               multiplier=args.multiplier)
    except (TypeError, ValueError) as exc:
        raise UsageError(str(exc)) from None
    status = np.broadcast_to(status, (n_rows,))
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
            raise UsageError(f"cannot write {args.output}: {exc.strerror or exc}") from None
    else:
        w = csv.writer(sys.stdout, lineterminator="\n")
        w.writerow(list(out))
        w.writerows(zip(*[[_number_text(v) if isinstance(v, float) else str(v) for v in col.tolist()]
                          for col in out.values()]))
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


# --- main -----------------------------------------------------------------

def parser() -> argparse.ArgumentParser:
    return _parsers()[0]


def _parsers() -> tuple[argparse.ArgumentParser, dict[str, argparse.ArgumentParser]]:
    p = argparse.ArgumentParser(
        prog="growcalc", description="Call the growcalc models by name.",
        formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog="examples:\n"
               "  growcalc list --family Weibull\n"
               "  growcalc describe Biomass_stem_pine_Marklund\n"
               "  growcalc call Biomass_stem_pine_Marklund d=20 h=18 --json\n"
               "  growcalc plot Diameter_distribution_spruce_Weibull_Kilkki BA=20 D_gM=25 class_width=2 "
               "max_class_count=30 min_class_N=1 -o dist.png\n"
               "  growcalc plot stem species=1 dbh=24 height=20.5 -o stem.png\n"
               "  growcalc evaluate Biomass_stem_pine_Marklund --input trees.csv -o biomass.csv\n"
               "exit codes: 0 success, 1 the model rejected its inputs, 2 usage error")
    from . import __version__
    p.add_argument("--version", action="version", version=f"growcalc {__version__}")
    sub = p.add_subparsers(dest="command", required=True, metavar="COMMAND")

    s = sub.add_parser("list", help="list the models")
    s.add_argument("pattern", nargs="?", help="part of a name, or a glob (*, ?)")
    s.add_argument("--family", help="only families whose name contains this text")
    s.add_argument("--library", choices=catalogue.LIBRARIES, help="only the models of this library")
    s.add_argument("--subsystem", help="only this subsystem (biomass, distributions, ...)")
    s.add_argument("--names", action="store_true", help="names only, one a line")
    s.set_defaults(run=cmd_list)

    s = sub.add_parser("describe", help="inputs, units, outputs and checks of one model")
    s.add_argument("name")
    s.add_argument("--json", action="store_true")
    s.set_defaults(run=cmd_describe)

    s = sub.add_parser("call", help="call one model: growcalc call NAME k=v ...")
    s.add_argument("name")
    s.add_argument("inputs", nargs="*", metavar="k=v")
    fmt = s.add_mutually_exclusive_group()
    fmt.add_argument("--json", action="store_true")
    fmt.add_argument("--csv", action="store_true")
    s.add_argument("--multiplier", type=float, default=1.0, help="scale of a scalar model's value")
    s.add_argument("--library", choices=catalogue.LIBRARIES,
                   help="call the model in this library (default libgrowcalc)")
    s.set_defaults(run=cmd_call)

    s = sub.add_parser("plot", help="plot a distribution, or a stem with its best bucking, as PNG")
    s.add_argument("name", help="a distribution model, or stem")
    s.add_argument("inputs", nargs="*", metavar="k=v")
    s.add_argument("-o", "--output", required=True, metavar="FILE.png")
    s.add_argument("--log", action="append", metavar="ID:TOP:LENGTH:PRICE",
                   help="a log type for plot stem (top diameter cm, length m, price per m3); repeatable")
    s.set_defaults(run=cmd_plot)

    s = sub.add_parser("stem", help="best bucking of one stem (stemcut)")
    s.add_argument("inputs", nargs="*", metavar="k=v", help="species, dbh, height, step")
    s.add_argument("--log", action="append", metavar="ID:TOP:LENGTH:PRICE")
    s.add_argument("--json", action="store_true")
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
    s.add_argument("-i", "--input", required=True, metavar="FILE.csv|FILE.parquet")
    s.add_argument("-o", "--output", metavar="OUT.csv|OUT.parquet", help="default: CSV on stdout")
    s.add_argument("--threads", type=int, default=None, help="worker threads (default: every CPU)")
    s.add_argument("--multiplier", type=float, default=1.0, help="scale of a scalar model's value")
    s.set_defaults(run=cmd_evaluate)
    return p, sub.choices


def main(argv: list[str] | None = None) -> int:
    argv = sys.argv[1:] if argv is None else list(argv)
    top, commands = _parsers()
    if argv and argv[0] in commands:
        # k=v words and options in any order: call NAME d=20 --json h=18
        args = commands[argv[0]].parse_intermixed_args(argv[1:])
    else:
        args = top.parse_args(argv)
    try:
        return args.run(args)
    except UsageError as exc:
        print(f"growcalc: {exc}", file=sys.stderr)
        return EXIT_USAGE
    except _calling.ModelError as exc:
        print(f"growcalc: {exc.model} rejected its inputs: {exc.text.strip()}", file=sys.stderr)
        return EXIT_MODEL
    except ImportError as exc:  # a library or extension module that is not built
        print(f"growcalc: {exc}", file=sys.stderr)
        return EXIT_MODEL
    except BrokenPipeError:
        return 0
