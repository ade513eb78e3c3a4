test_that("a fault of the stand kernel is said to be the library's, not the input's", {
  e <- expect_error(growcalc:::stand_status(list(status = 7L, error = "internal error of the stand kernel: x"),
                                            NULL),
                    class = "growcalc_internal_error")
  expect_s3_class(e, "growcalc_error")
  expect_identical(e$status, 7L)
  expect_match(conditionMessage(e), "internal error of the stand kernel: x (please report it", fixed = TRUE)
  # a refusal stays the caller's
  expect_error(growcalc:::stand_status(list(status = 4L, error = "n must be 0 or more"), NULL),
               class = "growcalc_usage_error")
})

test_that("the kernel's tables reach R with every column, its type and its texts", {
  strata <- data.frame(stand = c("a", "a", "b", "c"), species = c(1, 2, 3, 1), BA = c(14, 6, 9, 0),
                       D_gM = c(18, 14, 22, NA), H_gM = c(16, 12, 20, 0.8), Age = c(60, 60, 45, 5),
                       site = c(3, 3, 2, 3), N = c(NA, 900, NA, NA))
  r <- gc_stands(strata, progress = FALSE)
  expect_type(r$strata$ba, "double")
  expect_type(r$strata$classes, "integer")
  expect_type(r$stands$thinning_due, "logical")
  expect_type(r$failures$text, "character")
  expect_identical(r$failures$text, "a young stratum needs N (stems/ha)")
  expect_identical(nrow(r$strata), 3L)
  expect_true(all(is.na(r$stands$H_dom[r$stands$stand == "c"])))
})
