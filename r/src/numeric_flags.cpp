// Compiled with the models when the package carries their code: a compiler
// told to reorder or approximate floating-point arithmetic would give other
// numbers than the libraries.  (configure refuses such flags where it can
// see them; this catches the rest, and compilers that use them by default.)
#if defined(__FAST_MATH__)
#error "the growcalc models must not be compiled with -ffast-math, -Ofast or a fast floating-point model"
#endif
