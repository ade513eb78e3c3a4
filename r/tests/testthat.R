library(testthat)
library(growcalc)

test_check("growcalc")
