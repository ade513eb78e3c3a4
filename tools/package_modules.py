"""What the generators in tools/ share: loading a module of the growcalc
package by path, without importing the package itself (its __init__ needs
NumPy and the built libraries, the generators run before either exists),
writing a generated file only when its text changes, and the command
line of a generator of one file."""

import importlib.util
import os
import sys

PACKAGE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "python", "growcalc")


def load(name):
    """The package module `name`, registered under that bare name so that
    modules loaded this way can import one another."""
    spec = importlib.util.spec_from_file_location(name, os.path.join(PACKAGE, f"{name}.py"))
    module = importlib.util.module_from_spec(spec)
    sys.modules[name] = module
    spec.loader.exec_module(module)
    return module


def read_text(path):
    try:
        with open(path, encoding="utf-8") as fh:
            return fh.read()
    except FileNotFoundError:
        return None


def write_if_changed(path, text):
    """Writes text to path unless the file already holds it (so that the
    build does not see a change where there is none)."""
    if read_text(path) == text:
        return
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, "w", encoding="utf-8") as fh:
        fh.write(text)


def generate_main(argv, default_path, text, tool):
    """`tool [--check] [OUTFILE]`: writes text() to OUTFILE (default_path),
    or with --check writes nothing and returns 1 when the file differs."""
    check = "--check" in argv
    args = [a for a in argv if a != "--check"]
    path = args[0] if args else default_path
    new = text()
    if check:
        if read_text(path) != new:
            print(f"{path} is not up to date; run {tool}", file=sys.stderr)
            return 1
        return 0
    write_if_changed(path, new)
    return 0
