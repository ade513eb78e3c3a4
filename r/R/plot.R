# plot() for the results of gc_stands(): the panels of the Python package's
# summary figure in base graphics, readable at R's default device size.
# Strata with data errors (the stands table's data_error where it has one,
# else the strata with above_range or below_range warnings) are left out of
# the panels and counted in the caption; axes run to the 2nd and 98th
# percentiles of what they show where values are many.

stand_panels <- c("stems", "mass", "stands", "strata", "volume", "thinning")
few_stands <- 30L       # stands up to which a panel draws a bar per stand
few_strata <- 2000L     # strata up to which the strata panel draws a point per stratum
label_length <- 24L     # characters of a stand id drawn, ending in "..." where it was longer

short_label <- function(x) {
  x <- as.character(x)
  long <- !is.na(x) & nchar(x, type = "chars") > label_length
  # "..." rather than an ellipsis character, which R's pdf() device cannot always encode
  x[long] <- paste0(substr(x[long], 1L, label_length - 3L), "...")
  x
}

# Which strata and stands of a gc_stands result hold data errors.
stand_errors <- function(x) {
  w <- x$warnings
  rows <- if (nrow(w)) w$row[w$reason %in% c("above_range", "below_range")] else integer()
  strata_bad <- x$strata$row %in% rows
  if (!is.null(x$stands$data_error)) {
    stands_bad <- x$stands$data_error %in% TRUE
    strata_bad <- strata_bad | x$strata$stand %in% x$stands$stand[stands_bad]
  } else {
    stands_bad <- x$stands$stand %in% x$strata$stand[strata_bad]
  }
  list(strata = strata_bad, stands = stands_bad)
}

robust_top <- function(v) {
  v <- v[is.finite(v)]
  if (!length(v)) return(1)
  top <- if (length(v) >= 200L) stats::quantile(v, 0.98, names = FALSE) else max(v)
  if (top > 0) top * 1.08 else 1
}

stand_colours <- c(pine = "#e08214", spruce = "#1b7837", white_birch = "#a6d96a",
                   pubescent_birch = "#66bd63", aspen = "#fee08b", grey_alder = "#8c6bb1",
                   black_alder = "#5e3c99", other_coniferous = "#b35806",
                   other_broadleaved = "#c2a5cf")
species_colours <- function(names) {
  out <- stand_colours[names]
  out[is.na(out)] <- grDevices::hcl.colors(max(1L, sum(is.na(out))), "Dark 3")
  unname(out)
}

plot.gc_stands <- function(x, which = 1:6, ...) {   # the six stand_panels
  if (is.character(which)) which <- match(which, stand_panels)
  if (anyNA(which) || !all(which %in% seq_along(stand_panels)))
    stop(growcalc_condition("growcalc_usage_error",
                            sprintf("which: panels 1 to %d or their names (%s)", length(stand_panels),
                                    paste(stand_panels, collapse = ", ")), sys.call()))
  bad <- stand_errors(x)
  strata <- x$strata[!bad$strata, , drop = FALSE]
  stands <- x$stands[!bad$stands, , drop = FALSE]
  trees <- x$trees[x$trees$row %in% strata$row, , drop = FALSE]
  n <- length(which)
  op <- graphics::par(mfrow = if (n == 1L) c(1L, 1L) else c(ceiling(n / 2), 2L),
                      mar = c(4, 4.2, 2.2, 0.6), mgp = c(2.3, 0.7, 0), oma = c(0, 0, 2, 0))
  on.exit(graphics::par(op))
  n_stands <- max(nrow(stands), 1L)
  for (k in which) switch(stand_panels[k],
    stems = stems_panel(trees, n_stands),
    mass = mass_panel(strata, n_stands),
    stands = stands_panel(stands),
    strata = strata_panel(strata),
    volume = volume_panel(strata, n_stands),
    thinning = thinning_panel(stands))
  caption <- sprintf("%d strata of %d stands; %d failed", nrow(x$strata), nrow(x$stands),
                     nrow(x$failures))
  if (any(bad$strata))
    caption <- sprintf("%s; %d with data errors (in %d stands) left out: see the warnings", caption,
                       sum(bad$strata), sum(bad$stands))
  graphics::mtext(caption, outer = TRUE, cex = 0.75, adj = 0, line = 0.5)
  invisible(x)
}

stems_panel <- function(trees, n_stands) {
  t <- trees[is.finite(trees$d), , drop = FALSE]
  if (!nrow(t)) return(empty_panel("Stems by diameter class"))
  bin <- 2
  mids <- (floor(t$d / bin) + 0.5) * bin
  stems <- tapply(t$stems, list(t$species_name, factor(mids, sort(unique(mids)))), sum) / n_stands
  stems[is.na(stems)] <- 0
  graphics::barplot(stems, col = species_colours(rownames(stems)), border = NA, space = 0.1,
                    xlab = "diameter class (cm)", ylab = "stems (1/ha), mean over stands",
                    main = "Stems by diameter class", cex.main = 1, las = 1,
                    legend.text = gsub("_", " ", rownames(stems)),
                    args.legend = list(bty = "n", cex = 0.8, x = "topright"))
}

stand_masses <- c("stem_wood", "stem_bark", "stump", "roots", "branches", "foliage")

mass_panel <- function(strata, n_stands) {
  if (!nrow(strata)) return(empty_panel("Dry mass by component"))
  m <- sapply(stand_masses, function(c) tapply(strata[[c]], strata$species_name, sum, na.rm = TRUE))
  m <- t(matrix(m, ncol = length(stand_masses), dimnames = list(sort(unique(strata$species_name)),
                                                                  stand_masses))) / n_stands
  graphics::barplot(m, col = grDevices::hcl.colors(nrow(m), "Set 2"), border = NA,
                    names.arg = short_label(gsub("_", " ", colnames(m))), cex.names = 0.8,
                    ylab = "dry mass (t/ha), mean over stands", main = "Dry mass by component",
                    cex.main = 1, las = 1, legend.text = gsub("_", " ", rownames(m)),
                    args.legend = list(bty = "n", cex = 0.75, x = "topright"))
}

stands_panel <- function(stands) {
  if (!nrow(stands)) return(empty_panel("Whole-tree dry mass of the stands"))
  if (nrow(stands) < few_stands) {
    graphics::barplot(stands$total, names.arg = short_label(stands$stand), col = "#4c7a34",
                      border = NA, las = 2, cex.names = 0.75, ylab = "whole-tree dry mass (t/ha)",
                      main = sprintf("%d stands", nrow(stands)), cex.main = 1)
  } else {
    v <- stands$total[is.finite(stands$total)]
    graphics::hist(pmin(v, robust_top(v)), breaks = 40, col = "#4c7a34", border = NA,
                   xlab = "whole-tree dry mass of the stand (t/ha)", ylab = "stands",
                   main = sprintf("%d stands", nrow(stands)), cex.main = 1, las = 1)
  }
}

strata_panel <- function(strata) {
  if (!nrow(strata)) return(empty_panel("Strata: basal area and biomass"))
  xl <- c(0, robust_top(strata$ba))
  yl <- c(0, robust_top(strata$total))
  if (nrow(strata) < few_strata) {
    names <- sort(unique(strata$species_name))
    col <- species_colours(names)[match(strata$species_name, names)]
    graphics::plot(pmin(strata$ba, xl[2]), pmin(strata$total, yl[2]), pch = 19, cex = 0.7, col = col,
                   xlim = xl, ylim = yl, las = 1, xlab = "basal area of the tree list (m2/ha)",
                   ylab = "whole-tree dry mass (t/ha)",
                   main = sprintf("%d strata: basal area and biomass", nrow(strata)), cex.main = 1)
    graphics::legend("topleft", legend = gsub("_", " ", names), col = species_colours(names), pch = 19,
                     bty = "n", cex = 0.75)
  } else {
    bx <- seq(0, xl[2], length.out = 41)
    by <- seq(0, yl[2], length.out = 41)
    counts <- table(cut(pmin(strata$ba, xl[2]), bx, include.lowest = TRUE),
                    cut(pmin(strata$total, yl[2]), by, include.lowest = TRUE))
    counts <- matrix(as.double(counts), nrow = 40)
    counts[counts == 0] <- NA
    graphics::image(bx, by, log10(counts), col = grDevices::hcl.colors(30, "viridis"), las = 1,
                    xlab = "basal area of the tree list (m2/ha)", ylab = "whole-tree dry mass (t/ha)",
                    main = sprintf("%d strata (colour: log10 of the count)", nrow(strata)), cex.main = 1)
  }
}

volume_panel <- function(strata, n_stands) {
  cols <- c(grep("^volume_", names(strata), value = TRUE), "leftover")
  cols <- intersect(cols, names(strata))
  if (!nrow(strata) || !length(cols)) return(empty_panel("Volume by assortment"))
  v <- sapply(cols, function(c) tapply(strata[[c]], strata$species_name, sum, na.rm = TRUE))
  v <- t(matrix(v, ncol = length(cols), dimnames = list(sort(unique(strata$species_name)),
                                                          sub("^volume_", "", cols)))) / n_stands
  graphics::barplot(v, col = grDevices::hcl.colors(nrow(v), "Set 2"), border = NA,
                    names.arg = short_label(gsub("_", " ", colnames(v))), cex.names = 0.75, las = 1,
                    ylab = "volume over bark (m3/ha), mean", main = "Volume by assortment (best bucking)",
                    cex.main = 1, legend.text = rownames(v),
                    args.legend = list(bty = "n", cex = 0.75, x = "topright"))
}

thinning_panel <- function(stands) {
  if (!nrow(stands)) return(empty_panel("Thinning status"))
  curve <- is.finite(stands$thinning_limit)
  status <- ifelse(!curve, "no curve", ifelse(stands$thinning_due %in% TRUE, "due", "not due"))
  colours <- c(due = "#c0392b", "not due" = "#4c7a34", "no curve" = "#9e9e9e")
  counts <- table(factor(status, names(colours)))
  labels <- sprintf("%s (%d)", names(colours), as.integer(counts))
  title <- sprintf("Thinning status of %d stands", nrow(stands))
  if (nrow(stands) < few_stands) {
    top <- max(c(stands$ba, stands$thinning_limit[curve], 1), na.rm = TRUE) * 1.3
    at <- graphics::barplot(stands$ba, names.arg = short_label(stands$stand), col = colours[status],
                            border = NA, las = 2, cex.names = 0.75, ylim = c(0, top),
                            ylab = "basal area (m2/ha)", main = title, cex.main = 1)
    graphics::points(at[curve], stands$thinning_limit[curve], pch = "-", cex = 2.5)
    graphics::legend("topleft", legend = c(labels, "thinning limit"), fill = c(colours, NA),
                     border = NA, pch = c(NA, NA, NA, "-"), bty = "n", cex = 0.75, ncol = 2)
  } else {
    graphics::plot(stands$H_dom, pmin(stands$ba, robust_top(stands$ba)), col = colours[status], pch = 19,
                   cex = 0.5, las = 1, xlab = "dominant height (m)", ylab = "basal area (m2/ha)",
                   main = title, cex.main = 1)
    graphics::legend("topleft", legend = labels, col = colours, pch = 19, bty = "n", cex = 0.75)
  }
}

empty_panel <- function(title) {
  graphics::plot.new()
  graphics::title(main = title, cex.main = 1)
  graphics::text(0.5, 0.5, "nothing to show")
}

print.gc_stands <- function(x, ...) {
  cat(sprintf("gc_stands: %d strata of %d stands (%d failed), %d tree classes, %d warnings\n",
              nrow(x$strata), nrow(x$stands), nrow(x$failures), nrow(x$trees), nrow(x$warnings)))
  cat("tables: ", paste(names(x), collapse = ", "), " (x$stands, ...); plot(x) draws them\n", sep = "")
  invisible(x)
}

# --- stand sheets ------------------------------------------------------------------------

max_sheets <- 200L      # pages of one stand sheet PDF, as the Python package's

gc_stand_sheets <- function(x, file, stands = NULL) {
  call <- sys.call()
  if (!inherits(x, "gc_stands")) usage_error("x is the result of gc_stands()", call)
  if (!is.character(file) || length(file) != 1L || is.na(file)) usage_error("file is one path (.pdf)", call)
  ids <- as.character(x$stands$stand)
  at <- if (is.null(stands)) seq_len(min(length(ids), max_sheets)) else match(as.character(stands), ids)
  if (anyNA(at)) {
    bad <- as.character(stands)[is.na(at)][1]
    close <- suggest_names(bad, ids, 3L)
    hint <- if (length(close)) paste0("; did you mean ", paste(close, collapse = ", "), "?") else ""
    usage_error(sprintf("stands: no stand '%s' in the stands table%s", short_label(bad), hint), call)
  }
  if (length(at) > max_sheets)
    usage_error(sprintf("stands: %d stands asked for; a sheet PDF holds at most %d", length(at), max_sheets), call)
  grDevices::pdf(file, width = 8.27, height = 11.69, title = "stand sheets")
  on.exit(grDevices::dev.off())
  op <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(op), add = TRUE, after = FALSE)
  for (i in at) stand_sheet(x, i)
  invisible(file)
}

stand_sheet <- function(x, i) {
  s <- x$stands[i, , drop = FALSE]
  id <- s$stand
  strata <- x$strata[x$strata$stand == id, , drop = FALSE]
  trees <- x$trees[x$trees$stand == id, , drop = FALSE]
  warn <- x$warnings[x$warnings$stand == id, , drop = FALSE]
  graphics::layout(matrix(c(1, 1, 2, 2, 3, 4, 5, 5), ncol = 2, byrow = TRUE), heights = c(1.3, 1, 1, 0.6))
  graphics::par(mar = c(4, 4.5, 2.5, 1), oma = c(0, 0, 3, 0))
  # the stand's variables
  graphics::plot.new()
  code_name <- function(table, v) {
    if (is.null(v) || !is.finite(v)) return("not estimated")
    n <- code_names(table)[match(v, vapply(catalogue()$tables[[table]]$codes, function(c) as.double(c$value), 0))]
    if (is.na(n)) format(v) else sprintf("%s (%g)", n, v)
  }
  num <- function(col, unit, digits = 3) {
    v <- s[[col]]
    if (is.null(v)) return(NULL)
    if (!is.finite(v)) "not estimated" else paste(format(signif(v, digits), big.mark = ","), unit)
  }
  lines <- list(
    "main species" = code_name("species", s$main_species), "age" = num("Age", "a"),
    "site type" = code_name("site_type", s$site),
    "development class" = code_name("development_class", s$development_class),
    "area" = num("area", "ha"), "basal area" = num("ba", "m2/ha"), "stems" = num("stems", "1/ha", 4),
    "mean diameter D_g" = num("D_g", "cm"), "mean height H_g" = num("H_g", "m"),
    "dominant height" = num("H_dom", "m"), "stem volume" = num("stem_volume", "m3/ha", 4),
    "value" = num("value", "per ha", 5), "whole-tree dry mass" = num("total", "t/ha", 4),
    "carbon" = num("carbon", "t/ha"), "CO2" = num("CO2", "t/ha", 4),
    "thinning" = if (is.finite(s$thinning_limit))
      sprintf("%s (limit %.3g m2/ha)", if (isTRUE(s$thinning_due)) "due" else "not due", s$thinning_limit)
      else "no thinning curve")
  if (!is.null(x$proposals)) {
    p <- x$proposals[x$proposals$stand == id, , drop = FALSE]
    if (nrow(p)) lines[["proposed operation"]] <- as.character(p$operation[1])
  }
  lines <- lines[!vapply(lines, is.null, NA)]
  y <- 1 - (seq_along(lines) - 0.5) / max(length(lines), 16)
  graphics::text(0, y, names(lines), adj = 0, cex = 0.9, xpd = NA)
  graphics::text(0.3, y, unlist(lines), adj = 0, cex = 0.9, font = 2, xpd = NA)
  graphics::mtext(sprintf("Stand %s", short_label(id)), outer = TRUE, cex = 1.4, font = 2, line = 1)
  # the tree list by 2 cm class and species
  t <- trees[is.finite(trees$d), , drop = FALSE]
  if (nrow(t)) {
    mids <- (floor(t$d / 2) + 0.5) * 2
    stems <- tapply(t$stems, list(t$species_name, factor(mids, seq(1, max(mids), by = 2))), sum)
    stems[is.na(stems)] <- 0
    graphics::barplot(stems, col = species_colours(rownames(stems)), border = NA, space = 0.1, las = 1,
                      xlab = "diameter class (cm)", ylab = "stems (1/ha)",
                      main = "Tree list: stems by diameter class and species", cex.main = 1,
                      legend.text = gsub("_", " ", rownames(stems)), args.legend = list(bty = "n"))
  } else empty_panel("Tree list")
  # the height curve
  if (nrow(t)) {
    names <- sort(unique(t$species_name))
    graphics::plot(t$d, t$h, type = "n", xlim = c(0, max(t$d)), ylim = c(0, max(t$h, na.rm = TRUE)),
                   las = 1, xlab = "diameter (cm)", ylab = "height (m)", main = "Height curve", cex.main = 1)
    for (k in unique(t$stratum)) {
      u <- t[t$stratum == k, , drop = FALSE]
      u <- u[order(u$d), , drop = FALSE]
      graphics::lines(u$d, u$h, type = "o", pch = 19, cex = 0.4,
                      col = species_colours(names)[match(u$species_name[1], names)])
    }
    graphics::legend("bottomright", legend = gsub("_", " ", names), col = species_colours(names),
                     lwd = 1, bty = "n", cex = 0.8)
  } else empty_panel("Height curve")
  # volume by assortment
  cols <- c(grep("^volume_", names(s), value = TRUE), "leftover")
  v <- vapply(cols, function(c) as.double(s[[c]]), 0)
  at <- graphics::barplot(ifelse(is.finite(v), v, 0), names.arg = sub("^volume_", "", cols), col = "#8c6d31",
                          border = NA, las = 1, ylab = "volume over bark (m3/ha)",
                          main = "Volume by assortment", cex.main = 1, ylim = c(0, max(c(v, 1), na.rm = TRUE) * 1.2))
  graphics::text(at, ifelse(is.finite(v), v, 0), ifelse(is.finite(v), vapply(v, function(z) format(signif(z, 3)), ""), "not estimated"),
                 pos = 3, cex = 0.8)
  # plausibility warnings
  graphics::plot.new()
  graphics::title(main = "Plausibility warnings", cex.main = 1, adj = 0)
  texts <- if (nrow(warn)) sprintf("stratum %s: %s", warn$stratum, substr(warn$text, 1, 160)) else "none"
  texts <- unlist(lapply(texts, strwrap, width = 130, exdent = 4))
  graphics::text(0, 1 - (seq_along(utils::head(texts, 10)) - 0.5) / 10, utils::head(texts, 10), adj = 0,
                 cex = 0.7, xpd = NA)
}
