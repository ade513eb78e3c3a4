\name{gc_evaluate}
\alias{gc_evaluate}
\alias{gc_call}
\title{Evaluate a model over vectors of inputs}
\description{
  \code{gc_evaluate} runs one model of the catalogue over every item of its
  inputs in one native call, on several threads.  \code{gc_call} calls it
  once, with one value per input.
}
\usage{
gc_evaluate(name, data = NULL, ..., multiplier = 1, threads = NULL,
            errors = c("stop", "na", "collect"), library = NULL,
            missing = c("report", "propagate"))

gc_call(name, ..., multiplier = 1, library = NULL, missing = c("report", "propagate"))
}
\arguments{
  \item{name}{the model's name, one string (see \code{\link{gc_models}}).}
  \item{data}{\code{NULL}, a data frame or a list whose columns named like
    the model's inputs are taken as those inputs; other columns are ignored.}
  \item{\dots}{the model's inputs by name: numeric vectors, recycled
    against one another and the columns of \code{data} by R's rules.  They
    override columns of \code{data} of the same name.  Inputs whose values
    come from a code table (see \code{\link{gc_codes}}) also take the codes'
    names, as character vectors or factors.}
  \item{multiplier}{numeric, recycled like an input: the models of one
    value that take a multiplier store their value times it; for any other
    model it must be 1.}
  \item{threads}{\code{NULL} for the engine's default (the environment
    variable \code{GROWCALC_THREADS} when set, else every CPU the process may
    use), or the number of threads.  The result does not depend on it.}
  \item{errors}{what to do with items the model rejects: \code{"stop"}
    signals the first of them as a condition of class
    \code{growcalc_model_error}; \code{"na"} gives them \code{NA} values and
    a status; \code{"collect"} does the same and attaches the models' texts.}
  \item{library}{\code{NULL}, \code{"growcalc"} or \code{"seedcalc"}: the
    library whose export is called (by default libgrowcalc where the model is
    in it).}
  \item{missing}{\code{"report"}: an item with \code{NA} or \code{NaN} in
    an input its model reads is not called; its status is -3 and its text
    names the inputs (\code{"missing input D_gM"}).  \code{"propagate"}
    calls it, and the value passes the model's checks as the model defines
    (a missing code reads as any other value).}
}
\details{
  The items are the elements of the recycled inputs: item \eqn{i} reads the
  \eqn{i}-th value of every input (the \eqn{i}-th row of \code{data}).  Every
  item is one call of the model, with the same numbers as any other call of
  it, bit for bit, whatever the number of threads.  An input of length zero
  gives zero items.

  An item's status is 1 when the model returned its result, 0 when the model
  rejected its inputs, -1 when the item was refused before the call (its row
  bound, such as \code{max_class_count}, is \code{NaN}, infinite or above
  100000), -2 when there was no memory for its rows and -3 when an input
  its model reads is missing (with \code{missing = "report"}).

  The batch stops between chunks of items when the user interrupts R.
}
\value{
  For a model of one value, a numeric vector with one value per item.

  For any other model, a data frame with columns \code{item} (the item's
  index), \code{row} (the row number within the item) and one column per
  column of the model's result, in the model's order and under its names
  made syntactic (\code{mid_diameter} for \code{mid-diameter}; columns the
  model never writes are left out).
  A model of a fixed row count gives every item that many rows (\code{NaN}
  at positions the model leaves unwritten); a model whose rows are bounded
  by an input gives each item the rows the model wrote.

  With \code{errors = "na"} or \code{"collect"} the values of failed items
  are \code{NA}, a data frame has a \code{status} column, a failed item of a
  row-bounded model has one row with \code{row} \code{NA}, and the result
  carries the status of every item as the attribute \code{"status"}.  With
  \code{"collect"} the attribute \code{"errors"} is a data frame of the
  failed items: \code{item}, \code{status} and \code{text}, the model's own
  message text.

  \code{gc_call} gives a single number, or a data frame of the model's
  columns with one row per result row.
}
\section{Conditions}{
  A rejected item (with \code{errors = "stop"}) is signalled as a condition
  of class \code{c("growcalc_model_error", "growcalc_error", "error",
  "condition")} whose fields \code{model}, \code{item}, \code{status},
  \code{text} (the model's own message text, such as \code{"h<=0(h=0) "}) and
  \code{inputs} (the item's inputs by name) describe it; an item with a
  missing input has class \code{growcalc_missing_input} before these.  An unknown model
  name gives class \code{growcalc_unknown_model} (field
  \code{suggestions}); missing, unknown or non-numeric inputs give
  \code{growcalc_usage_error}; all are \code{growcalc_error}s.
}
\seealso{\code{\link{gc_models}}, \code{\link{gc_describe}}, \code{\link{gc_codes}}}
\examples{
gc_call("Biomass_stem_pine_Marklund", d = 20, h = 18)

# Stem biomass of three pines, in tonnes.
gc_evaluate("Biomass_stem_pine_Marklund", d = c(12, 20, 31), h = c(11, 18, 24),
            multiplier = 0.001)

# A stand table: one tree list per stratum, by diameter class.
# Codes by name or number; class_width, max_class_count and min_class_N
# take their defaults.
strata <- data.frame(BA = c(12, 20), BA_total = 32, D_gM = c(14, 24),
                     delta_var = 20, Age = c(35, 60), A = c(28, 52), N = 0,
                     species = c("pine", "spruce"), N_measured = "not_measured",
                     N_model = 0, site = "MT")
classes <- gc_evaluate("Diameter_distribution_ZRV", strata, lower_bound = 0)
head(classes)

# Failed items as NA, with their texts.
r <- gc_evaluate("Biomass_stem_pine_Marklund", d = 20, h = c(18, 0),
                 errors = "collect")
attr(r, "errors")

# The condition of a rejected item.
tryCatch(gc_call("Biomass_stem_pine_Marklund", d = 20, h = 0),
         growcalc_model_error = function(e) e$text)
}
\keyword{models}
