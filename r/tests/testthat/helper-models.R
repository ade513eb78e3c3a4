# Inputs of a selector stratum that the models accept; tests vary one input.
stratum <- list(BA = 20, BA_total = 22, D_gM = 20, delta_var = 20, Age = 40, A = 35, N = 0,
                species = 1, N_measured = 0, N_model = 0, site = 3, class_width = 2,
                max_class_count = 60, min_class_N = 1, lower_bound = 0)
selector <- "Diameter_distribution_ZRV"
marklund <- "Biomass_stem_pine_Marklund"

bits <- function(x) writeBin(as.double(x), raw())
