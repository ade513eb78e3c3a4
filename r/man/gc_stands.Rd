\name{gc_stands}
\alias{gc_stands}
\alias{gc_stands_write}
\title{Tree lists, biomass, volumes and stand totals of a stand table}
\description{
  Runs a stand table (one row per stratum: a tree group of one species in
  a stand) through the stand kernel of the batch engine, the code that the
  Python package's \code{growcalc.stands} runs: tree lists by diameter
  class (by height class for young strata), class heights, biomass by
  component, volumes and timber assortments, carbon and CO2, plausibility
  warnings, stratum and stand totals with dominant height, thinning status
  and development class.  The tables are bit for bit those of
  \code{growcalc.stands.run} for the same table and options.
  \code{gc_stands_write} writes them into a directory.
}
\usage{
gc_stands(strata, kv = FALSE, yasso = FALSE, log_types = NULL, bucking_step = 0.1,
          carbon_fraction = 0.5, class_width = 2, max_class_count = 60, min_class_N = 1,
          lower_bound = 0, N_model = 0, temperature_sum = 1200, region = 1, soil = 0,
          regeneration_limits = NULL, young_class_width = 0.5, young_classes = 10,
          young_sd_code = 2, strict_ranges = FALSE, strict = FALSE, height = NULL,
          keep = NULL, threads = NULL, chunk = 100000, progress = interactive(),
          model_lists = FALSE, regeneration_weight = 0.5, thinning_type = "below",
          removals = FALSE)

gc_stands_write(strata, dir, ..., format = c("auto", "parquet", "csv"),
                overwrite = FALSE, sheets = FALSE, sheet_stands = NULL)
}
\arguments{
  \item{strata}{a data frame (or a named list of columns) with the columns
    \code{stand}, \code{species}, \code{BA} (m2/ha), \code{D_gM} (cm),
    \code{H_gM} (m), \code{Age} and \code{site}, and optionally
    \code{stratum}, \code{N}, \code{A}, \code{BA_total}, \code{delta_var},
    \code{temperature_sum}, \code{region}, \code{soil}, \code{D_lim},
    \code{T_lim}, \code{H_x}, \code{H_ari}, \code{area} (ha, the stand's:
    its first stratum's that gives one) and \code{regeneration_species}
    (the species of the new stand after a proposed regeneration felling).
    Code columns take codes, names of their code table (any case) or
    factors.  \code{NA} is missing.  Other columns of text, factors or
    numbers are carried through (see \code{keep}).}
  \item{kv}{the stand management group's selector and tree aggregate.}
  \item{yasso}{the tree aggregate with the Yasso fractions (not with \code{kv}).}
  \item{log_types}{\code{NULL} for the default log types, or a data frame
    with the columns \code{species} (the group: "pine", "spruce" or
    "birch"), \code{assortment} (a plain name), \code{min_top} (cm, the
    smallest top diameter over bark), \code{length} (m) and \code{price}
    (per m3): a row per length of an assortment (or per cell of a price
    matrix by top-diameter class and length), each combination of species,
    assortment, \code{min_top} and \code{length} once.  The default table
    cuts sawlogs and pulpwood in customary harvester lengths.}
  \item{bucking_step}{section length of the bucking, m.}
  \item{carbon_fraction}{carbon per dry mass, in (0, 1].}
  \item{class_width, max_class_count, min_class_N, lower_bound, N_model}{the
    diameter distribution selector's technical inputs (cm, count, stems/ha,
    cm; \code{N_model} 0 takes the percent-point models where N is measured).}
  \item{temperature_sum}{degree days for strata without a \code{temperature_sum}.}
  \item{region, soil}{codes or names for strata without the column
    (1 southern Finland; 0 mineral soil).}
  \item{regeneration_limits}{\code{NULL}, or a data frame with the columns
    \code{species}, \code{site} (codes or names), \code{D_lim} (cm) and
    \code{T_lim} (years) for the development classes; strata it has no row
    for get the built-in limits of the silvicultural recommendations.}
  \item{regeneration_weight}{where in the built-in limits' recommended
    ranges the limit lies: 0 the lower, 1 the upper end, 0.5 the middle.}
  \item{model_lists}{\code{TRUE} keeps the diameter models' own tree lists
    (a percent-point list with a measured N keeps N, not BA); by default
    every tree list keeps the stratum's BA and the strata table's
    \code{N_measured} is compared with the list's N (\code{stems}).}
  \item{young_class_width, young_classes, young_sd_code}{the height class
    models of young strata: class width (m) of the Weibull models, classes
    of the normal ones, 1 narrow or another value wide normal distribution.}
  \item{strict_ranges}{every plausibility warning fails its stratum.}
  \item{strict}{signal the first failing stratum as a condition of class
    \code{growcalc_stratum_failed} (a \code{growcalc_model_error}) with
    \code{row}, \code{stage}, \code{model}, \code{text} and \code{inputs}.}
  \item{height}{\code{NULL} for the curve through breast height and the
    median tree, or a \code{function(d, strata)} giving the height (m) of
    each diameter class: \code{d} the mid diameters, \code{strata} a data
    frame of each class's stratum (identifiers, \code{row}, the input columns
    completed as the kernel completes them, the carried columns).}
  \item{keep}{\code{NULL} to carry every column of text, factors or
    numbers that is not an input through to the strata, stands and failures
    tables; or the names of the columns to carry (\code{character()} none).}
  \item{threads}{\code{NULL} (every CPU) or the number of worker threads.}
  \item{chunk}{strata per block; blocks hold whole stands.}
  \item{progress}{show a progress bar (the cli package's where installed).}
  \item{thinning_type}{how a proposed thinning takes its basal area:
    "below" (the thinnest classes first), "above" (the thickest first) or
    "even" (every class the same share of its stems).}
  \item{removals}{list the trees the proposals remove in the
    \code{removals} table.}
  \item{dir}{the directory to write into (made where missing).}
  \item{...}{the arguments of \code{gc_stands}.}
  \item{format}{"parquet" (needs the arrow package), "csv", or "auto":
    Parquet where arrow is installed.}
  \item{overwrite}{replace tables written before.}
  \item{sheets}{\code{TRUE} also writes \code{sheets.pdf}, the stand
    sheets of \code{\link{gc_stand_sheets}}.}
  \item{sheet_stands}{the stands of the sheets (implies \code{sheets}); by
    default the first 200.}
}
\value{
  \code{gc_stands}: a list (of class \code{gc_stands}, with \code{plot()} and
  \code{print()} methods: \code{\link{plot.gc_stands}}) of data frames, \code{trees} (one row per
  class), \code{strata} (the strata that succeeded), \code{stands} (with
  \code{area} and the totals of it, \code{stem_volume_total}, ...),
  \code{failures} (the strata that failed, with stage, model, text and
  their inputs), \code{warnings} (inputs outside their realistic
  ranges), \code{proposals} (one row per stand: \code{operation} "none",
  "thinning" or "regeneration felling", the removal, the stand after it
  and a regeneration felling's new stand), \code{removals} (the removed
  trees by class, with \code{removals = TRUE}) and \code{holding} (one
  row: the sums of the stands' totals).  \code{stand} and \code{stratum} hold the table's identifiers
  (strata numbered 1, 2, ... within their stand where the table has no
  \code{stratum}), \code{row} the stratum's row; rows are in table order,
  stands in order of their first stratum.  Masses are t/ha, volumes m3/ha.

  \code{gc_stands_write}: the paths of the tables and of
  \code{units.csv} (table, column, unit), invisibly.
}
\section{Errors}{
  A table that cannot be read is a \code{growcalc_inventory_error} (also a
  \code{growcalc_usage_error}) naming the column and row; options the
  kernel refuses are \code{growcalc_usage_error}s with its text.  Ctrl-C
  stops the run (\code{growcalc_interrupted}).
}
\examples{
strata <- data.frame(stand = c(1, 1, 2), species = c("pine", "spruce", "pine"),
                     BA = c(14, 6, 9), D_gM = c(24, 18, 16), H_gM = c(20.5, 16.5, 15),
                     Age = c(65, 60, 45), site = c("MT", "MT", "OMT"))
r <- gc_stands(strata, progress = FALSE)
r$stands[c("stand", "ba", "total", "stem_volume", "H_dom")]
gc_stands_write(strata, file.path(tempdir(), "stands"), format = "csv", progress = FALSE)
}
\keyword{models}
