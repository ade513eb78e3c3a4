"""Installation: cmake --install into a prefix that C callers build against
(pkg-config and the CMake package), and the Python wheel, which C callers
and the R package build against too (growcalc config, its pkg-config files)."""

import glob
import os
import pathlib
import re
import shutil
import subprocess
import sys
import zipfile
from types import SimpleNamespace

import pytest

import harness
from harness import catalogue

MARKLUND_C = r"""
#include <stdio.h>
#include "growcalc.h"

int main(void)
{
    int n_rows = -1;
    double result[1] = {0};
    char err[256] = "";
    int ok = Biomass_stem_pine_Marklund(20.0, 18.0, &n_rows, result, err, 0, 0.0, 1.0);
    int bad = Biomass_stem_pine_Marklund(20.0, 0.0, &n_rows, result, err, 0, 0.0, 1.0);
    printf("%d %d %.17g %d [%s]\n", ok, n_rows, result[0], bad, err);
    return 0;
}
"""
EXPECTED = "1 1 104.64298945189233 0 [h<=0(h=0) ]"

BATCH_C = r"""
#include <stdio.h>
#include "growcalc_batch.h"

int main(void)
{
    const double d[3] = {20.0, 25.0, 30.0}, h[3] = {18.0, 0.0, 22.0}, one = 1.0;
    gcb_column in[2] = {{d, sizeof *d}, {h, sizeof *h}}, mult = {&one, 0};
    gcb_options opt = GCB_OPTIONS_INIT;
    opt.threads = 2;
    if (gcb_version() != GCB_VERSION) { printf("version %d\n", gcb_version()); return 1; }
    gcb_result *r = NULL;
    int rc = gcb_evaluate("Biomass_stem_pine_Marklund", 3, in, 2, mult, &opt, &r);
    if (rc != GCB_OK) { printf("%s\n", gcb_error_text(rc)); return 1; }
    const double *v = gcb_result_values(r);
    const int *st = gcb_result_status(r);
    printf("%.17g %d %d %d %lld [%s]\n", v[0], st[0], st[1], st[2],
           (long long)gcb_result_failed(r), gcb_result_text(r, 1));
    gcb_result_free(r);
    /* libseedcalc's version of a stand-initialisation model, found beside the engine */
    const double three = 3.0;
    gcb_column s[32];
    int model = gcb_model_find("Fix_age_at_breast_height_ZRV"), k = gcb_model_inputs(model);
    for (int j = 0; j < k; ++j) { s[j].data = &three; s[j].stride = 0; }
    opt.library = "seedcalc";
    rc = gcb_evaluate("Fix_age_at_breast_height_ZRV", 2, s, k, mult, &opt, &r);
    printf("%d %lld %d\n", rc, (long long)gcb_result_rows(r), gcb_result_status(r)[1]);
    gcb_result_free(r);
    return 0;
}
"""


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    root = tmp_path_factory.mktemp("prefix")
    subprocess.run(["cmake", "--install", harness.BUILD_DIR, "--prefix", str(root)],
                   check=True, capture_output=True, text=True)
    return root


def run_program(exe, prefix):
    env = dict(os.environ, LD_LIBRARY_PATH=str(prefix / "lib"))
    return subprocess.run([str(exe)], env=env, check=True, capture_output=True, text=True).stdout.strip()


def test_prefix_holds_libraries_header_and_package_files(prefix):
    for rel in ("lib/libgrowcalc.so", "lib/libseedcalc.so", "include/growcalc.h",
                "lib/libgrowcalc_batch.so", "include/growcalc_batch.h", "lib/pkgconfig/growcalc_batch.pc",
                "lib/pkgconfig/growcalc.pc", "lib/pkgconfig/seedcalc.pc",
                "lib/cmake/growcalc/growcalcConfig.cmake",
                "lib/cmake/growcalc/growcalcConfigVersion.cmake"):
        assert (prefix / rel).is_file(), rel
    with open(prefix / "include" / "growcalc.h") as fh:
        installed = fh.read()
    with open(os.path.join(harness.BUILD_DIR, "generated", "include", "growcalc.h")) as fh:
        assert installed == fh.read()


def build_with_pkg_config(prefix, tmp_path, source, package):
    """Compiles a C program against an installed package as a C caller would."""
    src = tmp_path / f"{package}.c"
    src.write_text(source)
    env = dict(os.environ, PKG_CONFIG_PATH=str(prefix / "lib" / "pkgconfig"))
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", package], env=env, check=True,
                           capture_output=True, text=True).stdout.split()
    exe = tmp_path / package
    subprocess.run(["gcc", "-std=c99", "-Wall", "-Werror", str(src), "-o", str(exe), *flags],
                   check=True, capture_output=True, text=True)
    return exe, env


def test_c_program_builds_with_pkg_config(prefix, tmp_path):
    exe, env = build_with_pkg_config(prefix, tmp_path, MARKLUND_C, "growcalc")
    assert run_program(exe, prefix) == EXPECTED
    version = subprocess.run(["pkg-config", "--modversion", "seedcalc"], env=env, check=True,
                             capture_output=True, text=True).stdout.strip()
    with open(os.path.join(harness.ROOT, "CMakeLists.txt")) as fh:
        assert f"VERSION {version}" in fh.read()


def test_batch_engine_from_c_with_pkg_config(prefix, tmp_path):
    exe, _ = build_with_pkg_config(prefix, tmp_path, BATCH_C, "growcalc_batch")
    assert run_program(exe, prefix).splitlines() == ["104.64298945189233 1 0 1 1 [h<=0(h=0) ]", "0 2 1"]


def test_c_program_builds_with_find_package(prefix, tmp_path):
    (tmp_path / "use.c").write_text(MARKLUND_C)
    (tmp_path / "CMakeLists.txt").write_text(
        "cmake_minimum_required(VERSION 3.25)\nproject(use C)\n"
        "find_package(growcalc 1 REQUIRED CONFIG)\n"
        "add_executable(use use.c)\ntarget_link_libraries(use PRIVATE growcalc::growcalc)\n")
    build = tmp_path / "build"
    subprocess.run(["cmake", "-S", str(tmp_path), "-B", str(build), f"-DCMAKE_PREFIX_PATH={prefix}"],
                   check=True, capture_output=True, text=True)
    subprocess.run(["cmake", "--build", str(build)], check=True, capture_output=True, text=True)
    assert run_program(build / "use", prefix) == EXPECTED


@pytest.fixture(scope="module")
def wheel(tmp_path_factory):
    """pip builds the wheel offline from the source tree through the
    project's own CMake build, and installs it into a directory of its own."""
    if harness.SANITIZED:
        pytest.skip("the wheel is built once, in the release run")
    pytest.importorskip("scikit_build_core", reason="building the package needs scikit-build-core (requirements-dev.txt)")
    tmp_path = tmp_path_factory.mktemp("wheel")
    wheels = tmp_path / "wheels"
    env = dict(os.environ, CMAKE_BUILD_PARALLEL_LEVEL=os.environ.get("JOBS", "4"))
    for var in ("GROWCALC_BUILD_DIR", "GROWCALC_LIB_DIR", "GROWCALC_MODULE_DIR"):
        env.pop(var, None)
    build = subprocess.run([sys.executable, "-m", "pip", "wheel", "--no-build-isolation", "--no-deps",
                            "--no-index", "-q", "-w", str(wheels), harness.ROOT],
                           env=env, capture_output=True, text=True)
    assert build.returncode == 0, build.stdout + build.stderr
    (path,) = glob.glob(str(wheels / "growcalc-*.whl"))
    target = tmp_path / "site"
    subprocess.run([sys.executable, "-m", "pip", "install", "--no-deps", "--no-index", "-q",
                    "--target", str(target), path], env=env, check=True, capture_output=True, text=True)
    env["PYTHONPATH"] = str(target)
    return SimpleNamespace(path=path, names=set(zipfile.ZipFile(path).namelist()), site=target, env=env,
                           script=target / "bin" / "growcalc")


def test_wheel_carries_libraries_modules_and_catalogue(wheel, tmp_path):
    """Installed, the wheel calls a model with no build tree in sight."""
    names, target, env = wheel.names, wheel.site, wheel.env
    for rel in ("growcalc/libgrowcalc.so", "growcalc/libseedcalc.so", "growcalc/libgrowcalc_batch.so",
                "growcalc/include/growcalc_batch.h", "growcalc/__init__.py",
                "growcalc/include/growcalc.h", "growcalc/models/biomass.json",
                "growcalc/pkgconfig/growcalc.pc", "growcalc/pkgconfig/seedcalc.pc",
                "growcalc/pkgconfig/growcalc_batch.pc"):
        assert rel in names, rel
    assert not any("__pycache__" in n for n in names)
    for module in ("goalfun", "stemcut"):
        if glob.glob(os.path.join(harness.MODULE_DIR, f"{module}*.so")):
            assert any(n.startswith(f"{module}.") and n.endswith(".so") for n in names), module

    code = ("import growcalc; print(growcalc.library_path()); "
            "print(repr(growcalc.call('Biomass_stem_pine_Marklund', d=20, h=18))); "
            "print(repr(float(growcalc.evaluate('Biomass_stem_pine_Marklund', d=[20], h=18)[0]))); "
            "print(growcalc.__version__)")
    out = subprocess.run([sys.executable, "-c", code], env=env, cwd=str(tmp_path), check=True,
                         capture_output=True, text=True).stdout.split()
    # The wheel's version and the installed package's both come from CMake's project().
    version = re.search(r"project\(growcalc VERSION ([0-9.]+)",
                        (pathlib.Path(harness.ROOT) / "CMakeLists.txt").read_text()).group(1)
    assert out == [str(target / "growcalc" / "libgrowcalc.so"), "104.64298945189233",
                   "104.64298945189233", version]
    assert os.path.basename(wheel.path).startswith(f"growcalc-{version}-")
    for module in ("goalfun", "stemcut"):
        if any(n.startswith(f"{module}.") for n in names):
            where = subprocess.run([sys.executable, "-c", f"import {module}; print({module}.__file__)"],
                                   env=env, cwd=str(tmp_path), check=True, capture_output=True,
                                   text=True).stdout.strip()
            assert where.startswith(str(target)), where
    run = subprocess.run([str(wheel.script), "call", "Biomass_stem_pine_Marklund", "d=20", "h=0"],
                         env=env, cwd=str(tmp_path), capture_output=True, text=True)
    assert run.returncode == 1 and "h<=0(h=0)" in run.stderr


def growcalc_config(wheel, *options):
    run = subprocess.run([str(wheel.script), "config", *options], env=wheel.env, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    return run.stdout.split()


def flags_for_the_wheel(wheel, how):
    """Compiler and linker flags for the installed wheel's batch engine, and
    the environment that finds it at run time."""
    libdir = str(wheel.site / "growcalc")
    if how == "growcalc config":
        assert growcalc_config(wheel, "--libdir") == [libdir]
        return growcalc_config(wheel, "--cflags", "--libs"), wheel.env
    env = dict(wheel.env, PKG_CONFIG_PATH=growcalc_config(wheel, "--pkgconfigdir")[0], LD_LIBRARY_PATH=libdir)
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "growcalc_batch"], env=env, check=True,
                           capture_output=True, text=True).stdout.split()
    return flags, env


@pytest.mark.parametrize("how", ["growcalc config", "pkg-config"])
def test_c_program_builds_against_the_wheel(wheel, tmp_path, how):
    flags, env = flags_for_the_wheel(wheel, how)
    (tmp_path / "batch.c").write_text(BATCH_C)
    exe = tmp_path / "batch"
    subprocess.run(["gcc", "-std=c99", "-Wall", "-Werror", str(tmp_path / "batch.c"), "-o", str(exe), *flags],
                   check=True, capture_output=True, text=True)
    out = subprocess.run([str(exe)], env=env, check=True, capture_output=True, text=True).stdout
    assert out.splitlines() == ["104.64298945189233 1 0 1 1 [h<=0(h=0) ]", "0 2 1"]


@pytest.mark.skipif(harness.SANITIZED, reason="a program of the sanitizer build needs its runtime")
def test_c_program_builds_against_the_build_tree_with_growcalc_config(tmp_path):
    """In a source checkout, growcalc config points at the build tree: the
    generated header, the engine's header in the source tree, lib/."""
    env = dict(os.environ, GROWCALC_BUILD_DIR=harness.BUILD_DIR,
               PYTHONPATH=os.path.join(harness.ROOT, "python"))
    flags = subprocess.run([sys.executable, "-m", "growcalc", "config", "--cflags", "--libs"], env=env,
                           check=True, capture_output=True, text=True).stdout.split()
    assert f"-L{os.path.abspath(harness.LIB_DIR)}" in flags
    (tmp_path / "batch.c").write_text(BATCH_C)
    exe = tmp_path / "batch"
    subprocess.run(["gcc", "-std=c99", "-Wall", "-Werror", str(tmp_path / "batch.c"), "-o", str(exe), *flags],
                   check=True, capture_output=True, text=True)
    out = subprocess.run([str(exe)], check=True, capture_output=True, text=True).stdout
    assert out.splitlines() == ["104.64298945189233 1 0 1 1 [h<=0(h=0) ]", "0 2 1"]


def test_config_without_a_question_is_a_usage_error(wheel):
    run = subprocess.run([str(wheel.script), "config"], env=wheel.env, capture_output=True, text=True)
    assert run.returncode == 2 and "--cflags" in run.stderr


@pytest.mark.parametrize("how", ["growcalc config", "pkg-config"])
def test_r_package_installs_against_the_wheel(wheel, tmp_path, how):
    """The R package built against a pip-installed growcalc: its configure
    takes the engine's flags from growcalc config or pkg-config."""
    if shutil.which("Rscript") is None:
        pytest.skip("R is not installed (tools/setup.sh installs r-base-dev)")
    env = {k: v for k, v in wheel.env.items()
           if k not in ("GROWCALC_BUILD_DIR", "GROWCALC_BATCH_CFLAGS", "GROWCALC_BATCH_LIBS", "GROWCALC_ENGINE",
                        "PKG_CONFIG_PATH", "MAKEFLAGS")}
    if how == "growcalc config":
        env["GROWCALC_BATCH_CFLAGS"] = " ".join(growcalc_config(wheel, "--cflags"))
        env["GROWCALC_BATCH_LIBS"] = " ".join(growcalc_config(wheel, "--libs"))
    else:
        env.update(GROWCALC_ENGINE="pkg-config", PKG_CONFIG_PATH=growcalc_config(wheel, "--pkgconfigdir")[0])
    source, lib = tmp_path / "r", tmp_path / "library"
    shutil.copytree(os.path.join(harness.ROOT, "r"), source)
    lib.mkdir()
    run = subprocess.run(["R", "CMD", "INSTALL", "--no-docs", "--no-multiarch", "-l", str(lib), str(source)],
                         env=env, capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr
    so = lib / "growcalc" / "libs" / "growcalc.so"
    dynamic = subprocess.run(["readelf", "-d", str(so)], check=True, capture_output=True, text=True).stdout
    assert "libgrowcalc_batch.so" in dynamic and str(wheel.site / "growcalc") in dynamic
    code = ('library(growcalc); cat(sprintf("%.17g", gc_call("Biomass_stem_pine_Marklund", d = 20, h = 18)))')
    out = subprocess.run(["Rscript", "-e", code], env=dict(env, R_LIBS=str(lib)), capture_output=True, text=True)
    assert out.stdout == "104.64298945189233", out.stderr


@pytest.mark.skipif(harness.SANITIZED, reason="the editable install is built once, in the release run")
def test_editable_install_finds_its_native_parts(tmp_path):
    """pip install -e . into a fresh environment that sees this one's
    packages: the package comes from the source tree, the libraries and
    modules from where the install put them, and the command works."""
    pytest.importorskip("scikit_build_core", reason="building the package needs scikit-build-core (requirements-dev.txt)")
    import sysconfig
    env_dir = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--without-pip", str(env_dir)], check=True)
    python = str(env_dir / "bin" / "python")
    site = subprocess.run([python, "-c", "import sysconfig; print(sysconfig.get_paths()['purelib'])"],
                          check=True, capture_output=True, text=True).stdout.strip()
    with open(os.path.join(site, "outer.pth"), "w") as fh:      # numpy, pip, scikit-build-core
        fh.write(sysconfig.get_paths()["purelib"] + "\n")
    env = dict(os.environ, CMAKE_BUILD_PARALLEL_LEVEL=os.environ.get("JOBS", "4"),
               PATH=os.path.dirname(sys.executable) + os.pathsep + os.environ.get("PATH", ""))
    for var in ("GROWCALC_BUILD_DIR", "GROWCALC_LIB_DIR", "GROWCALC_MODULE_DIR", "PYTHONPATH"):
        env.pop(var, None)
    build = subprocess.run([python, "-m", "pip", "install", "--no-build-isolation", "--no-deps", "--no-index",
                            "-q", "-C", f"build-dir={tmp_path / 'build'}", "-e", harness.ROOT],
                           env=env, capture_output=True, text=True)
    assert build.returncode == 0, build.stdout + build.stderr
    code = ("import growcalc, stemcut; print(growcalc.__file__); print(growcalc.library_path()); "
            "print(stemcut.__file__); print(repr(growcalc.call('Biomass_stem_pine_Marklund', d=20, h=18)))")
    out = subprocess.run([python, "-c", code], env=env, cwd=str(tmp_path), check=True,
                         capture_output=True, text=True).stdout.split()
    assert out[0] == os.path.join(harness.ROOT, "python", "growcalc", "__init__.py")
    assert out[1] == os.path.join(site, "growcalc", "libgrowcalc.so")
    assert out[2].startswith(site) and out[3] == "104.64298945189233"
    run = subprocess.run([str(env_dir / "bin" / "growcalc"), "call", "Biomass_stem_pine_Marklund",
                          "d=20", "h=0"], env=env, cwd=str(tmp_path), capture_output=True, text=True)
    assert run.returncode == 1 and "h<=0(h=0)" in run.stderr
