\name{growcalc-package}
\alias{growcalc-package}
\alias{growcalc}
\docType{package}
\title{Forest models over whole vectors of trees and stands}
\description{
  The models of the growcalc libraries (diameter and height distributions,
  component biomass and tree aggregates, stand management rules, stand
  initialisation values) called by name over vectors and data frames.
  \code{\link{gc_evaluate}} runs a model over every item in one native call
  on several threads; \code{\link{gc_call}} calls it once;
  \code{\link{gc_models}}, \code{\link{gc_describe}} and
  \code{\link{gc_codes}} show the catalogue.  \code{\link{gc_stands}}
  runs a stand table through the engine's stand kernel (tree lists,
  biomass, volumes, stand totals), the code of the Python package's
  stands pipeline.

  Units: diameters in cm, heights in m, basal area in m2/ha, stem numbers
  per hectare, ages in years, dry masses in kg.
}
\details{
  The package is built against the batch library \code{libgrowcalc_batch},
  found at installation through the environment variable
  \code{GROWCALC_BUILD_DIR} (a growcalc build tree such as
  \code{build/release}) or \code{pkg-config growcalc_batch}.
}
\keyword{package}
