# Stand tables to tree lists, biomass, volumes and stand totals: the stand
# kernel of the batch engine, the code the Python package's growcalc.stands
# runs, over blocks of whole stands.  R prepares the table (codes by name,
# identifiers, stratum numbers, the columns carried through) and puts the
# caller's identifiers into the kernel's tables; every number and text comes
# from the kernel.

.stands <- new.env(parent = emptyenv())

# The kernel's defaults and input columns (gcb_stands_options_init).
stand_kernel <- function() {
  if (is.null(.stands$defaults)) .stands$defaults <- .Call(C_gcr_stands_defaults)
  .stands$defaults
}

# Columns a stand table must have (the stand and the inputs the kernel's
# contract, the catalogue's stand schema, names required), and the code
# tables of the code columns.
stand_required <- function() {
  inputs <- catalogue()$stand_schema$inputs
  c("stand", vapply(Filter(function(i) isTRUE(i$required), inputs), `[[`, "", "name"))
}
STAND_CODES <- c(species = "species", site = "site_type", region = "region", soil = "soil",
                 regeneration_species = "species")
LOG_GROUPS <- c("pine", "spruce", "birch")
# How a proposed thinning takes its basal area (GCB_THINNING_*, in its order).
THINNING_TYPES <- c("below", "above", "even")

inventory_error <- function(message, call) {
  stop(growcalc_condition(c("growcalc_inventory_error", "growcalc_usage_error"), message, call))
}

# "row 3" of the caller's table (rows from 1).
row_text <- function(k) paste("row", k)

stand_column_hint <- function(column, spare) {
  same <- spare[tolower(spare) == tolower(column)]
  if (!length(same) && length(spare)) {
    d <- drop(adist(column, spare, ignore.case = TRUE))
    same <- spare[d <= max(1L, nchar(column) %/% 3L)][order(d[d <= max(1L, nchar(column) %/% 3L)])]
  }
  if (length(same)) sprintf("%s (is it '%s'?)", column, same[1]) else column
}

# A column of numbers: numbers as they are, text read as numbers (or, for a
# code column, names of its code table); missing values (NA, missing
# texts) NaN, as the kernel takes them; true/false values and dates refused.
stand_numbers <- function(name, x, call) {
  if (is.logical(x) && !all(is.na(x)))
    inventory_error(sprintf("strata, column %s: holds true/false values, not numbers", name), call)
  if (inherits(x, c("Date", "POSIXt", "difftime")))
    inventory_error(sprintf("strata, column %s: holds dates or times, not numbers", name), call)
  if (is.factor(x)) x <- as.character(x)
  if (is.numeric(x) || is.logical(x)) {
    x <- as.double(x)
    x[is.na(x)] <- NaN
    return(x)
  }
  if (!is.character(x))
    inventory_error(sprintf("strata, column %s: holds %s, not numbers", name, class(x)[1]), call)
  text <- trimws(x)
  text[is_missing_cell(text)] <- NA_character_
  out <- suppressWarnings(as.double(text))
  bad <- is.na(out) & !is.na(text)
  table <- STAND_CODES[name]
  if (any(bad) && !is.na(table)) {
    out[bad] <- code_lookup(text[bad], table)
    bad <- is.na(out) & !is.na(text)
  }
  if (any(bad)) {
    k <- which(bad)[1]
    what <- if (is.na(table)) "a number" else
      sprintf("a number or a name of %s%s (%s)", table, code_hint(text[k], table),
              paste(code_names(table), collapse = ", "))
    inventory_error(sprintf("strata %s, column %s: '%s' is not %s", row_text(k), name, x[k], what), call)
  }
  out[is.na(out)] <- NaN
  out
}

# Identifiers as they are (numbers, text, factors); never true/false or dates.
stand_identifiers <- function(name, x, call) {
  if (is.logical(x) || inherits(x, c("Date", "POSIXt", "difftime"))) {
    what <- if (is.logical(x)) "true/false values" else "dates or times"
    inventory_error(sprintf("strata, column %s: holds %s, not identifiers", name, what), call)
  }
  if (!is.atomic(x) || !is.null(dim(x)))
    inventory_error(sprintf("strata, column %s: holds %s, not identifiers", name, class(x)[1]), call)
  x
}

show_id <- function(v) if (is.character(v) || is.factor(v)) sprintf("'%s'", v) else format(v)

# The columns carried through (keep: names, or NULL for every other column
# of text, factors or numbers).
kept_columns <- function(strata, keep, used, call) {
  if (is.null(keep)) {
    spare <- setdiff(names(strata), used)
    carried <- vapply(spare, function(c) {
      x <- strata[[c]]
      is.null(dim(x)) && (is.character(x) || is.factor(x) || is.numeric(x))
    }, NA)
    return(spare[carried])
  }
  if (!is.character(keep)) usage_error("keep is NULL or the names of columns to carry through", call)
  keep <- keep[nzchar(keep)]
  missing <- setdiff(keep, names(strata))
  if (length(missing)) {
    close <- suggest_names(missing[1], names(strata), 3L)
    hint <- if (length(close)) paste0("; did you mean ", paste(close, collapse = ", "), "?") else ""
    usage_error(sprintf("keep: no column '%s' in strata%s", missing[1], hint), call)
  }
  keep
}

# The stand table checked and completed: list(inputs (the kernel's columns,
# NULL where absent), stand and stratum identifiers, stand codes 1, 2, ...
# in order of first appearance, the columns carried through).
prepare_strata <- function(strata, keep, call) {
  if (is.matrix(strata)) strata <- as.data.frame(strata, stringsAsFactors = FALSE)
  if (!is.list(strata) || is.null(names(strata)) && length(strata))
    usage_error("strata must be a data frame (or a named list of columns) of the stand table", call)
  if (!length(strata)) inventory_error("strata: no columns", call)
  lengths <- vapply(strata, NROW, 0)
  if (any(lengths != lengths[1]))
    usage_error("strata: the columns must have one length", call)
  inputs <- stand_kernel()$inputs
  required <- stand_required()
  missing <- setdiff(required, names(strata))
  if (length(missing)) {
    spare <- setdiff(names(strata), c("stratum", inputs))
    hints <- vapply(missing, stand_column_hint, "", spare = spare)
    inventory_error(sprintf("strata: missing column%s %s; the stand table needs %s",
                            if (length(missing) > 1) "s" else "", paste(hints, collapse = ", "),
                            paste(required, collapse = ", ")), call)
  }
  n <- lengths[[1]]
  if (n == 0) inventory_error("strata: no strata (the table has columns but no rows)", call)
  stand <- stand_identifiers("stand", strata[["stand"]], call)
  blank <- is.na(stand) | (is.character(stand) | is.factor(stand)) & is_missing_cell(as.character(stand))
  if (any(blank))
    inventory_error(sprintf("strata %s, column stand: no stand identifier", row_text(which(blank)[1])), call)
  codes <- match(stand, unique(stand))
  by_stand <- order(codes, method = "radix")      # stable: table order within a stand
  if ("stratum" %in% names(strata)) {
    stratum <- stand_identifiers("stratum", strata[["stratum"]], call)
    # a pair given twice lies next to its twin once sorted (NA equal to NA)
    o <- order(codes, stratum, method = "radix")
    a <- stratum[o][-1]
    b <- stratum[o][-n]
    again <- codes[o][-1] == codes[o][-n] & ifelse(is.na(a) | is.na(b), is.na(a) & is.na(b), a == b)
    if (any(again)) {
      twice <- logical(n)
      twice[o[c(again, FALSE) | c(FALSE, again)]] <- TRUE
      first <- which(twice)[1]
      same <- which(twice & codes == codes[first] & stratum %in% stratum[first])
      inventory_error(sprintf(
        "strata: stand %s, stratum %s is given twice (%s); a stratum is counted into its stand once",
        show_id(stand[first]), show_id(stratum[first]), paste(row_text(same[1:2]), collapse = " and ")),
        call)
    }
  } else {     # 1, 2, ... within the stand
    sorted <- codes[by_stand]
    first <- cummax(ifelse(c(TRUE, sorted[-1] != sorted[-n]), seq_len(n), 0L))
    stratum <- integer(n)
    stratum[by_stand] <- seq_len(n) - first + 1L
  }
  columns <- lapply(inputs, function(c) if (c %in% names(strata)) stand_numbers(c, strata[[c]], call))
  names(columns) <- inputs
  kept <- kept_columns(strata, keep, c("stand", "stratum", "row", inputs), call)
  list(inputs = columns, stand = stand, stratum = stratum, codes = codes, by_stand = by_stand, n = n,
       kept = lapply(stats::setNames(kept, kept), function(c) strata[[c]]))
}

# Options as the kernel's C glue takes them, checked for their kinds (the
# kernel checks their values and says what is wrong).
stand_options <- function(a, call) {
  one_number <- function(name) {
    v <- a[[name]]
    if (!is.numeric(v) || length(v) != 1L || is.na(v)) usage_error(sprintf("%s must be one number", name), call)
    as.double(v)
  }
  count <- function(name) {
    v <- one_number(name)
    if (v != round(v) || abs(v) > .Machine$integer.max) usage_error(sprintf("%s must be a whole number", name), call)
    as.integer(v)
  }
  flag <- function(name) {
    v <- a[[name]]
    if (!is.logical(v) || length(v) != 1L || is.na(v)) usage_error(sprintf("%s must be TRUE or FALSE", name), call)
    as.integer(v)
  }
  threads <- a$threads
  if (is.null(threads)) threads <- 0L
  else if (!is.numeric(threads) || length(threads) != 1L || is.na(threads) || threads < 1 ||
           threads != round(threads) || threads > .Machine$integer.max)
    usage_error("threads is NULL (every CPU) or a whole number of at least 1", call)
  list(threads = as.integer(threads), kv = flag("kv"), yasso = flag("yasso"),
       class_width = one_number("class_width"), max_class_count = count("max_class_count"),
       min_class_N = one_number("min_class_N"), lower_bound = one_number("lower_bound"),
       N_model = one_number("N_model"), temperature_sum = one_number("temperature_sum"),
       strict_ranges = flag("strict_ranges"), log_types = stand_log_types(a$log_types, call),
       bucking_step = one_number("bucking_step"), carbon_fraction = one_number("carbon_fraction"),
       region = code_option(a$region, "region", call), soil = code_option(a$soil, "soil", call),
       regeneration_limits = regeneration_limits(a$regeneration_limits, call),
       young_class_width = one_number("young_class_width"), young_classes = count("young_classes"),
       young_sd_code = one_number("young_sd_code"), model_lists = flag("model_lists"),
       regeneration_weight = one_number("regeneration_weight"),
       thinning_type = thinning_type(a$thinning_type, call), removals = flag("removals"))
}

thinning_type <- function(v, call) {
  if (!is_string(v) || !v %in% THINNING_TYPES)
    usage_error(sprintf("thinning_type is one of %s", paste(sprintf("\"%s\"", THINNING_TYPES), collapse = ", ")),
                call)
  match(v, THINNING_TYPES) - 1L
}

code_option <- function(v, table, call) {
  if ((is.character(v) || is.factor(v)) && length(v) == 1L) {
    code <- code_lookup(trimws(as.character(v)), table)
    if (is.na(code)) code <- suppressWarnings(as.double(v))
    if (is.na(code))
      usage_error(sprintf("%s: no %s code named '%s'%s (names: %s)", table, table, v,
                          code_hint(as.character(v), table), paste(code_names(table), collapse = ", ")), call)
    return(code)
  }
  if (!is.numeric(v) || length(v) != 1L || is.na(v)) usage_error(sprintf("%s must be one code", table), call)
  as.double(v)
}

# Log types: a data frame of species (pine, spruce or birch), assortment,
# min_top (cm, over bark), length (m) and price (per m3), a row per length
# of an assortment; NULL for the default table.
stand_log_types <- function(types, call) {
  if (is.null(types)) return(NULL)
  want <- c("species", "assortment", "min_top", "length", "price")
  if (!is.list(types) || !all(want %in% names(types)))
    usage_error(sprintf("log_types: a data frame with the columns %s (min_top: smallest top diameter, cm over bark)",
                        paste(want, collapse = ", ")), call)
  group <- match(tolower(trimws(as.character(types$species))), LOG_GROUPS)
  if (anyNA(group)) {
    k <- which(is.na(group))[1]
    usage_error(sprintf("log types row %d: species '%s' is not one of %s", k - 1L, types$species[k],
                        paste(LOG_GROUPS, collapse = ", ")), call)
  }
  numbers <- lapply(types[want[3:5]], function(x) suppressWarnings(as.double(as.character(x))))
  unread <- Reduce(`|`, Map(function(v, x) is.na(v) & !is.na(x), numbers, types[want[3:5]]))
  if (any(unread))
    usage_error(sprintf("log types row %d: min_top (cm over bark), length (m) and price must be numbers",
                        which(unread)[1] - 1L), call)
  list(group = group - 1L, assortment = as.character(types$assortment), min_top = numbers$min_top,
       length = numbers$length, price = numbers$price)
}

# Regeneration limits: a data frame of species and site (codes or names),
# D_lim (cm) and T_lim (years); NULL for none.
regeneration_limits <- function(limits, call) {
  if (is.null(limits)) return(NULL)
  want <- c("species", "site", "D_lim", "T_lim")
  if (!is.list(limits) || !all(want %in% names(limits)))
    usage_error(sprintf("regeneration_limits: a data frame with the columns %s", paste(want, collapse = ", ")),
                call)
  m <- cbind(stand_numbers("species", limits$species, call), stand_numbers("site", limits$site, call),
             stand_numbers("D_lim", limits$D_lim, call), stand_numbers("T_lim", limits$T_lim, call))
  storage.mode(m) <- "double"
  m
}

# The first failure of a block as the condition of a strict run.
stand_failed <- function(f, call) {
  k <- 1L
  stage <- f$stage[k]
  model <- f$model[k]
  text <- f$text[k]
  inputs <- unlist(lapply(stand_kernel()$inputs, function(c) f[[c]][k]))
  names(inputs) <- stand_kernel()$inputs
  message <- sprintf("stratum in row %d failed at the %s stage: %s%s", f$row[k] + 1L, stage,
                     if (nzchar(model) && model != stage) paste0(model, ": ") else "", trimws(text))
  growcalc_condition(c("growcalc_stratum_failed", "growcalc_model_error"), message, call,
                     model = if (nzchar(model)) model else stage, row = f$row[k] + 1L, stage = stage,
                     text = text, inputs = inputs[!is.na(inputs)])
}

# One block of whole stands (positions `at` of the prepared table) through
# the kernel: its tables, each row naming its stratum (the stands
# table: the stand's first stratum) by its row in the table, from 0.
run_block <- function(p, at, options, height, height_name, call) {
  inputs <- lapply(p$inputs, function(v) if (!is.null(v)) v[at])
  begun <- .Call(C_gcr_stands_begin, unname(inputs), as.double(p$codes[at]), as.double(at - 1L), options)
  stand_status(begun, call)
  heights <- NULL
  if (!is.null(height)) {
    classes <- .Call(C_gcr_stands_classes, begun$value)
    of <- at[classes$stratum + 1]
    # the inputs as the kernel completed them (N, A, BA_total, delta_var, temperature_sum)
    completed <- Filter(Negate(is.null), .Call(C_gcr_stands_inputs, begun$value, length(at)))
    frame <- c(list(stand = p$stand[of], stratum = p$stratum[of], row = of),
               lapply(completed, function(v) v[classes$stratum + 1]), lapply(p$kept, function(v) v[of]))
    heights <- height(classes$d, list2DF(frame))
    if (!is.numeric(heights) || length(heights) != length(classes$d))
      usage_error(sprintf("the height function returned %s for %d diameters",
                          if (is.numeric(heights)) paste(length(heights), "values") else class(heights)[1],
                          length(classes$d)), call)
    heights <- as.double(heights)
  }
  done <- .Call(C_gcr_stands_finish, begun$value, heights, height_name, length(at))
  stand_status(done, call)
  tables <- done$value
  # a stand is named by the block position of its first stratum: its row, from 0
  for (t in c("stands", "proposals")) tables[[t]]$stand <- at[tables[[t]]$stand + 1] - 1L
  tables
}

stand_status <- function(r, call) {
  if (r$status == 0L) return(invisible())
  if (identical(r$status, 6L)) interrupted("gc_stands", call)
  text <- if (nzchar(r$error)) r$error else .Call(C_gcr_error_text, r$status)
  # GCB_INTERNAL_ERROR: a fault of the library, not of the input
  if (identical(r$status, 7L))
    stop(growcalc_condition("growcalc_internal_error",
                            paste0("gc_stands: ", text, " (please report it to the package's maintainers)"),
                            call, status = r$status))
  if (identical(r$status, 1L) || nzchar(r$error)) usage_error(text, call)
  stop(growcalc_condition("growcalc_engine_error", paste0("gc_stands: ", text), call, status = r$status))
}

# Blocks of whole stands of about `chunk` strata: positions into the table
# (order_: the table's rows stand by stand, in order of their first
# stratum), each block's in that order.
stand_blocks <- function(codes, order_, chunk) {
  sorted <- codes[order_]
  n <- length(codes)
  starts <- integer()
  at <- 1L
  while (at <= n) {
    starts <- c(starts, at)
    end <- at + chunk
    if (end > n) break
    # the first stratum of a new stand at or after `end`
    while (end <= n && sorted[end] == sorted[end - 1L]) end <- end + 1L
    at <- end
  }
  ends <- c(starts[-1] - 1L, n)
  lapply(seq_along(starts), function(k) order_[starts[k]:ends[k]])
}

progress_bar <- function(total, show) {
  if (!show) return(list(update = function(done) NULL, close = function() NULL))
  if (requireNamespace("cli", quietly = TRUE)) {
    id <- cli::cli_progress_bar("gc_stands", total = total, .auto_close = FALSE)
    return(list(update = function(done) cli::cli_progress_update(set = done, id = id),
                close = function() cli::cli_progress_done(id = id)))
  }
  bar <- utils::txtProgressBar(min = 0, max = max(total, 1), style = 3)
  list(update = function(done) utils::setTxtProgressBar(bar, done), close = function() close(bar))
}

# The blocks' tables (blocks$parts) joined: one vector per column, the
# kernel's positions replaced by the caller's identifiers and the carried
# columns appended.  Each block's table is let go once it is joined.
join_tables <- function(blocks, p, regrouped, every = 1L) {
  out <- list()
  # the holding: the blocks' sums added in block order (as the Python package adds them)
  holding <- Reduce(function(a, b) Map(`+`, a, b), lapply(blocks$parts, function(b) b$holding))
  for (t in c("trees", "strata", "stands", "failures", "warnings", "proposals", "removals")) {
    cols <- names(blocks$parts[[1]][[t]])
    table <- lapply(stats::setNames(cols, cols),
                    function(c) unlist(lapply(blocks$parts, function(b) b[[t]][[c]]), use.names = FALSE))
    for (k in seq_along(blocks$parts)) blocks$parts[[k]][t] <- list(NULL)
    if (t == "trees" && every != 1L) {
      # the tree lists of every N-th stand, in the order of their first stratum
      keep <- if (every == 0L) logical(length(table$row)) else (p$codes[table$row + 1L] - 1L) %% every == 0L
      table <- lapply(table, function(v) v[keep])
    }
    if (t %in% c("stands", "proposals")) {
      at <- table$stand + 1
    } else {
      at <- table$row + 1L
      table$row <- as.integer(at)
      table$stratum <- p$stratum[at]
    }
    table$stand <- p$stand[at]
    if (t %in% c("strata", "stands", "failures"))    # the table's own column of a name stays
      for (c in setdiff(names(p$kept), names(table))) table[[c]] <- p$kept[[c]][at]
    names(table) <- r_names(names(table))
    table <- list2DF(table)
    if (regrouped && !t %in% c("stands", "proposals") && nrow(table)) {
      table <- table[order(table$row, method = "radix"), , drop = FALSE]
      rownames(table) <- NULL
    }
    out[[t]] <- table
  }
  out$holding <- list2DF(stats::setNames(holding, r_names(names(holding))))
  out
}

gc_stands <- function(strata, kv = FALSE, yasso = FALSE, log_types = NULL, bucking_step = 0.1,
                      carbon_fraction = 0.5, class_width = 2, max_class_count = 60, min_class_N = 1,
                      lower_bound = 0, N_model = 0, temperature_sum = 1200, region = 1, soil = 0,
                      regeneration_limits = NULL, young_class_width = 0.5, young_classes = 10,
                      young_sd_code = 2, strict_ranges = FALSE, strict = FALSE, height = NULL,
                      keep = NULL, threads = NULL, chunk = 100000, progress = interactive(),
                      model_lists = FALSE, regeneration_weight = 0.5, thinning_type = "below",
                      removals = FALSE, tree_lists = "all") {
  call <- short_call("gc_stands")
  every <- tree_lists_every(tree_lists, call)
  height_name <- if (is.null(height)) "median_tree_height" else
    if (is.name(substitute(height))) deparse(substitute(height)) else "height"
  if (!is.null(height) && !is.function(height))
    usage_error("height is NULL (the median tree curve) or a function(d, strata)", call)
  if (!is.numeric(chunk) || length(chunk) != 1L || is.na(chunk) || chunk < 1)
    usage_error("chunk must be a number of strata of at least 1", call)
  if (!is.logical(strict) || length(strict) != 1L || is.na(strict))
    usage_error("strict must be TRUE or FALSE", call)
  options <- stand_options(as.list(environment()), call)
  p <- prepare_strata(strata, keep, call)
  blocks <- stand_blocks(p$codes, p$by_stand, ceiling(chunk))
  regrouped <- is.unsorted(p$codes)
  bar <- progress_bar(p$n, isTRUE(progress))
  on.exit(bar$close())
  done <- new.env(parent = emptyenv())
  done$parts <- vector("list", length(blocks))
  strata_done <- 0
  for (k in seq_along(blocks)) {
    tables <- run_block(p, blocks[[k]], options, height, height_name, call)
    if (strict && length(tables$failures$row)) stop(stand_failed(tables$failures, call))
    done$parts[[k]] <- tables
    rm(tables)
    strata_done <- strata_done + length(blocks[[k]])
    bar$update(strata_done)
  }
  structure(join_tables(done, p, regrouped, every), class = "gc_stands")   # plot() and print() methods in plot.R
}

# Columns of the tree table that gc_stands_write leaves out (as growcalc.stands
# writes it): the stratum's row, species and species_name, and ba, total,
# carbon and CO2, which the stored columns give exactly (see ?gc_stands).
derived_tree_columns <- c("row", "species", "species_name", "ba", "total", "carbon", "CO2")

# tree_lists of gc_stands: "all" 1, "none" 0, "sample:N" N (every N-th stand).
tree_lists_every <- function(tree_lists, call) {
  if (is.character(tree_lists) && length(tree_lists) == 1L && !is.na(tree_lists)) {
    if (tree_lists == "all") return(1L)
    if (tree_lists == "none") return(0L)
    n <- sub("^sample:", "", tree_lists)
    if (n != tree_lists && grepl("^[0-9]+$", n) && as.numeric(n) >= 1 && as.numeric(n) < .Machine$integer.max)
      return(as.integer(n))
  }
  usage_error(paste("tree_lists is \"all\", \"none\" or \"sample:N\" (the tree lists of every N-th",
                    "stand, N a whole number of at least 1)"), call)
}

# The column of the catalogue's stand schema of that name among a table's
# columns: an exact name first, else the column per assortment with the most
# fixed text (volume_x_total is volume_{assortment}_total); NULL for none.
schema_column <- function(columns, column, marker) {
  best <- NULL
  fixed <- -1L
  for (c in columns) {
    if (identical(c$name, column)) return(c)
    at <- regexpr(marker, c$name, fixed = TRUE)
    if (at < 0) next
    head <- substr(c$name, 1L, at - 1L)
    tail <- substring(c$name, at + nchar(marker))
    if (nchar(column) > nchar(head) + nchar(tail) && startsWith(column, head) && endsWith(column, tail) &&
        nchar(head) + nchar(tail) > fixed) {
      best <- c
      fixed <- nchar(head) + nchar(tail)
    }
  }
  best
}

# The unit of a column of the stand tables ("" where it has none or the
# column is carried through), from the catalogue's stand schema; without a
# table, that of the first table that has the column.
stand_unit <- function(column, table = "") {
  schema <- catalogue()$stand_schema
  tables <- if (table %in% names(schema$tables)) schema$tables[table] else schema$tables
  for (columns in tables) {
    c <- schema_column(columns, column, schema$assortment)
    if (!is.null(c)) return(c$unit)
  }
  ""
}

# Doubles as text that reads back to the same double: 15 significant
# digits where they do, else 17; missing values empty.
exact_text <- function(x) {
  out <- character(length(x))
  known <- !is.na(x)
  short <- sprintf("%.15g", x[known])
  inexact <- as.double(short) != x[known]
  short[inexact] <- sprintf("%.17g", x[known][inexact])
  out[known] <- short
  out
}

write_csv_table <- function(table, path) {
  for (c in names(table)) if (is.double(table[[c]])) table[[c]] <- exact_text(table[[c]])
  utils::write.csv(table, path, row.names = FALSE, na = "", fileEncoding = "UTF-8")
}

# arrow's write_parquet where the arrow package is installed, else NULL.
# arrow is an optional package the DESCRIPTION does not name: Debian ships
# none, and a package named there must be installed where the package is
# checked.
parquet_writer <- function() {
  arrow <- "arrow"
  if (!requireNamespace(arrow, quietly = TRUE)) return(NULL)
  getExportedValue(arrow, "write_parquet")
}

gc_stands_write <- function(strata, dir, ..., format = c("auto", "parquet", "csv"), overwrite = FALSE,
                            sheets = FALSE, sheet_stands = NULL) {
  call <- short_call("gc_stands_write")
  format <- choose(format, c("auto", "parquet", "csv"), "format", call)
  write_parquet <- parquet_writer()
  has_arrow <- !is.null(write_parquet)
  if (format == "auto") format <- if (has_arrow) "parquet" else "csv"
  if (format == "parquet" && !has_arrow)
    stop(growcalc_condition("growcalc_environment_error",
                            "format = \"parquet\" needs the arrow package; format = \"csv\" needs none", call))
  if (!is_string(dir)) usage_error("dir is the directory to write into (one string)", call)
  tables <- gc_stands(strata, ...)
  # the written tree table leaves out what the strata table and the other columns give back exactly
  tables$trees <- tables$trees[setdiff(names(tables$trees), derived_tree_columns)]
  files <- c(paste0(names(tables), if (format == "csv") ".csv" else ".parquet"), "units.csv",
             if (isTRUE(sheets) || !is.null(sheet_stands)) "sheets.pdf")
  paths <- file.path(dir, files)
  if (!overwrite && any(file.exists(paths)))
    usage_error(sprintf("%s exists (overwrite = TRUE replaces it)", paths[file.exists(paths)][1]), call)
  if (!dir.exists(dir) && !dir.create(dir, recursive = TRUE))
    stop(growcalc_condition("growcalc_environment_error", sprintf("cannot make the directory %s", dir), call))
  # every file is written beside its place and moved into it
  partial <- tempfile(".growcalc-stands-", tmpdir = dir)
  dir.create(partial)
  on.exit(unlink(partial, recursive = TRUE))
  units <- do.call(rbind, lapply(names(tables), function(t) {
    columns <- names(tables[[t]])
    data.frame(table = rep(t, length(columns)), column = columns,
               unit = vapply(columns, stand_unit, "", table = t), stringsAsFactors = FALSE)
  }))
  for (k in seq_along(tables)) {
    target <- file.path(partial, files[k])
    if (format == "csv") write_csv_table(tables[[k]], target)
    else write_parquet(tables[[k]], target)
  }
  utils::write.csv(units, file.path(partial, "units.csv"), row.names = FALSE, fileEncoding = "UTF-8")
  if ("sheets.pdf" %in% files) gc_stand_sheets(tables, file.path(partial, "sheets.pdf"), sheet_stands)
  if (!all(file.rename(file.path(partial, files), paths)))
    stop(growcalc_condition("growcalc_environment_error", sprintf("cannot write into %s", dir), call))
  invisible(stats::setNames(paths, c(names(tables), "units", if ("sheets.pdf" %in% files) "sheets")))
}
