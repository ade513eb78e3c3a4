"""A small client that calls the models as the Korvex framework does:
load libgrowcalc.so with ctypes, pass the full parameter list, read the rows
back from the caller-owned result buffer."""

import ctypes
import os
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
BUILD_DIR = os.environ.get("GROWCALC_BUILD_DIR", os.path.join(ROOT, "build", "release"))


class ModelCaller:
    def __init__(self, path):
        self.lib = ctypes.CDLL(path)

    def __call__(self, name, *inputs, rows=1, cols=1):
        fn = getattr(self.lib, name)
        fn.restype = ctypes.c_int
        n_rows = ctypes.c_int(0)
        result = (ctypes.c_double * (rows * cols))()
        err = ctypes.create_string_buffer(1024)
        args = [ctypes.c_double(x) for x in inputs]
        rc = fn(*args, ctypes.byref(n_rows), result, err, ctypes.c_int(0),
                ctypes.c_double(0.0), ctypes.c_double(1.0))
        if rc != 1:
            raise RuntimeError(f"{name}: {err.value.decode()}")
        return [list(result[i * cols:(i + 1) * cols]) for i in range(n_rows.value)]


def table(headers, rows, digits=4):
    """Prints rows under headers, numbers with `digits` decimals."""
    fmt = lambda v: f"{v:.{digits}f}" if isinstance(v, float) else str(v)
    widths = [max([len(str(h))] + [len(fmt(r[i])) for r in rows]) for i, h in enumerate(headers)]
    print("  ".join(str(h).rjust(w) for h, w in zip(headers, widths)))
    for r in rows:
        print("  ".join(fmt(v).rjust(w) for v, w in zip(r, widths)))
    print()


# One module per area, examples/show_<area>.py, each with show(call, table).
SECTIONS = ["biomass", "stand_management", "initialisation", "distributions",
            "height_distributions", "stemcut"]


def main():
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    call = ModelCaller(os.path.join(BUILD_DIR, "lib", "libgrowcalc.so"))
    for area in SECTIONS:
        try:
            module = __import__(f"show_{area}")
        except ModuleNotFoundError as exc:
            if exc.name != f"show_{area}":
                raise
            continue
        module.show(call, table)
    return 0


if __name__ == "__main__":
    sys.exit(main())
