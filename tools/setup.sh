# Shared set-up of run-example and run-tests; sourced, not run.
#   PYTHON   interpreter the environment (and so the extension modules) is
#            made for; default python3
#   VENV     the project's environment; default .venv in the project
#   GROWCALC_BUILD_ROOT   where the builds go; default build
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PYTHON=${PYTHON:-python3}
VENV=${VENV:-$ROOT/.venv}
BUILD_ROOT=${GROWCALC_BUILD_ROOT:-$ROOT/build}
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}

log() { printf '== %s\n' "$*" >&2; }

# Installs those of the named Debian packages that are missing (as root, or
# through sudo); returns apt's status.
apt_install() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    log "installing ${missing[*]} from Debian's packages"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq &&
        DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq ${APT_EXTRA:-} \
            -o DPkg::Lock::Timeout=600 "${missing[@]}" >/dev/null
}

# C++ libraries and tools; clang and its runtimes (libFuzzer, the
# sanitizers) for the fuzz build.
ensure_system() {
    apt_install g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
}

# R and what the R package needs.  Without them the R package is not
# tested; a failed installation says so and goes on.
ensure_r() {
    apt_install r-base-dev r-cran-jsonlite r-cran-testthat ||
        log "could not install R: the R package will not be tested"
    # R CMD check --as-cran runs checkbashisms (devscripts) over configure and cleanup.
    APT_EXTRA=--no-install-recommends apt_install devscripts ||
        log "could not install devscripts: R CMD check leaves configure and cleanup unchecked"
}

# The project's own Python environment, with the packages it needs.
ensure_venv() {
    if [ ! -x "$VENV/bin/python" ]; then
        log "creating $VENV with $PYTHON"
        "$PYTHON" -m venv "$VENV"
    else
        # The modules are built for the environment's interpreter: refuse an
        # environment made from another one than PYTHON.
        local want have
        want=$("$PYTHON" -c 'import sys; print(sys.version)')
        have=$("$VENV/bin/python" -c 'import sys; print(sys.version)')
        if [ "$want" != "$have" ]; then
            log "$VENV was made for Python $have, not for $PYTHON ($want);"
            log "give this interpreter an environment of its own: VENV=/path/to/new-venv"
            return 1
        fi
    fi
    local stamp="$VENV/.requirements-installed"
    if [ ! -f "$stamp" ] || [ "$ROOT/requirements-dev.txt" -nt "$stamp" ]; then
        log "installing Python packages into $VENV"
        "$VENV/bin/python" -m pip install -q --disable-pip-version-check -r "$ROOT/requirements-dev.txt"
        touch "$stamp"
    fi
    export PATH="$VENV/bin:$PATH"
}

# Configures and builds one preset into $BUILD_ROOT/<preset>.
build_preset() {
    local preset=$1
    log "building $preset"
    cmake -S "$ROOT" --preset "$preset" -B "$BUILD_ROOT/$preset" \
        -DPython3_EXECUTABLE="$VENV/bin/python" >"$BUILD_ROOT/logs/$preset.configure.log" 2>&1 \
        || { cat "$BUILD_ROOT/logs/$preset.configure.log" >&2; return 1; }
    cmake --build "$BUILD_ROOT/$preset" -j "$JOBS" >"$BUILD_ROOT/logs/$preset.build.log" 2>&1 \
        || { tail -n 60 "$BUILD_ROOT/logs/$preset.build.log" >&2; return 1; }
}

setup_all() {
    ensure_system
    ensure_venv
    mkdir -p "$BUILD_ROOT/logs"
}
