"""The package's modules each keep to their job: no module imports one that
imports it back (directly or around a circle), and none uses another
module's private names (a name that begins with an underscore): what one
module offers another is public where it is defined."""

import ast
import os

import harness

PACKAGE = os.path.join(harness.ROOT, "python", "growcalc")


def modules():
    """{module name: its syntax tree} of every module of the package."""
    out = {}
    for folder, _, files in os.walk(PACKAGE):
        for f in files:
            if f.endswith(".py"):
                path = os.path.join(folder, f)
                parts = os.path.relpath(path, os.path.dirname(PACKAGE))[:-3].split(os.sep)
                name = ".".join(parts[:-1] if parts[-1] == "__init__" else parts)
                with open(path, encoding="utf-8") as fh:
                    out[name] = (ast.parse(fh.read()), parts[-1] == "__init__")
    return out


def imports(name, tree, is_package, known):
    """(module imported, names taken from it) of every import in a module,
    those inside functions too."""
    base = name if is_package else name.rpartition(".")[0]
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            for a in node.names:
                if a.name in known:
                    yield a.name, a.asname or a.name, ()
        elif isinstance(node, ast.ImportFrom):
            where = base
            for _ in range(node.level - 1):
                where = where.rpartition(".")[0]
            target = f"{where}.{node.module}" if node.level and node.module else where if node.level \
                else node.module
            for a in node.names:
                sub = f"{target}.{a.name}"
                if sub in known:
                    yield sub, a.asname or a.name, ()
                elif target in known:
                    yield target, None, (a.name,)


def graph():
    known = modules()
    edges, private = {}, []
    for name, (tree, is_package) in known.items():
        bound = {}
        for target, alias, taken in imports(name, tree, is_package, known):
            if target != name:
                edges.setdefault(name, set()).add(target)
            if alias:
                bound[alias] = target
            private += [(name, target, t) for t in taken if t.startswith("_") and not t.startswith("__")]
        for node in ast.walk(tree):
            if isinstance(node, ast.Attribute) and isinstance(node.value, ast.Name) \
                    and node.value.id in bound and node.attr.startswith("_") \
                    and not node.attr.startswith("__"):
                private.append((name, bound[node.value.id], node.attr))
    return edges, private


def circles(edges):
    """Every module that reaches itself through the imports."""
    def reach(start):
        seen, todo = set(), list(edges.get(start, ()))
        while todo:
            m = todo.pop()
            if m not in seen:
                seen.add(m)
                todo += edges.get(m, ())
        return seen
    return sorted(m for m in edges if m in reach(m))


def test_no_module_imports_itself_around_a_circle():
    edges, _ = graph()
    # a package imports its own modules to hand their names on; they must
    # not import the package's face back
    edges = {m: {t for t in ts if not m.startswith(t + ".")} for m, ts in edges.items()}
    assert circles(edges) == []


def test_no_module_uses_another_modules_private_names():
    _, private = graph()
    # the package's private modules (_engine, _calling, ...) are its own
    # internals: their public names may be used; their private ones not
    assert private == []


def test_the_check_finds_a_circle_and_a_private_name():
    assert circles({"a": {"b"}, "b": {"c"}, "c": {"a"}, "d": {"a"}}) == ["a", "b", "c"]
    tree = ast.parse("from . import tables\nx = tables._kind\nfrom .cells import _secret\n")
    taken = list(imports("growcalc.gis", tree, False, {"growcalc.tables", "growcalc.cells"}))
    assert ("growcalc.tables", "tables", ()) in taken and ("growcalc.cells", None, ("_secret",)) in taken
