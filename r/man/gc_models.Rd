\name{gc_models}
\alias{gc_models}
\alias{gc_describe}
\alias{print.growcalc_model}
\title{The model catalogue}
\description{
  \code{gc_models} lists the models; \code{gc_describe} gives one model's
  inputs, result layout, error texts and notes.  Both read the catalogue the
  package was installed with, the same one the libraries are made from.
}
\usage{
gc_models(subsystem = NULL, library = NULL)

gc_describe(name)

\method{print}{growcalc_model}(x, \dots)
}
\arguments{
  \item{subsystem}{\code{NULL}, or the subsystems to keep (such as
    \code{"biomass"}, \code{"distributions"}).}
  \item{library}{\code{NULL}, or \code{"growcalc"} or \code{"seedcalc"}: keep
    the models that library exports.}
  \item{name}{a model's name.}
  \item{x}{a model description from \code{gc_describe}.}
  \item{\dots}{ignored.}
}
\value{
  \code{gc_models}: a data frame with one row per model: \code{name},
  \code{subsystem}, \code{family}, \code{inputs} (their number), \code{rows}
  (the fixed row count, or the name of the input that bounds it),
  \code{columns}, \code{libraries} and \code{summary}.

  \code{gc_describe}: a list of class \code{growcalc_model} with elements
  \code{name}, \code{summary}, \code{family}, \code{subsystem},
  \code{libraries}, \code{inputs} (a data frame of \code{name}, \code{unit},
  \code{meaning}, \code{codes}, \code{default}, \code{fixed}), \code{columns}
  (a data frame of \code{name} and \code{unit}), \code{rows},
  \code{min_rows}, \code{multiplier}, \code{errors} (the message templates),
  \code{notes} and \code{departures} (lines of text: where the model, and
  the equations it calls, differ from their publications; empty where they
  do not).  An unknown name signals a condition of class
  \code{growcalc_unknown_model} naming the closest names.
}
\seealso{\code{\link{gc_evaluate}}}
\examples{
m <- gc_models(subsystem = "biomass")
head(m[, c("name", "inputs", "rows")])
gc_describe("Biomass_stem_pine_Marklund")
gc_describe("Diameter_distribution_ZRV")$inputs$name
}
\keyword{models}
