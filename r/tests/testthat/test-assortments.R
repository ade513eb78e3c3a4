types <- rbind(c(1, 15, 4, 500), c(2, 8, 3, 300))

test_that("the worked stem is bucked from the stump", {
  # pine, dbh 20, height 18, 1 m sections, logs from the stump (0.106 m): type 1
  # (0-4 m above it) and 2 (4-7, 7-10, 10-13); the module's own bucking of its
  # profile, a section higher, gives 102.339
  r <- gc_assortments(log_types = types, species = 1, dbh = 20, height = 18, step = 1)
  expect_equal(r$stem_volume, 0.269856, tolerance = 1e-5)
  expect_equal(r$value, 102.780333, tolerance = 1e-5)
  expect_equal(r$log_volume, 0.259061, tolerance = 1e-5)
  expect_equal(r$volume_1, 0.125310, tolerance = 1e-5)
  expect_equal(r$volume_1 + r$volume_2 + r$leftover, r$stem_volume, tolerance = 1e-12)
})

test_that("trees as a data frame, weights, refused trees and tables", {
  trees <- data.frame(species = c("pine", "spruce", "pine"), d = c(22, 30, 0), h = c(19, 24, 18),
                      stems = c(400, 250, 10))
  r <- gc_assortments(trees, types)
  one <- gc_assortments(log_types = types, species = 2, dbh = 30, height = 24)
  expect_identical(r$stem_volume[2], one$stem_volume * 250)
  expect_identical(r$status, c(1L, 1L, 0L))
  expect_true(is.na(r$value[3]))
  expect_error(gc_assortments(log_types = rbind(c(1, 15, 0.05, 1)), species = 1, dbh = 20,
                              height = 18), "at least one section", class = "growcalc_usage_error")
})
