// Johnson SB diameter distributions: the class generator shared by the
// Siipilehto models of pine, spruce and birch.
#pragma once

// Writes diameter class rows (mid-diameter, stems per hectare) of the SB
// distribution with range `lambda`, shape `delta`, `gamma` and lower end `xi`
// for `n_classes` classes of width `class_width` from `d_min` up to `d_max`.
// N == 0 distributes the basal area BA, any other N (NaN too) distributes
// N stems.  Classes below `min_class_N` stems are dropped and the rest scaled
// up by basal area; when fewer than three classes stay, three classes around
// the one with the most stems are written with a third of BA each.
// Writes at most n_classes rows.  Returns the rows written: 0 (nothing
// written) when n_classes < 3.
int construct_diamdist_using_SB(double lambda, double delta, double gamma, double xi,
                                double class_width, double N, double BA, double d_min,
                                double d_max, int n_classes, double min_class_N, double *result);
