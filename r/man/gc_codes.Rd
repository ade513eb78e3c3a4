\name{gc_codes}
\alias{gc_codes}
\title{Code tables of the catalogue}
\description{
  Inputs such as species or site type are codes.  Where the catalogue names
  the codes of an input, \code{\link{gc_evaluate}} takes the names (in any
  case) as well as the numbers; \code{gc_codes} lists them.
}
\usage{
gc_codes(table = NULL)
}
\arguments{
  \item{table}{\code{NULL}, or the name of a code table.}
}
\value{
  Without \code{table}, the names of the code tables (none when the
  catalogue has no named codes).  With it, a data frame of \code{value},
  \code{name} and \code{label}, one row per code.
}
\seealso{\code{\link{gc_describe}}, whose \code{inputs$codes} names the table of each input.}
\examples{
tables <- gc_codes()
if (length(tables)) gc_codes(tables[1])
}
\keyword{models}
