"""Finding and loading the native parts: the two model libraries, the batch
engine and the goalfun and stemcut extension modules.

Search order for the libraries (the first directory holding the file wins):

1. ``GROWCALC_LIB_DIR``: a directory given by the user;
2. ``GROWCALC_BUILD_DIR``: a build tree (its ``lib/``);
3. the package's directories (an installed wheel carries the libraries; an
   editable install puts them where the package's ``__path__`` finds them);
4. ``build/release`` of the source checkout the package lives in.

The extension modules follow the same order with ``GROWCALC_MODULE_DIR``
and the build tree's ``modules/``; an installed wheel puts them on the
interpreter's path, so an ordinary import finds them there.

A loaded library is cached once per process; the cache is filled under a
lock, and nothing else here is mutable.
"""

from __future__ import annotations

import ctypes
import importlib
import importlib.machinery
import importlib.util
import os
import sys
import threading
from types import ModuleType

from .catalogue import LIBRARIES

PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))
SOURCE_ROOT = os.path.dirname(os.path.dirname(PACKAGE_DIR))
# The batch engine, found like the model libraries (it runs their exports).
BATCH_LIBRARY = "growcalc_batch"
MODULES = ("goalfun", "stemcut")

_lock = threading.Lock()
_libraries: dict[str, ctypes.CDLL] = {}


class NativeNotFound(ImportError):
    """A library or extension module is in none of the searched places."""


def _build_dirs() -> list[str]:
    dirs = []
    if os.environ.get("GROWCALC_BUILD_DIR"):
        dirs.append(os.environ["GROWCALC_BUILD_DIR"])
    return dirs


def package_dirs() -> list[str]:
    """The package's directories: where its modules are and, in an editable
    install, where the installer put its built parts (the package's
    ``__path__`` holds both)."""
    package = sys.modules.get(__name__.rpartition(".")[0])
    dirs = [os.path.abspath(d) for d in getattr(package, "__path__", None) or []]
    if PACKAGE_DIR not in dirs:
        dirs.append(PACKAGE_DIR)
    return dirs


def library_dirs() -> list[str]:
    """Directories searched for libgrowcalc.so and libseedcalc.so, in order."""
    dirs = []
    if os.environ.get("GROWCALC_LIB_DIR"):
        dirs.append(os.environ["GROWCALC_LIB_DIR"])
    dirs += [os.path.join(d, "lib") for d in _build_dirs()]
    dirs += package_dirs()
    dirs.append(os.path.join(SOURCE_ROOT, "build", "release", "lib"))
    return dirs


def library_path(name: str = "growcalc") -> str:
    """Path of lib<name>.so, the first found in library_dirs()."""
    if name not in LIBRARIES + (BATCH_LIBRARY,):
        raise ValueError(f"unknown library {name!r}; the libraries are "
                         f"{', '.join(LIBRARIES + (BATCH_LIBRARY,))}")
    fname = f"lib{name}.so"
    searched = library_dirs()
    for d in searched:
        path = os.path.join(d, fname)
        if os.path.isfile(path):
            return os.path.abspath(path)
    raise NativeNotFound(
        f"{fname} not found; looked in {', '.join(searched)} "
        "(set GROWCALC_LIB_DIR to the directory that holds it)")


def library(name: str = "growcalc") -> ctypes.CDLL:
    """The loaded library, loaded on first use and then shared."""
    lib = _libraries.get(name)
    if lib is not None:
        return lib
    with _lock:
        lib = _libraries.get(name)
        if lib is None:
            lib = ctypes.CDLL(library_path(name))
            _libraries[name] = lib
    return lib


def module_dirs() -> list[str]:
    dirs = []
    if os.environ.get("GROWCALC_MODULE_DIR"):
        dirs.append(os.environ["GROWCALC_MODULE_DIR"])
    dirs += [os.path.join(d, "modules") for d in _build_dirs()]
    return dirs


def _module_file(directory: str, name: str) -> str | None:
    for suffix in importlib.machinery.EXTENSION_SUFFIXES:
        path = os.path.join(directory, name + suffix)
        if os.path.isfile(path):
            return path
    return None


def _load_from(path: str, name: str) -> ModuleType:
    spec = importlib.util.spec_from_file_location(name, path)
    if spec is None or spec.loader is None:
        raise NativeNotFound(f"{path} cannot be loaded as the {name} module")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    sys.modules[name] = module
    return module


def _is_extension(module: object) -> bool:
    # A source checkout has folders named goalfun/ and stemcut/, which
    # Python would import as empty namespace packages.
    return isinstance(getattr(module, "__loader__", None), importlib.machinery.ExtensionFileLoader)


def extension(name: str) -> ModuleType:
    """The goalfun or stemcut extension module, imported once."""
    if name not in MODULES:
        raise ValueError(f"unknown module {name!r}; the modules are {', '.join(MODULES)}")
    module = sys.modules.get(name)
    if module is not None and _is_extension(module):
        return module
    with _lock:
        module = sys.modules.get(name)
        if module is not None and _is_extension(module):
            return module
        sys.modules.pop(name, None)
        for d in module_dirs():
            path = _module_file(d, name)
            if path:
                return _load_from(path, name)
        try:
            module = importlib.import_module(name)
        except ModuleNotFoundError as exc:
            if exc.name != name:
                raise
        else:
            if _is_extension(module):
                return module
            sys.modules.pop(name, None)
        fallback = os.path.join(SOURCE_ROOT, "build", "release", "modules")
        path = _module_file(fallback, name)
        if path:
            return _load_from(path, name)
        searched = module_dirs() + ["the interpreter's path", fallback]
        raise NativeNotFound(
            f"the {name} extension module was not found; looked in {', '.join(searched)} "
            "(set GROWCALC_MODULE_DIR to the directory that holds it)")
