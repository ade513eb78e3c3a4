"""Bucking in the package at a step coarser than the log types: a log type
shorter than one section is refused, so that the logs never hold more than
the stem (the stemcut module itself keeps its defined behaviour)."""

import importlib.util
import json
import os
import subprocess
import sys

import pytest

import harness

import growcalc

ENV = dict(os.environ, PYTHONPATH=os.path.join(harness.ROOT, "python"))
LOGS = [(1, 15, 4.6, 60), (2, 6, 3.0, 20)]   # a sawlog and a pulpwood type of one length each


@pytest.mark.parametrize("dbh, height", [(20, 18), (30, 25)])
def test_log_types_shorter_than_a_section_are_refused(stem, dbh, height):
    s = stem.profile("pine", dbh, height, step=9.5)
    with pytest.raises(ValueError, match=r"log type 1 \(4.6 m\), log type 2 \(3 m\) are shorter than one "
                                         r"section of the stem \(step 9.5 m\): take a step of at most 3 m"):
        stem.best_bucking(s, LOGS)
    with pytest.raises(ValueError, match=r"^log type 2 \(3 m\) is shorter"):
        stem.best_bucking(stem.profile("pine", dbh, height, step=4), LOGS)


@pytest.mark.parametrize("dbh, height", [(20, 18), (30, 25)])
@pytest.mark.parametrize("step", [0.1, 1.0, 3.0])
def test_logs_never_hold_more_than_the_stem(stem, dbh, height, step):
    s = stem.profile("pine", dbh, height, step=step)
    b = stem.best_bucking(s, LOGS)
    assert b.logs and 0 < b.volume <= s.volume
    assert all(lg.length >= step for lg in b.logs)


def test_a_log_of_exactly_one_section_is_taken(stem):
    s = stem.profile("pine", 20, 18, step=3.0)
    b = stem.best_bucking(s, [(2, 6, 3.0, 20)])
    assert [lg.end - lg.start for lg in b.logs] == [1] * len(b.logs) and b.volume <= s.volume


@pytest.mark.parametrize("command", ["stem", pytest.param("plot", marks=pytest.mark.skipif(
    importlib.util.find_spec("matplotlib") is None, reason="matplotlib is not installed (the plot extra)"))])
def test_the_command_line_says_which_log_types_are_too_short(stem, tmp_path, command):
    args = ["stem", "species=pine", "dbh=30", "height=25", "step=9.5"]
    if command == "plot":
        args = ["plot", *args, "-o", str(tmp_path / "stem.png")]
    run = subprocess.run([sys.executable, "-m", "growcalc", *args], env=ENV, capture_output=True, text=True,
                         timeout=120)
    assert run.returncode == 2 and run.stdout == ""
    # the default log types of pine: sawlogs of 3.7 to 6.1 m, pulpwood of 3 to 5.1 m
    assert run.stderr.strip() == ("growcalc: 17 log types (3 to 6.1 m) are shorter than one section "
                                  "of the stem (step 9.5 m): take a step of at most 3 m")
    assert not (tmp_path / "stem.png").exists()
    ok = subprocess.run([sys.executable, "-m", "growcalc", "stem", "species=pine", "dbh=30", "height=25",
                         "step=3", "--json"], env=ENV, capture_output=True, text=True, timeout=120)
    result = json.loads(ok.stdout)["result"]
    assert 0 < result["log_volume"] <= result["stem_volume"]
