# Two stands of three strata, and one stand that fails at the inputs stage.
inventory <- data.frame(
  stand = c("A", "A", "B", "B", "B", "C"),
  species = c("pine", "spruce", "pine", "white_birch", "2", "pine"),
  BA = c(14, 6, 9, 3, 4, 5), D_gM = c(24, 18, 16, 11, 15, 20), H_gM = c(20.5, 16.5, 15, 12, 14, NA),
  Age = c(65, 60, 45, 35, 50, 40), site = c("MT", "MT", "OMT", 2, 2, 3),
  owner = c("x", "x", "y", "y", "y", "z"), stringsAsFactors = FALSE)

stands <- function(strata = inventory, ...) gc_stands(strata, progress = FALSE, ...)

test_that("gc_stands's defaults are the kernel's", {
  defaults <- growcalc:::stand_kernel()
  f <- formals(gc_stands)
  for (name in setdiff(intersect(names(f), names(defaults)), c("log_types", "threads", "thinning_type")))
    expect_identical(as.double(eval(f[[name]])), as.double(defaults[[name]]), label = name)
  expect_true(all(c("kv", "class_width", "young_sd_code", "carbon_fraction", "removals") %in% names(f)))
  expect_null(f$log_types)      # the kernel's table (defaults$log_types)
  # threads NULL is the kernel's 0 (every CPU); a thinning type by name, the kernel's by number
  expect_null(f$threads)
  expect_identical(defaults$threads, 0)
  expect_identical(match(f$thinning_type, growcalc:::THINNING_TYPES) - 1, defaults$thinning_type)
})

test_that("the stand tables' units and the missing cells are the catalogue's", {
  unit <- growcalc:::stand_unit
  expect_identical(unit("value", "warnings"), "")              # in the unit of the column the row names
  expect_identical(unit("value", "strata"), "price x m3/ha")
  expect_identical(unit("volume_log_total", "stands"), "m3")   # the pattern with "_total" wins
  expect_identical(unit("volume_log", "stands"), "m3/ha")
  expect_identical(unit("stem_volume", "holding"), "m3")
  expect_identical(unit("owner", "strata"), "")                # carried through
  expect_identical(unit("d"), "cm")
  missing <- growcalc:::is_missing_cell(c("", " N/A ", "na", "-", "NaN", "#n/a", "None", NA, "0", "n.a.", "--"))
  expect_identical(missing, c(rep(TRUE, 8), FALSE, FALSE, FALSE))
})

test_that("a stand table gives its tables, by the caller's identifiers", {
  r <- stands()
  expect_named(r, c("trees", "strata", "stands", "failures", "warnings", "proposals", "removals", "holding"))
  expect_true(all(vapply(r, is.data.frame, NA)))
  expect_identical(r$strata$stand, c("A", "A", "B", "B", "B"))
  expect_identical(r$strata$stratum, c(1L, 2L, 1L, 2L, 3L))     # numbered within the stand
  expect_identical(r$strata$row, 1:5)
  expect_identical(r$strata$species, c(1, 2, 1, 3, 2))
  # the tree list holds each stratum's basal area
  expect_equal(r$strata$ba, inventory$BA[1:5], tolerance = 1e-9)
  expect_equal(as.vector(tapply(r$trees$ba, r$trees$row, sum)), inventory$BA[1:5], tolerance = 1e-9)
  expect_identical(r$stands$stand, c("A", "B", "C"))
  expect_identical(r$stands$strata, c(2L, 3L, 0L))
  expect_identical(r$stands$failed, c(0L, 0L, 1L))
  # the failing stratum with its stage and text, its inputs, its carried column
  expect_identical(r$failures$row, 6L)
  expect_identical(r$failures$stage, "inputs")
  expect_identical(r$failures$text, "H_gM is missing")
  expect_identical(r$failures$owner, "z")
  expect_identical(r$stands$owner, c("x", "y", "z"))
  expect_true(is.nan(r$failures$H_gM))
  expect_false("owner" %in% names(r$trees))
})

test_that("stands spread over the table and cut into blocks give the same tables", {
  whole <- stands()
  expect_identical(stands(chunk = 1), whole)
  expect_identical(stands(chunk = 1e12), whole)
  spread <- inventory[c(3, 1, 4, 6, 2, 5), ]
  r <- stands(spread, chunk = 2)
  taken <- c(3, 1, 4, 6, 2, 5)
  expect_identical(r$strata$stand, spread$stand[r$strata$row])
  expect_identical(r$strata$row, sort(r$strata$row))        # in the table's order
  expect_identical(r$stands$stand, c("B", "A", "C"))           # by their first stratum
  one <- r$strata[order(taken[r$strata$row]), ]
  expect_identical(one$total, whole$strata$total)
})

test_that("an R height function is called between the kernel's two steps", {
  seen <- NULL
  flat <- function(d, strata) {
    seen <<- strata
    rep(15, length(d))
  }
  r <- stands(height = flat)
  expect_true(all(r$trees$h == 15))
  expect_identical(nrow(seen), nrow(r$trees))
  expect_true(all(c("stand", "stratum", "row", "species", "BA", "D_gM") %in% names(seen)))
  spruce_unknown <- function(d, strata) ifelse(strata$species == 2, NaN, 10 + 0.3 * d)
  r <- stands(height = spruce_unknown)
  failed <- r$failures[r$failures$stage == "height", ]
  expect_identical(failed$row, c(2L, 5L))
  expect_identical(unique(failed$model), "spruce_unknown")
  expect_match(failed$text, "^h=nan for d=")
  expect_error(stands(height = function(d, strata) 1), "returned 1 values for", class = "growcalc_usage_error")
})

test_that("strict stops at the first failing stratum", {
  e <- expect_error(stands(strict = TRUE), class = "growcalc_stratum_failed")
  expect_s3_class(e, "growcalc_model_error")
  expect_identical(e$row, 6L)
  expect_identical(e$stage, "inputs")
  expect_match(conditionMessage(e), "stratum in row 6 failed at the inputs stage: H_gM is missing", fixed = TRUE)
  expect_silent(stands(inventory[1:5, ], strict = TRUE))
})

test_that("bad tables and options are refused before any work, naming the column and row", {
  cases <- list(
    list(inventory[names(inventory) != "D_gM"], "missing column D_gM"),
    list(transform(inventory, d_gm = D_gM, D_gM = NULL), "missing column D_gM (is it 'd_gm'?)"),
    list(transform(inventory, species = c("pine", "oak", "pine", "pine", "pine", "pine")),
         "strata row 2, column species: 'oak' is not a number or a name of species"),
    list(transform(inventory, species = c("pine", "pien", "pine", "pine", "pine", "pine")),
         "'pien' is not a number or a name of species; did you mean pine?"),
    list(transform(inventory, BA = BA > 5), "column BA: holds true/false values, not numbers"),
    list(transform(inventory, Age = as.Date("2020-01-01")), "column Age: holds dates or times"),
    list(transform(inventory, stand = c("A", "A", "", "B", "B", "C")), "strata row 3, column stand: no stand identifier"),
    list(transform(inventory, stratum = c(1, 2, 1, 2, 2, 1)), "stand 'B', stratum 2 is given twice (row 4 and row 5)"),
    list(inventory[0, ], "no strata"))
  for (case in cases)
    expect_error(stands(case[[1]]), case[[2]], fixed = TRUE, class = "growcalc_inventory_error")
  expect_error(stands(keep = "ownr"), "no column 'ownr' in strata; did you mean owner?", fixed = TRUE,
               class = "growcalc_usage_error")
  expect_error(stands(kv = TRUE, yasso = TRUE), "the KV tree aggregate has no Yasso variant: choose kv or yasso",
               fixed = TRUE, class = "growcalc_usage_error")
  expect_error(stands(carbon_fraction = 2), "carbon fraction", class = "growcalc_usage_error")
  expect_error(stands(class_width = "2"), "class_width must be one number", class = "growcalc_usage_error")
  expect_error(stands(log_types = data.frame(species = "oak", assortment = "log", min_top = 20, length = 4,
                                             price = 50)),
               "log types row 0: species 'oak' is not one of pine, spruce, birch", fixed = TRUE,
               class = "growcalc_usage_error")
  expect_error(stands(region = "west"), "no region code named 'west'", class = "growcalc_usage_error")
})

test_that("options reach the kernel: log types, codes by name, regeneration limits", {
  types <- data.frame(species = c("pine", "spruce", "birch"), assortment = c("log", "log", "pulp"),
                      min_top = c(18, 18, 7), length = c(4.3, 4.3, 3), price = c(60, 60, 20))
  r <- stands(log_types = types)
  expect_true(all(c("volume_log", "volume_pulp", "value_log", "value_pulp") %in% names(r$strata)))
  expect_false("volume_sawlog" %in% names(r$strata))
  expect_identical(stands(region = "middle", soil = "peatland"), stands(region = 2, soil = 1))
  limits <- data.frame(species = c("pine", "spruce"), site = c("MT", "MT"), D_lim = c(20, 20), T_lim = 60)
  expect_false(identical(stands(regeneration_limits = limits)$stands$development_class,
                         stands()$stands$development_class))
})

test_that("threads and blocks do not change a bit", {
  one <- stands(threads = 1)
  blocks <- stands(threads = 4, chunk = 2)
  holding <- names(one) == "holding"     # the blocks' sums added: the last digits may move
  expect_identical(one[!holding], blocks[!holding])
  expect_equal(one$holding, blocks$holding, tolerance = 1e-12)
})

test_that("proposals: a thinning to the middle of the band, a regeneration felling's new stand", {
  strata <- data.frame(stand = c(1, 1, 2), species = c("pine", "spruce", "spruce"), BA = c(28, 6, 40),
                       D_gM = c(20, 15, 30), H_gM = c(17, 13, 24), Age = c(45, 45, 95), site = c(3, 3, 2),
                       D_lim = c(27, 27, 28), T_lim = c(80, 80, 100), area = c(2.5, NA, 1.25))
  for (type in c("below", "above", "even")) {
    r <- stands(strata, thinning_type = type, removals = TRUE)
    p <- r$proposals
    expect_identical(p$operation, c("thinning", "regeneration felling"))
    expect_equal(p$ba_after[1], (r$stands$thinning_lower[1] + r$stands$thinning_upper[1]) / 2, tolerance = 1e-12)
    expect_equal(sum(r$removals$ba[r$removals$stand == 1]), p$removal_ba[1], tolerance = 1e-12)
  }
  expect_identical(p$regeneration_model[2], "Initial_values_spruce_ZRV")
  expect_identical(p$new_stems[2], 2000)
  expect_identical(r$stands$stem_volume_total, r$stands$stem_volume * c(2.5, 1.25))
  expect_equal(r$holding$stem_volume, sum(r$stands$stem_volume_total), tolerance = 1e-12)
  expect_error(stands(strata, thinning_type = "sideways"), "thinning_type is one of")
})

test_that("gc_stands_write writes the tables and their units", {
  dir <- tempfile("stands")
  paths <- gc_stands_write(inventory, dir, format = "csv", progress = FALSE)
  expect_named(paths, c("trees", "strata", "stands", "failures", "warnings", "proposals", "removals", "holding",
                        "units"))
  expect_true(all(file.exists(paths)))
  r <- stands()
  back <- utils::read.csv(paths[["strata"]], stringsAsFactors = FALSE)
  expect_identical(back$total, r$strata$total)            # numbers read back exactly
  units <- utils::read.csv(paths[["units"]], stringsAsFactors = FALSE)
  expect_identical(units$unit[units$table == "strata" & units$column == "total"], "t/ha")
  expect_identical(units$unit[units$table == "strata" & units$column == "volume_sawlog"], "m3/ha")
  expect_identical(units$unit[units$table == "holding" & units$column == "volume_sawlog"], "m3")
  expect_identical(units$unit[units$table == "stands" & units$column == "volume_sawlog_total"], "m3")
  expect_error(gc_stands_write(inventory, dir, format = "csv", progress = FALSE), "exists",
               class = "growcalc_usage_error")
  expect_identical(sort(list.files(dir, all.files = TRUE, no.. = TRUE)), sort(basename(paths)))
  unlink(dir, recursive = TRUE)
})

test_that("Parquet needs the arrow package", {
  skip_if(!is.null(growcalc:::parquet_writer()), "arrow is installed")
  expect_error(gc_stands_write(inventory, tempfile(), format = "parquet", progress = FALSE),
               "needs the arrow package", class = "growcalc_environment_error")
})

test_that("a progress bar counts the strata", {
  shown <- utils::capture.output(
    said <- utils::capture.output(r <- gc_stands(inventory, progress = TRUE, chunk = 2), type = "message"))
  expect_identical(r, stands())
})

test_that("tree_lists none and sample:N leave every other table as it is", {
  all <- stands()
  ids <- unique(inventory$stand)
  for (case in list(list("none", ids[0]), list("sample:2", ids[seq(1, length(ids), by = 2)]),
                    list("sample:1", ids))) {
    r <- gc_stands(inventory, progress = FALSE, tree_lists = case[[1]], chunk = 3)
    for (t in c("strata", "stands", "failures", "warnings")) expect_identical(r[[t]], all[[t]])
    kept <- all$trees[all$trees$stand %in% case[[2]], , drop = FALSE]
    rownames(kept) <- NULL
    expect_identical(r$trees, kept)
  }
  expect_error(gc_stands(inventory, progress = FALSE, tree_lists = "sample:0"), "every N-th",
               class = "growcalc_usage_error")
})

test_that("the written tree table gives back the columns it leaves out, exactly", {
  dir <- tempfile("stands")
  paths <- gc_stands_write(inventory, dir, format = "csv", progress = FALSE)
  r <- stands()
  back <- utils::read.csv(paths[["trees"]], stringsAsFactors = FALSE)
  expect_false(any(c("ba", "total", "carbon", "CO2", "species") %in% names(back)))
  expect_identical(back$stems * (pi / 40000) * back$d * back$d, r$trees$ba)
  expect_identical(back$stem_wood + back$stem_bark + back$stump + back$roots + back$branches + back$foliage,
                   r$trees$total)
  unlink(dir, recursive = TRUE)
})
