\name{plot.gc_stands}
\alias{plot.gc_stands}
\alias{print.gc_stands}
\alias{gc_stand_sheets}
\title{The summary figure and stand sheets of a gc_stands result}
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
gc_stand_sheets(x, file, stands = NULL)
}
\arguments{
  \item{x}{the result of \code{\link{gc_stands}}.}
  \item{which}{the panels to draw, by number or by name: "stems", "mass",
    "stands", "strata", "volume", "thinning".}
  \item{...}{not used.}
  \item{file}{the PDF to write.}
  \item{stands}{the ids of the stands to draw, in that order; by default
    the first 200 (at most 200).}
}
\details{
  \code{gc_stand_sheets} writes one A4 page per stand, as the Python
  package's stand sheets: the stand's variables (main species, age, site
  type, development class by name, basal area, stems, mean diameter and
  height, dominant height, stem volume, value, dry mass, carbon, CO2,
  thinning status, and the proposed operation where the result has
  proposals), its tree list by 2 cm diameter class and species, its height
  curve, its volume by assortment and its plausibility warnings.
}
\value{\code{x}, invisibly; \code{gc_stand_sheets}: \code{file}, invisibly.}
\examples{
\dontrun{
r <- gc_stands(strata)
png("stands.png", width = 7, height = 7, units = "in", res = 100)
plot(r)
dev.off()
plot(r, which = "thinning")
gc_stand_sheets(r, "sheets.pdf", stands = c("A", "B"))
}
}
