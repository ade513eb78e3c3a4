# The texts a spreadsheet writes for an empty cell read as missing, as in
# every reader of the Python package: N not measured, a code left out, a
# stand without an identifier.
cells <- data.frame(
  stand = c("A", "A", "B"), species = c("pine", "spruce", "2"), BA = c(14, 6, 9),
  N = c("", "800", "1100"), D_gM = c(24, 18, 16), H_gM = c(20.5, 16.5, 15), Age = c(65, 60, 45),
  site = c("3", "3", "2"), stringsAsFactors = FALSE)

missing_texts <- c("", "-", "na", "n/a", "#n/a", "nan", "null", "none")

test_that("every missing text reads as a missing number", {
  want <- gc_stands(cells, progress = FALSE)
  for (text in c(missing_texts, "NA", "N/A", " N/a ", "NaN", "#N/A", "Null", "NONE")) {
    got <- gc_stands(transform(cells, N = c(text, "800", "1100")), progress = FALSE)
    expect_identical(got$strata, want$strata, label = text)
    expect_identical(got$trees, want$trees, label = text)
  }
  expect_identical(growcalc:::missing_cells(), missing_texts)
})

test_that("a missing code is missing, not a wrong name", {
  for (text in c("NA", "n/a", "-")) {
    r <- gc_stands(transform(cells, site = c("3", text, "2")), progress = FALSE)
    expect_identical(r$failures$row, 2L, label = text)
  }
})

test_that("a stand identifier that is a missing text is no identifier", {
  for (text in c("NA", "N/A", "-", " "))
    expect_error(gc_stands(transform(cells, stand = c("A", text, "B")), progress = FALSE),
                 "strata row 2, column stand: no stand identifier", fixed = TRUE,
                 class = "growcalc_inventory_error")
})
