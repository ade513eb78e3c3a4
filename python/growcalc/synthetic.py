"""Synthetic stand inventories: made-up boreal stands for tests, benchmarks
and demonstrations.  Not measured data.

    >>> from growcalc import synthetic
    >>> table = synthetic.inventory(10_000, seed=1)      # a pandas DataFrame

Each stand has one to four strata of different species (pine, spruce, the
two birches, now and then another broadleaf), a site type (1 richest to 6
poorest), a stand age of 20 to 120 years and a stand basal area of 5 to
35 m2/ha shared among its strata.  Median diameters of 8 to 35 cm grow with
age, median heights follow the diameter, the age at breast height lies some
years below the stand age (missing, 0, in one stratum of ten), and the stem
number is measured in one stratum of four (else 0).  A small share of the
strata (``invalid``) carries values the models reject: a negative basal
area, a zero median diameter, a negative age, a zero median height, or a
missing median height, so that runs meet failures as real inventories do.
"""

from __future__ import annotations

from typing import Any, Optional

import numpy as np

COLUMNS = ("stand", "stratum", "species", "BA", "N", "D_gM", "H_gM", "Age", "A", "site")
# Species and their shares among strata.
SPECIES = np.array([1.0, 2.0, 3.0, 4.0, 6.0])
SPECIES_SHARE = np.array([0.45, 0.30, 0.12, 0.10, 0.03])
INVALID_KINDS = ("BA<0", "D_gM=0", "Age<0", "H_gM=0", "H_gM missing")


def inventory(n_strata: int, seed: int = 0, invalid: float = 0.002) -> Any:
    """A synthetic stand table of ``n_strata`` strata (pandas DataFrame with
    the columns of :mod:`growcalc.stands`)."""
    import pandas as pd
    return pd.DataFrame(arrays(n_strata, seed, invalid))


def arrays(n_strata: int, seed: int = 0, invalid: float = 0.002) -> dict:
    """The columns of :func:`inventory` as NumPy arrays."""
    if n_strata < 0:
        raise ValueError("n_strata must be >= 0")
    rng = np.random.default_rng(seed)
    # stands of 1 to 4 strata, cut to n_strata in all
    sizes = rng.integers(1, 5, size=n_strata // 1 + 1)
    ends = np.cumsum(sizes)
    n_stands = int(np.searchsorted(ends, n_strata) + 1) if n_strata else 0
    sizes = sizes[:n_stands].copy()
    if n_stands:
        sizes[-1] -= int(ends[n_stands - 1] - n_strata)
    stand_of = np.repeat(np.arange(n_stands), sizes)
    first = np.concatenate([[0], np.cumsum(sizes)[:-1]]).astype(np.int64)
    stratum = np.arange(n_strata) - first[stand_of] + 1

    # stand level
    age = rng.uniform(20.0, 120.0, n_stands)
    site = rng.choice([1.0, 2.0, 3.0, 4.0, 5.0, 6.0], size=n_stands, p=[0.03, 0.22, 0.35, 0.28, 0.09, 0.03])
    ba_stand = rng.uniform(5.0, 35.0, n_stands)

    # strata: species, share of the stand's basal area
    species = rng.choice(SPECIES, size=n_strata, p=SPECIES_SHARE)
    weight = rng.gamma(2.0, 1.0, n_strata) * np.where(stratum == 1, 3.0, 1.0)
    share = weight / np.bincount(stand_of, weights=weight, minlength=n_stands)[stand_of]
    BA = ba_stand[stand_of] * share
    Age = np.round(np.clip(age[stand_of] + rng.normal(0.0, 5.0, n_strata), 20.0, 120.0))
    # median diameter grows with age, a little faster on rich sites
    growth = 0.23 + 0.03 * (4.0 - site[stand_of]) / 3.0
    D_gM = np.clip(5.0 + growth * Age * rng.lognormal(0.0, 0.15, n_strata), 8.0, 35.0)
    H_gM = np.clip(1.3 + (D_gM / (1.0 + 0.2 * D_gM)) ** 2 * rng.lognormal(0.0, 0.06, n_strata), 4.0, 32.0)
    A = np.maximum(Age - rng.uniform(5.0, 15.0, n_strata), 1.0).round()
    A[rng.random(n_strata) < 0.1] = 0.0
    # stem number measured in one stratum of four: about BA over the median tree's basal area
    measured = rng.random(n_strata) < 0.25
    N = np.where(measured, np.round(BA / (np.pi / 40000.0 * D_gM ** 2) * rng.uniform(0.75, 1.1, n_strata)),
                 0.0)

    BA, D_gM, H_gM, Age = (np.round(x, 2) for x in (BA, D_gM, H_gM, Age))
    bad = np.flatnonzero(rng.random(n_strata) < invalid)
    kind = rng.integers(0, len(INVALID_KINDS), bad.size)
    BA[bad[kind == 0]] = -1.0
    D_gM[bad[kind == 1]] = 0.0
    Age[bad[kind == 2]] = -5.0
    A[bad[kind == 2]] = 0.0
    H_gM[bad[kind == 3]] = 0.0
    H_gM[bad[kind == 4]] = np.nan
    return {"stand": stand_of + 1, "stratum": stratum, "species": species, "BA": BA, "N": N,
            "D_gM": D_gM, "H_gM": H_gM, "Age": Age, "A": A, "site": site[stand_of]}


def main(argv: Optional[list] = None) -> int:
    """python -m growcalc.synthetic N -o FILE.parquet|FILE.csv [--seed S]"""
    import argparse
    p = argparse.ArgumentParser(prog="python -m growcalc.synthetic",
                                description="Write a synthetic (made-up) stand inventory.")
    p.add_argument("strata", type=int)
    p.add_argument("-o", "--output", required=True, metavar="FILE", help=".parquet or .csv")
    p.add_argument("--seed", type=int, default=0)
    p.add_argument("--invalid", type=float, default=0.002, help="share of strata the models reject")
    args = p.parse_args(argv)
    table = inventory(args.strata, args.seed, args.invalid)
    if args.output.lower().endswith(".csv"):
        table.to_csv(args.output, index=False)
    else:
        table.to_parquet(args.output, index=False)
    print(f"{len(table):,} synthetic strata of {table['stand'].nunique():,} stands written to {args.output}")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
