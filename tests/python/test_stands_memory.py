"""The allocator of a stands run: a block's large columns live in mappings of
their own, so that what a finished block frees goes back to the system whole
instead of fragmenting the heap from block to block (here and on a Dask
worker).  The memory itself is measured by bench/bench_stands.py."""

import ctypes
import json
import subprocess
import sys

import pytest

import harness

pytest.importorskip("pandas", reason="growcalc.stands needs pandas")


def glibc_with_mallinfo2():
    try:
        return hasattr(ctypes.CDLL(None), "mallinfo2") and hasattr(ctypes.CDLL(None), "mallopt")
    except OSError:
        return False


pytestmark = [pytest.mark.skipif(not glibc_with_mallinfo2(), reason="glibc's mallinfo2 is needed to see the heap"),
              pytest.mark.skipif(harness.SANITIZED, reason="the sanitizer's allocator stands in for glibc's")]

# After the setup, a 16 MiB array is made and freed (which raises glibc's
# own mmap threshold to 16 MiB), then a 4 MiB one is made: the bytes in
# mappings of their own and in the heap while it lives are printed.
PROBE = """
import ctypes, json, sys
import numpy as np
class Info(ctypes.Structure):
    _fields_ = [(n, ctypes.c_size_t) for n in
                "arena ordblks smblks hblks hblkhd usmblks fsmblks uordblks fordblks keepcost".split()]
libc = ctypes.CDLL(None)
libc.mallinfo2.restype = Info
{setup}
first = libc.mallinfo2()
big = np.ones(2 << 20)
big_mapped = libc.mallinfo2().hblkhd - first.hblkhd >= 16 << 20
del big
before = libc.mallinfo2()
small = np.ones(1 << 19)
after = libc.mallinfo2()
print(json.dumps({{"mapped": after.hblkhd - before.hblkhd, "heap": after.uordblks - before.uordblks,
                  "big_mapped": big_mapped}}))
"""

SETUPS = {
    "a local run": "from growcalc import stands, synthetic\n"
                   "stands.run(synthetic.inventory(300, seed=5), chunk=100)",
    "a Dask worker's libraries": "from growcalc.stands import running\nrunning.load_libraries()",
    "nothing (glibc's own rule)": "",
}


def probe(setup, **env):
    # glibc's settings from the environment left out (dask's nanny, run by other tests in this
    # process, sets MALLOC_TRIM_THRESHOLD_, which turns glibc's rising threshold off)
    plain = {k: v for k, v in harness.cli_env().items() if not k.startswith("MALLOC_") and k != "GLIBC_TUNABLES"}
    run = subprocess.run([sys.executable, "-c", PROBE.format(setup=setup)], capture_output=True, text=True,
                         env={**plain, **env}, timeout=300)
    assert run.returncode == 0, run.stderr
    return json.loads(run.stdout.strip().splitlines()[-1])


@pytest.mark.parametrize("where", list(SETUPS))
def test_a_large_column_freed_goes_back_whole(where):
    got = probe(SETUPS[where])
    if where.startswith("nothing"):
        # the fault the setting mends: glibc alone, having mapped and freed
        # the 16 MiB array, puts the next column in the heap (where glibc
        # served that array from free space in its heap, its threshold did
        # not rise and there is nothing to show)
        if not got["big_mapped"]:
            pytest.skip(f"glibc served the 16 MiB array from its heap here: {got}")
        assert got["heap"] >= 4 << 20 and got["mapped"] < 4 << 20, got
    else:
        assert got["mapped"] >= 4 << 20 and got["heap"] < 1 << 20, got


def test_the_environment_s_own_threshold_is_left_alone():
    """MALLOC_MMAP_THRESHOLD_ set by the user wins (here larger than the column)."""
    got = probe(SETUPS["a local run"], MALLOC_MMAP_THRESHOLD_=str(64 << 20))
    assert got["heap"] >= 4 << 20 and got["mapped"] < 4 << 20, got
