"""Each library exports exactly the models of its catalogue list, and the
public header made from the catalogue compiles as C."""

import os
import subprocess

import pytest

import harness
from harness import catalogue


def defined_functions(lib):
    out = subprocess.run(["nm", "-D", "--defined-only", os.path.join(harness.LIB_DIR, f"lib{lib}.so")],
                         check=True, capture_output=True, text=True).stdout
    return {line.split()[2] for line in out.splitlines()
            if len(line.split()) == 3 and line.split()[1] in "TtWi"}


@pytest.mark.parametrize("lib", catalogue.LIBRARIES)
def test_dynamic_symbols_are_exactly_the_catalogue(lib):
    expected = set(catalogue.exports(lib))
    assert defined_functions(lib) == expected


def test_export_counts_and_the_shared_initialisation_models():
    # growcalc carries every model, seedcalc the stand-initialisation models
    # alone, the same ones growcalc exports.
    grow, seed = defined_functions("growcalc"), defined_functions("seedcalc")
    assert (len(grow), len(seed)) == (157, 32)
    assert seed <= grow


def test_every_catalogue_model_is_in_a_library_once():
    models = catalogue.load()
    assert len({m.name for m in models}) == len(models)
    assert all(m.libraries for m in models)


def test_header_compiles_as_c(tmp_path):
    header_dir = os.path.join(harness.BUILD_DIR, "generated", "include")
    src = tmp_path / "use.c"
    src.write_text('#include "growcalc.h"\nint main(void) { return 0; }\n')
    subprocess.run(["gcc", "-std=c99", "-Wall", "-Werror", "-pedantic", "-I", header_dir,
                    "-c", str(src), "-o", str(tmp_path / "use.o")], check=True)


def test_shipped_objects_are_built_without_contraction_or_fast_math():
    import json
    with open(os.path.join(harness.BUILD_DIR, "compile_commands.json")) as fh:
        commands = json.load(fh)
    shipped = [c for c in commands
               if any(f"/{d}/" in c["file"] for d in
                      ("frame", "biomass", "stand_management", "distributions", "initialisation",
                       "goalfun", "stemcut"))]
    assert shipped
    for c in shipped:
        cmd = c.get("command") or " ".join(c["arguments"])
        assert "-ffp-contract=off" in cmd, c["file"]
        assert "-ffast-math" not in cmd and "-march=native" not in cmd, c["file"]


def model_compile_command(source):
    """The build's own command for biomass/marklund.cpp, turned on `source`
    with -fsyntax-only: the flags every model definition is compiled with."""
    import json
    import shlex
    with open(os.path.join(harness.BUILD_DIR, "compile_commands.json")) as fh:
        entry = next(c for c in json.load(fh) if c["file"].endswith("/biomass/marklund.cpp"))
    args = entry.get("arguments") or shlex.split(entry["command"])
    args = [a for a in args if a != entry["file"]]
    out = args.index("-o")
    del args[out:out + 2]
    return args + ["-fsyntax-only", str(source)], entry["directory"]


@pytest.mark.parametrize("body, diagnostic", [
    # A definition whose parameters drifted from the generated declaration.
    ("int Biomass_stem_pine_Marklund(double d, MODEL_TAIL) { return 0; }",
     "no previous declaration for 'int Biomass_stem_pine_Marklund(double"),
    # An exception in model code.
    ("int Biomass_stem_pine_Marklund(double d, double h, MODEL_TAIL) { throw 1; }",
     "exception handling disabled"),
])
def test_model_code_is_compiled_to_reject(tmp_path, body, diagnostic):
    src = tmp_path / "drift.cpp"
    src.write_text('#include "frame.h"\n' + body + "\n")
    args, cwd = model_compile_command(src)
    run = subprocess.run(args, cwd=cwd, capture_output=True, text=True,
                         env=dict(os.environ, LC_ALL="C"))
    assert run.returncode != 0 and diagnostic in run.stderr, run.stderr


@pytest.mark.parametrize("lib", catalogue.LIBRARIES)
def test_libraries_need_no_exception_machinery_nor_throwing_new(lib):
    # Nothing can throw across the C boundary: the libraries import neither
    # the runtime's throw, catch and unwind entry points nor the throwing
    # operator new (the no-throw one, _Zn[aw]mRKSt9nothrow_t, is allowed).
    out = subprocess.run(["nm", "-D", "--undefined-only", os.path.join(harness.LIB_DIR, f"lib{lib}.so")],
                         check=True, capture_output=True, text=True).stdout
    imported = {line.split()[-1].split("@")[0] for line in out.splitlines() if line.strip()}
    forbidden = {"__cxa_throw", "__cxa_allocate_exception", "__cxa_begin_catch", "__cxa_rethrow",
                 "__gxx_personality_v0", "_Unwind_Resume", "_Znwm", "_Znam"}
    assert not imported & forbidden
