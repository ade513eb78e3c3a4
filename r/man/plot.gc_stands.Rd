\name{plot.gc_stands}
\alias{plot.gc_stands}
\alias{print.gc_stands}
\title{The summary figure of a gc_stands result}
\description{
  Draws the panels of the Python package's summary figure of a stands run
  in base graphics: stems by diameter class and species, mean dry mass by
  component and species, the stands' whole-tree dry mass (a bar per stand
  under 30 stands, else a histogram), the strata by basal area and biomass
  (a point per stratum under 2000 strata, else counts in cells), volume by
  assortment and species, and the stands' thinning status.  Strata with
  data errors (the stands table's \code{data_error} where it has one, else
  the strata with \code{above_range} or \code{below_range} warnings) are
  left out and counted in the caption; axes of many values run to their
  98th percentile; stand ids are shortened to 24 characters (the last three are dots).  The six
  panels read at R's default device size (7 by 7 inches); \code{which}
  draws some of them alone.
}
\usage{
\method{plot}{gc_stands}(x, which = 1:6, ...)
\method{print}{gc_stands}(x, ...)
}
\arguments{
  \item{x}{the result of \code{\link{gc_stands}}.}
  \item{which}{the panels to draw, by number or by name: "stems", "mass",
    "stands", "strata", "volume", "thinning".}
  \item{...}{not used.}
}
\value{\code{x}, invisibly.}
\examples{
\dontrun{
r <- gc_stands(strata)
png("stands.png", width = 7, height = 7, units = "in", res = 100)
plot(r)
dev.off()
plot(r, which = "thinning")
}
}
