"""The R package: its copy of the catalogue, its two installs (against the
build tree's batch engine, and from the self-contained tarball that
compiles the engine's code itself), and the results of both against the
Python batch path, bit for bit, over a sweep of every model.

The R package runs from the release build only: under the sanitizer build
the test command preloads the sanitizer runtime into every process, which R
is not built for."""

import json
import math
import os
import re
import shutil
import subprocess
import sys
import tarfile
from types import SimpleNamespace

import numpy as np
import pytest

import harness
from harness import catalogue
from test_hostile_inputs import TYPICAL

R_DIR = os.path.join(harness.ROOT, "r")
# Ordinary values scaled, then one hostile value per input in turn.
SCALES = [1.0, 0.5, 1.5]
HOSTILE = [math.nan, math.inf, -math.inf, 0.0, -0.0, -1.0, 0.5, 1e308, 5e-324]
HOSTILE_BOUND = [math.nan, math.inf, -1.0, 0.0, 2.5, 7.0, 1e9]
BOUND = 60


def test_r_catalogue_is_up_to_date():
    tool = os.path.join(harness.ROOT, "tools", "gen_r_catalogue.py")
    run = subprocess.run([sys.executable, tool, "--check"], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr + " (run tools/gen_r_catalogue.py)"


def test_r_catalogue_keeps_every_input_setting():
    # Zero is a default or fixed value like any other.
    with open(os.path.join(R_DIR, "inst", "models", "catalogue.json"), encoding="utf-8") as fh:
        copy = {m["name"]: m for m in json.load(fh)["models"]}
    for m in catalogue.load():
        for mine, theirs in zip(copy[m.name]["inputs"], m.inputs):
            for key in ("codes", "default", "fixed"):
                assert mine.get(key) == getattr(theirs, key, None), (m.name, theirs.name, key)


def test_r_package_version_is_the_projects():
    with open(os.path.join(harness.ROOT, "CMakeLists.txt")) as fh:
        version = re.search(r"project\(growcalc VERSION ([0-9.]+)", fh.read()).group(1)
    with open(os.path.join(R_DIR, "DESCRIPTION")) as fh:
        assert re.search(r"^Version: (\S+)$", fh.read(), re.M).group(1) == version


def sweep(m):
    """Input columns (name -> float64 array) of ordinary and hostile items;
    an input the catalogue fixes has its value in every item."""
    fixed = {i.name: i.fixed for i in m.inputs if getattr(i, "fixed", None) is not None}
    names = [i.name for i in m.inputs if i.name not in fixed]
    typical = np.array([BOUND if n == m.row_bound else float(TYPICAL.get(n, 1.0)) for n in names])
    rows = [typical * s if s != 1.0 else typical for s in SCALES]
    for k, n in enumerate(names):
        for v in (HOSTILE_BOUND if n == m.row_bound else HOSTILE):
            row = typical.copy()
            row[k] = v
            rows.append(row)
    table = np.array(rows, dtype=np.float64).reshape(len(rows), len(names))
    if m.row_bound:  # scaled ordinary rows keep a sound bound
        table[:len(SCALES), names.index(m.row_bound)] = BOUND
    cols = {n: table[:, k].copy() for k, n in enumerate(names)}
    if m.multiplier:
        cols["multiplier"] = np.where(np.arange(len(rows)) % 3 == 1, 0.001, 1.0)
    return len(rows), cols, {n: np.full(len(rows), v) for n, v in fixed.items()}


R_SWEEP = r"""
args <- commandArgs(TRUE)
library(growcalc, lib.loc = args[1])
jobs <- jsonlite::fromJSON(file.path(args[2], "jobs.json"), simplifyVector = FALSE)
for (job in jobs) {
  names <- unlist(job$inputs)
  con <- file(file.path(args[2], paste0(job$name, ".in")), "rb")
  x <- readBin(con, "double", n = job$n * length(names))
  close(con)
  cols <- lapply(seq_along(names), function(k) x[(k - 1) * job$n + seq_len(job$n)])
  names(cols) <- names
  mult <- if (is.null(cols$multiplier)) 1 else cols$multiplier
  cols$multiplier <- NULL
  r <- gc_evaluate(job$name, cols, multiplier = mult, errors = "na")
  status <- attr(r, "status")
  con <- file(file.path(args[2], paste0(job$name, ".out")), "wb")
  writeBin(as.integer(status), con)
  if (is.data.frame(r)) {
    ok <- r[r$status == 1L, ]
    writeBin(nrow(ok), con)
    writeBin(ok$item, con)
    writeBin(as.integer(ok$row), con)
    for (v in ok[3:(ncol(ok) - 1)]) writeBin(v, con)
  } else {
    writeBin(sum(status == 1L), con)
    writeBin(r[status == 1L], con)
  }
  close(con)
}
"""


BUILD_TARBALL = os.path.join(harness.ROOT, "tools", "build_r_package.py")
# What could point an install at an engine outside the package.
ENGINE_VARIABLES = ("GROWCALC_BUILD_DIR", "GROWCALC_BATCH_CFLAGS", "GROWCALC_BATCH_LIBS", "GROWCALC_ENGINE",
                    "PKG_CONFIG_PATH", "R_MAKEVARS_USER", "MAKEFLAGS")


def require_r():
    if harness.SANITIZED:
        pytest.skip("the R package runs against the release build")
    rscript = shutil.which("Rscript")
    if rscript is None:
        pytest.skip("R is not installed (tools/setup.sh installs r-base-dev)")
    return rscript


def alone(**extra):
    """The environment of a machine with R and a compiler and no growcalc."""
    env = {k: v for k, v in os.environ.items() if k not in ENGINE_VARIABLES}
    env["R_MAKEVARS_USER"] = os.devnull     # no ~/.R/Makevars of whoever runs the tests
    env.update(extra)
    return env


def r_install(source, lib, env):
    return subprocess.run(["R", "CMD", "INSTALL", "--no-docs", "--no-multiarch", "-l", str(lib), str(source)],
                          env=env, capture_output=True, text=True)


def run_r_script(r_library, tmp_path, script, **files):
    """Runs an R script with the package's library and tmp_path as its
    arguments, after writing files (name -> text) there."""
    rscript, lib = r_library
    for name, text in files.items():
        (tmp_path / name).write_text(text)
    path = tmp_path / "script.R"
    path.write_text(script)
    run = subprocess.run([rscript, str(path), lib, str(tmp_path)], capture_output=True, text=True, timeout=600)
    assert run.returncode == 0, run.stderr


@pytest.fixture(scope="module")
def tarball(tmp_path_factory):
    require_r()
    work = tmp_path_factory.mktemp("rtarball")
    run = subprocess.run([sys.executable, BUILD_TARBALL, harness.BUILD_DIR, str(work)],
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr
    return run.stdout.strip()


@pytest.fixture(scope="module")
def self_contained(tarball, tmp_path_factory):
    """The tarball installed as on a machine with R and a C++ compiler alone."""
    lib = tmp_path_factory.mktemp("rlib-alone")
    run = r_install(tarball, lib, alone(MAKEFLAGS=f"-j{os.environ.get('JOBS', '4')}"))
    assert run.returncode == 0, run.stdout + run.stderr
    return SimpleNamespace(lib=str(lib), log=run.stdout + run.stderr)


@pytest.fixture(scope="module", params=["engine", "self-contained"])
def r_library(request, tmp_path_factory):
    """The package installed against the build tree's engine (or the one in
    GROWCALC_R_LIBRARY), and from its self-contained tarball."""
    rscript = require_r()
    if request.param == "self-contained":
        return rscript, request.getfixturevalue("self_contained").lib
    lib = os.environ.get("GROWCALC_R_LIBRARY")
    if lib:
        return rscript, lib
    lib = str(tmp_path_factory.mktemp("rlib"))
    env = dict(os.environ, GROWCALC_BUILD_DIR=harness.BUILD_DIR)
    run = subprocess.run(["R", "CMD", "INSTALL", "--preclean", "--clean", "--no-docs", "--no-multiarch",
                          "-l", lib, R_DIR],
                         env=env, capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr
    return rscript, lib


def test_tarball_carries_the_code_the_build_compiles(tarball):
    """The engine's and the models' sources, the headers they include and
    the generated header, model table and catalogue copy, all as the source
    and build trees hold them; r/ itself keeps no copy."""
    with open(os.path.join(harness.BUILD_DIR, "generated", "r_package", "manifest.json")) as fh:
        manifest = json.load(fh)
    gen = os.path.join(harness.BUILD_DIR, "generated")
    want = {"src/growcalc/generated/include/growcalc.h": os.path.join(gen, "include", "growcalc.h"),
            "src/growcalc/generated/batch/model_table.inc": os.path.join(gen, "batch", "model_table.inc"),
            "src/growcalc/batch/growcalc_batch.h": os.path.join(harness.ROOT, "batch", "growcalc_batch.h"),
            "src/growcalc/frame/frame.h": os.path.join(harness.ROOT, "frame", "frame.h"),
            "inst/models/catalogue.json": os.path.join(R_DIR, "inst", "models", "catalogue.json")}
    for target in manifest["targets"]:
        for src in (s for s in target["sources"] if s and not s.endswith(".o")):
            path = os.path.join(target["dir"], src)
            want["src/growcalc/" + os.path.relpath(path, harness.ROOT)] = path
    with tarfile.open(tarball) as tar:
        for member, path in want.items():
            with open(path, "rb") as fh:
                assert tar.extractfile("growcalc/" + member).read() == fh.read(), member
    assert not os.path.exists(os.path.join(R_DIR, "src", "growcalc"))


def test_self_contained_install_compiles_the_models_with_their_flags(self_contained):
    """Every C++ file of the models and the engine is compiled with
    -ffp-contract=off and none with a flag that changes the arithmetic, and
    the package needs no growcalc library."""
    assert "configure: compiling the growcalc models and batch engine" in self_contained.log
    compiles = [line for line in self_contained.log.splitlines() if re.search(r" -c growcalc/\S+\.cpp ", line)]
    assert len(compiles) >= 20
    for line in compiles:
        words = line.split()
        assert "-ffp-contract=off" in words, line
        assert not {"-ffast-math", "-Ofast", "-march=native", "-ffp-contract=fast"} & set(words), line
    so = os.path.join(self_contained.lib, "growcalc", "libs", "growcalc.so")
    needed = subprocess.run(["readelf", "-d", so], check=True, capture_output=True, text=True).stdout
    assert "libgrowcalc" not in needed and "libseedcalc" not in needed


IMPOSTOR_C = r"""
int Biomass_stem_pine_Marklund(double d, double h, int *n_rows, double *result, char *err_text,
                               int aux_int, double aux_real, double multiplier)
{
    *n_rows = 1;
    result[0] = 42.0;
    return 1;
}
"""


def test_self_contained_engine_calls_the_models_it_carries(self_contained, tmp_path):
    """A library loaded into R with its symbols global, holding a function
    of a model's name, does not take the package's calls."""
    (tmp_path / "impostor.c").write_text(IMPOSTOR_C)
    so = tmp_path / "impostor.so"
    subprocess.run(["gcc", "-shared", "-fPIC", str(tmp_path / "impostor.c"), "-o", str(so)], check=True)
    code = (f'dyn.load("{so}", local = FALSE); library(growcalc, lib.loc = "{self_contained.lib}"); '
            'cat(sprintf("%.17g", gc_call("Biomass_stem_pine_Marklund", d = 20, h = 18)))')
    run = subprocess.run(["Rscript", "-e", code], capture_output=True, text=True)
    assert run.stdout == "104.64298945189233", run.stderr


@pytest.mark.parametrize("variable, value, text", [
    # configure reads R's flags, ~/.R/Makevars included ...
    ("R_MAKEVARS_USER", "CXX20FLAGS = -O2 -ffast-math\n", "R compiles C++20 with -ffast-math"),
    ("R_MAKEVARS_USER", "CXX20FLAGS = -O2 -ffp-contract=fast\n", "R compiles C++20 with -ffp-contract=fast"),
    # ... and the compiler itself refuses fast arithmetic given where configure cannot see it.
    ("MAKEFLAGS", "CXX20FLAGS=-ffast-math", "must not be compiled with -ffast-math"),
])
def test_self_contained_install_refuses_fast_arithmetic(tarball, tmp_path, variable, value, text):
    if variable == "R_MAKEVARS_USER":
        (tmp_path / "Makevars").write_text(value)
        value = str(tmp_path / "Makevars")
    lib = tmp_path / "lib"
    lib.mkdir()
    run = r_install(tarball, lib, alone(**{variable: value}))
    assert run.returncode != 0 and text in run.stdout + run.stderr, run.stdout + run.stderr
    assert not (lib / "growcalc").exists()


def python_rows(m, result, status):
    """Items, rows (both from 1) and columns of the items that succeeded."""
    ok = np.flatnonzero(status == 1)
    if m.is_scalar:
        return None, None, [np.reshape(result, -1)[ok]]
    if isinstance(result, np.ndarray):       # a fixed row count per item
        rows = result.shape[-1]
        sel = result.reshape(-1, rows)[ok]
        return (np.repeat(ok + 1, rows), np.tile(np.arange(1, rows + 1), len(ok)),
                [sel[c].reshape(-1) for c in result.dtype.names])
    keep = status[result.item] == 1
    return (result.item[keep] + 1, result.row[keep] + 1,
            [result[c][keep] for c in result.values.dtype.names])


def python_batch(growcalc, m, mult, cols, fixed):
    """growcalc.evaluate over the sweep.  R fills in the inputs the catalogue
    fixes; the Python path is given them where it asks for them."""
    try:
        return growcalc.evaluate(m.name, multiplier=mult, errors="nan", **cols)
    except TypeError:
        if not fixed:
            raise
        return growcalc.evaluate(m.name, multiplier=mult, errors="nan", **cols, **fixed)


def test_r_results_are_the_python_batch_results(r_library, tmp_path):
    growcalc = pytest.importorskip("growcalc")
    if not hasattr(growcalc, "evaluate"):
        pytest.skip("this growcalc has no batch path")
    models = catalogue.load()
    jobs, expected = [], {}
    for m in models:
        n, cols, fixed = sweep(m)       # R is not offered the fixed inputs
        np.concatenate(list(cols.values()) or [np.empty(0)]).astype("<f8").tofile(tmp_path / f"{m.name}.in")
        jobs.append({"name": m.name, "n": n, "inputs": list(cols)})
        mult = cols.pop("multiplier", 1.0)
        result, status = python_batch(growcalc, m, mult, cols, fixed)
        status = np.reshape(status, -1)     # a model without inputs is one item
        expected[m.name] = (status, python_rows(m, result, status))
    run_r_script(r_library, tmp_path, R_SWEEP, **{"jobs.json": json.dumps(jobs)})

    differ = []
    for m in models:
        status, (item, row, columns) = expected[m.name]
        raw = (tmp_path / f"{m.name}.out").read_bytes()
        n = len(status)
        got_status = np.frombuffer(raw, "<i4", n)
        k = int(np.frombuffer(raw, "<i4", 1, 4 * n)[0])
        at = 4 * (n + 1)
        if not np.array_equal(got_status, status):
            differ.append(f"{m.name}: status {got_status.tolist()} != {status.tolist()}")
            continue
        if item is not None:
            got_item = np.frombuffer(raw, "<i4", k, at)
            got_row = np.frombuffer(raw, "<i4", k, at + 4 * k)
            at += 8 * k
            if not (np.array_equal(got_item, item) and np.array_equal(got_row, row)):
                differ.append(f"{m.name}: items or rows differ")
                continue
        for c, want in enumerate(columns):
            got = np.frombuffer(raw, "<f8", k, at + 8 * k * c)
            want = np.ascontiguousarray(want, dtype=np.float64)
            if len(want) != k or not np.array_equal(got.view(np.uint64), want.view(np.uint64)):
                differ.append(f"{m.name}: column {c} differs")
                break
    assert not differ, "\n".join(differ)


R_RULE = r"""
args <- commandArgs(TRUE)
library(growcalc, lib.loc = args[1])
cases <- jsonlite::fromJSON(file.path(args[2], "cases.json"), simplifyVector = FALSE)
hex <- function(x) paste(as.character(writeBin(as.double(x), raw(), endian = "little")), collapse = "")
out <- lapply(cases, function(case) {
  r <- tryCatch(do.call(gc_evaluate, c(list(case$model), case$inputs, errors = "na")),
                growcalc_usage_error = function(e) NULL)
  if (is.null(r)) return(list(kind = "usage"))
  status <- attr(r, "status")
  values <- if (is.data.frame(r)) unlist(r[setdiff(names(r), c("item", "row", "status"))]) else r
  list(kind = "ok", status = as.list(status), bits = if (all(status == 1L)) hex(values) else "")
})
writeLines(jsonlite::toJSON(out, auto_unbox = TRUE), file.path(args[2], "outcomes.json"))
"""


def rule_cases(m):
    """Calls of one model that exercise the package's input rule: defaults
    left out and given, fixed inputs at their value and at another, codes by
    name (any case) and by an unknown name, an unknown and a left-out input."""
    base = {i.name: (BOUND if i.name == m.row_bound else float(TYPICAL.get(i.name, 1.0)))
            for i in m.user_inputs if i.default is None}
    cases = [base]
    tables = {t.name: t for t in catalogue.code_tables().values()}
    for i in m.inputs:
        if i.default is not None:
            cases.append({**base, i.name: i.default})
        if i.fixed is not None:
            cases += [{**base, i.name: i.fixed}, {**base, i.name: i.fixed + 1}]
        if i.codes and i.name in base:
            code = tables[i.codes].codes[-1]
            cases += [{**base, i.name: code.name.upper()}, {**base, i.name: "no_such_code"}]
    cases.append({**base, "zz_not_an_input": 1.0})
    if base:
        cases.append(dict(list(base.items())[1:]))
    return cases


def python_outcome(growcalc, name, inputs):
    try:
        result, status = growcalc.evaluate(name, errors="nan", **inputs)
    except (TypeError, ValueError, KeyError):
        return {"kind": "usage"}
    status = np.reshape(status, -1)
    if isinstance(result, growcalc.Ragged):
        values = [result.values[c] for c in result.columns]
    elif result.dtype.names:
        values = [result[c].reshape(-1) for c in result.dtype.names]
    else:
        values = [np.reshape(result, -1)]
    bits = np.concatenate(values).astype("<f8").tobytes().hex() if (status == 1).all() else ""
    return {"kind": "ok", "status": status.tolist(), "bits": bits}


def test_r_input_rule_is_the_python_rule(r_library, tmp_path):
    """R keeps its own reading of the input rule (r/R/evaluate.R); over the
    whole catalogue it must accept and refuse what Python does, with the
    same numbers."""
    growcalc = pytest.importorskip("growcalc")
    cases = [{"model": m.name, "inputs": inputs} for m in catalogue.load() for inputs in rule_cases(m)]
    run_r_script(r_library, tmp_path, R_RULE, **{"cases.json": json.dumps(cases)})
    outcomes = json.loads((tmp_path / "outcomes.json").read_text())
    differ = [f"{c['model']} {c['inputs']}: R {r} != Python {p}"
              for c, r in zip(cases, outcomes)
              if r != (p := python_outcome(growcalc, c["model"], c["inputs"]))]
    assert not differ, "\n".join(differ[:20]) + f"\n({len(differ)} of {len(cases)} calls differ)"
    assert {o["kind"] for o in outcomes} == {"ok", "usage"}


# --- the stand kernel: gc_stands against growcalc.stands.run ---------------------

NAN, INF = math.nan, math.inf
TABLES = ("trees", "strata", "stands", "failures", "warnings", "proposals", "removals")
STAND_COLUMNS = ["stand", "species", "BA", "N", "D_gM", "H_gM", "Age", "A", "site"]
STANDS_GOOD = [  # stand, species, BA, N, D_gM, H_gM, Age, A, site
    (10, 1, 14.0, 0, 24.0, 20.5, 65, 55, 3), (10, 2, 6.0, 0, 18.0, 16.5, 60, 48, 3),
    (10, 3, 2.5, 0, 15.0, 17.0, 50, 0, 3), (11, 2, 9.0, 900, 16.0, 15.0, 45, 35, 2),
    (11, 4, 3.0, 0, 11.0, 12.0, 35, 28, 2), (12, 8, 20.0, 0, 30.0, 23.0, 95, 85, 4),
    (13, 6, 1.5, 0, 9.0, 10.0, 30, 20, 3), (14, 2, 26.0, 1100, 22.0, 19.0, 70, 60, 1),
    (15, 7, 8.0, 0, 21.0, 18.0, 60, 50, 5), (15, 1, 10.0, 0, 28.0, 22.0, 110, 95, 6),
]
STANDS_FAILING = [  # a stratum failing at each stage
    (20, 1, -1.0, 0, 24.0, 20.5, 65, 55, 3), (20, 2, 6.0, 0, 18.0, NAN, 60, 48, 3),
    (21, 2, 6.0, 0, 18.0, 1.3, 60, 48, 3), (21, 1, 6.0, 0, 18.0, 16.0, -5, 0, 3),
    (22, 2, 6.0, 0, 18.0, 16.0, 60, 48, NAN), (22, 3, 6.0, 0, INF, 16.0, 60, 48, 3),
    (22, 3, 6.0, 0, 1e200, 16.0, 60, 48, 3),
]
STANDS_HOSTILE = [
    (30, 1, 1e150, 0, 24.0, 20.5, 65, 55, 3), (30, 1, 1e-300, 0, 24.0, 20.5, 65, 55, 3),
    (31, 2, 0.0, 0, 18.0, 16.5, 60, 48, 3), (31, 2, 6.0, 0, 0.0, 16.5, 60, 48, 3),
    (32, 99, 6.0, 0, 18.0, 16.5, 60, 48, 3), (33, 0.5, 6.0, 0, 18.0, 16.5, 60, 48, 0),
    (34, 1, 60.0, 0, 80.0, 40.0, 300, 280, 1), (35, 2, 6.0, 30000, 18.0, 16.5, 60, 48, 3),
    (36, 3, 6.0, 0, 18.0, 180.0, 60, 48, 3), (37, 2, 6.0, 0, 18.0, -16.5, 60, 48, 3),
]
STANDS_YOUNG = [  # ..., H_x, H_ari
    (40, 1, 0.0, 2500, NAN, 0.8, 6, 0, 3, NAN, NAN), (40, 1, 0.0, 2000, NAN, 1.1, 7, 0, 3, 1.6, NAN),
    (41, 2, 0.0, 1800, NAN, 2.5, 9, 0, 2, NAN, 2.3), (41, 3, 0.5, 1500, 1.0, 1.2, 9, 0, 2, NAN, NAN),
    (42, 2, 0.0, 0, NAN, 0.5, 5, 0, 2, NAN, NAN), (43, 1, 0.0, 3000, 0.0, 0.9, 6, 0, 4, -1.0, NAN),
]
STANDS_TO_PROPOSE = [  # ..., D_lim, T_lim, area, regeneration_species: thinned, felled, left
    (50, 1, 28.0, 0, 20.0, 17.0, 45, 0, 3, 27.0, 80.0, 2.5, ""), (50, 2, 6.0, 0, 15.0, 13.0, 45, 0, 3, 27.0, 80.0, NAN, ""),
    (51, 2, 40.0, 0, 30.0, 24.0, 95, 0, 2, 28.0, 100.0, 1.25, ""),
    (52, 1, 24.0, 0, 24.0, 21.0, 100, 0, 4, 27.0, 90.0, 3.0, "white_birch"),
    (53, 1, 12.0, 0, 18.0, 15.0, 40, 0, 4, 27.0, 80.0, NAN, "aspen"),
]
LOG_TYPES = [("pine", "log", 20.0, 5.0, 80.0), ("pine", "pulp", 7.0, 4.0, 25.0),
             ("spruce", "log", 18.0, 5.0, 80.0), ("birch", "pulp", 7.0, 3.0, 20.0)]
LIMITS = [(2.0, 1.0, 26.0, 80.0), (1.0, 3.0, 25.0, 90.0), (1.0, 4.0, NAN, 100.0), (3.0, 3.0, 20.0, NAN)]


def flat(d, strata):
    return np.full_like(d, 15.0)


def nan_for_spruce(d, strata):
    return np.where(strata["species"] == 2, np.nan, 10.0 + 0.3 * d)


def from_strata(d, strata):
    """Heights from the completed stratum columns a height function sees."""
    return 1.3 + 0.4 * d + 0.01 * strata["BA_total"] + 0.001 * strata["temperature_sum"] \
        + 0.0001 * strata["N"] + 0.01 * strata["A"] + 0.001 * strata["delta_var"]


# The same functions in R, with the same arithmetic.
R_HEIGHTS = {"flat": "function(d, strata) rep(15, length(d))",
             "nan_for_spruce": "function(d, strata) ifelse(strata$species == 2, NaN, 10 + 0.3 * d)",
             "from_strata": "function(d, strata) 1.3 + 0.4 * d + 0.01 * strata$BA_total + "
                            "0.001 * strata$temperature_sum + 0.0001 * strata$N + 0.01 * strata$A + "
                            "0.001 * strata$delta_var"}
HEIGHTS = {"flat": flat, "nan_for_spruce": nan_for_spruce, "from_strata": from_strata}


def stand_cases():
    """name -> (stand table, options of growcalc.stands.run, the same for gc_stands)."""
    import pandas as pd

    def table(rows, extra=()):
        return pd.DataFrame([r for r in rows], columns=STAND_COLUMNS + list(extra))

    everything = STANDS_GOOD + STANDS_FAILING + STANDS_HOSTILE
    spread = table(STANDS_GOOD + STANDS_FAILING[:3])
    spread["stand"] = [10, 11, 12, 10, 11, 12, 13, 20, 14, 13, 20, 14, 21]
    ids = table(STANDS_GOOD + STANDS_FAILING[:3])
    ids["stand"] = [f"S{s}" for s in ids["stand"]]
    ids["stratum"] = np.arange(len(ids))[::-1] * 10 + 3
    ids["owner"] = [f"owner {i % 3}" for i in range(len(ids))]
    ids["plot"] = np.arange(len(ids), dtype=np.int64) + 100
    places = table(STANDS_GOOD)
    places["region"] = [1, 2, 3, NAN, 2, 0, 3, 1, 2, 5]
    places["soil"] = [0, 1, NAN, 0, 1, 0, 2, 1, 0, 0]
    limits = table(STANDS_GOOD)
    limits["D_lim"] = [NAN, 30.0, NAN, 20.0, NAN, NAN, 24.0, NAN, 18.0, NAN]
    young = table(STANDS_YOUNG, ["H_x", "H_ari"])
    to_propose = table(STANDS_TO_PROPOSE, ["D_lim", "T_lim", "area", "regeneration_species"])
    settings = {"region": 2.0, "soil": 1.0, "carbon_fraction": 0.47, "bucking_step": 0.25,
                "young_class_width": 0.3, "young_classes": 7, "young_sd_code": 1.0}
    return {
        "good": (table(STANDS_GOOD), {}),
        "good_kv": (table(STANDS_GOOD), {"kv": True}),
        "good_yasso": (table(STANDS_GOOD), {"yasso": True}),
        "everything_in_blocks": (table(everything), {"chunk": 7}),
        "failing_heights": (table(STANDS_GOOD[:3] + STANDS_FAILING), {"height": "nan_for_spruce"}),
        "strict_ranges_kv": (table(STANDS_HOSTILE + STANDS_GOOD), {"strict_ranges": True, "kv": True}),
        "young": (young, {}),
        "young_settings": (young, {"assessment": settings}),
        "spread": (spread, {"height": "flat", "chunk": 5}),
        "height_from_strata": (spread, {"height": "from_strata", "temperature_sum": 950.0}),
        "identifiers_carried": (ids, {}),
        "identifiers_keep": (ids, {"keep": ["owner"]}),
        "region_soil": (places, {}),
        "limits": (limits, {"assessment": {"regeneration_limits": LIMITS}}),
        "proposals": (to_propose, {"chunk": 2, "assessment": {"thinning_type": "even", "removals": True}}),
        "proposals_below": (to_propose, {"assessment": {"removals": True}}),
        "log_types": (table(STANDS_GOOD + STANDS_HOSTILE), {"assessment": {"log_types": LOG_TYPES}}),
        "classes": (table(STANDS_GOOD), {"class_width": 1.0, "max_class_count": 12, "min_class_N": 5.0,
                                         "N_model": 1.0, "temperature_sum": 900.0}),
    }


def python_stands(stands, assessment, source, options):
    opts = dict(options)
    if "height" in opts:
        opts["height"] = HEIGHTS[opts["height"]]
    if "assessment" in opts:
        a = dict(opts["assessment"])
        if "log_types" in a:
            a["log_types"] = assessment.LogTypes.from_rows(a["log_types"])
        if "regeneration_limits" in a:
            a["regeneration_limits"] = tuple(a["regeneration_limits"])
        opts["assessment"] = assessment.Settings(**a)
    return stands.run(source, **opts)


def r_stand_options(options):
    """gc_stands's arguments (the assessment's settings are arguments of their own)."""
    out = {k: v for k, v in options.items() if k != "assessment"}
    a = dict(options.get("assessment", {}))
    if "log_types" in a:
        a["log_types"] = {k: [r[j] for r in a["log_types"]]
                          for j, k in enumerate(["species", "assortment", "min_top", "length", "price"])}
    if "regeneration_limits" in a:
        a["regeneration_limits"] = {k: [r[j] for r in a["regeneration_limits"]]
                                    for j, k in enumerate(["species", "site", "D_lim", "T_lim"])}
    out.update(a)
    nan_as_text = lambda v: "NaN" if isinstance(v, float) and math.isnan(v) else v  # noqa: E731
    return {k: {c: [nan_as_text(x) for x in col] for c, col in v.items()} if isinstance(v, dict) else v
            for k, v in out.items()}


def write_columns(frame, path):
    """Columns for R: numbers as float64 in one binary file, text and whole
    numbers in the index."""
    index, numbers = [], []
    for c in frame.columns:
        v = frame[c].to_numpy()
        if v.dtype.kind == "f":
            index.append({"name": c, "kind": "double"})
            numbers.append(v.astype("<f8"))
        elif v.dtype.kind in "iu":
            index.append({"name": c, "kind": "integer", "values": v.tolist()})
        else:
            index.append({"name": c, "kind": "character", "values": [str(x) for x in v]})
    np.concatenate(numbers or [np.empty(0)]).tofile(path + ".f8")
    return {"rows": len(frame), "columns": index}


R_STANDS = r"""
args <- commandArgs(TRUE)
library(growcalc, lib.loc = args[1])
cases <- jsonlite::fromJSON(file.path(args[2], "stands.json"), simplifyVector = FALSE)
heights <- lapply(jsonlite::fromJSON(file.path(args[2], "heights.json")), function(f) eval(parse(text = f)))
# floats by their bits, text and integers as JSON
column_out <- function(v) {
  if (is.character(v)) return(list(kind = "text", values = as.list(v)))
  if (is.logical(v)) return(list(kind = "bool", values = as.list(as.integer(v))))
  list(kind = "bits", hex = paste(as.character(writeBin(as.double(v), raw(), endian = "little")), collapse = ""))
}
out <- list()
for (name in names(cases)) {
  case <- cases[[name]]
  x <- readBin(file.path(args[2], paste0(name, ".f8")), "double", n = 1e7)
  at <- 0
  strata <- list()
  for (col in case$input$columns) {
    strata[[col$name]] <- switch(col$kind,
      double = { v <- x[at + seq_len(case$input$rows)]; at <- at + case$input$rows; v },
      integer = as.integer(unlist(col$values)),
      character = unlist(col$values))
  }
  strata <- list2DF(strata)
  opts <- lapply(case$options, function(v) if (is.list(v)) lapply(v, unlist) else v)
  for (k in c("log_types", "regeneration_limits"))
    if (!is.null(opts[[k]])) opts[[k]] <- as.data.frame(opts[[k]], stringsAsFactors = FALSE)
  if (!is.null(opts$keep)) opts$keep <- unlist(opts$keep)
  height <- opts$height
  opts$height <- NULL
  env <- list2env(heights)
  args_ <- c(list(quote(strata)), opts, progress = FALSE)
  if (!is.null(height)) args_$height <- as.name(height)
  env$strata <- strata
  tables <- eval(as.call(c(as.name("gc_stands"), args_)), env)
  out[[name]] <- lapply(tables, function(t) list(names = as.list(names(t)), columns = lapply(unname(as.list(t)), column_out)))
}
writeLines(jsonlite::toJSON(out, auto_unbox = TRUE, digits = NA, null = "null"), file.path(args[2], "stands_out.json"))
"""


def stand_differences(name, want, got):
    """The first differing columns of each table, bit for bit, every NaN
    equal to every other (R's row is Python's row + 1; R names are
    Python's made syntactic)."""
    out = []
    for t in (*TABLES, "holding"):
        frame = getattr(want, t)
        mine = got[t]
        names = [re.sub(r"[^A-Za-z0-9_.]", "_", str(c)) for c in frame.columns]
        if names != mine["names"]:
            out.append(f"{name} {t}: columns {mine['names']} != {names}")
        columns = dict(zip(mine["names"], mine["columns"]))
        for c, r_name in zip(frame.columns, names):
            if r_name not in columns:
                continue
            col = columns[r_name]
            v = frame[c].to_numpy()
            if c == "row":
                v = v + 1
            if col["kind"] == "text":
                same = [str(x) for x in v] == col["values"]
            elif col["kind"] == "bool":
                same = v.astype(bool).tolist() == [bool(x) for x in col["values"]]
            else:
                r = np.frombuffer(bytes.fromhex(col["hex"]), "<f8")
                p = np.asarray(v, dtype=np.float64)
                same = r.shape == p.shape and bool(np.all((r.view(np.uint64) == p.view(np.uint64))
                                                          | (np.isnan(r) & np.isnan(p))))
            if not same:
                out.append(f"{name} {t}: column {c} differs")
    return out


def test_r_stands_are_the_python_stands(r_library, tmp_path):
    """gc_stands and growcalc.stands.run give the same tables, bit for bit,
    over ordinary, hostile, failing and young strata and every kind of
    option: both run the engine's stand kernel."""
    pytest.importorskip("pandas")
    from growcalc import assessment, stands
    cases = stand_cases()
    jobs, expected = {}, {}
    for name, (source, options) in cases.items():
        expected[name] = python_stands(stands, assessment, source, options)
        jobs[name] = {"input": write_columns(source, str(tmp_path / name)), "options": r_stand_options(options)}
    run_r_script(r_library, tmp_path, R_STANDS,
                 **{"stands.json": json.dumps(jobs), "heights.json": json.dumps(R_HEIGHTS)})
    got = json.loads((tmp_path / "stands_out.json").read_text())
    differ = [d for name in cases for d in stand_differences(name, expected[name], got[name])]
    assert not differ, "\n".join(differ)
