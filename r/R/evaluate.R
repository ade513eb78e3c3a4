# Calling the models over whole vectors: one crossing into the batch engine
# per call, whatever the number of items.

is_string <- function(x) is.character(x) && length(x) == 1L && !is.na(x)

# The call a condition shows: the function and the model, not the values
# (which a call through do.call would print whole).
short_call <- function(fn, model = NULL) as.call(c(as.name(fn), model, as.name("...")))

usage_error <- function(message, call) stop(growcalc_condition("growcalc_usage_error", message, call))

# The engine the package loads must implement the interface of the header
# it was built with.
.onLoad <- function(libname, pkgname) {
  problem <- .Call(C_gcr_version_problem)
  if (!is.null(problem)) stop(problem, call. = FALSE)
}

# One of the choices of an argument, or a usage error naming them.
choose <- function(value, choices, what, call) {
  if (identical(value, choices)) return(choices[1])
  if (is_string(value) && value %in% choices) return(value)
  usage_error(sprintf("%s must be one of %s, not %s", what, paste0('"', choices, '"', collapse = ", "),
                      if (is_string(value)) paste0('"', value, '"') else deparse1(value)), call)
}

# Result column names as R names them: syntactic, "mid-diameter" as mid_diameter.
r_names <- function(names) make.names(gsub("[^A-Za-z0-9_.]", "_", names), unique = TRUE)

# Sorts what the caller gave into the model, the data and the inputs.
#
# R matches a named argument to a formal that precedes `...` by a prefix of
# the formal's name, so an input `d = 20` arrives as `data`, and `n = 5` as
# `name` (the model name then arrives as `data`, or among the unnamed values).
# A model name is always a string and data a list or data frame: where the
# call as written has such a tag (or passes on a `...` whose tags are not
# seen here), a value of the other kind is moved back to the input whose
# name is that tag.
sort_arguments <- function(name, data, dots, call, written, allow_data = TRUE) {
  args <- as.list(written)[-1]
  seen <- names(args)
  if (is.null(seen)) seen <- rep("", length(args))
  hidden <- any(vapply(args, identical, NA, as.name("...")))
  prefix_of <- function(formal) hidden || any(nzchar(seen) & seen != formal & startsWith(formal, seen))
  tags <- names(dots)
  if (is.null(tags)) tags <- rep("", length(dots))
  inputs <- dots[nzchar(tags)]
  positional <- dots[!nzchar(tags)]
  moved <- list()
  if (!is_string(name) && prefix_of("name")) {
    moved$name <- list(name)
    if (is_string(data)) {
      name <- data
      data <- NULL
    } else if (length(positional) && is_string(positional[[1]])) {
      name <- positional[[1]]
      positional <- positional[-1]
    } else {
      usage_error("a model name is one string", call)
    }
  }
  if (!is_string(name)) usage_error("a model name is one string", call)
  m <- model_entry(name, call)
  input_names <- field(m$inputs, "name", "")
  prefix_input <- function(formal) {
    hit <- input_names[startsWith(formal, input_names) & !(input_names %in% names(inputs))]
    if (length(hit) == 1L) hit else NA_character_
  }
  if (length(moved)) {
    to <- prefix_input("name")
    if (is.na(to)) usage_error("a model name is one string", call)
    inputs[[to]] <- moved$name[[1]]
  }
  if (!is.null(data) && !is.list(data) && prefix_of("data")) {
    to <- prefix_input("data")
    if (is.na(to)) usage_error("data must be a data frame or a list of columns", call)
    inputs[[to]] <- data
    data <- NULL
  }
  if (allow_data && is.null(data) && length(positional) && is.list(positional[[1]])) {
    data <- positional[[1]]
    positional <- positional[-1]
  }
  if (length(positional))
    usage_error(sprintf("%s: inputs go by name (%s = ...)", m$name,
                        if (length(input_names)) input_names[1] else "input"), call)
  list(model = m, data = data, inputs = inputs)
}

# The inputs of one model as double vectors in the model's order.
input_columns <- function(m, data, inputs, call) {
  spec <- m$inputs
  names_ <- field(spec, "name", "")
  fixed <- field(spec, "fixed", NA_real_)
  default <- field(spec, "default", NA_real_)
  codes <- field(spec, "codes", NA_character_)
  offered <- names_[is.na(fixed)]
  given <- names(inputs)
  twice <- unique(given[duplicated(given)])
  if (length(twice)) usage_error(sprintf("%s: input %s given twice", m$name, twice[1]), call)
  unknown <- setdiff(given, offered)
  # An input no model reads may be given only at the value it is always passed as.
  fixed_given <- intersect(unknown, names_)
  for (input in fixed_given) {
    v <- inputs[[input]]
    value <- fixed[match(input, names_)]
    if (!(is.numeric(v) && length(v) > 0 && all(!is.na(v) & v == value)))
      usage_error(sprintf("%s: input %s is read by no model and always passed as %s; leave it out",
                          m$name, input, format(value)), call)
  }
  unknown <- setdiff(unknown, fixed_given)
  given <- setdiff(given, fixed_given)
  if (length(unknown)) {
    close <- suggest_names(unknown[1], offered, 3L)
    hint <- if (length(close)) paste0("; did you mean ", paste(close, collapse = ", "), "?") else ""
    usage_error(sprintf("%s has no input '%s' (its inputs: %s)%s", m$name, unknown[1],
                        if (length(offered)) paste(offered, collapse = ", ") else "none", hint), call)
  }
  if (!is.null(data) && !is.list(data)) usage_error("data must be a data frame or a list of columns", call)
  twice <- intersect(names(data)[duplicated(names(data))], offered)
  if (length(twice))
    usage_error(sprintf("%s: data has more than one column named %s", m$name, twice[1]), call)
  out <- vector("list", length(spec))
  names(out) <- names_
  missing_ <- character()
  for (i in seq_along(spec)) {
    input <- names_[i]
    v <- if (!is.na(fixed[i])) fixed[i]
         else if (input %in% given) inputs[[input]]
         else if (!is.null(data) && input %in% names(data)) data[[input]]
         else if (!is.na(default[i])) default[i]
    if (is.null(v)) {
      missing_ <- c(missing_, input)
      next
    }
    if (!is.na(codes[i])) v <- code_values(v, codes[i], m$name, input, call)
    if (!(is.numeric(v) || (is.logical(v) && all(is.na(v)))) || is.object(v) && !is.numeric(unclass(v)))
      usage_error(sprintf("%s: input %s must be numeric, not %s", m$name, input, class(v)[1]), call)
    out[[i]] <- as.double(v)
  }
  if (length(missing_))
    usage_error(sprintf("%s: missing input%s %s", m$name, if (length(missing_) > 1L) "s" else "",
                        paste(missing_, collapse = ", ")), call)
  out
}

# Runs one batch and shapes its result.
run_batch <- function(m, data, inputs, multiplier, threads, errors, library, missing, call) {
  columns <- input_columns(m, data, inputs, call)
  if (!(is.numeric(multiplier) || is.logical(multiplier) && all(is.na(multiplier))))
    usage_error("multiplier must be numeric", call)
  multiplier <- as.double(multiplier)
  scales <- isTRUE(m$multiplier)
  if (!scales && !(length(multiplier) == 1L && isTRUE(multiplier == 1)))
    usage_error(sprintf("%s takes no multiplier", m$name), call)

  # A model without inputs is one item (or one per multiplier value).
  lengths <- c(vapply(columns, length, 0), if (scales) length(multiplier))
  n <- if (!length(lengths)) 1 else if (any(lengths == 0)) 0 else max(lengths)
  if (n > 0 && any(n %% lengths != 0))
    warning("longer object length is not a multiple of shorter object length", call. = FALSE)
  recycle <- function(v) if (length(v) == 1L || length(v) == n) v else rep_len(v, n)
  columns <- lapply(columns, recycle)
  multiplier <- recycle(multiplier)

  if (is.null(threads)) threads <- 0L
  else if (!is.numeric(threads) || length(threads) != 1L || is.na(threads) || threads < 1 ||
           threads != round(threads) || threads > .Machine$integer.max)
    usage_error("threads is NULL (every CPU) or a whole number of at least 1", call)
  libraries <- unlist(m$libraries)
  if (is.null(library)) library <- if ("growcalc" %in% libraries) "growcalc" else libraries[1]
  if (!is_string(library) || !(library %in% libraries))
    usage_error(sprintf("%s is not in lib%s (it is in %s)", m$name, format(library),
                        paste0("lib", libraries, collapse = ", ")), call)

  texts <- switch(errors, stop = 1, na = 0, collect = Inf)
  res <- .Call(C_gcr_evaluate, m$name, unname(columns), as.double(n), multiplier,
               as.integer(threads), library, texts, match(missing, c("report", "propagate")) - 1L)
  if (identical(res$call_status, 6L)) interrupted(m$name, call)
  if (!is.null(res$call_status))
    stop(growcalc_condition("growcalc_engine_error",
                            paste0(m$name, ": ", .Call(C_gcr_error_text, res$call_status)), call,
                            status = res$call_status))
  col_names <- field(m$columns, "name", "")
  if (length(res$columns) != length(col_names))
    stop(growcalc_condition("growcalc_engine_error", sprintf(
      "%s: the library gives %d result columns where the package's catalogue has %d; reinstall the package against this library",
      m$name, length(res$columns), length(col_names)), call))
  names(res$columns) <- r_names(col_names)
  unwritten <- field(m$columns, "unwritten", FALSE)
  if (any(unwritten)) res$columns <- res$columns[!unwritten]   # what the model never writes

  if (errors == "stop" && length(res$failed)) {
    item <- res$failed[1]
    at <- vapply(columns, function(v) v[if (length(v) == 1L) 1L else item], 0)
    stop(model_error(m$name, item, res$status[item], res$texts[1], at, call))
  }
  out <- shape_result(m, res, n, errors)
  if (errors != "stop") attr(out, "status") <- res$status
  if (errors == "collect")
    attr(out, "errors") <- data.frame(item = res$failed, status = res$status[res$failed],
                                      text = res$texts, stringsAsFactors = FALSE)
  out
}

# Ctrl-C during a batch: the engine stopped between chunks and the
# interrupt was taken on the way.  Handlers of "interrupt" conditions see it
# again; unhandled, it ends the call as an error.
interrupted <- function(model, call) {
  cond <- structure(class = c("growcalc_interrupted", "interrupt", "condition"),
                    list(message = paste0(model, ": interrupted"), call = call))
  signalCondition(cond)
  class(cond) <- c("growcalc_interrupted", "growcalc_error", "error", "condition")
  stop(cond)
}

# A failed item, or (status -3) one with a missing input, which the engine
# did not call: a growcalc_missing_input, which is a growcalc_model_error.
model_error <- function(model, item, status, text, inputs, call) {
  shown <- paste(names(inputs), as.character(inputs), sep = " = ", collapse = ", ")
  what <- if (nzchar(trimws(text))) trimws(text) else "failed"
  growcalc_condition(c(if (identical(status, -3L)) "growcalc_missing_input", "growcalc_model_error"),
                     sprintf("%s: %s (item %s: %s)", model, what, format(item), shown), call,
                     model = model, item = item, status = status, text = text, inputs = inputs)
}

# A numeric vector for a model of one value; otherwise a data frame of
# item, row and the model's columns.  Failed items are NA; a failed item of a
# row-bounded model, which has no rows, has one row of NA with row NA.
shape_result <- function(m, res, n, errors) {
  if (is.null(res$item)) return(res$columns[[1]])
  out <- c(list(item = res$item, row = res$row), res$columns)
  if (errors != "stop") out$status <- res$status[res$item]
  list2DF(out)
}

gc_evaluate <- function(name, data = NULL, ..., multiplier = 1, threads = NULL,
                        errors = c("stop", "na", "collect"), library = NULL,
                        missing = c("report", "propagate")) {
  call <- short_call("gc_evaluate")
  errors <- choose(errors, c("stop", "na", "collect"), "errors", call)
  missing_ <- choose(missing, c("report", "propagate"), "missing", call)
  if (missing(name)) usage_error("a model name is one string", call)
  a <- sort_arguments(name, data, list(...), call, sys.call())
  call <- short_call("gc_evaluate", a$model$name)
  run_batch(a$model, a$data, a$inputs, multiplier, threads, errors, library, missing_, call)
}

gc_call <- function(name, ..., multiplier = 1, library = NULL, missing = c("report", "propagate")) {
  call <- short_call("gc_call")
  missing_ <- choose(missing, c("report", "propagate"), "missing", call)
  if (missing(name)) usage_error("a model name is one string", call)
  a <- sort_arguments(name, NULL, list(...), call, sys.call(), allow_data = FALSE)
  call <- short_call("gc_call", a$model$name)
  sizes <- c(vapply(a$inputs, length, 0), multiplier = length(multiplier))
  long <- sizes[sizes != 1]
  if (length(long))
    usage_error(sprintf("%s: gc_call takes one value per input (%s has %d); gc_evaluate takes vectors",
                        a$model$name, names(long)[1], long[[1]]), call)
  out <- run_batch(a$model, NULL, a$inputs, multiplier, 1L, "stop", library, missing_, call)
  if (is.data.frame(out)) {
    out <- out[-(1:2)]
    rownames(out) <- NULL
  }
  out
}
