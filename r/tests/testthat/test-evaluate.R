test_that("worked values come out to the last bit", {
  cases <- list(
    list(d = 20, h = 18, multiplier = 1, value = 104.64298945189233),
    list(d = 20, h = 18, multiplier = 0.001, value = 0.10464298945189233),
    list(d = 20, h = NaN, multiplier = 1, value = NaN))  # passed on to the model
  for (case in cases) {
    got <- gc_call(marklund, d = case$d, h = case$h, multiplier = case$multiplier, missing = "propagate")
    expect_identical(bits(got), bits(case$value), label = paste("h =", case$h, "x", case$multiplier))
    batch <- gc_evaluate(marklund, d = c(case$d, case$d), h = case$h, multiplier = case$multiplier,
                         missing = "propagate")
    expect_identical(bits(batch), bits(rep(case$value, 2)))
  }
})

test_that("a batch gives each item the rows of its own call", {
  d_gm <- c(20, 30, 8, 44)
  r <- do.call(gc_evaluate, c(selector, modifyList(stratum, list(D_gM = d_gm, species = c(1, 2)))))
  expect_named(r, c("item", "row", "mid_diameter", "stems"))   # "mid-diameter", syntactic
  for (i in seq_along(d_gm)) {
    one <- do.call(gc_call, c(selector, modifyList(stratum, list(D_gM = d_gm[i],
                                                                 species = c(1, 2)[(i - 1) %% 2 + 1]))))
    mine <- r[r$item == i, ]
    expect_identical(mine$row, seq_len(nrow(one)))
    expect_identical(bits(as.matrix(mine[3:4])), bits(as.matrix(one)))
  }
  # A fixed-row model: every item owns its rows.
  t <- gc_evaluate("Diameter_distribution_seedtree_ZRV", N = c(50, 80), D = 30, H = 20)
  expect_identical(t$item, rep(1:2, each = 3))
  expect_identical(t$row, rep(1:3, 2))
})

test_that("inputs recycle by R's rules and zero length gives zero items", {
  expect_identical(gc_evaluate(marklund, d = 1:4, h = c(10, 20)),
                   gc_evaluate(marklund, d = 1:4, h = c(10, 20, 10, 20)))
  expect_warning(r <- gc_evaluate(marklund, d = 1:3, h = c(10, 20)), "multiple")
  expect_identical(r, gc_evaluate(marklund, d = 1:3, h = c(10, 20, 10)))
  expect_identical(gc_evaluate(marklund, d = numeric(), h = 1:2), numeric())
  empty <- do.call(gc_evaluate, c(selector, modifyList(stratum, list(BA = numeric()))))
  expect_identical(dim(empty), c(0L, 4L))
  # A model without inputs is one item, or one per multiplier value.
  expect_identical(nrow(gc_evaluate("Assign_init_values_tree_ZRV")), 1L)
})

test_that("columns of data are inputs, named inputs override them", {
  trees <- data.frame(h = c(12, 18), d = c(10, 20), plot = c("a", "b"))
  expect_identical(gc_evaluate(marklund, trees),
                   c(gc_call(marklund, d = 10, h = 12), gc_call(marklund, d = 20, h = 18)))
  expect_identical(gc_evaluate(marklund, trees, h = 20), gc_evaluate(marklund, d = c(10, 20), h = 20))
  expect_identical(gc_evaluate(marklund, data = as.list(trees[1:2])), gc_evaluate(marklund, trees))
  expect_identical(gc_evaluate(name = marklund, data = trees, d = 5), gc_evaluate(marklund, d = 5, h = c(12, 18)))
})

test_that("inputs named like a start of 'name' or 'data' reach the model", {
  # R would match n = to name and d = to data.
  v <- gc_evaluate("Value_growth_KV_ZRV", V1 = 110, V0 = 100, p1 = 3, p2 = 3, p3 = 3, p4 = 3,
                   p5 = 3, n = c(5, 10))
  w <- gc_evaluate("Value_growth_KV_ZRV", list(n = c(5, 10)), V1 = 110, V0 = 100, p1 = 3,
                   p2 = 3, p3 = 3, p4 = 3, p5 = 3)
  expect_identical(v, w)
  expect_false(identical(v[v$item == 1, -1], v[v$item == 2, -1]))
  expect_identical(gc_call(marklund, d = 20, h = 18), 104.64298945189233)
  trees <- data.frame(h = c(12, 18))
  expect_identical(gc_evaluate(marklund, trees, d = 20), gc_evaluate(marklund, h = c(12, 18), d = 20))
})

test_that("results do not depend on the thread count", {
  d <- seq(-5, 80, length.out = 3001)
  one <- gc_evaluate(marklund, d = d, h = rev(d), threads = 1, errors = "na")
  expect_identical(gc_evaluate(marklund, d = d, h = rev(d), threads = 7, errors = "na"), one)
  s <- modifyList(stratum, list(D_gM = seq(5, 60, length.out = 400), species = 1:4))
  expect_identical(do.call(gc_evaluate, c(selector, s, threads = 1, errors = "collect")),
                   do.call(gc_evaluate, c(selector, s, threads = 5, errors = "collect")))
})

test_that("the libseedcalc export gives what the libgrowcalc one does", {
  expect_identical(gc_evaluate("Assign_init_values_stratum_ZRV", library = "seedcalc"),
                   gc_evaluate("Assign_init_values_stratum_ZRV"))
  expect_error(gc_evaluate(marklund, d = 1, h = 1, library = "seedcalc"),
               class = "growcalc_usage_error")
})

test_that("a wrapper passing on its ... keeps the inputs apart", {
  wrap <- function(...) gc_evaluate("Value_growth_KV_ZRV", ...)
  args <- list(V1 = 110, V0 = 100, p1 = 3, p2 = 3, p3 = 3, p4 = 3, p5 = 3, n = c(5, 10))
  expect_identical(do.call(wrap, args), do.call(gc_evaluate, c("Value_growth_KV_ZRV", args)))
  pine <- function(...) gc_evaluate(marklund, ...)
  expect_identical(pine(d = 20, h = 18), 104.64298945189233)
})

test_that("columns a model never writes are left out", {
  r <- gc_evaluate("Normal_height_distribution", H_gM = c(12, 18), N = 1000, HEIGHT_CLASS_NUM = 10,
                   sd_code = 1)
  expect_named(r, c("item", "row", "mid_height", "stems"))
  expect_false(anyNA(r$stems))
  expect_output(print(gc_describe("Normal_height_distribution")), "never written")
})

test_that("an item with a missing input is not called, and says which", {
  r <- gc_evaluate("Fix_D_gM_for_JohnsonSB_pine", D_gM = c(40, NA, 40), A = c(NaN, 30, 30),
                   errors = "collect")
  expect_identical(attr(r, "status"), c(-3L, -3L, 1L))
  expect_identical(attr(r, "errors")$text, c("missing input A", "missing input D_gM"))
  expect_true(all(is.na(r[1:2])))
  e <- expect_error(gc_call("Fix_D_gM_for_JohnsonSB_pine", D_gM = 40, A = NA),
                    class = "growcalc_missing_input")
  expect_s3_class(e, "growcalc_model_error")
  expect_identical(e$status, -3L)
  expect_identical(e$text, "missing input A")
  # missing = "propagate": the model's own rule, NaN passes its checks.
  expect_identical(gc_call("Fix_D_gM_for_JohnsonSB_pine", D_gM = 40, A = NaN, missing = "propagate"), 40)
  s <- do.call(gc_evaluate, c(selector, modifyList(stratum, list(species = c(1, NA), site = c(NA, 3))),
                              errors = "collect"))
  expect_identical(attr(s, "errors")$text, c("missing input site", "missing input species"))
})

test_that("data with two columns of an input's name is refused", {
  data <- data.frame(d = 20, h = 18, d = 30, check.names = FALSE)
  e <- expect_error(gc_evaluate(marklund, data), class = "growcalc_usage_error")
  expect_match(conditionMessage(e), "more than one column named d", fixed = TRUE)
  # Other columns may repeat: they are not read.
  expect_identical(gc_evaluate(marklund, data.frame(d = 20, h = 18, x = 1, x = 2, check.names = FALSE)),
                   gc_call(marklund, d = 20, h = 18))
})
