"""Accuracy of the models' equations against high-precision references.

Each family module transcribes its published coefficient tables and
equations on its own (nothing here is read from the C++ tables), evaluates
them in mpmath at 50 significant digits over a grid of realistic and edge
inputs, and compares the library's double results with the exact values in
units in the last place (ULPs) of the exact value.

The error bound of a family says how far the library's defined order of
operations (stored intermediates, the argument of exp rounded before the
exponential, cancelling terms) may take a result from the exact value.
A wrong digit in any transcribed or compiled coefficient moves some result
past that bound, in most equations by many orders of magnitude:
`sensitivity` proves it for every coefficient by perturbing its last
printed digit."""
