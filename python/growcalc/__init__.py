"""growcalc: the forest models of libgrowcalc and libseedcalc, by name.

    >>> import growcalc
    >>> growcalc.call("Biomass_stem_pine_Marklund", d=20, h=18)
    104.64298945189233

``evaluate`` runs a model over whole arrays or the columns of a DataFrame
in one native call, on every core.

A model of one value answers with a float; a model of rows with a NumPy
structured array, one record per row and one field per result column.  A
model that rejects its inputs raises ModelError carrying its own text.  The
catalogue (``growcalc.models()``, ``growcalc.model(name)``) describes every
model's inputs, units, result layout and error texts.

The libraries are found in GROWCALC_LIB_DIR, a build tree given by
GROWCALC_BUILD_DIR, the installed package, or the source checkout's
build/release; the goalfun and stemcut modules alike (``extension(name)``).
"""

from . import catalogue
from ._calling import (LayoutError, MissingInput, ModelError, UnknownModelError, bind_inputs, call,
                       code_tables, model, models, resolve_inputs, row_capacity)
from ._loader import NativeNotFound, extension, library, library_path
from .batch import Ragged, evaluate, thread_count

from ._version import __version__

__all__ = ["call", "evaluate", "Ragged", "thread_count", "model", "models", "ModelError", "MissingInput",
           "UnknownModelError", "LayoutError",
           "NativeNotFound", "bind_inputs", "resolve_inputs", "code_tables", "row_capacity", "library",
           "library_path",
           "extension", "catalogue", "__version__"]
