\name{gc_assortments}
\alias{gc_assortments}
\title{Volume and timber assortments of trees by the best bucking}
\description{
  Cuts every tree into the logs of greatest value with the stem taper curve
  and the bucking of the \code{stemcut} module, in the batch engine on
  several threads.  Each tree's row is bit for bit what the Python package's
  \code{growcalc.stem.profile} and \code{best_bucking} give for it.  Volumes
  are over bark, in m3: the stem from the stump to the top, in sections of
  \code{step} m; the butt log starts at the stump.
}
\usage{
gc_assortments(trees = NULL, log_types, species = NULL, dbh = NULL, height = NULL,
               weight = NULL, step = 0.1, threads = 0L)
}
\arguments{
  \item{trees}{optional data frame or list with columns \code{species},
    \code{dbh} (or \code{d}), \code{height} (or \code{h}) and optionally
    \code{weight} (or \code{stems}).}
  \item{log_types}{a matrix or data frame of four columns (or with columns
    \code{id}, \code{min_top}, \code{length}, \code{price}): identifier,
    smallest top diameter (cm, over bark), length (m), price per m3.  An
    assortment cut in several lengths is a row per length.  Lengths must be
    at least \code{step}, identifiers distinct.}
  \item{species, dbh, height}{species codes (or names of the
    \code{species_stem} code table), breast-height diameters (cm), heights (m).}
  \item{weight}{optional weight of each tree (for example stems/ha) that
    every result is multiplied by.}
  \item{step}{section length, m.}
  \item{threads}{worker threads; 0 takes the CPUs the process may use.}
}
\value{
  A data frame, one row per tree: \code{stem_volume}, \code{log_volume},
  \code{leftover} (stem minus log volume), \code{value}, then
  \code{volume_ID} and \code{value_ID} for each log type, and
  \code{status} (1 bucked; 0 no stem: dbh <= 0, height <= 1.3 m, a value
  missing or a species code that is no whole number; -1 more than 100000
  sections).  Rows of trees that were not bucked are NA.
}
\examples{
types <- rbind(c(1, 15, 4.6, 60), c(2, 6, 3.0, 20))
gc_assortments(log_types = types, species = c(1, 2), dbh = c(22, 30), height = c(19, 24))
}
\keyword{models}
