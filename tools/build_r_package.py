#!/usr/bin/env python3
"""Makes the R package's self-contained source tarball from a build tree.

The tarball is r/ with, in src/growcalc/, the code of libgrowcalc,
libseedcalc and the batch engine as the build tree compiles it: the sources
of the targets the build's manifest names (cmake/GrowcalcRPackage.cmake),
every header they include, and the header and model table generated from
the catalogue, in the layout of the source tree.  The package's configure
compiles them with R's compilers, so the tarball installs with R and a C++
compiler alone.  Nothing of this is kept in r/: every tarball is copied
afresh from the sources, and its catalogue.json is written afresh from the
catalogue (tools/gen_r_catalogue.py).

Usage: build_r_package.py BUILD_DIR [OUTDIR]
  OUTDIR (default BUILD_DIR/r-package) receives growcalc_VERSION.tar.gz;
  the path of the tarball is printed."""

import json
import os
import re
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
R_DIR = os.path.join(ROOT, "r")
BUNDLE = "growcalc"       # the directory under src/ that holds the copied code
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


class BuildError(Exception):
    pass


def read_manifest(build):
    path = os.path.join(build, "generated", "r_package", "manifest.json")
    try:
        with open(path, encoding="utf-8") as fh:
            manifest = json.load(fh)
    except FileNotFoundError:
        raise BuildError(f"{path} is missing: configure the build tree with cmake first") from None
    with open(os.path.join(R_DIR, "DESCRIPTION"), encoding="utf-8") as fh:
        version = re.search(r"^Version: *(\S+)", fh.read(), re.M)
    if version is None or version.group(1) != manifest["version"]:
        raise BuildError(f"r/DESCRIPTION has version {version and version.group(1)}, the build tree "
                         f"{manifest['version']}: give the package the project's version")
    return manifest


def destination(path, manifest):
    """Where a file or directory of the source or build tree goes under src/growcalc."""
    path = os.path.realpath(path)
    for tree, under in ((manifest["generated"], "generated"), (manifest["source_root"], "")):
        tree = os.path.realpath(tree)
        if path == tree or path.startswith(tree + os.sep):
            rel = os.path.relpath(path, tree)
            return os.path.normpath(os.path.join(BUNDLE, under, rel))
    raise BuildError(f"{path} lies outside the source tree and the generated files")


def included(path, include_dirs):
    """The headers a file includes that lie in its own directory or the
    include directories (system headers are left to the compiler)."""
    found = []
    with open(path, encoding="utf-8") as fh:
        for number, line in enumerate(fh, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            quoted, name = m.group(1) == '"', m.group(2)
            dirs = ([os.path.dirname(path)] if quoted else []) + include_dirs
            hit = next((os.path.join(d, name) for d in dirs if os.path.isfile(os.path.join(d, name))), None)
            if hit is not None:
                found.append(os.path.realpath(hit))
            elif quoted:
                raise BuildError(f"{path}:{number}: {name} is in none of {', '.join(dirs)}")
    return found


def collect(manifest):
    """Sources, every file to copy, include directories and definitions."""
    sources, files, includes, definitions = [], set(), [], []
    for target in manifest["targets"]:
        dirs = [d for d in target["includes"] if d]
        for d in dirs:
            if d not in includes:
                includes.append(d)
        definitions += [d for d in target["definitions"] if d and d not in definitions]
        # Object files of another target (an OBJECT library linked in) come
        # from that target's own sources, which the manifest lists too.
        pending = [os.path.realpath(os.path.join(target["dir"], s)) for s in target["sources"]
                   if s and not s.endswith(".o")]
        for s in pending:
            if not s.endswith((".c", ".cpp", ".cc")):
                raise BuildError(f"{target['name']}: {s} is not a C or C++ source")
            if s not in sources:
                sources.append(s)
        while pending:
            f = pending.pop()
            if f in files:
                continue
            files.add(f)
            pending += included(f, dirs)
    return sources, sorted(files), includes, definitions


def stage(outdir, manifest):
    sources, files, includes, definitions = collect(manifest)
    pkg = os.path.join(outdir, "stage", "growcalc")
    shutil.rmtree(os.path.join(outdir, "stage"), ignore_errors=True)
    shutil.copytree(R_DIR, pkg, ignore=shutil.ignore_patterns("*.o", "*.so", "Makevars", BUNDLE))
    src = os.path.join(pkg, "src")
    for f in files:
        to = os.path.join(src, destination(f, manifest))
        os.makedirs(os.path.dirname(to), exist_ok=True)
        shutil.copyfile(f, to)
    objects = [os.path.splitext(destination(s, manifest))[0] + ".o" for s in sources]
    flags = [f"-I{destination(d, manifest)}" for d in includes] + [f"-D{d}" for d in definitions]
    for word in objects + flags:
        if not re.fullmatch(r"[A-Za-z0-9_./=+-]+", word):
            raise BuildError(f"{word!r}: a path or flag the package's Makevars cannot carry")
    with open(os.path.join(src, BUNDLE, "sources.sh"), "w", encoding="utf-8") as fh:
        fh.write("# The copied code of libgrowcalc, libseedcalc and the batch engine, as\n"
                 f"# growcalc {manifest['version']} builds it; written by tools/build_r_package.py.\n"
                 f"GROWCALC_OBJECTS='{' '.join(objects)}'\n"
                 f"GROWCALC_BUNDLE_CPPFLAGS='{' '.join(flags)}'\n")
    # The project's licence text; the package's own LICENSE holds R's YEAR and COPYRIGHT HOLDER.
    shutil.copyfile(os.path.join(ROOT, "LICENSE"), os.path.join(pkg, "inst", "LICENSE"))
    # The catalogue the copied code was generated from.
    subprocess.run([sys.executable, os.path.join(ROOT, "tools", "gen_r_catalogue.py"),
                    os.path.join(pkg, "inst", "models", "catalogue.json")], check=True)
    return pkg


def main(argv):
    if len(argv) not in (1, 2):
        print(__doc__, file=sys.stderr)
        return 2
    build = os.path.abspath(argv[0])
    outdir = os.path.abspath(argv[1] if len(argv) > 1 else os.path.join(build, "r-package"))
    try:
        manifest = read_manifest(build)
        os.makedirs(outdir, exist_ok=True)
        pkg = stage(outdir, manifest)
    except (BuildError, OSError, subprocess.CalledProcessError) as exc:
        print(f"build_r_package: {exc}", file=sys.stderr)
        return 1
    tarball = os.path.join(outdir, f"growcalc_{manifest['version']}.tar.gz")
    if os.path.exists(tarball):
        os.remove(tarball)
    run = subprocess.run(["R", "CMD", "build", "--no-build-vignettes", "--no-manual", pkg],
                         cwd=outdir, capture_output=True, text=True)
    shutil.rmtree(os.path.join(outdir, "stage"), ignore_errors=True)
    if run.returncode != 0 or not os.path.isfile(tarball):
        print(run.stdout + run.stderr, file=sys.stderr)
        print("build_r_package: R CMD build failed", file=sys.stderr)
        return 1
    print(tarball)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
