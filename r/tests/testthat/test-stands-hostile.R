# Hostile options and strata through gc_stands: each option outside its
# range refused by the stand kernel in its own words, codes outside their
# tables failed stratum by stratum, one failure row a stratum.
strata <- data.frame(stand = c("A", "A", "B"), species = c(1, 2, 3), BA = c(14, 6, 9), D_gM = c(24, 18, 16),
                     H_gM = c(20.5, 16.5, 15), Age = c(65, 60, 45), site = c(3, 3, 2))

test_that("options outside their ranges are usage errors in the kernel's words", {
  cases <- list(
    list(list(class_width = 0), "class width must be a number from 0.1 to 50 cm, not 0"),
    list(list(temperature_sum = NaN), "temperature_sum must be one number"),
    list(list(temperature_sum = 0), "temperature sum must be a number from 1 to 5000 degree days, not 0"),
    list(list(region = 4), "region 4 is not a code of region (1 southern, 2 middle, 3 northern)"),
    list(list(soil = 9), "soil 9 is not a code of soil (0 mineral, 1 peatland)"),
    list(list(lower_bound = -1e300), "lower bound must be a number from 0 to 50 cm, not -1e+300"),
    list(list(young_classes = 1000), "young classes must be from 1 to 100, not 1000"))
  for (case in cases) {
    err <- tryCatch(do.call(gc_stands, c(list(strata, progress = FALSE), case[[1]])),
                    growcalc_usage_error = function(e) e)
    expect_s3_class(err, "growcalc_usage_error")
    expect_identical(conditionMessage(err), case[[2]])
  }
})

test_that("codes outside their tables and odd strata get one failure row each", {
  bad <- strata
  bad$species[3] <- 1.5
  bad$region <- c(4, NA, NA)
  r <- gc_stands(bad, progress = FALSE)
  expect_identical(r$failures$row, c(1L, 3L))
  expect_identical(r$failures$text[1], "region 4 is not a code of region (1 southern, 2 middle, 3 northern)")
  expect_match(r$failures$text[2], "^species 1.5 is not a code of species \\(1 pine, ")
  inf <- strata
  inf$D_gM[3] <- -Inf
  r <- gc_stands(inf, progress = FALSE)
  expect_identical(nrow(r$failures), 1L)
  expect_identical(r$stands$failed, c(0L, 1L))
})
