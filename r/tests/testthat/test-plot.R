# plot() of gc_stands results: what it draws, not its pixels.
plot_inventory <- data.frame(
  stand = c("A", "A", "B", "C", strrep("x", 1e5)),
  species = c("pine", "spruce", "pine", "white_birch", "pine"),
  BA = c(14, 6, 9, 3, 12), D_gM = c(24, 18, 160, 11, 20), H_gM = c(20.5, 16.5, 15, 12, 18),
  Age = c(65, 60, 45, 35, 50), site = c("MT", "MT", "OMT", 2, 3), stringsAsFactors = FALSE)

test_that("a gc_stands result has plot and print methods", {
  r <- gc_stands(plot_inventory, progress = FALSE)
  expect_s3_class(r, "gc_stands")
  expect_output(print(r), "5 strata of 4 stands")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(r))
  expect_identical(graphics::par("mfrow"), c(1L, 1L))   # restored
  for (panel in c("stems", "mass", "stands", "strata", "volume", "thinning")) expect_invisible(plot(r, which = panel))
  expect_error(plot(r, which = 7), "which: panels 1 to 6", class = "growcalc_usage_error")
})

test_that("strata with data errors are left out of the panels", {
  r <- gc_stands(plot_inventory, progress = FALSE)
  bad <- growcalc:::stand_errors(r)
  expect_identical(r$strata$stand[bad$strata], "B")     # D_gM 160 cm: millimetres
  expect_identical(r$stands$stand[bad$stands], "B")
  r$stands$data_error <- r$stands$stand == "C"           # the stands table's own flag where it has one
  bad <- growcalc:::stand_errors(r)
  expect_true(all(c("B", "C") %in% r$strata$stand[bad$strata]))
})

test_that("long stand ids are shortened with an ellipsis", {
  expect_identical(growcalc:::short_label(c("A", strrep("x", 1e6))),
                   c("A", paste0(strrep("x", 21), "...")))
})

test_that("stand sheets have a page per stand", {
  r <- gc_stands(plot_inventory, progress = FALSE)
  file <- tempfile(fileext = ".pdf")
  on.exit(unlink(file))
  gc_stand_sheets(r, file)
  pages <- length(gregexpr("/Type /Page\\b", paste(readLines(file, warn = FALSE), collapse = "\n"))[[1]])
  expect_identical(pages, nrow(r$stands))
  gc_stand_sheets(r, file, stands = c("C", "A"))
  pages <- length(gregexpr("/Type /Page\\b", paste(readLines(file, warn = FALSE), collapse = "\n"))[[1]])
  expect_identical(pages, 2L)
  expect_error(gc_stand_sheets(r, file, stands = "D"), "no stand 'D'", class = "growcalc_usage_error")
})
