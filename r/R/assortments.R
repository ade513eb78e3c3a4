# Bucking of whole tree columns in the batch engine: the stem taper and
# bucking of the stemcut module from the stump, bit for bit what the Python
# package's growcalc.stem.profile() + best_bucking() give tree by tree.  Log
# types: a row per length of an assortment (distinct ids), the smallest top
# diameter over bark.

gc_assortments <- function(trees = NULL, log_types, species = NULL, dbh = NULL, height = NULL,
                           weight = NULL, step = 0.1, threads = 0L) {
  call <- sys.call()
  pick <- function(given, names_, what, needed = TRUE) {
    if (!is.null(given)) return(given)
    hit <- intersect(names_, names(trees))
    if (length(hit)) return(trees[[hit[1]]])
    if (needed) usage_error(sprintf("gc_assortments needs %s (a column %s of trees, or %s = ...)",
                                    what, paste(names_, collapse = " or "), what), call)
    NULL
  }
  species <- code_values(pick(species, "species", "species"), "species_stem", "gc_assortments",
                         "species", call)
  dbh <- pick(dbh, c("dbh", "d"), "dbh")
  height <- pick(height, c("height", "h"), "height")
  weight <- pick(weight, c("weight", "stems"), "weight", needed = FALSE)
  n <- length(species)
  fit <- function(x, what) {
    x <- as.double(x)
    if (length(x) == 1L) x <- rep(x, n)
    if (length(x) != n) usage_error(sprintf("%s has %d values for %d trees", what, length(x), n), call)
    x
  }
  types <- as.matrix(log_types)
  if (is.data.frame(log_types)) {
    cols <- c("id", "min_top", "length", "price")
    if (all(cols %in% names(log_types))) types <- as.matrix(log_types[cols])
  }
  storage.mode(types) <- "double"
  if (ncol(types) != 4L)
    usage_error("log_types: four columns (id, min_top cm over bark, length m, price per m3)", call)
  r <- .Call(C_gcr_assortments, fit(species, "species"), fit(dbh, "dbh"), fit(height, "height"),
             if (is.null(weight)) double(0) else fit(weight, "weight"), types, as.double(step),
             as.integer(threads))
  if (r[[3]] != 0L)
    usage_error(paste0("gc_assortments: ", .Call(C_gcr_error_text, r[[3]]),
                       " (log types need finite numbers, lengths of at least one section (step), ",
                       "distinct ids; step > 0)"), call)
  ids <- format(types[, 1], trim = TRUE)
  v <- r[[1]]
  v[r[[2]] != 1L, ] <- NA_real_
  colnames(v) <- c("stem_volume", "log_volume", "leftover", "value",
                   paste0("volume_", ids), paste0("value_", ids))
  out <- as.data.frame(v)
  out$status <- r[[2]]
  out
}
