"""The command line before the native libraries are built: its help and the
model list come from the catalogue; a command that needs a library says
which one is missing (exit code 3) instead of a traceback."""

import os
import shutil
import subprocess
import sys

import pytest

import harness


@pytest.fixture(scope="module")
def checkout(tmp_path_factory):
    """A source checkout without a build: the package and the catalogue."""
    root = tmp_path_factory.mktemp("checkout")
    shutil.copytree(os.path.join(harness.ROOT, "python", "growcalc"), root / "python" / "growcalc",
                    ignore=shutil.ignore_patterns("*.so", "__pycache__"))
    os.symlink(os.path.join(harness.ROOT, "models"), root / "models")
    (root / "empty").mkdir()
    return root


def growcalc(checkout, *args):
    env = dict(harness.cli_env(), PYTHONPATH=str(checkout / "python"),
               GROWCALC_BUILD_DIR=str(checkout / "empty"))
    for name in ("GROWCALC_LIB_DIR", "GROWCALC_MODULE_DIR"):
        env.pop(name, None)
    return subprocess.run([sys.executable, "-m", "growcalc", *args], capture_output=True, text=True,
                          env=env, cwd=checkout, timeout=120)


@pytest.mark.parametrize("args, shows", [
    (["--help"], "a stand inventory to tree lists"),
    (["list"], "Biomass_stem_pine_Marklund"),
    (["list", "Thinning"], "Thinning_limits_KV_ZRV"),
    (["stands", "--help"], "--carbon-fraction"),
    (["evaluate", "--help"], "--input"),
    (["call", "--help"], "--multiplier"),
    (["stem", "--help"], "--log ID:TOP:LENGTH:PRICE"),
    (["describe", "Biomass_stem_pine_Marklund"], "Marklund"),
])
def test_help_and_the_model_list_need_no_library(checkout, args, shows):
    run = growcalc(checkout, *args)
    assert run.returncode == 0, run.stderr
    assert shows in run.stdout
    assert "Traceback" not in run.stderr


def stand_help(env):
    run = subprocess.run([sys.executable, "-m", "growcalc", "stands", "--help"], capture_output=True,
                         text=True, env=env, timeout=120)
    return " ".join(run.stdout.split())


def test_the_stand_options_help_shows_the_kernels_defaults_without_the_library(checkout):
    from growcalc import _engine
    defaults = _engine.stands_defaults()          # the library's own, here where it is built
    without = " ".join(growcalc(checkout, "stands", "--help").stdout.split())
    assert without == stand_help(harness.cli_env())
    for name, shown in (("carbon_fraction", "carbon per dry mass (default {:g})"),
                        ("bucking_step", "stem profiles, m (default {:g})"),
                        ("region", "northern (3) Finland (default {:g})"),
                        ("soil", "peatland (1) (default {:g})")):
        assert shown.format(defaults[name]) in without, name


@pytest.mark.parametrize("args", [
    ["call", "Biomass_stem_pine_Marklund", "d=20", "h=18"],
    ["config", "--libs"],
])
def test_a_command_that_needs_a_library_names_it(checkout, args):
    run = growcalc(checkout, *args)
    assert run.returncode == 3, run.stderr
    assert "not found" in run.stderr and ".so" in run.stderr and "Traceback" not in run.stderr
