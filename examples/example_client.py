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


def table(headers, rows):
    widths = [max(len(str(h)), *(len(f"{r[i]:.4f}" if isinstance(r[i], float) else str(r[i])) for r in rows))
              for i, h in enumerate(headers)]
    fmt = lambda v: f"{v:.4f}" if isinstance(v, float) else str(v)
    print("  ".join(str(h).rjust(w) for h, w in zip(headers, widths)))
    for r in rows:
        print("  ".join(fmt(v).rjust(w) for v, w in zip(r, widths)))
    print()


TREES = [(12.0, 11.0), (20.0, 18.0), (32.0, 26.0)]


def biomass_section(call):
    print("Stem biomass of pine, Marklund (kg dry mass)")
    table(["d cm", "h m", "stem"],
          [(d, h, call("Biomass_stem_pine_Marklund", d, h)[0][0]) for d, h in TREES])


def main():
    call = ModelCaller(os.path.join(BUILD_DIR, "lib", "libgrowcalc.so"))
    biomass_section(call)
    return 0


if __name__ == "__main__":
    sys.exit(main())
