test_that("the package's catalogue is the library's, model for model", {
  models <- gc_models()
  expect_setequal(models$name, .Call(growcalc:::C_gcr_model_names))
  for (name in models$name) {
    m <- gc_describe(name)
    layout <- .Call(growcalc:::C_gcr_model_layout, name)
    bound <- if (is.character(m$rows)) match(m$rows, m$inputs$name) else 0L
    mine <- c(inputs = nrow(m$inputs), columns = nrow(m$columns),
              rows = if (is.character(m$rows)) 0L else m$rows, bound_input = bound,
              min_rows = m$min_rows, multiplier = as.integer(m$multiplier),
              growcalc = as.integer("growcalc" %in% m$libraries),
              seedcalc = as.integer("seedcalc" %in% m$libraries))
    expect_identical(mine, layout, label = name)
  }
})

test_that("listing and describing read the catalogue", {
  bio <- gc_models(subsystem = "biomass")
  expect_true(marklund %in% bio$name && all(bio$subsystem == "biomass"))
  seed <- gc_models(library = "seedcalc")
  expect_true(all(grepl("seedcalc", seed$libraries)) && nrow(seed) < nrow(gc_models()))
  m <- gc_describe(selector)
  expect_identical(m$inputs$name, names(stratum))
  expect_identical(m$columns$name, c("mid-diameter", "stems"))
  expect_identical(m$rows, "max_class_count")
  expect_output(print(gc_describe(marklund)), "h<=0(h=%g) ", fixed = TRUE)
  # where an equation differs from its publication, and what an aggregate calls that does
  expect_match(gc_describe(marklund)$departures[1], "where it differs from its publication:")
  expect_output(print(gc_describe("Biomass_tree_ZRV")), "departures of the equations it calls:")
  expect_length(gc_describe("Biomass_bark_of_stem_pine_Marklund")$departures, 0L)
  e <- expect_error(gc_describe("stem_pine_Marklund"), class = "growcalc_unknown_model")
  expect_true(marklund %in% e$suggestions)
})

# Code tables: a table given to an input lets the input take the codes' names.
with_code_table <- function(code) {
  cat <- growcalc:::catalogue()
  saved <- list(tables = cat$tables, model = cat$models[["Biomass_tree_ZRV"]])
  on.exit({cat$tables <- saved$tables; cat$models[["Biomass_tree_ZRV"]] <- saved$model})
  cat$tables <- c(saved$tables, list(test_species = list(meaning = "species", codes = list(
    list(value = 1, name = "pine", label = "Scots pine"),
    list(value = 2, name = "spruce", label = "Norway spruce")))))
  m <- saved$model
  m$inputs[[4]]$codes <- "test_species"
  cat$models[["Biomass_tree_ZRV"]] <- m
  code()
}

test_that("code inputs take the names of their table", {
  with_code_table(function() {
    by_number <- gc_evaluate("Biomass_tree_ZRV", d = 20, h = 18, a = 60, species = c(1, 2, 2), s = 1200)
    expect_identical(gc_evaluate("Biomass_tree_ZRV", d = 20, h = 18, a = 60,
                                 species = c("pine", "Spruce", "2"), s = 1200), by_number)
    expect_identical(gc_evaluate("Biomass_tree_ZRV", d = 20, h = 18, a = 60,
                                 species = factor(c("pine", "spruce", "spruce")), s = 1200), by_number)
    e <- expect_error(gc_evaluate("Biomass_tree_ZRV", d = 20, h = 18, a = 60, species = "sprce", s = 1),
                      class = "growcalc_usage_error")
    expect_match(conditionMessage(e), "did you mean spruce", fixed = TRUE)
    expect_identical(gc_codes("test_species")$name, c("pine", "spruce"))
    expect_true("test_species" %in% gc_codes())
  })
  expect_false("test_species" %in% gc_codes())
})

test_that("defaults fill left-out inputs and fixed inputs are not offered", {
  m <- gc_describe(selector)$inputs
  with_default <- m$name[!is.na(m$default)]
  expect_true(length(with_default) > 0)
  left_out <- do.call(gc_evaluate, c(selector, stratum[setdiff(names(stratum), with_default)]))
  expect_identical(left_out, do.call(gc_evaluate, c(selector, modifyList(stratum, as.list(
    setNames(m$default[!is.na(m$default)], with_default))))))
  expect_identical(gc_describe("Value_growth_KV_ZRV")$inputs$fixed[9], 0)
  args <- list(V1 = 110, V0 = 100, p1 = 3, p2 = 3, p3 = 3, p4 = 3, p5 = 3, n = 5)
  # Given, it must be that value (as growcalc.call takes it).
  expect_identical(do.call(gc_evaluate, c("Value_growth_KV_ZRV", args, unused = 0)),
                   do.call(gc_evaluate, c("Value_growth_KV_ZRV", args)))
  expect_error(do.call(gc_evaluate, c("Value_growth_KV_ZRV", args, unused = 1)),
               "unused is read by no model and always passed as 0", class = "growcalc_usage_error")
})
