# The model catalogue as the package carries it (inst/models/catalogue.json,
# made from the project's catalogue by tools/gen_r_catalogue.py).  It is
# read once, on first use, into the environment below.

.catalogue <- new.env(parent = emptyenv())

catalogue <- function() {
  if (is.null(.catalogue$models)) {
    path <- system.file("models", "catalogue.json", package = "growcalc", mustWork = TRUE)
    doc <- jsonlite::fromJSON(path, simplifyVector = FALSE)
    names(doc$models) <- vapply(doc$models, `[[`, "", "name")
    .catalogue$tables <- doc$code_tables
    .catalogue$stand_schema <- doc$stand_schema
    .catalogue$models <- doc$models
  }
  .catalogue
}

# The texts of a missing cell as they are compared (the catalogue's stand
# schema): a cell is missing when its text, stripped of the white space
# around it and in lower case, is one of these.
missing_cells <- function() unlist(catalogue()$stand_schema$missing_cells)

# Whether each text of a character vector is a missing cell (NA is).
is_missing_cell <- function(text) is.na(text) | tolower(trimws(text)) %in% missing_cells()

# The closest model names to a misspelt one, best first.
suggest_names <- function(name, names, n = 5L) {
  if (!length(names)) return(character())
  folded <- tolower(names)
  target <- tolower(name)
  distance <- drop(adist(target, folded))
  close <- names[distance <= max(2L, nchar(target) %/% 4L)]
  close <- close[order(distance[match(close, names)])]
  if (length(close) < n && nchar(target) >= 3L) {
    part <- names[grepl(target, folded, fixed = TRUE)]
    close <- c(close, setdiff(part, close))
  }
  utils::head(close, n)
}

growcalc_condition <- function(class, message, call = NULL, ...) {
  structure(class = c(class, "growcalc_error", "error", "condition"),
            list(message = message, call = call, ...))
}

model_entry <- function(name, call = NULL) {
  if (!is.character(name) || length(name) != 1L || is.na(name))
    stop(growcalc_condition("growcalc_usage_error", "a model name is one string", call))
  m <- catalogue()$models[[name]]
  if (is.null(m)) {
    close <- suggest_names(name, names(catalogue()$models))
    hint <- if (length(close)) paste0("; did you mean ", paste(close, collapse = ", "), "?") else ""
    stop(growcalc_condition("growcalc_unknown_model",
                            sprintf("no model named '%s'%s", name, hint), call,
                            name = name, suggestions = close))
  }
  m
}

field <- function(items, key, default = NA) {
  vapply(items, function(x) if (is.null(x[[key]])) default else x[[key]], default)
}

gc_models <- function(subsystem = NULL, library = NULL) {
  ms <- catalogue()$models
  rows <- vapply(ms, function(m) as.character(m$rows), "")
  out <- data.frame(
    name = names(ms),
    subsystem = field(ms, "subsystem", ""),
    family = field(ms, "family", ""),
    inputs = vapply(ms, function(m) length(m$inputs), 0L),
    rows = rows,
    columns = vapply(ms, function(m) length(m$columns), 0L),
    libraries = vapply(ms, function(m) paste(unlist(m$libraries), collapse = ","), ""),
    summary = field(ms, "summary", ""),
    stringsAsFactors = FALSE, row.names = NULL)
  keep <- rep(TRUE, nrow(out))
  if (!is.null(subsystem)) keep <- keep & out$subsystem %in% subsystem
  if (!is.null(library))
    keep <- keep & vapply(ms, function(m) any(unlist(m$libraries) %in% library), TRUE)
  out <- out[keep, , drop = FALSE]
  rownames(out) <- NULL
  out
}

gc_describe <- function(name) {
  m <- model_entry(name, sys.call())
  inputs <- m$inputs
  m$inputs <- data.frame(
    name = field(inputs, "name", ""),
    unit = field(inputs, "unit", ""),
    meaning = field(inputs, "meaning", ""),
    codes = field(inputs, "codes", NA_character_),
    default = field(inputs, "default", NA_real_),
    fixed = field(inputs, "fixed", NA_real_),
    stringsAsFactors = FALSE)
  cols <- m$columns
  m$columns <- data.frame(name = field(cols, "name", ""), unit = field(cols, "unit", ""),
                          unwritten = field(cols, "unwritten", FALSE), stringsAsFactors = FALSE)
  m$libraries <- unlist(m$libraries)
  m$errors <- unlist(m$errors)
  m$hints <- unlist(m$hints)
  m$departures <- as.character(unlist(m$departures))
  structure(m, class = "growcalc_model")
}

print.growcalc_model <- function(x, ...) {
  cat(x$name, "\n", sep = "")
  if (nzchar(x$summary)) cat("  ", x$summary, "\n", sep = "")
  cat("  family: ", x$family, " (", x$subsystem, "; lib", paste(x$libraries, collapse = ", lib"),
      ")\n", sep = "")
  cat("inputs:\n")
  for (i in seq_len(nrow(x$inputs))) {
    inp <- x$inputs[i, ]
    extra <- c(if (!is.na(inp$codes)) paste0("codes: ", code_summary(inp$codes)),
               if (!is.na(inp$default)) paste0("default ", format(inp$default)),
               if (!is.na(inp$fixed)) paste0("fixed at ", format(inp$fixed)))
    line <- paste0(inp$name, if (nzchar(inp$unit)) paste0(" (", inp$unit, ")"), ": ", inp$meaning,
                   if (length(extra)) paste0(" [", paste(extra, collapse = "; "), "]"))
    cat(strwrap(line, width = getOption("width") - 2, indent = 2, exdent = 6), sep = "\n")
  }
  rows <- if (is.character(x$rows)) paste0("up to ", x$rows) else format(x$rows)
  written <- x$columns[!x$columns$unwritten, ]
  cat("result: ", rows, " row", if (identical(x$rows, 1L)) "" else "s", " of ",
      paste0(written$name, ifelse(nzchar(written$unit), paste0(" (", written$unit, ")"), ""),
             collapse = ", "), "\n", sep = "")
  if (any(x$columns$unwritten))
    cat("  never written, left out of results: ", paste(x$columns$name[x$columns$unwritten], collapse = ", "),
        "\n", sep = "")
  if (isTRUE(x$multiplier)) cat("  the value is scaled by multiplier\n")
  if (length(x$errors)) cat("errors: ", paste0('"', x$errors, '"', collapse = " "), "\n", sep = "")
  for (text in names(x$hints)) cat(sprintf('  "%s": %s\n', text, x$hints[[text]]))
  if (!is.null(x$notes) && nzchar(x$notes)) cat(strwrap(x$notes, prefix = "  ", initial = "notes: "), sep = "\n")
  if (length(x$departures)) cat(x$departures, sep = "\n")
  invisible(x)
}

# "species (1 pine, 2 spruce, ...)" for a description.
code_summary <- function(table) {
  t <- catalogue()$tables[[table]]
  if (is.null(t)) return(table)
  codes <- vapply(t$codes, function(c) paste(format(c$value), c$name), "")
  paste0(table, " (", paste(codes, collapse = ", "), ")")
}

gc_codes <- function(table = NULL) {
  tables <- catalogue()$tables
  if (is.null(table)) return(names(tables))
  t <- tables[[table]]
  if (is.null(t)) {
    close <- suggest_names(table, names(tables))
    hint <- if (length(close)) paste0("; did you mean ", paste(close, collapse = ", "), "?") else ""
    stop(growcalc_condition("growcalc_usage_error",
                            sprintf("no code table named '%s'%s", table, hint), sys.call()))
  }
  data.frame(value = vapply(t$codes, function(c) as.double(c$value), 0),
             name = field(t$codes, "name", ""),
             label = field(t$codes, "label", ""),
             stringsAsFactors = FALSE)
}

# The names of a code table's codes, and the codes of names (any case; NA
# for a text that names none).
code_names <- function(table) field(catalogue()$tables[[table]]$codes, "name", "")
# "; did you mean pine?" for a misspelt name of a code table ("" when nothing is close).
code_hint <- function(x, table) {
  close <- suggest_names(x, code_names(table), 3L)
  if (length(close)) paste0("; did you mean ", paste(close, collapse = ", "), "?") else ""
}
code_lookup <- function(x, table) {
  values <- vapply(catalogue()$tables[[table]]$codes, function(c) as.double(c$value), 0)
  values[match(tolower(trimws(x)), tolower(code_names(table)))]
}

# Codes of a table from names (any case), numbers or texts that read as
# numbers; factors by their labels.
code_values <- function(x, table, model, input, call) {
  if (is.factor(x)) x <- as.character(x)
  if (!is.character(x)) return(x)
  names <- code_names(table)
  out <- code_lookup(x, table)
  miss <- is.na(out) & !is.na(x)
  if (any(miss)) {
    num <- suppressWarnings(as.double(x[miss]))
    out[miss] <- num
    bad <- unique(x[miss][is.na(num)])
    if (length(bad)) {
      stop(growcalc_condition("growcalc_usage_error",
        sprintf("%s: input %s: no %s code named '%s'%s (names: %s)", model, input, table,
                bad[1], code_hint(bad[1], table), paste(names, collapse = ", ")), call))
    }
  }
  out
}
