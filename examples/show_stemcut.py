"""Bucking of one spruce stem with the stemcut module: the taper-curve
profile, then the most valuable chain of logs."""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.environ.get(
    "GROWCALC_BUILD_DIR",
    os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "release")), "modules"))
import stemcut  # noqa: E402

SPRUCE, DBH, HEIGHT, STEP = 2, 28.0, 24.0, 1.0
SECTIONS = 24
CM2M_PER_M3 = 1e4   # the profile's volumes are in cm^2 * m

# identifier, smallest top diameter (cm), length (m), price per cm^2 * m
# (from prices per m3)
LOG_TYPES = [(1, 16.0, 5.0, 60.0 / CM2M_PER_M3),    # sawlog
             (2, 12.0, 4.0, 45.0 / CM2M_PER_M3),    # small sawlog
             (3, 6.0, 3.0, 20.0 / CM2M_PER_M3)]     # pulpwood


def show(call, table):
    stem = np.zeros((SECTIONS, 3))
    total = stemcut.compute_treestem(stem, SPRUCE, SECTIONS, DBH, HEIGHT, STEP)
    print(f"Stem profile of a spruce, dbh {DBH:g} cm, height {HEIGHT:g} m, sections of {STEP:g} m")
    table(["section", "height m", "diameter cm", "cum. volume m3"],
          [(i, h, d, v / CM2M_PER_M3) for i, (h, d, v) in enumerate(stem) if i % 3 == 0 or i == SECTIONS - 1])

    logs = np.array(LOG_TYPES)
    best_volume, best_value = np.zeros(SECTIONS), np.zeros(SECTIONS)
    best_log, best_start = np.zeros(SECTIONS), np.full(SECTIONS, -1, dtype=np.int32)
    stemcut.bucking_algorithm(SECTIONS, len(logs), STEP, stem, logs,
                              best_volume, best_value, best_log, best_start)
    end = int(np.argmax(best_value))
    chain = []
    while best_start[end] >= 0 and best_start[end] != end:
        start = int(best_start[end])
        chain.append((int(best_log[end]), start, end, stem[end, 1],
                      (stem[end, 2] - (stem[start, 2] if start > 0 else 0)) / CM2M_PER_M3))
        end = start
    print(f"Best bucking into {len(logs)} log types (stem volume {total / CM2M_PER_M3:.4f} m3)")
    table(["log type", "from point", "to point", "top cm", "volume m3"], chain[::-1])
    top = int(np.argmax(best_value))
    print(f"value {best_value[top]:.2f} (prices 60, 45, 20 per m3), "
          f"log volume {best_volume[top] / CM2M_PER_M3:.4f} m3\n")
