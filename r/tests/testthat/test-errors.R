test_that("a rejected item is a condition carrying the model's text", {
  e <- expect_error(gc_evaluate(marklund, d = c(10, 20, 30), h = c(18, 0, -2.5)),
                    class = "growcalc_model_error")
  expect_s3_class(e, "growcalc_error")
  expect_identical(e$text, "h<=0(h=0) ")
  expect_identical(e$item, 2)
  expect_identical(e$status, 0L)
  expect_identical(e$inputs, c(d = 20, h = 0))
  expect_match(conditionMessage(e), "Biomass_stem_pine_Marklund: h<=0(h=0) (item 2: d = 20, h = 0)",
               fixed = TRUE)
  e <- expect_error(gc_call(marklund, d = 20, h = -2.5), class = "growcalc_model_error")
  expect_identical(e$text, "h<=0(h=-2.5) ")
  # Every violated check, in check order.
  e <- expect_error(gc_call("Density_stem_birch_Repola_Ojansuu", a = 0, d = -2),
                    class = "growcalc_model_error")
  expect_identical(e$text, "a<=0(a=0) d_s<=0(d_s=-0.5) ")
})

test_that("errors = 'na' and 'collect' keep every item with its status", {
  r <- gc_evaluate(marklund, d = 20, h = c(18, 0, -2.5, NaN), errors = "collect", missing = "propagate")
  expect_identical(bits(r[c(1, 4)]), bits(c(104.64298945189233, NaN)))
  expect_true(is.na(r[2]) && !is.nan(r[2]) && is.na(r[3]))
  expect_identical(attr(r, "status"), c(1L, 0L, 0L, 1L))
  expect_identical(attr(r, "errors"),
                   data.frame(item = c(2, 3), status = c(0L, 0L),
                              text = c("h<=0(h=0) ", "h<=0(h=-2.5) ")))
  expect_null(attr(gc_evaluate(marklund, d = 20, h = 0, errors = "na"), "errors"))

  s <- modifyList(stratum, list(BA = c(20, -1, 20), max_class_count = c(60, 60, Inf)))
  r <- do.call(gc_evaluate, c(selector, s, errors = "collect"))
  expect_identical(attr(r, "status"), c(1L, 0L, -1L))
  failed <- r[r$item != 1, ]
  expect_identical(failed$item, 2:3)
  expect_true(all(is.na(failed$row)) && all(is.na(failed$stems)))
  expect_identical(failed$status, c(0L, -1L))
  errs <- attr(r, "errors")
  expect_identical(errs$item, c(2, 3))
  expect_match(errs$text[1], "BA<=0(BA=-1) ", fixed = TRUE)
  expect_true(nzchar(errs$text[2]))
  expect_identical(r[r$item == 1, 3:4], do.call(gc_call, c(selector, stratum)), ignore_attr = TRUE)

  # A fixed-row model keeps its rows, NA where the item failed.
  t <- gc_evaluate("Diameter_distribution_pine_Weibull_MELA_Mykkanen", BA = c(20, -1), D_gM = 20,
                   errors = "na")
  expect_identical(t$row, rep(1:10, 2))
  expect_true(all(is.na(t$stems[t$item == 2])) && !anyNA(t$stems[t$item == 1]))
  expect_identical(t$status, rep(c(1L, 0L), each = 10))
})

test_that("wrong calls are usage errors naming what is wrong", {
  cases <- list(
    list(quote(gc_evaluate("Biomass_stem_pine_Marklnd", d = 1, h = 1)), "growcalc_unknown_model",
         "did you mean Biomass_stem_pine_Marklund"),
    list(quote(gc_evaluate(marklund, d = 1, hh = 1)), "growcalc_usage_error", "no input 'hh'"),
    list(quote(gc_evaluate(marklund, d = 1)), "growcalc_usage_error", "missing input h"),
    list(quote(gc_evaluate(marklund, d = 1, h = "tall")), "growcalc_usage_error", "must be numeric"),
    list(quote(gc_evaluate(marklund, d = 1, h = 2, h = 1)), "growcalc_usage_error", "given twice"),
    list(quote(gc_evaluate(marklund, 1, h = 1)), "growcalc_usage_error", "data frame"),
    list(quote(gc_evaluate(marklund, d = 1, h = 1, threads = 0)), "growcalc_usage_error", "threads"),
    list(quote(gc_evaluate(selector, stratum, multiplier = 2)), "growcalc_usage_error", "no multiplier"),
    list(quote(gc_call(marklund, d = 1:2, h = 1)), "growcalc_usage_error", "gc_evaluate takes vectors"),
    list(quote(gc_evaluate(3, d = 1)), "growcalc_usage_error", "one string"))
  for (case in cases) {
    e <- expect_error(eval(case[[1]]), class = case[[2]], label = deparse(case[[1]]))
    expect_match(conditionMessage(e), case[[3]], fixed = TRUE, label = deparse(case[[1]]))
  }
  bad <- list(errors = "ignore", errors = "bogus", errors = c("stop", "na"), missing = "drop", missing = NA)
  for (k in seq_along(bad)) {
    e <- expect_error(do.call(gc_evaluate, c(list(marklund, d = 1, h = 1), bad[k])),
                      class = "growcalc_usage_error", label = deparse(bad[k]))
    expect_match(conditionMessage(e), paste(names(bad)[k], "must be one of"), fixed = TRUE)
  }
})
