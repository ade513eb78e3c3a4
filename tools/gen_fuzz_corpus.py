#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz drivers (and the ordinary cases of
the thread driver) from the worked examples of the Python tests: runs them
with every call recorded, keeps up to SEEDS_PER_MODEL distinct finite input
lists per model, and writes each in the model driver's input form (see
tests/fuzz/fuzz_input.h), and the first of them per model for fuzz_batch.  Run it after a change of the catalogue or of the
worked examples; the corpus is committed.  The inputs long fuzz runs found
(FOUND) are written beside the seeds as MODEL-found-K.

Usage: gen_fuzz_corpus.py [BUILD_DIR]   (default build/release, built)
       gen_fuzz_corpus.py --stands      (only the stand kernel's seeds)"""

import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import json

from package_modules import load

catalogue = load("catalogue")

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.path.join(ROOT, "tests", "fuzz", "corpus", "models")
BATCH_CORPUS = os.path.join(ROOT, "tests", "fuzz", "corpus", "batch")
STANDS_CORPUS = os.path.join(ROOT, "tests", "fuzz", "corpus", "stands")
SEEDS_PER_MODEL = 3

# Calls long fuzz runs found, kept as units of the model corpus:
# (model, inputs, multiplier).  Normal height lists with diameters of 100000
# classes, one class above breast height with some 1e300 stems: their
# calibration ran 13000 passes one at a time (2.7 to 3.2 s in the release
# build) while the sums of the mean neared the top of the double range.
FOUND = [
    ("Normal_height_distribution_with_diameters", (1, 2, 1e303, 100000, 3, 1000, 0, 0), 1.0),
    ("Normal_height_distribution_with_diameters",
     (1.0271727236052564, 2, 7.4689982573894436e+300, 100000, 5, 1e300, 0, 0), 1.0),
    ("Normal_height_distribution_with_diameters",
     (0.95141101305447928, 2, 2.7227671441653977e+302, 100000, 2, 1e300, 0, 0), 1.0),
    ("Normal_height_distribution_with_diameters",
     (1.0092208457208847, 2, 1.5452890970142212e+303, 100000, 6, 1177.4373214074949, 0, 0), 1.0),
]
RAW = 0x80
ZERO_TAG = 1  # kBoundaryValues[1] is 0.0


def encode(index, inputs, multiplier):
    out = bytearray(struct.pack("<H", index))
    for v in list(inputs) + [multiplier]:
        out += bytes([RAW]) + struct.pack("<d", v)
    out += bytes([ZERO_TAG]) + struct.pack("<h", 0)  # aux_real 0, aux_int 0
    return bytes(out)


# fuzz_batch: three items on four threads in chunks of one (see fuzz_batch.cpp)
BATCH_SHAPE = 56


def encode_batch(index, inputs, multiplier):
    """The seed of fuzz_batch: every input one value broadcast to the items."""
    out = bytearray(struct.pack("<H", index)) + bytes([BATCH_SHAPE]) + struct.pack("<h", 0)
    out += bytes([ZERO_TAG])  # aux_real 0
    for v in list(inputs) + [multiplier]:
        out += bytes([1, RAW]) + struct.pack("<d", v)
    return bytes(out)


# fuzz_stands (see fuzz_stands.cpp): blocks of ordinary strata in the
# driver's form: shape (n, threads), the option bits, the columns (absent
# ones by a mask, the others as n raw values), the stand numbers, heights.
STAND_INPUTS = ["species", "BA", "N", "D_gM", "H_gM", "Age", "A", "site", "BA_total", "delta_var",
                "temperature_sum", "region", "soil", "D_lim", "T_lim", "H_x", "H_ari"]
STAND_SEEDS = {
    # pine, spruce and birch strata of three stands, one a sapling stand below breast height
    "ordinary": [
        dict(species=1, BA=14, D_gM=18, H_gM=16, Age=60, site=3),
        dict(species=2, BA=6, N=900, D_gM=14, H_gM=12, Age=60, site=3),
        dict(species=3, BA=9, D_gM=22, H_gM=20, Age=45, site=2),
        dict(species=1, BA=3, D_gM=11, H_gM=9, Age=30, site=4),
        dict(species=2, BA=25, D_gM=30, H_gM=25, Age=90, site=2),
        dict(species=4, BA=0, N=3000, D_gM=math.nan, H_gM=1.1, Age=6, site=3),
    ],
    # long runs found: strata 100 km tall took seconds a class to buck (now not bucked)
    "tall": [dict(species=1, BA=100001, N=100001, D_gM=100001, H_gM=100001, Age=100001, site=1),
             dict(species=1, BA=20, D_gM=20, H_gM=100001, Age=60, site=3)],
    # one stratum with every column of the stand table
    "full": [dict(species=1, BA=20, N=800, D_gM=20, H_gM=18, Age=70, A=1, site=3, BA_total=22, delta_var=20,
                  temperature_sum=1100, region=2, soil=0, D_lim=16, T_lim=60, H_x=19, H_ari=18)],
}


def encode_stands(strata, stands):
    n = len(strata)
    given = [c for c in STAND_INPUTS if any(c in s for s in strata)]
    absent = sum(1 << k for k, c in enumerate(STAND_INPUTS) if c not in given)
    out = bytearray([n, 0, 0, 1 << 2])  # option bit 18: a mask of absent columns
    out += bytes([absent & 0xFF, (absent >> 8) & 0xFF, absent >> 16])
    for c in given:
        out += bytes([0])
        for s in strata:
            out += bytes([RAW]) + struct.pack("<d", s.get(c, math.nan))
    out += bytes(stands) + bytes([0])  # the kernel's heights
    return bytes(out)


def write_stand_seeds():
    shutil.rmtree(STANDS_CORPUS, ignore_errors=True)
    os.makedirs(STANDS_CORPUS)
    for name, strata in STAND_SEEDS.items():
        stands = [0, 0, 1, 1, 2, 2][:len(strata)]
        with open(os.path.join(STANDS_CORPUS, name), "wb") as fh:
            fh.write(encode_stands(strata, stands))


def record_calls(build_dir):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "calls.jsonl")
        env = dict(os.environ, GROWCALC_RECORD_CALLS=path, GROWCALC_BUILD_DIR=os.path.abspath(build_dir))
        subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider",
                        os.path.join(ROOT, "tests", "python"),
                        "--deselect", os.path.join(ROOT, "tests", "python", "test_hostile_inputs.py")],
                       env=env, check=True, stdout=subprocess.DEVNULL)
        with open(path, encoding="utf-8") as fh:
            return [json.loads(line) for line in fh]


def main(build_dir):
    models = catalogue.load()
    index = {m.name: i for i, m in enumerate(models)}
    chosen = {m.name: [] for m in models}
    for name, inputs, multiplier in record_calls(build_dir):
        m = models[index[name]] if name in index else None
        if m is None or len(inputs) != len(m.inputs) or not all(map(math.isfinite, inputs)):
            continue
        key = (tuple(inputs), multiplier)
        if key not in chosen[name] and len(chosen[name]) < SEEDS_PER_MODEL:
            chosen[name].append(key)
    for d in (CORPUS, BATCH_CORPUS):
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
    missing = []
    for m in models:
        if not chosen[m.name]:
            missing.append(m.name)
            chosen[m.name].append((tuple(1.0 for _ in m.inputs), 1.0))
        for k, (inputs, multiplier) in enumerate(chosen[m.name]):
            with open(os.path.join(CORPUS, f"{m.name}-{k}"), "wb") as fh:
                fh.write(encode(index[m.name], inputs, multiplier))
        inputs, multiplier = chosen[m.name][0]
        with open(os.path.join(BATCH_CORPUS, m.name), "wb") as fh:
            fh.write(encode_batch(index[m.name], inputs, multiplier))
    found = {}
    for name, inputs, multiplier in FOUND:
        k = found[name] = found.get(name, -1) + 1
        with open(os.path.join(CORPUS, f"{name}-found-{k}"), "wb") as fh:
            fh.write(encode(index[name], inputs, multiplier))
    write_stand_seeds()
    if missing:
        print("no worked example (seeded with ones):", ", ".join(missing))


if __name__ == "__main__" and sys.argv[1:] == ["--stands"]:
    write_stand_seeds()
elif __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "release"))
